// The toolkit's dialogs for the dialog plugin: the desktop's file chooser and message boxes, modal over the
// calling window. They never run a loop of their own: the answer comes from the response signal, so other
// windows keep working while a dialog is open.
#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/desktop/gtk/gtk_alert.h"
#include "platform/desktop/gtk/gtk_host.h"
#include "platform/desktop/plugins/dialog_plugin.h"

namespace mph::desktop::gtk {
namespace {

namespace fs = std::filesystem;

// The toolkit's patterns match case by case: "png" becomes "*.[pP][nN][gG]".
std::string pattern_for(const std::string& extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

std::string default_title(const FileDialog& dialog) {
  if (dialog.kind == FileDialog::Kind::Save) return "Save File";
  if (dialog.directory) return dialog.multiple ? "Open Folders" : "Open Folder";
  return dialog.multiple ? "Open Files" : "Open File";
}

// A suggested name the name field can only show with replacement characters (its bytes are not UTF-8):
// accepted as shown, the name saved is the suggested one.
struct SuggestedName {
  std::string shown;
  std::string bytes;
};

std::optional<SuggestedName> suggest_name(GtkFileChooser* chooser, const fs::path& name) {
  gchar* shown = g_filename_display_name(name.c_str());
  SuggestedName suggested{shown, name.string()};
  g_free(shown);
  gtk_file_chooser_set_current_name(chooser, suggested.shown.c_str());
  if (suggested.shown == suggested.bytes) return std::nullopt;
  return suggested;
}

// A folder opens there; an existing file is selected (open) or names folder and file (save).
std::optional<SuggestedName> start_at(GtkFileChooser* chooser, const fs::path& path, bool save) {
  std::error_code ec;
  if (!path.is_absolute()) {
    if (save && path.has_filename()) return suggest_name(chooser, path.filename());
    return std::nullopt;
  }
  if (fs::is_directory(path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return std::nullopt;
  }
  const bool folder_exists = fs::is_directory(path.parent_path(), ec);
  if (save) {
    if (folder_exists) gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    if (path.has_filename()) return suggest_name(chooser, path.filename());
  } else if (fs::exists(path, ec)) {
    gtk_file_chooser_select_filename(chooser, path.c_str());
  } else if (folder_exists) {
    gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
  }
  return std::nullopt;
}

// The chooser's location entry completes a name as the desktop shows it: a file whose name is not UTF-8
// comes out as "caf\uFFFD.wav (invalid encoding)", a name no entry of the folder has. A chosen path that
// does not exist and is shown so by exactly one entry of its folder is that entry.
std::string entry_shown_as(const std::string& chosen) {
  std::error_code ec;
  const fs::path picked(chosen);
  if (fs::symlink_status(picked, ec).type() != fs::file_type::not_found || !picked.has_filename()) return chosen;
  GFile* folder = g_file_new_for_path(picked.parent_path().c_str());
  GFileEnumerator* entries =
      g_file_enumerate_children(folder, G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_DISPLAY_NAME,
                                G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
  g_object_unref(folder);
  if (!entries) return chosen;
  std::optional<std::string> found;
  bool several = false;
  while (GFileInfo* info = g_file_enumerator_next_file(entries, nullptr, nullptr)) {
    if (picked.filename() == g_file_info_get_display_name(info)) {
      several = several || found.has_value();
      found = (picked.parent_path() / g_file_info_get_name(info)).string();
    }
    g_object_unref(info);
  }
  g_object_unref(entries);
  return found && !several ? *found : chosen;
}

struct PendingChoice {
  std::function<void(std::vector<std::string>)> done;
  std::optional<SuggestedName> suggested{};
  bool existing = false;  // an open dialog: every name it gives is an entry that exists
};

void on_chosen(GtkNativeDialog* native, gint response, gpointer data) {
  std::unique_ptr<PendingChoice> pending(static_cast<PendingChoice*>(data));
  std::vector<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
    for (GSList* at = names; at; at = at->next) {
      const char* name = static_cast<const char*>(at->data);
      chosen.push_back(pending->existing ? entry_shown_as(name) : name);
    }
    g_slist_free_full(names, g_free);
  }
  if (pending->suggested && chosen.size() == 1) {
    const fs::path picked(chosen.front());
    if (picked.filename() == pending->suggested->shown) {
      chosen.front() = (picked.parent_path() / pending->suggested->bytes).string();
    }
  }
  // The emission holds its own reference; the dialog goes once the signal is over.
  g_object_unref(native);
  pending->done(std::move(chosen));
}

void on_message_closed(GtkWidget*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }

class GtkDialogs final : public DialogHost {
 public:
  explicit GtkDialogs(GtkApp& app) : app_(app) {}

  void choose(const std::string& label, const FileDialog& dialog,
              std::function<void(std::vector<std::string>)> done) override {
    const bool save = dialog.kind == FileDialog::Kind::Save;
    const GtkFileChooserAction action = save               ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : dialog.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                           : GTK_FILE_CHOOSER_ACTION_OPEN;
    const std::string title = dialog.title.empty() ? default_title(dialog) : dialog.title;
    const char* accept = toolkit_label(save ? "_Save" : dialog.directory ? "_Select" : "_Open");
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(title.c_str(), parent(label), action, accept, toolkit_label("_Cancel"));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, !save && dialog.multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    for (const auto& filter : dialog.filters) {
      GtkFileFilter* gtk_filter = gtk_file_filter_new();
      gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
      for (const auto& extension : filter.extensions) {
        gtk_file_filter_add_pattern(gtk_filter, pattern_for(extension).c_str());
      }
      gtk_file_chooser_add_filter(chooser, gtk_filter);  // the chooser takes the floating reference
    }
    std::optional<SuggestedName> suggested;
    if (dialog.default_path) suggested = start_at(chooser, *dialog.default_path, save);
    auto* pending = new PendingChoice{std::move(done), std::move(suggested), !save};
    g_signal_connect(native, "response", G_CALLBACK(on_chosen), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  }

  void message(const std::string& label, const MessageDialog& dialog, std::function<void()> done) override {
    const GtkMessageType type = dialog.kind == MessageDialog::Kind::Error     ? GTK_MESSAGE_ERROR
                                : dialog.kind == MessageDialog::Kind::Warning ? GTK_MESSAGE_WARNING
                                                                              : GTK_MESSAGE_INFO;
    const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
    GtkWidget* box = gtk_message_dialog_new(parent(label), flags, type, GTK_BUTTONS_NONE, "%s", dialog.message.c_str());
    gtk_window_set_title(GTK_WINDOW(box), dialog.title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(box), dialog.ok_label.empty() ? toolkit_label("_OK") : dialog.ok_label.c_str(),
                          GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    g_signal_connect(box, "response",
                     G_CALLBACK(+[](GtkDialog* self, gint, gpointer) { gtk_widget_destroy(GTK_WIDGET(self)); }),
                     nullptr);
    // Closed by its button, by Escape or with its window: the page hears once, when the box goes.
    g_signal_connect_data(
        box, "destroy", G_CALLBACK(on_message_closed), new std::function<void()>(std::move(done)),
        +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
        static_cast<GConnectFlags>(0));
    gtk_window_present(GTK_WINDOW(box));
  }

  void alert(const Alert& alert, std::function<void(std::optional<std::string>)> done) override {
    show_alert(alert, std::move(done));
  }

 private:
  GtkWindow* parent(const std::string& label) {
    auto window = std::static_pointer_cast<WebWindow>(app_.get_window(label));
    return window ? window->gtk_window() : nullptr;
  }

  GtkApp& app_;
};

}  // namespace

std::shared_ptr<DialogHost> make_dialog_host(GtkApp& app) { return std::make_shared<GtkDialogs>(app); }

}  // namespace mph::desktop::gtk
