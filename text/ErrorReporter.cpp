#include "text/ErrorReporter.h"

#include <new>

namespace tastrel {

std::string exceptionMessage(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return "Out of memory";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

void ErrorReporter::reportError(std::exception_ptr error) {
  report(exceptionMessage(error));
}

void reportException(ErrorReporter& reporter, std::exception_ptr error) {
  if (error) reporter.reportError(error);
}

}  // namespace tastrel
