// File names are bytes, and JSON carries only valid UTF-8. Everything that crosses to a page or to the
// conversion helper passes through here, so a name that is not UTF-8 ("caf\xe9.wav", written by a Latin-1
// system) reaches the page as text and comes back as the very same bytes.
//
// Valid UTF-8 passes unchanged. Each byte that is not part of a valid sequence becomes the code point
// U+10FE00 + byte (U+10FE80..U+10FEFF, deep in a private-use plane). A real code point of that range is
// itself written as its four bytes, each so marked, so that decoding, which turns every code point of the
// range back into its byte, gives back exactly what was encoded.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace mph::wire_bytes {

// Text that is always valid UTF-8, for any bytes.
std::string encode(std::string_view bytes);

// The bytes encode was given; text holding no marked byte comes back unchanged.
std::string decode(std::string_view text);

// Every string of a document, object keys included, encoded or decoded in place.
void encode_strings(nlohmann::json& document);
void encode_strings(nlohmann::ordered_json& document);
void decode_strings(nlohmann::json& document);
void decode_strings(nlohmann::ordered_json& document);

// Whether a document holds a string that encode would change (then it must be encoded before it is sent).
bool needs_encoding(const nlohmann::json& document);
bool needs_encoding(const nlohmann::ordered_json& document);

}  // namespace mph::wire_bytes
