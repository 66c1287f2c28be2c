// The session's end on Windows: which messages run the exit sequence, how often, and that the event loops end
// after it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QTimer>

#include <utility>
#include <vector>

#include <windows.h>

#include "app/windows/SessionEnd.h"
#include "tests/support/qt/QtTestApp.h"

namespace tastrel {
namespace {

struct Message {
  const char* type;
  UINT message;
  WPARAM wParam;
  bool taken;  // kept from Qt by the filter
};

struct Case {
  const char* name;
  std::vector<Message> messages;
  int runs;  // how often the sequence ran
};

// Feeds the messages to the filter as the event loop would, inside the running main loop; returns how often
// the sequence ran and whether the loop was ended with status 0.
std::pair<int, bool> feed(const std::vector<Message>& messages) {
  QApplication& application = test::testApplication();
  int runs = 0;
  SessionEnd sessionEnd([&] { ++runs; });
  QTimer::singleShot(0, &application, [&] {
    for (const Message& m : messages) {
      MSG msg{};
      msg.message = m.message;
      msg.wParam = m.wParam;
      msg.lParam = ENDSESSION_LOGOFF;
      qintptr result = 0;
      EXPECT_EQ(sessionEnd.nativeEventFilter(QByteArray(m.type), &msg, &result), m.taken) << m.message;
      EXPECT_EQ(result, 0);
    }
  });
  // A loop that nothing ends is ended here, with status 1.
  QTimer fallback;
  fallback.setSingleShot(true);
  QObject::connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  fallback.start(500);
  const int status = QCoreApplication::exec();
  return {runs, status == 0};
}

TEST(SessionEndOnWindows, RunsTheSequenceOnceWhenTheSessionEndsAndThenEndsTheLoops) {
  const char* generic = "windows_generic_MSG";
  // WM_QUERYENDSESSION goes on to Qt, which answers it; WM_ENDSESSION does not.
  const Message query{generic, WM_QUERYENDSESSION, 0, false};
  const Message end{generic, WM_ENDSESSION, TRUE, true};
  const Case cases[] = {
      {"the end, told to one window", {query, end}, 1},
      {"the end, told to every top-level window", {query, end, end}, 1},
      {"the question alone", {query}, 0},
      {"an end called off", {query, {generic, WM_ENDSESSION, FALSE, false}}, 0},
      {"another kind of message", {{"windows_dispatcher_MSG", WM_ENDSESSION, TRUE, false}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [runs, ended] = feed(c.messages);
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(ended, c.runs > 0);
  }
}

}  // namespace
}  // namespace tastrel
