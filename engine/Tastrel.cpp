#include "engine/Tastrel.h"

#include <algorithm>
#include <utility>

#include "engine/KeyMap.h"
#include "engine/LatencyProbe.h"
#include "engine/MidiBytes.h"
#include "engine/MidiMessages.h"
#include "engine/NoteName.h"
#include "engine/Stacks.h"

namespace tastrel {

namespace {

using namespace midi;

constexpr std::uint8_t kSustainOnValue = 64;
constexpr std::uint8_t kSustainOffValue = 0;
constexpr std::uint8_t kAllSoundOffValue = 0;
constexpr std::uint8_t kChannelCount = 16;
constexpr std::int64_t kLowestNote = 0;
constexpr std::int64_t kHighestNote = 127;
constexpr std::int64_t kSemitonesPerOctave = 12;
// Room for the longest text: five names of up to 13 characters and two suffixes with 32-bit numbers.
constexpr std::size_t kTextCapacity = 128;

}  // namespace

TTastrel::TTastrel(std::unique_ptr<MidiService> service) : m_port(std::move(service)) {
  m_displayText.reserve(kTextCapacity);
  m_textBuffer.reserve(kTextCapacity);
}

TTastrel::~TTastrel() {
  m_port.CloseDevice();
}

void TTastrel::OpenPort() {
  m_port.OpenDevice();
}

void TTastrel::ClosePort() {
  m_port.CloseDevice();
}

std::uint16_t TTastrel::GetDeviceCount() const {
  return m_port.DeviceCount();
}

void TTastrel::SetDevice(std::int32_t number) {
  m_port.SetDeviceID(number);
}

std::string TTastrel::GetDeviceName() const {
  return m_port.ProductName();
}

void TTastrel::SendShort(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
  m_port.SendShortMessage(status, data1, data2);
}

void TTastrel::SendShort(const ShortMessage& message) {
  m_port.SendShortMessage(message.status, message.data1, message.data2);
}

void TTastrel::Panic() {
  for (std::uint8_t channel = 0; channel < kChannelCount; ++channel)
    SendShort(controlChange(channel, kAllSoundOff, kAllSoundOffValue));
}

void TTastrel::StepTranspose(bool up) {
  if (up) {
    if (m_transpose < kMaxTranspose) ++m_transpose;
  } else {
    if (m_transpose > -kMaxTranspose) --m_transpose;
  }
}

std::int32_t TTastrel::OctaveUp() {
  if (m_octave < kMaxOctave) ++m_octave;
  return m_octave;
}

std::int32_t TTastrel::OctaveDown() {
  if (m_octave > kMinOctave) --m_octave;
  return m_octave;
}

void TTastrel::KeyDown(std::uint16_t& key, ShiftState shift) {
  TASTREL_LATENCY_MARK(Engine);
  const bool repeat = key < m_codeDown.size() && m_codeDown.test(key);
  if (key < m_codeDown.size()) m_codeDown.set(key);
  if (silencingModifiers(shift)) return;
  if (const auto offset = keyOffset(key)) {
    bool& held = m_keyHeld[static_cast<std::size_t>(*offset)];
    if (held || repeat) return;
    held = true;
    KeyNoteOn(static_cast<std::uint8_t>(*offset));
    return;
  }
  const auto action = engineKey(key);
  if (!action) return;
  switch (*action) {
    case EngineKey::Sustain:
      if (m_sustainHeld || repeat) return;
      m_sustainHeld = true;
      m_sustainChannel = m_noteChannel;
      SendShort(controlChange(m_noteChannel, kSustainController, kSustainOnValue));
      break;
    case EngineKey::OctaveDown:
      OctaveDown();
      break;
    case EngineKey::OctaveUp:
      OctaveUp();
      break;
    case EngineKey::TransposeDown:
      StepTranspose(false);
      break;
    case EngineKey::TransposeUp:
      StepTranspose(true);
      break;
  }
}

void TTastrel::KeyUp(std::uint16_t& key, ShiftState /*shift*/) {
  if (key < m_codeDown.size()) m_codeDown.reset(key);
  if (const auto offset = keyOffset(key)) {
    bool& held = m_keyHeld[static_cast<std::size_t>(*offset)];
    if (!held) return;
    held = false;
    KeyNoteOff(static_cast<std::uint8_t>(*offset));
    return;
  }
  if (engineKey(key) == EngineKey::Sustain && m_sustainHeld) {
    m_sustainHeld = false;
    endSustain();
  }
}

// Notes outside 0..127 are left out. The note-offs are recorded before the note-ons go out, so that after a
// refused send the release still ends the whole stack.
void TTastrel::KeyNoteOn(std::uint8_t offset) {
  if (offset >= kKeyCount) return;
  soundStack(m_sounding[offset], noteOf(offset), m_noteVelocity);
}

void TTastrel::soundStack(Sounding& sounding, std::int64_t root, std::int32_t velocity) {
  const PlayStack& stack = playStack(m_playMode);
  for (const std::int8_t semitone : stack.notes()) {
    const std::int64_t note = root + semitone;
    if (note < kLowestNote || note > kHighestNote) continue;
    // Only a direct second call for an offset that still sounds can find its note there already.
    const ShortMessage ending = noteOff(m_noteChannel, static_cast<std::uint8_t>(note));
    const auto recorded = sounding.noteOffs.begin() + sounding.count;
    if (sounding.count < Sounding::kCapacity &&
        std::find(sounding.noteOffs.begin(), recorded, ending) == recorded)
      sounding.noteOffs[sounding.count++] = ending;
  }
  for (const std::int8_t semitone : stack.notes()) {
    const std::int64_t note = root + semitone;
    if (note < kLowestNote || note > kHighestNote) continue;
    SendShort(noteOn(m_noteChannel, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity)));
  }
  buildDisplayText(m_textBuffer, stack, root, velocity, m_transpose);
  std::swap(m_displayText, m_textBuffer);
}

void TTastrel::KeyNoteOff(std::uint8_t offset) {
  if (offset < kKeyCount) endSounding(offset);
}

void TTastrel::SilenceHeld() {
  for (std::uint8_t offset = 0; offset < kKeyCount; ++offset) endSounding(offset);
  for (Sounding& sounding : m_incoming) endRecorded(*this, sounding);
  endSustain();
}

bool TTastrel::MidiIn(const ShortMessage& message) {
  const std::uint8_t kind = message.status & kKindMask;
  if (message.status < kNoteOff || kind == kSystem) return false;
  const std::uint8_t note = message.data1 & kMaxDataValue;
  if (kind == kNoteOn && message.data2 != 0) {
    Sounding& sounding = m_incoming[note];
    // A second note-on of a note that still sounds ends the first, so that one note-off ends it all.
    endRecorded(*this, sounding);
    soundStack(sounding, std::int64_t{note} + m_transpose, message.data2 & kMaxDataValue);
    return true;
  }
  if (kind == kNoteOn || kind == kNoteOff) {
    endRecorded(*this, m_incoming[note]);
    return false;
  }
  if (kind == kControlChange && message.data1 == kSustainController) {
    if (message.data2 >= kSustainOnValue && !m_sustainHeld) {
      m_sustainHeld = true;
      m_sustainChannel = m_noteChannel;
      SendShort(controlChange(m_noteChannel, kSustainController, kSustainOnValue));
    } else if (message.data2 < kSustainOnValue && m_sustainHeld) {
      m_sustainHeld = false;
      endSustain();
    }
    return false;
  }
  SendShort(channelStatus(kind, m_noteChannel), message.data1, message.data2);
  return false;
}

bool TTastrel::IncomingHeld(int note) const {
  return note >= 0 && note < static_cast<int>(kNoteCount) &&
         m_incoming[static_cast<std::size_t>(note)].count > 0;
}

void TTastrel::endSounding(std::uint8_t offset) {
  endRecorded(*this, m_sounding[offset]);
}

// The record goes before the messages, as the held flag does: a refused note-off is not sent again.
void TTastrel::endRecorded(TTastrel& engine, Sounding& sounding) {
  const Sounding ending = sounding;
  sounding.count = 0;
  for (std::uint8_t i = 0; i < ending.count; ++i) engine.SendShort(ending.noteOffs[i]);
}

void TTastrel::endSustain() {
  if (!m_sustainChannel) return;
  const std::int32_t channel = *m_sustainChannel;
  m_sustainChannel.reset();
  SendShort(controlChange(channel, kSustainController, kSustainOffValue));
}

std::string TTastrel::NoteName(std::int32_t number) {
  std::string name;
  appendNoteName(name, number);
  return name;
}

bool TTastrel::KeyHeld(int offset) const {
  return offset >= 0 && offset < kKeyCount && m_keyHeld[static_cast<std::size_t>(offset)];
}

std::int64_t TTastrel::noteOf(std::uint8_t offset) const {
  return std::int64_t{offset} + kSemitonesPerOctave * m_octave + m_transpose;
}

}  // namespace tastrel
