#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tests/support/program/Session.h"

// The start of a session's program as a test checks it.
namespace tastrel::test {

// Session::start() as an assertion: a failure carries why (the program's output).
inline ::testing::AssertionResult started(Session& session, const SessionOptions& options = {}) {
  std::string why;
  if (session.start(options, why)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << why;
}

// Options whose settings file holds `settings` at the start.
inline SessionOptions withSettings(std::string settings) {
  SessionOptions options;
  options.settings = std::move(settings);
  return options;
}

}  // namespace tastrel::test
