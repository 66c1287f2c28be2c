#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace tastrel {

// The application's current hint: the status tip of the control under the mouse pointer, or of the nearest
// enclosing control that has one, else empty; while a menu entry is highlighted, that entry's status tip.
// `hintChanged` is emitted whenever the text changes, also when a tip changes under a pointer that rests.
// It also shows tooltips at once and keeps them up for exactly ten seconds.
class HintTracker : public QObject {
  Q_OBJECT

 public:
  static constexpr int kToolTipShowMs = 10000;

  explicit HintTracker(QObject* parent = nullptr);
  ~HintTracker() override;

  const QString& hint() const { return m_hint; }

  // Follows the highlighted entries of a menu bar or a menu.
  void watchMenuBar(QMenuBar* bar);
  void watchMenu(QMenu* menu);

  // The hint of a widget: its own status tip, else that of the nearest parent with one, else empty.
  static QString hintOf(const QWidget* widget);

  // Takes the widget under the pointer afresh.
  void refresh();
  // The same once the current event has been handled: a slider rewrites its hint before its handler runs,
  // and the handler's own text in the status line comes first.
  void refreshLater();

  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  void hintChanged(const QString& hint);

 private:
  void setHint(const QString& hint);
  void actionHighlighted(QAction* action);

  QString m_hint;
  bool m_refreshQueued = false;
  QPointer<QWidget> m_menuUnderPointer;  // a menu bar or menu whose entry is highlighted
};

// A style that shows tooltips without delay.
void installInstantToolTips();

}  // namespace tastrel
