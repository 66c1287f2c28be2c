#pragma once

#include <exception>
#include <functional>

// The process-wide sink for exceptions that escape a handler run from a Qt event: they must not unwind
// through Qt's event dispatch, so the control catches them and reports them here.
namespace tastrel {

// The window installs the handler that shows the error box; an empty function removes it.
void setUiErrorHandler(std::function<void(std::exception_ptr)> handler);

// Hands the error to the installed handler. Without a handler the error is only kept for
// lastUnhandledUiError(). Never throws: an exception from the handler itself is kept the same way.
void reportUiError(std::exception_ptr error);

// The last error that reached no handler (null when there was none or after clearUnhandledUiError()).
std::exception_ptr lastUnhandledUiError();
void clearUnhandledUiError();

}  // namespace tastrel
