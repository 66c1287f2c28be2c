// How long the pattern reader takes, and how much memory, to refuse a file whose first line is huge. The
// line is generated as it is read (digits without end, in 64 KB blocks), so no file of that size is needed.
// Each size is read in a child process of its own, so that its peak resident size is its own.
//
//   build/bench/bench_pattern_long_line [bytes ...]     (default: 1 MB, 10 MB, 100 MB, 1 GB)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

#include "arpeggiator/PatternFile.h"

namespace {

// `size` bytes of the digit 1, then the end of the text.
class DigitStream : public std::streambuf {
 public:
  explicit DigitStream(std::size_t size) : m_left(size) { m_block.fill('1'); }

 protected:
  int_type underflow() override {
    if (m_left == 0) return traits_type::eof();
    const std::size_t n = m_left < m_block.size() ? m_left : m_block.size();
    m_left -= n;
    setg(m_block.data(), m_block.data(), m_block.data() + n);
    return traits_type::to_int_type(m_block[0]);
  }

 private:
  std::size_t m_left;
  std::array<char, 64 * 1024> m_block{};
};

struct Sink : tastrel::PatternSink {
  void setTempo(int) override {}
  void setStep(int, int) override {}
  void setGate(int) override {}
};

long peakKb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {1'000'000, 10'000'000, 100'000'000, 1'000'000'000};
  std::printf("%14s %12s %14s %16s\n", "first line", "time (ms)", "memory (kB)", "message length");
  for (const std::size_t size : sizes) {
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
      const long before = peakKb();
      DigitStream digits(size);
      std::istream in(&digits);
      Sink sink;
      std::size_t messageLength = 0;
      const auto start = std::chrono::steady_clock::now();
      try {
        tastrel::readPattern(in, sink);
      } catch (const tastrel::PatternError& e) {
        messageLength = std::string(e.what()).size();
      }
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      std::printf("%14zu %12.3f %14ld %16zu\n", size, ms, peakKb() - before, messageLength);
      std::fflush(stdout);
      std::_Exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  return 0;
}
