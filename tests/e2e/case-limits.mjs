// Preloaded by the runner (node --import): every test file's "node:test" becomes limited-test.mjs, which
// gives each case and hook a limit of its own, so a stuck case fails alone rather than its whole file.
import { register } from "node:module";

register("./case-limits-hooks.mjs", import.meta.url);
