#pragma once

#include <deque>
#include <functional>
#include <string>

#include "text/ErrorReporter.h"

namespace tastrel {

// The text as the error box shows it: a final "." is added unless the last character sorts at or before "."
// (an empty text gets one too).
std::string errorBoxText(const std::string& message);

// Shows each error in a modal critical message box titled "Tastrel" with one OK button. A box runs a nested
// event loop; an error reported while one is open waits its turn instead of opening a box inside the box, and
// a text already open or waiting is not shown twice.
class ErrorBox : public ErrorReporter {
 public:
  // `show` opens one box for the final text and returns when it is closed; the default uses QMessageBox.
  explicit ErrorBox(std::function<void(const std::string& boxText)> show = {});

  void report(const std::string& message) override;
  // From now on each error is one line on standard error: the display is gone.
  void withoutDisplay();

 private:
  std::function<void(const std::string&)> m_show;
  std::deque<std::string> m_waiting;
  std::string m_open;
  bool m_showing = false;
};

}  // namespace tastrel
