// Pandoc joins a book's manifest paths to its package file's folder as they stand, so a chapter listed as
// "../text/ch1.xhtml" beside "OEBPS/content.opf" is looked for at "OEBPS/../text/ch1.xhtml" and never found.
// Such a book is handed over with its package file moved to the top of the archive and every path in it
// resolved from there; a path that would leave the archive is refused.
import JSZip from "jszip";

const CONTAINER = "META-INF/container.xml";
const ROOT_FILE = /(<rootfile\b[^>]*?\bfull-path\s*=\s*)(["'])(.*?)\2/;
const HREF = /(\bhref\s*=\s*)(["'])(.*?)\2/g;
// "http:", "mailto:", "urn:" and the like name no file of the book.
const ADDRESS = /^[a-z][a-z0-9+.-]*:/i;

export class EpubPathError extends Error {}

const entity = (text: string) => text.replace(/&(amp|apos|quot|lt|gt);/g, (_, name: string) => ({ amp: "&", apos: "'", quot: '"', lt: "<", gt: ">" })[name]!);

/** The archive path of `href` read in `folder` ("" is the top); null when it would leave the archive. */
export function resolveInBook(folder: string, href: string): string | null {
  const parts = folder === "" ? [] : folder.split("/");
  for (const part of href.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") {
      if (parts.length === 0) return null;
      parts.pop();
    } else {
      parts.push(part);
    }
  }
  return parts.join("/");
}

/**
 * The book as Pandoc can read it: null when its package file names every file without climbing ("..")
 * out of its folder, else a copy whose package file sits at the top. Throws EpubPathError for a path that
 * leaves the archive.
 */
export async function epubForPandoc(bytes: Uint8Array): Promise<Uint8Array | null> {
  // What is no archive is Pandoc's to refuse, in its own words.
  const zip = await JSZip.loadAsync(bytes).catch(() => null);
  if (!zip) return null;
  const container = await zip.file(CONTAINER)?.async("string");
  const root = container?.match(ROOT_FILE);
  if (!container || !root) return null;
  const packagePath = entity(root[3]);
  const packageText = await zip.file(packagePath)?.async("string");
  if (packageText === undefined) return null;
  const folder = packagePath.includes("/") ? packagePath.slice(0, packagePath.lastIndexOf("/")) : "";

  let climbs = false;
  const rooted = packageText.replace(HREF, (whole, before: string, quote: string, value: string) => {
    if (ADDRESS.test(value) || value.startsWith("#")) return whole;
    const hash = value.indexOf("#");
    const [path, fragment] = hash < 0 ? [value, ""] : [value.slice(0, hash), value.slice(hash)];
    const resolved = resolveInBook(folder, path);
    if (resolved === null) throw new EpubPathError(`This EPUB names a file outside the book: ${entity(value)}`);
    if (path.split("/").some((part) => part === ".." || part === ".")) climbs = true;
    return `${before}${quote}${resolved}${fragment}${quote}`;
  });
  if (!climbs || folder === "") return null;

  const name = packagePath.slice(folder.length + 1);
  let topPath = name;
  for (let n = 2; zip.file(topPath); n++) topPath = `${name.replace(/\.opf$/i, "")}-${n}.opf`;
  zip.file(topPath, rooted);
  zip.file(
    CONTAINER,
    container.replace(ROOT_FILE, (_, before: string, quote: string) => `${before}${quote}${topPath}${quote}`),
  );
  // The book's type stays its first entry, uncompressed.
  const mimetype = zip.file("mimetype");
  if (mimetype) zip.file("mimetype", await mimetype.async("uint8array"), { compression: "STORE" });
  return zip.generateAsync({ type: "uint8array", compression: "DEFLATE" });
}
