/*
 * Reads the tool manifest and the bundle configuration from JSON, writes a manifest back in one
 * fixed form, and checks vendor installers. Both parsers go through `read_document`, which drives
 * `Reader` over the bytes as a stream of events. `Reader` keeps a stack of frames, one for each
 * open object, map or list, and fills the result in place with the help of the field tables. Those
 * tables, the `seen` bits and the member lookups share the same positions, so they have to change
 * together. The first refusal stops the parse and becomes the error.
 */
#include "core/tools/catalogue.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/utsname.h>

#include <array>
#include <cstdlib>
#include <deque>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/tools/bundle_config_text.h"

namespace mph::tools {
namespace {

// What a listed key holds. A nullable string treats null as "not given"; every other type refuses null.
enum class Type { Text, NullableText, TextList, U32, U64, ToolMap, AssetMap };

// One key of a JSON object. Its place in the table is its identity: it is the bit set in
// `Frame::seen` and the index the member lookups use.
struct Field {
  const char* key;
  Type type;
  bool required;
};

// The order matches the array in `text_member`.
constexpr std::array<Field, 4> kConfigFields = {{
    {"manifestUrl", Type::Text, true},
    {"fallbackBaseUrl", Type::Text, true},
    {"defaultBundle", Type::Text, true},
    {"publicKey", Type::Text, true},
}};

// `text_member` names positions 1 to 3 by number, so a new key belongs at the end or needs those
// numbers changed.
constexpr std::array<Field, 5> kManifestFields = {{
    {"schema", Type::U32, true},
    {"bundle", Type::Text, true},
    {"releaseUrl", Type::Text, false},
    {"sourcesUrl", Type::Text, false},
    {"tools", Type::ToolMap, true},
}};

// The null slots of the matching array in `text_member` stand at the two keys that do not hold
// text, `verifyArgs` and `platforms`.
constexpr std::array<Field, 7> kEntryFields = {{
    {"name", Type::Text, true},
    {"license", Type::Text, true},
    {"homepage", Type::Text, true},
    {"verifyArgs", Type::TextList, false},
    {"notes", Type::Text, false},
    {"severity", Type::Text, false},
    {"platforms", Type::AssetMap, true},
}};

// `nullable_member` relies on positions 6, 7, 9 and 10 being the nullable strings.
constexpr std::array<Field, 11> kAssetFields = {{
    {"version", Type::Text, true},
    {"asset", Type::Text, true},
    {"sha256", Type::Text, true},
    {"size", Type::U64, true},
    {"format", Type::Text, true},
    {"bin", Type::Text, true},
    {"installTo", Type::NullableText, false},
    {"app", Type::NullableText, false},
    {"origin", Type::Text, false},
    {"minimumOS", Type::NullableText, false},
    {"downloadUrl", Type::NullableText, false},
}};

// Config to Asset are objects with a field table. The two maps accept any key, List holds strings
// only, and Skip covers the value of an unknown key.
enum class Kind { Config, Manifest, Entry, Asset, ToolMap, AssetMap, List, Skip };

// One level of nesting that is being read. `kind` tells which type `target` points to, so the two
// must be set together; every cast in `Reader` depends on it.
struct Frame {
  Kind kind;
  void* target;            // the value this frame fills
  int field = -1;          // the listed key whose value comes next; -1 for an unknown key
  // With 32 bits, a table can have at most 32 keys.
  std::uint32_t seen = 0;  // listed keys met so far, by table position
  std::string key;         // in a map: the key whose value comes next
  int depth = 0;           // in a skipped value: how deep inside it the reader is
};

// Maps, lists and skipped values have no table and get a count of 0 with a null pointer, so loops
// over the count do nothing.
const Field* fields_of(Kind kind, std::size_t& count) {
  switch (kind) {
    case Kind::Config: count = kConfigFields.size(); return kConfigFields.data();
    case Kind::Manifest: count = kManifestFields.size(); return kManifestFields.data();
    case Kind::Entry: count = kEntryFields.size(); return kEntryFields.data();
    case Kind::Asset: count = kAssetFields.size(); return kAssetFields.data();
    default: count = 0; return nullptr;
  }
}

bool is_struct(Kind kind) {
  return kind == Kind::Config || kind == Kind::Manifest || kind == Kind::Entry || kind == Kind::Asset;
}

std::string struct_name(Kind kind) {
  switch (kind) {
    case Kind::Config: return "struct BundleConfig";
    case Kind::Manifest: return "struct Manifest";
    case Kind::Entry: return "struct ToolEntry";
    default: return "struct PlatformAsset";
  }
}

std::string expected_of(Type type) {
  switch (type) {
    case Type::Text: return "a string";
    case Type::NullableText: return "a string or null";
    case Type::TextList: return "a sequence of strings";
    case Type::U32: return "u32";
    case Type::U64: return "u64";
    case Type::ToolMap: return "a map of struct ToolEntry";
    case Type::AssetMap: return "a map of struct PlatformAsset";
  }
  return "a value";
}

// The members of each struct by table position.
std::string* text_member(Kind kind, void* target, int field) {
  if (kind == Kind::Config) {
    auto* config = static_cast<BundleConfig*>(target);
    std::array<std::string*, 4> members = {&config->manifestUrl, &config->fallbackBaseUrl, &config->defaultBundle,
                                           &config->publicKey};
    return members[static_cast<std::size_t>(field)];
  }
  if (kind == Kind::Manifest) {
    auto* manifest = static_cast<Manifest*>(target);
    if (field == 1) return &manifest->bundle;
    if (field == 2) return &manifest->releaseUrl;
    if (field == 3) return &manifest->sourcesUrl;
    return nullptr;
  }
  if (kind == Kind::Entry) {
    auto* entry = static_cast<ToolEntry*>(target);
    std::array<std::string*, 7> members = {&entry->name,  &entry->license,  &entry->homepage, nullptr,
                                           &entry->notes, &entry->severity, nullptr};
    return members[static_cast<std::size_t>(field)];
  }
  auto* asset = static_cast<PlatformAsset*>(target);
  std::array<std::string*, 11> members = {&asset->version, &asset->asset, &asset->sha256, nullptr,
                                          &asset->format,  &asset->bin,   nullptr,        nullptr,
                                          &asset->origin,  nullptr,       nullptr};
  return members[static_cast<std::size_t>(field)];
}

// Asset is the only table with nullable strings, so the target needs no kind. The last return
// serves position 10.
std::optional<std::string>* nullable_member(void* target, int field) {
  auto* asset = static_cast<PlatformAsset*>(target);
  if (field == 6) return &asset->installTo;
  if (field == 7) return &asset->app;
  if (field == 9) return &asset->minimumOS;
  return &asset->downloadUrl;
}

// Reads the document as it streams past, so a repeated listed key is seen rather than merged, and a
// skipped value is never held in memory whatever its size or depth.
class Reader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // `target` must outlive the reader and be of the type that `root` stands for, since values are
  // written straight into it.
  Reader(Kind root, void* target) : root_(root), target_(target) {}

  const std::string& error() const { return error_; }

  // Each scalar event hands over a description for the error text and at most one pointer to a
  // value. Null, booleans and fractions pass none, so they can match no text or integer field. An
  // integer too large for 64 bits arrives as a float and is refused with them.
  bool null() override { return scalar_value("null", nullptr, nullptr, nullptr); }
  bool boolean(bool value) override {
    return scalar_value(fmt::format("boolean `{}`", value ? "true" : "false"), nullptr, nullptr, nullptr);
  }
  bool number_integer(number_integer_t value) override {
    return scalar_value(fmt::format("integer `{}`", value), nullptr, nullptr, &value);
  }
  bool number_unsigned(number_unsigned_t value) override {
    return scalar_value(fmt::format("integer `{}`", value), nullptr, &value, nullptr);
  }
  bool number_float(number_float_t, const string_t& raw) override {
    return scalar_value(fmt::format("floating point `{}`", raw), nullptr, nullptr, nullptr);
  }
  bool string(string_t& value) override {
    return scalar_value(fmt::format("string {}", quoted(value)), &value, nullptr, nullptr);
  }
  bool binary(binary_t&) override { return refuse("invalid type: binary"); }

  // Decides by the frame on top what an opening brace means: the root, deeper into a skipped
  // value, a new map entry, or the value of the key just read. Each accepted object either pushes
  // a frame or raises `depth`, so that `end_object` has something to undo.
  bool start_object(std::size_t) override {
    if (frames_.empty()) {
      if (started_) return refuse("trailing value");
      started_ = true;
      frames_.push_back(Frame{root_, target_});
      return true;
    }
    Frame& top = frames_.back();
    if (top.kind == Kind::Skip) {
      ++top.depth;
      return true;
    }
    if (top.kind == Kind::List) return refuse("invalid type: map, expected a string");
    if (top.kind == Kind::ToolMap) {
      auto& map = *static_cast<std::map<std::string, ToolEntry>*>(top.target);
      // A `std::map` does not move its entries when others are added, so the pointer kept in the
      // frame stays good while the entry is filled.
      ToolEntry& entry = map[top.key];
      entry = ToolEntry{};  // a repeated key: the later value replaces the earlier one
      frames_.push_back(Frame{Kind::Entry, &entry});
      return true;
    }
    if (top.kind == Kind::AssetMap) {
      auto& map = *static_cast<std::map<std::string, PlatformAsset>*>(top.target);
      PlatformAsset& asset = map[top.key];
      asset = PlatformAsset{};
      frames_.push_back(Frame{Kind::Asset, &asset});
      return true;
    }
    if (top.field < 0) {
      // Depth starts at 1 for the brace just opened. For {"a": [1]} it goes 1, 2, 1, 0, and at 0
      // the frame is dropped.
      frames_.push_back(Frame{Kind::Skip, nullptr, -1, 0, {}, 1});
      return true;
    }
    const Type type = field_type(top);
    if (type == Type::ToolMap) {
      auto* map = &static_cast<Manifest*>(top.target)->tools;
      // The entries that follow are added one by one, so the map has to start empty.
      map->clear();
      frames_.push_back(Frame{Kind::ToolMap, map});
      return true;
    }
    if (type == Type::AssetMap) {
      auto* map = &static_cast<ToolEntry*>(top.target)->platforms;
      map->clear();
      frames_.push_back(Frame{Kind::AssetMap, map});
      return true;
    }
    return refuse("invalid type: map, expected " + expected_of(type));
  }

  // Prepares the frame for the value that follows. A map keeps the name for its new entry; a
  // struct looks it up in its table and is left with -1 for an unknown key, which makes the value
  // be skipped.
  bool key(string_t& name) override {
    Frame& top = frames_.back();
    if (top.kind == Kind::Skip) return true;
    if (top.kind == Kind::ToolMap || top.kind == Kind::AssetMap) {
      top.key = name;
      return true;
    }
    std::size_t count = 0;
    const Field* fields = fields_of(top.kind, count);
    // Cleared first, so that the previous key's position cannot be taken for an unknown key's.
    top.field = -1;
    for (std::size_t i = 0; i < count; ++i) {
      if (name != fields[i].key) continue;
      // Only listed keys are checked for repeats. Unknown ones are ignored however often they
      // come, and repeated map keys replace the earlier entry.
      if (top.seen & (1u << i)) return refuse(fmt::format("duplicate field `{}`", fields[i].key));
      top.seen |= 1u << i;
      top.field = static_cast<int>(i);
    }
    return true;
  }

  bool end_object() override {
    Frame& top = frames_.back();
    if (top.kind == Kind::Skip) return leave_skipped();
    if (is_struct(top.kind)) {
      std::size_t count = 0;
      const Field* fields = fields_of(top.kind, count);
      // Required keys can be checked only here, when the object has ended and `seen` is complete.
      // Missing keys are reported in table order, one at a time.
      for (std::size_t i = 0; i < count; ++i) {
        if (fields[i].required && !(top.seen & (1u << i)))
          return refuse(fmt::format("missing field `{}`", fields[i].key));
      }
    }
    frames_.pop_back();
    return true;
  }

  // A list is accepted in one place only, as the value of a `TextList` field. Elsewhere it is
  // refused, or skipped under an unknown key.
  bool start_array(std::size_t) override {
    if (frames_.empty()) return refuse("invalid type: sequence, expected " + struct_name(root_));
    Frame& top = frames_.back();
    if (top.kind == Kind::Skip) {
      ++top.depth;
      return true;
    }
    if (top.kind == Kind::List) return refuse("invalid type: sequence, expected a string");
    if (top.kind == Kind::ToolMap) return refuse("invalid type: sequence, expected struct ToolEntry");
    if (top.kind == Kind::AssetMap) return refuse("invalid type: sequence, expected struct PlatformAsset");
    if (top.field < 0) {
      frames_.push_back(Frame{Kind::Skip, nullptr, -1, 0, {}, 1});
      return true;
    }
    const Type type = field_type(top);
    if (type != Type::TextList) return refuse("invalid type: sequence, expected " + expected_of(type));
    // The cast holds because Entry is the only table with a `TextList` field.
    auto* list = &static_cast<ToolEntry*>(top.target)->verifyArgs;
    list->clear();
    frames_.push_back(Frame{Kind::List, list});
    return true;
  }

  bool end_array() override {
    Frame& top = frames_.back();
    if (top.kind == Kind::Skip) return leave_skipped();
    frames_.pop_back();
    return true;
  }

  // Called for malformed JSON. The library's "[json.exception...] " prefix is cut off so that the
  // message reads like the reader's own.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& failure) override {
    if (error_.empty()) {
      std::string text = failure.what();
      if (const auto close = text.find("] "); text.starts_with("[json.exception.") && close != std::string::npos) {
        text = text.substr(close + 2);
      }
      error_ = text;
    }
    return false;
  }

 private:
  // Invalid UTF-8 is replaced rather than thrown on, so that an error message can quote whatever
  // text was found.
  static std::string quoted(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }

  // The first message stays, and the returned false tells the parser to stop.
  bool refuse(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
  }

  // Needs a struct frame with `field` set; callers test for -1 first.
  static Type field_type(const Frame& frame) {
    std::size_t count = 0;
    return fields_of(frame.kind, count)[frame.field].type;
  }

  // Objects and arrays share one count, since the parser has already made sure that brackets
  // match.
  bool leave_skipped() {
    if (--frames_.back().depth == 0) frames_.pop_back();
    return true;
  }

  // A value that is no object or array: a string, a number, a boolean or null. `text` is set for a
  // string, `unsigned_value` for a non-negative integer, `signed_value` for a negative one.
  bool scalar_value(const std::string& found, std::string* text, const std::uint64_t* unsigned_value,
                    const std::int64_t* signed_value) {
    if (frames_.empty()) {
      if (started_) return refuse("trailing value");
      return refuse(fmt::format("invalid type: {}, expected {}", found, struct_name(root_)));
    }
    Frame& top = frames_.back();
    if (top.kind == Kind::Skip) return true;
    if (top.kind == Kind::List) {
      if (!text) return refuse(fmt::format("invalid type: {}, expected a string", found));
      // The parser's string is its own buffer for the event, so it can be moved from.
      static_cast<std::vector<std::string>*>(top.target)->push_back(std::move(*text));
      return true;
    }
    if (top.kind == Kind::ToolMap || top.kind == Kind::AssetMap) {
      return refuse(fmt::format("invalid type: {}, expected {}", found,
                                top.kind == Kind::ToolMap ? "struct ToolEntry" : "struct PlatformAsset"));
    }
    // A scalar under an unknown key ends at once, so it needs no Skip frame.
    if (top.field < 0) return true;
    const Type type = field_type(top);
    const int field = top.field;
    // The key's value is used up; the next `key` call sets the position again.
    top.field = -1;
    switch (type) {
      case Type::Text:
        if (!text) break;
        *text_member(top.kind, top.target, field) = std::move(*text);
        return true;
      case Type::NullableText:
        if (text) {
          *nullable_member(top.target, field) = std::move(*text);
          return true;
        }
        // A JSON string "null" cannot get here: it has `text` set and was stored above.
        if (found == "null") {
          nullable_member(top.target, field)->reset();
          return true;
        }
        break;
      case Type::U32:
      case Type::U64: {
        // 4294967296 is one too many for a U32 and is refused as an invalid value, not as an
        // invalid type. A U64 cannot exceed its limit.
        const std::uint64_t limit =
            type == Type::U32 ? std::numeric_limits<std::uint32_t>::max() : std::numeric_limits<std::uint64_t>::max();
        std::uint64_t value = 0;
        if (unsigned_value) {
          value = *unsigned_value;
        } else if (signed_value && *signed_value == 0) {
          value = 0;
        } else if (signed_value) {
          return refuse(fmt::format("invalid value: {}, expected {}", found, expected_of(type)));
        } else {
          break;
        }
        if (value > limit) return refuse(fmt::format("invalid value: {}, expected {}", found, expected_of(type)));
        // The type alone chooses the member: `schema` is the only U32 in the tables and `size` the
        // only U64. Another integer field would need a lookup by position, as the strings have.
        if (type == Type::U32) {
          static_cast<Manifest*>(top.target)->schema = static_cast<std::uint32_t>(value);
        } else {
          static_cast<PlatformAsset*>(top.target)->size = value;
        }
        return true;
      }
      default: break;
    }
    return refuse(fmt::format("invalid type: {}, expected {}", found, expected_of(type)));
  }

  Kind root_;
  void* target_;
  bool started_ = false;
  std::deque<Frame> frames_;  // a deque keeps the frames below the top where they are
  std::string error_;
};

template <class T>
Result<T> read_document(std::string_view bytes, Kind root) {
  // Optional keys missing from the document keep the values this default construction gives them.
  T value;
  Reader reader(root, &value);
  bool parsed = false;
  try {
    // The last argument makes the parser read to the end, so that anything but white space after
    // the document is an error.
    parsed = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &reader, nlohmann::json::input_format_t::json, true);
  } catch (const nlohmann::json::exception& failure) {
    return fail(failure.what());
  }
  // `value` may be half filled at this point, and is dropped with the failure.
  if (!parsed) return fail(reader.error().empty() ? "malformed document" : reader.error());
  return value;
}

// Escapes only what JSON requires, leaves other characters as UTF-8, and replaces invalid bytes
// instead of throwing.
void put_string(std::string& out, const std::string& text) {
  out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void put_nullable(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    put_string(out, *text);
  } else {
    out += "null";
  }
}

bool is_vendor_installer(const std::string& format) {
  return format == "windows-msi-admin" || format == "windows-inno";
}

// Accepts ASCII letters, digits, dots, hyphens and underscores, with a letter or digit first.
// "7.1.1-40" passes; an empty text, ".hidden" and "a/b" do not, so an accepted name is a single
// path component.
bool plain_name(const std::string& text, std::size_t longest) {
  if (text.empty() || text.size() > longest) return false;
  const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (!alnum(text[0])) return false;
  for (const char c : text) {
    if (!alnum(c) && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

// 64 digits are the 32 bytes of a SHA-256 digest. Capitals are refused, so each digest has one
// spelling.
bool lower_hex_digest(const std::string& text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// An absolute HTTPS address with a host, without credentials or a fragment; a port and a query may stand.
bool vendor_address(const std::string& address) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  // With no flags, the address must carry its own scheme; none is guessed for it.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return false;
  const auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* text = nullptr;
    // Curl allocates each part, so it is copied and freed here. A part the address lacks comes
    // back as nothing.
    if (curl_url_get(url.get(), which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
  };
  const auto scheme = part(CURLUPART_SCHEME);
  const auto host = part(CURLUPART_HOST);
  const auto user = part(CURLUPART_USER);
  if (!scheme || *scheme != "https" || !host || host->empty()) return false;
  if (user && !user->empty()) return false;
  const auto password = part(CURLUPART_PASSWORD);
  if (password && !password->empty()) return false;
  // An empty fragment ("https://host/#") is still a fragment, though the parser reports none.
  return address.find('#') == std::string::npos;
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view bytes) { return read_document<Manifest>(bytes, Kind::Manifest); }

Result<BundleConfig> parse_bundle_config(std::string_view bytes) {
  return read_document<BundleConfig>(bytes, Kind::Config);
}

// Parses the built-in text anew at each call. The text is part of the program, so a failure cannot
// be mended at run time and ends the process.
BundleConfig bundle_config() {
  auto config = parse_bundle_config(kBundleConfigText);
  if (!config) {
    spdlog::critical("core/config/tools-bundle.json is valid: {}", config.error());
    std::abort();
  }
  return std::move(config).value();
}

// Gives manifests with equal content the same bytes, whatever the order and spacing of the JSON
// they came from. Keys have a fixed order, map entries follow the sorted order of `std::map`, and
// unknown keys are gone. With schema 1, bundle "b" and the rest empty it gives
// {"schema":1,"bundle":"b","releaseUrl":"","sourcesUrl":"","tools":{}}. Any change to order,
// spacing or escaping changes the bytes for every manifest.
std::string canonical_form(const Manifest& manifest) {
  std::string out = fmt::format("{{\"schema\":{},\"bundle\":", manifest.schema);
  put_string(out, manifest.bundle);
  out += ",\"releaseUrl\":";
  put_string(out, manifest.releaseUrl);
  out += ",\"sourcesUrl\":";
  put_string(out, manifest.sourcesUrl);
  out += ",\"tools\":{";
  bool first_tool = true;
  for (const auto& [id, entry] : manifest.tools) {
    if (!first_tool) out += ',';
    first_tool = false;
    put_string(out, id);
    out += ":{\"name\":";
    put_string(out, entry.name);
    out += ",\"license\":";
    put_string(out, entry.license);
    out += ",\"homepage\":";
    put_string(out, entry.homepage);
    out += ",\"verifyArgs\":[";
    for (std::size_t i = 0; i < entry.verifyArgs.size(); ++i) {
      if (i) out += ',';
      put_string(out, entry.verifyArgs[i]);
    }
    out += "],\"notes\":";
    put_string(out, entry.notes);
    out += ",\"severity\":";
    put_string(out, entry.severity);
    out += ",\"platforms\":{";
    bool first_asset = true;
    for (const auto& [key, asset] : entry.platforms) {
      if (!first_asset) out += ',';
      first_asset = false;
      put_string(out, key);
      out += ":{\"version\":";
      put_string(out, asset.version);
      out += ",\"asset\":";
      put_string(out, asset.asset);
      out += ",\"sha256\":";
      put_string(out, asset.sha256);
      out += fmt::format(",\"size\":{},\"format\":", asset.size);
      put_string(out, asset.format);
      out += ",\"bin\":";
      put_string(out, asset.bin);
      out += ",\"installTo\":";
      put_nullable(out, asset.installTo);
      out += ",\"app\":";
      put_nullable(out, asset.app);
      out += ",\"origin\":";
      put_string(out, asset.origin);
      out += ",\"minimumOS\":";
      put_nullable(out, asset.minimumOS);
      // Unlike the other nullable members, this one is left out when absent rather than written as
      // null, so a manifest without it has no trace of the key.
      if (asset.downloadUrl) {
        out += ",\"downloadUrl\":";
        put_string(out, *asset.downloadUrl);
      }
      out += '}';
    }
    // Closes `platforms` and the tool; the pair after the loop closes `tools` and the document.
    out += "}}";
  }
  out += "}}";
  return out;
}

// Ties a download address to the vendor formats: any other format must not have one and is not
// examined further, while a vendor format must have one and pass every check below.
Result<void> validate_vendor_asset(const std::string& tool, const std::string& platform, const PlatformAsset& asset) {
  if (!is_vendor_installer(asset.format)) {
    if (asset.downloadUrl) return fail("Direct downloads require a supported vendor installer");
    return {};
  }
  // Each vendor format belongs to one tool, one file extension and one program path; a mixture,
  // such as "magick" with an ".msi" file, is refused.
  const bool known = (tool == "magick" && asset.format == "windows-inno" && asset.asset.ends_with(".exe") &&
                      asset.bin == "magick/magick.exe") ||
                     (tool == "libreoffice" && asset.format == "windows-msi-admin" && asset.asset.ends_with(".msi") &&
                      asset.bin == "libreoffice/program/soffice.com");
  // The address is tested for presence before it is dereferenced, so the order of these terms
  // matters.
  const bool valid = platform == "windows_x86_64" && known && asset.downloadUrl && vendor_address(*asset.downloadUrl) &&
                     plain_name(asset.asset, 200) && plain_name(asset.version, 64) && lower_hex_digest(asset.sha256) &&
                     asset.size > 0;
  if (!valid) return fail(fmt::format("Invalid original vendor installer for {} on {}", tool, platform));
  return {};
}

// "aarch64" is the only name told apart; every other one gives the x86_64 key.
std::string_view platform_key_of(std::string_view machine) {
  return machine == "aarch64" ? "linux_arm64" : "linux_x86_64";
}

std::string_view platform_key() {
  // Worked out once, at the first call. The string is static, so the returned view stays valid for
  // as long as the program runs.
  static const std::string key = [] {
    // Zeroed, so `machine` would be an empty string, not stray bytes, if the call failed.
    utsname name{};
    ::uname(&name);
    return std::string(platform_key_of(name.machine));
  }();
  return key;
}

}  // namespace mph::tools
