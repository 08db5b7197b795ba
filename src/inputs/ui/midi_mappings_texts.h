#pragma once
// The texts, choices and orders the MIDI mappings view derives from the manager, the store and
// the show: pure functions, so the view only draws them.

#include "inputs/midi_device_catalog.h"
#include "inputs/midi_manager.h"
#include "inputs/midi_mapping.h"
#include "inputs/midi_mappings_context.h"

#include <QColor>

#include <optional>
#include <string>
#include <vector>

namespace velumbra::MIDIMappingsTexts {

// "A" for bank 0, "B" for bank 1...; the number b + 1 when 65 + b is no character.
std::string bankLetter(int bank);
// " · just now", " · 12s ago", " · 3m ago" for the whole seconds from `timestamp` to `now`.
std::string ageSuffix(double timestamp, double now);
// "Last pad: Bank A · Pad 3 (note 38) · just now" from the newest note-on on a pad.
std::optional<std::string> lastPadText(const std::vector<MIDIActivityLog::Entry>& entries,
                                       const MIDIDeviceLayout& layout, double now);
// A note-on of the last 30 seconds that no pad of the layout sends.
bool hasUnrecognizedNotes(const std::vector<MIDIActivityLog::Entry>& entries, const MIDIDeviceLayout& layout,
                          double now);
// Pad indexes in grid order: rows of four, the last row of pads on top.
std::vector<int> padDisplayOrder(int padCount);

// The mapping a pad shows: of the model, on the note; the shown bank's first, else a bank-less one.
std::optional<MIDIMapping> padMapping(const std::vector<MIDIMapping>& mappings, MIDIDeviceModel model, int note,
                                      int bank);
// A console widget's name: its label, else its button action's name, else "Console Widget".
std::string consoleButtonLabel(const MIDIMappingsContext::ConsoleWidget& widget);
// What a pad's binding is called: the cue list's, program's or widget's current name, the
// mapping's label, or a "(missing)" text.
std::string padActionLabel(const MIDIMapping& mapping, const MIDIMappingsContext& context);
// The menu section title: "Cue List: Main", "Scene: Intro" or the label alone.
std::string padMenuSectionTitle(const MIDIMapping& mapping, const std::string& label);
// "Pad 3 — Unmapped. Click to bind.", "Pad 1 — Cue List: Main", "Pad 4 — Next Cue".
std::string padTooltip(int padIndex, const std::optional<MIDIMapping>& mapping, const std::optional<std::string>& label);
// "Console Slider: Fader", or the mapping's label, or "Console Slider".
std::string sliderBindingLabel(const MIDIMapping& mapping, const MIDIMappingsContext& context);
// The global value action of a picker identifier, keeping the current action's axis.
std::optional<MIDIMappingAction> knobActionForIdentifier(const std::string& identifier,
                                                         const std::optional<MIDIMappingAction>& current);

enum class PadColorRole { cue, scene, value, blackout };
PadColorRole padColorRole(MIDIMappingAction::Kind kind);

}  // namespace velumbra::MIDIMappingsTexts
