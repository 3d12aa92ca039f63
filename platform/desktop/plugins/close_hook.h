// The page-side close-request hook. While a window's page listens for "quorvex://close-requested", a
// request to close the window (its title-bar button, or a page's own close) keeps the window and goes to
// the page, which then lets it stay or destroys the window, as far as its capabilities allow.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/desktop/desktop.h"

namespace mph::desktop {

inline constexpr std::string_view kCloseRequestedEvent = "quorvex://close-requested";

// Which windows' pages listen for close requests; one count per listener a page registered.
class CloseHooks {
 public:
  void listen(const std::string& label) {
    std::lock_guard lock(mutex_);
    ++listeners_[label];
  }
  void unlisten(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto found = listeners_.find(label);
    if (found != listeners_.end() && --found->second <= 0) listeners_.erase(found);
  }
  // A page that loads again or a window that is gone listens no more.
  void forget(const std::string& label) {
    std::lock_guard lock(mutex_);
    listeners_.erase(label);
  }
  bool listening(const std::string& label) const {
    std::lock_guard lock(mutex_);
    return listeners_.count(label) > 0;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> listeners_;
};

// After the application's own window-event handlers: a close request nobody kept goes to a listening page
// instead of closing the window. Forgets the window's listeners when its page loads anew or it is gone.
void hand_close_request_to_page(AppHandle& app, Window& window, const WindowEvent& event);
void forget_close_listeners(AppHandle& app, Window& window);

}  // namespace mph::desktop
