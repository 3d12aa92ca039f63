// Defined by the build (vite.config.ts) from the project's version.
declare const __APP_VERSION__: string;
