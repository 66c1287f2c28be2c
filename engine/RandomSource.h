#pragma once

#include <cstdint>
#include <random>

namespace tastrel {

// The random numbers of the velocity spread.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // A uniform integer in 0 .. bound - 1; `bound` is at least 1.
  virtual int below(int bound) = 0;
  // true or false with equal chance.
  virtual bool coin() = 0;
};

// std::mt19937, seeded from std::random_device unless a seed is given.
class Mt19937RandomSource : public RandomSource {
 public:
  Mt19937RandomSource() : m_engine(std::random_device{}()) {}
  explicit Mt19937RandomSource(std::uint32_t seed) : m_engine(seed) {}

  int below(int bound) override { return std::uniform_int_distribution<int>(0, bound - 1)(m_engine); }
  bool coin() override { return std::bernoulli_distribution(0.5)(m_engine); }

 private:
  std::mt19937 m_engine;
};

}  // namespace tastrel
