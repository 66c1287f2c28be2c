#pragma once

#include <exception>
#include <string>

namespace tastrel {

// Where the program's errors go: one place that shows them to the user (tests record them instead). The
// window, the application object and every slider are given the one reporter when they are made.
class ErrorReporter {
 public:
  virtual ~ErrorReporter() = default;
  // `message` is the error's own text (Windows-1252), without the final full stop that the box may add.
  virtual void report(const std::string& message) = 0;
  // Reports an exception: by default its text. A reporter that treats some errors apart by their type
  // overrides it.
  virtual void reportError(std::exception_ptr error);
};

// The text of an exception: what() of a std::exception, a fixed text for anything else.
std::string exceptionMessage(std::exception_ptr error);

// Reports the exception through reportError(); a null pointer reports nothing.
void reportException(ErrorReporter& reporter, std::exception_ptr error);

}  // namespace tastrel
