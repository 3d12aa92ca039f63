// Which user arguments each outside tool receives. Settings, typed arguments and the engine's own
// pseudo-options all end up in one flat list; before a runner adds its fixed arguments it keeps only the
// options its tool knows and the product lets users set, logs what it drops, and writes FFmpeg options
// in one spelling. Pandoc has its own front end: its long options carry their values after "=".

import type { ArgItem, ArgList } from "./args";

/** The tools that have an allow-list, by name. */
export const ToolId = Object.freeze({
  FFMPEG: "ffmpeg",
  IMAGEMAGICK: "imagemagick",
  PANDOC: "pandoc",
  LIBREOFFICE: "libreoffice",
  AFCONVERT: "afconvert",
  ICONUTIL: "iconutil",
  PDF_COMPRESSION: "pdf_compression",
} as const);
export type ToolId = (typeof ToolId)[keyof typeof ToolId];

const names = (text: string): readonly string[] => Object.freeze(text.trim().split(/\s+/));

/** Option names, without dashes, that each tool accepts from the user, in their listed order. */
export const ALLOWED_OPTIONS: Readonly<Record<ToolId, readonly string[]>> = Object.freeze({
  ffmpeg: names(`
    c:v codec:v vcodec crf lossless x265-params b:v bitrate:v maxrate bufsize deadline cpu-used lag-in-frames
    preset two_pass video_size_percent pass pix_fmt profile:v movflags bf vf filter_complex lavfi s size r
    framerate aspect ss t to sseof itsoffset frames:v update c:a codec:a acodec b:a bitrate:a q:a ar
    sample_rate ac channels channel_layout ch_layout sample_fmt bits_per_raw_sample strict an af c:s scodec
    q:v compression_level method loop gifflags metadata map_metadata map map_chapters disposition fflags
    packetsize row-mt auto-alt-ref threads f format y n i o fs timestamp loglevel v stats vsync fps_mode
    bitexact seek_timestamp accurate_seek re stream_loop`),
  imagemagick: names(`
    quality lossless compress density resize geometry scale crop thumbnail sample adaptive-resize vf colors
    colorspace normalize auto-level auto-gamma contrast-stretch despeckle enhance equalize contrast
    brightness-contrast modulate alpha blur sharpen unsharp noise median gaussian-blur adaptive-blur
    background background_custom flatten extent gravity optimize dither delay loop dispose coalesce
    deconstruct layers define format scene adjoin comment label strip channel separate combine border
    bordercolor frame rotate flip flop transpose transverse auto-orient depth type interlace units page`),
  pandoc: names(`
    markdown_syntax f from read t to write o output s standalone self-contained embed-resources toc
    table-of-contents toc-depth N number-sections number-offset top-level-division section-divs pdf-engine
    pdf-engine-opt split-level extract-media wrap columns p preserve-tabs tab-stop strip-comments file-scope
    sandbox template V variable variable-json M metadata metadata-file d defaults F filter L lua-filter
    shift-heading-level-by base-header-level C citeproc bibliography csl citation-abbreviations natbib
    biblatex H include-in-header B include-before-body A include-after-body highlight-style
    syntax-definition syntax-highlighting no-highlight epub-subdirectory epub-cover-image epub-metadata
    epub-embed-font epub-chapter-level epub-title-page c css reference-doc html-q-tags email-obfuscation
    id-prefix T title-prefix markdown-headings list-tables mathml webtex mathjax katex gladtex dpi eol
    data-dir verbose quiet fail-if-warnings log trace dump-args ignore-args track-changes reference-links
    reference-location figure-caption-position table-caption-position listings i incremental slide-level
    chunk-template ipynb-output resource-path request-header no-check-certificate abbreviations
    indented-code-classes default-image-extension link-images`),
  libreoffice: names("convert-to outdir headless norestore nolockcheck invisible infilter filter"),
  afconvert: names(`
    f file d data b bitrate q quality s strategy c channels m channelmap l channellayout r src-quality
    src-complexity o prime-method prime-override codec-manuf dither mix u userproperty ud ue decode-formatid
    read-track offset soundcheck-generate soundcheck-read anchor-loudness anchor-generate media-kind
    generate-hash copy-hash check-hash gapless-before gapless-after condensed-framing no-filler v verbose t
    tag leaks profile`),
  iconutil: names("c convert o output"),
  pdf_compression: names("compressionLevel"),
});

/** Options whose value may itself begin with a dash ("-map -0:a", "-itsoffset -1.5"). */
const DASH_VALUE_OPTIONS: Readonly<Partial<Record<ToolId, ReadonlySet<string>>>> = {
  ffmpeg: new Set(["fflags", "gifflags", "itsoffset", "map", "map_chapters", "map_metadata", "sseof", "stream_loop"]),
};

export interface OptionMatch {
  /** The list entry that matched. */
  readonly acceptedName: string;
  /** The token's name: before any "=", without its leading dashes. */
  readonly argName: string;
  /** The token up to any "=", dashes kept. */
  readonly flag: string;
  readonly hasInlineValue: boolean;
  readonly inlineValue: string | null;
}

const FFMPEG_STREAM_SPECIFIER = /^(?:\d+|[vasdtxV](?::\d+)?)$/;
const NEGATIVE_NUMBER = /^-\d+(?:\.\d+)?$/;

const hasList = (tool: string): tool is ToolId => Object.hasOwn(ALLOWED_OPTIONS, tool);

/** The match of one token against a tool's list, or null when the token is no accepted option. */
export function matchOption(token: unknown, tool: string): OptionMatch | null {
  if (typeof token !== "string" || !token.startsWith("-") || !hasList(tool)) return null;
  const eq = token.indexOf("=");
  const flag = eq >= 0 ? token.slice(0, eq) : token;
  const argName = flag.replace(/^-+/, "");
  const accepted = ALLOWED_OPTIONS[tool].find(
    (entry) => entry === argName || (tool === "ffmpeg" && argName.startsWith(`${entry}:`) && FFMPEG_STREAM_SPECIFIER.test(argName.slice(entry.length + 1))),
  );
  if (accepted === undefined) return null;
  return { acceptedName: accepted, argName, flag, hasInlineValue: eq >= 0, inlineValue: eq >= 0 ? token.slice(eq + 1) : null };
}

/** Whether a tool's list accepts the option (with or without its dash). */
export function isAllowedOption(option: string, tool: string): boolean {
  if (!hasList(tool)) return false;
  return matchOption(option.startsWith("-") ? option : `-${option}`, tool) !== null;
}

const isValueToken = (item: ArgItem | undefined) => {
  if (typeof item !== "string") return true;
  return !item.startsWith("-") || NEGATIVE_NUMBER.test(item);
};

/** The arguments a tool receives from the list; every dropped item is logged. */
export function filterToolArgs(args: ArgList | null | undefined, tool: string, log?: (line: string) => void): ArgItem[] {
  if (!args || args.length === 0) return [];
  if (!hasList(tool)) {
    log?.(`Warning: Unknown tool "${tool}" - no argument filtering applied`);
    return [...args];
  }
  const dashValues = DASH_VALUE_OPTIONS[tool];
  const out: ArgItem[] = [];
  for (let i = 0; i < args.length; i++) {
    const token = args[i];
    if (typeof token !== "string" || !token.startsWith("-")) {
      log?.(`Warning: Encountered standalone value "${token}" without a flag - including it`);
      out.push(token);
      continue;
    }
    const match = matchOption(token, tool);
    if (match) {
      out.push(tool === "ffmpeg" ? `-${match.argName}` : match.flag);
      if (match.hasInlineValue) {
        out.push(match.inlineValue as string);
        continue;
      }
      if (i + 1 < args.length) {
        const next = args[i + 1];
        const dashValue = typeof next === "string" && dashValues?.has(match.acceptedName) === true && next.startsWith("-") && matchOption(next, tool) === null;
        if (isValueToken(next) || dashValue) {
          out.push(next);
          i++;
        }
      }
      continue;
    }
    if (!token.includes("=") && i + 1 < args.length && isValueToken(args[i + 1])) {
      log?.(`Filtered out incompatible argument for ${tool}: ${token} ${args[i + 1]}`);
      i++;
    } else {
      log?.(`Filtered out incompatible argument for ${tool}: ${token}`);
    }
  }
  return out;
}

const LONG_WITH_VALUE = /^--([^=]+)=(.*)$/s;

/** Pandoc's arguments: single-dash long options promoted, "--name=value" kept as one item. */
export function filterPandocArgs(args: ArgList | null | undefined, log?: (line: string) => void): ArgItem[] {
  if (!args || args.length === 0) return [];
  const promoted = args.map((item) => {
    if (typeof item !== "string" || !/^-[^-]/.test(item)) return item;
    const name = item.slice(1).split("=")[0];
    return name.length > 1 && ALLOWED_OPTIONS.pandoc.includes(name) ? `-${item}` : item;
  });
  const out: ArgItem[] = [];
  let run: ArgItem[] = [];
  const flush = () => {
    if (run.length > 0) out.push(...filterToolArgs(run, ToolId.PANDOC, log));
    run = [];
  };
  for (const item of promoted) {
    const long = typeof item === "string" ? LONG_WITH_VALUE.exec(item) : null;
    if (!long) {
      run.push(item);
      continue;
    }
    flush();
    if (ALLOWED_OPTIONS.pandoc.includes(long[1])) out.push(item);
    else filterToolArgs([item], ToolId.PANDOC, log);
  }
  flush();
  return out;
}

/** Whether the list sets the Pandoc long option, bare or with "=value" ("-s" counts for standalone). */
export function hasPandocOption(args: ArgList, name: string): boolean {
  return args.some((item) => {
    const s = String(item);
    return s === `--${name}` || s.startsWith(`--${name}=`) || (name === "standalone" && s === "-s");
  });
}
