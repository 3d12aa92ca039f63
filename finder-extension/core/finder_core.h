// The file-manager extension's logic: the application's menu manifest, the menu for a selection, and the
// request files that hand a choice to the application. Plain C++ on purpose: the Nautilus module is a thin
// layer over this door, and every outside effect (files, clock, ids, text widths, launching) comes in
// through an interface so the logic is tested without a file manager.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/quick/shared_folder.h"

namespace mph::finder {

// ---- what the application writes ------------------------------------------------------------------------

struct MenuLabels {
  std::string convert_to, compress, open, balanced, smallest, needs;
  std::optional<std::string> crop, trim, adjust;
  // The title of the cancel item of an output being written; optional so older manifests still decode.
  std::optional<std::string> cancel;
};

struct MenuManifest {
  std::int64_t version = 0;
  MenuLabels labels;
  std::map<std::string, std::vector<std::string>> popular;
  std::map<std::string, std::vector<std::vector<std::string>>> targets;
  std::vector<std::string> compress;
  std::optional<std::vector<std::string>> crop, trim;
  std::optional<bool> enabled, compress_enabled;
};

// Nothing of a partly valid manifest is used: a missing required key or a value of another type gives none.
std::optional<MenuManifest> decode_manifest(std::string_view bytes);

// ---- the outside world ----------------------------------------------------------------------------------

// A modification time to the nanosecond; equal stamps mean an unchanged file.
struct Stamp {
  std::int64_t seconds = 0, nanoseconds = 0;
  bool operator==(const Stamp&) const = default;
};

// Errors are the system's descriptions; none means success.
using Error = std::optional<std::string>;

class FileLayer {
 public:
  virtual ~FileLayer() = default;
  virtual std::optional<Stamp> modified(const std::filesystem::path& path) = 0;
  virtual std::optional<std::string> read(const std::filesystem::path& path) = 0;
  // Follows symbolic links.
  virtual bool is_regular_file(const std::filesystem::path& path) = 0;
  // Creates the folder and its missing parents with mode 0700; an existing folder is no error.
  virtual Error make_folders(const std::filesystem::path& path) = 0;
  // Creates a new file (never an existing one) with mode 0600 holding the bytes.
  virtual Error write_new(const std::filesystem::path& path, std::string_view bytes) = 0;
  virtual Error rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual void remove(const std::filesystem::path& path) = 0;
};

// The real file system.
std::unique_ptr<FileLayer> posix_files();

class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  virtual double width(std::string_view text) = 0;
};

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts the application's executable in the background with the URL as its argument.
  virtual Error start(const std::filesystem::path& executable, const std::string& url) = 0;
  // Hands the URL to the handler registered for its scheme.
  virtual Error open_uri(const std::string& url) = 0;
  // Says something to the user where they will see it (a desktop notification), when neither could start.
  virtual void tell(const std::string& title, const std::string& body) = 0;
};

// What the user is told when a choice could start no application.
inline constexpr std::string_view kUnreachableTitle = "Morphelio couldn't start";
inline constexpr std::string_view kUnreachableBody =
    "Morphelio is no longer where the menu expects it. Open Morphelio once from where it is now, then choose again.";

using Clock = std::function<double()>;            // seconds since 1970, with the fraction
using UuidSource = std::function<std::string()>;  // a random version 4 UUID in its textual form
using Log = std::function<void(const std::string& line)>;

// ---- where the two sides meet ---------------------------------------------------------------------------

// "$XDG_DATA_HOME/io.morphelio.Morphelio/FinderSync" (XDG_DATA_HOME only when absolute), else
// "$HOME/.local/share/io.morphelio.Morphelio/FinderSync", falling back to the account record's home only when
// HOME is unset: the application's own rule, so both sides always name the same folder.
std::optional<std::filesystem::path> shared_folder();

// The record through which the application elects the extension is the shared folder's "registration.json"
// (`quick::shared::Registration`, read with `quick::shared::decode_registration`): no record or a disabled one
// means no menu, since the module is loaded for every user of the file manager.
using quick::shared::Registration;
// The application bundle lies three components above the extension bundle
// (".../Morphelio.app/Contents/PlugIns/MorphelioFinder.appex").
std::filesystem::path application_bundle(const std::filesystem::path& extension_bundle);
std::filesystem::path application_executable(const std::filesystem::path& application_bundle);

// ---- the manifest cache ---------------------------------------------------------------------------------

// Keeps the last decoded manifest; an unchanged "menu.json" costs one modification-time query. The fallback is
// used only while "menu.json" does not exist: one that exists but does not decode keeps the previous manifest.
class ManifestCache {
 public:
  ManifestCache(FileLayer& files, std::filesystem::path folder, std::function<std::optional<std::string>()> fallback);
  // Shared, so an unchanged manifest is never copied; null while there is none.
  std::shared_ptr<const MenuManifest> load();

 private:
  FileLayer& files_;
  std::filesystem::path folder_;
  std::function<std::optional<std::string>()> fallback_;
  std::shared_ptr<const MenuManifest> manifest_;
  std::optional<Stamp> modified_;
};

// ---- the menu -------------------------------------------------------------------------------------------

struct Offer {
  std::string format, missing;
  bool operator==(const Offer&) const = default;
};

struct Choices {
  std::vector<Offer> popular;  // at most 8
  std::vector<Offer> all;      // ascending by format
  bool compress = false, crop = false, trim = false;
  // The submenu order: the popular offers, then the others of `all`.
  std::vector<Offer> submenu() const;
};

// The extension key of a file: its extension lower-cased, "" when it has none.
std::string extension_key(const std::filesystem::path& file);
// The files of the selection whose type the manifest knows (it converts, compresses, crops or trims it). A file
// the application cannot take takes no part in the menu and is left out of the request, so one such file does
// not empty the menu of the others.
std::vector<std::filesystem::path> usable_files(const std::vector<std::filesystem::path>& selection,
                                                const MenuManifest& manifest);
// The offers for the usable files of the selection.
Choices choices(const std::vector<std::filesystem::path>& selection, const MenuManifest& manifest);

// Upper-cased by the root locale whatever the process's locale, so "straße" gives "STRASSE".
std::string upper_case(std::string_view text);
std::string format_title(const Offer& offer, const MenuLabels& labels);
// The number of "─" that spans the widest title, between 8 and 60.
int divider_length(const std::vector<std::string>& titles, TextMeasurer& measurer);

enum class Tag : int { Open = 2, CompressBalanced = 10, CompressSmallest = 11, Compress = 12, Crop = 13, Trim = 14 };
inline constexpr int kFirstFormatTag = 1000;

struct MenuNode {
  enum class Kind { Item = 1, Submenu, Divider } kind = Kind::Item;
  std::string name;  // unique within the menu
  std::string title;
  int tag = 0;         // 0 on the submenu and the dividers
  std::string format;  // the offer's format on a conversion item
  bool with_icon = false;
  std::vector<MenuNode> children;
};

inline constexpr std::string_view kMenuIcon = "io.morphelio.Morphelio";

// The top-level items for a selection: conversion (with its submenu), compress, trim, crop. Empty when the
// manifest is disabled or nothing can be offered.
std::vector<MenuNode> build_menu(const std::vector<std::filesystem::path>& selection, const MenuManifest& manifest,
                                 TextMeasurer& measurer);

// ---- requests -------------------------------------------------------------------------------------------

// The "action" object of a request for a tag of the current submenu, or none when the tag asks for nothing.
// `format` is what the chosen item offered when the menu was built: a manifest changed meanwhile never turns
// the choice into a format the user did not pick.
std::optional<std::string> action_json(int tag, std::string_view format, const std::vector<Offer>& submenu);

std::string request_json(const std::string& id, double created_at, const std::string& action,
                         const std::vector<std::filesystem::path>& files);

struct Environment {
  FileLayer& files;
  Clock clock;
  UuidSource uuid;
  Launcher& launcher;
  Log log;
};

// Handles a choice: re-reads the manifest and the selection (files that still exist), writes one request file
// under a hidden name and renames it into place, then starts the executable (when one is known) or hands the
// URL to the scheme's handler. Answers the request id when a request was written and handed on. When nothing could
// be started the request is taken back, so it never runs unasked at a later start, and the user is told.
std::optional<std::string> choose(Environment& env, ManifestCache& cache, const std::filesystem::path& folder,
                                  const std::vector<std::filesystem::path>& selection, int tag, std::string_view format,
                                  const std::optional<std::filesystem::path>& executable);

}  // namespace mph::finder
