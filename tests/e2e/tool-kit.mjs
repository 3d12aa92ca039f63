// The loopback HTTPS kit as the program built for it reads it: build/tool-kit holds the server's certificate
// authority, the catalogue's address and signing key, and the files the catalogue names. Each file that
// uses the kit fills it afresh with the tools it needs.
import { spawn, execFileSync } from "node:child_process";
import { generateKeyPairSync, sign, createHash } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const kitDir = path.join(root, "build/tool-kit");
export const kitExecutable = path.join(root, "build/kit/Morphelio.app/Contents/MacOS/Morphelio");
export const bundle = "tools-2026.11.0";
const work = path.join(kitDir, "work");

// A shell script standing in for a tool: it runs the body with the tool's arguments.
export function wrapper(at, body) {
  mkdirSync(path.dirname(at), { recursive: true });
  writeFileSync(at, `#!/bin/sh\n${body}\n`);
  chmodSync(at, 0o755);
}

// A tool archive as the installer takes it: everything under a top folder named after the tool, made from
// `files` ({relative path: script body}) and kept under files/<tool>.tar.gz.
export function toolArchive(tool, files) {
  const source = path.join(work, `${tool}-src`);
  for (const [relative, body] of Object.entries(files)) wrapper(path.join(source, tool, relative), body);
  mkdirSync(path.join(kitDir, "files"), { recursive: true });
  execFileSync("tar", ["-czf", path.join(kitDir, "files", `${tool}.tar.gz`), "-C", source, tool]);
  return `${tool}.tar.gz`;
}

function asset(file, fields) {
  const bytes = readFileSync(path.join(kitDir, "files", file));
  return { version: "1.0", asset: file, sha256: createHash("sha256").update(bytes).digest("hex"), size: bytes.length, ...fields };
}

// Starts the kit's server on a fresh folder, with the catalogue naming `tools` ({id: {name, file, ...asset
// fields}}) signed by a key made for this run. `prepare` makes the files first (toolArchive). Answers the
// server, and `route(file, fields)` changing how one file is answered ({mode: "drip"}).
export async function startToolKit(prepare, tools) {
  rmSync(kitDir, { recursive: true, force: true });
  mkdirSync(path.join(kitDir, "files"), { recursive: true });
  prepare();
  const server = spawn("/usr/bin/python3", [path.join(root, "tests/kit/server.py"), "--dir", kitDir, "--lifetime", "900"], {
    stdio: ["pipe", "ignore", "inherit"],
  });
  for (let waited = 0; !existsSync(path.join(kitDir, "port")); waited += 100) {
    if (waited > 60_000) throw new Error("the kit server did not start");
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const port = readFileSync(path.join(kitDir, "port"), "utf8").trim();
  const base = `https://127.0.0.1:${port}`;
  const catalogue = JSON.stringify({
    schema: 1,
    bundle,
    tools: Object.fromEntries(
      Object.entries(tools).map(([id, { name, file, ...fields }]) => [
        id,
        { name, license: "test", homepage: `https://${id}.example`, platforms: { linux_x86_64: asset(file, fields) } },
      ]),
    ),
  });
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  writeFileSync(path.join(kitDir, "files/catalogue"), catalogue);
  writeFileSync(path.join(kitDir, "files/signature"), sign(null, Buffer.from(catalogue), privateKey).toString("base64"));
  const routes = {
    "/right-click/tools/manifest.json": { file: "catalogue" },
    "/right-click/tools/manifest.json.sig": { file: "signature" },
    ...Object.fromEntries(Object.values(tools).map(({ file }) => [`/right-click/tools/${bundle}/${file}`, { file }])),
  };
  const writeRoutes = () => {
    writeFileSync(path.join(kitDir, "routes.json.tmp"), JSON.stringify(routes));
    renameSync(path.join(kitDir, "routes.json.tmp"), path.join(kitDir, "routes.json"));
  };
  writeRoutes();
  const config = {
    manifestUrl: `${base}/right-click/tools/manifest.json`,
    fallbackBaseUrl: `${base}/releases/download`,
    defaultBundle: bundle,
    publicKey: publicKey.export({ format: "der", type: "spki" }).subarray(-32).toString("base64"),
  };
  writeFileSync(path.join(kitDir, "tools-bundle.json"), JSON.stringify(config));
  return {
    server,
    route(file, fields) {
      routes[`/right-click/tools/${bundle}/${file}`] = { file, ...fields };
      writeRoutes();
    },
    stop: () => server.stdin.end(),
  };
}
