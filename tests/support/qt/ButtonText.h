#pragma once

#include <QAbstractButton>
#include <QRadioButton>
#include <QRect>
#include <QString>
#include <QStyle>
#include <QStyleOptionButton>

namespace tastrel::test {

// Where the style draws the text of a radio button or check box, in the button's own coordinates.
inline QRect buttonTextRoom(const QAbstractButton& button) {
  QStyleOptionButton option;
  option.initFrom(&button);
  option.rect = button.rect();
  option.text = button.text();
  const bool radio = qobject_cast<const QRadioButton*>(&button) != nullptr;
  return button.style()->subElementRect(radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents,
                                        &option, &button);
}

// A button's text as it shows, without the & that marks its shortcut letter.
inline QString shownButtonText(const QAbstractButton& button) {
  return QString(button.text()).remove(QLatin1Char('&'));
}

}  // namespace tastrel::test
