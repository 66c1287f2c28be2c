/*
 * Composes the status text a key press leaves, from its stack, root note, velocity and
 * transposition.
 */
#include "engine/Stacks.h"

#include "engine/NoteName.h"

namespace tastrel {

void buildDisplayText(std::string& out, const PlayStack& stack, std::int64_t root, std::int32_t velocity,
                      std::int32_t transpose) {
  out.clear();
  switch (stack.text) {
    case StackText::NoteAndVelocity:
      appendNoteName(out, root);
      out.append(" (v");
      appendDecimal(out, velocity);
      out.push_back(')');
      break;
    case StackText::AllNames:
      // Each name ends in a blank and the suffix starts with one, so Major on 60 gives "C4 E4 G4
      // C5  (T0)" with two blanks before the bracket.
      for (const std::int8_t semitone : stack.notes()) appendNoteName(out, root + semitone);
      break;
    case StackText::RootAndWord:
      appendNoteName(out, root);
      out.append(stack.word);
      break;
  }
  out.append(" (T");
  appendDecimal(out, transpose);
  out.push_back(')');
}

}  // namespace tastrel
