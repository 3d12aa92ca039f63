/*
 * Checks the question asked before running conversions are stopped, for a single window's close
 * and for the whole application's quit. Each table case builds a fake desktop, starts jobs, sends
 * the request, repeats it while the question is open, and then gives the answer by hand. What
 * counts is the outcome: whether the window or application ended and whether the jobs were
 * stopped. Job records and the marks for an open question outlive a case, so each case must answer
 * its question and finish its jobs.
 */
#include "core/shell/close_question.h"

#include <gtest/gtest.h>

#include "core/base/uuid.h"
#include "core/jobs/conversion_jobs.h"
#include "platform/desktop/plugins/dialog_plugin.h"
#include "tests/fakes/alerts.h"
#include "tests/fakes/fake_desktop.h"

namespace mph::shell::close_question {
namespace {

// The flag is shared through a pointer, so the handler can set it on a const event and the test
// can read it afterwards. Each request needs its own flag, because one already true makes the
// handler return at once.
desktop::WindowEvent close_request() {
  desktop::WindowEvent event{desktop::WindowEventKind::CloseRequested};
  event.prevent_close = std::make_shared<bool>(false);
  return event;
}

TEST(CloseQuestion, TheUsersCloseOfARunningWindowAsksAndObeysTheAnswer) {
  struct Case {
    const char* what;
    int running;
    bool kept_by_another_rule;
    std::optional<std::string> answer;  // none: not asked, or closed by Escape
    bool asked;
    bool closed;
  } cases[] = {
      {"stop and close", 2, false, std::string(kStopAndClose), true, true},
      {"cancel", 1, false, std::string(kCancel), true, false},
      {"escape", 1, false, std::nullopt, true, false},
      {"nothing runs", 0, false, std::nullopt, false, false},
      {"another rule keeps the window", 1, true, std::nullopt, false, false},
  };
  for (const auto& each : cases) {
    testing::FakeDesktop desktop;
    auto alerts = std::make_shared<testing::AlertsAtHand>();
    alerts->hold = true;
    // Without a managed DialogHost the handler returns before it asks and leaves the close to go
    // ahead.
    desktop.manage(typeid(desktop::DialogHost), std::static_pointer_cast<void>(alerts));
    // Jobs and open questions are kept by window label beyond the life of this desktop, so a fresh
    // label keeps the cases apart.
    const std::string label = "main-" + new_uuid_v4();
    auto built = desktop.build_window(desktop::WindowConfig{label});
    ASSERT_TRUE(built);
    std::vector<std::string> ids;
    for (int i = 0; i < each.running; ++i) {
      ids.push_back(new_uuid_v4());
      ASSERT_TRUE(conversion_jobs::begin(label, ids.back()));
    }

    const auto event = close_request();
    *event.prevent_close = each.kept_by_another_rule;
    on_window_event(desktop, **built, event);
    // When another rule has set the flag, the handler returns early: the window is still kept, but
    // no question is shown.
    EXPECT_EQ(*event.prevent_close, each.asked || each.kept_by_another_rule) << each.what;
    ASSERT_EQ(alerts->shown.size(), each.asked ? 1u : 0u) << each.what;
    if (each.asked) {
      EXPECT_EQ(alerts->shown[0].message, question(static_cast<std::size_t>(each.running)));
      // The second request finds the label still marked as asking. It must be prevented too, or
      // the window would close behind the open question.
      const auto again = close_request();
      on_window_event(desktop, **built, again);
      EXPECT_TRUE(*again.prevent_close) << each.what;
      EXPECT_EQ(alerts->shown.size(), 1u) << "one question at a time: " << each.what;
      // Takes the callback out of pending before running it. No answer stands for Escape, which
      // differs from the stop button's text and so stops nothing.
      std::exchange(alerts->pending, nullptr)(each.answer);
    }
    EXPECT_EQ(desktop.built[0]->destroyed, each.closed) << each.what;
    for (const auto& id : ids) {
      // A job counts as stopped when it is marked cancelled or is already gone. If the window
      // stayed open, each job must still exist and be uncancelled.
      EXPECT_EQ(conversion_jobs::cancelled(label, id) || !conversion_jobs::exists(label, id), each.closed) << each.what;
      (void)conversion_jobs::finish(label, id);
    }
  }
}

// Only a count of 1 takes the singular, and the ending changes just the verb. Leaving the ending
// out means close.
TEST(CloseQuestion, CountsTheConversions) {
  EXPECT_EQ(question(1), "Stop 1 conversion and close?");
  EXPECT_EQ(question(3), "Stop 3 conversions and close?");
  EXPECT_EQ(question(1, Ending::Quit), "Stop 1 conversion and quit?");
  EXPECT_EQ(question(2, Ending::Quit), "Stop 2 conversions and quit?");
}

// The quit counts the conversions of every window, asks once, and on the stopping answer leaves no job behind.
TEST(CloseQuestion, TheUsersQuitAsksWhileAnyWindowConvertsAndObeysTheAnswer) {
  struct Case {
    const char* what;
    std::vector<int> running;  // per window
    std::optional<std::string> answer;
    bool asked;
    bool quit;
  } cases[] = {
      {"nothing runs", {0, 0}, std::nullopt, false, true},
      {"stop and quit", {2, 0, 1}, std::string(kStopAndQuit), true, true},
      {"the close answer is no quit answer", {1}, std::string(kStopAndClose), true, false},
      {"cancel", {0, 1}, std::string(kCancel), true, false},
      {"escape", {1}, std::nullopt, true, false},
  };
  for (const auto& each : cases) {
    testing::FakeDesktop desktop;
    auto alerts = std::make_shared<testing::AlertsAtHand>();
    alerts->hold = true;
    desktop.manage(typeid(desktop::DialogHost), std::static_pointer_cast<void>(alerts));
    // Keeps each job with its window's label, since the quit must reach jobs in all windows.
    // Counts of 2, 0 and 1 give a total of 3 and the text "Stop 3 conversions and quit?".
    std::vector<std::pair<std::string, std::string>> jobs;
    int total = 0;
    for (const int count : each.running) {
      const std::string label = "quick-job-" + new_uuid_v4();
      ASSERT_TRUE(desktop.build_window(desktop::WindowConfig{label}));
      for (int i = 0; i < count; ++i) {
        jobs.emplace_back(label, new_uuid_v4());
        ASSERT_TRUE(conversion_jobs::begin(label, jobs.back().second));
      }
      total += count;
    }
    // Counts the exits the fake desktop has recorded so far. A count, and not a mere presence,
    // also catches a quit carried out twice.
    const auto exits = [&] { return std::count(desktop.journal.begin(), desktop.journal.end(), "exit 0"); };

    on_quit_requested(desktop);
    ASSERT_EQ(alerts->shown.size(), each.asked ? 1u : 0u) << each.what;
    if (each.asked) {
      EXPECT_EQ(alerts->shown[0].message, question(static_cast<std::size_t>(total), Ending::Quit)) << each.what;
      EXPECT_EQ(alerts->shown[0].buttons, (std::vector<std::string>{std::string(kStopAndQuit), std::string(kCancel)}));
      // The quit keeps one flag for the application, not one per window, so a repeated quit
      // returns before it asks or exits.
      on_quit_requested(desktop);
      EXPECT_EQ(alerts->shown.size(), 1u) << "one question at a time: " << each.what;
      EXPECT_EQ(exits(), 0) << "no quit before the answer: " << each.what;
      std::exchange(alerts->pending, nullptr)(each.answer);
    }
    // The text must match the quit button exactly, so "Stop and Close" is treated like Cancel here
    // and no exit follows.
    EXPECT_EQ(exits(), each.quit ? 1 : 0) << each.what;
    if (each.asked && !each.quit) {
      // Once answered, a new quit asks again.
      on_quit_requested(desktop);
      EXPECT_EQ(alerts->shown.size(), 2u) << each.what;
      // Answering the second question clears the static flag. Left set, it would make the quit in
      // the next case return without asking.
      std::exchange(alerts->pending, nullptr)(std::nullopt);
    }
    for (const auto& [label, id] : jobs) {
      EXPECT_EQ(conversion_jobs::cancelled(label, id) || !conversion_jobs::exists(label, id), each.quit) << each.what;
      (void)conversion_jobs::finish(label, id);
    }
  }
}

}  // namespace
}  // namespace mph::shell::close_question
