// Runs work on the main thread and waits for its result: for bodies on runtime workers that must touch
// windows. On the main thread itself the work runs at once.
#pragma once

#include <future>
#include <memory>

#include "platform/desktop/desktop.h"

namespace mph::desktop {

template <class T, class Work>
Result<T> on_main_thread_and_wait(AppHandle& app, Work work) {
  if (app.on_main_thread()) return work();
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto done = promise->get_future();
  if (!app.run_on_main_thread([promise, work = std::move(work)]() mutable { promise->set_value(work()); })) {
    return fail(FailureKind::Failed, "The app is shutting down");
  }
  return done.get();
}

}  // namespace mph::desktop
