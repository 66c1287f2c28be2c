#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace tastrel {

// Where a window's keys come two ways, the early way (read from the window system before the toolkit
// reads it) and the toolkit's events, this decides which way handles each key event, so that each is
// handled once, by whichever comes first, and in the window system's order. Both ways bring the window
// system's events in its order with its time stamps, which never go back. A key the early way may not handle
// (its code follows the toolkit's key, or the window does not take keys the early way now) is left to the
// toolkit's way, and so is every key after it until the toolkit's way has caught up, so that none overtakes.
class KeyMerge {
 public:
  // `earlyWay`: keys come the early way too (it is open); the first key it brings says so as well.
  explicit KeyMerge(bool earlyWay = false) : m_earlyWay(earlyWay) {}

  // A key event as both ways see it: press or release, the window system's time stamp (ms) and keycode.
  struct Key {
    bool press = false;
    std::uint32_t time = 0;
    std::uint32_t keycode = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };

  // The early way brings `key`; `handleable`: the early way could handle it as the toolkit's event would be
  // handled. Whether to handle it now.
  bool early(const Key& key, bool handleable);
  // The toolkit's way brings `key`. Whether to handle it now: false when the early way has handled it.
  bool toolkit(const Key& key);

  // Key events one way has brought and the other not yet.
  std::size_t pending() const { return m_pending.size(); }

 private:
  struct Pending {
    Key key;
    bool early;    // brought by the early way; else by the toolkit's
    bool handled;  // false: left by the early way to the toolkit's
  };
  // Takes the other way's entries older than `key`, and the other way's entry of `key` itself, out of
  // m_pending, and returns the latter, if there is one.
  std::optional<Pending> match(const Key& key, bool early);
  void push(const Pending& entry);
  void forget(const Pending& entry);

  // In the order they were brought. Nothing is dropped for room: an entry goes only when the other way
  // brings it or a later key (which it does in the end: both ways read the same events), however far one way
  // runs ahead of the other during a stall.
  std::deque<Pending> m_pending;
  std::size_t m_earlyEntries = 0;
  std::size_t m_toolkitEntries = 0;
  std::size_t m_leftEntries = 0;  // the early way's entries left to the toolkit's
  bool m_earlyWay;                // false: the toolkit's way handles every key
};

}  // namespace tastrel
