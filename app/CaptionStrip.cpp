#include "app/CaptionStrip.h"

#include <QPainter>

#include "text/qt/Win1252.h"

namespace tastrel {

namespace {
constexpr int kTextIndent = 4;
constexpr int kFontPixels = 11;
}  // namespace

CaptionStrip::CaptionStrip(QWidget* parent) : QWidget(parent) {
  QFont font;
  font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("Helvetica"),
                    QStringLiteral("DejaVu Sans")});
  font.setPixelSize(kFontPixels);
  setFont(font);
  setFixedHeight(kHeight);
  setAccessibleName(fromWin1252(m_caption));  // what it paints, read as its name
}

void CaptionStrip::SetFormCaption(const std::string& text) {
  if (text == m_caption) return;
  m_caption = text;
  setAccessibleName(fromWin1252(m_caption));
  update();
}

QSize CaptionStrip::sizeHint() const {
  return {width(), kHeight};
}

void CaptionStrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor end = palette().color(QPalette::Active, QPalette::Highlight);
  const int w = width();
  for (int i = 0; i < kSteps; ++i) {
    const int left = w * i / kSteps;
    const int right = w * (i + 1) / kSteps;
    const QColor band(end.red() * i / (kSteps - 1), end.green() * i / (kSteps - 1),
                      end.blue() * i / (kSteps - 1));
    painter.fillRect(left, 0, right - left, height(), band);
  }
  painter.setPen(palette().color(QPalette::Active, QPalette::HighlightedText));
  painter.drawText(rect().adjusted(kTextIndent, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   fromWin1252(m_caption));
}

}  // namespace tastrel
