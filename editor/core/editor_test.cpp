/*
 * Drives the editor model without a real window: an editor is created from a JSON options
 * document, its view is a fake that records what it is told, and its timers run on a scheduler
 * moved by hand. Tests change strength, crop, trim or files through the editor's methods, advance
 * the clock, and compare the requests that reached the callbacks or the state the view recorded.
 * Results go the other way through accept_preview, which takes a result by its generation number
 * and stage, so most of those tests first copy the editor's current generation into the result.
 * Time matters throughout: a scheduled request or a cross-fade stays pending until the scheduler
 * is advanced.
 */
#include "editor/core/editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/fakes/editor_ports.h"
#include "tests/fakes/scoped_tmpdir.h"

namespace mph::editor {
namespace {

using testing_support::EditorPortsScope;
using testing_support::RecordingView;

// What the host would have received, in order of arrival. Both callback shapes end up here as
// JSON, so one kind of comparison serves the compression, quick-edit and embedded forms.
struct Sent {
  std::vector<json> requests;
};

// Packs the positional arguments under the key names that the text forms use, so a swapped
// argument shows up as a wrong key in a comparison.
void compression_request(void* c, std::uint64_t index, std::int32_t strength, std::uint64_t generation, double position,
                         double duration, double rate) {
  static_cast<Sent*>(c)->requests.push_back({{"index", index},
                                             {"strength", strength},
                                             {"generation", generation},
                                             {"position", position},
                                             {"duration", duration},
                                             {"frameRate", rate}});
}
// The quick-edit and embedded forms arrive as JSON text. Parsing throws on malformed text, so a
// badly built message fails the test here and not in a later lookup.
void text_request(void* c, const char* text) { static_cast<Sent*>(c)->requests.push_back(json::parse(text)); }
// The next three fill callbacks whose answers a test does not look at; tests that count answers
// use their own completion.
void no_completion(void*, std::int32_t) {}
void no_edit_completion(void*, const char*) {}
void no_release(void*) {}

// One editor made straight from its options, its window a recording view.
struct Harness {
  // Declared first, so the ports are in place before the editor is created and outlast the
  // harness's own reference to it, since members are destroyed in reverse order.
  EditorPortsScope ports;
  // The callbacks hold this member's address as their context, so a Harness must stay where it was
  // built and not be copied or moved.
  Sent sent;
  std::shared_ptr<Editor> editor;
  // Borrowed, not owned: the editor keeps its view in a unique_ptr, and this points at the last
  // one the fake ports made.
  RecordingView* view = nullptr;

  enum class Kind { Compression, QuickEdit, Embedded };
  // The kind decides which callbacks are filled in, and Embedded also needs its flag in the
  // options. The options are taken by value because that flag is written into them.
  explicit Harness(json options, Kind kind = Kind::Compression) {
    Callbacks c;
    c.context = &sent;
    if (kind == Kind::Compression) {
      c.completion = no_completion;
      c.request = compression_request;
    } else if (kind == Kind::QuickEdit) {
      c.edit_completion = no_edit_completion;
      c.edit_request = text_request;
    } else {
      options["embedded"] = true;
      c.embedded_request = text_request;
      c.embedded_release = no_release;
    }
    editor = Editor::create(options, c, nullptr);
    // The open list owns an editor until the main-loop turn after its close. The harness keeps a
    // second reference, so a test can still query the editor once it has finished and left the
    // list.
    open_editors().push_back(editor);
    // Read after create, because the view does not exist before it.
    view = ports.views.last;
  }
  Editor& e() { return *editor; }
  // One second on the fake clock, well past the delays these tests pin down: about 0.01 s for the
  // first request, 0.12 s of quiet after a change and 0.18 s of cross-fade.
  void settle() { ports.scheduler.advance(1); }
};

// Going through a vector of strings gives a JSON array whatever the number of paths. A nested
// brace list would be read by its shape, and nlohmann turns a list of string-keyed pairs into an
// object.
json files(std::initializer_list<const char*> paths) {
  return json(std::vector<std::string>(paths.begin(), paths.end()));
}

// ---- preview requests

TEST(EditorRequests, TheFirstGoesOutAfterTenMilliseconds) {
  Harness h(json{{"files", files({"/a.mp4"})}});
  // 9 ms is short of the wait and the 2 ms added below reach 11 ms, which brackets the delay from
  // both sides without resting on an exact floating-point hit.
  h.ports.scheduler.advance(0.009);
  EXPECT_TRUE(h.sent.requests.empty());
  h.ports.scheduler.advance(0.002);
  ASSERT_EQ(h.sent.requests.size(), 1u);
  // Opening the editor schedules a preview by itself and raises the generation from 0 to 1; the
  // test asked for nothing.
  EXPECT_EQ(h.sent.requests[0]["generation"], 1);
}

TEST(EditorRequests, ABurstOfChangesSendsOneRequestAfterQuiet) {
  Harness h(json{{"editorId", "c"}, {"files", files({"/a.mp4"})}});
  h.settle();
  // Answers the opening request first, so the burst below starts from an editor that already shows
  // a result and not from one still waiting for its first.
  h.e().accept_preview({{"generation", 1}, {"path", "/out.mp4"}, {"stage", "clip"}});
  h.sent.requests.clear();
  // The changes come 0.05 s apart, at 0, 0.05, 0.10, 0.15 and 0.20 s, and each must restart the
  // wait. If the first one's wait simply ran on, a request would go out near 0.12 s, before the
  // burst was over.
  for (int i = 0; i < 5; ++i) {
    h.e().level_changed(10 + i);
    h.ports.scheduler.advance(0.05);
  }
  h.ports.scheduler.advance(0.06);  // 0.11 s after the last change
  EXPECT_TRUE(h.sent.requests.empty());
  // Reaches 0.13 s after the last change, so the quiet period must end between 0.11 and 0.13 s.
  h.ports.scheduler.advance(0.02);
  ASSERT_EQ(h.sent.requests.size(), 1u);
  // Generation 1 was the opening and each of the five changes added one, though a single request
  // left. It carries the last strength, 10 + 4 = 14.
  EXPECT_EQ(h.sent.requests[0]["generation"], 6);
  EXPECT_EQ(h.sent.requests[0]["strength"], 14);
}

TEST(EditorRequests, TheCompressionFormFallsBackToMetadataAndThirtyFrames) {
  Harness h(json{{"files", files({"/a.mp4"})}, {"usingDefault", true}, {"metadata", {{{"duration", 12.5}}}}});
  // A position below zero must be sent as 0. It is set after the opening request was scheduled and
  // still counts, because the request reads its values when the timer fires.
  h.e().set_playback_position(-3);
  h.settle();
  ASSERT_EQ(h.sent.requests.size(), 1u);
  // No player duration is set, so the metadata's 12.5 is used; no frame rate is known from either
  // source, so it is 30. With usingDefault on, the expected strength is 101. The extra parentheses
  // keep the macro from splitting the braces at their commas.
  EXPECT_EQ(h.sent.requests[0], (json{{"index", 0},
                                      {"strength", 101},
                                      {"generation", 1},
                                      {"position", 0.0},
                                      {"duration", 12.5},
                                      {"frameRate", 30.0}}));
}

TEST(EditorRequests, ThePlayerItemWinsOverTheMetadata) {
  Harness h(json{{"files", files({"/a.mp4"})}, {"metadata", {{{"duration", 12.5}, {"frameRate", 25}}}}});
  h.view->player_duration = 8;
  // Set once the request is already scheduled, yet 8 and 24 must replace the metadata's 12.5 and
  // 25, so the player is consulted at sending time.
  h.view->player_frame_rate = 24;
  h.settle();
  EXPECT_EQ(h.sent.requests.at(0)["duration"], 8.0);
  EXPECT_EQ(h.sent.requests.at(0)["frameRate"], 24.0);
  // Nothing moved the slider, so its starting value of 50 goes out.
  EXPECT_EQ(h.sent.requests.at(0)["strength"], 50);
}

TEST(EditorRequests, TheQuickEditFormCarriesTheEdit) {
  Harness h(json{{"mode", "crop"},
                 {"files", files({"/a.mp4"})},
                 {"metadata", {{{"width", 640}, {"height", 360}, {"video", true}, {"frameRate", 25}}}}},
            Harness::Kind::QuickEdit);
  // A hidden player is what turns on posterOnly in the request below.
  h.view->player_hidden = true;
  h.settle();
  // The untouched crop is the whole frame in source pixels, 640 by 360. The duration is 0 because
  // neither the player nor the metadata gives one. posterOnly is compared with the number 1, and
  // nlohmann does not treat that as equal to true.
  EXPECT_EQ(h.sent.requests.at(0), (json{{"index", 0},
                                         {"generation", 1},
                                         {"position", 0.0},
                                         {"duration", 0.0},
                                         {"frameRate", 25.0},
                                         {"edit", {{"crop", {{"x", 0}, {"y", 0}, {"width", 640}, {"height", 360}}}}},
                                         {"posterOnly", 1}}));
}

TEST(EditorRequests, TheEmbeddedFormReportsAChangeOnce) {
  Harness h(json{{"mode", "trim"}, {"files", files({"/a.mp4"})}, {"metadata", {{{"duration", 10}}}}},
            Harness::Kind::Embedded);
  h.settle();
  // Writing the model alone tells the editor nothing; trim_changed on the next line is what makes
  // it notice the new start and ask for a preview.
  h.e().trim().start = 2;
  h.e().trim_changed(false);
  h.settle();
  // A further request with no edit in between, to see that the start of 2 is not reported a second
  // time.
  h.e().schedule_preview();
  h.settle();
  // The opening request, the one for the change and the one asked for by hand, each sent because
  // the clock was allowed to settle in between.
  ASSERT_EQ(h.sent.requests.size(), 3u);
  const auto& changed = h.sent.requests[1];
  EXPECT_EQ(changed["action"], "preview");
  EXPECT_EQ(changed["changed"], 1);
  EXPECT_EQ(changed["edit"]["trim"]["start"], 2.0);
  EXPECT_EQ(changed["mode"], "trim");
  EXPECT_EQ(changed["usingDefault"], false);
  // The edit was reported by the request before, so this one says changed 0 and carries an empty
  // object in place of the edit.
  const auto& again = h.sent.requests[2];
  EXPECT_EQ(again["changed"], 0);
  EXPECT_EQ(again["edit"], json::object());
  EXPECT_EQ(again["qualityChanged"], false);
}

TEST(EditorRequests, NoneAfterTheEditorFinished) {
  Harness h(json{{"files", files({"/a.mp4"})}});
  // Finishes before the clock has moved, while the opening request is still waiting on its timer.
  // Settling afterwards must not let it out.
  h.e().finish(-1);
  h.settle();
  EXPECT_TRUE(h.sent.requests.empty());
}

// ---- staying while the choice is written

struct Answers {
  // A list and not a single value, so that a second answer for the same choice would be seen.
  std::vector<std::int32_t> results;
};
// Keeps the raw result: a strength when the user compressed, -1 when the window was cancelled.
void count_completion(void* c, std::int32_t result) { static_cast<Answers*>(c)->results.push_back(result); }

// One way of leaving the window: whether the opener asked it to stay, which button is pressed, and
// whether it should still be open afterwards.
struct StayCase {
  const char* name;
  bool stay;
  bool press_compress;  // else the close button
  // True only when both flags above are: staying takes an opener that asked for it and an actual
  // choice, not a cancel.
  bool stays_open;
};

class StayWhileSaving : public ::testing::TestWithParam<StayCase> {};

// A right-click choice is answered at once, and the window stays, taking no second choice, until its opener
// says the writing is over; a cancel, or an opener that asked nothing of it, closes the window at once.
TEST_P(StayWhileSaving, AnswersOnceAndClosesWhenTold) {
  const auto& c = GetParam();
  EditorPortsScope ports;
  Answers answers;
  json options{{"editorId", "s"},
               {"files", files({"/clip.mp4"})},
               {"labels", {{"saving", "Compressing clip.mp4…"}, {"savingDetail", "Next to it."}}}};
  if (c.stay) options["stayWhileSaving"] = true;
  // Built without Harness, whose completion discards its result. The designated initializers leave
  // the other callbacks null, the preview request among them.
  auto editor = Editor::create(options, Callbacks{.context = &answers, .completion = count_completion}, nullptr);
  open_editors().push_back(editor);
  RecordingView& view = *ports.views.last;
  // Counts close events instead of looking for one, so closing the window twice would also fail.
  const auto closes = [&] { return std::count(view.events.begin(), view.events.end(), "close"); };

  c.press_compress ? editor->compress() : editor->cancel();
  ASSERT_EQ(answers.results.size(), 1u);
  // 50 is the starting strength, since the slider was not moved; -1 is the answer to a cancel.
  EXPECT_EQ(answers.results[0], c.press_compress ? 50 : -1);
  EXPECT_EQ(editor->saving(), c.stays_open);
  EXPECT_EQ(closes(), c.stays_open ? 0 : 1);
  // An update with neither a fraction nor done changes nothing and works as a probe: it returns
  // true only while an editor with this id is staying for the writing.
  EXPECT_EQ(MPHUpdateEditorSaving(R"({"editorId": "s"})"), c.stays_open);
  if (!c.stays_open) return;
  EXPECT_EQ(view.events.back(), "saving Compressing clip.mp4… / Next to it.");
  EXPECT_FALSE(editor->active()) << "no preview is asked for once the choice is made";

  // A second press during the writing. It must add no answer, which the count at the end of the
  // test confirms.
  editor->compress();
  EXPECT_TRUE(MPHUpdateEditorSaving(R"({"editorId": "s"})"));
  EXPECT_TRUE(MPHUpdateEditorSaving(R"({"editorId": "s", "fraction": 0.25})"));
  // An unknown id is refused, and its done must not close this window.
  EXPECT_FALSE(MPHUpdateEditorSaving(R"({"editorId": "other", "done": true})"));
  EXPECT_TRUE(MPHUpdateEditorSaving(R"({"editorId": "s", "fraction": null})"));
  EXPECT_TRUE(MPHUpdateEditorSaving(R"({"editorId": "s", "fraction": 7})"));
  EXPECT_EQ(closes(), 0);
  // Three entries for the three updates that carried a fraction: 0.25 as given, null as no known
  // progress, and 7 limited to 1. The plain probes and the update for the other id left no entry.
  EXPECT_EQ(view.saving_progress, (std::vector<std::optional<double>>{0.25, std::nullopt, 1.0}));
  // Done is what closes the window; a fraction at its limit of 1 did not.
  EXPECT_TRUE(MPHUpdateEditorSaving(R"({"editorId": "s", "done": true})"));
  EXPECT_EQ(closes(), 1);
  EXPECT_TRUE(editor->closed());
  EXPECT_FALSE(MPHUpdateEditorSaving(R"({"editorId": "s", "fraction": 0.5})")) << "a closed window stays no more";
  EXPECT_EQ(view.saving_progress.size(), 3u);
  EXPECT_EQ(answers.results.size(), 1u) << "the close after the writing answers nothing more";
}

// The lambda names each instance after its row, so the names have to be unique and made of
// characters that googletest allows. The last row leaves stayWhileSaving out, and compressing then
// closes the window in the same call.
INSTANTIATE_TEST_SUITE_P(Editor, StayWhileSaving,
                         ::testing::Values(StayCase{"RightClickCompress", true, true, true},
                                           StayCase{"RightClickClose", true, false, false},
                                           StayCase{"OtherOpener", false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Closing the window while it shows the writing leaves the job to go on and answers nothing again.
TEST(EditorLifecycle, TheCloseButtonWhileSavingClosesWithoutASecondAnswer) {
  EditorPortsScope ports;
  Answers answers;
  auto editor = Editor::create(json{{"files", files({"/clip.mp4"})}, {"stayWhileSaving", true}},
                               Callbacks{.context = &answers, .completion = count_completion}, nullptr);
  open_editors().push_back(editor);
  editor->compress();
  ASSERT_TRUE(editor->saving());
  // The same call answers -1 while no choice has been made. During the writing it must close the
  // window and leave the earlier 50 as the single answer.
  editor->cancel();
  EXPECT_TRUE(editor->closed());
  EXPECT_EQ(answers.results, std::vector<std::int32_t>{50});
}

// ---- strength

struct LevelCase {
  const char* name;
  // Position of the lossless marker on the slider's scale; none means the indicator is never sent
  // and plain rounding applies.
  std::optional<double> lossless;
  // Width of the slider in points. It matters because the reach of the snap, measured in strength,
  // grows as the slider gets narrower.
  double slider_width;
  double moved_to;
  double lands_on;
};

class StrengthSlider : public ::testing::TestWithParam<LevelCase> {};

TEST_P(StrengthSlider, SnapsOrRounds) {
  Harness h(json{{"files", files({"/a.mp4"})}});
  const auto& c = GetParam();
  // The marker and the width have to be in place before the move, since level_changed decides
  // between snapping and rounding from both.
  if (c.lossless) h.e().update_lossless_indicator({{"kind", "point"}, {"position", *c.lossless}});
  h.e().set_slider_width(c.slider_width);
  // Passed as a left-mouse drag, so these rows say nothing about changes that come from another
  // kind of input.
  h.e().level_changed(c.moved_to, true);
  EXPECT_DOUBLE_EQ(h.e().slider(), c.lands_on);
  // Comparing doubles exactly works here because a snap takes over the marker's own position,
  // 12.5, and a rounded value is a whole number.
  EXPECT_EQ(h.e().at_lossless_point(), c.lossless && c.lands_on == *c.lossless);
}

// Distances from the marker at 12.5 bracket the reach. At width 316, 13.6 is 1.1 away and snaps,
// while 14.0 is 1.5 away and rounds. At 216, a distance of exactly 2 still snaps; at 100 the
// slider is narrower, yet 14.6, 2.1 away, becomes 15, so the reach stops growing at 2. At 416,
// exactly 1 away snaps, and 13.6, now out of reach, becomes 14.
INSTANTIATE_TEST_SUITE_P(Editor, StrengthSlider,
                         ::testing::Values(LevelCase{"RoundsUp", std::nullopt, 316, 37.6, 38},
                                           LevelCase{"HalvesAwayFromZero", std::nullopt, 316, 37.5, 38},
                                           LevelCase{"RoundsDown", std::nullopt, 316, 0.4, 0},
                                           LevelCase{"SnapsToTheLosslessPoint", 12.5, 316, 13.6, 12.5},
                                           LevelCase{"BeyondTheReachRounds", 12.5, 316, 14.0, 14},
                                           LevelCase{"NarrowSliderReachIsCappedAtTwo", 12.5, 216, 14.5, 12.5},
                                           LevelCase{"NarrowSliderBeyondTwoRounds", 12.5, 100, 14.6, 15},
                                           LevelCase{"WideSliderReachIsOneInclusive", 12.5, 416, 13.5, 12.5},
                                           LevelCase{"WideSliderBeyondOneRounds", 12.5, 416, 13.6, 14}),
                         [](const auto& info) { return std::string(info.param.name); });

// The indicator's kind and scope choose the low end's text and tooltip and the marker's label.
TEST(EditorStrength, TheLosslessIndicatorNamesItselfAndExplainsItsScope) {
  // A point makes the low end read Lossless only while the slider is on it, as 40 against 70
  // shows, but its tooltip stays in both places. A range reads Lossless at whatever strength a row
  // sets. The scope picks the tooltip, and an unknown one such as "spreadsheet" gets the same text
  // as a range with no scope.
  const struct {
    json indicator;
    double slider;
    const char* low_end;
    // None means that no tooltip is expected, and it is compared as such; it does not mean
    // unchecked.
    std::optional<std::string> tooltip;
    const char* marker;
  } cases[] = {
      {json(), 0, "Higher quality", std::nullopt, "Lossless"},
      {{{"kind", "point"}, {"position", 40}},
       40,
       "Lossless",
       "Preserves the original file exactly, including video, audio and metadata. Same file size.",
       "Lossless"},
      {{{"kind", "point"}, {"position", 40}},
       70,
       "Higher quality",
       "Preserves the original file exactly, including video, audio and metadata. Same file size.",
       "Lossless"},
      {{{"kind", "range"}},
       70,
       "Lossless",
       "PNG compression preserves pixels at every slider position. Other edits still apply.",
       "Lossless throughout"},
      {{{"kind", "point"}, {"position", 42}, {"scope", "audio"}},
       42,
       "Lossless",
       "Compression preserves decoded audio samples. Resampling, bit depth, channels and filters have their own "
       "settings.",
       "Lossless"},
      {{{"kind", "range"}, {"scope", "image"}},
       10,
       "Lossless",
       "Lossless pixel encoding. Resizing and other edits still change the image.",
       "Lossless throughout"},
      {{{"kind", "range"}, {"scope", "spreadsheet"}},
       10,
       "Lossless",
       "PNG compression preserves pixels at every slider position. Other edits still apply.",
       "Lossless throughout"},
  };
  for (const auto& c : cases) {
    // A fresh editor for each row, so an indicator or a slider position from the row before cannot
    // show through.
    Harness h(json{{"files", files({"/a.mp4"})}});
    h.e().update_lossless_indicator(c.indicator);
    // Moved after the indicator arrives, so the text checked below belongs to this strength and
    // not to the starting 50.
    h.e().level_changed(c.slider);
    EXPECT_EQ(h.view->low_end, c.low_end) << c.indicator << " at " << c.slider;
    EXPECT_EQ(h.view->low_end_tooltip, c.tooltip) << c.indicator;
    // The slider's spoken value says "Lossless" wherever the low end does.
    const bool lossless = std::string(c.low_end) == "Lossless";
    EXPECT_EQ(h.view->spoken_value, lossless ? std::optional<std::string>("Lossless") : std::nullopt) << c.indicator;
    EXPECT_EQ(h.e().lossless_label(), c.marker) << c.indicator;
  }
}

TEST(EditorStrength, ResetTitlesAndState) {
  Harness h(json{{"files", files({"/a.mp4"})}});
  // The options gave no default strength, so the editor can only say that the tool chooses: the
  // slider goes to 0, the strength counts as unknown and the button reads Default.
  h.e().reset_compression();
  EXPECT_TRUE(h.e().using_tool_default());
  EXPECT_TRUE(h.e().unknown_strength());
  EXPECT_DOUBLE_EQ(h.e().slider(), 0);
  EXPECT_EQ(h.view->reset_title, "Default");
  // A reset while the default is already in use must do nothing. An unchanged generation shows
  // that no new preview was scheduled.
  const auto generation = h.e().generation();
  h.e().reset_compression();
  EXPECT_EQ(h.e().generation(), generation);
  // Moving the slider leaves the default, and the button then offers the way back under the title
  // Reset.
  h.e().level_changed(30);
  EXPECT_FALSE(h.e().using_tool_default());
  EXPECT_EQ(h.view->reset_title, "Reset");
  // With a known default of 20 the slider can show it, so the strength is no longer unknown, and
  // sourceDefault changes the button's title.
  h.e().update_compression_control({{"sourceDefault", true}, {"defaultStrength", 20}});
  h.e().reset_compression();
  EXPECT_EQ(h.view->reset_title, "Same as source");
  EXPECT_DOUBLE_EQ(h.e().slider(), 20);
  EXPECT_FALSE(h.e().unknown_strength());
}

TEST(EditorStrength, ControlKeysChangeOnlyWhatTheyName) {
  Harness h(json{{"files", files({"/a.mp4"})}, {"defaultStrength", 40}});
  // The number 1 is accepted as true. The update does not mention defaultStrength, so the 40 from
  // the options stays.
  h.e().update_compression_control({{"usingDefault", 1}});
  EXPECT_EQ(h.e().default_strength(), 40);
  EXPECT_TRUE(h.e().using_tool_default());
  // An explicit null is different from a missing key: it clears the stored default.
  h.e().update_compression_control({{"defaultStrength", nullptr}});
  EXPECT_EQ(h.e().default_strength(), std::nullopt);
  h.e().update_compression_control({{"encoderAdjustable", false}});
  EXPECT_FALSE(h.view->slider_enabled);
  // An encoder that cannot be adjusted disables the slider, and a change that still arrives must
  // be ignored, so the default stays in use.
  h.e().level_changed(70);
  EXPECT_TRUE(h.e().using_tool_default());
}

TEST(EditorStrength, AFileEntryOverridesTheTopLevelDefault) {
  // With no entry for the file, the top-level usingDefault applies.
  Harness top(json{{"files", files({"/a.mp4"})}, {"usingDefault", true}});
  EXPECT_TRUE(top.e().using_tool_default());
  // compressionControls runs parallel to files, so its first entry belongs to the first file, and
  // its explicit false beats the top-level true.
  Harness entry(
      json{{"files", files({"/a.mp4"})}, {"usingDefault", true}, {"compressionControls", {{{"usingDefault", false}}}}});
  EXPECT_FALSE(entry.e().using_tool_default());
  // A known default strength places the slider at 23 from the opening, without any reset.
  Harness shown(
      json{{"files", files({"/a.mp4"})}, {"compressionControls", {{{"usingDefault", true}, {"defaultStrength", 23}}}}});
  EXPECT_DOUBLE_EQ(shown.e().slider(), 23);
}

// ---- labels

TEST(EditorLabels, APageTextWinsUnlessItIsNotAString) {
  Harness h(json{{"files", files({"/a.mp4"})}, {"labels", {{"after", "Nachher"}, {"larger", 7}}}});
  EXPECT_EQ(h.e().text("after", "After"), "Nachher");
  // The page sent the number 7 for this key. Text that is not a string counts as absent, so the
  // fallback is returned and nothing throws.
  EXPECT_EQ(h.e().text("larger", "larger"), "larger");
  EXPECT_EQ(h.e().text("smaller", "smaller"), "smaller");
}

// ---- edit model

json crop_options(double w, double h, bool video) {
  // Options for a crop editor over one file. The path has no extension, so the metadata's video
  // flag is what tells a movie from an image here, and it decides whether crop sizes must be even.
  return {{"mode", "crop"}, {"files", files({"/a"})}, {"metadata", {{{"width", w}, {"height", h}, {"video", video}}}}};
}

// A selection in fractions of the frame and the pixel crop that it must become.
struct CropCase {
  const char* name;
  double w, h;
  bool video;
  // The rows give the four fractions and leave the media size at 0; the test fills it in from w
  // and h.
  CropSelection selection;
  json crop;
};

class CropOfTheSelection : public ::testing::TestWithParam<CropCase> {};

TEST_P(CropOfTheSelection, InSourcePixels) {
  const auto& c = GetParam();
  Harness h(crop_options(c.w, c.h, c.video), Harness::Kind::QuickEdit);
  auto sel = c.selection;
  // The fractions are scaled by this size, so a selection without it could not be turned into
  // pixels.
  sel.media_width = c.w;
  sel.media_height = c.h;
  h.e().crop() = sel;
  EXPECT_EQ(h.e().current_edit()["crop"], c.crop);
}

// 0.5 of 1920 is 960. 0.2501 of 1920 is 480.192, which is cut to 480. In EvenVideoMovesLeft the
// selection is the last column, x 1919 and width 1; a video needs at least 2, and 1919 + 2 would
// pass 1920, so x moves to 1918. A full height of 1081 stays for an image and becomes 1080 for a
// video.
INSTANTIATE_TEST_SUITE_P(Editor, CropOfTheSelection,
                         ::testing::Values(CropCase{"Quarter",
                                                    1920,
                                                    1080,
                                                    true,
                                                    {0.5, 0.5, 0.5, 0.5},
                                                    {{"x", 960}, {"y", 540}, {"width", 960}, {"height", 540}}},
                                           CropCase{"FloorsTheWidth",
                                                    1920,
                                                    1080,
                                                    true,
                                                    {0, 0, 0.2501, 1},
                                                    {{"x", 0}, {"y", 0}, {"width", 480}, {"height", 1080}}},
                                           CropCase{"EvenVideoMovesLeft",
                                                    1920,
                                                    1080,
                                                    true,
                                                    {1919.0 / 1920, 0, 1.0 / 1920, 1},
                                                    {{"x", 1918}, {"y", 0}, {"width", 2}, {"height", 1080}}},
                                           CropCase{"ImageKeepsOddSizes",
                                                    1920,
                                                    1081,
                                                    false,
                                                    {0, 0, 1, 1},
                                                    {{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1081}}},
                                           CropCase{"VideoDropsTheOddRow",
                                                    1920,
                                                    1081,
                                                    true,
                                                    {0, 0, 1, 1},
                                                    {{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TypedCase {
  const char* name;
  bool video;
  // Only the fields typed into; the others keep the text that the editor wrote for the box before
  // the typing.
  std::map<std::string, std::string> typed;
  // A refused entry beeps once and changes nothing, so the crop in such a row is the box from
  // before the typing.
  bool accepted;
  json crop;  // after the typing, when accepted
  // The ratio item expected afterwards: 0 is free and 1 is still the 1:1 chosen at the start.
  int ratio_item;
};

class TypedCrop : public ::testing::TestWithParam<TypedCase> {};

// Typing a width frees the ratio, while typing only x keeps it. An x of 5000 is pulled back to
// 1920 - 1080 = 840, so the box keeps its size and stays in the frame. Spaces around a number are
// ignored, a negative width becomes the smallest size, 1 for an image and 2 for a video, and a
// fraction is refused.
TEST_P(TypedCrop, IsReadOrRefused) {
  const auto& c = GetParam();
  Harness h(crop_options(1920, 1080, c.video), Harness::Kind::QuickEdit);
  // Starts from a fixed ratio, so the test can see whether the typing releases it.
  h.e().ratio_changed(1);  // 1:1
  // The fields are filled before the editor reads them, so a row with both x and width is taken as
  // one change and not as two.
  for (const auto& [key, text] : c.typed) h.e().crop_fields()[key] = text;
  h.e().crop_text_changed();
  EXPECT_EQ(h.ports.beeps, c.accepted ? 0 : 1);
  EXPECT_EQ(h.e().current_edit()["crop"], c.crop);
  EXPECT_EQ(h.e().ratio_item(), c.ratio_item);
  // The text is rewritten from the resulting crop in both outcomes: an accepted "-5" turns into
  // the size used, and a refused "12.5" goes back to 1080.
  EXPECT_EQ(h.e().crop_fields()["width"], std::to_string(c.crop["width"].get<int>()));
}

// The 1:1 box of a 1920 × 1080 frame is x 420, width 1080 before the typing.
INSTANTIATE_TEST_SUITE_P(Editor, TypedCrop,
                         ::testing::Values(TypedCase{"NegativeWidthOfAnImageIsOne",
                                                     false,
                                                     {{"width", "-5"}},
                                                     true,
                                                     {{"x", 420}, {"y", 0}, {"width", 1}, {"height", 1080}},
                                                     0},
                                           TypedCase{"NegativeWidthOfAVideoIsTwo",
                                                     true,
                                                     {{"width", " -5 "}},
                                                     true,
                                                     {{"x", 420}, {"y", 0}, {"width", 2}, {"height", 1080}},
                                                     0},
                                           TypedCase{"FractionBeepsAndRewrites",
                                                     false,
                                                     {{"width", "12.5"}},
                                                     false,
                                                     {{"x", 420}, {"y", 0}, {"width", 1080}, {"height", 1080}},
                                                     1},
                                           TypedCase{"NewWidthSetsTheRatioFree",
                                                     false,
                                                     {{"width", "960"}, {"x", "100"}},
                                                     true,
                                                     {{"x", 100}, {"y", 0}, {"width", 960}, {"height", 1080}},
                                                     0},
                                           TypedCase{"XAloneKeepsTheRatio",
                                                     false,
                                                     {{"x", "0"}},
                                                     true,
                                                     {{"x", 0}, {"y", 0}, {"width", 1080}, {"height", 1080}},
                                                     1},
                                           TypedCase{"XIsKeptInsideTheFrame",
                                                     false,
                                                     {{"x", "5000"}},
                                                     true,
                                                     {{"x", 840}, {"y", 0}, {"width", 1080}, {"height", 1080}},
                                                     1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EditorCrop, RatioBoxesAreCentred) {
  Harness wide(crop_options(1920, 1080, true), Harness::Kind::QuickEdit);
  // Item 3 is 16:9. A frame of 1920 by 1080 already has that shape, so the box is the full frame.
  wide.e().ratio_changed(3);
  EXPECT_EQ(wide.e().current_edit()["crop"], (json{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}));
  Harness square(crop_options(1080, 1080, false), Harness::Kind::QuickEdit);
  square.e().ratio_changed(3);
  // In a square frame a 16:9 box of full width is 9/16 = 0.5625 high, and centring leaves (1 -
  // 0.5625) / 2 = 0.21875 above it. The fractions are checked because 607.5 pixels would be
  // rounded.
  EXPECT_DOUBLE_EQ(square.e().crop().y, 0.21875);
  EXPECT_DOUBLE_EQ(square.e().crop().height, 0.5625);
  EXPECT_DOUBLE_EQ(square.e().crop().width, 1);
}

// A file of 20 seconds in trim mode. With gif set, its metadata also offers two output widths,
// which brings the frame rate and the width into the edit.
json trim_options(bool gif) {
  json o{{"mode", "trim"}, {"files", files({"/a.mp4"})}, {"metadata", {{{"duration", 20}}}}};
  if (gif)
    o["metadata"][0]["gif"] = {
        {"widths", {{{"label", "Small"}, {"value", 320}}, {{"label", "Large"}, {"value", 640}}}}};
  return o;
}

TEST(EditorTrim, AnUnchangedFieldKeepsItsPrecision) {
  Harness h(trim_options(false), Harness::Kind::QuickEdit);
  // The fields show three decimals, so 9.9996 is displayed as 10.000. Reading the field back must
  // not replace the finer value with the shown one.
  h.e().trim().end = 9.9996;
  h.e().update_trim_fields();
  EXPECT_EQ(h.e().end_field(), "10.000");
  ASSERT_TRUE(h.e().read_trim_fields());
  EXPECT_DOUBLE_EQ(h.e().trim().end, 9.9996);
  // The same number in different text counts as typing, so this time the end really becomes 10.
  h.e().end_field() = "10.0";
  ASSERT_TRUE(h.e().read_trim_fields());
  EXPECT_DOUBLE_EQ(h.e().trim().end, 10);
}

// The text in both trim fields and whether the pair is accepted for a file of 20 seconds.
struct TrimFieldCase {
  const char* start;
  const char* end;
  bool valid;
};

class TrimFields : public ::testing::TestWithParam<TrimFieldCase> {};

TEST_P(TrimFields, AreReadOrRefused) {
  Harness h(trim_options(false), Harness::Kind::QuickEdit);
  h.e().start_field() = GetParam().start;
  h.e().end_field() = GetParam().end;
  EXPECT_EQ(h.e().read_trim_fields(), GetParam().valid);
}

// The start may be 0 but not below, the end must lie after the start, and it may equal the
// duration but not pass it, even by 0.001. Spaces around a number are ignored. Trailing letters,
// an empty field and "inf" are refused, though a plain C number parser would accept infinity.
INSTANTIATE_TEST_SUITE_P(Editor, TrimFields,
                         ::testing::Values(TrimFieldCase{"0", "20", true}, TrimFieldCase{" 1.5 ", "2", true},
                                           TrimFieldCase{"-0.1", "5", false}, TrimFieldCase{"5", "5", false},
                                           TrimFieldCase{"0", "20.001", false}, TrimFieldCase{"0", "inf", false},
                                           TrimFieldCase{"1s", "5", false}, TrimFieldCase{"", "5", false}));

struct GifCase {
  const char* rate;
  bool valid;
};

class GifRate : public ::testing::TestWithParam<GifCase> {};

TEST_P(GifRate, IsFiveToSixty) {
  // The start and end fields keep their valid opening values, so the frame rate alone decides the
  // outcome.
  Harness h(trim_options(true), Harness::Kind::QuickEdit);
  h.e().gif_rate_field() = GetParam().rate;
  EXPECT_EQ(h.e().gif_frame_rate_value().has_value(), GetParam().valid);
  // A bad frame rate makes the whole read fail, so a trim cannot be committed while the rate is
  // out of range.
  EXPECT_EQ(h.e().read_trim_fields(), GetParam().valid);
}

// Both limits are included and a fractional rate such as 12.5 is allowed. An empty field is not
// taken as the default rate.
INSTANTIATE_TEST_SUITE_P(Editor, GifRate,
                         ::testing::Values(GifCase{"4.9", false}, GifCase{"5", true}, GifCase{"60", true},
                                           GifCase{"61", false}, GifCase{"", false}, GifCase{"12.5", true}));

TEST(EditorTrim, GifSettingsJoinTheTrimEdit) {
  Harness h(trim_options(true), Harness::Kind::QuickEdit);
  EXPECT_EQ(h.e().current_edit()["gif"], (json{{"frameRate", 15}, {"width", "640"}}));
  // This setter only stores the chosen item. It is the typed rate on the next line that runs the
  // change handling and marks the edit as changed.
  h.e().set_gif_width_item(0);
  h.e().gif_rate_typed("24");
  // Item 0 is the first entry of the offered widths, 320. The integer and floating forms of 24
  // compare as equal in nlohmann's JSON.
  EXPECT_EQ(h.e().current_edit()["gif"], (json{{"frameRate", 24.0}, {"width", 320}}));
  EXPECT_TRUE(h.e().edit_changed());
}

TEST(EditorEdits, NeverEditedFilesGetTheTrimWithinTheirOwnDuration) {
  json o{{"mode", "trim"},
         {"files", files({"/1.mp4", "/2.mp4", "/3.mp4", "/4.mp4"})},
         {"metadata", {{{"duration", 4}}, {{"duration", 20}}, {{"duration", 0.02}}, json::object()}}};
  Harness h(o, Harness::Kind::QuickEdit);
  // Moves to the file of 20 seconds. The first file has been shown by now but never edited, so it
  // still counts among those that take over the trim.
  h.e().next_file();
  h.e().start_field() = "5";
  h.e().end_field() = "12";
  ASSERT_TRUE(h.e().read_trim_fields());
  // Collects an edit for each file: the shown one from the fields just read, the others derived
  // from it.
  const auto edits = h.e().all_edits();
  EXPECT_EQ(edits["/1.mp4"]["trim"]["end"], 4.0);
  // File 1 lasts 4 seconds, so the end of 12 becomes 4 and the start of 5 becomes 4 - 0.04 = 3.96,
  // which leaves a shortest range of 0.04. The comparison allows for rounding, since 3.96 has no
  // exact binary form.
  EXPECT_NEAR(edits["/1.mp4"]["trim"]["start"].get<double>(), 3.96, 1e-12);
  // Cuts are positions in the file they were made in, so a derived trim has no such key, while the
  // edited file has one even when it is empty.
  EXPECT_FALSE(edits["/1.mp4"]["trim"].contains("cuts"));
  EXPECT_EQ(edits["/2.mp4"]["trim"]["start"], 5.0);
  EXPECT_EQ(edits["/2.mp4"]["trim"]["cuts"], json::array());
  // At 0.02 seconds the file is shorter than the shortest range. The start stops at 0 instead of
  // going negative, and the whole file is kept.
  EXPECT_EQ(edits["/3.mp4"], (json{{"trim", {{"start", 0.0}, {"end", 0.02}}}}));
  // No duration known: the range is not clamped to nothing.
  EXPECT_EQ(edits["/4.mp4"], (json{{"trim", {{"start", 5.0}, {"end", 12.0}}}}));
}

TEST(EditorEdits, NeverShownFilesGetTheCropScaledToTheirOwnFrame) {
  json o{{"mode", "crop"},
         {"files", files({"/1.png", "/2.mp4", "/3.png"})},
         {"metadata",
          {{{"width", 1000}, {"height", 800}}, {{"width", 1921}, {"height", 1081}, {"video", true}}, json::object()}}};
  Harness h(o, Harness::Kind::QuickEdit);
  // Selects the right half of the first image. The others receive these fractions and not its
  // pixels.
  h.e().crop().x = 0.5;
  h.e().crop().width = 0.5;
  const auto edits = h.e().all_edits();
  // Half of 1921 is 960.5, cut to 960 for both x and width, and the full height of 1081 drops to
  // 1080 because this file is a video.
  EXPECT_EQ(edits["/2.mp4"]["crop"], (json{{"x", 960}, {"y", 0}, {"width", 960}, {"height", 1080}}));
  // Without a known frame size the fractions cannot become pixels, so the file gets no crop at
  // all.
  EXPECT_EQ(edits["/3.png"], json::object());
}

TEST(EditorEdits, InitialAndStartingEditsAreKeptWithTheirOwnKeys) {
  json o{{"mode", "crop"},
         {"files", files({"/1.png", "/2.png"})},
         {"edit", {{"crop", {{"x", 10}, {"y", 20}, {"width", 30}, {"height", 40}}}, {"note", "kept"}}},
         {"metadata",
          {{{"width", 100}, {"height", 100}},
           {{"width", 100}, {"height", 100}, {"initialEdit", {{"trim", {{"start", 1}}}}}}}}};
  Harness h(o, Harness::Kind::QuickEdit);
  // The edit in the options belongs to the file shown first, and its crop has already been turned
  // into the fields.
  EXPECT_EQ(h.e().crop_fields()["x"], "10");
  h.e().crop_fields()["x"] = "11";
  // Writing into the field map is not enough; this call reads the text into the crop and stores
  // it.
  h.e().crop_text_changed();
  const auto edits = h.e().all_edits();
  EXPECT_EQ(edits["/1.png"]["crop"]["x"], 11);
  // Rewriting the crop must leave the edit's other keys alone, also one that the editor has no use
  // for.
  EXPECT_EQ(edits["/1.png"]["note"], "kept");
  // A file that brings its own starting edit keeps it as it is. The crop of the shown file is not
  // added, even though this is a crop editor.
  EXPECT_EQ(edits["/2.png"], (json{{"trim", {{"start", 1}}}}));
}

// ---- preview results

struct StageStep {
  // The generation that the result claims to answer.
  std::uint64_t generation;
  const char* stage;
  // Whether the result is good enough to replace the view on screen.
  bool taken;
};

TEST(EditorResults, StagesRankWithinAndAcrossGenerations) {
  Harness h(json{{"editorId", "c"}, {"files", files({"/a.mp4"})}});
  for (int i = 0; i < 6; ++i) h.e().schedule_preview();  // generation 7
  // Within a generation the order is draft, clip, full, and a lower stage must not replace a
  // higher one. An older generation is dropped even at full, while a newer one starts over, so its
  // draft replaces the full result of generation 7.
  const std::vector<StageStep> steps{{6, "full", false}, {7, "clip", true},  {7, "draft", false},
                                     {7, "full", true},  {7, "clip", false}, {8, "draft", true}};
  for (const auto& s : steps) {
    // Raises the editor to generation 8 just before the step that needs it; doing so earlier would
    // make the steps for 7 outdated.
    if (s.generation == 8) h.e().schedule_preview();
    // Each new after view gets a new id, so a changed last id means that the result was taken.
    const auto before = h.view->last_shown;
    h.e().accept_preview({{"generation", s.generation}, {"path", "/out.mp4"}, {"stage", s.stage}});
    EXPECT_EQ(h.view->last_shown != before, s.taken) << s.generation << " " << s.stage;
  }
}

// Switches the number formatting of the C library for one scope and puts the former setting back.
// The setting belongs to the whole process, so leaving it changed would affect later tests.
class Locale {
 public:
  // A null name asks for the current setting without changing it. It is read in the initializer,
  // before the body switches over.
  explicit Locale(const char* name) : saved_(std::setlocale(LC_NUMERIC, nullptr)) { std::setlocale(LC_NUMERIC, name); }
  ~Locale() { std::setlocale(LC_NUMERIC, saved_.c_str()); }

 private:
  // A copy, because the text that setlocale returns may be overwritten by a later call.
  std::string saved_;
};

struct SizeCase {
  double bytes;
  const char* english;
  const char* c_locale;
};

class FileSizes : public ::testing::TestWithParam<SizeCase> {};

// The first check passes its separators in, so the locale does not matter to it. The second passes
// none and depends on the C locale, which has a decimal point but no grouping.
TEST_P(FileSizes, ReadInEnglishAndInTheCLocale) {
  EXPECT_EQ(file_size_text(GetParam().bytes, NumberStyle{".", ","}), GetParam().english);
  Locale c("C");
  EXPECT_EQ(file_size_text(GetParam().bytes), GetParam().c_locale);
}

// Units go in steps of 1000. The unit is chosen before rounding: 999950 bytes are 999.95 kB, which
// one decimal shows as 1,000.0 kB and not as 1.0 MB. EB is the largest unit, so 1e22 bytes become
// 10,000.0 EB. A single byte takes the singular.
INSTANTIATE_TEST_SUITE_P(Editor, FileSizes,
                         ::testing::Values(SizeCase{999, "999 bytes", "999 bytes"}, SizeCase{1, "1 byte", "1 byte"},
                                           SizeCase{1000, "1.0 kB", "1.0 kB"}, SizeCase{1500000, "1.5 MB", "1.5 MB"},
                                           SizeCase{4200000, "4.2 MB", "4.2 MB"},
                                           SizeCase{999950, "1,000.0 kB", "1000.0 kB"},
                                           SizeCase{1e22, "10,000.0 EB", "10000.0 EB"}));

// Real files on disk, because the labels under test are worked out from actual file sizes. The
// folder lives as long as the fixture.
struct FileFixture {
  mph::testing::ScopedTmpdir dir{"editor-results"};
  std::string file(const char* name, std::size_t bytes) {
    const auto path = (dir.base() / name).string();
    // The unnamed stream closes at the end of this statement, so the file has its full size before
    // its path is returned.
    std::ofstream(path) << std::string(bytes, 'x');
    return path;
  }
};

struct LabelCase {
  const char* name;
  const char* mode;
  std::size_t source_bytes;
  std::size_t output_bytes;  // 0: no output file, a progress report or failure
  // Further keys of the result, next to the generation and the path that the test adds.
  json extra;
  const char* label;
  // Here none means that the tooltip is not checked, unlike in the lossless table, where it means
  // that there must be none.
  std::optional<std::string> tooltip;
  // Has a default so that most rows can leave it out; the audio rows set it, because an audio
  // output is labelled differently.
  const char* output_kind = "video";
};

class AfterLabels : public ::testing::TestWithParam<LabelCase> {};

TEST_P(AfterLabels, SayWhatTheResultIs) {
  FileFixture files_on_disk;
  const auto& c = GetParam();
  const auto source = files_on_disk.file("in.mov", c.source_bytes);
  // Compress rows run in the compression window and other modes in an embedded editor.
  Harness h(json{{"editorId", "c"}, {"mode", c.mode}, {"files", {source}}, {"outputKind", c.output_kind}},
            std::string(c.mode) == "compress" ? Harness::Kind::Compression : Harness::Kind::Embedded);
  json result = c.extra;
  // The result has to name the current generation, or it would be dropped as outdated and no label
  // would change.
  result["generation"] = h.e().generation();
  if (c.output_bytes) result["path"] = files_on_disk.file("out.mov", c.output_bytes);
  // A marker text, so a row cannot pass on a label left over from the opening.
  h.view->after_label = "untouched";
  h.e().accept_preview(result);
  EXPECT_EQ(h.view->after_label, c.label);
  if (c.tooltip) {
    EXPECT_EQ(h.view->tooltip, c.tooltip);
  }
}

// The percentage is the difference over the source size: 100000 of 1000000 is 10.0%, and 500 of
// 1000 is 50.0% larger. One byte less out of 1000000 would round to 0.0%, so it reads <0.1%. A
// source preview has no file of its own and shows the source's 5000 bytes as the same size. An
// estimate is shown instead of a sample's own size. Audio output and other modes leave the
// comparison out, and the audio estimate has no tilde.
INSTANTIATE_TEST_SUITE_P(
    Editor, AfterLabels,
    ::testing::Values(
        LabelCase{"EstimateWhileProcessing",
                  "compress",
                  10,
                  0,
                  {{"estimatedBytes", 4200000}, {"processing", 1}},
                  "After · ~4.2 MB · estimated…",
                  "Estimated full-file size from a sample. Convert saves the complete file."},
        LabelCase{"EstimateDone",
                  "compress",
                  10,
                  0,
                  {{"estimatedBytes", 4200000}, {"processing", 0}},
                  "After · ~4.2 MB · estimated",
                  std::nullopt},
        LabelCase{"Failure",
                  "compress",
                  10,
                  0,
                  {{"error", "FFmpeg stopped"}},
                  "Preview unavailable — try another setting",
                  "FFmpeg stopped"},
        LabelCase{"Smaller",
                  "compress",
                  1000000,
                  900000,
                  {{"video", false}},
                  "After · 900.0 kB · 10.0% smaller",
                  "Full file compressed with the selected settings\n1000000 → 900000 bytes"},
        LabelCase{"BarelySmaller",
                  "compress",
                  1000000,
                  999999,
                  {{"video", false}},
                  "After · 1,000.0 kB · <0.1% smaller",
                  std::nullopt},
        LabelCase{"Larger", "compress", 1000, 1500, {{"video", false}}, "After · 1.5 kB · 50.0% larger", std::nullopt},
        LabelCase{"SourceStandsIn",
                  "compress",
                  5000,
                  0,
                  {{"sourcePreview", true}, {"video", false}},
                  "After · 5.0 kB · Same size",
                  std::nullopt},
        LabelCase{"PagesStage",
                  "compress",
                  10,
                  10,
                  {{"stage", "pages"}, {"video", false}},
                  "After · Sample · Updating preview…",
                  "Sample preview. Compress saves the complete file."},
        LabelCase{"FramesStage",
                  "compress",
                  10,
                  10,
                  {{"stage", "frames"}, {"video", false}},
                  "After · Nearby frames · Preparing a short preview…",
                  std::nullopt},
        LabelCase{"StageWithEstimate",
                  "compress",
                  10,
                  10,
                  {{"stage", "sample"}, {"estimatedBytes", 2500}},
                  "After · ~2.5 kB · estimated",
                  std::nullopt},
        LabelCase{"OtherModesShowTheSize", "trim", 10, 2500, {{"video", false}}, "After · 2.5 kB", std::nullopt},
        LabelCase{"AudioShowsTheSizeAlone",
                  "compress",
                  1000000,
                  900000,
                  {{"video", false}},
                  "After · 900.0 kB",
                  std::nullopt,
                  "audio"},
        LabelCase{"AudioSampleShowsTheEstimate",
                  "compress",
                  1000000,
                  9000,
                  {{"stage", "sample"}, {"video", false}, {"estimatedBytes", 2500}},
                  "After · 2.5 kB · estimated",
                  std::nullopt,
                  "audio"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EditorResults, LabelsFollowTheCLocaleToo) {
  FileFixture disk;
  Harness h(json{{"editorId", "c"}, {"files", {disk.file("in.mov", 1000000)}}});
  // Copies the installed ports and changes one entry, so the fake scheduler and media stay in use.
  // With no number_style the label has to take its separators from the C locale.
  auto p = ports();
  p.number_style = nullptr;
  auto previous = install_ports(p);
  Locale c("C");
  h.e().accept_preview({{"generation", h.e().generation()}, {"path", disk.file("out.mov", 999999)}, {"video", false}});
  // The same sizes as in the BarelySmaller row, but without the grouping comma. A failure here
  // does not stop the test, so the ports are still put back below.
  EXPECT_EQ(h.view->after_label, "After · 1000.0 kB · <0.1% smaller");
  // Puts the harness's own ports back before its scope ends.
  install_ports(previous);
}

// A result together with what the fake media can do, and the view that must come out of it.
struct ViewCase {
  const char* name;
  json result;
  // Paths that the fake player accepts and paths that load as pictures. A path missing from both
  // behaves like a file that cannot be shown.
  std::set<std::string> playable, images;
  AfterViewKind kind;
  std::optional<std::string> image;
  // Whether the after side has something to look at. It can be false while a view is still put up.
  bool visual;
};

class AfterViews : public ::testing::TestWithParam<ViewCase> {};

TEST_P(AfterViews, EachResultGetsItsView) {
  const auto& c = GetParam();
  // The source has its own playback movie and poster, which matter to results that show the source
  // in place of an output.
  Harness h(json{{"editorId", "c"},
                 {"files", files({"/in/a.mov"})},
                 {"metadata", {{{"playbackPath", "/in/a-play.mp4"}, {"poster", "/in/a-poster.png"}}}}});
  // Has to be set before the result arrives, because accept_preview chooses the view during the
  // call.
  h.ports.media.playable_paths = c.playable;
  h.ports.media.images = c.images;
  json result = c.result;
  result["generation"] = h.e().generation();
  h.e().accept_preview(result);
  const auto& shown = h.view->shown.at(h.view->last_shown);
  EXPECT_EQ(shown.kind, c.kind);
  EXPECT_EQ(shown.image, c.image);
  EXPECT_EQ(h.e().after_visual_available(), c.visual);
}

// A playable flag of 1 is believed without asking the player, whose list is empty in that row;
// without the flag the player is asked, and 0 leads to the poster. A poster that does not load
// leaves an empty frame with nothing visual. The still row lists its path as playable too, to show
// that the poster flag wins. A separate playback file is played even when video is false, and the
// PDF goes to the document view.
INSTANTIATE_TEST_SUITE_P(
    Editor, AfterViews,
    ::testing::Values(ViewCase{"PlayableVideo",
                               {{"path", "/o.mp4"}, {"video", true}, {"playable", 1}},
                               {},
                               {},
                               AfterViewKind::Player,
                               std::nullopt,
                               true},
                      ViewCase{"VideoAskedOfThePlayer",
                               {{"path", "/o.mp4"}, {"video", true}},
                               {"/o.mp4"},
                               {},
                               AfterViewKind::Player,
                               std::nullopt,
                               true},
                      ViewCase{"UnplayableVideoWithPoster",
                               {{"path", "/o.mp4"}, {"video", true}, {"playable", 0}, {"posterPath", "/p.png"}},
                               {},
                               {"/p.png"},
                               AfterViewKind::Frame,
                               "/p.png",
                               true},
                      ViewCase{"PosterThatDoesNotLoad",
                               {{"path", "/o.mp4"}, {"video", true}, {"playable", 0}, {"posterPath", "/p.png"}},
                               {},
                               {},
                               AfterViewKind::Frame,
                               std::nullopt,
                               false},
                      ViewCase{"StillStandsForTheOutput",
                               {{"path", "/o.png"}, {"poster", true}},
                               {"/o.png"},
                               {"/o.png"},
                               AfterViewKind::Frame,
                               "/o.png",
                               true},
                      ViewCase{"SeparatePlaybackFile",
                               {{"path", "/o.gif"}, {"playbackPath", "/o.mp4"}, {"video", false}},
                               {"/o.mp4"},
                               {},
                               AfterViewKind::Player,
                               std::nullopt,
                               true},
                      ViewCase{"SourceWithItsPlaybackMovie",
                               {{"sourcePreview", true}, {"video", false}},
                               {"/in/a-play.mp4"},
                               {},
                               AfterViewKind::Player,
                               std::nullopt,
                               true},
                      ViewCase{"UnplayableSourceShowsItsPoster",
                               {{"sourcePreview", true}, {"video", true}, {"playable", 0}},
                               {},
                               {"/in/a-poster.png"},
                               AfterViewKind::Frame,
                               "/in/a-poster.png",
                               true},
                      ViewCase{"DocumentPreview",
                               {{"path", "/o.pdf"}, {"video", false}},
                               {},
                               {},
                               AfterViewKind::Document,
                               std::nullopt,
                               false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EditorResults, TheCrossFadeNeverUndoesANewerSwap) {
  Harness h(json{{"editorId", "e"}, {"files", files({"/a.mov"})}}, Harness::Kind::Embedded);
  // Delivers a document for the current generation and returns the id of the view that was made
  // for it.
  const auto take = [&](const char* path) {
    h.e().accept_preview({{"generation", h.e().generation()}, {"path", path}, {"video", false}});
    return h.view->last_shown;
  };
  const auto first = take("/1.pdf");
  // The fake view reports a page as drawn only once its id is in this set, so a test decides when
  // a swap may begin.
  h.view->ready.insert(first);
  h.settle();
  EXPECT_TRUE(h.view->fades.empty());  // nothing to fade from

  const auto second = take("/2.pdf");
  h.ports.scheduler.advance(0.1);
  EXPECT_TRUE(h.view->fades.empty());  // not ready yet
  h.view->ready.insert(second);
  // Adding an id to the set notifies nobody, so the editor has to look again on a timer, and its
  // next look must come within 0.03 s.
  h.ports.scheduler.advance(0.03);
  ASSERT_EQ(h.view->fades.size(), 1u);
  EXPECT_EQ(h.view->fades[0].retiring, first);
  EXPECT_DOUBLE_EQ(h.view->fades[0].seconds, 0.18);
  h.e().schedule_preview();  // a newer request owns the old view now
  // The fade that began before the new request now ends. Its completion belongs to an older swap
  // and must not remove the first view.
  h.view->fade_done();
  EXPECT_TRUE(h.view->on_screen.count(first));

  const auto third = take("/3.pdf");
  h.view->ready.insert(third);
  h.settle();
  ASSERT_EQ(h.view->fades.size(), 2u);
  // The newer swap takes the first view over as the one to retire, and the end of this second fade
  // is what finally removes it.
  EXPECT_EQ(h.view->fades[1].retiring, first);
  h.view->fade_done();
  EXPECT_FALSE(h.view->on_screen.count(first));
  EXPECT_TRUE(h.view->on_screen.count(third));
}

TEST(EditorResults, ReducedMotionSwapsAtOnce) {
  Harness h(json{{"editorId", "c"}, {"files", files({"/a.mov"})}});
  h.ports.media.reduced_motion = true;
  h.e().accept_preview({{"generation", h.e().generation()}, {"path", "/1.pdf"}, {"video", false}});
  h.view->ready.insert(h.view->last_shown);
  h.e().accept_preview({{"generation", h.e().generation()}, {"path", "/2.pdf"}, {"video", false}});
  h.view->ready.insert(h.view->last_shown);
  h.settle();
  // The first result had nothing to fade from, so the one fade belongs to the second. Reduced
  // motion keeps the same path with a length of 0 instead of skipping it, so the old view is still
  // retired.
  ASSERT_EQ(h.view->fades.size(), 1u);
  EXPECT_DOUBLE_EQ(h.view->fades[0].seconds, 0);
}

// The page hears that the new view is on screen, and whether it shows the output or only a message.
TEST(EditorResults, RenderedSaysWhetherTheViewShowsTheOutput) {
  for (const bool message_only : {false, true}) {
    Harness h(json{{"editorId", "e"}, {"files", files({"/a.mov"})}}, Harness::Kind::Embedded);
    // An unplayable video without a poster. The fake's empty set then decides whether its view
    // counts as showing something or only a message.
    h.e().accept_preview({{"generation", h.e().generation()}, {"path", "/o.mp4"}, {"video", true}, {"playable", 0}});
    const auto shown = h.view->last_shown;
    h.view->ready.insert(shown);
    if (message_only) h.view->empty.insert(shown);
    // The message leaves once the view is ready, so it needs both the entry in the ready set and
    // time on the clock.
    h.settle();
    std::vector<json> rendered;
    // Preview requests arrive in the same list. The default for a missing action keeps messages
    // without that key from throwing.
    for (const auto& m : h.sent.requests)
      if (m.value("action", "") == "rendered") rendered.push_back(m);
    ASSERT_EQ(rendered.size(), 1u) << message_only;
    EXPECT_EQ(rendered[0]["content"], !message_only);
    EXPECT_EQ(rendered[0]["path"], "/o.mp4");
  }
}

TEST(EditorResults, AFinishedEditorDropsLateResults) {
  Harness h(json{{"editorId", "c"}, {"files", files({"/a.mov"})}});
  h.e().finish(-1);
  // Carries the editor's current generation, so the result is not outdated and nothing but the
  // finished state can turn it away.
  h.e().accept_preview({{"generation", h.e().generation()}, {"path", "/1.pdf"}});
  EXPECT_TRUE(h.view->shown.empty());
}

}  // namespace
}  // namespace mph::editor
