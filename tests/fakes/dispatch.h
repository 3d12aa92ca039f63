// Sends one command through the shell's dispatcher as a page would, and hands back its answer once it comes.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/shell/dispatcher.h"
#include "platform/desktop/desktop.h"

namespace mph::testing_support {

// `value` is filled only when `ok` is true, and `error` only when it is false.
struct DispatchedAnswer {
  bool ok = false;
  nlohmann::json value;
  std::string error;
};

// The resolver shares ownership of the promise, so it can answer after this function has returned.
// A successful reply must be JSON text, since it is parsed here.
inline std::future<DispatchedAnswer> dispatch_for_answer(desktop::AppHandle& app, const std::string& label,
                                                         const std::string& name, nlohmann::json args) {
  auto promise = std::make_shared<std::promise<DispatchedAnswer>>();
  auto future = promise->get_future();
  desktop::Invocation invocation{label, name, std::move(args), desktop::Resolver([promise](Result<std::string> reply) {
                                   DispatchedAnswer answer{reply.ok()};
                                   if (reply) {
                                     answer.value = nlohmann::json::parse(*reply);
                                   } else {
                                     answer.error = reply.error();
                                   }
                                   promise->set_value(answer);
                                 })};
  // A refused command is recorded as a test failure but does not stop the test. The future is
  // returned even then, so a caller that waits on it without a limit relies on the resolver being
  // called.
  EXPECT_TRUE(shell::dispatch_command(app, invocation)) << name;
  return future;
}

}  // namespace mph::testing_support
