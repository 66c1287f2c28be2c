#pragma once

#include <string>
#include <vector>

#include "text/ErrorReporter.h"

namespace tastrel::test {

// Stands in for the error box: keeps every reported text.
class ErrorRecorder : public ErrorReporter {
 public:
  void report(const std::string& message) override { messages.push_back(message); }
  std::vector<std::string> messages;
};

}  // namespace tastrel::test
