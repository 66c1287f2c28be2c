#pragma once

#include <QAccessibleValueInterface>
#include <QAccessibleWidget>

namespace tastrel {

class TJVslider;

// What assistive technology (a screen reader) sees of a parameter slider: a slider named by its accessible
// name, whose value is the slider's value text (the text of its display kind) and whose number is its
// position. A position set through it is a change made by the user.
class SliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit SliderAccessible(TJVslider* slider);

  void* interface_cast(QAccessible::InterfaceType type) override;
  QString text(QAccessible::Text kind) const override;

  QVariant currentValue() const override;
  void setCurrentValue(const QVariant& value) override;
  QVariant maximumValue() const override;
  QVariant minimumValue() const override;
  QVariant minimumStepSize() const override;

 private:
  TJVslider* slider() const;
};

// Makes every TJVslider answer with a SliderAccessible; the first call installs it, later calls do nothing.
void installSliderAccessibility();

}  // namespace tastrel
