// Message HTML made inert before it is shown or saved: nothing of it may run, navigate, submit or embed
// another document. DOMPurify drops scripts, event attributes and script addresses; the elements that
// embed, submit or redirect go as well.
import DOMPurify from "dompurify";

const FORBID_TAGS = ["iframe", "frame", "frameset", "object", "embed", "applet", "form", "base", "meta", "link", "portal", "noscript"];
const FORBID_ATTR = ["srcdoc", "formaction", "http-equiv", "ping"];
// Scripts have no address here: javascript: and vbscript: and every other scheme that is not plainly a
// document, picture or mail reference are dropped.
const ALLOWED_URI_REGEXP = /^(?:(?:https?|mailto|tel|cid):|[^a-z]|[a-z+.-]+(?:[^a-z+.\-:]|$))/i;

function purify(html: string): string {
  return DOMPurify.sanitize(html, {
    FORBID_TAGS,
    FORBID_ATTR,
    ALLOWED_URI_REGEXP,
    // A leading style element would otherwise be taken as part of a head and lost.
    FORCE_BODY: true,
    ADD_TAGS: ["style"],
  });
}

const WHOLE_DOCUMENT = /<!doctype|<html[\s>]|<head[\s>]|<body[\s>]/i;

/**
 * The message HTML made inert. A whole document keeps only its body's inner HTML, the style elements of
 * its head handed back separately so they can stand before it.
 */
export function sanitizeMessageHtml(html: string): { styles: string[]; body: string } {
  if (!WHOLE_DOCUMENT.test(html)) return { styles: [], body: purify(html) };
  // A parsed document that is never shown loads and runs nothing.
  const document = new DOMParser().parseFromString(html, "text/html");
  const styles = Array.from(document.head?.querySelectorAll("style") ?? [], (style) => purify(style.outerHTML)).filter(Boolean);
  return { styles, body: purify(document.body?.innerHTML ?? "") };
}

// ---- remote references ----------------------------------------------------------------------------------
// A saved or drawn message calls nobody: whatever would make a viewer load something from elsewhere goes,
// and only addresses that carry their own bytes (data:, blob:) or name a part of the message (cid:) stay.

const SELF_CONTAINED = /^\s*(?:data|blob|cid):/i;
const isSelfContained = (address: string) => SELF_CONTAINED.test(address) || /^\s*#/.test(address);

// Attributes whose value is an address a viewer loads without being asked.
const LOADED_ADDRESSES = ["src", "srcset", "background", "poster", "lowsrc", "dynsrc", "data", "href", "xlink:href", "imagesrcset"];
// Links are followed only when clicked: their addresses stay.
const FOLLOWED_ON_CLICK = new Set(["a", "area"]);

// CSS escapes ("\75 rl(", "\@import") spelled out, so that what the reader would see is what is checked;
// a backslash before a quote or another backslash keeps its meaning inside a string.
function unescapeCss(text: string): string {
  return text.replace(/\\([0-9a-f]{1,6})[ \t\n\r\f]?|\\([^0-9a-f"'\\\n\r\f])/gi, (_, hex: string | undefined, other: string | undefined) => {
    if (other !== undefined) return other;
    const code = parseInt(hex!, 16);
    return code > 0 && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff) ? String.fromCodePoint(code) : "\ufffd";
  });
}

/** The style text with every import gone and every address that is not self-contained replaced by none. */
export function cssWithoutRemote(css: string): string {
  const plain = unescapeCss(css.replace(/\/\*[\s\S]*?(?:\*\/|$)/g, ""));
  let text = plain;
  // An import takes a whole rule: up to its semicolon, or the end of the text.
  text = text.replace(/@import\b[^;]*(?:;|$)/gi, "");
  text = text.replace(/\burl\(\s*(?:"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)'|([^)]*?))\s*\)/gi, (whole, double?: string, single?: string, bare?: string) =>
    isSelfContained(double ?? single ?? bare ?? "") ? whole : "none",
  );
  // Picture sets name their addresses as plain strings.
  text = text.replace(/(?:-webkit-)?image-set\(([^()]|\([^()]*\))*\)/gi, (whole) =>
    Array.from(whole.matchAll(/"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)'/g)).every((match) => isSelfContained(match[1] ?? match[2] ?? "")) ? whole : "none",
  );
  // Text that named nothing remote stays as it was written.
  return text === plain ? css : text;
}

const srcsetSelfContained = (value: string) =>
  value
    .split(/,(?=\s*\S)/)
    .map((candidate) => candidate.trim())
    .filter(Boolean)
    .every((candidate) => isSelfContained(candidate));

/**
 * Removes from the elements under `root` every reference a viewer would load from elsewhere: address
 * attributes (pictures, picture sets, backgrounds, posters, SVG images and uses), style elements' and
 * style attributes' imports and addresses, and presentation attributes that point at an address.
 */
export function removeRemoteReferences(root: ParentNode): void {
  for (const style of Array.from(root.querySelectorAll("style"))) {
    const cleaned = cssWithoutRemote(style.textContent ?? "");
    if (cleaned !== style.textContent) style.textContent = cleaned;
  }
  for (const element of Array.from(root.querySelectorAll("*"))) {
    const followed = FOLLOWED_ON_CLICK.has(element.localName.toLowerCase());
    for (const attribute of Array.from(element.attributes)) {
      const name = attribute.name.toLowerCase();
      const value = attribute.value;
      if (LOADED_ADDRESSES.includes(name) && !(followed && (name === "href" || name === "xlink:href"))) {
        const kept = name.endsWith("srcset") ? srcsetSelfContained(value) : isSelfContained(value);
        if (!kept) element.removeAttribute(attribute.name);
      } else if (/url\(|image-set|@import/i.test(unescapeCss(value))) {
        const cleaned = cssWithoutRemote(value);
        if (cleaned !== value) element.setAttribute(attribute.name, cleaned);
      }
    }
  }
}
