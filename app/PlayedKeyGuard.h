#pragma once

#include <QObject>

#include <cstdint>
#include <vector>

class QWindow;

namespace tastrel {

// Keeps the keys the program plays from the focused control. A press that plays (keyPlays(): a note key,
// the pedal, a step key, a play-mode key) and its release end at the window, so the space bar as the pedal
// never toggles a focused check box or radio button, a note key never searches a focused list and F4 never
// opens one. Every other key goes on to the focused control: the sliders' arrows, page keys, Home, End and
// Enter, Tab, the Alt mnemonics. A release goes where its press went.
//
// Event filters run last installed first: made before the key preview on the same window, it sees each key
// after the preview has handled it.
class PlayedKeyGuard : public QObject {
 public:
  explicit PlayedKeyGuard(QWindow* window);
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWindow* m_window;
  std::vector<std::uint64_t> m_kept;  // the physical keys whose press was kept from the control
};

}  // namespace tastrel
