#include "app/windows/MenuKey.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QWidget>
#include <QWindow>

namespace tastrel {

MenuKey::MenuKey(QWidget& window) : QObject(&window), m_window(window) {
  if (QWindow* handle = window.windowHandle()) handle->installEventFilter(this);
}

bool MenuKey::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_window.windowHandle()) return false;
  if (event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_F10 || key->modifiers() != Qt::NoModifier || key->isAutoRepeat()) return false;
  auto* bar = m_window.findChild<QMenuBar*>();
  if (!bar || !bar->isVisible() || QApplication::activePopupWidget() || QApplication::activeModalWidget())
    return false;
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  if (bar->activeAction()) {
    // F10 in the bar leaves it, as Escape does.
    if (bar->hasFocus()) QCoreApplication::sendEvent(bar, &escape);
    return false;
  }
  const QList<QAction*> actions = bar->actions();
  QAction* first = actions.isEmpty() ? nullptr : actions.front();
  if (!first || !first->menu()) return false;
  // The bar's own way to its first menu highlighted and no menu open: the menu opened from the bar, and
  // closed again by Escape, which leaves the bar in its keyboard mode on that menu.
  bar->setActiveAction(first);
  if (QWidget* popup = QApplication::activePopupWidget()) QCoreApplication::sendEvent(popup, &escape);
  // F10 itself goes on: the key preview sees it (it plays nothing), the bar has no use for it.
  return false;
}

}  // namespace tastrel
