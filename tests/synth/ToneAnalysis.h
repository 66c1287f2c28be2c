#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

namespace tastrel::test {

// Magnitude of the Hann-windowed discrete Fourier transform of `samples` at `frequency` Hz (Goertzel's
// recurrence). The window keeps a strong partial from leaking into the bins of its neighbours.
inline double magnitudeAt(std::span<const float> samples, double frequency, double sampleRate) {
  const std::size_t n = samples.size();
  if (n < 2) return 0.0;
  const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / sampleRate);
  double s1 = 0.0;
  double s2 = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(n - 1));
    const double s0 = window * samples[i] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2));
}

// The frequency of the strongest component between `low` and `high` Hz, to within `step` Hz: a scan in
// steps of 2 Hz (inside the window's main lobe for up to a second of sound), then a fine one around its best.
inline double dominantFrequency(std::span<const float> samples, double sampleRate, double low, double high,
                                double step = 0.25) {
  auto strongest = [&](double from, double to, double by) {
    double best = -1.0;
    double bestFrequency = from;
    for (double f = from; f <= to; f += by) {
      const double m = magnitudeAt(samples, f, sampleRate);
      if (m > best) {
        best = m;
        bestFrequency = f;
      }
    }
    return bestFrequency;
  };
  const double coarseStep = 2.0;
  const double coarse = strongest(low, high, coarseStep);
  return strongest(std::max(low, coarse - coarseStep), std::min(high, coarse + coarseStep), step);
}

// Strengths of the first `count` harmonics of `fundamental`, scaled to a sum of 1: a timbre's fingerprint.
inline std::vector<double> harmonicProfile(std::span<const float> samples, double sampleRate,
                                           double fundamental, int count = 8) {
  std::vector<double> profile;
  double sum = 0.0;
  for (int h = 1; h <= count; ++h) {
    profile.push_back(magnitudeAt(samples, fundamental * h, sampleRate));
    sum += profile.back();
  }
  for (double& p : profile) p = sum > 0.0 ? p / sum : 0.0;
  return profile;
}

// Sum of absolute differences of two profiles: 0 for the same timbre, up to 2 for disjoint ones.
inline double profileDistance(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0.0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) d += std::fabs(a[i] - b[i]);
  return d;
}

inline float peakLevel(std::span<const float> samples) {
  float peak = 0.0f;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  return peak;
}

}  // namespace tastrel::test
