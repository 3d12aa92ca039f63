// The embedded editor's updates as the page sends them, the editor's views a recording view.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "editor/core/editor.h"
#include "tests/fakes/editor_ports.h"

namespace mph::editor {
namespace {

using testing_support::EditorPortsScope;
using testing_support::RecordingView;

// Serves as the callbacks' context and keeps what reaches the page: the messages in the order sent
// and the number of releases. A count, unlike a flag, shows a release that happens twice.
struct Page {
  std::vector<json> messages;
  int releases = 0;
};

// Parsing throws on malformed text, so whatever is recorded was valid JSON.
void message(void* c, const char* text) { static_cast<Page*>(c)->messages.push_back(json::parse(text)); }
void released(void* c) { ++static_cast<Page*>(c)->releases; }

// One embedded editor over a web view 628 points high.
struct Embedded {
  // The ports and the page stand before the editor because members are destroyed in reverse order:
  // the editor's handle goes first, while what its callbacks point to still exists.
  EditorPortsScope ports;
  Page page;
  std::shared_ptr<Editor> editor;
  RecordingView* view = nullptr;

  // Adds two files, the embedded flag and an id to the options, so a test names just what it
  // varies. These keys overwrite the same ones passed in.
  explicit Embedded(json options = json::object()) {
    options["files"] = {"/a.png", "/b.png"};
    options["embedded"] = true;
    options["editorId"] = "e";
    Callbacks c;
    c.context = &page;
    c.embedded_request = message;
    c.embedded_release = released;
    editor = Editor::create(options, c, nullptr);
    open_editors().push_back(editor);
    // Taken right after create, before another view can become the last one.
    view = ports.views.last;
    // A viewport height of 600 thus leaves a strip of 28. Tests that send no viewportHeight have
    // no strip, and their rectangles arrive unmoved.
    view->coordinate_height = 628;
  }
  // Also runs after tests that have detached already, where the second disposal must not release
  // again. The queued turns run here while the ports are still alive.
  ~Embedded() {
    editor->dispose_embedded();
    ports.scheduler.run_turns();
  }
  void update(const json& document) { editor->update_embedded(document); }
  // The actions in the order sent. A message without one appears as an empty string, so it still
  // counts towards the size.
  std::vector<std::string> actions() const {
    std::vector<std::string> names;
    for (const auto& m : page.messages) names.push_back(m.value("action", ""));
    return names;
  }
};

json rect(double x, double y, double w, double h) { return {{"x", x}, {"y", y}, {"width", w}, {"height", h}}; }

// The cases in turn: no viewport height, so no strip; a strip of 628 - 600 = 28, which takes y
// from 10 to 38; a viewport taller than the view, which must not shift upwards; negative sizes,
// which become 0; and absent numbers, which read as 0.
TEST(EmbeddedUpdate, PageRectanglesLandBelowTheStripAboveTheViewport) {
  const struct {
    json update;
    HostRect root;
  } cases[] = {
      {{{"rect", rect(4, 10, 200, 100)}}, {4, 10, 200, 100}},
      {{{"viewportHeight", 600}, {"rect", rect(4, 10, 200, 100)}}, {4, 38, 200, 100}},
      {{{"viewportHeight", 700}, {"rect", rect(4, 10, 200, 100)}}, {4, 10, 200, 100}},
      {{{"rect", rect(4, 10, -20, -1)}}, {4, 10, 0, 0}},
      {{{"rect", {{"width", 30}}}}, {0, 0, 30, 0}},
  };
  for (const auto& c : cases) {
    // A new editor for each case, since a viewport height stays in force for later updates and
    // would carry over into the next case.
    Embedded e;
    e.update(c.update);
    ASSERT_EQ(e.view->placements.size(), 1u) << c.update;
    EXPECT_EQ(e.view->placements[0].root, c.root) << c.update;
  }
}

TEST(EmbeddedUpdate, ControlsAndOutputPaneStandApartOnlyWhenAsked) {
  Embedded e;
  e.update({{"rect", rect(0, 0, 300, 200)},
            {"controlsRect", rect(0, 210, 300, 40)},
            {"split", true},
            {"afterRect", rect(310, 0, 300, 200)}});
  // The second update carries the same keys, but null is no object and split is false, so even a
  // valid afterRect is ignored. Both panes have to go rather than stay from the first update.
  e.update(
      {{"rect", rect(0, 0, 300, 200)}, {"controlsRect", nullptr}, {"split", false}, {"afterRect", rect(1, 1, 1, 1)}});
  ASSERT_EQ(e.view->placements.size(), 2u);
  EXPECT_EQ(e.view->placements[0].controls, (HostRect{0, 210, 300, 40}));
  EXPECT_EQ(e.view->placements[0].after, (HostRect{310, 0, 300, 200}));
  EXPECT_EQ(e.view->placements[1].controls, std::nullopt);
  EXPECT_EQ(e.view->placements[1].after, std::nullopt);
}

TEST(EmbeddedUpdate, AnActionAppliesNoGeometryButTheGeometryIsKept) {
  Embedded e(json{{"mode", "preview"}});  // without compression "open-quality" opens nothing
  // These three actions return before the geometry is applied. "detach" is left out because it
  // disposes the editor, and has tests of its own.
  for (const char* action : {"commit", "refresh", "open-quality"}) {
    e.update({{"action", action}, {"rect", rect(9, 9, 9, 9)}, {"visible", false}, {"exclusions", json::array()}});
  }
  EXPECT_TRUE(e.view->placements.empty());
  EXPECT_TRUE(e.view->shows.empty());
  EXPECT_TRUE(e.view->cuts.empty());
  // The remembered geometry has neither the action nor duplicates: the three updates merged into
  // the same keys.
  EXPECT_EQ(e.editor->inline_geometry(),
            (json{{"rect", rect(9, 9, 9, 9)}, {"visible", false}, {"exclusions", json::array()}}));
  // The spacing is held between 0 and 64, so 100 gives 64 and -5 gives 0.
  e.update({{"controlSpacing", 100}});
  EXPECT_EQ(e.editor->control_spacing(), 64);
  e.update({{"controlSpacing", -5}});
  EXPECT_EQ(e.editor->control_spacing(), 0);
  // Sent without an action, the same key now reaches the view. The single entry also shows that
  // the three updates above added none.
  e.update({{"visible", false}});
  EXPECT_EQ(e.view->shows, std::vector<bool>{false});
}

TEST(EmbeddedUpdate, RegionsAreCutFromEachViewTheyMeetInItsOwnCoordinates) {
  Embedded e;
  // Sticks out 20 points to the right of the root and 10 above it, yet is expected whole, because
  // clipping its box would change the ellipse. It ends at y 30 and so misses the controls at 210.
  const json circle = {{"x", 280}, {"y", -10}, {"width", 40}, {"height", 40}, {"shape", "circle"}};
  // Covers x 250 to 350 and y 150 to 350, so it meets both views. The root keeps 50 x 50 of it. In
  // the controls it starts at 150 - 210 = -60 and is clipped to their full height of 40.
  const json menu = {{"x", 250}, {"y", 150}, {"width", 100}, {"height", 200}};
  // Lies inside the root but must show up in neither of its lists, since a native close button
  // cuts no hole.
  const json native = {{"x", 10}, {"y", 10}, {"width", 20}, {"height", 20}, {"shape", "circle"}, {"nativeClose", true}};
  e.update({{"rect", rect(0, 0, 300, 200)},
            {"controlsRect", rect(0, 210, 300, 40)},
            {"exclusions", {circle, menu, native}},
            {"labelRects", {rect(20, 220, 30, 10)}}});
  ASSERT_EQ(e.view->cuts.size(), 1u);
  const auto& cut = e.view->cuts[0];
  EXPECT_EQ(cut.root.circles, (std::vector<HostRect>{{280, -10, 40, 40}})) << "a round region whole";
  EXPECT_EQ(cut.root.rects, (std::vector<HostRect>{{250, 150, 50, 50}})) << "a menu clipped to the root";
  // Exclusions come before labels. The label's y of 220 is 10 within the controls, which start at
  // 210.
  EXPECT_EQ(cut.controls.rects, (std::vector<HostRect>{{250, 0, 50, 40}, {20, 10, 30, 10}}));
  EXPECT_TRUE(cut.controls.circles.empty());
  // Without a split there is no output pane, so nothing is cut from it.
  EXPECT_EQ(cut.after, HostHoles{});
  // Brings no rectangles, so the frames of the first update still apply. The label's hole goes
  // too, as labels are not carried over from one update to the next.
  e.update({{"exclusions", json::array()}});
  EXPECT_EQ(e.view->cuts.back().root, HostHoles{});
  EXPECT_EQ(e.view->cuts.back().controls, HostHoles{});
}

TEST(EmbeddedUpdate, EachExclusionGetsAnInputPanelThatHandsThePointerToThePage) {
  Embedded e;
  // The strip takes y from 10 to 38. The 6 points around a native button then give an origin of
  // (14, 32) and a size of 16 + 12 = 28.
  const json close = {{"x", 20}, {"y", 10}, {"width", 16}, {"height", 16}, {"shape", "circle"}, {"nativeClose", true}};
  // Round but not native, so its frame keeps its size. Being disabled costs it the pointing hand,
  // though it still has a panel to take the pointer.
  const json off = {{"x", 40}, {"y", 10}, {"width", 16}, {"height", 16}, {"shape", "circle"}, {"enabled", false}};
  const json menu = {{"x", 100}, {"y", 50}, {"width", 80}, {"height", 120}};
  e.update({{"viewportHeight", 600}, {"rect", rect(0, 0, 300, 200)}, {"exclusions", {close, off, menu}}});
  // Does not repeat the viewport height, so an equal menu panel shows that the strip of 28 is
  // still applied. The label rectangle must add no panel.
  e.update({{"exclusions", {menu}}, {"labelRects", {rect(1, 1, 5, 5)}}});
  ASSERT_EQ(e.view->panels.size(), 2u);
  const auto& three = e.view->panels[0];
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0].frame, (HostRect{14, 32, 28, 28})) << "6 points larger on every side";
  EXPECT_EQ(three[0].control, "remove");
  EXPECT_TRUE(three[0].pointing_hand);
  // The region has no title, so the fallback text is used. A menu, being no round region, has no
  // tooltip.
  EXPECT_EQ(three[0].tooltip, "Remove file");
  EXPECT_FALSE(three[1].pointing_hand);
  EXPECT_EQ(three[1].frame, (HostRect{40, 38, 16, 16}));
  EXPECT_EQ(three[2].control, "menu");
  EXPECT_EQ(three[2].tooltip, "");
  EXPECT_EQ(e.view->panels[1], (std::vector<InputPanel>{three[2]})) << "three, then one";

  e.page.messages.clear();
  // The point is in the coordinate view: y 98 less the strip of 28 is 70 for the page. Without a
  // scroll delta the message must hold no delta members.
  e.editor->overlay_input("menu", "press", 120, 98);
  e.editor->overlay_input("menu", "scroll", 120, 98, ScrollDelta{0, 3.5, true});
  // A delta that is not precise is reported in mode 1, the precise one above in mode 0. The signs
  // pass through unchanged.
  e.editor->overlay_input("menu", "scroll", 120, 98, ScrollDelta{-1, 0, false});
  // The JSON library compares integers and floating numbers by value, so 120 here matches the
  // double the editor sends.
  EXPECT_EQ(
      e.page.messages,
      (std::vector<json>{{{"action", "overlay-input"}, {"kind", "press"}, {"control", "menu"}, {"x", 120}, {"y", 70}},
                         {{"action", "overlay-input"},
                          {"kind", "scroll"},
                          {"control", "menu"},
                          {"x", 120},
                          {"y", 70},
                          {"deltaX", 0},
                          {"deltaY", 3.5},
                          {"deltaMode", 0}},
                         {{"action", "overlay-input"},
                          {"kind", "scroll"},
                          {"control", "menu"},
                          {"x", 120},
                          {"y", 70},
                          {"deltaX", -1},
                          {"deltaY", 0},
                          {"deltaMode", 1}}}));
}

TEST(EmbeddedUpdate, SuspendingSendsThePendingRequestFirstAndResumingTheOneAskedMeanwhile) {
  Embedded e;
  // Lets what opening the editor scheduled go out, then drops it, so that the counts below start
  // from nothing.
  e.ports.scheduler.advance(1);
  e.page.messages.clear();
  e.editor->schedule_preview();
  // The clock has not moved since the preview was scheduled, so a message here can only come from
  // the suspension sending it early.
  e.update({{"suspended", true}});
  EXPECT_EQ(e.actions(), std::vector<std::string>{"preview"});
  EXPECT_FALSE(e.editor->slider_enabled());
  // Asked twice while suspended: nothing may go out until the editor resumes, and then one request
  // stands for both.
  e.editor->schedule_preview();
  e.editor->schedule_preview();
  e.ports.scheduler.advance(1);
  EXPECT_EQ(e.actions().size(), 1u);
  e.update({{"suspended", false}});
  e.ports.scheduler.advance(1);
  EXPECT_EQ(e.actions(), (std::vector<std::string>{"preview", "preview"}));
}

// The page's "mode" switches animated, except with reduced motion or hidden views; the mode already shown
// switches nothing.
TEST(EmbeddedUpdate, AModeUpdateSwitchesAnimatedUnlessMotionIsReducedOrTheViewsHidden) {
  // Each case has an update sent beforehand, the reduced motion setting and the expected switches,
  // where true means animated.
  const struct {
    json first;
    bool reduced;
    std::vector<bool> switches;
  } cases[] = {
      {json::object(), false, {true}},
      {json::object(), true, {false}},
      {{{"visible", false}}, false, {false}},
  };
  for (const auto& c : cases) {
    // Starts in compress, so the update to trim is a real change of mode.
    Embedded e(json{{"mode", "compress"}});
    e.ports.media.reduced_motion = c.reduced;
    e.update(c.first);
    e.update({{"mode", "trim"}, {"edit", {{"trim", {{"start", 1}, {"end", 2}}}}}});
    // Names the mode already shown. The expected lists have one entry, so a second switch,
    // animated or not, would fail the comparison.
    e.update({{"mode", "trim"}});
    EXPECT_EQ(e.editor->mode(), "trim");
    EXPECT_EQ(e.view->mode_switches, c.switches) << c.first << c.reduced;
  }
}

// The tool buttons are the offered tools; one of another mode asks the page for that mode, the one of the
// mode shown confirms it, compact tools open the popout instead, and nothing goes while suspended.
TEST(EmbeddedUpdate, AToolButtonAsksForItsModeConfirmsTheModeShownOrOpensThePopout) {
  // The tools come in the fixed order compress, crop, trim, whatever order the options have.
  EXPECT_EQ(Embedded(json{{"crop", true}, {"trim", true}, {"canAdjustCompression", true}}).editor->embedded_tools(),
            (std::vector<std::string>{"compress", "crop", "trim"}));
  // Without a mode the editor compresses, and compression is then offered whatever the page allows.
  EXPECT_EQ(Embedded(json{{"trim", true}}).editor->embedded_tools(), (std::vector<std::string>{"compress", "trim"}));
  // In preview mode compression depends on canAdjustCompression, which is absent here, so trim is
  // left alone.
  EXPECT_EQ(Embedded(json{{"mode", "preview"}, {"trim", true}}).editor->embedded_tools(),
            std::vector<std::string>{"trim"});

  // Trim fields only commit over a file with a length.
  Embedded e(json{{"mode", "preview"},
                  {"trim", true},
                  {"canAdjustCompression", true},
                  {"metadata", {{{"duration", 10}}, {{"duration", 10}}}}});
  e.ports.scheduler.advance(1);
  e.page.messages.clear();
  // The sequence starts in preview, so this press asks the page for trim. The update after it is
  // the page's answer, and the second press on the same button then confirms, which the page
  // receives as "primary".
  e.editor->embedded_mode("trim");
  e.update({{"mode", "trim"}});
  e.editor->embedded_mode("trim");
  e.update({{"suspended", true}});
  // While suspended a press on another tool must send nothing, which is why two messages are
  // expected below.
  e.editor->embedded_mode("compress");
  ASSERT_EQ(e.actions(), (std::vector<std::string>{"mode", "primary"}));
  EXPECT_EQ(e.page.messages[0]["mode"], "trim");
  // Resumes and turns compact tools on in one update, so the next press opens the popout by itself
  // without going through the page.
  e.update({{"suspended", false}, {"compactTools", true}});
  e.editor->embedded_mode("compress");
  EXPECT_TRUE(e.editor->popout_open());
  EXPECT_EQ(e.actions().size(), 2U) << "a compact tool opens the popout and asks for nothing";
}

// "open-quality" lifts the views into the popout for the strength; while it is open the page's geometry only
// waits, and finishing it puts the views at the latest geometry and tells the page the mode it leaves.
TEST(EmbeddedUpdate, ThePopoutKeepsThePagesGeometryForItsCloseAndReportsTheMode) {
  {
    Embedded e(json{{"mode", "preview"}});
    e.view->events.clear();
    e.update({{"action", "open-quality"}});
    EXPECT_FALSE(e.editor->popout_open()) << "no compression, no popout";
    EXPECT_TRUE(e.view->events.empty());
  }
  Embedded e({{"mode", "preview"}, {"canAdjustCompression", true}});
  // Gives the views a first geometry, with one exclusion. The geometry sent later differs from it,
  // so the close shows which of the two was kept.
  e.update({{"rect", rect(0, 0, 300, 200)}, {"exclusions", json::array({rect(10, 10, 20, 20)})}});
  e.ports.scheduler.advance(1);
  e.page.messages.clear();
  // The recorders are emptied so that the checks below see only what happens once the popout is
  // asked for. The list of shows needs no clearing, as no "visible" has been sent yet.
  e.view->events.clear();
  e.view->placements.clear();
  e.view->panels.clear();
  e.update({{"action", "open-quality"}});
  ASSERT_TRUE(e.editor->popout_open());
  EXPECT_EQ(e.editor->mode(), "compress");
  EXPECT_EQ(e.view->mode_switches.back(), false) << "the popout switches at once";
  // A second request while the popout is open must do nothing: the events checked after the close
  // hold "popout compress" once.
  e.update({{"action", "open-quality"}});
  // Mixes geometry, which has to wait, with a strength, which belongs to the settings and is
  // applied before the popout is considered.
  e.update({{"rect", rect(5, 6, 200, 100)}, {"visible", true}, {"exclusions", json::array()}, {"strength", 70}});
  EXPECT_TRUE(e.view->placements.empty());
  EXPECT_TRUE(e.view->shows.empty());
  EXPECT_TRUE(e.view->panels.empty());
  EXPECT_EQ(e.editor->slider(), 70) << "settings still apply";

  e.editor->cancel();  // Escape and the close and done buttons
  EXPECT_FALSE(e.editor->popout_open());
  EXPECT_EQ(e.view->events, (std::vector<std::string>{"popout compress", "popout closed"}));
  // One placement, at the later rectangle: closing replays the merged geometry once, not each
  // update that waited.
  ASSERT_EQ(e.view->placements.size(), 1u);
  EXPECT_EQ(e.view->placements[0].root, (HostRect{5, 6, 200, 100}));
  EXPECT_EQ(e.view->shows, std::vector<bool>{true});
  ASSERT_EQ(e.view->panels.size(), 1u);
  // The empty exclusion list is replayed as well and arrives as a set without panels, replacing
  // the earlier one.
  EXPECT_TRUE(e.view->panels[0].empty());
  ASSERT_FALSE(e.page.messages.empty());
  // The editor began in preview but reports compress, because dismissing goes back to compress
  // wherever compression is available.
  EXPECT_EQ(e.page.messages.back(), (json{{"action", "mode"}, {"mode", "compress"}}));
  e.editor->finish_popout();
  EXPECT_EQ(e.page.messages.back().value("action", ""), "mode");
  const auto names = e.actions();
  EXPECT_EQ(std::count(names.begin(), names.end(), "mode"), 1) << "finishing a closed popout sends nothing";
}

TEST(EmbeddedUpdate, NoPopoutWhileSuspendedOrWithoutAPageAndADetachClosesIt) {
  {
    Embedded e(json{{"canAdjustCompression", true}});
    // Both keys are in one update. The suspension is applied before the action, so the popout is
    // already refused.
    e.update({{"suspended", true}, {"action", "open-quality"}});
    EXPECT_FALSE(e.editor->popout_open());
    e.update({{"suspended", false}});
    // Makes the recording view decline the popout. The editor must then leave its own flag unset,
    // or later geometry would wait for a close that never comes.
    e.view->popout_host = false;
    e.update({{"action", "open-quality"}});
    EXPECT_FALSE(e.editor->popout_open());
  }
  Embedded e(json{{"canAdjustCompression", true}});
  e.view->events.clear();
  e.update({{"action", "open-quality"}});
  ASSERT_TRUE(e.editor->popout_open());
  e.ports.scheduler.advance(1);
  e.page.messages.clear();
  e.update({{"action", "detach"}});
  EXPECT_FALSE(e.editor->popout_open());
  // The popout closes before the view itself does.
  EXPECT_EQ(e.view->events, (std::vector<std::string>{"popout compress", "popout closed", "close"}));
  // Disposal does not go through finish_popout, which is the place that reports the mode.
  EXPECT_TRUE(e.page.messages.empty()) << "a detach reports no mode";
  EXPECT_EQ(e.page.releases, 1);
}

TEST(EmbeddedUpdate, ADetachReleasesOnceAndNothingIsSentAfterwards) {
  Embedded e;
  e.ports.scheduler.advance(1);
  e.page.messages.clear();
  // Disposes three times, twice through the page's action and once directly. The release callback
  // hands back the page's context, so it may run just once.
  e.update({{"action", "detach"}});
  e.update({{"action", "detach"}});
  e.editor->dispose_embedded();
  EXPECT_EQ(e.page.releases, 1);
  // The request callback is cleared, so the cancel and the elapsed time below have nothing to send
  // through.
  EXPECT_EQ(e.editor->callbacks().embedded_request, nullptr);
  e.editor->cancel();
  e.ports.scheduler.advance(1);
  EXPECT_TRUE(e.page.messages.empty());
}

TEST(EmbeddedUpdate, TheTrimOfThePagesEditIsTakenOverAndOnlyAPlayChangeMovesTheSource) {
  // One metadata entry for each of the two files. The length of 10 is what an absent end falls
  // back to in the last step.
  json options = {{"mode", "trim"}, {"metadata", {{{"duration", 10}}, {{"duration", 10}}}}};
  Embedded e(options);
  e.ports.scheduler.advance(1);
  const json five = {{"start", 1}, {"end", 5}};
  // The steps build on each other: a new trim, the same again, an edit that is no object, no edit,
  // new cuts, a removed part, and an edit without a trim. The removed part leaves the range at 1
  // to 5 but changes what plays, so it moves the source where the cuts did not.
  const struct {
    json update;
    bool moves;
    double start, end;
    std::vector<double> cuts;
  } steps[] = {
      {{{"edit", {{"trim", five}}}}, true, 1, 5, {}},
      {{{"edit", {{"trim", five}}}}, false, 1, 5, {}},
      {{{"edit", 3}}, false, 1, 5, {}},
      {json::object(), false, 1, 5, {}},
      {{{"edit", {{"trim", {{"start", 1}, {"end", 5}, {"cuts", {2}}}}}}}, false, 1, 5, {2}},
      {{{"edit", {{"trim", {{"start", 1}, {"end", 5}, {"cuts", {2}}, {"removed", {{{"start", 2}, {"end", 3}}}}}}}}},
       true,
       1,
       5,
       {2}},
      {{{"edit", json::object()}}, true, 0, 10, {}},
  };
  // One editor goes through the whole table, so each step is compared with the trim the previous
  // one left. Reordering the steps changes their expected results.
  for (const auto& step : steps) {
    e.page.messages.clear();
    e.view->seeks.clear();
    e.update(step.update);
    // Gives a scheduled preview time to go out, so an empty list of messages means that none was
    // scheduled.
    e.ports.scheduler.advance(1);
    EXPECT_EQ(e.editor->trim().start, step.start) << step.update;
    EXPECT_EQ(e.editor->trim().end, step.end) << step.update;
    EXPECT_EQ(e.editor->trim().cuts(), step.cuts) << step.update;
    using Seeks = std::vector<std::pair<double, bool>>;
    using Names = std::vector<std::string>;
    // A play change seeks once, to the start of the new trim, and asks for one preview. Other
    // steps must do neither.
    const Seeks seeks = step.moves ? Seeks{{step.start, true}} : Seeks{};
    EXPECT_EQ(e.view->seeks, seeks) << step.update;
    const Names sent = step.moves ? Names{"preview"} : Names{};
    EXPECT_EQ(e.actions(), sent) << step.update;
  }
  // The stored edit stays behind as an empty object; just its trim is erased.
  EXPECT_EQ(e.editor->all_edits()["/a.png"], json::object()) << "an edit without a trim removes the stored one";
}

TEST(EmbeddedUpdate, AnActionTakesTheTrimButSchedulesNoPreviewForIt) {
  json options = {{"mode", "trim"}, {"metadata", {{{"duration", 10}}}}};
  Embedded e(options);
  e.ports.scheduler.advance(1);
  e.page.messages.clear();
  // The edit is taken over with the settings, before the action. The commit then returns ahead of
  // the line that schedules a preview for a changed trim.
  e.update({{"action", "commit"}, {"edit", {{"trim", {{"start", 2}, {"end", 4}}}}}});
  e.ports.scheduler.advance(1);
  EXPECT_EQ(e.editor->trim().start, 2);
  EXPECT_TRUE(e.actions().empty()) << "the commit found the page's own trim unchanged";
}

TEST(EmbeddedUpdate, ThePagesSettingsReachTheViews) {
  Embedded e;
  // Sent in turn to one editor, so "light" also shows that the dark appearance is switched off
  // again. Case counts, and null is no error but means light.
  for (const auto& [word, dark] : std::vector<std::pair<json, bool>>{
           {"dark", true}, {"light", false}, {"Dark", false}, {"sepia", false}, {nullptr, false}}) {
    e.update({{"appearance", word}});
    EXPECT_EQ(e.view->dark.back(), dark) << word;
    EXPECT_EQ(e.editor->dark_appearance(), dark) << word;
  }

  // Of these four updates two reach the view. An absent "disabled" leaves the button enabled, the
  // third stops at its action, and the fourth has no "primary" to go with its flag.
  e.update({{"primary", "Convert"}});
  e.update({{"primary", "Convert 2 files"}, {"disabled", true}});
  e.update({{"primary", "Ignored"}, {"action", "commit"}});
  e.update({{"disabled", false}});
  EXPECT_EQ(e.view->primary,
            (std::vector<std::pair<std::string, bool>>{{"Convert", true}, {"Convert 2 files", false}}));

  // The first entry is taken, the second has no width, and the third lies past the two captions.
  e.update({{"labelMeasurements",
             {{{"width", 40}, {"height", 14}}, {{"width", 0}, {"height", 14}}, {{"width", 30}, {"height", 12}}}}});
  // Here the first entry lacks a height and the second is taken, with index 1 although it is the
  // only usable one: the index is the place in the list, not a count of accepted sizes.
  e.update({{"labelMeasurements", {{{"width", 9}}, {{"width", 52.5}, {"height", 15}}}}});
  EXPECT_EQ(e.view->page_drawn, (std::vector<RecordingView::Drawn>{{0, 40, 14}, {1, 52.5, 15}}));

  // Three updates but two notifications, as the repeated "audio" equals the kind already stored.
  e.update({{"outputKind", "video"}});
  e.update({{"outputKind", "audio"}});
  e.update({{"outputKind", "audio"}});
  EXPECT_TRUE(e.editor->audio_output());
  EXPECT_EQ(std::count(e.view->events.begin(), e.view->events.end(), "output kind"), 2);
  e.update({{"audioStyle", {{"primary", {1, 0, 0, 1}}}}});
  EXPECT_EQ(e.editor->audio_style(), (json{{"primary", {1, 0, 0, 1}}}));
  EXPECT_EQ(e.view->events.back(), "audio style");

  // The first 3.5 seeks and the second equals the stored position. The string clears that position
  // without seeking, and 7 is new again.
  for (const json& position : {json(3.5), json(3.5), json("4"), json(7)}) e.update({{"comparisonPosition", position}});
  EXPECT_EQ(e.view->seeks, (std::vector<std::pair<double, bool>>{{3.5, false}, {7, false}}))
      << "a fixed position is sought paused, once; a non-number clears it";
  e.update({{"comparisonPosition", nullptr}});
  EXPECT_FALSE(e.editor->comparison_position());
}

TEST(EmbeddedUpdate, ANativeCloseButtonTakesThePagesColours) {
  Embedded e;
  // Two well-formed colours beside two malformed ones, one with too few parts and one with a
  // string among them. The good ones must come through although the others fail.
  const json style = {{"normal", {0.1, 0.2, 0.3, 1}},
                      {"hover", {0.4, 0.5, 0.6, 0.5}},
                      {"press", {1, 1, 1}},
                      {"foreground", {1, 1, "1", 1}}};
  e.update({{"rect", rect(0, 0, 300, 200)},
            {"exclusions",
             {{{"x", 10},
               {"y", 10},
               {"width", 16},
               {"height", 16},
               {"shape", "circle"},
               {"nativeClose", true},
               {"closeStyle", style}}}}});
  ASSERT_EQ(e.view->panels.size(), 1u);
  const CloseStyle& got = e.view->panels[0][0].close_style;
  EXPECT_EQ(got.normal, (Rgba{0.1, 0.2, 0.3, 1}));
  EXPECT_EQ(got.hover, (Rgba{0.4, 0.5, 0.6, 0.5}));
  EXPECT_EQ(got.press, std::nullopt) << "three numbers are no colour";
  // One part that is no number rejects the whole colour; the other three are not used on their
  // own.
  EXPECT_EQ(got.foreground, std::nullopt);
}

}  // namespace
}  // namespace mph::editor
