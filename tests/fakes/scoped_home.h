// A home folder of the test's own: HOME points at a fresh folder while the object lives, with helpers
// that lay out files, folders and small executable scripts inside it. It lies in the private temporary
// folder, where the tools the tests start may write as they may in a run of the application.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/base/paths.h"

namespace mph::testing {

class ScopedHome {
 public:
  explicit ScopedHome(const char* name = "mph-home") : ScopedHome(name, paths::private_temp_dir().value()) {}
  // In a folder of the caller's choosing: outside the private temporary folder, for a home out of the
  // tools' reach.
  ScopedHome(const char* name, const std::filesystem::path& parent) {
    std::string pattern = (parent / (std::string(name) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    home_ = std::filesystem::canonical(pattern);
    if (const char* old = std::getenv("HOME")) old_ = old;
    ::setenv("HOME", home_.c_str(), 1);
  }
  ~ScopedHome() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

  const std::filesystem::path& path() const { return home_; }
  // home + ".morphelio"
  std::filesystem::path tools() const { return home_ / ".morphelio"; }

  // A file with this content (folders made as needed); its path.
  std::filesystem::path file(const std::filesystem::path& relative, const std::string& content = "") const {
    const auto at = relative.is_absolute() ? relative : home_ / relative;
    std::filesystem::create_directories(at.parent_path());
    std::ofstream(at, std::ios::binary) << content;
    return at;
  }

  // A folder (with its parents); its path.
  std::filesystem::path folder(const std::filesystem::path& relative) const {
    const auto at = relative.is_absolute() ? relative : home_ / relative;
    std::filesystem::create_directories(at);
    return at;
  }

  // An executable /bin/sh script with this body; its path.
  std::filesystem::path script(const std::filesystem::path& relative, const std::string& body) const {
    const auto at = file(relative, "#!/bin/sh\n" + body + "\n");
    ::chmod(at.c_str(), 0755);
    return at;
  }

 private:
  std::filesystem::path home_;
  std::optional<std::string> old_;
};

// PATH replaced while the object lives.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (old_) {
      ::setenv("PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace mph::testing
