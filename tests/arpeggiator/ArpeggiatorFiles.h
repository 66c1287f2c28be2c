#pragma once

#include <QComboBox>
#include <QFileInfo>
#include <QString>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/ArpeggiatorPanel.h"
#include "engine/MidiService.h"

// What the arpeggiator group's tests share: the pattern files, a grid whose every value tells its box, and
// the Panic the switch-off sends.
namespace tastrel::test {

inline std::string readBytes(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const QString& path, const std::string& bytes) {
  std::ofstream out(path.toStdString(), std::ios::binary);
  out << bytes;
}

// A file of tests/data/patterns, as an absolute path of the system: on Windows with its drive (the folder's
// name comes from the build machine, and a file dialog finds no folder by a path without one).
inline QString pattern(const std::string& relative) {
  return QFileInfo(QString::fromStdString(std::string(TASTREL_TEST_DATA_DIR) + "/patterns/" + relative))
      .absoluteFilePath();
}

inline std::vector<ShortMessage> panicMessages() {
  constexpr std::uint8_t kAllSoundOff = 120;
  std::vector<ShortMessage> messages;
  for (std::uint8_t channel = 0; channel < 16; ++channel)
    messages.push_back({static_cast<std::uint8_t>(0xB0 + channel), kAllSoundOff, 0});
  return messages;
}

// Notes 40..55 for steps 1..16, velocities 90..105: every value tells its box.
inline void distinctGrid(const ArpeggiatorPanel& panel) {
  for (int step = 1; step <= 16; ++step) {
    panel.FindStepBox(step)->setCurrentIndex(39 + step);
    panel.FindStepBox(step + 16)->setCurrentIndex(89 + step);
  }
}

// The selection of every step box, tags 1..32.
inline std::vector<int> grid(const ArpeggiatorPanel& panel) {
  std::vector<int> indices;
  for (int tag = 1; tag <= 32; ++tag) indices.push_back(panel.FindStepBox(tag)->currentIndex());
  return indices;
}

}  // namespace tastrel::test
