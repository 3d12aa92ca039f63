// The folder chooser of right-click jobs, shown for real on a display (the test runs under Xvfb) and
// answered through the toolkit as a user would: by selecting a folder and pressing a button.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "platform/desktop/gtk/gtk_folder_prompt.h"
#include "tests/fakes/scoped_data_home.h"

namespace {

namespace fs = std::filesystem;

// Answers a folder prompt from inside the main loop that the prompt itself keeps running. A test
// first queues its steps with play, which installs a timeout and returns at once; the
// mph_folder_access call that follows blocks while the timeout finds the visible dialogs and works
// them. Steps run strictly in order, each waiting for its own condition. The test then checks the
// returned answer, the texts gathered on the way and the stored file.
template <class T>
T* find_toplevel(GType type) {
  T* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      found = reinterpret_cast<T*>(l->data);
  g_list_free(all);
  return found;
}

// Walks the widget tree depth first. A button with a text label can add its text twice, once as a
// button and once through its inner label, which does no harm to a membership check.
void collect_labels(GtkWidget* widget, std::vector<std::string>& out) {
  if (GTK_IS_LABEL(widget)) out.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
  // A button without a text label gives null here, which a string can't be built from.
  if (GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget)))
    out.emplace_back(gtk_button_get_label(GTK_BUTTON(widget)));
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* l = children; l; l = l->next) collect_labels(GTK_WIDGET(l->data), out);
    g_list_free(children);
  }
}

bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// One user step: waits (on the main loop, without a time budget of its own) until `ready` holds, then acts.
struct Step {
  // Asked again at each tick until it returns true, so it may keep a state of its own.
  std::function<bool()> ready;
  std::function<void()> act;
};

void play(std::vector<Step> steps) {
  // On the heap because the timeout uses it after play has returned; the tick that finds it empty
  // deletes it.
  auto* script = new std::vector<Step>(std::move(steps));
  g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<std::vector<Step>*>(data);
        if (s->empty()) {
          delete s;
          return G_SOURCE_REMOVE;
        }
        if (!s->front().ready()) return G_SOURCE_CONTINUE;
        // Copied before the erase, which destroys the element whose action is about to run. At
        // most one step acts per tick, so GTK gets to handle the result in between.
        auto step = s->front();
        s->erase(s->begin());
        step.act();
        return G_SOURCE_CONTINUE;
      },
      script);
}

GtkFileChooserDialog* chooser() { return find_toplevel<GtkFileChooserDialog>(GTK_TYPE_FILE_CHOOSER_DIALOG); }
GtkMessageDialog* refusal_box() { return find_toplevel<GtkMessageDialog>(GTK_TYPE_MESSAGE_DIALOG); }

Step choose(const std::string& folder) {
  return {[] { return chooser() != nullptr; },
          [folder] { gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser()), folder.c_str()); }};
}

// The chooser loads a folder's listing in the background and can drop a selection made while an earlier
// listing was still loading, so a loaded machine can need the selection made again: once a second until it holds.
Step accept_when_selected(const std::string& folder) {
  // The counter lives in the stored step and grows with each poll that finds another selection. At
  // 50 ms a tick, polls 1 to 19 just look and poll 20 selects again, about a second in.
  return {[folder, ticks = 0]() mutable {
            auto* c = chooser();
            if (!c) return false;
            gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(c));
            const bool selected = name && folder == name;
            // The chooser returns a newly allocated name, or null when nothing is selected; g_free
            // takes both.
            g_free(name);
            if (!selected && ++ticks % 20 == 0) gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(c), folder.c_str());
            return selected;
          },
          [] { gtk_dialog_response(GTK_DIALOG(chooser()), GTK_RESPONSE_ACCEPT); }};
}

class FolderChooser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
    mph::desktop::register_folder_prompt();
  }
  mph::testing::ScopedDataHome home{"folder-chooser"};
  std::string folder(const std::string& name) {
    const auto path = home.base() / "jobs" / name;
    // Made on disk first, because the chooser is to select an existing folder.
    fs::create_directories(path);
    return path.string();
  }
};

TEST_F(FolderChooser, ShowsItsTextsRefusesTheParentAndTakesTheFolder) {
  // The space, percent sign and quotes show whether the name passes unchanged through the prompt's
  // texts.
  const auto wanted = folder("50% \"off\"");
  const auto parent = fs::path(wanted).parent_path().string();
  std::vector<std::string> shown, refusal;
  std::string title;
  // The order follows the dialogue: read the texts, accept the parent, dismiss the refusal, then
  // accept the wanted folder. The steps write to locals by reference, which stay alive during the
  // blocking call below.
  play({{[] { return chooser() != nullptr; },
         [&] {
           title = gtk_window_get_title(GTK_WINDOW(chooser()));
           collect_labels(GTK_WIDGET(chooser()), shown);
         }},
        choose(parent),
        accept_when_selected(parent),
        {[] { return refusal_box() != nullptr; },
         [&] {
           gchar* text = nullptr;
           g_object_get(refusal_box(), "text", &text, nullptr);
           refusal.emplace_back(text ? text : "");
           g_free(text);
           gtk_dialog_response(GTK_DIALOG(refusal_box()), GTK_RESPONSE_OK);
         }},
        choose(wanted),
        accept_when_selected(wanted)});
  // Must come after play, since nothing else would answer the chooser.
  EXPECT_TRUE(mph_folder_access(wanted.c_str(), true));
  EXPECT_EQ(title, "Allow Folder Access");
  EXPECT_TRUE(contains(shown, "Allow Morphelio to read files in “50% \"off\"” and save converted files next to them."));
  EXPECT_TRUE(contains(shown, "Allow Access"));
  EXPECT_EQ(refusal, std::vector<std::string>{
                         "Select “50% \"off\"” to allow reading the originals and saving conversions beside them."});
  EXPECT_TRUE(fs::exists(home.data() / "folder-access.json"));
}

TEST_F(FolderChooser, CancelStoresNothing) {
  const auto wanted = folder("cancelled");
  play(
      {{[] { return chooser() != nullptr; }, [] { gtk_dialog_response(GTK_DIALOG(chooser()), GTK_RESPONSE_CANCEL); }}});
  EXPECT_FALSE(mph_folder_access(wanted.c_str(), true));
  EXPECT_FALSE(fs::exists(home.data() / "folder-access.json"));
  // No steps are left to press a button, so this call has to return without a chooser.
  EXPECT_FALSE(mph_folder_access(wanted.c_str(), false));
}

}  // namespace
