#include "arpeggiator/NoteList.h"

#include "text/IntText.h"

namespace tastrel {

namespace {

constexpr const char* kPitchClassNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
constexpr int kNotesPerOctave = 12;

}  // namespace

std::string noteEntryText(int note) {
  // Floor division keeps the text sensible for a negative note too, though the lists never ask for one.
  int octave = note / kNotesPerOctave;
  int pitchClass = note % kNotesPerOctave;
  if (pitchClass < 0) {
    pitchClass += kNotesPerOctave;
    --octave;
  }
  return std::string(kPitchClassNames[pitchClass]) + decimal(octave - 1);
}

std::string velocityEntryText(int velocity) {
  return decimal(velocity);
}

}  // namespace tastrel
