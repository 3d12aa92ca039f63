// The values the page build defines, for scripts that load page modules outside of it.
import { readFileSync } from "node:fs";

const globals = globalThis as { __APP_VERSION__?: string };
globals.__APP_VERSION__ ??= JSON.parse(readFileSync(new URL("../package.json", import.meta.url), "utf8")).version;
