#pragma once

#include <QComboBox>

namespace tastrel {

// The window's drop-down lists. They open with the mouse, F4 or Alt+Down, as Windows drop-down lists do, and
// not with the space bar: that is the sustain pedal, and a list that opened under it would take the keyboard
// away from the notes.
class DropDownList : public QComboBox {
  Q_OBJECT

 public:
  using QComboBox::QComboBox;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace tastrel
