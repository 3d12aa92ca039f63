// The alert of background jobs on a real display (the test runs under Xvfb), answered by pressing one of its
// buttons as a user would.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/gtk/gtk_alert.h"

namespace {

// Shows an alert, finds its dialog among GTK's top-level windows and answers it, with the test
// itself turning the default main context. The callback given to show_alert stores the answer in
// locals, and run_until iterates the context until those locals, or the dialog's state, meet a
// condition. The first alert is answered through a button, the second by a delete-event response.
GtkMessageDialog* shown_alert() {
  GtkMessageDialog* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  // There is no early exit, so with several visible message dialogs the last in the list is
  // returned.
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      found = GTK_MESSAGE_DIALOG(l->data);
  // Frees the list cells alone; the windows still belong to GTK.
  g_list_free(all);
  return found;
}

std::vector<GtkButton*> buttons_of(GtkMessageDialog* alert) {
  std::vector<GtkButton*> out;
  // Relies on the alert numbering its responses 0, 1, 2 without a gap: the first number without a
  // button ends the search.
  for (gint response = 0;; ++response) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(alert), response);
    if (!button) return out;
    out.push_back(GTK_BUTTON(button));
  }
}

// Runs the default context until `done` holds; the test's own limit stands behind it.
void run_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

TEST(Alert, ShowsPlainTextWithoutAParentAndReportsTheLabelPressed) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
  // The tags, ampersand, percent sign and underscore would each change on screen if the text were
  // read as markup, a format string or a mnemonic.
  const mph::desktop::Alert alert{
      "<b>PNG → JPG</b> needs FFmpeg", "Add it & go on: 50% <i>done</i>", {"Add _FFmpeg", "Try anyway", "Cancel"}};
  bool answered = false;
  std::optional<std::string> label;
  mph::desktop::gtk::show_alert(alert, [&](std::optional<std::string> chosen) {
    answered = true;
    label = std::move(chosen);
  });
  run_until([] { return shown_alert() != nullptr && gtk_widget_get_mapped(GTK_WIDGET(shown_alert())); });
  GtkMessageDialog* box = shown_alert();
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(box)), nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "<b>PNG → JPG</b> needs FFmpeg");
  gchar* text = nullptr;
  // Starts as TRUE so that the later FALSE must come from the property.
  gboolean markup = TRUE;
  g_object_get(box, "text", &text, "use-markup", &markup, nullptr);
  EXPECT_STREQ(text, "Add it & go on: 50% <i>done</i>");
  EXPECT_FALSE(markup);
  g_free(text);
  const auto buttons = buttons_of(box);
  // Stops the test here on a wrong count, since the buttons are indexed below.
  ASSERT_EQ(buttons.size(), 3u);
  std::vector<std::string> labels;
  for (auto* button : buttons) labels.emplace_back(gtk_button_get_label(button));
  EXPECT_EQ(labels, (std::vector<std::string>{"Add _FFmpeg", "Try anyway", "Cancel"}));
  EXPECT_FALSE(gtk_button_get_use_underline(buttons[0]));

  gtk_button_clicked(buttons[1]);
  run_until([&] { return answered; });
  EXPECT_EQ(label, "Try anyway");
  EXPECT_EQ(shown_alert(), nullptr);

  // Closed without a button (Escape, the window manager): no label.
  answered = false;
  mph::desktop::gtk::show_alert({"Couldn't convert this file", "broken.png: bad", {"Open in Morphelio", "Close"}},
                                [&](std::optional<std::string> chosen) {
                                  answered = true;
                                  label = std::move(chosen);
                                });
  run_until([] { return shown_alert() != nullptr; });
  gtk_dialog_response(GTK_DIALOG(shown_alert()), GTK_RESPONSE_DELETE_EVENT);
  run_until([&] { return answered; });
  EXPECT_EQ(label, std::nullopt);
}

}  // namespace
