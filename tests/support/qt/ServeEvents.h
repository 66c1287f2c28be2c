#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

// Serving the thread's events in tests and harnesses that wait for ticks. Header-only: it needs Qt Core
// alone.
namespace tastrel::test {

// Serves events until `done` holds or a generous limit runs out (a hang, not slowness, fails a test); whether
// `done` holds at the end.
inline bool serveUntil(const std::function<bool()>& done,
                       std::chrono::steady_clock::duration limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done() || std::chrono::steady_clock::now() >= end) loop.quit();
  });
  poll.start(1);
  if (!done()) loop.exec();
  return done();
}

// Serves events for `span`.
inline void serveFor(std::chrono::steady_clock::duration span) {
  const auto end = std::chrono::steady_clock::now() + span;
  serveUntil([&] { return std::chrono::steady_clock::now() >= end; }, span + std::chrono::seconds(1));
}

}  // namespace tastrel::test
