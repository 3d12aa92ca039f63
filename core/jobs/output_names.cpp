/*
 * Keeps one process-wide table of output paths in use, so that two jobs do not end up writing to
 * the same one. hold_first and hold_all look candidates up by key_of, run the caller's take step
 * under the lock and then add a Holder; the release functions drop entries again, matched by
 * window label. Placeholders held through hold_first also get a record on disk, which goes when
 * the name is let go. Records left by a crash lead remove_stale_placeholders to what is still
 * empty. Letting a name go changes the table and the record, not the output file itself.
 */
#include "core/jobs/output_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>

#include "core/base/instance_records.h"

namespace mph::output_names {
namespace {

namespace fs = std::filesystem;

struct Holder {
  fs::path path;       // as it was held
  std::string label;   // the window whose job writes it
  std::string source;  // what it is made from
  Held held = Held::Placeholder;
  std::optional<std::string> conversion;  // the conversion whose end lets it go
  std::string record;                     // a placeholder's record, for a start after a crash
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, Holder> names;          // by key_of
  // Releases do not lower this count: three placeholders made and two released still count as
  // three.
  std::map<std::string, std::uint64_t> placed;  // placeholders ever held, by window
};

Registry& registry() {
  static auto* names = new Registry();  // never destroyed: workers may still reach it at exit
  return *names;
}

// Every placeholder is recorded while it is held, so that a start after a crash removes the empty file or
// folder a job that never finished left beside its source.
constexpr std::string_view kPlaceholderRecordPrefix = "placeholder-";

// Device and inode, as in "2049:131", tell a file from another one put at the same path later.
// lstat looks at a link itself, not at its target. The answer is empty when the path cannot be
// read.
std::string identity_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return {};
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// An empty record name means none was written, as for a Save.
void forget(const Holder& holder) {
  if (!holder.record.empty()) instance_records::remove(holder.record);
}

// Works on the text alone, without the file system: "/a/./b/" becomes "/a/b". The size check keeps
// the root as "/".
std::string lexical_key(const fs::path& path) {
  std::string key = path.lexically_normal().generic_string();
  if (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

}  // namespace

std::string key_of(const fs::path& path) {
  const fs::path normal = path.lexically_normal();
  fs::path name = normal.filename();
  fs::path folder = normal.parent_path();
  // A trailing slash leaves no filename: "/a/b/" first splits into "/a/b" and an empty name, then
  // into "/a" and "b", and so gets the same key as "/a/b".
  if (name.empty()) {
    name = folder.filename();
    folder = folder.parent_path();
  }
  std::error_code error;
  // Only the folder is resolved, and it need not exist yet. A link in the last place therefore
  // counts as a name of its own, not as its target.
  const fs::path resolved = fs::weakly_canonical(folder, error);
  return error ? lexical_key(normal) : lexical_key(resolved / name);
}

Result<fs::path> hold_first(const std::string& label, const std::string& source, const Candidates& candidates,
                            const Take& take, const std::string& exhausted, Held held,
                            const std::optional<std::string>& conversion_id) {
  auto& names = registry();
  // Held through candidates and take, so no other thread can claim the name between the check and
  // the entry. Neither callback may call back into this registry, because the mutex is not
  // recursive.
  std::lock_guard lock(names.mutex);
  for (std::uint32_t n = 0;; ++n) {
    const auto candidate = candidates(n);
    if (!candidate) return fail(FailureKind::Failed, exhausted);
    const std::string key = key_of(*candidate);
    // Checked before take, since a Save may have nothing on disk yet that take could run into.
    if (names.names.contains(key)) continue;
    // Recorded before it exists, and with what it is once it does: the record is never missing.
    static std::atomic<std::uint64_t> placeholders{0};
    // Process id and counter keep records apart: "placeholder-4711-0", then "placeholder-4711-1".
    // Each attempt uses up a number, even one that take turns down.
    const std::string record = held == Held::Placeholder
                                   ? std::string(kPlaceholderRecordPrefix) + std::to_string(::getpid()) + "-" +
                                         std::to_string(placeholders.fetch_add(1))
                                   : std::string();
    if (!record.empty()) (void)instance_records::write(record, candidate->string());
    const int code = take(*candidate);
    // After a failed take the path may belong to someone else. The record has no identity yet, so
    // if it stayed, a later sweep could remove a stranger's empty file.
    if (code != 0 && !record.empty()) instance_records::remove(record);
    if (code == EEXIST) continue;
    if (code != 0) return os_failure(code);
    // A path cannot contain a NUL byte, so the first one marks where the path ends and the
    // identity begins.
    if (!record.empty()) (void)instance_records::write(record, candidate->string() + '\0' + identity_of(*candidate));
    names.names.emplace(key, Holder{*candidate, label, source, held, conversion_id, record});
    if (held == Held::Placeholder) ++names.placed[label];
    return *candidate;
  }
}

bool hold_all(const std::string& label, const std::vector<fs::path>& paths, const Take& take, Held held) {
  auto& names = registry();
  std::lock_guard lock(names.mutex);
  std::vector<std::string> keys;
  for (const auto& path : paths) {
    std::string key = key_of(path);
    // The second test catches two of the paths that share a key, such as "/a/b" and "/a/./b";
    // neither is in the registry yet.
    if (names.names.contains(key) || std::find(keys.begin(), keys.end(), key) != keys.end()) return false;
    if (take(path) != 0) return false;
    keys.push_back(std::move(key));
  }
  // Entries are added only after the whole list has passed, so an early return leaves the registry
  // as it was.
  for (std::size_t i = 0; i < paths.size(); ++i) names.names.emplace(keys[i], Holder{paths[i], label, {}, held, {}});
  return true;
}

bool holds(const std::string& label, const fs::path& path) {
  auto& names = registry();
  std::lock_guard lock(names.mutex);
  const auto found = names.names.find(key_of(path));
  return found != names.names.end() && found->second.label == label;
}

std::optional<Held> held_by(const std::string& label, const fs::path& path) {
  auto& names = registry();
  std::lock_guard lock(names.mutex);
  const auto found = names.names.find(key_of(path));
  if (found == names.names.end() || found->second.label != label) return std::nullopt;
  return found->second.held;
}

bool release(const std::string& label, const fs::path& path) {
  auto& names = registry();
  std::lock_guard lock(names.mutex);
  const auto found = names.names.find(key_of(path));
  if (found == names.names.end() || found->second.label != label) return false;
  // Must come before erase, which destroys the holder and with it the record's name.
  forget(found->second);
  names.names.erase(found);
  return true;
}

std::vector<fs::path> release_window(const std::string& label) {
  auto& names = registry();
  std::vector<fs::path> released;
  std::lock_guard lock(names.mutex);
  for (auto it = names.names.begin(); it != names.names.end();) {
    if (it->second.label != label) {
      ++it;
      continue;
    }
    // Saves are let go as well, but only placeholders are reported back.
    if (it->second.held == Held::Placeholder) released.push_back(it->second.path);
    forget(it->second);
    it = names.names.erase(it);
  }
  return released;
}

std::vector<fs::path> placeholders_of(const std::string& label) {
  auto& names = registry();
  std::vector<fs::path> held;
  std::lock_guard lock(names.mutex);
  for (const auto& [key, holder] : names.names)
    if (holder.label == label && holder.held == Held::Placeholder) held.push_back(holder.path);
  return held;
}

std::uint64_t placeholders_made(const std::string& label) {
  auto& names = registry();
  std::lock_guard lock(names.mutex);
  const auto found = names.placed.find(label);
  return found == names.placed.end() ? 0 : found->second;
}

void release_conversion(const std::string& label, const std::string& conversion_id) {
  auto& names = registry();
  std::lock_guard lock(names.mutex);
  std::erase_if(names.names, [&](const auto& entry) {
    // An entry without a conversion equals no id, so it stays.
    const bool ends = entry.second.label == label && entry.second.conversion == conversion_id;
    if (ends) forget(entry.second);
    return ends;
  });
}

std::vector<fs::path> made_from(const std::string& source) {
  auto& names = registry();
  const std::string wanted = lexical_key(source);
  std::vector<fs::path> outputs;
  std::lock_guard lock(names.mutex);
  for (const auto& [key, holder] : names.names) {
    // Compared as text, with no links resolved. Names from hold_all have an empty source and are
    // passed over.
    if (!holder.source.empty() && lexical_key(holder.source) == wanted) outputs.push_back(holder.path);
  }
  return outputs;
}

void remove_stale_placeholders() {
  instance_records::sweep_dead(kPlaceholderRecordPrefix, [](std::string_view, const std::string& content) {
    const std::size_t split = content.find('\0');
    // Without a NUL, split is npos and substr takes the whole content: only the first write of
    // hold_first was made, so the path is all that is known.
    const fs::path path(content.substr(0, split));
    if (!path.is_absolute()) return;
    // Only the very placeholder, when its identity was written, and only while nothing is in it.
    if (split != std::string::npos && identity_of(path) != content.substr(split + 1)) return;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return;
    if (S_ISREG(info.st_mode) && info.st_size == 0) (void)::unlink(path.c_str());
    // rmdir itself refuses a folder that has anything in it, so no check of the contents is needed
    // here.
    if (S_ISDIR(info.st_mode)) (void)::rmdir(path.c_str());
  });
}

std::string numbered(const std::string& base, std::uint32_t n) {
  // The number shown is one ahead of n: n = 1 gives "name (2)", and "(1)" does not occur.
  return n == 0 ? base : base + " (" + std::to_string(n + 1) + ")";
}

}  // namespace mph::output_names
