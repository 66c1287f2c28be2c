#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <utility>

// Whole-program trials judged on the program, not on the machine's luck: a JACK cycle that overruns loses
// what it carried, so a trial whose server overran says nothing about the program and is tried again.
namespace tastrel::test {

// The overruns of one trial's JACK server.
class Overruns {
 public:
  // Keeps a guard that reads `count` when it ends: declare it right after the server or the client that
  // counts, so that it reads the count before they go.
  class Guard {
   public:
    Guard(Overruns& overruns, std::function<unsigned()> count)
        : m_overruns(overruns), m_count(std::move(count)) {}
    ~Guard() { m_overruns.m_count += m_count(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    Overruns& m_overruns;
    std::function<unsigned()> m_count;
  };

  [[nodiscard]] Guard watch(std::function<unsigned()> count) { return Guard(*this, std::move(count)); }
  unsigned count() const { return m_count; }

 private:
  unsigned m_count = 0;
};

// Runs `trial` up to `most` times, until one runs without an overrun of its JACK server, and judges that one:
// its failures are the test's. The failures of a trial whose server overran are only printed. When every
// trial overran, the test fails with the counts.
inline void onCleanTrial(const std::function<void(Overruns&)>& trial, int most = 3) {
  std::string counts;
  for (int attempt = 1; attempt <= most; ++attempt) {
    Overruns overruns;
    ::testing::TestPartResultArray results;
    {
      ::testing::ScopedFakeTestPartResultReporter intercept(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      trial(overruns);
    }
    if (overruns.count() == 0) {
      for (int i = 0; i < results.size(); ++i) {
        const ::testing::TestPartResult& result = results.GetTestPartResult(i);
        const char* file = result.file_name() != nullptr ? result.file_name() : "(unknown)";
        if (result.skipped()) GTEST_SKIP() << result.message();
        ADD_FAILURE_AT(file, result.line_number()) << result.message();
      }
      return;
    }
    counts += (counts.empty() ? "" : ", ") + std::to_string(overruns.count());
    std::cout << "trial " << attempt << " of " << most << ": the JACK server overran " << overruns.count()
              << " cycles, so it is not judged (" << results.size() << " failures in it)";
    if (results.size() > 0) std::cout << "; the first:\n" << results.GetTestPartResult(0).message();
    std::cout << std::endl;
  }
  ADD_FAILURE() << "the JACK server overran in every one of " << most << " trials (" << counts
                << " cycles): none was clean enough to judge the program";
}

// Whether this process may run threads with real-time scheduling, as a JACK server asks for its own (root
// may; a user may where the system grants it).
inline bool realtimeGranted() {
  bool granted = false;
  std::thread probe([&] {
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    granted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
  });
  probe.join();
  return granted;
}

}  // namespace tastrel::test
