// @vitest-environment happy-dom
// A message's remote references, every way markup and styles can name one, removed from a saved page;
// self-contained pictures and clicked links stay.
import { describe, expect, it } from "vitest";
import { cssWithoutRemote, removeRemoteReferences } from "./email-sanitize";

const REMOTE = /https?:|\/\/evil/i;

function cleaned(markup: string): string {
  const document = new DOMParser().parseFromString(`<!DOCTYPE html><html><body>${markup}</body></html>`, "text/html");
  removeRemoteReferences(document);
  return document.body.innerHTML;
}

describe("remote references", () => {
  it.each([
    ["a picture", `<img src="http://evil.test/a.png">`],
    ["a protocol-relative picture", `<img src="//evil.test/a.png">`],
    ["a picture set", `<img srcset="data:image/png;base64,AA 1x, https://evil.test/b.png 2x">`],
    ["a picture element's source", `<picture><source srcset="https://evil.test/c.webp"><img src="data:image/png;base64,AA"></picture>`],
    ["a table background", `<table background="http://evil.test/bg.png"><tr><td background="http://evil.test/td.png">x</td></tr></table>`],
    ["a video poster and source", `<video poster="http://evil.test/p.jpg" src="http://evil.test/v.mp4"></video>`],
    ["an SVG image", `<svg><image href="http://evil.test/s.png"></image><image xlink:href="http://evil.test/x.png"></image></svg>`],
    ["an SVG use", `<svg><use href="https://evil.test/sprite.svg#a"></use></svg>`],
    ["an SVG fill", `<svg><rect fill="url(http://evil.test/f.svg#g)"></rect></svg>`],
    ["an inline background", `<p style="color:red;background:url('http://evil.test/i.png') no-repeat">x</p>`],
    ["an escaped inline address", `<p style="background-image:\\75 rl(http://evil.test/e.png)">x</p>`],
    ["a picture set in a style", `<p style="background-image:image-set('https://evil.test/1.png' 1x)">x</p>`],
    ["a style element's import", `<style>@import url("https://evil.test/a.css");p{color:red}</style>`],
    ["a style element's bare import", `<style>@import 'https://evil.test/b.css'; p{color:red}</style>`],
    ["an escaped import", `<style>@\\69mport "https://evil.test/c.css";</style>`],
    ["a style element's address", `<style>body{background:url(https://evil.test/d.png)}</style>`],
    ["a font", `<style>@font-face{font-family:x;src:url(//evil.test/f.woff)}</style>`],
    ["an address hidden behind a comment", `<style>p{background:url(/**/https://evil.test/h.png)}</style>`],
  ])("removes %s", (_, markup) => {
    expect(cleaned(markup)).not.toMatch(REMOTE);
  });

  it("keeps embedded pictures, message parts, links and the styles around the addresses", () => {
    const html = cleaned(
      `<img src="data:image/png;base64,AA"><img src="cid:logo@x"><a href="https://example.com/read">read</a>` +
        `<p style="color:red;background:url(http://evil.test/x.png)">x</p><style>p{margin:0;background:url(data:image/png;base64,AA)}</style>`,
    );
    expect(html).toContain(`src="data:image/png;base64,AA"`);
    expect(html).toContain(`src="cid:logo@x"`);
    expect(html).toContain(`href="https://example.com/read"`);
    expect(html).toMatch(/color:\s*red/);
    expect(html).toContain("url(data:image/png;base64,AA)");
    expect(html).not.toContain("evil.test");
  });

  it("leaves style text without addresses as it was", () => {
    for (const css of ["p{color:red}", `p::before{content:"\\201C"}`, "a{width:calc(100% - 2px)}"]) expect(cssWithoutRemote(css)).toBe(css);
  });
});
