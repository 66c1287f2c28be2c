#pragma once

#include <QApplication>

#include "text/ErrorReporter.h"

namespace tastrel {

// The application object: the last net for exceptions that escape an event handler. Whatever unwinds into
// Qt's event dispatch is reported here and the program goes on.
class TastrelApplication : public QApplication {
 public:
  TastrelApplication(int& argc, char** argv, ErrorReporter& errors);
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  ErrorReporter& m_errors;
};

}  // namespace tastrel
