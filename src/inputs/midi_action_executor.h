#pragma once
// Runs the action of a MIDI mapping for the event that fired it. Trigger actions run on a
// press only (a note-on of velocity 1 or more, or a program change); the four value actions
// run on every event, with the event's normalised value through their axis. Stateless; main
// thread only.

#include "inputs/midi_action_target.h"
#include "inputs/midi_event.h"
#include "inputs/midi_mapping.h"

namespace velumbra::MIDIActionExecutor {

void execute(const MIDIMappingAction& action, const MIDIEvent& event, MIDIActionTarget& target);

}  // namespace velumbra::MIDIActionExecutor
