#pragma once
// What a channel range's text says about the fixture at that byte, for deciding where a channel
// rests and when the stage draws a fixture dark. A profile is outside input: texts no word here
// foresees read neither as off nor as a resting place.

#include <string_view>

namespace velumbra {

// The range text says the fixture's output is off ("Blackout", "Shutter closed", "Laser off"),
// not merely that one feature is ("Strobe off").
bool readsOutputOff(std::string_view text);
// The range text names a place where a channel can rest without running anything: its output
// or its feature off, no function, manual control, open, stopped; never an automatic mode.
bool readsRestingPlace(std::string_view text);

}  // namespace velumbra
