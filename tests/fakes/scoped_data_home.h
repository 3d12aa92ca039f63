// A data folder of the test's own: XDG_DATA_HOME points at a fresh folder while the object lives.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace mph::testing {

class ScopedDataHome {
 public:
  explicit ScopedDataHome(const char* name = "mph-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    base_ = std::filesystem::canonical(pattern);
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
    ::setenv("XDG_DATA_HOME", base_.c_str(), 1);
  }
  ~ScopedDataHome() {
    if (old_) {
      ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }
  ScopedDataHome(const ScopedDataHome&) = delete;
  ScopedDataHome& operator=(const ScopedDataHome&) = delete;

  const std::filesystem::path& base() const { return base_; }
  // The application's own data folder inside it.
  std::filesystem::path data() const { return base_ / "io.morphelio.Morphelio"; }

 private:
  std::filesystem::path base_;
  std::optional<std::string> old_;
};

}  // namespace mph::testing
