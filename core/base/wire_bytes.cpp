/*
 * Carries arbitrary bytes through JSON text and back. One UTF-8 reader, sequence_at, decides for
 * both directions what counts as a character, so encode and decode split text at matching places.
 * Cheap scans run first and let text that needs no change through as a plain copy. The document
 * functions walk a JSON tree with the same two conversions and replace only strings that differ.
 */
#include "core/base/wire_bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace mph::wire_bytes {
namespace {

// The range starts at byte 0x80 because a lower byte is a valid character by itself and so is
// never marked.
constexpr std::uint32_t kFirstMarked = 0x10FE80;
constexpr std::uint32_t kLastMarked = 0x10FEFF;

// The length of the valid UTF-8 sequence at `at` and its code point; 0 when the bytes there are not one.
std::size_t sequence_at(std::string_view text, std::size_t at, std::uint32_t& code) {
  // The caller must pass a position inside the text, as the lead byte is read before any length
  // check.
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
  if (length == 0 || at + length > text.size()) return 0;
  // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for two, three or four bytes. C3 A9
  // gives 3, then (3 << 6) | 0x29 = 0xE9.
  code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next >> 6) != 0x2) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // Indexed by length, the smallest code point that needs that many bytes. C0 AF would give 0x2F,
  // below 0x80, and is refused as overlong; without this, two spellings would decode to one
  // character.
  static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

// Byte E9 becomes U+10FEE9, written F4 8F BB A9.
void append_marked(std::string& out, unsigned char byte) {
  const std::uint32_t code = 0x10FE00 + byte;
  out += static_cast<char>(0xF0 | (code >> 18));
  out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (code & 0x3F));
}

// Whether encode leaves the text as it is: all of it valid UTF-8 and no code point of the marked range.
bool passes(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::uint32_t code = 0;
    const std::size_t length = sequence_at(text, i, code);
    // A real code point of the range must count as a change too, or decode would later turn it
    // into a single byte.
    if (length == 0 || (code >= kFirstMarked && code <= kLastMarked)) return false;
    i += length;
  }
  return true;
}

// Marked code points are four bytes long and begin F4 8F BA or F4 8F BB.
bool holds_marked(std::string_view text) {
  // A quick test that leaves the fourth byte unchecked. A false hit costs only time, since decode
  // examines the full sequence again before it replaces anything.
  for (std::size_t at = text.find('\xF4'); at != std::string_view::npos; at = text.find('\xF4', at + 1)) {
    if (at + 3 < text.size() && text[at + 1] == '\x8F' && (text[at + 2] == '\xBA' || text[at + 2] == '\xBB')) {
      return true;
    }
  }
  return false;
}

// The change returns nothing for a string that stays as it is, so such strings are not rewritten.
// Numbers, booleans and nulls are left alone.
template <class Json, class Change>
void change_strings(Json& document, const Change& change) {
  if (document.is_string()) {
    auto& text = document.template get_ref<std::string&>();
    if (auto changed = change(text)) text = std::move(*changed);
  } else if (document.is_array()) {
    for (auto& item : document) change_strings(item, change);
  } else if (document.is_object()) {
    // Renames wait until the loop is over, because erasing and inserting keys during it would
    // upset the iterator.
    std::vector<std::pair<std::string, std::string>> renamed;
    for (auto it = document.begin(); it != document.end(); ++it) {
      change_strings(it.value(), change);
      if (auto changed = change(it.key())) renamed.emplace_back(it.key(), std::move(*changed));
    }
    for (auto& [from, to] : renamed) {
      // The value is moved out before its old key is erased, which would destroy it.
      Json value = std::move(document[from]);
      document.erase(from);
      document[to] = std::move(value);
    }
  }
}

// Stops at the first string or key that fails the test.
template <class Json>
bool any_string(const Json& document, bool (*fails)(std::string_view)) {
  if (document.is_string()) return fails(document.template get_ref<const std::string&>());
  if (document.is_array()) {
    for (const auto& item : document) {
      if (any_string(item, fails)) return true;
    }
  } else if (document.is_object()) {
    for (auto it = document.begin(); it != document.end(); ++it) {
      if (fails(it.key()) || any_string(it.value(), fails)) return true;
    }
  }
  return false;
}

bool changes_on_encode(std::string_view text) { return !passes(text); }

std::optional<std::string> encoded_if_changed(const std::string& text) {
  if (passes(text)) return std::nullopt;
  return encode(text);
}

std::optional<std::string> decoded_if_changed(const std::string& text) {
  if (!holds_marked(text)) return std::nullopt;
  return decode(text);
}

}  // namespace

std::string encode(std::string_view bytes) {
  if (passes(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  for (std::size_t i = 0; i < bytes.size();) {
    std::uint32_t code = 0;
    const std::size_t length = sequence_at(bytes, i, code);
    // Only one byte is marked before reading resumes, so a good character behind a broken one
    // survives: C3 followed by "A" gives a marked C3 and a plain "A".
    if (length == 0) {
      append_marked(out, static_cast<unsigned char>(bytes[i]));
      ++i;
    } else if (code >= kFirstMarked && code <= kLastMarked) {
      // Its four bytes are all 0x80 or above, so each has a mark of its own.
      for (std::size_t k = 0; k < length; ++k) append_marked(out, static_cast<unsigned char>(bytes[i + k]));
      i += length;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string decode(std::string_view text) {
  if (!holds_marked(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t code = 0;
    const std::size_t length = sequence_at(text, i, code);
    if (length == 4 && code >= kFirstMarked && code <= kLastMarked) {
      // U+10FEE9 minus 0x10FE00 is E9 again.
      out += static_cast<char>(code - 0x10FE00);
      i += 4;
    } else {
      // Valid or not, anything else is already the bytes meant.
      const std::size_t take = length == 0 ? 1 : length;
      out.append(text.substr(i, take));
      i += take;
    }
  }
  return out;
}

void encode_strings(nlohmann::json& document) { change_strings(document, encoded_if_changed); }
void encode_strings(nlohmann::ordered_json& document) { change_strings(document, encoded_if_changed); }
void decode_strings(nlohmann::json& document) { change_strings(document, decoded_if_changed); }
void decode_strings(nlohmann::ordered_json& document) { change_strings(document, decoded_if_changed); }

bool needs_encoding(const nlohmann::json& document) { return any_string(document, changes_on_encode); }
bool needs_encoding(const nlohmann::ordered_json& document) { return any_string(document, changes_on_encode); }

}  // namespace mph::wire_bytes
