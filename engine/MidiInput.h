#pragma once

#include "engine/MidiService.h"

namespace tastrel {

// Messages from a MIDI keyboard, arriving on a thread of the MIDI system and taken by the window's thread.
// The arriving side only queues: it never calls into the engine. Adapters never print and never throw.
class MidiInput {
 public:
  virtual ~MidiInput() = default;
  // Makes the input port, when the MIDI system can be reached; true when it is there (also when it was).
  virtual bool open() = 0;
  // Whether the port is there now: false before open() and once its server has gone.
  virtual bool isOpen() const = 0;
  // A descriptor that becomes readable when messages wait; -1 where there is none.
  virtual int wakeDescriptor() const = 0;
  // Takes the oldest waiting channel message; false when none waits (the descriptor is quiet again then).
  virtual bool next(ShortMessage& message) = 0;
};

}  // namespace tastrel
