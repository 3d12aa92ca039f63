/*
 * Turns request files and launch arguments into lists of validated QuickRequest values.
 * parse_request first builds the JSON document while noting repeated keys, then checks the fields
 * in a fixed order and stops at the first failure. claim_requests_in takes files out of a folder,
 * passes each text through parse_request and validated, and sorts the survivors by creation time.
 * launch_requests reads argv, puts its request through the same validated check and appends it to
 * those already claimed. No state is kept between calls; concurrent claimers are kept apart by the
 * rename in the folder alone.
 */
#include "core/quick/requests.h"

#include <glib.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "core/base/wire_bytes.h"
#include "core/command/command.h"
#include "core/quick/shared_folder.h"

namespace mph::quick {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A key seen twice in one object, with where that object stands: "" for the top level, else the key or the
// index that leads to it from the top.
struct Repeat {
  // In {"action":{"format":"a","format":"b"}} the repeat stands at "action"; in the array form
  // [1,{...},[]] the action object stands at "1".
  std::string where;
  std::string key;
};

// The reader drops repeated keys silently; this one notes them, in the order the text has them.
Result<json> read_noting_repeats(std::string_view text, std::vector<Repeat>& repeats) {
  // One frame per container still open, innermost last. Objects use keys and last_key, arrays use
  // index.
  struct Frame {
    bool object = false;
    std::string where;
    std::set<std::string> keys;
    std::string last_key;
    std::size_t index = 0;
  };
  std::vector<Frame> frames;
  // Must run before the new frame is pushed, since it describes the child from its parent's frame.
  // In {"a":[1,{"b":{}}]} the innermost object gets "a/1/b".
  auto child_where = [&frames]() -> std::string {
    if (frames.empty()) return "";
    auto& top = frames.back();
    std::string step = top.object ? top.last_key : std::to_string(top.index);
    return top.where.empty() ? step : top.where + "/" + step;
  };
  // An element is counted once it has ended, so while a nested container is open its parent's
  // index is still that container's own position.
  auto count_element = [&frames] {
    if (!frames.empty() && !frames.back().object) ++frames.back().index;
  };
  json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start: {
        Frame frame;
        frame.object = event == json::parse_event_t::object_start;
        frame.where = child_where();
        frames.push_back(std::move(frame));
        break;
      }
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!frames.empty()) frames.pop_back();
        // Runs after the pop, so it is the enclosing array that advances and not the container
        // just closed.
        count_element();
        break;
      case json::parse_event_t::key: {
        auto& top = frames.back();
        top.last_key = parsed.get<std::string>();
        // insert reports false for a key already in the set, so a key written three times is noted
        // twice.
        if (!top.keys.insert(top.last_key).second) repeats.push_back({top.where, top.last_key});
        break;
      }
      case json::parse_event_t::value: count_element(); break;
    }
    // Returning false would make the parser drop the value from the document; this callback just
    // watches.
    return true;
  };
  try {
    return json::parse(text.begin(), text.end(), watch);
  } catch (const json::exception& error) {
    return fail(FailureKind::InvalidArgument, error.what());
  }
}

Failure refused(std::string message) { return fail(FailureKind::InvalidArgument, std::move(message)); }

// Refuses a repeat only where the reader uses the field: the three top-level names, the action's
// tag, and the payload field that fits that tag. A doubled "x" inside a crop action passes, while
// a doubled "format" fails for convert. Repeats arrive in text order, so the earliest relevant one
// is reported.
std::optional<Failure> first_repeat(const std::vector<Repeat>& repeats, const std::string& action_where,
                                    const json& action) {
  std::string payload_key;
  if (action.is_object()) {
    if (auto tag = action.find("action"); tag != action.end() && tag->is_string()) {
      if (*tag == "convert") payload_key = "format";
      if (*tag == "compress") payload_key = "preset";
    }
  }
  for (const auto& repeat : repeats) {
    const bool top =
        repeat.where.empty() && (repeat.key == "createdAt" || repeat.key == "action" || repeat.key == "files");
    const bool in_action =
        repeat.where == action_where && (repeat.key == "action" || (!payload_key.empty() && repeat.key == payload_key));
    if (top || in_action) return refused(fmt::format("duplicate field `{}`", repeat.key));
  }
  return std::nullopt;
}

Result<double> read_created_at(const json& value) {
  if (!value.is_number()) {
    return refused(fmt::format("invalid type: {}, expected f64", command::describe_json(value)));
  }
  return value.get<double>();
}

// One entry that is not a string refuses the whole request, unlike a missing file, which validated
// merely leaves out.
Result<std::vector<std::string>> read_files(const json& value) {
  if (!value.is_array()) {
    return refused(fmt::format("invalid type: {}, expected a sequence", command::describe_json(value)));
  }
  std::vector<std::string> files;
  for (const auto& file : value) {
    if (!file.is_string()) {
      return refused(fmt::format("invalid type: {}, expected a string", command::describe_json(file)));
    }
    files.push_back(wire_bytes::decode(file.get<std::string>()));
  }
  return files;
}

// Tests single bytes, so a dot, a slash, a space or any part of a non-ASCII character refuses the
// text: "jp.g" fails on its dot.
bool is_format_text(const std::string& text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string unicode_trim(const std::string& text) { return text::trim(text); }

// A clock set before 1970 would give a negative count, which is raised to 0.
double wall_clock_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const double seconds = std::chrono::duration<double>(since).count();
  return seconds < 0 ? 0 : seconds;
}

}  // namespace

// Pure ASCII, the empty string included, skips ICU. Other text goes from UTF-8 to UTF-16, is
// lowered there and converted back, each step called twice: once to measure, once to fill.
std::string unicode_lower(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return text::lower(std::string(text));
  }
  UErrorCode status = U_ZERO_ERROR;
  int32_t wide_size = 0;
  const auto size = static_cast<int32_t>(text.size());
  // With no buffer this call yields just the length and leaves an overflow error in status. ICU
  // functions do nothing when entered with an error, hence the reset before each next call.
  // Malformed bytes become U+FFFD.
  u_strFromUTF8WithSub(nullptr, 0, &wide_size, text.data(), size, 0xFFFD, nullptr, &status);
  std::u16string wide(static_cast<std::size_t>(wide_size), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(wide.data(), wide_size, &wide_size, text.data(), size, 0xFFFD, nullptr, &status);
  status = U_ZERO_ERROR;
  // Measured afresh because lowering can change the length: U+0130 is one UTF-16 unit but lowers
  // to two. The empty locale name selects ICU's root rules, so the result does not depend on the
  // user's language.
  const int32_t lower_size = u_strToLower(nullptr, 0, wide.data(), wide_size, "", &status);
  std::u16string lower(static_cast<std::size_t>(lower_size), u'\0');
  status = U_ZERO_ERROR;
  u_strToLower(lower.data(), lower_size, wide.data(), wide_size, "", &status);
  if (U_FAILURE(status)) return std::string(text);
  int32_t out_size = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &out_size, lower.data(), lower_size, &status);
  std::string out(static_cast<std::size_t>(out_size), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), out_size, &out_size, lower.data(), lower_size, &status);
  return U_FAILURE(status) ? std::string(text) : out;
}

// Failures surface in this order: JSON syntax, repeated fields, missing fields, then the contents
// of createdAt, action and files. Unknown top-level fields are ignored.
Result<FinderRequest> parse_request(std::string_view text) {
  std::vector<Repeat> repeats;
  auto document = read_noting_repeats(text, repeats);
  if (!document) return document.failure();
  const json& value = *document;
  FinderRequest out;
  if (value.is_object()) {
    const auto action = value.find("action");
    // A missing action is passed as null, which leaves the payload field unset but still lets a
    // repeated top-level field be reported ahead of the missing one.
    if (auto repeat = first_repeat(repeats, "action", action == value.end() ? json() : *action)) return *repeat;
    const auto created = value.find("createdAt");
    const auto files = value.find("files");
    if (created == value.end()) return refused("missing field `createdAt`");
    if (action == value.end()) return refused("missing field `action`");
    if (files == value.end()) return refused("missing field `files`");
    auto seconds = read_created_at(*created);
    if (!seconds) return seconds.failure();
    auto parsed = parse_quick_action(*action);
    if (!parsed) return parsed.failure();
    auto paths = read_files(*files);
    if (!paths) return paths.failure();
    return FinderRequest{*seconds, *parsed, *paths};
  }
  if (value.is_array()) {
    if (value.size() != 3) {
      return refused(fmt::format("invalid length {}, expected struct FinderRequest with 3 elements", value.size()));
    }
    // In the array form the action is the element at index 1, so its repeats were noted under "1".
    if (auto repeat = first_repeat(repeats, "1", value[1])) return *repeat;
    auto seconds = read_created_at(value[0]);
    if (!seconds) return seconds.failure();
    auto parsed = parse_quick_action(value[1]);
    if (!parsed) return parsed.failure();
    auto paths = read_files(value[2]);
    if (!paths) return paths.failure();
    return FinderRequest{*seconds, *parsed, *paths};
  }
  return refused(fmt::format("invalid type: {}, expected struct FinderRequest", command::describe_json(value)));
}

// The payload is normalised before it is checked, so " WEBP " becomes "webp" and passes. Other
// action kinds carry no payload to check.
std::optional<QuickRequest> validated(QuickRequest request) {
  auto& action = request.action;
  if (action.kind == QuickAction::Kind::Convert) {
    action.payload = unicode_lower(unicode_trim(action.payload));
    if (!is_format_text(action.payload)) return std::nullopt;
  } else if (action.kind == QuickAction::Kind::Compress) {
    action.payload = unicode_lower(unicode_trim(action.payload));
    if (action.payload != "adjust" && action.payload != "balanced" && action.payload != "smallest") return std::nullopt;
  }
  std::vector<std::string> kept;
  for (auto& file : request.files) {
    if (!fs::path(file).is_absolute()) continue;
    std::error_code error;
    if (!fs::is_regular_file(file, error)) continue;
    // Compares the path text alone: two spellings of one file, or a link and its target, both
    // stay. The first occurrence keeps its place.
    if (std::find(kept.begin(), kept.end(), file) != kept.end()) continue;
    kept.push_back(std::move(file));
  }
  if (kept.empty()) return std::nullopt;
  request.files = std::move(kept);
  return request;
}

// Failures are handled per file: one that cannot be renamed, read, parsed or validated is passed
// over and the rest go on. A folder that cannot be opened gives an empty list.
std::vector<QuickRequest> claim_requests_in(const fs::path& folder, double now) {
  struct Claimed {
    double created_at;
    QuickRequest request;
  };
  std::vector<Claimed> kept;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return {};
  for (auto it = fs::begin(entries); it != fs::end(entries); it.increment(error)) {
    if (error) break;
    const std::string name = it->path().filename().string();
    if (name.empty() || name.front() == '.' || !name.ends_with(".json")) continue;
    const fs::path claimed = folder / (std::string(shared::kClaimedPrefix) + name);
    std::error_code moved;
    // A rename within one folder is atomic, so when two processes try the same name only one
    // succeeds and the other finds the source gone.
    fs::rename(it->path(), claimed, moved);
    if (moved) continue;  // another claimer was first
    std::string text;
    bool read = false;
    if (std::ifstream in(claimed, std::ios::binary); in) {
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      read = !in.bad();
    }
    std::error_code removed;
    // Deleted before the text is judged, so broken, stale or unusable requests do not stay behind
    // to be read again.
    fs::remove(claimed, removed);
    if (!read) continue;
    auto parsed = parse_request(text);
    if (!parsed) continue;
    // An age of exactly 60 passes and 61 does not. A creation time in the future gives a negative
    // age and is accepted.
    if (now - parsed->created_at > 60) continue;
    auto request = validated(QuickRequest{parsed->action, parsed->files});
    if (!request) continue;
    kept.push_back({parsed->created_at, std::move(*request)});
  }
  // Directory order is unspecified; the stable sort merely keeps it among requests of equal time.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Claimed& a, const Claimed& b) { return a.created_at < b.created_at; });
  std::vector<QuickRequest> out;
  for (auto& claimed : kept) out.push_back(std::move(claimed.request));
  return out;
}

std::vector<QuickRequest> claim_requests() {
  auto folder = shared::requests_folder();
  if (!folder) return {};
  return claim_requests_in(*folder, wall_clock_seconds());
}

// Starts at 1 because argv[0] is the program. Arguments that name nothing usable are skipped
// without an error.
std::vector<std::string> command_line_files(const std::vector<std::string>& argv, const fs::path& cwd) {
  std::vector<std::string> files;
  bool operands_only = false;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (!operands_only && arg == "--") {
      operands_only = true;
      continue;
    }
    if (!operands_only && arg.starts_with("-")) continue;
    fs::path path;
    if (arg.starts_with("file:")) {
      // "Open With" hands over addresses; only a local one names a file.
      gchar* host = nullptr;
      gchar* local = g_filename_from_uri(arg.c_str(), &host, nullptr);
      // An address without a host, or with "localhost", is local. The path is copied out before
      // GLib's two strings are freed.
      const bool here = local != nullptr && (host == nullptr || std::string_view(host) == "localhost");
      if (here) path = local;
      g_free(local);
      g_free(host);
      if (!here) continue;
    } else if (arg.find("://") != std::string::npos) {
      continue;
    } else {
      path = arg;
    }
    if (path.is_relative()) {
      if (!cwd.is_absolute()) continue;
      path = cwd / path;
    }
    std::error_code error;
    // Fails for things that do not exist, and resolves links and "..", so different spellings of
    // one file end as the same string and validated can drop the duplicates. Folders still pass
    // here and are dropped there.
    const fs::path canonical = fs::canonical(path, error);
    if (!error) files.push_back(canonical.string());
  }
  return files;
}

// The first argument starting with "--mph-" settles the action. If it is unknown or lacks its
// value, no launch request is made, and the other arguments are not tried as plain file names
// either.
std::optional<std::vector<QuickRequest>> launch_requests(const std::vector<std::string>& argv, const fs::path& cwd,
                                                         std::vector<QuickRequest> claimed, bool already_started) {
  std::size_t at = 1;
  while (at < argv.size() && !argv[at].starts_with("--mph-")) ++at;
  std::optional<QuickRequest> launch;
  if (at < argv.size()) {
    const std::string& flag = argv[at];
    std::optional<QuickAction> action;
    if (flag == "--mph-open") action = QuickAction{QuickAction::Kind::Open, {}};
    if (flag == "--mph-crop") action = QuickAction{QuickAction::Kind::Crop, {}};
    if (flag == "--mph-trim") action = QuickAction{QuickAction::Kind::Trim, {}};
    if ((flag == "--mph-compress" || flag == "--mph-convert") && at + 1 < argv.size()) {
      action =
          QuickAction{flag == "--mph-convert" ? QuickAction::Kind::Convert : QuickAction::Kind::Compress, argv[at + 1]};
      // Steps over the value so that the search for "--" begins behind it.
      ++at;
    }
    if (action) {
      QuickRequest request{*action, {}};
      // Files count only after "--". They are not resolved against cwd, so validated drops
      // relative ones here, unlike those from command_line_files.
      auto dashes = std::find(argv.begin() + static_cast<std::ptrdiff_t>(at) + 1, argv.end(), "--");
      if (dashes != argv.end()) request.files.assign(dashes + 1, argv.end());
      launch = validated(std::move(request));
    }
  } else if (auto files = command_line_files(argv, cwd); !files.empty()) {
    // Files named on the command line, or handed over by the desktop's "Open With", join the converter's list.
    launch = validated(QuickRequest{QuickAction{QuickAction::Kind::Open, {}}, std::move(files)});
  }
  if (launch) claimed.push_back(std::move(*launch));
  // An instance already running gets its list even when empty; for a fresh start an empty list
  // becomes nothing.
  if (already_started || !claimed.empty()) return claimed;
  return std::nullopt;
}

}  // namespace mph::quick
