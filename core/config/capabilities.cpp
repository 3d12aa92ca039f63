/*
 * Answers whether a window, known by its label, may call a plugin command and use a given path or
 * address with it. Constant tables list grants and scopes per capability; resolved() expands the
 * grants once into full command names, and the three permits functions go through any_granting,
 * which tests label and name before a scope is looked at. A grant and its scope have to come from
 * the same capability, and what no row allows is refused. FsScope keeps the paths added at run
 * time behind a mutex and is passed in by the caller.
 */
#include "core/config/capabilities.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <span>
#include <system_error>
#include <unordered_set>

#include "core/base/paths.h"
#include "core/base/temp_names.h"
#include "core/base/window_labels.h"

namespace mph::config {
namespace fs = std::filesystem;
namespace {

// ---- The compiled-in grants ------------------------------------------------------------------------------
// Command lists are space-separated names within one plugin; an empty list in a scope row means every
// command of that plugin.

struct GrantRow {
  std::string_view plugin;
  std::string_view commands;
};

enum class ScopeKind {
  Path = 1,          // a pattern under a named root ("$TEMP/*")
  RuntimeAdditions,  // the FsScope the application fills from dialogs, drops and right-click jobs
  // Matched by glob() against the whole address, where "*" also runs across slashes.
  Url,
};

struct ScopeRow {
  ScopeKind kind;
  std::string_view plugin;
  std::string_view commands;
  std::string_view pattern;
};

struct CapabilityRow {
  std::string_view name;
  bool (*windows)(std::string_view label);
  std::span<const GrantRow> grants;  // beyond the defaults every window has
  std::span<const ScopeRow> scopes;
};

// Merged into each capability, so a label that no capability matches does not get even these.
// Where a list is split over several literals, the space before the closing quote keeps two names
// from fusing into one.
constexpr GrantRow kDefaultGrants[] = {
    {"app", "version name identifier bundle_type register_listener remove_listener framework_version"},
    {"event", "listen unlisten emit emit_to"},
    {"image", "new from_bytes from_path rgba size"},
    {"menu",
     "new append prepend insert remove remove_at items get popup create_default set_as_app_menu "
     "set_as_window_menu set_as_windows_menu_for_nsapp set_as_help_menu_for_nsapp text set_text is_enabled "
     "set_enabled is_checked set_checked set_accelerator set_icon"},
    {"path", "resolve_directory resolve normalize join dirname extname basename is_absolute"},
    {"resources", "close"},
    {"tray",
     "new get_by_id remove_by_id set_icon set_icon_as_template set_menu set_show_menu_on_left_click "
     "set_temp_dir_path set_title set_tooltip set_visible"},
    {"webview", "get_all_webviews webview_position webview_size internal_toggle_devtools"},
    {"window",
     "get_all_windows scale_factor inner_position outer_position inner_size outer_size is_fullscreen "
     "is_minimized is_maximized is_focused is_decorated is_resizable is_maximizable is_minimizable "
     "is_closable is_visible is_enabled is_always_on_top title theme current_monitor primary_monitor "
     "monitor_from_point available_monitors cursor_position internal_toggle_maximize"},
    {"os", "platform version family os_type arch locale exe_extension"},
    {"store", "load get_store set get has delete clear reset keys values entries length reload save"},
};

constexpr GrantRow kConverterGrants[] = {
    {"dialog", "message open save"},
    {"shell", "open"},
    {"window", "close start_dragging"},
    {"fs",
     "read_dir read_file read_text_file read_text_file_lines read_text_file_lines_next exists open read "
     "seek stat lstat fstat watch unwatch mkdir create copy_file remove rename truncate ftruncate write "
     "write_file write_text_file"},
    {"http", "fetch fetch_send fetch_read_body fetch_cancel"},
    {"opener", "open_url reveal_item_in_dir open_path"},
};

// The star covers the varying part of the folder name; the final "**" also spans zero components,
// so the folder itself matches too.
constexpr std::string_view kPandocMedia = "$TEMP/quorvex-temp-*.pandoc-media-anchor.d/**";
static_assert(kPandocMedia.substr(6, temp_names::kOwnedFilePrefix.size()) == temp_names::kOwnedFilePrefix,
              "the media folders are named after a converter-owned temporary file");

// Rows are alternatives. The first two cover the temporary folder and its direct children:
// "$TEMP/a.txt" matches, "$TEMP/a/b.txt" does not. In addresses "**" means the same as "*", since
// only glob_components treats it differently. http commands other than fetch have no row here, so
// permits_url refuses them.
constexpr ScopeRow kConverterScopes[] = {
    {ScopeKind::Path, "fs", "", "$TEMP"},
    {ScopeKind::Path, "fs", "", "$TEMP/*"},
    // Pandoc extracts a document's media into nested folders here.
    {ScopeKind::Path, "fs", "read_dir read_file", kPandocMedia},
    {ScopeKind::RuntimeAdditions, "fs", "", ""},
    {ScopeKind::Url, "http", "fetch", "https://**"},
    {ScopeKind::Url, "http", "fetch", "http://**"},
    {ScopeKind::Url, "opener", "open_url", "mailto:*"},
    {ScopeKind::Url, "opener", "open_url", "tel:*"},
    {ScopeKind::Url, "opener", "open_url", "http://*"},
    {ScopeKind::Url, "opener", "open_url", "https://*"},
};

constexpr GrantRow kSettingsGrants[] = {
    {"dialog", "message open save"},
    {"shell", "open"},
    {"window", "close destroy"},
};

// The setup windows' pages title their windows in the user's language, as the update and log pages do.
constexpr GrantRow kToolSetupGrants[] = {
    {"dialog", "message open save"},
    {"shell", "open"},
    {"window", "set_title"},
};

constexpr GrantRow kRightClickSetupGrants[] = {
    {"window", "close set_title"},
};

constexpr GrantRow kUpdateGrants[] = {
    {"window", "close set_title"},
};

constexpr GrantRow kLogGrants[] = {
    {"window", "set_title"},
};

// A label may match several rows, and one that grants is enough. A row with empty scopes cannot
// satisfy permits_path or permits_url.
constexpr CapabilityRow kCapabilities[] = {
    {"converter-and-workers", labels::is_converter_or_worker_name, kConverterGrants, kConverterScopes},
    {"log", [](std::string_view label) { return label == "log"; }, kLogGrants, {}},
    {"right-click-setup",
     [](std::string_view label) { return label == "right-click-setup"; },
     kRightClickSetupGrants,
     {}},
    {"settings", [](std::string_view label) { return label == "settings"; }, kSettingsGrants, {}},
    {"tool-setup", [](std::string_view label) { return label == "tool-setup"; }, kToolSetupGrants, {}},
    {"update", [](std::string_view label) { return label == "update"; }, kUpdateGrants, {}},
};

// ---- Matching ---------------------------------------------------------------------------------------------

std::vector<std::string_view> split(std::string_view list, char separator) {
  // Empty pieces are dropped, so "/a//b" split at "/" gives "a" and "b". The pieces are views into
  // the caller's text, which has to outlive them.
  std::vector<std::string_view> out;
  while (!list.empty()) {
    auto end = std::min(list.find(separator), list.size());
    if (end > 0) out.push_back(list.substr(0, end));
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return out;
}

std::vector<std::string_view> words(std::string_view list) { return split(list, ' '); }

// "*" matches any run of characters, nothing else is special. With "*" the only wildcard, retrying from
// the last star seen is enough: an earlier star can never need to take more.
bool glob(std::string_view pattern, std::string_view text) {
  // p and t are the next characters to compare; star_p is the pattern position after the latest
  // star, star_t where the text resumes after its run. For "a*b" and "acb" the star first takes
  // nothing, "c" fails against "b", so the star takes "c" and "b" then matches.
  std::size_t p = 0, t = 0;
  std::optional<std::size_t> star_p;
  std::size_t star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star_p = ++p;
      star_t = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star_p) {
      p = *star_p;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Gives paths one comparable form: "/tmp/" and "/tmp/." both become "/" and "tmp", because a
// trailing slash shows up as an empty part.
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    out.push_back(part.string());
  }
  return out;
}

// Component-wise glob: "*" stays inside one component, a "**" component spans any number of them.
bool glob_components(std::span<const std::string_view> pattern, std::span<const std::string> path) {
  if (pattern.empty()) return path.empty();
  if (pattern.front() == "**") {
    // Starting at 0 lets "**" match nothing; going up to and including path.size() lets it take
    // the whole rest, which a trailing "**" needs.
    for (std::size_t skip = 0; skip <= path.size(); ++skip) {
      if (glob_components(pattern.subspan(1), path.subspan(skip))) return true;
    }
    return false;
  }
  return !path.empty() && glob(pattern.front(), path.front()) && glob_components(pattern.subspan(1), path.subspan(1));
}

// weakly_canonical resolves links in the part that exists and normalises the rest, so a file about
// to be created can be checked too. Relative paths are refused, as their meaning depends on the
// current folder. Stored and queried paths both pass through here, which makes them comparable.
std::optional<fs::path> canonical_absolute(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  std::error_code ec;
  auto canon = fs::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  return canon;
}

// The pattern's root ("$TEMP") and the glob below it; only "$TEMP" is known.
bool path_pattern_matches(std::string_view pattern, const std::vector<std::string>& path,
                          const std::vector<std::string>& temp) {
  constexpr std::string_view kTemp = "$TEMP";
  // An empty temp would be a prefix of every path, so it has to be refused first.
  if (temp.empty() || !pattern.starts_with(kTemp)) return false;
  auto rest = pattern.substr(kTemp.size());
  if (!rest.empty() && rest.front() != '/') return false;
  // Compares by component, so "/tmpfile" is not under "/tmp".
  if (path.size() < temp.size() || !std::equal(temp.begin(), temp.end(), path.begin())) return false;
  auto glob_parts = split(rest, '/');
  return glob_components(glob_parts, std::span(path).subspan(temp.size()));
}

// Schemes are case-insensitive; the rest of the address is compared as written.
std::string lower_scheme(std::string_view url) {
  // "MAILTO:Abc" becomes "mailto:Abc"; text without a colon is returned unchanged.
  std::string out(url);
  auto colon = out.find(':');
  if (colon == std::string::npos) return out;
  for (std::size_t i = 0; i < colon; ++i) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
  }
  return out;
}

struct CommandName {
  std::string_view plugin;
  std::string_view command;
};

// "plugin:fs|read_file" gives "fs" and "read_file"; a missing bar or an empty half gives nothing,
// which the callers treat as a refusal.
std::optional<CommandName> split_command(std::string_view full) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!full.starts_with(kPrefix)) return std::nullopt;
  full.remove_prefix(kPrefix.size());
  auto bar = full.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == full.size()) return std::nullopt;
  return CommandName{full.substr(0, bar), full.substr(bar + 1)};
}

bool scope_applies(const ScopeRow& scope, const CommandName& name) {
  if (scope.plugin != name.plugin) return false;
  if (scope.commands.empty()) return true;
  auto listed = words(scope.commands);
  return std::find(listed.begin(), listed.end(), name.command) != listed.end();
}

// The table resolved once: each capability's label patterns and the full names it grants.
struct Resolved {
  const CapabilityRow* row;
  std::unordered_set<std::string> commands;
};

// Builds the form callers pass in, such as "plugin:window|close", so a check is one set lookup.
void add_grants(std::unordered_set<std::string>& into, std::span<const GrantRow> grants) {
  for (const auto& grant : grants) {
    for (auto command : words(grant.commands)) {
      into.insert("plugin:" + std::string(grant.plugin) + "|" + std::string(command));
    }
  }
}

// Initialised on first use, which C++ makes thread-safe, and only read afterwards, so no lock is
// needed.
const std::vector<Resolved>& resolved() {
  static const std::vector<Resolved> table = [] {
    std::vector<Resolved> out;
    for (const auto& row : kCapabilities) {
      Resolved r{&row, {}};
      add_grants(r.commands, kDefaultGrants);
      add_grants(r.commands, row.grants);
      out.push_back(std::move(r));
    }
    return out;
  }();
  return table;
}

bool label_matches(const Resolved& cap, std::string_view label) { return cap.row->windows(label); }

// Every capability that matches the label and grants the command.
template <class Visit>
bool any_granting(std::string_view label, std::string_view command, Visit visit) {
  for (const auto& cap : resolved()) {
    // visit runs last, on a capability that already matches and grants; if it returns false, the
    // search moves on to the next.
    if (label_matches(cap, label) && cap.commands.contains(std::string(command)) && visit(cap)) return true;
  }
  return false;
}

}  // namespace

// ---- FsScope ----------------------------------------------------------------------------------------------

void FsScope::allow_file(const fs::path& path) {
  // Canonicalising touches the file system, so it happens before the lock is taken. A relative or
  // unresolvable path is dropped without an error, and a repeated one is stored once.
  auto canon = canonical_absolute(path);
  if (!canon) return;
  std::lock_guard lock(mutex_);
  if (std::find(files_.begin(), files_.end(), *canon) == files_.end()) files_.push_back(std::move(*canon));
}

void FsScope::allow_directory(const fs::path& path) {
  auto canon = canonical_absolute(path);
  if (!canon) return;
  std::lock_guard lock(mutex_);
  if (std::find(folders_.begin(), folders_.end(), *canon) == folders_.end()) {
    folders_.push_back(std::move(*canon));
  }
}

// Recorded files match on equal components alone, folders through paths::is_inside. The queried
// path is canonicalised at each call, so a link is judged by its current target.
bool FsScope::contains(const fs::path& path) const {
  auto canon = canonical_absolute(path);
  if (!canon) return false;
  auto parts = components(*canon);
  std::lock_guard lock(mutex_);
  for (const auto& file : files_) {
    if (components(file) == parts) return true;
  }
  return std::any_of(folders_.begin(), folders_.end(),
                     [&](const fs::path& folder) { return paths::is_inside(*canon, folder); });
}

void FsScope::note_chosen(const fs::path& path) {
  // Has to come before the lock below: allow_file takes the same mutex, which is not recursive.
  allow_file(path);
  auto canon = canonical_absolute(path);
  if (!canon) return;
  std::lock_guard lock(mutex_);
  if (std::find(chosen_.begin(), chosen_.end(), *canon) == chosen_.end()) chosen_.push_back(std::move(*canon));
}

// Looks at chosen_ alone, so a file added through allow_file does not count.
bool FsScope::was_chosen(const fs::path& path) const {
  auto canon = canonical_absolute(path);
  if (!canon) return false;
  auto parts = components(*canon);
  std::lock_guard lock(mutex_);
  return std::any_of(chosen_.begin(), chosen_.end(), [&](const fs::path& file) { return components(file) == parts; });
}

// ---- Capabilities -----------------------------------------------------------------------------------------

bool Capabilities::permits(std::string_view label, std::string_view command) const {
  // Scopes are not consulted: a converter window passes for "plugin:fs|read_file" whatever the
  // path is, which permits_path has to decide.
  return any_granting(label, command, [](const Resolved&) { return true; });
}

bool Capabilities::permits_path(std::string_view label, std::string_view command, const fs::path& path,
                                const ScopeRoots& roots, const FsScope& runtime) const {
  auto name = split_command(command);
  auto canon = canonical_absolute(path);
  if (!name || !canon) return false;
  auto parts = components(*canon);
  // The temporary folder is canonicalised like the path, or a link in its name would keep the two
  // from matching. If that fails, temp stays empty and "$TEMP" patterns match nothing, while
  // run-time additions still work.
  auto temp_canon = canonical_absolute(roots.temp);
  auto temp = temp_canon ? components(*temp_canon) : std::vector<std::string>{};

  return any_granting(label, command, [&](const Resolved& cap) {
    for (const auto& scope : cap.row->scopes) {
      if (!scope_applies(scope, *name)) continue;
      if (scope.kind == ScopeKind::Path && path_pattern_matches(scope.pattern, parts, temp)) return true;
      if (scope.kind == ScopeKind::RuntimeAdditions && runtime.contains(*canon)) return true;
    }
    return false;
  });
}

// The scheme is lowered first because the patterns are written in lower case. A malformed command,
// or a granted one without a Url row, is refused.
bool Capabilities::permits_url(std::string_view label, std::string_view command, std::string_view url) const {
  auto name = split_command(command);
  if (!name) return false;
  auto normalised = lower_scheme(url);
  return any_granting(label, command, [&](const Resolved& cap) {
    return std::any_of(cap.row->scopes.begin(), cap.row->scopes.end(), [&](const ScopeRow& scope) {
      return scope.kind == ScopeKind::Url && scope_applies(scope, *name) && glob(scope.pattern, normalised);
    });
  });
}

const Capabilities& capabilities() {
  static const Capabilities caps;
  return caps;
}

}  // namespace mph::config
