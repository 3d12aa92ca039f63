// A file layer whose every call throws, as a library under it might.
#include <stdexcept>

#include "finder-extension/module/module_files.h"

namespace mph::finder::module {

namespace {

class ThrowingFiles final : public FileLayer {
 public:
  std::optional<Stamp> modified(const std::filesystem::path&) override { fail(); }
  std::optional<std::string> read(const std::filesystem::path&) override { fail(); }
  bool is_regular_file(const std::filesystem::path&) override { fail(); }
  Error make_folders(const std::filesystem::path&) override { fail(); }
  Error write_new(const std::filesystem::path&, std::string_view) override { fail(); }
  Error rename(const std::filesystem::path&, const std::filesystem::path&) override { fail(); }
  void remove(const std::filesystem::path&) override { fail(); }

 private:
  // Because it is marked [[noreturn]], the overrides can call it and end without a return value,
  // whatever their result type. The text comes back as the tail of both warnings the module's test
  // expects.
  [[noreturn]] static void fail() { throw std::runtime_error("the disk went away"); }
};

}  // namespace

// Making the layer succeeds; the failure comes only with the first file operation.
std::unique_ptr<FileLayer> module_files() { return std::make_unique<ThrowingFiles>(); }

}  // namespace mph::finder::module
