#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/MidiOutput.h"
#include "engine/MidiService.h"
#include "keys/VirtualKeys.h"

namespace tastrel {

// The keyboard engine: turns computer-key presses and releases into MIDI messages and owns the program's one
// MIDI output port, through which every message of the program leaves. The setters store what they are
// given; the window keeps velocity, channel and play mode in range.
class TTastrel {
 public:
  static constexpr int kKeyCount = 33;
  static constexpr std::int32_t kDefaultOctave = 4;
  static constexpr std::int32_t kDefaultVelocity = 95;
  static constexpr std::int32_t kMinOctave = 0;
  static constexpr std::int32_t kMaxOctave = 10;
  static constexpr std::int32_t kMaxTranspose = 12;

  explicit TTastrel(std::unique_ptr<MidiService> service);
  ~TTastrel();
  TTastrel(const TTastrel&) = delete;
  TTastrel& operator=(const TTastrel&) = delete;

  void SetVelocity(std::int32_t value) { m_noteVelocity = value; }
  void SetChannel(std::int32_t value) { m_noteChannel = value; }
  void SetOctave(std::int32_t value) { m_octave = value; }
  void SetPlayMode(std::uint8_t value) { m_playMode = value; }

  // The port's result is not looked at: a port that stays closed refuses every later send.
  void OpenPort();
  void ClosePort();
  std::uint16_t GetDeviceCount() const;
  // Throws EmidioutputError while the port is open or for a number out of range.
  void SetDevice(std::int32_t number);
  std::string GetDeviceName() const;

  // Every message of the program that is not a key's goes out here, bytes unchanged.
  void SendShort(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
  void SendShort(const ShortMessage& message);
  // All Sound Off on channels 0..15; held keys stay held.
  void Panic();

  void StepTranspose(bool up);
  // Each returns the octave after the step; they stop at 10 and at 0.
  std::int32_t OctaveUp();
  std::int32_t OctaveDown();

  // The window's key handlers. `key` is a virtual-key code and is never changed. A press with exactly Alt or
  // exactly Ctrl held does nothing; KeyUp does not look at the modifiers. A note key or the space bar sounds
  // only on the press that puts it down: its auto-repeats never sound, also when the key that shares its
  // offset was released meanwhile or its own press had Alt or Ctrl alone.
  void KeyDown(std::uint16_t& key, ShiftState shift);
  void KeyUp(std::uint16_t& key, ShiftState shift);

  // Sounds the note or stack of one key offset and rebuilds DisplayText once every message is out. The notes
  // and their channel are kept for the offset, so that its release ends exactly what the press sounded.
  void KeyNoteOn(std::uint8_t offset);
  // Silences what KeyNoteOn sounded for this offset, on the channel it went to, whatever the octave,
  // transposition, play mode or channel are now; nothing when the offset sounds nothing.
  void KeyNoteOff(std::uint8_t offset);

  // Ends every note the held keys and the held notes of a MIDI keyboard sound and lifts the pedal, on the
  // channels they went to, while the keys stay held: their auto-repeats sound nothing and their releases
  // send nothing more. For a device that is about to be closed.
  void SilenceHeld();

  // One channel message from a MIDI keyboard. A note-on plays as the key of that note would, with the
  // message's velocity, on the engine's channel with its play mode and transposition; its note-off (or a
  // note-on of velocity 0) ends exactly what it sounded. Control 64 works the pedal as the space bar does.
  // Every other channel message goes out on the engine's channel, its data unchanged; system messages are
  // not passed on. True when notes were sounded: DisplayText is new then.
  bool MidiIn(const ShortMessage& message);
  // Whether an incoming note 0..127 sounds now.
  bool IncomingHeld(int note) const;

  // Name of a note number followed by one blank: 60 "C4 ", 61 "C#4 ", -1 "B-2 ".
  static std::string NoteName(std::int32_t number);

  const std::string& DisplayText() const { return m_displayText; }
  std::uint8_t PlayMode() const { return m_playMode; }
  std::int32_t Octave() const { return m_octave; }
  std::int32_t Transpose() const { return m_transpose; }
  std::int32_t NoteChannel() const { return m_noteChannel; }
  std::int32_t NoteVelocity() const { return m_noteVelocity; }
  // Whether a key of `offset` is down; false for offsets outside 0..32.
  bool KeyHeld(int offset) const;
  bool SustainHeld() const { return m_sustainHeld; }

  TMidiOutput& Port() { return m_port; }

 private:
  // The note number of a key offset; wide, since the setters take any value.
  std::int64_t noteOf(std::uint8_t offset) const;
  void endSounding(std::uint8_t offset);
  struct Sounding;
  void soundStack(Sounding& sounding, std::int64_t root, std::int32_t velocity);
  static void endRecorded(TTastrel& engine, Sounding& sounding);
  void endSustain();

  // What one key offset sounds: the note-offs that end its press, in the press's sending order.
  struct Sounding {
    static constexpr std::size_t kCapacity = 16;  // a press sounds at most five; room for direct calls
    std::array<ShortMessage, kCapacity> noteOffs{};
    std::uint8_t count = 0;
  };

  std::uint8_t m_playMode = 0;
  std::string m_displayText;
  TMidiOutput m_port;
  std::array<bool, kKeyCount> m_keyHeld{};
  bool m_sustainHeld = false;
  std::array<Sounding, kKeyCount> m_sounding{};
  static constexpr std::size_t kNoteCount = 128;
  std::array<Sounding, kNoteCount> m_incoming{};  // what each incoming note sounds, by its note number
  std::optional<std::int32_t> m_sustainChannel;   // where the pedal went down, while it is down
  std::bitset<256> m_codeDown;                    // which key codes are down, so that a repeat is told apart
  std::int32_t m_octave = kDefaultOctave;
  std::int32_t m_noteVelocity = kDefaultVelocity;
  std::int32_t m_noteChannel = 0;
  std::int32_t m_transpose = 0;
  std::string m_textBuffer;  // DisplayText is built here, then swapped in, so neither string reallocates
};

}  // namespace tastrel
