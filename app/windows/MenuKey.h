#pragma once

#include <QObject>

class QWidget;

namespace tastrel {

// F10 enters the window's menu bar, as on every Windows program: the first menu is highlighted, Left and
// Right move along the bar, Down or Enter opens a menu, Escape or F10 again leaves. Qt enters it for Alt
// tapped alone but has nothing for F10 (Windows' own menus do it in the system's menu code, which a Qt menu
// bar does not use): F10 opens the bar's first menu and closes it again at once, which leaves the bar
// highlighted on it, as Alt does. A key the window plays goes on
// playing there: only the keys the bar itself uses are the bar's. Made after the window's menu bar.
class MenuKey : public QObject {
 public:
  explicit MenuKey(QWidget& window);
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget& m_window;
};

}  // namespace tastrel
