#pragma once

#include <QScrollBar>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "controls/ValueText.h"
#include "keys/VirtualKeys.h"
#include "text/ErrorReporter.h"

class QKeyEvent;
class QMouseEvent;
class QWheelEvent;

namespace tastrel {

// A write of Min or Max that would leave Max below Min; nothing was changed.
class EScrollbarError : public std::runtime_error {
 public:
  EScrollbarError() : std::runtime_error("Scrollbar property out of range") {}
};

// A text that does not convert to an integer ("'%s' is not a valid integer value"); nothing was changed.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Scroll codes handed to OnScroll.
enum TScrollCode : int {
  scLineUp = 0,
  scLineDown = 1,
  scPageUp = 2,
  scPageDown = 3,
  scPosition = 4,  // thumb released after dragging
  scTrack = 5,     // thumb being dragged
  scTop = 6,
  scBottom = 7,
  scEndScroll = 8,
};

// The parameter slider: a horizontal scroll bar that writes the text of its value into its own hint
// whenever its position changes, before OnChange runs; Enter released on it restores PositionDefault.
//
// Base state goes through Min/Max/Position/LargeChange, not through QAbstractSlider's setters: a write
// that would leave Max below Min throws EScrollbarError, every write clamps Position, and the change path
// (ValueToHint, then OnChange) runs only when Position changes. Writes by code let exceptions from the
// handlers reach the caller; changes made by the user (mouse, keys) report them to the slider's error
// reporter instead, so that nothing unwinds through Qt's event dispatch.
class TJVslider : public QScrollBar {
  Q_OBJECT

 public:
  // `errors` receives what the handlers throw during a change made by the user; it must outlive the slider.
  explicit TJVslider(ErrorReporter& errors, QWidget* owner = nullptr);
  ~TJVslider() override;

  std::int32_t Min() const;
  void SetMin(std::int32_t value);
  std::int32_t Max() const;
  void SetMax(std::int32_t value);
  std::int32_t Position() const;
  void SetPosition(std::int32_t value);
  // Min, Max and Position at once; throws EScrollbarError when max < min.
  void SetParams(std::int32_t position, std::int32_t min, std::int32_t max);
  // 1..32767; a write outside is clamped into that range.
  std::uint16_t LargeChange() const;
  void SetLargeChange(std::uint16_t value);
  std::uint16_t SmallChange() const;

  bool AutoDefault() const { return m_autoDefault; }
  void SetAutoDefault(bool value) { m_autoDefault = value; }
  TShowValueKind Showvalue() const { return m_showvalue; }
  void SetShowvalue(TShowValueKind kind);
  std::int32_t CtrlNo() const { return m_ctrlNo; }
  void SetCtrlNo(std::int32_t value);
  const std::string& CtrlNoHex() const { return m_ctrlNoHex; }
  // Reads the text as hexadecimal ("$" put in front unless it starts with one); throws EConvertError.
  void SetCtrlNoHex(const std::string& text);
  std::int32_t PositionDefault() const { return m_positionDefault; }
  void SetPositionDefault(std::int32_t value);
  bool ChangeToHint() const { return m_changeToHint; }
  void SetChangeToHint(bool value) { m_changeToHint = value; }
  // The owned list itself; callers may change it in place.
  std::vector<std::string>& Items() { return m_items; }
  const std::vector<std::string>& Items() const { return m_items; }
  void SetItems(const std::vector<std::string>& items) { m_items = items; }
  // Windows-1252. The part before the first "|" becomes the tooltip, the part after it the status tip
  // (the whole text for both when there is no "|").
  const std::string& Hint() const { return m_hint; }
  void SetHint(const std::string& text);

  // The text for the current kind and state; some kinds write PositionDefault first.
  std::string ValueText();
  // Hint := ValueText, unless ChangeToHint is false.
  void ValueToHint();
  // Position := PositionDefault when AutoDefault is true.
  void ResetToDefault();

  // The value as assistive technology reads it: the text of the display kind (without the writes that
  // ValueText makes), or, for a slider that does not show its value in its hint, the item at the position
  // (items count from Min; its number when there is none).
  std::string AccessibleValueText() const;
  // A position chosen by the user through assistive technology: clamped, then the path of a scroll made
  // with the thumb; what the handlers throw goes to the error reporter.
  void SetPositionByUser(std::int32_t position);

  std::function<void(TJVslider&)> OnChange;
  std::function<void(TJVslider&, int scrollCode, std::int32_t& position)> OnScroll;
  std::function<void(TJVslider&, std::uint16_t& key, Qt::KeyboardModifiers)> OnKeyDown;
  std::function<void(TJVslider&, std::uint16_t& key, Qt::KeyboardModifiers)> OnKeyUp;
  std::function<void(TJVslider&, Qt::MouseButton, Qt::KeyboardModifiers, int x, int y)> onMouseUP;
  std::function<void(TJVslider&, Qt::MouseButton, Qt::KeyboardModifiers, int x, int y)> onMouseDown;
  std::function<void(TJVslider&, Qt::KeyboardModifiers, int x, int y)> onMouseMove;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void sliderChange(SliderChange change) override;

 private:
  void writePosition(std::int64_t value);
  void changed();
  void userScroll(int scrollCode, std::int64_t newPosition);
  void onAction(int action);
  void finishPaging(std::int32_t underPointer);
  void onSliderReleased();
  // Runs the action and reports what it throws to the error reporter; false when it threw.
  template <typename F>
  bool guarded(F&& action) noexcept;

  ErrorReporter& m_errors;
  std::int32_t m_ctrlNo = 0;
  std::string m_ctrlNoHex;
  std::int32_t m_positionDefault = 0;
  TShowValueKind m_showvalue = TShowValueKind::svkPerMax;
  bool m_changeToHint = false;
  bool m_autoDefault = false;
  std::vector<std::string> m_items;
  std::string m_hint;

  int m_syncing = 0;              // > 0 while this class itself writes the base's range or value
  bool m_mouseScrolling = false;  // a left-button press on the bar is in progress
  bool m_pagingHeld = false;      // that press is on the track beside the thumb: paging repeats
  int m_wheelRemainder = 0;
};

}  // namespace tastrel
