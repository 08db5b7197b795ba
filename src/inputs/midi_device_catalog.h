#pragma once
// The MIDI controller models the system knows, how a source is recognised by its name, and
// each model's layout (banks of pads with their notes, knobs with their controller numbers)
// and operator instructions, read from the application's resources (:/midi). Main thread only.

#include "platform/json_coding.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

enum class MIDIDeviceModel { akaiMPD218, generic };
VELUMBRA_JSON_ENUM(MIDIDeviceModel, {{MIDIDeviceModel::akaiMPD218, "akai-mpd218"}, {MIDIDeviceModel::generic, "generic"}})

// "akai-mpd218", "generic".
std::string midiDeviceModelRawValue(MIDIDeviceModel model);
std::optional<MIDIDeviceModel> midiDeviceModelFromRawValue(std::string_view raw);
// "AKAI MPD218", "Generic MIDI Device".
std::string midiDeviceModelDisplayName(MIDIDeviceModel model);
// akaiMPD218 when the lower-cased name contains "mpd218", else generic.
MIDIDeviceModel detectMIDIDeviceModel(std::string_view sourceName);

// One MIDI source as the manager sees it; id -1 for simulated input.
struct MIDIDeviceInfo {
    std::int32_t id = 0;
    std::string name;
    std::string manufacturer;
    MIDIDeviceModel modelHint = MIDIDeviceModel::generic;
    bool operator==(const MIDIDeviceInfo&) const = default;
};

struct MIDIPadLocation {
    int bank = 0;
    int pad = 0;
    bool operator==(const MIDIPadLocation&) const = default;
};

struct MIDIDeviceLayout {
    MIDIDeviceModel model = MIDIDeviceModel::generic;
    std::string displayName;
    int bankCount = 0;
    int padsPerBank = 0;
    int knobCount = 0;
    std::vector<std::vector<std::uint8_t>> padNotesByBank;
    std::vector<std::uint8_t> knobCCs;
    std::uint8_t defaultChannel = 0;

    // The earliest bank, then the earliest pad in it, that sends the note.
    std::optional<MIDIPadLocation> locatePad(int note) const;
    // The first knob that sends the controller number.
    std::optional<int> locateKnob(int controller) const;

    bool operator==(const MIDIDeviceLayout&) const = default;
};

// Strict: every key required (unknown keys ignored).
void from_json(const Json& j, MIDIDeviceLayout& layout);

namespace MIDIDeviceCatalog {

// The model's layout from "<raw value>-layout.json"; cached once read. Failures are silent and
// not cached.
std::optional<MIDIDeviceLayout> layout(MIDIDeviceModel model);
// The model's instructions from "<raw value>-instructions.md" (UTF-8); never cached.
std::optional<std::string> instructions(MIDIDeviceModel model);

// Reads from another folder and forgets the cache (tests).
void setResourceFolder(const QString& folder);
QString resourceFolder();

}  // namespace MIDIDeviceCatalog

}  // namespace velumbra
