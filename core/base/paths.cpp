/*
 * Works out the application's folders from the environment and the user's account record, and
 * tells whether one path lies under another. The data, state and cache folders share one lookup
 * that only builds a path and touches no disk. The temporary folder is different: it is created
 * when missing, checked through an opened descriptor, and only then resolved to its canonical
 * path. Environment values that are empty or relative count as unset throughout.
 */
#include "core/base/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/base/app_identity.h"
#include "core/base/fd.h"
#include "core/base/temp_names.h"

namespace mph::paths {
namespace fs = std::filesystem;
namespace {

// An environment folder counts only when absolute: a relative one would depend on the working folder.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty value counts as unset, as the XDG base directory rules ask.
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// The checks run on one opened descriptor, so the folder checked is the folder returned.
Result<void> check_private(const fs::path& dir, bool created) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    // Saved at once, because the lstat below may overwrite errno.
    int err = errno;
    struct stat st {};
    // O_NOFOLLOW together with O_DIRECTORY reports a link only as an errno that a plain file can
    // give too, so lstat tells the two apart for the message.
    if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return fail(FailureKind::Io,
                  "The temporary folder " + quoted(dir) + " is a symbolic link, not a private folder.");
    }
    if (err == ENOTDIR) return fail(FailureKind::Io, "The temporary folder " + quoted(dir) + " is not a folder.");
    return fail(FailureKind::Io, "The temporary folder " + quoted(dir) + " cannot be opened: " + os_error_text(err));
  }
  // A fresh folder may have lost owner bits to the umask.
  if (created && ::fchmod(fd.get(), 0700) != 0) {
    const int err = errno;
    return fail(FailureKind::Io,
                "The temporary folder " + quoted(dir) + " cannot be made private: " + os_error_text(err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    const int err = errno;
    return fail(FailureKind::Io, "The temporary folder " + quoted(dir) + " cannot be checked: " + os_error_text(err));
  }
  // The effective user is the one whose number is in the folder's name and who would own a folder
  // made here.
  if (st.st_uid != ::geteuid()) {
    return fail(FailureKind::Io, "The temporary folder " + quoted(dir) + " belongs to another user.");
  }
  // The mask keeps the set-id and sticky bits too, so 01700 is refused as well as 0755.
  if ((st.st_mode & 07777) != 0700) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return fail(FailureKind::Io, "The temporary folder " + quoted(dir) + " has permissions " + mode +
                                     " instead of 0700, so other users could reach its files.");
  }
  return {};
}

}  // namespace

// Walks both paths in step and answers true once the folder's parts are used up. For "/a/Pics/x"
// in "/a/Pics/" the parts "/", "a" and "Pics" match, and the empty part after the trailing slash
// is skipped. An empty folder has no parts to fail on, so every path is inside it.
bool is_inside(const fs::path& path, const fs::path& folder) {
  auto significant = [](const fs::path& part) { return !part.empty() && part != "."; };
  auto p = path.begin();
  for (const auto& part : folder) {
    if (!significant(part)) continue;
    while (p != path.end() && !significant(*p)) ++p;
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

Result<fs::path> private_temp_dir() {
  fs::path base = absolute_env("TMPDIR").value_or("/tmp");
  fs::path dir = base / (std::string(temp_names::kPrivateFolderPrefix) + std::to_string(::geteuid()));

  // mkdir is tried without looking first, so there is no gap between a test and the creation;
  // `created` also tells check_private whether it may set the mode.
  const bool created = ::mkdir(dir.c_str(), 0700) == 0;
  // EEXIST is no failure yet: check_private decides whether what is already there will do.
  if (const int err = errno; !created && err != EEXIST) {
    return fail(FailureKind::Io, "The temporary folder " + quoted(dir) + " cannot be created: " + os_error_text(err));
  }
  if (auto checked = check_private(dir, created); !checked) return checked.failure();

  std::error_code ec;
  // The last part was just found not to be a link, but the base may lead through one, such as a
  // TMPDIR that is a link.
  auto canon = fs::canonical(dir, ec);
  if (ec)
    return fail(FailureKind::Io, "The temporary folder " + quoted(dir) + " cannot be resolved: " + ec.message() + ".");
  return canon;
}

namespace {

// "$VARIABLE/<id>" when the variable names an absolute folder, else "<home>/<fallback>/<id>"; `what` names
// the folder in the failure.
Result<fs::path> user_folder(const char* variable, const fs::path& fallback, std::string_view what) {
  // The variable's folder is used without the fallback part, which belongs under the home folder
  // only.
  if (auto xdg = absolute_env(variable)) return *xdg / identity::kIdentifier;
  auto home = absolute_env("HOME");
  if (!home) {
    // Services and containers may run without HOME; the account record still names the home folder.
    if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir) {
      home = fs::path(pw->pw_dir);
    }
  }
  // The account record is not filtered by absolute_env, so its path is tested for being absolute
  // here.
  if (!home || !home->is_absolute()) {
    return fail(FailureKind::Failed, "The " + std::string(what) + " cannot be found because no home folder is set.");
  }
  return *home / fallback / identity::kIdentifier;
}

}  // namespace

Result<fs::path> data_dir() {
  return user_folder("XDG_DATA_HOME", fs::path(".local") / "share", "application data folder");
}

Result<fs::path> state_dir() {
  return user_folder("XDG_STATE_HOME", fs::path(".local") / "state", "application state folder");
}

Result<fs::path> cache_dir() { return user_folder("XDG_CACHE_HOME", ".cache", "application cache folder"); }

// "/x/Contents/MacOS/app" gives "/x/Contents". Only the names are compared, so nothing has to
// exist on disk.
std::optional<fs::path> bundle_contents_of(const fs::path& executable) {
  const auto macos = executable.parent_path();
  const auto contents = macos.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
  return contents;
}

}  // namespace mph::paths
