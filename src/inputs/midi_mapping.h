#pragma once
// A show's MIDI bindings: which controller input (`MIDITrigger`) runs which of the fifteen
// show actions (`MIDIMappingAction`), and the one document that holds them all
// (shows/<showId>/midi/mappings). Plain values; the JSON here is the stored document format.

#include "inputs/midi_device_catalog.h"
#include "logging/log_entry.h"
#include "platform/document_value.h"

#include <QUuid>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

// A decoding failure with the coding path of the failing value ("mappings[0].action").
class MIDIMappingDecodeError : public DecodeError {
public:
    MIDIMappingDecodeError(std::string codingPath, std::string description);
    const std::string& codingPath() const { return codingPath_; }
    const std::string& description() const { return description_; }

private:
    std::string codingPath_;
    std::string description_;
};

inline constexpr const char* kInvalidNumberOfKeys = "Invalid number of keys found, expected one.";

struct MIDIValueAxis {
    double minValue = 0;
    double maxValue = 1;
    bool inverted = false;

    // Clamps t into 0...1 (NaN counts as 1), inverts when asked, then maps onto min...max.
    double value(double t) const;
    bool operator==(const MIDIValueAxis&) const = default;
};

struct MIDITrigger {
    struct TriggerKey {
        enum class Kind { note, controlChange, programChange };
        Kind kind = Kind::note;
        std::uint8_t channel = 0;
        std::uint8_t number = 0;  // note, controller or program

        static TriggerKey note(std::uint8_t channel, std::uint8_t note) { return {Kind::note, channel, note}; }
        static TriggerKey controlChange(std::uint8_t channel, std::uint8_t controller) {
            return {Kind::controlChange, channel, controller};
        }
        static TriggerKey programChange(std::uint8_t channel, std::uint8_t program) {
            return {Kind::programChange, channel, program};
        }
        bool operator==(const TriggerKey&) const = default;
    };

    std::string deviceModel;  // "akai-mpd218" or "generic"
    TriggerKey key;
    std::optional<std::int64_t> bank;

    // "B · Pad 3", "Pad 3", "Knob 2", "CC 74", "PC 5"; none for a note on no pad.
    std::optional<std::string> displayLabel() const;
    bool operator==(const MIDITrigger&) const = default;
};

struct MIDIMappingAction {
    enum class Kind {
        goNextCue,
        goPreviousCue,
        jumpToCueIndex,
        activateCueList,
        activateSceneConfig,
        sceneGoNextStep,
        sceneGoPreviousStep,
        scenePause,
        sceneResume,
        toggleBlackout,
        triggerVCWidget,
        setGlobalIntensity,
        setGlobalColorHue,
        setGlobalColorSaturation,
        setVCSlider,
    };

    Kind kind = Kind::goNextCue;
    std::int64_t cueIndex = 0;  // jumpToCueIndex
    std::string id;             // activateCueList, activateSceneConfig
    std::string widgetId;       // triggerVCWidget, setVCSlider
    MIDIValueAxis axis;         // the four continuous actions

    static MIDIMappingAction simple(Kind kind);
    static MIDIMappingAction jumpToCue(std::int64_t index);
    static MIDIMappingAction activateCueList(std::string id);
    static MIDIMappingAction activateSceneConfig(std::string id);
    static MIDIMappingAction triggerVCWidget(std::string widgetId);
    static MIDIMappingAction globalIntensity(MIDIValueAxis axis = {});
    static MIDIMappingAction globalColorHue(MIDIValueAxis axis = {});
    static MIDIMappingAction globalColorSaturation(MIDIValueAxis axis = {});
    static MIDIMappingAction vcSlider(std::string widgetId, MIDIValueAxis axis = {});

    // The case name ("goNextCue").
    std::string identifier() const;
    // "Next Cue", "Jump to Cue #1", ...
    std::string displayName() const;
    // The four actions that carry a value axis.
    bool isContinuous() const;
    static bool isContinuous(Kind kind);

    // Same case and equal payload (the fields the case does not carry are not compared).
    bool operator==(const MIDIMappingAction& other) const;
};

std::optional<MIDIMappingAction::Kind> midiMappingActionKind(std::string_view identifier);
std::string_view midiMappingActionIdentifier(MIDIMappingAction::Kind kind);

struct MIDIMapping {
    QUuid id;
    MIDITrigger trigger;
    MIDIMappingAction action;
    std::optional<std::string> label;
    Timestamp updatedAt;
    bool operator==(const MIDIMapping&) const = default;
};

struct MIDIMappingsDocument {
    std::vector<MIDIMapping> mappings;
    Timestamp updatedAt;
    std::optional<std::string> updatedBy;
};

// The UUID of its text (uuidText, logging/log_entry.h, writes it) (any case, with or without braces); none otherwise.
std::optional<QUuid> uuidFromText(std::string_view text);

// The stored format. Decoding is strict and all or nothing; failures throw
// MIDIMappingDecodeError with the coding path.
Json encodeMIDIMappingsDocument(const MIDIMappingsDocument& document);
MIDIMappingsDocument decodeMIDIMappingsDocument(const Json& data);
Json encodeMIDIMapping(const MIDIMapping& mapping);
MIDIMapping decodeMIDIMapping(const Json& data, const std::string& path = "");
Json encodeMIDITrigger(const MIDITrigger& trigger);
MIDITrigger decodeMIDITrigger(const Json& data, const std::string& path = "");
Json encodeMIDIMappingAction(const MIDIMappingAction& action);
MIDIMappingAction decodeMIDIMappingAction(const Json& data, const std::string& path = "");

}  // namespace velumbra

template <>
struct std::hash<velumbra::MIDITrigger::TriggerKey> {
    std::size_t operator()(const velumbra::MIDITrigger::TriggerKey& k) const noexcept {
        return (std::size_t(k.kind) << 16) | (std::size_t(k.channel) << 8) | k.number;
    }
};
