// The format catalogue: every format the converter knows, the ordered direct conversion pairs of each
// category, the Pandoc names of document formats and the pair sets that particular outside tools serve.
//
// The pair tables are kept as one row per source with its targets in order. The order is load-bearing:
// the route finder visits a format's targets in exactly this order (categories concatenated in
// CATEGORY_ORDER), so which of several equally short routes it returns depends on it.

export type Format = string;

export interface FormatPair {
  readonly from: Format;
  readonly to: Format;
  /** Present only in a browser build: true when the page can do this pair without the application. */
  readonly demo?: boolean;
}

export const CATEGORY_ORDER = ["audio", "video", "image", "doc", "email", "comic", "subtitle"] as const;
export type Category = (typeof CATEGORY_ORDER)[number];

export type FromToMappings = Readonly<Record<Category, readonly FormatPair[]>>;

export interface Catalogue {
  readonly fromToMappings: FromToMappings;
  readonly imageFormats: readonly Format[];
  readonly videoFormats: readonly Format[];
  readonly audioFormats: readonly Format[];
  readonly emailFormats: readonly Format[];
  readonly comicFormats: readonly Format[];
  readonly subtitleFormats: readonly Format[];
  readonly inDocs: readonly Format[];
  readonly docFormats: readonly Format[];
  readonly outDocs: readonly Format[];
  readonly formatMap: Readonly<Record<Format, string>>;
  readonly libreOfficeFormats: readonly FormatPair[];
  readonly magickFormats: readonly FormatPair[];
  readonly transparencyAwareFormats: readonly FormatPair[];
  readonly iconutilFormats: readonly FormatPair[];
  readonly afconvertFormats: readonly FormatPair[];
  readonly version: string;
}

export const APP_VERSION: string = __APP_VERSION__;
export const DEMO_MODE_NOTICE = "Running in demo mode";

const words = (text: string): readonly Format[] => Object.freeze(text.split(" "));

export const IMAGE_FORMATS = words("jpg jpeg png gif bmp tiff webp svg svgz avif ico psd heic eps raw raf cr2 cr3 nef orf sr2 arw dng rw2 pcx tga icns");
export const VIDEO_FORMATS = words("mp4 avi mkv mov wmv flv webm m4v mpg mpeg asf rm ogv ts mts m2ts vob f4v gif");
export const AUDIO_FORMATS = words("mp3 aac m4a wav flac ogg opus wma aiff aif mka ra rm tta wv au caf sd2 paf");
export const EMAIL_FORMATS = words("msg eml");
export const COMIC_FORMATS = words("cbz cbt cbr");
export const SUBTITLE_FORMAT_LIST = words("srt vtt ass ssa sbv");
export const DOC_FORMATS = words(
  "bib biblatex commonmark commonmark_x csv tsv docbook docx dokuwiki endnotexml epub epub3 epub2 fb2 gfm " +
    "haddock html ipynb jats jira json latex markdown md markdown_mmd markdown_phpextra markdown_strict " +
    "mediawiki man muse native odt opml org ris rtf rst t2t textile tikiwiki twiki vimwiki txt pdf xlsx ods pptx",
);
export const OUT_DOCS = words(
  "asciidoc asciidoctor beamer bib biblatex commonmark commonmark_x context csljson docbook docbook4 docbook5 " +
    "docx dokuwiki epub epub2 epub3 fb2 gfm haddock html icml ipynb jats jats_archiving jats_articleauthoring " +
    "jats_publishing jira json latex man markdown md mmd phpextra markua mediawiki ms muse native odt opml " +
    "opendocument org plain txt pptx rst rtf texinfo textile slideous slidy dzslides revealjs s5 tei xwiki " +
    "zimwiki pdf csv xlsx ods",
);

/**
 * Every catalogue target in the order it first occurs when the categories are concatenated: the order
 * in which lists of reachable targets are offered to the user.
 */
export const TARGET_DISPLAY_ORDER = words(
  "caf au wv mp3 aac wav wma flac mka aiff aif ogg ra tta mkv rm m4a avi wmv flv mp4 mov mpg mpeg asf webm " +
    "m4v ts mts m2ts ogv vob gif f4v sd2 opus jpg jpeg png webp bmp tiff ico pcx tga psd eps avif icns pdf " +
    "html svgz svg asciidoc asciidoctor commonmark_x docbook docbook4 docbook5 docx dokuwiki epub epub2 epub3 " +
    "fb2 gfm haddock ipynb icml jats_archiving jats jats_articleauthoring jats_publishing jira man markdown mmd " +
    "phpextra md ms mediawiki muse markua opendocument native opml odt org plain txt pptx rst rtf texinfo " +
    "textile slidy slideous dzslides revealjs tei xwiki zimwiki s5 commonmark xlsx csv ods eml cbz cbt vtt ass " +
    "ssa sbv json tsv srt",
);

type SourceRows = readonly (readonly [Format, string])[];

// Direct pairs per category: [source, its targets in order].
const PAIR_TABLES: Readonly<Record<Exclude<Category, "subtitle">, SourceRows>> = {
  audio: [
    ["aac", "caf au wv mp3 m4a wav flac wma ogg rm tta ra mka aiff aif mkv sd2 opus aac"],
    ["m4a", "mp3 aac wav wma flac mka aiff aif ogg ra tta mkv rm wv au caf sd2 opus m4a"],
    ["mp3", "flac mp3 ogg m4a aac wav aiff aif wma ra mka mkv rm tta wv caf au sd2 opus"],
    ["wav", "mp3 aac m4a flac ogg wma aiff aif mka mkv rm ra tta au wv wav caf sd2 opus"],
    ["flac", "mp3 aac wma wav m4a ogg aiff aif ra mka tta mkv rm wv au caf opus flac"],
    ["ogg", "aac mp3 wav wma mka flac aiff aif ra tta wv mkv rm au caf m4a opus ogg"],
    ["wma", "mp3 aac wav flac mka aiff aif ogg tta ra mkv rm wv au caf m4a opus wma"],
    ["aiff", "mp3 aac flac wav m4a ogg wma mka ra mkv rm tta wv au caf sd2 opus aif"],
    ["aif", "mp3 aac flac wav m4a ogg wma mka ra mkv rm tta wv au caf sd2 opus aiff"],
    ["mka", "mp3 aac m4a wav flac ogg wma aiff aif ra mkv rm tta wv au caf opus mka"],
    ["ra", "wav aac mp3 flac wma ogg aiff aif mka mkv rm tta wv au m4a caf opus"],
    ["rm", "wav aac mp3 wma flac ogg aiff aif mka ra tta wv au m4a caf avi wmv flv mp4 mkv mov mpg mpeg asf webm m4v ts mts m2ts ogv vob gif f4v rm opus"],
    ["tta", "mp3 aac m4a wav flac ogg wma aiff aif mka ra mkv rm wv au caf opus"],
    ["wv", "mp3 aac m4a wav flac ogg wma aiff aif mka ra mkv rm tta au caf opus wv"],
    ["au", "mp3 aac m4a wav flac ogg wma aiff aif ra mka mkv rm tta wv caf sd2 opus"],
    ["caf", "mp3 aac wav m4a flac ogg wma aiff aif mka ra mkv rm tta wv au sd2 opus"],
    ["sd2", "wav m4a aiff aif caf au"],
    ["paf", "mp3 aac m4a wav flac ogg aiff aif caf au opus"],
    ["opus", "aac mp3 wav wma mka flac aiff aif ra tta wv mkv rm au caf m4a ogg opus"],
  ],
  video: [
    [
      "mp4",
      "mov webm avi wmv flv mpg mkv mpeg asf rm m4v ts m2ts ogv mts vob mp3 aac gif jpg jpeg png webp bmp tiff wav f4v wma flac ogg m4a mka aiff ra tta wv au caf mp4 opus",
    ],
    [
      "avi",
      "wmv flv mp4 mov mkv mpg mpeg m4v asf webm rm ts mts m2ts ogv vob gif jpg jpeg png webp bmp tiff mp3 aac wav flac wma f4v ogg mka ra m4a aiff tta wv au caf avi opus",
    ],
    [
      "mkv",
      "avi wmv flv mp4 mov mpg mpeg asf m4v rm webm ts mts ogv m2ts vob mp3 gif jpg jpeg png webp bmp tiff aac wav f4v flac wma ogg m4a mka ra aiff tta wv au caf mkv opus",
    ],
    [
      "mov",
      "mp4 mkv wmv avi flv mpg mpeg asf rm m4v ts ogv webm m2ts mts vob mp3 aac gif jpg jpeg png webp bmp tiff wav f4v flac wma ogg m4a mka aiff tta ra wv au caf mov opus",
    ],
    ["wmv", "avi flv mkv mov mp4 webm mpg mpeg asf m4v rm ts mts m2ts ogv vob mp3 gif aac wav flac wma ogg mka aiff f4v ra tta au wv m4a caf wmv opus"],
    ["flv", "avi wmv mkv mp4 mov mpg mpeg webm asf m4v rm ts mts m2ts ogv mp3 vob gif aac wav flac wma f4v ogg mka aiff ra tta m4a wv caf au flv opus"],
    [
      "webm",
      "avi wmv flv mpg mp4 mkv mov mpeg asf rm m4v ts ogv mts vob m2ts mp3 gif jpg jpeg png bmp tiff webp aac wav wma ogg f4v flac mka ra m4a tta aiff wv au caf webm opus",
    ],
    ["m4v", "avi wmv mp4 flv mkv mov mpg mpeg asf rm ts ogv mts vob webm m2ts mp3 gif aac wav f4v flac wma ogg m4a mka tta ra aiff wv au caf m4v opus"],
    ["mpg", "avi wmv flv mp4 mkv mov mpeg asf rm m4v webm ts ogv mts m2ts vob mp3 aac gif wav flac f4v wma ogg m4a ra aiff tta wv au caf mka mpg opus"],
    ["mpeg", "avi wmv flv mp4 mkv mov mpg asf rm m4v webm ts ogv mts m2ts vob gif mp3 aac wav flac f4v wma ogg m4a mka ra aiff tta wv au caf mpeg opus"],
    ["asf", "avi wmv flv mp4 mkv mov mpg mpeg webm rm m4v ogv m2ts mts vob mp3 gif aac wav flac wma ogg mka aiff f4v ra tta m4a wv au caf ts asf opus"],
    ["ogv", "avi wmv flv mp4 mkv mov mpg mpeg asf rm ts mts m4v m2ts mp3 gif vob wav flac ogg wma f4v mka ra aiff tta wv m4a au caf webm aac ogv opus"],
    ["ts", "avi wmv flv mp4 mkv mov mpg mpeg asf rm m4v mts webm ogv vob m2ts mp3 gif aac wav flac wma f4v ogg m4a mka ra aiff tta wv au caf ts opus"],
    ["mts", "avi wmv flv mp4 mkv mov mpg mpeg asf rm m4v webm ogv vob m2ts mp3 aac gif wav f4v wma flac ogg mka m4a ra aiff tta wv au caf mts opus"],
    ["m2ts", "avi wmv flv mp4 mkv mov mpg mpeg asf rm m4v webm ogv mts vob gif mp3 aac wav flac wma ogg f4v mka m4a ra aiff tta wv au caf m2ts opus"],
    ["vob", "avi wmv flv mkv mp4 mov mpg mpeg asf m4v rm webm ts ogv mts gif m2ts mp3 aac wav f4v flac wma ogg mka m4a aiff ra tta wv au caf vob opus"],
    ["f4v", "avi wmv flv mkv mp4 mov mpg mpeg asf m4v rm webm ts mts ogv vob gif m2ts mp3 aac wav wma flac ogg mka m4a aiff tta ra au wv caf f4v opus"],
    ["gif", "avi wmv flv mpg mp4 mkv mov mpeg rm asf ts mts m2ts vob m4v f4v jpg jpeg png bmp tiff ico webp pcx tga gif"],
    ["rm", "rm"],
    ["png", "mp4 avi mkv mov wmv flv webm m4v mpg mpeg asf rm ogv ts mts m2ts vob f4v"],
  ],
  image: [
    ["jpg", "webp jpeg png gif bmp tiff ico pcx tga jpg avif icns pdf html svg svgz"],
    ["jpeg", "webp jpg png gif bmp tiff ico pcx tga jpeg avif icns pdf html svg svgz"],
    ["png", "webp jpg gif bmp jpeg tiff ico pcx tga png avif icns pdf html svg svgz"],
    ["heic", "jpg jpeg webp png gif bmp tiff ico pcx tga avif pdf"],
    ["webp", "jpg jpeg png gif bmp tiff webp ico pcx tga avif pdf html svg svgz"],
    ["bmp", "jpg jpeg png gif tiff webp ico pcx tga bmp avif pdf html"],
    ["tiff", "jpg jpeg png gif bmp webp ico pcx tga tiff avif pdf"],
    ["ico", "jpg jpeg png gif bmp tiff webp pcx tga ico avif pdf"],
    ["pcx", "jpeg jpg png gif tiff bmp webp ico tga pcx avif"],
    ["tga", "jpg jpeg png gif bmp tiff webp ico pcx tga avif pdf"],
    ["gif", "gif avif pdf html"],
    ["psd", "psd"],
    ["eps", "eps"],
    ["raw", "jpg jpeg png tiff webp bmp"],
    ["cr2", "jpg jpeg png tiff webp bmp"],
    ["cr3", "jpg jpeg png tiff webp bmp"],
    ["nef", "jpg jpeg png tiff webp bmp"],
    ["orf", "jpg jpeg png tiff webp bmp"],
    ["sr2", "jpg jpeg png tiff webp bmp"],
    ["arw", "jpg jpeg png tiff webp bmp"],
    ["dng", "jpg jpeg png tiff webp bmp"],
    ["rw2", "jpg jpeg png tiff webp bmp"],
    ["raf", "jpg jpeg png tiff webp bmp"],
    ["avif", "jpg jpeg png gif bmp tiff webp ico pcx tga avif"],
    ["svg", "jpg jpeg png webp svgz pdf"],
    ["svgz", "svg jpg jpeg png webp pdf"],
  ],
  doc: [
    [
      "commonmark",
      "asciidoc asciidoctor commonmark_x docbook docbook4 docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm haddock ipynb icml html jats_archiving jats jats_articleauthoring jats_publishing jira man markdown mmd phpextra md ms mediawiki muse markua opendocument native opml odt org plain txt pptx rst rtf texinfo textile slidy slideous dzslides revealjs tei xwiki zimwiki s5",
    ],
    [
      "commonmark_x",
      "asciidoctor asciidoc docbook docbook4 docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm haddock html icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira man markdown md mmd phpextra markua mediawiki ms native muse odt org opml opendocument plain rtf txt rst pptx texinfo slideous textile slidy dzslides s5 revealjs tei xwiki zimwiki",
    ],
    [
      "docbook",
      "asciidoctor asciidoc commonmark commonmark_x docbook4 docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm haddock icml html jats ipynb jats_archiving jats_articleauthoring jats_publishing man markdown md mmd phpextra markua mediawiki ms muse native odt opml org opendocument txt plain pptx rst rtf texinfo textile slideous slidy dzslides revealjs s5 tei xwiki zimwiki jira",
    ],
    [
      "docx",
      "asciidoc asciidoctor commonmark commonmark_x docbook4 docbook docbook5 dokuwiki epub epub2 epub3 fb2 gfm haddock html icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira man markdown md phpextra mmd markua mediawiki native ms muse opendocument opml org plain txt odt pptx rst rtf textile texinfo slidy slideous dzslides revealjs tei s5 zimwiki xwiki pdf",
    ],
    [
      "dokuwiki",
      "asciidoc asciidoctor commonmark commonmark_x docbook docbook4 docbook5 docx epub epub2 epub3 fb2 gfm haddock html icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira man markdown md mmd markua phpextra ms mediawiki muse native opendocument opml org odt plain txt rst pptx rtf texinfo slideous textile slidy dzslides revealjs s5 tei xwiki zimwiki",
    ],
    ["pdf", "odt pptx md docx txt png pdf"],
    [
      "fb2",
      "asciidoctor asciidoc commonmark commonmark_x docbook docbook4 docbook5 docx dokuwiki epub2 gfm epub3 haddock html icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira man markdown md mmd phpextra markua mediawiki ms muse native odt opendocument plain opml org txt pptx rst rtf texinfo slidy textile slideous dzslides revealjs tei xwiki s5 zimwiki epub",
    ],
    [
      "gfm",
      "asciidoctor asciidoc commonmark commonmark_x docbook docbook4 docbook5 docx dokuwiki epub epub2 epub3 fb2 haddock html icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira man markdown md mmd phpextra markua mediawiki ms native muse odt opml opendocument org plain txt rst pptx texinfo rtf slideous textile slidy dzslides revealjs s5 tei xwiki zimwiki",
    ],
    [
      "haddock",
      "asciidoc asciidoctor commonmark commonmark_x docbook docbook4 docbook5 dokuwiki epub2 epub fb2 epub3 html gfm icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira man markdown md mmd phpextra markua ms mediawiki native muse odt opendocument opml org plain txt rst pptx rtf texinfo textile slideous slidy dzslides revealjs s5 xwiki tei zimwiki docx",
    ],
    [
      "html",
      "asciidoc asciidoctor commonmark commonmark_x docbook docbook5 docbook4 dokuwiki docx epub epub2 epub3 fb2 haddock gfm icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira man markdown md mmd phpextra markua mediawiki ms muse native opml odt org opendocument plain txt pptx rst rtf texinfo textile slideous slidy dzslides revealjs tei s5 xwiki zimwiki",
    ],
    [
      "ipynb",
      "asciidoc asciidoctor commonmark commonmark_x docbook docbook4 docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm haddock html icml jats jats_archiving jats_articleauthoring jats_publishing jira man markdown md mmd phpextra markua mediawiki ms muse opml native odt opendocument txt plain pptx rst rtf texinfo textile slideous slidy dzslides revealjs s5 tei zimwiki",
    ],
    [
      "jats",
      "asciidoctor commonmark commonmark_x docbook docbook4 docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm icml html ipynb jats_archiving jats_articleauthoring jira man markdown md mmd phpextra markua mediawiki ms muse native odt opml opendocument plain org txt pptx texinfo textile slidy slideous revealjs tei xwiki zimwiki haddock",
    ],
    [
      "jira",
      "asciidoc commonmark commonmark_x docbook4 docbook docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm haddock html icml ipynb jats jats_archiving jats_articleauthoring jats_publishing man markdown md mmd phpextra markua mediawiki ms muse native odt opendocument opml org txt plain pptx rst rtf texinfo textile slideous slidy dzslides s5 revealjs tei xwiki zimwiki",
    ],
    [
      "markdown",
      "asciidoctor asciidoc commonmark_x commonmark docbook docbook4 docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm haddock html icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira man md mmd phpextra markua mediawiki ms muse opml odt native opendocument org plain txt pptx rst rtf texinfo textile slideous slidy dzslides revealjs s5 tei xwiki zimwiki",
    ],
    [
      "txt",
      "asciidoc asciidoctor commonmark commonmark_x docbook4 docbook docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm haddock html icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira man markdown mmd phpextra markua mediawiki ms muse opml native odt opendocument org plain txt pptx rst rtf texinfo textile slideous slidy dzslides revealjs s5 tei xwiki zimwiki",
    ],
    [
      "md",
      "asciidoc asciidoctor commonmark commonmark_x docbook4 docbook docbook5 docx dokuwiki epub epub3 epub2 fb2 gfm haddock html icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira man markdown mmd phpextra markua mediawiki ms muse opml native odt opendocument org plain txt pptx rst rtf texinfo textile slideous slidy dzslides revealjs s5 tei xwiki zimwiki pdf",
    ],
    [
      "mediawiki",
      "asciidoc asciidoctor commonmark commonmark_x docbook docbook4 docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm haddock html icml jats ipynb jats_articleauthoring jats_archiving jats_publishing jira man md markdown mmd markua phpextra ms muse native opml odt opendocument org txt plain rst pptx rtf texinfo textile slideous slidy s5 revealjs xwiki tei zimwiki",
    ],
    [
      "man",
      "asciidoc asciidoctor commonmark commonmark_x docbook docbook4 docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm haddock html icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira markdown md mmd phpextra markua mediawiki ms muse native odt opendocument opml org plain txt rst pptx texinfo rtf textile slideous slidy dzslides revealjs s5 tei xwiki zimwiki",
    ],
    [
      "muse",
      "asciidoc asciidoctor commonmark commonmark_x docbook docbook4 docbook5 docx dokuwiki epub epub3 epub2 gfm fb2 html haddock icml ipynb jats jats_archiving jats_publishing jats_articleauthoring jira man markdown md mmd phpextra markua ms mediawiki odt native opendocument opml org plain txt pptx rst rtf texinfo textile slideous slidy dzslides s5 tei zimwiki xwiki",
    ],
    [
      "native",
      "asciidoc asciidoctor commonmark commonmark_x docbook docbook4 docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm haddock html icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira man markdown md phpextra mmd mediawiki markua opml ms odt muse opendocument org plain txt rst rtf texinfo pptx textile dzslides slideous slidy revealjs s5 xwiki tei zimwiki",
    ],
    ["odt", "docx pdf"],
    [
      "opml",
      "asciidoctor asciidoc commonmark_x commonmark docbook docbook4 docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm haddock html icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira man markdown md mmd phpextra markua mediawiki ms native muse odt opendocument plain txt rtf pptx texinfo textile slideous dzslides s5 revealjs tei xwiki zimwiki",
    ],
    [
      "org",
      "asciidoc asciidoctor commonmark commonmark_x docbook docbook4 docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm haddock html icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira man markdown md mmd phpextra markua mediawiki ms muse native opml odt opendocument plain txt pptx rst rtf textile texinfo slideous slidy dzslides s5 tei xwiki",
    ],
    [
      "rtf",
      "asciidoc asciidoctor commonmark_x commonmark docbook docbook4 docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm haddock html icml jats jats_articleauthoring jats_archiving jats_publishing jira man markdown md mmd phpextra markua mediawiki muse ms native odt opml opendocument org txt plain pptx rst textile slideous revealjs slidy dzslides s5 tei xwiki zimwiki",
    ],
    [
      "rst",
      "asciidoc asciidoctor commonmark commonmark_x docbook docbook5 docx dokuwiki epub epub2 gfm fb2 haddock html icml ipynb jats_archiving jats_publishing jats_articleauthoring jira man markdown md mmd phpextra markua mediawiki native ms odt opml opendocument org plain txt pptx rtf texinfo textile slidy slideous dzslides revealjs tei s5 zimwiki",
    ],
    [
      "textile",
      "asciidoc asciidoctor commonmark commonmark_x docbook docbook4 docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm haddock html icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira man markdown md mmd markua mediawiki ms native odt muse opml plain org txt rtf rst pptx texinfo slideous slidy dzslides revealjs s5 xwiki tei zimwiki",
    ],
    ["csv", "xlsx ods"],
    ["xlsx", "csv ods"],
    ["ods", "csv xlsx"],
    ["epub", "pdf"],
    ["pptx", "pdf"],
  ],
  email: [
    ["eml", "html pdf png jpeg jpg txt"],
    ["msg", "html pdf png jpeg jpg txt eml"],
  ],
  comic: [
    ["cbz", "pdf cbt jpg png"],
    ["cbt", "pdf cbz jpg png"],
    ["cbr", "pdf cbz cbt jpg png"],
    ["pdf", "cbz cbt"],
  ],
};

// Each subtitle format reaches the four others, then a fixed list of text, document and image targets.
const SUBTITLE_EXTRA_TARGETS = "txt plain html md markdown docx pdf png jpg jpeg webp json csv tsv";

function subtitleRows(): SourceRows {
  return SUBTITLE_FORMAT_LIST.map((from) => {
    const others = SUBTITLE_FORMAT_LIST.filter((f) => f !== from).join(" ");
    return [from, `${others} ${SUBTITLE_EXTRA_TARGETS}`] as const;
  });
}

const FORMAT_MAP_SELF = words(
  "commonmark commonmark_x biblatex csv tsv docbook docbook4 docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm " +
    "haddock html icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira latex man markdown " +
    "markdown_mmd markdown_phpextra markdown_strict markua mediawiki ms muse native odt opml opendocument org " +
    "plain pptx ris rtf rst slideous slidy dzslides revealjs s5 t2t tei textile tikiwiki texinfo twiki " +
    "vimwiki xwiki zimwiki pdf asciidoc asciidoctor",
);
const FORMAT_MAP_RENAMED: Readonly<Record<Format, string>> = {
  txt: "markdown",
  md: "markdown",
  mmd: "markdown_mmd",
  phpextra: "markdown_phpextra",
  strict: "markdown_strict",
  bib: "bibtex",
  json: "csljson",
};

const RAW_CAMERA_FORMATS = words("raw dng cr2 cr3 nef orf arw rw2 raf sr2");

/** "a>b c>d" or explicit cross products, as frozen pair lists. */
function pairList(items: readonly string[]): readonly FormatPair[] {
  return Object.freeze(
    items.map((item) => {
      const [from, to] = item.split(">");
      return Object.freeze({ from, to });
    }),
  );
}
const each = (froms: string, tos: string): string[] => froms.split(" ").flatMap((from) => tos.split(" ").map((to) => `${from}>${to}`));

const LIBREOFFICE_PAIRS = pairList(
  "pptx>pdf docx>pdf odt>pdf odt>docx docx>odt csv>pdf xlsx>csv csv>xlsx ods>csv ods>xlsx xlsx>ods csv>ods pdf>odt pdf>pptx".split(" "),
);
const MAGICK_PAIRS = pairList([
  "ico>webp",
  "webp>gif",
  "png>jpg",
  "psd>psd",
  ...each("pdf heic", "jpg jpeg png gif tiff webp bmp"),
  ...each("png jpg jpeg bmp gif avif heic ico tga tiff webp", "ico"),
  ...each("avif bmp gif heic ico jpeg jpg png tga tiff webp", "pcx"),
  ...each("pcx", "avif bmp gif ico jpeg jpg pcx png tga tiff webp"),
  ...each(RAW_CAMERA_FORMATS.join(" "), "jpg jpeg png tiff webp bmp"),
]);
const TRANSPARENCY_AWARE_PAIRS = pairList(["png>jpg", "png>jpeg"]);
const ICONUTIL_PAIRS = pairList(["png>icns", "jpg>icns", "jpeg>icns"]);
const AFCONVERT_PAIRS = pairList([...each("mp3 aac m4a wav aiff aif caf au", "sd2"), ...each("sd2", "m4a wav aiff aif caf au")]);

// The pairs the page can perform without the desktop application, per category, as membership tests.
const BROWSER_AUDIO_EXCLUDED = new Set("mp3>aac ogg>m4a wma>m4a ra>m4a rm>m4a rm>m4v rm>f4v wv>aiff wv>aif".split(" "));
const BROWSER_IMAGE_PAIRS = new Set([
  ...each("jpg", "webp tiff ico pcx tga html"),
  ...each("jpeg", "webp jpg png gif bmp tiff ico pcx html"),
  ...each("png", "webp jpg gif jpeg tiff ico pcx tga html"),
  ...each("bmp", "jpg jpeg png gif tiff webp ico pcx tga html"),
  ...each("tiff", "png gif bmp webp ico pcx tga"),
  ...each("ico", "jpg jpeg png gif bmp tiff webp pcx tga"),
  ...each("pcx", "jpeg jpg png gif tiff bmp webp ico tga"),
  ...each("tga", "jpg jpeg png gif bmp tiff webp ico pcx"),
  "gif>html",
  "webp>html",
]);
const BROWSER_DOC_PAIRS = new Set(each("pdf", "md docx txt png pdf"));

const BROWSER_RULES: Readonly<Record<Category, ((p: FormatPair) => boolean) | null>> = {
  audio: ({ from, to }) =>
    !["opus", "sd2", "paf"].includes(from) &&
    !(["mkv", "opus", "sd2"].includes(to) && !(from === "rm" && to === "mkv")) &&
    !(from === to && from !== "rm") &&
    !BROWSER_AUDIO_EXCLUDED.has(`${from}>${to}`),
  video: ({ from, to }) =>
    from !== "png" &&
    !["m4v", "f4v", "m4a", "opus"].includes(to) &&
    from !== to &&
    !(["mp4", "avi", "mkv", "mov"].includes(from) && ["jpg", "jpeg", "png", "webp", "bmp", "tiff"].includes(to)) &&
    !(from === "webm" && ["jpg", "jpeg", "png", "bmp", "tiff"].includes(to)),
  image: ({ from, to }) => BROWSER_IMAGE_PAIRS.has(`${from}>${to}`),
  doc: ({ from, to }) => BROWSER_DOC_PAIRS.has(`${from}>${to}`),
  email: null,
  comic: () => true,
  subtitle: () => true,
};

/** Whether the browser build can perform this pair of this category in the page. */
export function inBrowserSubset(category: Category, pair: FormatPair): boolean {
  const rule = BROWSER_RULES[category];
  return rule !== null && rule(pair);
}

function rowsOf(category: Category): SourceRows {
  return category === "subtitle" ? subtitleRows() : PAIR_TABLES[category];
}

function categoryPairs(category: Category, desktop: boolean): readonly FormatPair[] {
  const pairs: FormatPair[] = [];
  for (const [from, targets] of rowsOf(category)) {
    for (const to of targets.split(" ")) {
      const pair: FormatPair = { from, to };
      pairs.push(Object.freeze(desktop || !inBrowserSubset(category, pair) ? pair : { from, to, demo: true }));
    }
  }
  return Object.freeze(pairs);
}

export interface CatalogueOptions {
  /** True inside the desktop application; false for a plain browser page (pairs get their demo marks). */
  readonly desktop: boolean;
  /** Receives "Running in demo mode" when a browser catalogue is built. */
  readonly log?: (line: string) => void;
}

/**
 * Builds the catalogue record. Inside the application every pair is plain; in a browser build each pair
 * that the page can do by itself carries demo: true. Nothing else differs, and the order never changes.
 */
export function buildCatalogue({ desktop, log }: CatalogueOptions): Catalogue {
  if (!desktop) log?.(DEMO_MODE_NOTICE);
  const fromToMappings = Object.fromEntries(CATEGORY_ORDER.map((category) => [category, categoryPairs(category, desktop)])) as Record<
    Category,
    readonly FormatPair[]
  >;
  const formatMap: Record<Format, string> = {};
  for (const f of FORMAT_MAP_SELF) formatMap[f] = f;
  Object.assign(formatMap, FORMAT_MAP_RENAMED);
  return Object.freeze({
    fromToMappings: Object.freeze(fromToMappings),
    imageFormats: IMAGE_FORMATS,
    videoFormats: VIDEO_FORMATS,
    audioFormats: AUDIO_FORMATS,
    emailFormats: EMAIL_FORMATS,
    comicFormats: COMIC_FORMATS,
    subtitleFormats: SUBTITLE_FORMAT_LIST,
    inDocs: DOC_FORMATS,
    docFormats: DOC_FORMATS,
    outDocs: OUT_DOCS,
    formatMap: Object.freeze(formatMap),
    libreOfficeFormats: LIBREOFFICE_PAIRS,
    magickFormats: MAGICK_PAIRS,
    transparencyAwareFormats: TRANSPARENCY_AWARE_PAIRS,
    iconutilFormats: ICONUTIL_PAIRS,
    afconvertFormats: AFCONVERT_PAIRS,
    version: APP_VERSION,
  });
}

/** The desktop catalogue, for lookups whose answer is the same in both builds (formats, tool sets). */
export const desktopCatalogue: Catalogue = buildCatalogue({ desktop: true });

/** Every pair of the mappings, categories concatenated in CATEGORY_ORDER. */
export function allPairs(mappings: FromToMappings): FormatPair[] {
  return CATEGORY_ORDER.flatMap((category) => mappings[category]);
}

// ---- membership lookups ------------------------------------------------------------------------------

const setOf = (list: readonly Format[]): ReadonlySet<Format> => new Set(list);
const IMAGE_SET = setOf(IMAGE_FORMATS);
const VIDEO_SET = setOf(VIDEO_FORMATS);
const AUDIO_SET = setOf(AUDIO_FORMATS);
const EMAIL_SET = setOf(EMAIL_FORMATS);
const COMIC_SET = setOf(COMIC_FORMATS);
const SUBTITLE_SET = setOf(SUBTITLE_FORMAT_LIST);
const DOC_SET = setOf(DOC_FORMATS);

export const isImageFormat = (f: Format): boolean => IMAGE_SET.has(f);
export const isVideoFormat = (f: Format): boolean => VIDEO_SET.has(f);
export const isAudioFormat = (f: Format): boolean => AUDIO_SET.has(f);
export const isEmailFormat = (f: Format): boolean => EMAIL_SET.has(f);
export const isComicFormat = (f: Format): boolean => COMIC_SET.has(f);
export const isSubtitleFormat = (f: Format): boolean => SUBTITLE_SET.has(f);
export const isDocFormat = (f: Format): boolean => DOC_SET.has(f);

export const pairKey = (from: Format, to: Format): string => `${from}>${to}`;

const pairSetCache = new WeakMap<readonly FormatPair[], ReadonlySet<string>>();
function pairSet(pairs: readonly FormatPair[]): ReadonlySet<string> {
  let set = pairSetCache.get(pairs);
  if (!set) {
    set = new Set(pairs.map((p) => pairKey(p.from, p.to)));
    pairSetCache.set(pairs, set);
  }
  return set;
}

export const isLibreOfficePair = (from: Format, to: Format, c: Catalogue = desktopCatalogue): boolean => pairSet(c.libreOfficeFormats).has(pairKey(from, to));
export const isMagickPair = (from: Format, to: Format, c: Catalogue = desktopCatalogue): boolean => pairSet(c.magickFormats).has(pairKey(from, to));
export const isTransparencyAwarePair = (from: Format, to: Format, c: Catalogue = desktopCatalogue): boolean =>
  pairSet(c.transparencyAwareFormats).has(pairKey(from, to));
export const isIconutilPair = (from: Format, to: Format, c: Catalogue = desktopCatalogue): boolean => pairSet(c.iconutilFormats).has(pairKey(from, to));
export const isAfconvertPair = (from: Format, to: Format, c: Catalogue = desktopCatalogue): boolean => pairSet(c.afconvertFormats).has(pairKey(from, to));

/** The Pandoc name of a format, or null when it has none. */
export function pandocName(format: Format, c: Catalogue = desktopCatalogue): string | null {
  return Object.hasOwn(c.formatMap, format) ? c.formatMap[format] : null;
}

/** The set of `to` values of one category's pairs. */
export function categoryTargets(mappings: FromToMappings, category: Category): ReadonlySet<Format> {
  return new Set(mappings[category].map((p) => p.to));
}
