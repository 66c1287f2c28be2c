#pragma once

#include <QWidget>

#include <string>

namespace tastrel {

// The window's caption bar painted by the window itself: a gradient in 64 steps from black to the
// highlight colour, with its own caption text in Arial 11 px.
class CaptionStrip : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSteps = 64;
  static constexpr int kHeight = 18;

  explicit CaptionStrip(QWidget* parent = nullptr);

  // Windows-1252.
  const std::string& FormCaption() const { return m_caption; }
  void SetFormCaption(const std::string& text);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string m_caption = "Tastrel";
};

}  // namespace tastrel
