// Which window may call which plugin command, and within which path and address scopes.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace mph::config {

// Run-time additions to the file-system scope: files and folders the user chose, dropped or handed over
// from the right-click menu. Paths are kept canonical. Thread-safe.
class FsScope {
 public:
  // The file itself, nothing else.
  void allow_file(const std::filesystem::path& path);
  // The folder and everything below it.
  void allow_directory(const std::filesystem::path& path);
  bool contains(const std::filesystem::path& path) const;
  // A file the user picked in the native file chooser to open (also allowed, as with allow_file): the only
  // programs a page may ask to have checked as a tool of the user's choice.
  void note_chosen(const std::filesystem::path& path);
  bool was_chosen(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> files_;
  std::vector<std::filesystem::path> chosen_;
  std::vector<std::filesystem::path> folders_;
};

// Folders that scope patterns name ("$TEMP").
struct ScopeRoots {
  std::filesystem::path temp;
};

class Capabilities {
 public:
  // The command ("plugin:fs|read_file") is granted to a capability whose window patterns match the label.
  bool permits(std::string_view label, std::string_view command) const;
  // The command is granted and the path (canonicalised first) lies inside the command's scopes or the
  // run-time additions.
  bool permits_path(std::string_view label, std::string_view command, const std::filesystem::path& path,
                    const ScopeRoots& roots, const FsScope& runtime) const;
  // The command is granted and the address matches its scope.
  bool permits_url(std::string_view label, std::string_view command, std::string_view url) const;
};

// The compiled-in grants.
const Capabilities& capabilities();

}  // namespace mph::config
