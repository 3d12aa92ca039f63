// File choosers and message boxes for pages: the options are read here, the toolkit shows the dialog, and
// every chosen path joins the run-time scope before the page hears of it.
#include "platform/desktop/plugins/dialog_plugin.h"

#include <memory>
#include <utility>

#include "core/config/capabilities.h"
#include "core/config/context.h"

namespace mph::desktop {
namespace {

// "plugin:dialog|open" gives "open". Without a "|", npos + 1 wraps to 0 and the whole command is
// returned.
std::string short_name(const PluginCall& call) { return call.command.substr(call.command.find('|') + 1); }

// The options' readers: each reports a wrong type once and answers false.
class Reader {
 public:
  // The call and the object are held by reference and must outlive the reader. The prefix places a
  // key in error texts: "options." for nested options, empty for top-level arguments.
  Reader(PluginCall& call, const Json& object, std::string prefix)
      : call_(call), object_(object), prefix_(std::move(prefix)) {}

  // A missing or null value counts as success and leaves the target as it was, so the dialog's
  // defaults survive.
  bool text(const char* key, std::string& into) {
    const Json* value = find(key);
    if (!value) return true;
    if (!value->is_string()) return invalid(key, "a string");
    into = value->get<std::string>();
    return true;
  }

  bool flag(const char* key, bool& into) {
    const Json* value = find(key);
    if (!value) return true;
    if (!value->is_boolean()) return invalid(key, "a boolean");
    into = value->get<bool>();
    return true;
  }

  bool filters(std::vector<FileFilter>& into) {
    const Json* value = find("filters");
    if (!value) return true;
    constexpr const char* kShape = "a list of {name, extensions}";
    if (!value->is_array()) return invalid("filters", kShape);
    for (const auto& item : *value) {
      auto name = item.is_object() ? item.find("name") : Json::const_iterator();
      auto extensions = item.is_object() ? item.find("extensions") : Json::const_iterator();
      // The object test must stay first: for an item that is no object the iterators above are
      // default-made and may not be compared with the item's end.
      if (!item.is_object() || name == item.end() || !name->is_string() || extensions == item.end() ||
          !extensions->is_array()) {
        return invalid("filters", kShape);
      }
      FileFilter filter{name->get<std::string>(), {}};
      for (const auto& extension : *extensions) {
        if (!extension.is_string()) return invalid("filters", kShape);
        std::string text = extension.get<std::string>();
        // Both ".png" and "png" become "png"; a lone "." becomes empty and is dropped.
        if (text.starts_with('.')) text.erase(0, 1);
        if (!text.empty()) filter.extensions.push_back(std::move(text));
      }
      // Filters are added as they are read, so after a later bad item the target holds a partial
      // list and the caller has to give up.
      into.push_back(std::move(filter));
    }
    return true;
  }

  // Rejects and answers false in one step, so callers can chain readers with || and stop at the
  // first failure with a single rejection sent.
  bool invalid(const char* key, const char* expected) {
    call_.resolver.reject(FailureKind::InvalidArgument, "invalid args `" + prefix_ + key + "` for command `" +
                                                            short_name(call_) + "`: missing or not " + expected);
    return false;
  }

 private:
  const Json* find(const char* key) {
    auto found = object_.find(key);
    return found == object_.end() || found->is_null() ? nullptr : &*found;
  }

  PluginCall& call_;
  const Json& object_;
  std::string prefix_;
};

const Json& options_of(PluginCall& call, bool& ok) {
  // Static because a reference to it is returned. It stands for both absent and wrongly typed
  // options, which is why the caller needs the separate flag.
  static const Json kEmpty = Json::object();
  ok = true;
  auto found = call.args.find("options");
  if (found == call.args.end() || found->is_null()) return kEmpty;
  if (!found->is_object()) {
    ok = false;
    call.resolver.reject(FailureKind::InvalidArgument,
                         "invalid args `options` for command `" + short_name(call) + "`: missing or not an object");
    return kEmpty;
  }
  return *found;
}

// A null result means the call has already been rejected, so the caller just returns.
DialogHost* host_of(PluginCall& call) {
  if (!call.app.states().has<DialogHost>()) {
    call.resolver.reject(FailureKind::Failed, "Dialogs are not available in this app");
    return nullptr;
  }
  return &call.app.state<DialogHost>();
}

// The toolkit is reached on the main thread; commands normally arrive there already.
void on_main(AppHandle& app, const Resolver& resolver, std::function<void()> show) {
  if (app.on_main_thread()) return show();
  // The resolver is passed apart from the work so that a refused post still gets an answer.
  if (!app.run_on_main_thread(std::move(show))) resolver.reject(FailureKind::Failed, "The app is shutting down");
}

void choose(PluginCall& call, FileDialog::Kind kind) {
  bool ok = false;
  const Json& options = options_of(call, ok);
  if (!ok) return;
  FileDialog dialog;
  dialog.kind = kind;
  Reader read(call, options, "options.");
  std::string default_path;
  if (!read.text("title", dialog.title) || !read.text("defaultPath", default_path) || !read.filters(dialog.filters)) {
    return;
  }
  // These flags are read for Open alone; a save dialog keeps their defaults whatever the page
  // sends.
  if (kind == FileDialog::Kind::Open &&
      (!read.flag("multiple", dialog.multiple) || !read.flag("directory", dialog.directory))) {
    return;
  }
  if (!default_path.empty()) dialog.default_path = default_path;
  DialogHost* host = host_of(call);
  if (!host) return;

  AppHandle& app = call.app;
  // The label, options and resolver are captured by value because the dialog may outlast this
  // call; the app and the host are captured by address and must outlive the dialog.
  on_main(app, call.resolver, [&app, host, label = call.label, dialog = std::move(dialog), resolver = call.resolver] {
    host->choose(label, dialog, [&app, dialog, resolver](std::vector<std::string> chosen) {
      // An empty choice resolves with null, not with an error.
      if (chosen.empty()) return resolver.resolve(nullptr);
      for (const auto& path : chosen) {
        // Folder choice is tested first, since a folder dialog is of kind Open too and would
        // otherwise be noted as a file.
        if (dialog.directory) {
          app.fs_scope().allow_directory(path);
        } else if (dialog.kind == FileDialog::Kind::Open) {
          app.fs_scope().note_chosen(path);
        } else {
          app.fs_scope().allow_file(path);
        }
      }
      // With multiple set, even one path is sent as a list; otherwise the page gets a plain
      // string.
      if (dialog.multiple) return resolver.resolve(chosen);
      resolver.resolve(chosen.front());
    });
  });
}

void open(PluginCall& call) { choose(call, FileDialog::Kind::Open); }
void save(PluginCall& call) { choose(call, FileDialog::Kind::Save); }

void message(PluginCall& call) {
  MessageDialog dialog;
  Reader read(call, call.args, "");
  // The message is required, so it is checked here: the text reader would let a missing one pass.
  auto text = call.args.find("message");
  if (text == call.args.end() || !text->is_string()) {
    read.invalid("message", "a string");
    return;
  }
  dialog.message = text->get<std::string>();
  std::string kind;
  if (!read.text("title", dialog.title) || !read.text("okLabel", dialog.ok_label) || !read.text("kind", kind)) return;
  if (kind == "warning") {
    dialog.kind = MessageDialog::Kind::Warning;
  } else if (kind == "error") {
    // An absent, empty or "info" kind falls through and keeps the dialog's default kind; other
    // unknown words are rejected.
    dialog.kind = MessageDialog::Kind::Error;
  } else if (!kind.empty() && kind != "info") {
    read.invalid("kind", "one of \"info\", \"warning\", \"error\"");
    return;
  }
  if (dialog.title.empty()) dialog.title = std::string(call.app.context().config->product_name);
  DialogHost* host = host_of(call);
  if (!host) return;
  on_main(call.app, call.resolver, [host, label = call.label, dialog = std::move(dialog), resolver = call.resolver] {
    // The page's call stays pending until the host runs this callback, and then resolves with
    // null.
    host->message(label, dialog, [resolver] { resolver.resolve(nullptr); });
  });
}

constexpr PluginCommand kCommands[] = {
    {"plugin:dialog|open", open},
    {"plugin:dialog|save", save},
    {"plugin:dialog|message", message},
};

}  // namespace

std::span<const PluginCommand> dialog_plugin_commands() { return kCommands; }

}  // namespace mph::desktop
