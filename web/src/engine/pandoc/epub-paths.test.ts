import JSZip from "jszip";
import { describe, expect, it } from "vitest";
import { EpubPathError, epubForPandoc, resolveInBook } from "./epub-paths";

const container = (opf: string) =>
  `<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="${opf}" media-type="application/oebps-package+xml"/></rootfiles></container>`;

const opf = (items: string[]) =>
  `<package xmlns="http://www.idpf.org/2007/opf" version="3.0"><manifest>${items
    .map((href, i) => `<item id="i${i}" href='${href}' media-type="application/xhtml+xml"/>`)
    .join(
      "",
    )}<item id="web" href="https://example.org/x.css" media-type="text/css"/></manifest><spine><itemref idref="i0"/></spine><guide><reference type="text" href="${items[0]}#start"/></guide></package>`;

async function book(opfPath: string, items: string[], extra: Record<string, string> = {}): Promise<Uint8Array> {
  const zip = new JSZip();
  zip.file("mimetype", "application/epub+zip", { compression: "STORE" });
  zip.file("META-INF/container.xml", container(opfPath));
  zip.file(opfPath, opf(items));
  for (const [name, text] of Object.entries(extra)) zip.file(name, text);
  return zip.generateAsync({ type: "uint8array" });
}

describe("books handed to Pandoc", () => {
  it("resolves names inside the archive and nothing that leaves it", () => {
    const cases: [string, string, string | null][] = [
      ["OEBPS", "../text/ch1.xhtml", "text/ch1.xhtml"],
      ["OEBPS", "./ch1.xhtml", "OEBPS/ch1.xhtml"],
      ["OEBPS/sub", "../../Images/x.jpg", "Images/x.jpg"],
      ["", "text/ch1.xhtml", "text/ch1.xhtml"],
      ["OEBPS", "../../etc/passwd", null],
      ["", "../x.xhtml", null],
    ];
    for (const [folder, href, expected] of cases) expect(resolveInBook(folder, href), `${folder} + ${href}`).toBe(expected);
  });

  it("moves the package file of a book with paths up a folder to the top and names every file from there", async () => {
    const rewritten = await epubForPandoc(await book("OEBPS/content.opf", ["../text/title.xhtml", "../Images/x.png"], { "text/title.xhtml": "<html/>" }));
    expect(rewritten).not.toBeNull();
    const zip = await JSZip.loadAsync(rewritten!);
    expect(Object.keys(zip.files)[0]).toBe("mimetype");
    expect(await zip.file("META-INF/container.xml")!.async("string")).toContain('full-path="content.opf"');
    const top = await zip.file("content.opf")!.async("string");
    expect(top).toContain(`href='text/title.xhtml'`);
    expect(top).toContain(`href='Images/x.png'`);
    expect(top).toContain(`href="text/title.xhtml#start"`);
    expect(top).toContain(`href="https://example.org/x.css"`);
    expect(await zip.file("text/title.xhtml")!.async("string")).toBe("<html/>");
  });

  it("takes a name of its own for the moved package file when the top already has one", async () => {
    const rewritten = await epubForPandoc(await book("OEBPS/content.opf", ["../text/title.xhtml"], { "content.opf": "old" }));
    const zip = await JSZip.loadAsync(rewritten!);
    expect(await zip.file("META-INF/container.xml")!.async("string")).toContain('full-path="content-2.opf"');
    expect(await zip.file("content.opf")!.async("string")).toBe("old");
  });

  it("leaves a book alone whose paths stay in the package file's folder, or that is no archive", async () => {
    expect(await epubForPandoc(await book("OEBPS/content.opf", ["text/title.xhtml"]))).toBeNull();
    expect(await epubForPandoc(await book("content.opf", ["text/title.xhtml"]))).toBeNull();
    expect(await epubForPandoc(new TextEncoder().encode("not a zip"))).toBeNull();
  });

  it("refuses a book that names a file outside the archive", async () => {
    const escaping = await book("OEBPS/content.opf", ["../../outside.xhtml"]);
    await expect(epubForPandoc(escaping)).rejects.toThrow(EpubPathError);
    await expect(epubForPandoc(escaping)).rejects.toThrow("This EPUB names a file outside the book: ../../outside.xhtml");
  });
});
