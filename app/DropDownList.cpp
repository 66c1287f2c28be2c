#include "app/DropDownList.h"

#include <QKeyEvent>

namespace tastrel {

void DropDownList::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space && !isEditable()) {
    event->accept();
    return;
  }
  QComboBox::keyPressEvent(event);
}

}  // namespace tastrel
