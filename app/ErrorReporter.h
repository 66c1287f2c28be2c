#pragma once

#include <exception>
#include <string>

namespace tastrel {

// Where the window's errors go: one place that shows them to the user (tests record them instead).
class ErrorReporter {
 public:
  virtual ~ErrorReporter() = default;
  // `message` is the error's own text (Windows-1252), without the final full stop that the box may add.
  virtual void report(const std::string& message) = 0;
};

// The text of an exception: what() of a std::exception, a fixed text for anything else.
std::string exceptionMessage(std::exception_ptr error);

// Reports the exception's text; a null pointer reports nothing.
void reportException(ErrorReporter& reporter, std::exception_ptr error);

// The text as the error box shows it: a final "." is added unless the last character sorts at or before "."
// (an empty text gets one too).
std::string errorBoxText(const std::string& message);

}  // namespace tastrel
