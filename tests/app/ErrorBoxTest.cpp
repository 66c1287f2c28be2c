// The error box: its text rule and its queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QObject>
#include <QTimer>
#include <stdexcept>

#include "app/ErrorBox.h"
#include "tests/support/qt/QtTestApp.h"

namespace tastrel {
namespace {

TEST(ErrorBoxText, AddsAFullStopUnlessTheLastCharacterSortsAtOrBeforeIt) {
  struct Case {
    std::string message;
    std::string shown;
  };
  const Case cases[] = {
      {"Invalid device ID", "Invalid device ID."},
      {"Done.", "Done."},
      {"What?", "What?."},  // '?' sorts after '.'
      {"Really!", "Really!"},
      {"(x)", "(x)"},
      {"a-", "a-"},
      {"path/", "path/."},
      {"12", "12."},
      {"caf\xE9", "caf\xE9."},  // Windows-1252 e acute sorts after '.'
      {"", "."},
  };
  for (const Case& c : cases) EXPECT_EQ(errorBoxText(c.message), c.shown) << c.message;
}

TEST(ErrorBox, HeldErrorsWaitForTheReleaseAndShowOnceEachInTheirOrder) {
  std::vector<std::string> shown;
  ErrorBox box([&](const std::string& text) { shown.push_back(text); });
  box.hold();
  box.report("first");
  box.report("second");
  box.report("first");
  EXPECT_TRUE(shown.empty());
  box.release();
  EXPECT_EQ(shown, (std::vector<std::string>{"first.", "second."}));
  box.report("third");
  EXPECT_EQ(shown.back(), "third.");
  box.release();  // a second release shows nothing again
  EXPECT_EQ(shown.size(), 3u);
}

TEST(ErrorBox, AnErrorReportedWhileABoxIsOpenWaitsForItAndIsNotShownTwice) {
  std::vector<std::string> shown;
  int depth = 0;
  int deepest = 0;
  ErrorBox* self = nullptr;
  ErrorBox box([&](const std::string& text) {
    ++depth;
    deepest = std::max(deepest, depth);
    shown.push_back(text);
    if (text == "first." && shown.size() == 1) {
      // Work that goes on inside the box's own event loop fails too.
      self->report("second");
      self->report("first");
      self->report("second");
      self->report("third");
    }
    --depth;
  });
  self = &box;
  box.report("first");
  EXPECT_EQ(shown, (std::vector<std::string>{"first.", "second.", "third."}));
  EXPECT_EQ(deepest, 1);
  box.report("first");
  EXPECT_EQ(shown.size(), 4u);
}

TEST(ErrorBox, TheMessageBoxShowsTheTextAsItStandsEvenWhenItLooksLikeMarkup) {
  test::testApplication();
  const std::string message = "'<b>5</b>' is not a valid integer value";
  QString title;
  QString label;
  Qt::TextFormat format = Qt::RichText;
  QTimer::singleShot(0, [&] {
    auto* open = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(open, nullptr);
    title = open->windowTitle();
    if (auto* text = open->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
      label = text->text();
      format = text->textFormat();
    }
    open->accept();
  });
  ErrorBox().report(message);
  EXPECT_EQ(title, QStringLiteral("Tastrel"));
  EXPECT_EQ(label.toStdString(), message + ".");
  EXPECT_EQ(format, Qt::PlainText);
}

TEST(ErrorBox, ExceptionTextsAreTheirWhat) {
  EXPECT_EQ(exceptionMessage(std::make_exception_ptr(std::runtime_error("Refused"))), "Refused");
  EXPECT_EQ(exceptionMessage(std::make_exception_ptr(42)), "Unknown error");
}

// An object whose event handler fails, as a handler run from Qt's event loop may.
class Failing : public QObject {
 public:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::User) throw std::runtime_error("Handler failed");
    return QObject::event(event);
  }
};

TEST(ApplicationErrors, WhatEscapesAnEventHandlerIsReportedAndTheLoopGoesOn) {
  test::testApplication();
  test::applicationErrors().messages.clear();
  Failing failing;
  QCoreApplication::postEvent(&failing, new QEvent(QEvent::User));
  bool later = false;
  QTimer::singleShot(0, [&later] { later = true; });
  test::processEvents();
  EXPECT_EQ(test::applicationErrors().messages, (std::vector<std::string>{"Handler failed"}));
  EXPECT_TRUE(later);
}

}  // namespace
}  // namespace tastrel
