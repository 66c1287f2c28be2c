#pragma once

class QWidget;

namespace tastrel {

// Makes the window's drop-down lists and its status line answer assistive technology with interfaces of
// their own; call it before the window makes its controls.
void installWindowAccessibility();

// Gives the window's controls what a screen reader says of them: every slider and list its name (the
// caption beside it or its hint), every step box the step and the row it holds, and the status line the
// role of a status bar whose name is its text, announced whenever it changes. Runs once the window and its
// arpeggiator group have made their controls.
void nameControls(QWidget& window);

}  // namespace tastrel
