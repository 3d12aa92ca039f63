// Files as the engine takes them in: read into memory when they fit the user's budget, otherwise
// path-backed (the native path only; the bytes are read from disk when a converter asks for them).
import mime from "mime";
import { fileExtension } from "../planner";
import { isDesktop, readFile, stat } from "../shell/desktop";
import { getMaxInMemoryFileSizeBytes } from "../shell/settings";

const BYTES_PER_MB = 1024 * 1024;

/** What a compression says when its result came out no smaller and the source became the output. */
export const SOURCE_KEPT_LINE = "The original is already smaller. Kept its exact quality and size.";
/** The log's record of that choice, with both sizes. */
export const sourceKeptRecord = (originalBytes: number, encodedBytes: number) => `Source preservation: ${JSON.stringify({ originalBytes, encodedBytes })}`;

export function getMimeType(name: string): string {
  const extension = fileExtension({ name });
  return mime.getType(extension) ?? `application/${extension}`;
}

export function requireMemoryBudget(size: unknown, limitBytes: number): void {
  if (typeof size !== "number" || !Number.isFinite(size) || size < 0) {
    throw new Error("Could not determine file size. The file was not loaded into memory.");
  }
  if (size > limitBytes) {
    const limit = Math.round(limitBytes / BYTES_PER_MB);
    throw new Error(
      `This operation needs to load the file into memory, but it exceeds the ${limit} MB limit in Settings. Use a smaller file or adjust the memory limit.`,
    );
  }
}

export async function readFileWithinMemoryLimit(path: string): Promise<Uint8Array> {
  const info = await stat(path);
  requireMemoryBudget(info.size, await getMaxInMemoryFileSizeBytes());
  return readFile(path);
}

export interface PathBackedFile extends File {
  readonly originalPath: string;
  readonly actualSize: number | null;
  readonly pathBacked: true;
}

// A file object whose content stays on disk.
export function pathBackedFile(path: string, size: number | null): PathBackedFile {
  const name = path.split("/").pop() ?? path;
  const file = new File([], name, { type: getMimeType(name) });
  const read = async () => readFileWithinMemoryLimit(path);
  Object.defineProperties(file, {
    originalPath: { value: path, enumerable: true },
    actualSize: { value: size, enumerable: true },
    pathBacked: { value: true, enumerable: true },
    size: { value: size ?? 0, enumerable: true },
    arrayBuffer: {
      value: async () => {
        const bytes = await read();
        return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
      },
    },
    bytes: { value: read },
    text: { value: async () => new TextDecoder().decode(await read()) },
  });
  return file as PathBackedFile;
}

export function isPathBacked(file: unknown): file is PathBackedFile {
  return typeof file === "object" && file !== null && (file as { pathBacked?: unknown }).pathBacked === true;
}

// The native path a file came from, if any.
export function nativePathOf(file: unknown): string | null {
  if (typeof file !== "object" || file === null) return null;
  const { originalPath, path } = file as { originalPath?: unknown; path?: unknown };
  if (typeof originalPath === "string" && originalPath) return originalPath;
  return typeof path === "string" && path ? path : null;
}

export async function assertFileWithinMemoryLimit(file: { size?: number }, path?: string | null): Promise<void> {
  let size: unknown = file.size;
  const onDisk = path || nativePathOf(file);
  if (isDesktop() && onDisk) size = (await stat(onDisk)).size;
  requireMemoryBudget(size, await getMaxInMemoryFileSizeBytes());
}

const mb = (bytes: number) => (bytes / BYTES_PER_MB).toFixed(2);

export async function pathToFile(path: string, budgetMB: number): Promise<File> {
  let size: number | null = null;
  try {
    size = (await stat(path)).size;
  } catch (failure) {
    console.error(`[DROPZONE] Error getting file size for ${path}:`, failure);
  }
  const name = path.split("/").pop() ?? path;
  const fits = typeof size === "number" && Number.isFinite(size) && Number.isFinite(budgetMB) && budgetMB > 0 && size / BYTES_PER_MB <= budgetMB;
  if (fits) {
    console.log(`[DROPZONE] File ${name} (${mb(size!)} MB) will be loaded into memory`);
    try {
      const bytes = await readFile(path);
      const file = new File([bytes as BlobPart], name, { type: getMimeType(name) });
      // The page still knows where it came from: converters read it in place.
      Object.defineProperty(file, "originalPath", { value: path, enumerable: true });
      return file;
    } catch (failure) {
      console.error(`[DROPZONE] Error reading file ${path}:`, failure);
    }
  } else {
    console.log(`[DROPZONE] File ${name} (${size === null ? "unknown" : mb(size)} MB) will use path-based handling (not loaded into memory)`);
  }
  return pathBackedFile(path, size);
}

/** A source the page does not read in: tools take it by its path, and a converter that wants its bytes reads them then. */
export async function fileOnDisk(path: string): Promise<PathBackedFile> {
  let size: number | null = null;
  try {
    size = (await stat(path)).size;
  } catch {
    // A converter that reads it meets the failure itself.
  }
  return pathBackedFile(path, size);
}

export async function pathsToFiles(paths: readonly string[], budgetMB: number): Promise<File[]> {
  let budget = Number.isFinite(budgetMB) ? Math.max(0, budgetMB) : 0;
  const files: File[] = [];
  for (const path of paths) {
    const file = await pathToFile(path, budget);
    if (!isPathBacked(file)) budget = Math.max(0, budget - file.size / BYTES_PER_MB);
    files.push(file);
  }
  return files;
}

/** The bytes of a source the page holds in memory (a path-backed file has none to give). */
export async function inMemoryBytes(file: object): Promise<Uint8Array> {
  const source = file as { arrayBuffer?: () => Promise<ArrayBuffer> };
  if (typeof source.arrayBuffer !== "function") throw new Error("The selected file cannot be read");
  return new Uint8Array(await source.arrayBuffer());
}
