#include "app/CompactStyle.h"

#include <QApplication>
#include <QStyleOptionComboBox>

namespace tastrel {

namespace {

// The macOS style draws its drop-down lists natively at sizes of its own; it is left as it is.
bool drawsItsOwnLists(const QStyle* style) {
  return style && style->name().compare(QStringLiteral("macos"), Qt::CaseInsensitive) == 0;
}

}  // namespace

QRect CompactStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                   SubControl subControl, const QWidget* widget) const {
  const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
  if (control != CC_ComboBox || !combo || combo->editable || drawsItsOwnLists(baseStyle()))
    return QProxyStyle::subControlRect(control, option, subControl, widget);
  const QRect r = combo->rect;
  switch (subControl) {
    case SC_ComboBoxFrame:
      return r;
    case SC_ComboBoxArrow:
      return visualRect(combo->direction, r,
                        QRect(r.right() - kArrowWidth + 1, r.top(), kArrowWidth, r.height()));
    case SC_ComboBoxEditField:
      return visualRect(combo->direction, r,
                        QRect(r.left() + kFrameWidth, r.top() + kFrameWidth,
                              r.width() - kArrowWidth - 2 * kFrameWidth, r.height() - 2 * kFrameWidth));
    default:
      return QProxyStyle::subControlRect(control, option, subControl, widget);
  }
}

QSize CompactStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                     const QWidget* widget) const {
  const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
  if (type != CT_ComboBox || !combo || combo->editable || drawsItsOwnLists(baseStyle()))
    return QProxyStyle::sizeFromContents(type, option, size, widget);
  return {size.width() + kArrowWidth + 2 * kFrameWidth + 2, size.height() + 2 * kFrameWidth};
}

int CompactStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                            QStyleHintReturn* returnData) const {
  if (hint == SH_Menu_AllowActiveAndDisabled) return 1;
  return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void installCompactStyle() {
  if (styleChainHas<CompactStyle>(QApplication::style())) return;
  // The proxy takes the current style as its base and owns it from then on.
  QApplication::setStyle(new CompactStyle(QApplication::style()));
}

}  // namespace tastrel
