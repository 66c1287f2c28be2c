#include "controls/qt/SliderAccessible.h"

#include <QAccessible>

#include "controls/qt/JVslider.h"
#include "text/qt/Win1252.h"

namespace tastrel {

namespace {

QAccessibleInterface* sliderFactory(const QString& className, QObject* object) {
  if (className != QLatin1String(TJVslider::staticMetaObject.className())) return nullptr;
  auto* slider = qobject_cast<TJVslider*>(object);
  return slider ? new SliderAccessible(slider) : nullptr;
}

}  // namespace

SliderAccessible::SliderAccessible(TJVslider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

TJVslider* SliderAccessible::slider() const {
  return static_cast<TJVslider*>(widget());
}

void* SliderAccessible::interface_cast(QAccessible::InterfaceType type) {
  if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
  return QAccessibleWidget::interface_cast(type);
}

QString SliderAccessible::text(QAccessible::Text kind) const {
  switch (kind) {
    case QAccessible::Value:
      return fromWin1252(slider()->AccessibleValueText());
    case QAccessible::Description:
      // Where a platform's bridge has no place for a value text, the description carries it.
      if (slider()->accessibleDescription().isEmpty()) return fromWin1252(slider()->AccessibleValueText());
      return slider()->accessibleDescription();
    default:
      return QAccessibleWidget::text(kind);
  }
}

QVariant SliderAccessible::currentValue() const {
  return slider()->Position();
}

void SliderAccessible::setCurrentValue(const QVariant& value) {
  slider()->SetPositionByUser(value.toInt());
}

QVariant SliderAccessible::maximumValue() const {
  return slider()->Max();
}

QVariant SliderAccessible::minimumValue() const {
  return slider()->Min();
}

QVariant SliderAccessible::minimumStepSize() const {
  return slider()->SmallChange();
}

void installSliderAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(sliderFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace tastrel
