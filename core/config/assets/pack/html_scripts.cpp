/*
 * Finds the text of script elements that have no src attribute, in page order, with a small
 * scanner instead of a full HTML parser. It hops from one '<' to the next, skips comments, and for
 * a script tag finds the tag's end, then the closing tag, then checks the attributes. Results are
 * views into the page, so the caller must keep that text alive while using them.
 */
#include "core/config/assets/pack/html_scripts.h"

namespace mph::assets::pack {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The word must already be lower case, since only the text is folded, and at must not exceed the
// text's size or the subtraction wraps.
bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lower(text[at + i]) != word[i]) return false;
  return true;
}

// Tries only positions holding '<', so the word must begin with one.
std::size_t find_nocase(std::string_view text, std::size_t from, std::string_view word) {
  for (std::size_t at = text.find('<', from); at != std::string_view::npos; at = text.find('<', at + 1))
    if (starts_with_nocase(text, at, word)) return at;
  return std::string_view::npos;
}

// The attribute names of an opening tag's inside, quoted values skipped so a '>' or "src" inside them is inert.
bool has_src_attribute(std::string_view tag) {
  std::size_t i = 0;
  while (i < tag.size()) {
    while (i < tag.size() && (space(tag[i]) || tag[i] == '/')) ++i;
    const std::size_t name_start = i;
    while (i < tag.size() && !space(tag[i]) && tag[i] != '=' && tag[i] != '/') ++i;
    // The whole name has to be three characters long, so \"data-src\" and \"srcset\" don't count.
    if (i - name_start == 3 && starts_with_nocase(tag, name_start, "src")) return true;
    while (i < tag.size() && space(tag[i])) ++i;
    if (i < tag.size() && tag[i] == '=') {
      ++i;
      while (i < tag.size() && space(tag[i])) ++i;
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        const std::size_t close = tag.find(tag[i], i + 1);
        // An unclosed quote swallows the rest of the tag, ending the scan.
        i = close == std::string_view::npos ? tag.size() : close + 1;
      } else {
        while (i < tag.size() && !space(tag[i])) ++i;
      }
    }
  }
  return false;
}

// The '>' ending the tag that starts at `from`, ignoring any inside quoted attribute values.
std::size_t tag_end(std::string_view html, std::size_t from) {
  // Holds the quote character that is open, or 0 outside quotes, so an apostrophe inside double
  // quotes doesn't end the value.
  char quote = 0;
  for (std::size_t i = from; i < html.size(); ++i) {
    if (quote != 0) {
      if (html[i] == quote) quote = 0;
    } else if (html[i] == '"' || html[i] == '\'') {
      quote = html[i];
    } else if (html[i] == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> scripts;
  std::size_t at = html.find('<');
  while (at != std::string_view::npos) {
    if (html.compare(at, 4, "<!--") == 0) {
      const std::size_t close = html.find("-->", at + 4);
      if (close == std::string_view::npos) break;
      at = html.find('<', close + 3);
      continue;
    }
    // Seven is the length of \"<script\". The character there must end the tag name, so
    // \"<scripts>\" is passed over as some other element.
    const std::size_t after = at + 7;
    if (!starts_with_nocase(html, at, "<script") ||
        (after < html.size() && !space(html[after]) && html[after] != '>' && html[after] != '/')) {
      at = html.find('<', at + 1);
      continue;
    }
    const std::size_t open_end = tag_end(html, after);
    if (open_end == std::string_view::npos) break;
    // A script's text runs to the first "</script", whatever it contains.
    const std::size_t body = open_end + 1;
    const std::size_t close = find_nocase(html, body, "</script");
    // A script that is never closed runs to the end of the page.
    const std::size_t body_end = close == std::string_view::npos ? html.size() : close;
    // The body is taken byte for byte, including surrounding whitespace, because a policy hash
    // covers the exact text. The type attribute plays no part, so an import map is returned as
    // well.
    if (!has_src_attribute(html.substr(after, open_end - after))) scripts.push_back(html.substr(body, body_end - body));
    if (close == std::string_view::npos) break;
    // Resumes after the closing tag's '<', so markup inside the script's text is never taken for a
    // tag or comment.
    at = html.find('<', close + 1);
  }
  return scripts;
}

}  // namespace mph::assets::pack
