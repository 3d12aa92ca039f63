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
