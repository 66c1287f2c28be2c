#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>

// The file in which the benchmark build of the program (tastrel_latency_probe) leaves its timestamps: the
// benchmark makes it, names it in TASTREL_LATENCY_PROBE_LOG and maps it too, so the program writes each
// mark with no system call and the benchmark reads them while the program runs.
namespace tastrel::latency_probe {

inline constexpr const char* kLogVariable = "TASTREL_LATENCY_PROBE_LOG";
// Set: the benchmark build reads no keys from a connection of its own (KeyPreview takes Qt's events alone).
inline constexpr const char* kNoTapVariable = "TASTREL_LATENCY_PROBE_QT_WAY_ONLY";
inline constexpr std::size_t kLogCapacity = std::size_t{1} << 18;

struct Record {
  std::atomic<std::uint32_t> point;  // 0 until the record is complete
  std::uint32_t unused;
  std::int64_t nanos;  // CLOCK_MONOTONIC_RAW
};

struct Log {
  std::atomic<std::uint64_t> count;  // records taken so far (may pass the capacity: those are lost)
  std::uint64_t reserved[7];
  Record records[kLogCapacity];
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free &&
                  std::atomic<std::uint64_t>::is_always_lock_free,
              "the log is shared between processes");

inline std::int64_t probeNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

}  // namespace tastrel::latency_probe
