#pragma once
// What a channel range's text says about the fixture at that byte, for deciding where a channel
// rests, whether a byte runs something of the fixture's own and when the stage draws a fixture
// dark. A profile is outside input: a text is read as a resting place only where every word of
// it is known and says so ("Laser off (blackout)", "No function (DMX control)"); a word no list
// foresees ("Pulse open slow to fast", "No blackout on movement", "Aus") makes it unknown.

#include <string_view>

namespace velumbra {

enum class RangeSense {
    unknown,       // nothing known: neither a resting place nor a programme
    runs,          // the fixture runs something of its own: auto, sound, show, random, a programme
    plainControl,  // the channels drive the fixture as sent: manual or DMX control
    featureOff,    // a feature is off or open, nothing in the way: off, no function, stop, open
    outputOff,     // the whole output is dark: blackout, shutter closed, laser off, no output
};

RangeSense rangeSense(std::string_view text);

// A resting place, from the best: output off, then a feature off, then plain control; 0 for none.
int restRank(RangeSense sense);

// The range text says the fixture's output is off ("Blackout", "Shutter closed", "Laser off"),
// not merely that one feature is ("Strobe off").
bool readsOutputOff(std::string_view text);
// The range text names a place where a channel can rest without running anything: its output
// or a feature off, no function, open, stopped, manual or DMX control; never an automatic mode.
bool readsRestingPlace(std::string_view text);
// The range text names something the fixture runs of its own (a programme, sound, auto, show).
bool readsRunning(std::string_view text);

}  // namespace velumbra
