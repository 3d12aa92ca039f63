#include "platform/desktop/gtk/gtk_alert.h"

#include <gtk/gtk.h>

#include <memory>
#include <utility>
#include <vector>

namespace mph::desktop::gtk {
namespace {

struct PendingAlert {
  std::vector<std::string> buttons;
  std::optional<std::string> chosen;
  std::function<void(std::optional<std::string>)> done;
};

}  // namespace

void show_alert(const Alert& alert, std::function<void(std::optional<std::string> label)> done) {
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                          alert.message.c_str());
  gtk_window_set_title(GTK_WINDOW(box), alert.title.c_str());
  // The box has no parent: it stands on its own in the task switcher and above other windows.
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(box), FALSE);
  // Labels are the page's text as it is: no mnemonics, so "_" stays an underscore.
  for (std::size_t index = 0; index < alert.buttons.size(); ++index) {
    GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(box), "", static_cast<gint>(index));
    gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
    gtk_button_set_label(GTK_BUTTON(button), alert.buttons[index].c_str());
  }
  if (!alert.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(box), 0);
  auto* pending = new PendingAlert{alert.buttons, std::nullopt, std::move(done)};
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                     auto* waiting = static_cast<PendingAlert*>(data);
                     if (response >= 0 && static_cast<std::size_t>(response) < waiting->buttons.size())
                       waiting->chosen = waiting->buttons[static_cast<std::size_t>(response)];
                     gtk_widget_destroy(GTK_WIDGET(self));
                   }),
                   pending);
  // Closed by a button, by Escape or by the window manager: the caller hears once, when the box goes.
  g_signal_connect_data(
      box, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* waiting = static_cast<PendingAlert*>(data);
        auto finish = std::exchange(waiting->done, nullptr);
        if (finish) finish(waiting->chosen);
      }),
      pending, +[](gpointer data, GClosure*) { delete static_cast<PendingAlert*>(data); },
      static_cast<GConnectFlags>(0));
  gtk_window_present(GTK_WINDOW(box));
}

}  // namespace mph::desktop::gtk
