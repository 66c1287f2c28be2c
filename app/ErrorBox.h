#pragma once

#include <deque>
#include <functional>
#include <string>

#include "text/ErrorReporter.h"

class QWindow;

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

  // Writes what is still held on standard error: the program ends before it could be shown.
  ~ErrorBox() override;

  void report(const std::string& message) override;
  // From now on each error is one line on standard error: the display is gone.
  void withoutDisplay();

  // Keeps the boxes back until release(), which shows them, each text once: the start-up's errors wait
  // until the window is on the screen, so that the user sees what they are about.
  void hold();
  void release();

 private:
  void showWaiting();

  std::function<void(const std::string&)> m_show;
  std::deque<std::string> m_waiting;
  std::string m_open;
  bool m_showing = false;
  bool m_held = false;
};

// Releases `box` once `window` is first exposed on the screen.
void releaseWhenShown(ErrorBox& box, QWindow& window);

}  // namespace tastrel
