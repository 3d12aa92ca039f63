#include <gtest/gtest.h>

#include <string>

#include "editor/core/editor.h"
#include "tests/fakes/editor_ports.h"

namespace mph::editor {
namespace {

void no_edit_completion(void*, const char*) {}

// A quick-edit editor of one 10 s clip, opened in trim mode.
struct Opened {
  testing_support::EditorPortsScope ports;
  std::shared_ptr<Editor> editor;
  Opened() {
    Callbacks c;
    c.edit_completion = no_edit_completion;
    editor = Editor::create(json{{"files", {"/m/clip.mp4"}},
                                 {"mode", "trim"},
                                 {"metadata", {{{"duration", 10}, {"video", true}, {"width", 1280}, {"height", 720}}}}},
                            c, nullptr);
    open_editors().push_back(editor);
  }
  ~Opened() {
    editor->cancel();
    ports.scheduler.advance(1);
  }
};

// Leaving trim for crop and coming back keeps the timeline's edit, undo history and zoom; a mode the editor does
// not have changes nothing, and an edit given with the switch becomes the shown file's edit.
TEST(EditorModes, SwitchingKeepsEachModesEdit) {
  Opened o;
  Editor& e = *o.editor;
  TrimModel& trim = e.trim();
  trim.set_position(4);
  trim.zoom_in();
  trim.snip();
  ASSERT_EQ(trim.cuts(), std::vector<double>{4});

  e.switch_mode("rotate", json());
  EXPECT_EQ(e.mode(), "trim");

  const json crop = {{"x", 100}, {"y", 50}, {"width", 640}, {"height", 360}};
  e.switch_mode("crop", json{{"crop", crop}, {"trim", e.current_edit()["trim"]}});
  EXPECT_EQ(e.mode(), "crop");
  EXPECT_EQ(e.current_edit()["crop"], crop);
  EXPECT_EQ(e.crop_fields()["width"], "640");

  e.switch_mode("trim", "not an edit");
  EXPECT_EQ(trim.cuts(), std::vector<double>{4});
  EXPECT_EQ(trim.zoom_factor(), 2);
  ASSERT_TRUE(trim.can_undo());
  trim.undo();
  EXPECT_TRUE(trim.cuts().empty());
  EXPECT_EQ(e.all_edits()["/m/clip.mp4"]["crop"], crop) << "the crop stays in the file's edit";
}

}  // namespace
}  // namespace mph::editor
