// File names as the converter reads them: the last dot separates the base name from the extension, and a
// dot inside a folder part of a path is no extension's. The format of a file is its extension in lower
// case, read through the usual other spellings of an extension (".tif" is TIFF, ".oga" Ogg audio); an output
// is named after its source with the target's extension.

import type { Format } from "./catalogue";

function lastDot(name: string): number {
  const dot = name.lastIndexOf(".");
  return dot >= 0 && !name.includes("/", dot) ? dot : -1;
}

/** The text after the last dot, as written; "" when the name has none. */
export function nameExtension(name: string): string {
  const dot = lastDot(name);
  return dot >= 0 ? name.slice(dot + 1) : "";
}

// Other spellings of an extension that name a catalogue format, each the format it names.
const FORMAT_ALIASES: Readonly<Record<string, Format>> = {
  tif: "tiff",
  oga: "ogg",
  jpe: "jpeg",
  jfif: "jpg",
  htm: "html",
  xhtml: "html",
  m4b: "m4a",
  aifc: "aiff",
  mkd: "md",
  markdn: "md",
  text: "txt",
};

/** The catalogue format an extension (in any case) names. */
export function formatOfExtension(extension: string): Format {
  const lower = extension.toLowerCase();
  return Object.hasOwn(FORMAT_ALIASES, lower) ? FORMAT_ALIASES[lower] : lower;
}

/** The format the name claims: its extension in lower case, another spelling read as the format it names. */
export function formatOfName(name: string): Format {
  return formatOfExtension(nameExtension(name));
}

/** The name without its last extension; the whole name when it has none. */
export function nameWithoutExtension(name: string): string {
  const dot = lastDot(name);
  return dot >= 0 ? name.slice(0, dot) : name;
}

/** The name with its extension replaced (or added). */
export function withExtension(name: string, extension: string): string {
  return `${nameWithoutExtension(name)}.${extension}`;
}

/** The format a file's name claims: the text after its last dot (the whole name when it has no dot), as `formatOfName` reads it. */
export function fileExtension(file: { readonly name?: string }): string {
  const name = file.name ?? "";
  return formatOfExtension(name.slice(name.lastIndexOf(".") + 1));
}

/** The extension a target's files get: lower case, and ".epub" for every EPUB flavour. */
export function outputExtension(target: Format): string {
  const lower = target.toLowerCase();
  return lower.startsWith("epub") ? "epub" : lower;
}

/** The name a conversion of `sourceName` into `target` gets. */
export function outputNameFor(sourceName: string, target: Format): string {
  return withExtension(sourceName, outputExtension(target));
}
