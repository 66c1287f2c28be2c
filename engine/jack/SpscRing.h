#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace tastrel {

// A fixed-size queue between exactly one producer thread and one consumer thread, without locks: the
// storage is taken once at construction, so neither side ever allocates or blocks.
template <typename T, std::size_t Capacity>
class SpscRing {
  static_assert(Capacity > 0 && (Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

 public:
  SpscRing() : m_items(std::make_unique<T[]>(Capacity)) {}

  // Producer side. False when the ring is full; nothing is stored then.
  bool push(const T& item) {
    const std::size_t tail = m_tail.load(std::memory_order_relaxed);
    if (tail - m_head.load(std::memory_order_acquire) == Capacity) return false;
    m_items[tail & (Capacity - 1)] = item;
    m_tail.store(tail + 1, std::memory_order_release);
    return true;
  }

  // Consumer side: the oldest item, or null when the ring is empty. It stays until pop().
  const T* front() const {
    const std::size_t head = m_head.load(std::memory_order_relaxed);
    if (head == m_tail.load(std::memory_order_acquire)) return nullptr;
    return &m_items[head & (Capacity - 1)];
  }

  // Consumer side: the item `index` places behind the oldest (0 is front()), or null when fewer are queued.
  const T* peek(std::size_t index) const {
    const std::size_t head = m_head.load(std::memory_order_relaxed);
    if (m_tail.load(std::memory_order_acquire) - head <= index) return nullptr;
    return &m_items[(head + index) & (Capacity - 1)];
  }

  // Consumer side: removes the item front() returned.
  void pop() { m_head.store(m_head.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

  bool empty() const {
    return m_head.load(std::memory_order_acquire) == m_tail.load(std::memory_order_acquire);
  }

  // Only while neither side runs.
  void clear() { m_head.store(m_tail.load(std::memory_order_relaxed), std::memory_order_relaxed); }

  static constexpr std::size_t capacity() { return Capacity; }

 private:
  std::unique_ptr<T[]> m_items;
  alignas(64) std::atomic<std::size_t> m_head{0};
  alignas(64) std::atomic<std::size_t> m_tail{0};
};

}  // namespace tastrel
