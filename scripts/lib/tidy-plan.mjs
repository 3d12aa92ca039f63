// Prints "<key>\t<file>" for each of the project's own translation units that clang-tidy checks. The key
// hashes what the verdict depends on: the check configuration and tool version, the compile command, the
// file and every header of this tree that the last build saw it include (ninja's dependency log).
// Paths inside the checkout enter the key relative to it, so verdicts carry over between clones.
// node tidy-plan.mjs <root> <build folder> <clang-tidy version text>
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";

const [root, build, version] = process.argv.slice(2);
const entries = JSON.parse(readFileSync(path.join(build, "compile_commands.json"), "utf8"));
const own = (file) =>
  file.startsWith(root + "/") &&
  file.endsWith(".cpp") &&
  !file.endsWith("_test.cpp") &&
  !file.startsWith(build + "/") &&
  !file.startsWith(path.join(root, "tests") + "/");

// "object: #deps ..." followed by indented dependency paths, one object after another.
const deps = new Map();
let current = null;
for (const line of execFileSync("ninja", ["-C", build, "-t", "deps"], { encoding: "utf8", maxBuffer: 1 << 28 }).split("\n")) {
  if (!line.startsWith(" ") && line.includes(": #deps")) {
    current = [];
    deps.set(line.slice(0, line.indexOf(": #deps")), current);
  } else if (current && line.trim()) {
    current.push(line.trim());
  }
}

const config = readFileSync(path.join(root, ".clang-tidy"));
const contents = new Map();
const read = (file) => {
  if (!contents.has(file)) {
    try {
      contents.set(file, readFileSync(file));
    } catch {
      contents.set(file, Buffer.from("missing"));
    }
  }
  return contents.get(file);
};
// The root enters commands both as a folder of paths and on its own (an include folder).
const rootPattern = new RegExp(root.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + "(/|(?=\\s)|$)", "g");
const relative = (text) => text.replace(rootPattern, (_, slash) => (slash ? "" : "."));
const seen = new Set();
for (const entry of entries) {
  if (!own(entry.file) || seen.has(entry.file)) continue;
  seen.add(entry.file);
  const hash = createHash("sha256").update(version).update(config).update(relative(entry.command)).update(read(entry.file));
  const object = / -o (\S+)/.exec(entry.command)?.[1];
  for (const dep of (object && deps.get(object)) || []) {
    if (dep.startsWith(root + "/")) hash.update(relative(dep)).update(read(dep));
  }
  process.stdout.write(`${hash.digest("hex")}\t${entry.file}\n`);
}
