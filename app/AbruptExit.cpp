#include "app/AbruptExit.h"

#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>

#include "app/SignalExit.h"

namespace tastrel {

namespace {

std::function<void()>* g_sequence = nullptr;
std::thread::id g_thread;

extern "C" void runAtExit() {
  // Another thread's exit() cannot safely run what belongs to the window thread.
  if (!g_sequence || std::this_thread::get_id() != g_thread) return;
  const std::unique_ptr<std::function<void()>> sequence(std::exchange(g_sequence, nullptr));
  SignalExit::exitBegins();
  (*sequence)();
}

}  // namespace

AbruptExit::AbruptExit(std::function<void()> sequence) {
  static const bool registered = std::atexit(runAtExit) == 0;
  if (!registered || g_sequence) return;
  g_thread = std::this_thread::get_id();
  g_sequence = new std::function<void()>(std::move(sequence));
  m_armed = true;
}

AbruptExit::~AbruptExit() {
  if (m_armed) delete std::exchange(g_sequence, nullptr);
}

}  // namespace tastrel
