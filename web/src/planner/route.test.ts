import { describe, expect, it } from "vitest";
import { findConversionPathLinear } from "../../scripts/linear-route";
import { allPairs, desktopCatalogue } from "./catalogue";
import { findConversionPath, plannedRoute, routeChain } from "./route";
import { mappingsOf } from "./testing";

const mappings = desktopCatalogue.fromToMappings;
const pairs = allPairs(mappings);
const pairSet = new Set(pairs.map((p) => `${p.from}>${p.to}`));
const formats = [...new Set(pairs.flatMap((p) => [p.from, p.to]))];

const chain = (from: string, to: string, maxSteps = 3) => {
  const route = findConversionPath(from, to, mappings, maxSteps);
  return route ? routeChain(route) : null;
};

describe("findConversionPath", () => {
  it.each([
    // direct pairs, same-format pairs and their absence
    ["mp4", "mp3", "mp4 mp3"],
    ["mp4", "mp4", "mp4 mp4"],
    ["gif", "html", "gif html"],
    ["msg", "eml", "msg eml"],
    ["eml", "msg", null],
    ["icns", "icns", null],
    // first route in catalogue order
    ["caf", "avi", "caf mkv avi"],
    ["mp3", "mp4", "mp3 mkv mp4"],
    ["paf", "wma", "paf mp3 wma"],
    ["wmv", "jpg", "wmv avi jpg"],
    // image to video goes through png
    ["jpg", "mp4", "jpg png mp4"],
    ["heic", "mov", "heic png mov"],
    ["svg", "mp4", "svg png mp4"],
    ["psd", "mp4", null],
    ["eps", "mp4", null],
    ["icns", "png", null],
    // subtitles: direct pairs only as targets, one fixed intermediate as sources
    ["srt", "gif", "srt png gif"],
    ["srt", "avif", "srt png avif"],
    ["srt", "epub", "srt html epub"],
    ["vtt", "pptx", "vtt html pptx"],
    ["srt", "cbz", "srt pdf cbz"],
    ["srt", "mp4", null],
    ["srt", "opml", null],
    ["sbv", "latex", null],
    ["docx", "srt", null],
    // documents
    ["txt", "pdf", "txt docx pdf"],
    ["ipynb", "pdf", "ipynb docx pdf"],
    ["jats", "pdf", "jats docx pdf"],
    ["opml", "pdf", "opml docx pdf"],
    ["html", "png", "html docx pdf png"],
    ["docx", "png", "docx pdf png"],
    ["docx", "jpg", "docx pdf png jpg"],
    ["pptx", "mp4", null],
    ["pdf", "mp4", null],
    ["md", "mp4", null],
    ["docx", "webm", null],
    ["epub", "docx", "epub pdf docx"],
    ["eml", "docx", "eml html docx"],
    ["msg", "docx", "msg html docx"],
    ["jats", "asciidoc", "jats commonmark asciidoc"],
    ["csv", "pdf", null],
    ["xlsx", "pdf", null],
    ["ods", "pdf", null],
    ["ods", "docx", null],
    // bans
    ["mp4", "pdf", null],
    ["mkv", "html", null],
    ["mp3", "pdf", null],
    ["cbz", "mp3", null],
    ["cbz", "gif", null],
    ["cbz", "html", null],
    ["cbz", "docx", null],
    ["eml", "mp4", null],
    ["eml", "mp3", null],
    ["md", "cbz", null],
    ["docx", "cbz", null],
    ["rm", "pdf", "rm gif pdf"],
    ["cbz", "asciidoc", "cbz pdf md asciidoc"],
    // rejected paths
    ["gif", "aac", null],
    ["gif", "mp3", null],
    ["png", "mp3", null],
    ["pdf", "wav", null],
    ["docx", "mp3", null],
    ["epub", "mp3", null],
    ["wav", "png", null],
    ["aac", "jpg", null],
    ["wav", "gif", null],
    ["mp4", "opml", null],
    ["gif", "txt", null],
    // sd2 lives only in the afconvert pairs
    ["wv", "sd2", "wv mp3 sd2"],
    ["ogg", "sd2", "ogg aac sd2"],
    ["sd2", "flac", "sd2 wav flac"],
    // images
    ["pdf", "jpg", "pdf png jpg"],
    ["pdf", "gif", "pdf png gif"],
    ["raw", "avif", "raw jpg avif"],
    ["dng", "ico", "dng jpg ico"],
    ["pcx", "pdf", "pcx jpeg pdf"],
    ["heic", "html", "heic jpg html"],
    ["svg", "icns", "svg jpg icns"],
    ["jpg", "cbt", "jpg pdf cbt"],
    ["psd", "png", null],
    ["eps", "png", null],
    // formats outside the catalogue
    ["xyz", "pdf", null],
    ["pdf", "xyz", null],
  ])("%s -> %s: %s", (from, to, expected) => {
    expect(chain(from, to)).toBe(expected);
  });

  it("limits the number of steps", () => {
    expect(chain("docx", "jpg", 2)).toBeNull();
    expect(chain("docx", "png", 2)).toBe("docx pdf png");
    expect(chain("jpg", "mp4", 1)).toBeNull();
    expect(chain("srt", "gif", 1)).toBeNull();
    for (const from of formats) {
      for (const to of formats) {
        const route = findConversionPath(from, to, mappings, 1);
        expect(route === null || (route.length === 1 && pairSet.has(`${from}>${to}`))).toBe(true);
      }
    }
  });

  it("returns only valid chains of catalogue pairs", () => {
    for (const from of formats) {
      for (const to of formats) {
        const route = findConversionPath(from, to, mappings);
        if (route === null) continue;
        expect(route.length).toBeGreaterThanOrEqual(1);
        expect(route.length).toBeLessThanOrEqual(3);
        expect(route[0].from).toBe(from);
        expect(route.at(-1)!.to).toBe(to);
        route.forEach((step, i) => {
          expect(pairSet.has(`${step.from}>${step.to}`)).toBe(true);
          if (i > 0) expect(step.from).toBe(route[i - 1].to);
          if (route.length > 1) expect(step.from).not.toBe(step.to);
        });
      }
    }
  });

  it("agrees with a plain scan of the pair list", () => {
    // A fixed sample of the whole matrix keeps the slow reference fast enough for every run.
    let compared = 0;
    formats.forEach((from, i) =>
      formats.forEach((to, j) => {
        if ((i + 3 * j) % 7 !== 0) return;
        compared++;
        expect(findConversionPath(from, to, mappings)).toEqual(findConversionPathLinear(from, to, mappings));
      }),
    );
    expect(compared).toBeGreaterThan(2000);
  });

  it("marks a format visited when first seen, even on a rejected path", () => {
    // md -> png -> wav is rejected (a document going to audio through an image) and marks wav visited,
    // so the later md -> txt -> wav -> mp3 is never tried.
    const quirk = mappingsOf({ doc: "md>png md>txt", image: "png>wav", audio: "txt>wav wav>mp3" });
    expect(findConversionPath("md", "mp3", quirk)).toBeNull();
    const reordered = mappingsOf({ doc: "md>txt md>png", image: "png>wav", audio: "txt>wav wav>mp3" });
    expect(routeChain(findConversionPath("md", "mp3", reordered)!)).toBe("md txt wav mp3");
  });

  it("follows the catalogue order of the mappings it is given", () => {
    const ab = mappingsOf({ audio: "wav>flac wav>ogg flac>mp3 ogg>mp3" });
    const ba = mappingsOf({ audio: "wav>ogg wav>flac flac>mp3 ogg>mp3" });
    expect(routeChain(findConversionPath("wav", "mp3", ab)!)).toBe("wav flac mp3");
    expect(routeChain(findConversionPath("wav", "mp3", ba)!)).toBe("wav ogg mp3");
  });
});

describe("plannedRoute", () => {
  // [from, to, the route finder's chain, the planned chain]
  it.each([
    // a film through a GIF of every frame into a page or a text is not planned
    ["mp4", "texinfo", "mp4 gif html texinfo", null],
    ["mov", "asciidoc", "mov gif html asciidoc", null],
    ["rm", "pdf", "rm gif pdf", null],
    // a GIF that is the source, or a GIF on the way to a picture or a film, is planned as found
    ["gif", "texinfo", "gif html texinfo", "gif html texinfo"],
    ["mp4", "svg", "mp4 jpg svg", "mp4 jpg svg"],
    ["mp4", "mp3", "mp4 mp3", "mp4 mp3"],
    ["docx", "jpg", "docx pdf png jpg", "docx pdf png jpg"],
  ])("%s -> %s: found %s, planned %s", (from, to, found, planned) => {
    expect(chain(from, to)).toBe(found);
    const route = plannedRoute(from, to, mappings);
    expect(route ? routeChain(route) : null).toBe(planned);
  });
});
