#include "app/Accessibility.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLabel>
#include <QString>
#include <QVariant>
#include <QWidget>

#include "app/DropDownList.h"
#include "arpeggiator/StepPlayer.h"

namespace tastrel {

namespace {

// A drop-down list named by its accessible name. Qt's own interface names a list by its current entry on
// Linux, where its name would then change with every choice; here the entry is the list's value.
class DropDownListAccessible : public QAccessibleWidget {
 public:
  explicit DropDownListAccessible(QComboBox* list) : QAccessibleWidget(list, QAccessible::ComboBox) {}

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return list()->currentText();
    if (kind == QAccessible::Name && list()->accessibleName().isEmpty()) return list()->currentText();
    return QAccessibleWidget::text(kind);
  }

  // The list of entries, as Qt's own interface shows it.
  int childCount() const override { return list()->view() ? 1 : 0; }
  QAccessibleInterface* child(int index) const override {
    if (index != 0 || !list()->view()) return nullptr;
    return QAccessible::queryAccessibleInterface(list()->view());
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child && list()->view() && child->object() == list()->view() ? 0 : -1;
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.expandable = true;
    const bool open = list()->view() && list()->view()->isVisible();
    state.expanded = open;
    state.collapsed = !open;
    return state;
  }

  QStringList actionNames() const override { return {showMenuAction()}; }
  void doAction(const QString& action) override {
    if (action == showMenuAction()) list()->showPopup();
  }

 private:
  QComboBox* list() const { return static_cast<QComboBox*>(widget()); }
};

// The status line: a status bar whose name is the text it shows (the last note or chord, a hint), so that
// each new text reaches a screen reader as a change of its name.
class StatusLineAccessible : public QAccessibleWidget {
 public:
  explicit StatusLineAccessible(QLabel* line) : QAccessibleWidget(line, QAccessible::StatusBar) {}

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name && widget()->accessibleName().isEmpty())
      return static_cast<QLabel*>(widget())->text();
    return QAccessibleWidget::text(kind);
  }
};

QAccessibleInterface* windowFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("tastrel::DropDownList")) {
    if (auto* list = qobject_cast<QComboBox*>(object)) return new DropDownListAccessible(list);
  }
  if (className == QLatin1String("QLabel") && object->objectName() == QLatin1String("show")) {
    auto* line = static_cast<QLabel*>(object);
    if (line->window()->objectName() == QLatin1String("Form1")) return new StatusLineAccessible(line);
  }
  return nullptr;
}

}  // namespace

void installWindowAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(windowFactory);
    return true;
  }();
  (void)installed;
}

namespace {

struct ControlName {
  const char* control;  // the form name
  const char* name;
};

// The sliders are named by the caption beside them or, without one, by what their hint says they change.
const ControlName kControlNames[] = {
    {"device", "MIDI output device"}, {"Channel", "Channel"},
    {"velocity", "Velocity"},         {"Velrandom", "Velocity Random Rate"},
    {"modulation", "Modulation"},     {"tone", "Tone No"},
    {"bend", "Pitch Bend"},           {"gate", "Gate"},
    {"interval", "Interval"},         {"bpm", "Tempo"},
    {"show", "Status line"},          {"devname", "MIDI output device"},
    {"channelname", "Channel"},       {"Velocityname", "Velocity"},
};

// Rows 1 to 4 of the grid hold the notes of steps 1 to 8, their velocities, the notes of steps 9 to 16
// and their velocities; a box's Tag is its step (1..16) for a note and 16 more for a velocity.
void nameStepBox(QWidget& box, int tag) {
  const bool velocity = tag > kStepCount;
  const int step = velocity ? tag - kStepCount : tag;
  const int row = (step > kStepCount / 2 ? 3 : 1) + (velocity ? 1 : 0);
  const int column = (step - 1) % (kStepCount / 2) + 1;
  box.setAccessibleName(QStringLiteral("Step %1 %2")
                            .arg(step)
                            .arg(velocity ? QStringLiteral("velocity") : QStringLiteral("note")));
  box.setAccessibleDescription(QStringLiteral("Row %1, column %2").arg(row).arg(column));
}

}  // namespace

void nameControls(QWidget& window) {
  for (const ControlName& entry : kControlNames) {
    QWidget* control = window.findChild<QWidget*>(QString::fromLatin1(entry.control));
    if (!control) continue;
    if (qobject_cast<QLabel*>(control)) {
      // A panel is read by its text and described by what it shows.
      control->setAccessibleDescription(QString::fromLatin1(entry.name));
      continue;
    }
    control->setAccessibleName(QString::fromLatin1(entry.name));
  }
  for (QComboBox* box : window.findChildren<QComboBox*>()) {
    const QVariant tag = box->property("Tag");
    if (tag.isValid() && tag.toInt() >= 1 && tag.toInt() <= 2 * kStepCount) nameStepBox(*box, tag.toInt());
  }
}

}  // namespace tastrel
