// Builds the pages (type check, then Vite) unless a build of exactly these inputs is kept in the user's
// cache folder, which every clone shares; a fresh clone of an unchanged interface then copies the folder
// instead of building it again. The key hashes every input of the build: the interface's own files (tests
// left out, as they are not built), the npm lock, Node's version, the version the native build passes and
// each system file the Vite configuration names (the licence texts it copies in).
//   node scripts/cached-build.mjs
import { execFileSync } from "node:child_process";
import { createHash, randomUUID } from "node:crypto";
import { cpSync, existsSync, mkdirSync, readFileSync, readdirSync, renameSync, rmSync, statSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const root = path.dirname(web);
const dist = path.join(web, "dist");
const kept = path.join(process.env.XDG_CACHE_HOME || path.join(os.homedir(), ".cache"), "morphelio", "web-dist");

function* files(folder) {
  for (const entry of readdirSync(folder, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name))) {
    const file = path.join(folder, entry.name);
    if (entry.isDirectory()) yield* files(file);
    else if (entry.isFile() && !/\.test\.tsx?$/.test(entry.name)) yield file;
  }
}

export function buildKey() {
  const hash = createHash("sha256")
    .update(process.version)
    .update(process.env.MPH_VERSION ?? "");
  const own = [...files(path.join(web, "src")), ...files(path.join(web, "public")), ...files(path.join(web, "scripts"))];
  const named = ["index.html", "vite.config.ts", "package.json", "tsconfig.json", "eslint.config.js"].map((n) => path.join(web, n));
  for (const file of [...own, ...named, path.join(root, "package-lock.json")]) {
    hash.update(path.relative(root, file)).update("\0").update(readFileSync(file)).update("\0");
  }
  const config = readFileSync(path.join(web, "vite.config.ts"), "utf8");
  for (const [, file] of config.matchAll(/"(\/usr\/share\/[^"]+)"/g)) {
    hash
      .update(file)
      .update("\0")
      .update(existsSync(file) ? readFileSync(file) : "missing")
      .update("\0");
  }
  return hash.digest("hex");
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const folder = path.join(kept, buildKey());
  if (existsSync(path.join(folder, "index.html"))) {
    rmSync(dist, { recursive: true, force: true });
    cpSync(folder, dist, { recursive: true });
    console.log(`pages: copied the kept build of these sources (${path.basename(folder).slice(0, 12)})`);
  } else {
    execFileSync("npm", ["run", "--silent", "build"], { cwd: web, stdio: "inherit" });
    // Kept under a private name first and renamed whole, so a build cut short is never taken for one.
    mkdirSync(kept, { recursive: true });
    const staging = path.join(kept, `.${randomUUID()}`);
    cpSync(dist, staging, { recursive: true });
    rmSync(folder, { recursive: true, force: true });
    renameSync(staging, folder);
    // Only the newest few builds are worth keeping.
    const builds = readdirSync(kept, { withFileTypes: true })
      .filter((entry) => entry.isDirectory() && !entry.name.startsWith("."))
      .map((entry) => ({ name: entry.name, time: statSync(path.join(kept, entry.name)).mtimeMs }))
      .sort((a, b) => b.time - a.time);
    for (const old of builds.slice(8)) rmSync(path.join(kept, old.name), { recursive: true, force: true });
  }
}
