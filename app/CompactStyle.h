#pragma once

#include <QProxyStyle>

namespace tastrel {

// The window's controls are laid out at fixed pixel sizes for an 11 px font; the platform styles give
// drop-down lists a wide arrow and deep margins that cut their texts ("125 bpm" in a list 65 px wide). This
// style keeps the base style's look and gives drop-down lists a narrow arrow and thin margins, as the
// window's layout expects.
class CompactStyle : public QProxyStyle {
  Q_OBJECT

 public:
  static constexpr int kArrowWidth = 13;
  static constexpr int kFrameWidth = 2;

  using QProxyStyle::QProxyStyle;

  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                       const QWidget* widget) const override;
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override;
  // A disabled menu entry can be highlighted, as on Windows, so that its hint says why it is disabled.
  int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                QStyleHintReturn* returnData = nullptr) const override;
};

// Puts CompactStyle between the application and its current style, once.
void installCompactStyle();

// Whether the application's style, or one of the styles it stands in for, is of type T.
template <typename T>
bool styleChainHas(const QStyle* style) {
  while (style) {
    if (dynamic_cast<const T*>(style)) return true;
    const auto* proxy = dynamic_cast<const QProxyStyle*>(style);
    style = proxy ? proxy->baseStyle() : nullptr;
  }
  return false;
}

}  // namespace tastrel
