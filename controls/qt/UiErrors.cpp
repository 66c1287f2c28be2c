#include "controls/qt/UiErrors.h"

#include <utility>

namespace tastrel {

namespace {

// Used from the window's thread only, like every control.
std::function<void(std::exception_ptr)>& handlerSlot() {
  static std::function<void(std::exception_ptr)> handler;
  return handler;
}

std::exception_ptr& lastSlot() {
  static std::exception_ptr last;
  return last;
}

}  // namespace

void setUiErrorHandler(std::function<void(std::exception_ptr)> handler) {
  handlerSlot() = std::move(handler);
}

void reportUiError(std::exception_ptr error) {
  if (!error) return;
  if (!handlerSlot()) {
    lastSlot() = error;
    return;
  }
  try {
    // A copy, so that a handler that replaces itself does not destroy the running function.
    auto handler = handlerSlot();
    handler(error);
  } catch (...) {
    lastSlot() = std::current_exception();
  }
}

std::exception_ptr lastUnhandledUiError() {
  return lastSlot();
}

void clearUnhandledUiError() {
  lastSlot() = nullptr;
}

}  // namespace tastrel
