#include "core/shell/events.h"

#include <memory>

#include <gtest/gtest.h>

#include "core/quick/quick_state.h"
#include "tests/fakes/fake_desktop.h"

namespace mph::shell {
namespace {

TEST(QuickLink, SchemeIgnoresCaseHostDoesNot) {
  struct Case {
    const char* url;
    bool quick;
  } cases[] = {
      {"morphelio://quick?id=4b1c", true},
      {"MORPHELIO://quick", true},
      {"Morphelio://quick/", true},
      {"  morphelio://quick?id=1 ", true},
      {"morphelio://user@quick:80/x", true},
      {"morphelio://QUICK", false},
      {"morphelio://quicker", false},
      {"morphelio://open?id=1", false},
      {"morphelio:quick", false},
      {"https://quick", false},
      {"morphelio-x://quick", false},
      {"", false},
      {"/home/user/morphelio://quick", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_quick_link(c.url), c.quick) << c.url;
}

TEST(RunEvents, LastWindowGoingEndsOnlyALaunchInTheForeground) {
  for (const bool background : {false, true}) {
    testing::FakeDesktop desktop;
    desktop.manage(typeid(quick::QuickState), std::make_shared<quick::QuickState>());
    desktop.state<quick::QuickState>().background.store(background);
    desktop::RunEvent event{desktop::RunEventKind::ExitRequested};
    event.prevent_exit = std::make_shared<bool>(false);
    on_run_event(desktop, event);
    EXPECT_EQ(*event.prevent_exit, background) << "background " << background;
  }
}

}  // namespace
}  // namespace mph::shell
