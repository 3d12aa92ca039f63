// The dialog plugin: file choosers and message boxes over the calling window. Whatever the user chooses
// enters the run-time file-system scope, so the page may then read (or, for a save target, write) it.
//
// "plugin:dialog|open" {options?: {title?, multiple?, directory?, defaultPath?, filters?: [{name, extensions}]}}
//   → null when cancelled, the chosen path, or a list of paths when `multiple`;
// "plugin:dialog|save" {options?: {title?, defaultPath?, filters?}} → the path, or null;
// "plugin:dialog|message" {message, title?, kind?: "info" | "warning" | "error", okLabel?} → null once closed.
//
// The dialogs themselves come from the toolkit side, registered as the DialogHost state.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/desktop/plugins/plugins.h"

namespace mph::desktop {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for every file
};

struct FileDialog {
  enum class Kind { Open = 1, Save };
  Kind kind = Kind::Open;
  std::string title;  // empty: the toolkit's own
  bool multiple = false;
  bool directory = false;
  // A folder opens there; a file selects it (open) or fills in folder and name (save).
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
};

struct MessageDialog {
  enum class Kind { Info = 1, Warning, Error };
  std::string message;
  std::string title;  // empty: the product name
  Kind kind = Kind::Info;
  std::string ok_label;  // empty: the toolkit's "OK"
};

// An alert of no window's own, for work with no window in view: plain-text title and message (never
// markup) and one to three labelled buttons, the first the default.
struct Alert {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;
};

// Shows dialogs over the window with a label; called on the main thread, answers there exactly once.
class DialogHost {
 public:
  virtual ~DialogHost() = default;
  // `done` gets the chosen absolute paths, none when the user cancelled.
  virtual void choose(const std::string& label, const FileDialog& dialog,
                      std::function<void(std::vector<std::string>)> done) = 0;
  virtual void message(const std::string& label, const MessageDialog& dialog, std::function<void()> done) = 0;
  // `done` gets the label of the chosen button; none when the alert was closed another way.
  virtual void alert(const Alert& alert, std::function<void(std::optional<std::string> label)> done) = 0;
};

std::span<const PluginCommand> dialog_plugin_commands();

}  // namespace mph::desktop
