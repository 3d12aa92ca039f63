// A folder of the test's own with TMPDIR pointing inside it while the object lives, so the private
// temporary folder lies inside it too; everything is removed and TMPDIR restored afterwards.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/paths.h"

namespace mph::testing {

class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const char* name) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    base_ = std::filesystem::canonical(pattern);
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    std::filesystem::create_directories(base_ / "tmp");
    ::setenv("TMPDIR", (base_ / "tmp").c_str(), 1);
    auto temp = paths::private_temp_dir();
    if (!temp.ok()) std::abort();
    temp_ = temp.value();
  }
  ~ScopedTmpdir() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

  // The test's own folder, and the private temporary folder inside it.
  const std::filesystem::path& base() const { return base_; }
  const std::filesystem::path& temp() const { return temp_; }

 private:
  std::filesystem::path base_, temp_;
  std::optional<std::string> old_;
};

}  // namespace mph::testing
