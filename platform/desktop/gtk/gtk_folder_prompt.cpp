/*
 * Asks the user for a folder in a modal GTK chooser and installs that chooser as the editor's
 * folder prompt. The question supplies the texts, the starting folder and a refusal check. A
 * refused pick brings a warning and then the same chooser again, so the answer is a path the check
 * let through, or empty when the user backs out.
 */
#include "platform/desktop/gtk/gtk_folder_prompt.h"

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "platform/desktop/gtk/gtk_host.h"

namespace mph::desktop {

namespace {

class GtkFolderPrompt final : public editor::FolderPrompt {
 public:
  // Modal: the right-click workflow waits for the answer on the main thread.
  std::optional<std::string> ask(const editor::FolderQuestion& q) override {
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(q.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                    gtk::toolkit_label("_Cancel"), GTK_RESPONSE_CANCEL, nullptr, nullptr);
    // Added on its own so a name with an underscore is not read as a mnemonic.
    GtkWidget* allow = gtk_dialog_add_button(GTK_DIALOG(dialog), "", GTK_RESPONSE_ACCEPT);
    gtk_button_set_use_underline(GTK_BUTTON(allow), FALSE);
    gtk_button_set_label(GTK_BUTTON(allow), q.button.c_str());
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_create_folders(chooser, FALSE);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    GtkWidget* message = gtk_label_new(nullptr);
    gtk_label_set_text(GTK_LABEL(message), q.message.c_str());  // plain text: no markup, no format
    gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
    gtk_widget_set_name(message, "folder-access-message");
    gtk_file_chooser_set_extra_widget(chooser, message);
    // Selects the folder itself within its parent, so accepting at once answers with it.
    gtk_file_chooser_set_filename(chooser, q.folder.c_str());

    std::optional<std::string> chosen;
    // Cancel, Escape and closing the window give other responses, which end the loop with chosen
    // still empty.
    while (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      gchar* name = gtk_file_chooser_get_filename(chooser);
      if (name == nullptr) break;
      std::string path(name);
      g_free(name);
      const auto refusal = q.refusal(path);
      if (!refusal) {
        chosen = path;
        break;
      }
      // The "%s" keeps a percent sign in the refusal, as in a folder named "50%", from being read
      // as a format.
      GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(dialog), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK,
                                              "%s", refusal->c_str());
      gtk_dialog_run(GTK_DIALOG(box));
      gtk_widget_destroy(box);
    }
    gtk_widget_destroy(dialog);
    return chosen;
  }
};

}  // namespace

std::unique_ptr<editor::FolderPrompt> make_folder_prompt() { return std::make_unique<GtkFolderPrompt>(); }

void register_folder_prompt() {
  // Made once and never deleted, so the pointer held in the ports stays valid until the process
  // ends.
  static auto* prompt = make_folder_prompt().release();
  // Starts from the current ports so that the others stay installed.
  auto ports = editor::ports();
  ports.folder_prompt = prompt;
  editor::install_ports(std::move(ports));
}

}  // namespace mph::desktop
