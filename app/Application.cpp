#include "app/Application.h"

namespace tastrel {

TastrelApplication::TastrelApplication(int& argc, char** argv, ErrorReporter& errors)
    : QApplication(argc, argv), m_errors(errors) {}

bool TastrelApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    reportException(m_errors, std::current_exception());
    return false;
  }
}

}  // namespace tastrel
