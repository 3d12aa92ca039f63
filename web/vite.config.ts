import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { readdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import type { Plugin } from "vite";

// The archive worker is started by its fixed address, and finds its WebAssembly beside itself.
const require = createRequire(import.meta.url);
function archiveWorker(): Plugin {
  const file = (name: string) => readFileSync(require.resolve(`libarchive.js/dist/${name}`));
  return {
    name: "archive-worker",
    generateBundle() {
      this.emitFile({ type: "asset", fileName: "libarchive-worker-bundle.js", source: file("worker-bundle.js") });
      this.emitFile({ type: "asset", fileName: "libarchive.wasm", source: file("libarchive.wasm") });
    },
  };
}

// The in-page FFmpeg fetches its core by fixed addresses at first use only; the core is the package the
// engine's loader is made for, at the version the lock file pins.
function ffmpegCore(): Plugin {
  // The package exports its entry points only; the ES module build lies beside the one require finds.
  const folder = join(dirname(require.resolve("@ffmpeg/core")), "..", "esm");
  const file = (name: string) => readFileSync(join(folder, name));
  return {
    name: "ffmpeg-core",
    apply: "build",
    generateBundle() {
      this.emitFile({ type: "asset", fileName: "ffmpeg-core.js", source: file("ffmpeg-core.js") });
      this.emitFile({ type: "asset", fileName: "ffmpeg-core.wasm", source: file("ffmpeg-core.wasm") });
    },
  };
}

// The version is the project's own: the native build passes it; a run of the web tools alone (tests, the
// dev server) falls back to package.json, which a native test keeps equal to it.
const packageVersion: string = JSON.parse(readFileSync(new URL("./package.json", import.meta.url), "utf8")).version;
const version = process.env.MPH_VERSION ?? packageVersion;

// pdf.js fetches its character maps, standard fonts and WebAssembly decoders at run time; the build lays
// them under /pdfjs/ so the application serves them itself.
function pdfjsAssets(): Plugin {
  const root = dirname(require.resolve("pdfjs-dist/package.json"));
  return {
    name: "pdfjs-assets",
    apply: "build",
    generateBundle() {
      for (const folder of ["cmaps", "standard_fonts", "wasm"]) {
        for (const name of readdirSync(join(root, folder))) {
          this.emitFile({ type: "asset", fileName: `pdfjs/${folder}/${name}`, source: readFileSync(join(root, folder, name)) });
        }
      }
    },
  };
}

// The notice's licence texts are the published texts as Debian ships them and as the npm packages carry
// them, copied in when the pages are built; none is written out here.
const LICENCE_FILES: readonly { id: string; file: string; stanza?: string }[] = [
  { id: "libarchive", file: "libarchive.js/LICENSE" },
  { id: "lgpl21", file: "/usr/share/common-licenses/LGPL-2.1" },
  { id: "gpl2", file: "/usr/share/common-licenses/GPL-2" },
  { id: "gpl3", file: "/usr/share/common-licenses/GPL-3" },
  { id: "imagemagick", file: "/usr/share/doc/imagemagick-6-common/copyright", stanza: "ImageMagick" },
  { id: "lgpl2", file: "/usr/share/common-licenses/LGPL-2" },
  { id: "apache2", file: "/usr/share/common-licenses/Apache-2.0" },
  { id: "mpl2", file: "/usr/share/common-licenses/MPL-2.0" },
  { id: "texlive", file: "/usr/share/doc/texlive-base/copyright" },
];

// A machine-readable copyright file's stand-alone "License: name" paragraph, unindented.
export function licenceStanza(text: string, name: string): string {
  const paragraphs = text.split(/\n\s*\n/);
  const found = paragraphs.find((p) => p.split("\n")[0].trim() === `License: ${name}`);
  if (!found) throw new Error(`No "License: ${name}" paragraph`);
  return found
    .split("\n")
    .slice(1)
    .map((line) => (line.trim() === "." ? "" : line.replace(/^ /, "")))
    .join("\n");
}

function licenceTexts(): Plugin {
  const id = "virtual:licence-texts";
  return {
    name: "licence-texts",
    resolveId: (source) => (source === id ? `\0${id}` : null),
    load(resolved) {
      if (resolved !== `\0${id}`) return null;
      const texts = Object.fromEntries(
        LICENCE_FILES.map(({ id: key, file, stanza }) => {
          const [pkg, ...rest] = file.split("/");
          const path = file.startsWith("/") ? file : join(dirname(require.resolve(`${pkg}/package.json`)), ...rest);
          this.addWatchFile(path);
          const text = readFileSync(path, "utf8");
          return [key, stanza ? licenceStanza(text, stanza) : text];
        }),
      );
      return `export default ${JSON.stringify(texts)};`;
    },
  };
}

// The bundle is served from inside the executable, so every path is absolute from the scheme's root.
export default defineConfig({
  plugins: [react(), tailwindcss(), pdfjsAssets(), archiveWorker(), ffmpegCore(), licenceTexts()],
  worker: { format: "es" },
  base: "/",
  define: { __APP_VERSION__: JSON.stringify(version) },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    sourcemap: false,
    // The entry module is named "main" so its script and style sheet read main-<hash>.
    rollupOptions: { input: { main: "index.html" } },
  },
  server: { port: 5173, strictPort: true },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "scripts/**/*.test.ts"],
    setupFiles: ["src/shell/i18n/unknown-texts.setup.ts", "src/shell/i18n/dictionaries.setup.ts"],
    environment: "node",
    // Some cases and the fixtures made before them run real tools or scan the whole catalogue; on a small
    // or busy machine they take longer than the default limits without anything being wrong.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
