// @vitest-environment happy-dom
// Remote pictures of a message come through the desktop's HTTP plugin in three steps; here the fake native
// side makes each request to a real server on the loopback, as the plugin would.
import { createServer, get, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { FakeDesktop } from "../shell/testing";
import { emailToHtml } from "./email";
import { downloadRemoteImages } from "./email-render";

const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==", "base64");
const requests: string[] = [];
let server: Server;
let base = "";

beforeAll(async () => {
  server = createServer((request, response) => {
    requests.push(request.url ?? "");
    if (request.url === "/chart.png") response.writeHead(200, { "Content-Type": "image/png" }).end(PNG);
    else if (request.url === "/page.html") response.writeHead(200, { "Content-Type": "text/html" }).end("<script>1</script>");
    else response.writeHead(404).end();
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

let desktop: FakeDesktop;
let uninstall: () => void;
beforeEach(() => {
  requests.length = 0;
  desktop = new FakeDesktop("main");
  uninstall = desktop.install();
  const pending = new Map<number, { url: string; body?: Uint8Array }>();
  desktop.handlers.set("plugin:http|fetch", ({ clientConfig }) => {
    const rid = pending.size + 1;
    pending.set(rid, { url: (clientConfig as { url: string }).url });
    return rid;
  });
  desktop.handlers.set("plugin:http|fetch_send", async ({ rid }) => {
    const request = pending.get(rid as number)!;
    // Node's own client: the page's fetch here keeps to the page's origin.
    const answer = await new Promise<{ status: number; headers: [string, string][]; body: Uint8Array }>((resolve, reject) =>
      get(request.url, (response) => {
        const chunks: Buffer[] = [];
        response.on("data", (chunk: Buffer) => chunks.push(chunk));
        response.on("end", () =>
          resolve({ status: response.statusCode ?? 0, headers: Object.entries(response.headers).map(([k, v]) => [k, String(v)]), body: Buffer.concat(chunks) }),
        );
      }).on("error", reject),
    );
    request.body = answer.body;
    return { status: answer.status, statusText: "", url: request.url, headers: answer.headers, rid };
  });
  desktop.handlers.set("plugin:http|fetch_read_body", ({ rid }) => pending.get(rid as number)!.body);
});
afterEach(() => uninstall());

function messagePage(...sources: string[]): Document {
  document.body.innerHTML = sources.map((src) => `<img src="${src}">`).join("");
  return document;
}

describe("remote pictures", () => {
  it("are fetched once each when asked for, and a failed one leaves the render going", async () => {
    const page = messagePage(`${base}/chart.png`, `${base}/missing.png`, `${base}/page.html`, "data:image/png;base64,AAAA");
    const lines: string[] = [];
    await downloadRemoteImages(page, { downloadImages: true, width: 800, scale: 2 }, (line) => lines.push(line));
    expect(requests).toEqual(["/chart.png", "/missing.png", "/page.html"]);
    expect(lines).toEqual([
      "Downloading external images using Quorvex HTTP...",
      "Found 3 external images to download",
      `Fetching image 1/3: ${base}/chart.png...`,
      `Downloaded ${PNG.length} bytes`,
      "Image 1 replaced in DOM",
      `Fetching image 2/3: ${base}/missing.png...`,
      "Failed to fetch image 2: HTTP 404",
      `Fetching image 3/3: ${base}/page.html...`,
      "Failed to load image 3: the answer is not an image (text/html)",
      "Finished downloading images",
      "All images loaded and ready",
    ]);
    const sources = Array.from(page.querySelectorAll("img"), (image) => image.getAttribute("src"));
    expect(sources).toEqual([`data:image/png;base64,${PNG.toString("base64")}`, `${base}/missing.png`, `${base}/page.html`, "data:image/png;base64,AAAA"]);
  });

  it("are not fetched unless asked for", async () => {
    const lines: string[] = [];
    await downloadRemoteImages(messagePage(`${base}/chart.png`), { downloadImages: false, width: 800, scale: 2 }, (line) => lines.push(line));
    expect(requests).toEqual([]);
    expect(lines).toEqual([]);
  });

  // A saved page: the message names its pictures in markup and inline styles (style elements: email-sanitize).
  const savedPage = async (downloadImages: boolean) => {
    const html =
      `<html><head></head><body><p>Figures</p>` +
      `<img src="${base}/chart.png"><img srcset="${base}/chart.png 2x"><table background="${base}/t.png"><tr><td>x</td></tr></table>` +
      `<video poster="${base}/p.png"></video><svg><image href="${base}/s.png"></image></svg><p style="background:url('${base}/i.png')">hi</p></body></html>`;
    const message = ["From: a@example.com", "Subject: Pictures", "MIME-Version: 1.0", "Content-Type: text/html; charset=utf-8", "", html, ""].join("\r\n");
    const result = await emailToHtml(new File([message], "pictures.eml"), () => {}, { downloadImages, width: 800, scale: 2 });
    return (result.blob as Blob).text();
  };

  it.each([false, true])("leave a saved page that calls nobody (pictures fetched: %s)", async (downloadImages) => {
    const page = await savedPage(downloadImages);
    expect(page).not.toContain(base);
    expect(page).not.toContain("127.0.0.1");
    expect(page).toContain("hi");
    if (downloadImages) {
      expect(requests).toEqual(["/chart.png"]);
      expect(page).toContain(`src="data:image/png;base64,${PNG.toString("base64")}"`);
    } else {
      expect(requests).toEqual([]);
    }
  });
});
