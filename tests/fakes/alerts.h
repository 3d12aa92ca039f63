// A user at the application's alerts, for unit tests of what asks: keeps every alert it was shown and answers
// with `answer` (none: closed by Escape) at once, or, when `hold` is set, keeps the answer's callback in
// `pending` until the test gives it, so a second request can meet the first question still open.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/plugins/dialog_plugin.h"

namespace mph::testing {

class AlertsAtHand final : public desktop::DialogHost {
 public:
  bool hold = false;
  std::optional<std::string> answer;
  std::vector<desktop::Alert> shown;
  std::function<void(std::optional<std::string>)> pending;

  void choose(const std::string&, const desktop::FileDialog&,
              std::function<void(std::vector<std::string>)> done) override {
    done({});
  }
  void message(const std::string&, const desktop::MessageDialog&, std::function<void()> done) override { done(); }
  void alert(const desktop::Alert& alert, std::function<void(std::optional<std::string>)> done) override {
    shown.push_back(alert);
    if (hold)
      pending = std::move(done);
    else
      done(answer);
  }
};

}  // namespace mph::testing
