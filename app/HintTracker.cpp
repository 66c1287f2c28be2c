/*
 * Derives one hint text from where the mouse pointer is and which menu entry is highlighted, and
 * shows tooltips itself. An application-wide event filter turns pointer moves into refresh(),
 * which asks hintOf() for the widget's tip, while hovered menus deliver their action's tip. Both
 * paths end in setHint(), which signals real changes. m_menuUnderPointer arbitrates: while the
 * pointer is inside that visible menu, refresh() leaves the hint alone.
 */
#include "app/HintTracker.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QHelpEvent>
#include <QMenu>
#include <QMenuBar>
#include <QProxyStyle>
#include <QStatusTipEvent>
#include <QToolTip>
#include <QWidget>

namespace tastrel {

namespace {

class InstantToolTipStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_ToolTip_WakeUpDelay) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

// Only the first bar splits: "Open|Opens a file" gives "Opens a file", "a|b|c" gives "b|c".
QString afterBar(const QString& text) {
  const qsizetype bar = text.indexOf(QLatin1Char('|'));
  return bar < 0 ? text : text.mid(bar + 1);
}

bool isMenu(const QObject* object) {
  return qobject_cast<const QMenu*>(object) != nullptr || qobject_cast<const QMenuBar*>(object) != nullptr;
}

}  // namespace

void installInstantToolTips() {
  // Without this test a second call would wrap the proxy in another proxy.
  if (dynamic_cast<InstantToolTipStyle*>(QApplication::style())) return;
  // The proxy takes the current style as its base and owns it from then on.
  QApplication::setStyle(new InstantToolTipStyle(QApplication::style()));
}

HintTracker::HintTracker(QObject* parent) : QObject(parent) {
  qApp->installEventFilter(this);
}

HintTracker::~HintTracker() {
  // qApp is null when the application object was destroyed first.
  if (qApp) qApp->removeEventFilter(this);
}

QString HintTracker::hintOf(const QWidget* widget) {
  // The walk ends at the window, so a dialog does not take the tip of the window that owns it. A
  // null widget gives an empty hint.
  for (const QWidget* w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
    if (!w->statusTip().isEmpty()) return afterBar(w->statusTip());
  }
  return {};
}

void HintTracker::watchMenuBar(QMenuBar* bar) {
  connect(bar, &QMenuBar::hovered, this, [this, bar](QAction* action) {
    m_menuUnderPointer = bar;
    actionHighlighted(action);
  });
}

void HintTracker::watchMenu(QMenu* menu) {
  connect(menu, &QMenu::hovered, this, [this, menu](QAction* action) {
    m_menuUnderPointer = menu;
    actionHighlighted(action);
  });
  connect(menu, &QMenu::aboutToHide, this, [this] {
    // aboutToHide comes while the menu is still visible, so refresh() would otherwise keep the
    // closing menu's hint.
    m_menuUnderPointer = nullptr;
    refresh();
  });
}

void HintTracker::actionHighlighted(QAction* action) {
  setHint(action ? afterBar(action->statusTip()) : QString());
}

void HintTracker::refresh() {
  if (m_menuUnderPointer && m_menuUnderPointer->isVisible() &&
      m_menuUnderPointer->rect().contains(m_menuUnderPointer->mapFromGlobal(QCursor::pos())))
    return;  // the highlighted entry's hint stays
  m_menuUnderPointer = nullptr;
  setHint(hintOf(QApplication::widgetAt(QCursor::pos())));
}

void HintTracker::refreshLater() {
  if (m_refreshQueued) return;
  m_refreshQueued = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before refresh(), so a tip changed by a hintChanged handler can queue another
        // pass.
        m_refreshQueued = false;
        refresh();
      },
      Qt::QueuedConnection);
}

void HintTracker::setHint(const QString& hint) {
  if (hint == m_hint) return;
  m_hint = hint;
  emit hintChanged(m_hint);
}

bool HintTracker::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Enter:
    case QEvent::Leave:
      if (watched->isWidgetType()) refresh();
      break;
    case QEvent::ToolTipChange:
      if (watched->isWidgetType()) refreshLater();
      break;
    case QEvent::StatusTip:
      // Menus report their highlighted entries this way (also when chosen by keys); widgets' own tips are
      // taken from the pointer instead.
      if (isMenu(watched) && m_menuUnderPointer == watched)
        setHint(afterBar(static_cast<QStatusTipEvent*>(event)->tip()));
      break;
    case QEvent::ToolTip:
      if (watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (isMenu(widget)) break;
        if (widget->toolTip().isEmpty()) break;  // Qt asks the parent next
        auto* help = static_cast<QHelpEvent*>(event);
        // The tooltip stays while the pointer is within the widget's rectangle; returning true
        // keeps Qt from showing its own with its own duration.
        QToolTip::showText(help->globalPos(), widget->toolTip(), widget, widget->rect(), kToolTipShowMs);
        return true;
      }
      break;
    default:
      break;
  }
  return false;
}

}  // namespace tastrel
