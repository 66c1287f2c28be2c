#include "controls/qt/JVslider.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <algorithm>
#include <exception>

#include "controls/qt/SliderAccessible.h"
#include "keys/qt/KeyTranslation.h"
#include "text/IntText.h"
#include "text/qt/Win1252.h"

namespace tastrel {

namespace {

constexpr std::uint16_t kMinLargeChange = 1;
constexpr std::uint16_t kMaxLargeChange = 32767;
constexpr int kWheelStep = 120;  // one notch of a common mouse wheel, in eighths of a degree

bool isNavigationKey(std::uint16_t key) {
  return key >= vk::Prior && key <= vk::Down;
}

// Marks the base's range and value writes that this class makes itself.
class SyncScope {
 public:
  explicit SyncScope(int& depth) : m_depth(depth) { ++m_depth; }
  ~SyncScope() { --m_depth; }
  SyncScope(const SyncScope&) = delete;
  SyncScope& operator=(const SyncScope&) = delete;

 private:
  int& m_depth;
};

}  // namespace

TJVslider::TJVslider(ErrorReporter& errors, QWidget* owner)
    : QScrollBar(Qt::Horizontal, owner), m_errors(errors) {
  installSliderAccessibility();
  {
    SyncScope sync(m_syncing);
    setRange(0, 100);
    setValue(0);
    setSingleStep(1);
    setPageStep(1);
  }
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);  // onMouseMove follows the pointer over the slider, with or without a button held
  connect(this, &QAbstractSlider::actionTriggered, this, &TJVslider::onAction);
  connect(this, &QAbstractSlider::sliderReleased, this, &TJVslider::onSliderReleased);

  SetShowvalue(TShowValueKind::svkPerMax);  // ChangeToHint is still false: Hint stays empty
  SetChangeToHint(true);
  resize(150, sizeHint().height());
  SetMax(127);
  SetCtrlNo(0);
  SetAutoDefault(true);
}

TJVslider::~TJVslider() = default;

std::int32_t TJVslider::Min() const {
  return minimum();
}
std::int32_t TJVslider::Max() const {
  return maximum();
}
std::int32_t TJVslider::Position() const {
  return value();
}

void TJVslider::SetMin(std::int32_t value) {
  SetParams(Position(), value, Max());
}
void TJVslider::SetMax(std::int32_t value) {
  SetParams(Position(), Min(), value);
}
void TJVslider::SetPosition(std::int32_t value) {
  writePosition(value);
}

void TJVslider::SetParams(std::int32_t position, std::int32_t min, std::int32_t max) {
  if (max < min) throw EScrollbarError();
  const std::int32_t old = Position();
  const std::int32_t clamped = std::clamp(position, min, max);
  {
    SyncScope sync(m_syncing);
    setRange(min, max);
    setValue(clamped);
  }
  if (clamped != old) changed();
}

std::uint16_t TJVslider::LargeChange() const {
  return static_cast<std::uint16_t>(std::clamp<int>(pageStep(), kMinLargeChange, kMaxLargeChange));
}

void TJVslider::SetLargeChange(std::uint16_t value) {
  setPageStep(std::clamp(value, kMinLargeChange, kMaxLargeChange));
}

std::uint16_t TJVslider::SmallChange() const {
  return static_cast<std::uint16_t>(std::clamp<int>(singleStep(), 0, UINT16_MAX));
}

void TJVslider::SetShowvalue(TShowValueKind kind) {
  m_showvalue = kind;
  SetLargeChange(largeChangeFor(kind));
  ValueToHint();
}

void TJVslider::SetCtrlNo(std::int32_t value) {
  m_ctrlNo = value;
  m_ctrlNoHex = "$" + hexDigits(value, 2);
}

void TJVslider::SetCtrlNoHex(const std::string& text) {
  const std::string converted = !text.empty() && text.front() == '$' ? text : "$" + text;
  const auto number = parseHex32(std::string_view(converted).substr(1));
  if (!number) throw EConvertError(invalidIntegerMessage(converted));
  SetCtrlNo(*number);
}

void TJVslider::SetPositionDefault(std::int32_t value) {
  m_positionDefault = std::clamp(value, Min(), Max());
}

void TJVslider::SetHint(const std::string& text) {
  m_hint = text;
  const auto bar = text.find('|');
  const std::string_view whole(text);
  const std::string_view shortHint = bar == std::string::npos ? whole : whole.substr(0, bar);
  const std::string_view longHint = bar == std::string::npos ? whole : whole.substr(bar + 1);
  setToolTip(fromWin1252(shortHint));
  setStatusTip(fromWin1252(longHint));
}

std::string TJVslider::ValueText() {
  ValueTextResult result = valueText(m_showvalue, ValueInputs{Position(), Min(), Max(), &m_items});
  if (result.positionDefault) SetPositionDefault(*result.positionDefault);
  return std::move(result.text);
}

void TJVslider::ValueToHint() {
  if (!m_changeToHint) return;
  SetHint(ValueText());
}

void TJVslider::ResetToDefault() {
  if (m_autoDefault) SetPosition(m_positionDefault);
}

std::string TJVslider::AccessibleValueText() const {
  if (m_changeToHint) return valueText(m_showvalue, ValueInputs{Position(), Min(), Max(), &m_items}).text;
  const std::int64_t index = static_cast<std::int64_t>(Position()) - Min();  // the items count from Min
  if (index >= 0 && static_cast<std::uint64_t>(index) < m_items.size())
    return m_items[static_cast<std::size_t>(index)];
  return decimal(Position());
}

void TJVslider::SetPositionByUser(std::int32_t position) {
  guarded([&] {
    userScroll(scPosition, position);
    userScroll(scEndScroll, Position());
  });
}

void TJVslider::writePosition(std::int64_t value) {
  const auto clamped = static_cast<std::int32_t>(std::clamp<std::int64_t>(value, Min(), Max()));
  if (clamped == Position()) return;
  {
    SyncScope sync(m_syncing);
    setValue(clamped);
  }
  changed();
}

void TJVslider::changed() {
  ValueToHint();
  // The base has announced the new number; the value text that goes with it is written only now.
  if (QAccessible::isActive()) {
    QAccessibleEvent event(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
  }
  if (OnChange) OnChange(*this);
}

void TJVslider::userScroll(int scrollCode, std::int64_t newPosition) {
  std::int32_t position = static_cast<std::int32_t>(std::clamp<std::int64_t>(newPosition, Min(), Max()));
  if (OnScroll) OnScroll(*this, scrollCode, position);
  writePosition(position);
}

template <typename F>
bool TJVslider::guarded(F&& action) noexcept {
  try {
    action();
    return true;
  } catch (...) {
    try {
      reportException(m_errors, std::current_exception());
    } catch (...) {
      // A reporter that fails must not unwind through Qt's event dispatch either.
    }
    return false;
  }
}

void TJVslider::onAction(int action) {
  int code = 0;
  switch (action) {
    case SliderSingleStepSub:
      code = scLineUp;
      break;
    case SliderSingleStepAdd:
      code = scLineDown;
      break;
    case SliderPageStepSub:
      code = scPageUp;
      break;
    case SliderPageStepAdd:
      code = scPageDown;
      break;
    case SliderToMinimum:
      code = scTop;
      break;
    case SliderToMaximum:
      code = scBottom;
      break;
    case SliderMove:
      code = scTrack;
      break;
    default:
      return;
  }
  // The base has moved its slider position and sets the value from it once this returns: run our own
  // path now and leave the base's slider position on the result, so that its own write changes nothing.
  const std::int32_t proposed = sliderPosition();
  if (code == scTrack && m_pagingHeld && !isSliderDown()) {
    finishPaging(proposed);
    return;
  }
  // After an error a held mouse button does not repeat the action: one report per click.
  if (!guarded([&] { userScroll(code, proposed); })) setRepeatAction(SliderNoAction);
  SyncScope sync(m_syncing);
  setValue(Position());
}

void TJVslider::finishPaging(std::int32_t underPointer) {
  // A held click on the track pages toward the pointer. When the thumb comes near it the base stops the
  // repeat and moves the thumb straight to the pointer; instead, page on as the repeat would have, while a
  // whole page does not pass the position under the pointer (at least once), and stop there.
  const bool down = underPointer > Position();
  const std::int64_t step = down ? LargeChange() : -static_cast<std::int64_t>(LargeChange());
  for (bool first = true;; first = false) {
    const std::int64_t next = static_cast<std::int64_t>(Position()) + step;
    if (!first && (down ? next > underPointer : next < underPointer)) break;
    const std::int32_t before = Position();
    if (!guarded([&] { userScroll(down ? scPageDown : scPageUp, next); })) break;
    if (down ? Position() <= before : Position() >= before) break;  // at the end, or held by the handler
  }
  setRepeatAction(SliderNoAction);
  SyncScope sync(m_syncing);
  setValue(Position());
}

void TJVslider::onSliderReleased() {
  const std::int32_t proposed = sliderPosition();
  guarded([&] { userScroll(scPosition, proposed); });
  SyncScope sync(m_syncing);
  setValue(Position());
}

void TJVslider::sliderChange(SliderChange change) {
  QScrollBar::sliderChange(change);
  // A value written past our setters (the base's context menu, foreign code): still run the change path.
  if (change == SliderValueChange && m_syncing == 0) guarded([&] { changed(); });
}

void TJVslider::keyPressEvent(QKeyEvent* event) {
  std::uint16_t key = virtualKeyFromQt(event->key(), event->modifiers());
  if (key == 0) {
    event->ignore();
    return;
  }
  bool used = true;
  guarded([&] {
    if (OnKeyDown) OnKeyDown(*this, key, event->modifiers());
    const std::int64_t position = Position();
    switch (key) {
      case 0:
        break;
      case vk::Left:
      case vk::Up:
        userScroll(scLineUp, position - SmallChange());
        break;
      case vk::Right:
      case vk::Down:
        userScroll(scLineDown, position + SmallChange());
        break;
      case vk::Prior:
        userScroll(scPageUp, position - LargeChange());
        break;
      case vk::Next:
        userScroll(scPageDown, position + LargeChange());
        break;
      case vk::Home:
        userScroll(scTop, Min());
        break;
      case vk::End:
        userScroll(scBottom, Max());
        break;
      default:
        used = false;
        break;
    }
  });
  event->setAccepted(used);
}

void TJVslider::keyReleaseEvent(QKeyEvent* event) {
  std::uint16_t key = virtualKeyFromQt(event->key(), event->modifiers());
  // One release per physical press: the releases of auto-repeat are dropped.
  if (key == 0 || event->isAutoRepeat()) {
    event->setAccepted(key != 0);
    return;
  }
  bool used = true;
  guarded([&] {
    if (OnKeyUp) OnKeyUp(*this, key, event->modifiers());
    if (key == vk::Return) {
      ResetToDefault();
      // Sent on every release of Enter; what the handler does to the position is dropped.
      std::int32_t position = Position();
      if (OnScroll) OnScroll(*this, scEndScroll, position);
    } else if (isNavigationKey(key)) {
      userScroll(scEndScroll, Position());
    } else if (key != 0) {
      used = false;
    }
  });
  event->setAccepted(used);
}

void TJVslider::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton || event->button() == Qt::MiddleButton) m_mouseScrolling = true;
  if (event->button() == Qt::LeftButton) {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QStyle::SubControl part =
        style()->hitTestComplexControl(QStyle::CC_ScrollBar, &option, event->position().toPoint(), this);
    m_pagingHeld = part == QStyle::SC_ScrollBarAddPage || part == QStyle::SC_ScrollBarSubPage;
  }
  QScrollBar::mousePressEvent(event);
  if (onMouseDown) {
    const QPoint at = event->position().toPoint();
    guarded([&] { onMouseDown(*this, event->button(), event->modifiers(), at.x(), at.y()); });
  }
}

void TJVslider::mouseReleaseEvent(QMouseEvent* event) {
  QScrollBar::mouseReleaseEvent(event);  // a released thumb reports its position from here
  if (m_mouseScrolling && (event->buttons() & (Qt::LeftButton | Qt::MiddleButton)) == 0) {
    m_mouseScrolling = false;
    m_pagingHeld = false;
    guarded([&] { userScroll(scEndScroll, Position()); });
  }
  if (onMouseUP) {
    const QPoint at = event->position().toPoint();
    guarded([&] { onMouseUP(*this, event->button(), event->modifiers(), at.x(), at.y()); });
  }
}

void TJVslider::mouseMoveEvent(QMouseEvent* event) {
  QScrollBar::mouseMoveEvent(event);
  if (onMouseMove) {
    const QPoint at = event->position().toPoint();
    guarded([&] { onMouseMove(*this, event->modifiers(), at.x(), at.y()); });
  }
}

void TJVslider::wheelEvent(QWheelEvent* event) {
  const QPoint delta = event->angleDelta();
  int notches = delta.y() != 0 ? delta.y() : delta.x();
  if (event->inverted()) notches = -notches;
  m_wheelRemainder += notches % kWheelStep;
  std::int64_t steps = notches / kWheelStep + m_wheelRemainder / kWheelStep;
  m_wheelRemainder %= kWheelStep;
  event->accept();
  if (steps == 0) return;
  // Turning the wheel away from the user scrolls up, toward the user down, one line a notch.
  guarded([&] {
    const std::int64_t position = Position();
    if (steps > 0)
      userScroll(scLineUp, position - steps * SmallChange());
    else
      userScroll(scLineDown, position - steps * SmallChange());
    userScroll(scEndScroll, Position());
  });
}

}  // namespace tastrel
