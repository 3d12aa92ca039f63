// Files for pages. Every path is checked on the blocking pool, right before the work, by the one path check
// (core/scope/path_access.h) against the window's grants for the command. The work then reaches the
// canonical path one folder at a time without following any link, so a link put in place after the check
// fails instead of leading out of the scope. Bytes travel as the window's channel carries them best
// (see Resolver::resolve_bytes); as JSON numbers they are read in one tight pass.
#include "platform/desktop/plugins/fs_plugin.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/failure_wire.h"
#include "core/base/fd.h"
#include "core/base/no_follow.h"
#include "core/base/wire_bytes.h"
#include "core/config/capabilities.h"
#include "core/config/context.h"
#include "core/scope/path_access.h"
#include "platform/desktop/runtime.h"

namespace mph::desktop {
namespace {

namespace fs = std::filesystem;

// ---- Descriptors and the link-free walk ------------------------------------------------------------------

using no_follow::Entry;
using no_follow::locate;
using no_follow::open_file;
using no_follow::open_folder;

// Reads to the end of the file and returns 0 or an errno. The size is only a first guess, with one
// byte to spare: a 10-byte file gets an 11-byte buffer, the first read can fill 10, and the next
// finds room, returns 0 and ends the loop without growing the buffer.
int read_all(int fd, std::string& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  out.clear();
  std::size_t capacity = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1 : 64 * 1024;
  out.resize(capacity);
  std::size_t used = 0;
  for (;;) {
    // Reached when the file holds more than its size promised, for instance because it grew
    // meanwhile. A read into no room would return 0 and look like the end of the file.
    if (used == out.size()) out.resize(out.size() * 2);
    ssize_t got = ::read(fd, out.data() + used, out.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  out.resize(used);
  return 0;
}

// Returns 0 or an errno. A write may take fewer bytes than offered, so the rest is offered again:
// if 600 of 1000 are taken, the next round starts at byte 600.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return 0;
}

// Some file systems leave the type unknown in the listing, and then the entry itself is asked. A
// link counts as no folder, whatever it points to; so does an entry that can't be examined, which
// leaves the error to the unlink that follows.
bool is_folder(int folder, const char* name, unsigned char type) {
  if (type != DT_UNKNOWN) return type == DT_DIR;
  struct stat st {};
  return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Removes a folder and everything below it; links inside are removed, never followed.
int remove_tree(int parent, const std::string& name) {
  // With O_NOFOLLOW, a name that has become a link since it was listed fails to open here.
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* dir = ::fdopendir(fd);
  // From here on a successful fdopendir owns `fd` and closedir closes it; only this failure path
  // has to close it by hand.
  if (!dir) {
    int error = errno;
    ::close(fd);
    return error;
  }
  // The names are gathered before anything is deleted, because what readdir returns for a folder
  // that changes during the listing is unspecified.
  std::vector<std::pair<std::string, bool>> children;
  while (const dirent* child = ::readdir(dir)) {
    if (std::strcmp(child->d_name, ".") == 0 || std::strcmp(child->d_name, "..") == 0) continue;
    children.emplace_back(child->d_name, is_folder(fd, child->d_name, child->d_type));
  }
  int error = 0;
  // Children are reached through `fd`, so the folder stays open during the recursion, one
  // descriptor for each level of depth. The first error ends the loop, and what was removed before
  // it stays removed.
  for (const auto& [child, folder] : children) {
    error = folder ? remove_tree(fd, child) : (::unlinkat(fd, child.c_str(), 0) == 0 ? 0 : errno);
    if (error) break;
  }
  ::closedir(dir);
  if (error) return error;
  // Last, since AT_REMOVEDIR takes only an empty folder.
  return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

// ---- Byte arrays ------------------------------------------------------------------------------------------

// An array of byte values, or the bytes themselves when the window's channel carried them unwritten.
std::optional<std::string> byte_values(const Json& data) {
  // Binary data needs no check by value, as its elements are bytes already.
  if (data.is_binary()) {
    const auto& binary = data.get_binary();
    return std::string(binary.begin(), binary.end());
  }
  // Each element must be a whole number from 0 to 255, or the entire array is refused: [72, 105]
  // gives "Hi", while [72, 256], [-1] and [1.0] give none.
  if (!data.is_array()) return std::nullopt;
  const auto& items = data.get_ref<const Json::array_t&>();
  std::string out(items.size(), '\0');
  std::size_t at = 0;
  for (const auto& item : items) {
    std::uint64_t value;
    // The JSON library keeps signed and unsigned integers as different types, so a non-negative
    // number may arrive as either.
    if (item.is_number_unsigned()) {
      value = item.get_ref<const Json::number_unsigned_t&>();
    } else if (item.is_number_integer() && item.get_ref<const Json::number_integer_t&>() >= 0) {
      value = static_cast<std::uint64_t>(item.get_ref<const Json::number_integer_t&>());
    } else {
      return std::nullopt;
    }
    if (value > 255) return std::nullopt;
    out[at++] = static_cast<char>(value);
  }
  return out;
}

// ---- Scope checks -----------------------------------------------------------------------------------------

struct Guard {
  // A plain pointer, carried into work that runs later, so the app must outlive that work.
  AppHandle* app;
  std::string label;
  std::string command;

  // Any failure of the check becomes the same refusal, which quotes the path as the page sent it
  // and not what it resolved to.
  Result<scope::CheckedPath> check(const std::string& given) const {
    auto checked = scope::check_path(*app, label, given, {.plugin_command = command});
    if (!checked) return fail(FailureKind::OutsideScope, "forbidden path: " + given);
    return std::move(*checked);
  }
};

// ---- Commands ---------------------------------------------------------------------------------------------

// What a command answers: a value, or file bytes.
struct Reply {
  // Ignored by in_background when `bytes` is set.
  Json value;
  // Set but empty for an empty file, which therefore still answers as bytes.
  std::optional<std::string> bytes;
};

using Work = std::function<Result<Reply>(const Guard&)>;

// The work runs on the blocking pool and answers exactly once, whatever happens in it.
void in_background(PluginCall& call, Work work) {
  // The work outlives this call, so it takes copies of the label, command and resolver and holds
  // no reference to `call`.
  runtime::spawn_blocking(
      [guard = Guard{&call.app, call.label, call.command}, resolver = call.resolver, work = std::move(work)] {
        Result<Reply> reply = fail(FailureKind::Failed, "The file operation failed unexpectedly");
        // An exception, such as a failed allocation for a huge file, becomes an answer; otherwise
        // the page would wait for one that never comes.
        try {
          reply = work(guard);
        } catch (const std::exception& e) {
          reply = fail(FailureKind::Failed, std::string("The file operation failed: ") + e.what());
        }
        if (!reply) return resolver.reject(reply.failure());
        if (reply->bytes) return resolver.resolve_bytes(std::move(*reply->bytes));
        resolver.resolve(reply->value);
      });
}

// "plugin:fs|mkdir" gives "mkdir". Without a bar, find returns npos, which plus one wraps to 0 and
// keeps the whole name.
std::string short_name(const PluginCall& call) { return call.command.substr(call.command.find('|') + 1); }

// `expected` brings its own article: "path" and "a string" for stat give "invalid args `path` for
// command `stat`: missing or not a string".
void invalid(PluginCall& call, const char* key, const char* expected) {
  call.resolver.reject(FailureKind::InvalidArgument, "invalid args `" + std::string(key) + "` for command `" +
                                                         short_name(call) + "`: missing or not " + expected);
}

// When this returns none the call has already been rejected, so the caller must simply return and
// not answer again.
std::optional<std::string> text_arg(PluginCall& call, const char* key) {
  auto found = call.args.find(key);
  if (found == call.args.end() || !found->is_string()) {
    invalid(call, key, "a string");
    return std::nullopt;
  }
  return found->get<std::string>();
}

// options.recursive, false when absent.
std::optional<bool> recursive_option(PluginCall& call) {
  // Null counts as absent, for the options and for the flag. None means the call has been
  // rejected, so callers test the optional first and read the flag inside it afterwards.
  auto options = call.args.find("options");
  if (options == call.args.end() || options->is_null()) return false;
  if (!options->is_object()) {
    invalid(call, "options", "an object");
    return std::nullopt;
  }
  auto recursive = options->find("recursive");
  if (recursive == options->end() || recursive->is_null()) return false;
  if (!recursive->is_boolean()) {
    invalid(call, "options.recursive", "a boolean");
    return std::nullopt;
  }
  return recursive->get<bool>();
}

// "remove" and "/a/b" give the opening "failed to remove path: /a/b with error: ". Callers pass
// the path the page sent, not the resolved one.
Result<Reply> failed(const std::string& what, const std::string& path, int error) {
  return os_failure(error, "failed to " + what + " path: " + path + " with error: ");
}

// The time is in whole milliseconds, with the rest cut off: 2 s and 345678901 ns give 2 * 1000 +
// 345 = 2345.
Json metadata(const struct stat& st) {
  const std::int64_t mtime =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::int64_t>(st.st_mtim.tv_nsec / 1000000);
  return {{"isFile", S_ISREG(st.st_mode)},
          {"isDirectory", S_ISDIR(st.st_mode)},
          {"isSymlink", S_ISLNK(st.st_mode)},
          {"size", static_cast<std::uint64_t>(st.st_size)},
          {"mtime", mtime}};
}

// Opens the way to the parent folder, then asks for the last name relative to that descriptor.
// Returns 0 or an errno; `st` is of use only on 0. A link in last place would be described itself,
// not what it points to.
int stat_of(const fs::path& path, struct stat& st) {
  Entry entry;
  if (int error = locate(path, entry)) return error;
  return ::fstatat(entry.folder.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

void stat_path(PluginCall& call) {
  auto path = text_arg(call, "path");
  if (!path) return;
  // The pattern of the commands here: arguments are verified before anything is queued, while the
  // path check and the disk access happen together in the work.
  in_background(call, [path = *path](const Guard& guard) -> Result<Reply> {
    auto checked = guard.check(path);
    if (!checked) return checked.failure();
    struct stat st {};
    if (int error = stat_of(checked->target, st)) return failed("get metadata of", path, error);
    return Reply{metadata(st)};
  });
}

void exists_path(PluginCall& call) {
  auto path = text_arg(call, "path");
  if (!path) return;
  in_background(call, [path = *path](const Guard& guard) -> Result<Reply> {
    auto checked = guard.check(path);
    if (!checked) return checked.failure();
    struct stat st {};
    int error = stat_of(checked->target, st);
    // Both mean that nothing stands there; ENOTDIR comes when a parent is a plain file, as in
    // "/a/file.txt/x". Other errors leave the question open, so they are reported and not answered
    // with false.
    if (error == ENOENT || error == ENOTDIR) return Reply{false};
    if (error) return failed("check existence of", path, error);
    return Reply{true};
  });
}

// The shared part of the two read commands. The file is read only if it opened, and a failure in
// either step is told in the same sentence.
Result<std::string> read_checked(const Guard& guard, const std::string& path) {
  auto checked = guard.check(path);
  if (!checked) return checked.failure();
  Fd fd;
  std::string bytes;
  int error = open_file(checked->target, O_RDONLY, fd);
  if (!error) error = read_all(fd.get(), bytes);
  if (error) return os_failure(error, "failed to open file at path: " + path + " with error: ");
  return bytes;
}

void read_file(PluginCall& call) {
  auto path = text_arg(call, "path");
  if (!path) return;
  in_background(call, [path = *path](const Guard& guard) -> Result<Reply> {
    auto bytes = read_checked(guard, path);
    if (!bytes) return bytes.failure();
    // Filling `bytes` sends the answer through resolve_bytes; the null value is not used.
    return Reply{nullptr, std::move(bytes.value())};
  });
}

// "%2F" and "+" as a form would write them; none when an escape is broken.
std::optional<std::string> decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The value of one hex digit in either case, or -1 for another character.
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '+') {
      out.push_back(' ');
    } else if (text[at] != '%') {
      out.push_back(text[at]);
    } else {
      // Two characters must follow the percent sign: "%2F" at 0 has size 3 and passes, while "%2"
      // has size 2 and is refused.
      if (at + 2 >= text.size()) return std::nullopt;
      const int high = digit(text[at + 1]), low = digit(text[at + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // For "%2F" this is 2 * 16 + 15 = 47, the slash.
      out.push_back(static_cast<char>(high * 16 + low));
      // Skips the two digits; the loop's own step passes the percent sign.
      at += 2;
    }
  }
  return out;
}

// The first `path` pair wins: "v=1&path=a%2Fb&path=c" gives "a/b". The split comes before the
// decoding, so an ampersand written as "%26" stays part of the path. "path=" alone gives an empty
// path, not none.
std::optional<std::string> query_path(std::string_view query) {
  while (!query.empty()) {
    const auto end = query.find('&');
    const auto pair = query.substr(0, end);
    if (pair.starts_with("path=")) return decoded(pair.substr(5));
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// Carries the failure in its wire form as the body, beside the HTTP status.
PageRead refusal(int status, const Failure& failure) { return PageRead{.status = status, .body = wire_text(failure)}; }

void read_text_file(PluginCall& call) {
  auto path = text_arg(call, "path");
  if (!path) return;
  in_background(call, [path = *path](const Guard& guard) -> Result<Reply> {
    auto bytes = read_checked(guard, path);
    if (!bytes) return bytes.failure();
    // Goes out as a JSON string in `value`; `bytes` stays unset, so in_background takes the plain
    // resolve.
    return Reply{Json(std::move(bytes.value()))};
  });
}

// {createNew: true} makes the file only where none stands: a file that appeared meanwhile is never overwritten.
std::optional<bool> create_new_option(PluginCall& call) {
  // Follows the same rules as recursive_option: null or absent means false, and none means the
  // call was rejected.
  auto options = call.args.find("options");
  if (options == call.args.end() || options->is_null()) return false;
  if (!options->is_object()) {
    invalid(call, "options", "an object");
    return std::nullopt;
  }
  auto create_new = options->find("createNew");
  if (create_new == options->end() || create_new->is_null()) return false;
  if (!create_new->is_boolean()) {
    invalid(call, "options.createNew", "a boolean");
    return std::nullopt;
  }
  return create_new->get<bool>();
}

// The common end of both write commands, which have verified their arguments by now.
void write_bytes(PluginCall& call, std::string path, std::string bytes, bool create_new = false) {
  in_background(
      call, [path = std::move(path), bytes = std::move(bytes), create_new](const Guard& guard) -> Result<Reply> {
        auto checked = guard.check(path);
        if (!checked) return checked.failure();
        Fd fd;
        // O_EXCL lets the system test and create in one step, so an existing file fails with
        // EEXIST. Otherwise O_TRUNC empties the old file first; without it, 3 bytes written over
        // 10 would leave the last 7 standing.
        if (int error = open_file(checked->target, O_WRONLY | O_CREAT | (create_new ? O_EXCL : O_TRUNC), fd)) {
          return os_failure(error, "failed to open file at path: " + path + " with error: ");
        }
        if (int error = write_all(fd.get(), bytes)) return failed("write file at", path, error);
        return Reply{nullptr};
      });
}

void write_file(PluginCall& call) {
  auto path = text_arg(call, "path");
  if (!path) return;
  auto data = call.args.find("data");
  // Missing data and malformed data both end as none and share one message.
  auto bytes = data == call.args.end() ? std::nullopt : byte_values(*data);
  if (!bytes) return invalid(call, "data", "an array of byte values");
  auto create_new = create_new_option(call);
  if (!create_new) return;
  write_bytes(call, std::move(*path), std::move(*bytes), *create_new);
}

// Takes no options, so `create_new` keeps its default and an existing file is replaced.
void write_text_file(PluginCall& call) {
  auto path = text_arg(call, "path");
  if (!path) return;
  auto data = text_arg(call, "data");
  if (!data) return;
  write_bytes(call, std::move(*path), std::move(*data));
}

void remove_path(PluginCall& call) {
  auto path = text_arg(call, "path");
  if (!path) return;
  auto recursive = recursive_option(call);
  // Asks whether the option was valid, not whether it is false; the flag itself is read in the
  // work.
  if (!recursive) return;
  in_background(call, [path = *path, recursive = *recursive](const Guard& guard) -> Result<Reply> {
    auto checked = guard.check(path);
    if (!checked) return checked.failure();
    Entry entry;
    // Takes the check's `entry`, where the reading commands take `target`. The name is examined
    // and unlinked without following, so if it is a link, the link goes and what it points to
    // stays.
    int error = locate(checked->entry, entry);
    struct stat st {};
    if (!error && ::fstatat(entry.folder.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) error = errno;
    if (!error) {
      const int folder = entry.folder.get();
      // Anything but a folder is unlinked directly, and `recursive` has no effect on it.
      if (!S_ISDIR(st.st_mode)) {
        error = ::unlinkat(folder, entry.name.c_str(), 0) == 0 ? 0 : errno;
      } else if (recursive) {
        error = remove_tree(folder, entry.name);
      } else {
        // Removes an empty folder only; one with content fails and is left as it was.
        error = ::unlinkat(folder, entry.name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
      }
    }
    if (error) return failed("remove", path, error);
    return Reply{nullptr};
  });
}

void make_dir(PluginCall& call) {
  auto path = text_arg(call, "path");
  if (!path) return;
  auto recursive = recursive_option(call);
  if (!recursive) return;
  in_background(call, [path = *path, recursive = *recursive](const Guard& guard) -> Result<Reply> {
    auto checked = guard.check(path);
    if (!checked) return checked.failure();
    int error = 0;
    // The descriptor of the resulting folder is not needed further; only the error counts.
    if (recursive) {
      Fd made;
      error = open_folder(checked->target, made, true);
    } else {
      Entry entry;
      error = locate(checked->target, entry);
      // Makes just the last folder, and fails with EEXIST if the name is taken. The umask narrows
      // the mode: 0777 under 022 becomes 0755.
      if (!error && ::mkdirat(entry.folder.get(), entry.name.c_str(), 0777) != 0) error = errno;
    }
    if (error) return failed("create directory at", path, error);
    return Reply{nullptr};
  });
}

void read_dir(PluginCall& call) {
  auto path = text_arg(call, "path");
  if (!path) return;
  in_background(call, [path = *path](const Guard& guard) -> Result<Reply> {
    auto checked = guard.check(path);
    if (!checked) return checked.failure();
    Entry entry;
    int error = locate(checked->target, entry);
    int fd = -1;
    if (!error) {
      fd = ::openat(entry.folder.get(), entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) error = errno;
    }
    // Once this succeeds `dir` owns `fd`, which the loop below still uses for fstatat, so closedir
    // must wait until the listing is done.
    DIR* dir = error ? nullptr : ::fdopendir(fd);
    if (!error && !dir) {
      error = errno;
      ::close(fd);
    }
    if (error) return failed("read directory at", path, error);
    std::vector<std::pair<std::string, Json>> found;
    while (const dirent* child = ::readdir(dir)) {
      if (std::strcmp(child->d_name, ".") == 0 || std::strcmp(child->d_name, "..") == 0) continue;
      struct stat st {};
      if (::fstatat(fd, child->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
      // A link is reported as a link, not as the file or folder behind it. A pipe or socket has
      // all three flags false.
      found.emplace_back(child->d_name, Json{{"name", child->d_name},
                                             {"isFile", S_ISREG(st.st_mode)},
                                             {"isDirectory", S_ISDIR(st.st_mode)},
                                             {"isSymlink", S_ISLNK(st.st_mode)}});
    }
    ::closedir(dir);
    // readdir promises no order, so the list is sorted by name for a steady answer. The comparison
    // goes by bytes, which puts "B" before "a".
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json list = Json::array();
    for (auto& [name, item] : found) list.push_back(std::move(item));
    return Reply{std::move(list)};
  });
}

void copy_file(PluginCall& call) {
  auto from = text_arg(call, "fromPath");
  if (!from) return;
  auto to = text_arg(call, "toPath");
  if (!to) return;
  in_background(call, [from = *from, to = *to](const Guard& guard) -> Result<Reply> {
    auto source = guard.check(from);
    if (!source) return source.failure();
    // Both paths are checked before either file is opened, so a refusal on one side leaves both
    // untouched.
    auto destination = guard.check(to);
    if (!destination) return destination.failure();
    auto failure = [&](int error) -> Result<Reply> {
      return os_failure(error, "failed to copy file from path: " + from + ", to path: " + to + " with error: ");
    };
    Fd in, out;
    if (int error = open_file(source->target, O_RDONLY, in)) return failure(error);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return failure(errno);
    // Must come before the destination is opened, since that open empties an existing file.
    if (S_ISDIR(st.st_mode)) return failure(EISDIR);
    if (int error = open_file(destination->target, O_WRONLY | O_CREAT | O_TRUNC, out, st.st_mode & 0777)) {
      return failure(error);
    }
    // Copies through a fixed 1 MiB buffer, so memory use doesn't grow with the file. With full
    // reads, 2,500,000 bytes take two rounds of 1,048,576 and one of 402,848, and the next read
    // returns 0.
    std::vector<char> buffer(1 << 20);
    for (;;) {
      ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return failure(errno);
      if (got == 0) break;
      if (int error = write_all(out.get(), {buffer.data(), static_cast<std::size_t>(got)})) return failure(error);
    }
    // A mode given at creation is cut by the umask and has no effect on a file that already
    // existed; fchmod sets the source's permission bits in both cases.
    if (::fchmod(out.get(), st.st_mode & 07777) != 0) return failure(errno);
    return Reply{nullptr};
  });
}

void rename_path(PluginCall& call) {
  auto from = text_arg(call, "oldPath");
  if (!from) return;
  auto to = text_arg(call, "newPath");
  if (!to) return;
  in_background(call, [from = *from, to = *to](const Guard& guard) -> Result<Reply> {
    auto source = guard.check(from);
    if (!source) return source.failure();
    auto destination = guard.check(to);
    if (!destination) return destination.failure();
    // Both parent folders stay open until renameat, which takes each name relative to its own
    // descriptor.
    Entry old_entry, new_entry;
    int error = locate(source->entry, old_entry);
    if (!error) error = locate(destination->entry, new_entry);
    // Replaces an existing file at the new name in one step. Between two file systems it fails
    // with EXDEV, and there is no fallback to copying.
    if (!error && ::renameat(old_entry.folder.get(), old_entry.name.c_str(), new_entry.folder.get(),
                             new_entry.name.c_str()) != 0) {
      error = errno;
    }
    if (error) {
      return os_failure(error, "failed to rename old path: " + from + " to new path: " + to + " with error: ");
    }
    return Reply{nullptr};
  });
}

// The name matters beyond the lookup: in_background hands the call's command to Guard, which
// checks paths against the grants for that command.
constexpr PluginCommand kCommands[] = {
    {"plugin:fs|stat", stat_path},        {"plugin:fs|exists", exists_path},
    {"plugin:fs|read_file", read_file},   {"plugin:fs|read_text_file", read_text_file},
    {"plugin:fs|write_file", write_file}, {"plugin:fs|write_text_file", write_text_file},
    {"plugin:fs|remove", remove_path},    {"plugin:fs|mkdir", make_dir},
    {"plugin:fs|read_dir", read_dir},     {"plugin:fs|copy_file", copy_file},
    {"plugin:fs|rename", rename_path},
};

// Page reads go by the grant of this command, so a window that may use one may use the other
// within the same paths.
const std::string kReadCommand = "plugin:fs|read_file";

// None means the window may go on; a value is the finished refusal to return. It covers the
// command alone, and the path is checked later in open_for_page.
std::optional<PageRead> read_not_permitted(AppHandle& app, const std::string& label) {
  if (app.context().capabilities->permits(label, kReadCommand)) return std::nullopt;
  return refusal(403, fail(FailureKind::InvalidArgument, kReadCommand + " not allowed on window \"" + label + "\""));
}

// The path check and the link-free open, for a window whose grant has been checked.
PageRead open_for_page(AppHandle& app, const std::string& label, const std::string& sent) {
  // The page names the file as every command's arguments do, in the form its bytes travel in.
  const std::string path = wire_bytes::decode(sent);
  // Works directly in the caller's thread, without in_background, so a local guard is enough.
  const Guard guard{&app, label, kReadCommand};
  auto checked = guard.check(path);
  if (!checked) return refusal(403, checked.failure());
  PageRead read;
  int error = open_file(checked->target, O_RDONLY, read.fd);
  struct stat st {};
  // Each step runs only while `error` is still 0, so the first failure is the one reported.
  if (!error && ::fstat(read.fd.get(), &st) != 0) error = errno;
  // Opening a folder for reading succeeds, so it has to be turned away here.
  if (!error && S_ISDIR(st.st_mode)) error = EISDIR;
  if (error) {
    // Only a missing file is a 404; other failures, such as EACCES, answer 500.
    return refusal(error == ENOENT ? 404 : 500,
                   os_failure(error, "failed to open file at path: " + path + " with error: "));
  }
  // A length only for a file whose size is known before it is read; anything else streams to its end.
  read.size = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : -1;
  return read;
}

}  // namespace

PageRead read_for_page(AppHandle& app, const std::string& label, std::string_view query) {
  // Before the query is looked at, so a window without the grant gets 403 even when its query is
  // malformed.
  if (auto refused = read_not_permitted(app, label)) return std::move(*refused);
  // Undoes the query's escapes only; open_for_page then undoes the wire form of the path. A
  // missing `path` and a broken escape both give none, hence 400.
  const auto path = query_path(query);
  if (!path) {
    return refusal(400, fail(FailureKind::InvalidArgument,
                             "invalid args `path` for command `read_file`: missing or not a string"));
  }
  return open_for_page(app, label, *path);
}

// For a path that doesn't come from a query: no percent escapes are undone here, but the grant,
// the wire decoding and the path check are the same.
PageRead read_path_for_page(AppHandle& app, const std::string& label, const std::string& path) {
  if (auto refused = read_not_permitted(app, label)) return std::move(*refused);
  return open_for_page(app, label, path);
}

std::span<const PluginCommand> fs_plugin_commands() { return kCommands; }

}  // namespace mph::desktop
