#pragma once
// The scene-program document: named fixture slots and an ordered list of steps, each setting
// per slot a colour, intensity, aim, semantic features, palette references and raw channel
// values. Plain values throughout: copying a SceneConfig copies all of it.
//
// A step stores only what it changes; what a slot shows at a step follows from the steps'
// tracking modes (inheritedValues / effectiveValues below). Nothing is cached.
//
// JSON coding lives in scene_config_json.h.

#include "model/colors.h"
#include "model/fixture_profile.h"
#include "platform/json_coding.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velumbra {

// How a step takes values from earlier steps.
enum class StepTrackingMode { track, block, cueOnly };
VELUMBRA_JSON_ENUM(StepTrackingMode, {{StepTrackingMode::track, "track"},
                                      {StepTrackingMode::block, "block"},
                                      {StepTrackingMode::cueOnly, "cue_only"}})

// "track", "block", "cue_only".
std::string_view rawValue(StepTrackingMode mode);
// Exact match of a raw text; nothing for anything else.
std::optional<StepTrackingMode> stepTrackingModeFromRaw(std::string_view text);
// track, block, cue_only.
std::vector<StepTrackingMode> allStepTrackingModes();

// Where a slot's heads point: a stage point or a named aim.
struct AimTarget {
    struct Coordinates {
        double x = 0;                   // fraction of the stage's width
        double y = 0;                   // fraction of the stage's depth
        std::optional<double> height;   // metres above the floor; absent means the floor
        bool operator==(const Coordinates&) const = default;
    };
    struct Preset {
        std::string name;
        bool operator==(const Preset&) const = default;
    };

    std::variant<Coordinates, Preset> value;

    static AimTarget coordinates(double x, double y, std::optional<double> height = std::nullopt) {
        return {Coordinates{x, y, height}};
    }
    static AimTarget preset(std::string name) { return {Preset{std::move(name)}}; }

    bool isPreset() const { return std::holds_alternative<Preset>(value); }
    const Preset* asPreset() const { return std::get_if<Preset>(&value); }
    const Coordinates* asCoordinates() const { return std::get_if<Coordinates>(&value); }

    bool operator==(const AimTarget&) const = default;
};

// A semantic feature's value: a word ("wide", a pattern name) or a level 0 to 1.
struct FeatureValue {
    std::variant<std::string, float> value;

    static FeatureValue semantic(std::string word) { return {std::move(word)}; }
    static FeatureValue numeric(float level) { return {level}; }

    const std::string* asSemantic() const { return std::get_if<std::string>(&value); }
    const float* asNumeric() const { return std::get_if<float>(&value); }

    bool operator==(const FeatureValue&) const = default;
};

// What one step sets for one slot. Every field may be absent or empty.
struct StepSlotValues {
    std::optional<RGBColor> color;
    std::optional<float> intensity;                  // 0 to 1
    std::map<std::string, std::uint8_t> channels;    // raw DMX values by channel name
    std::optional<AimTarget> aim;
    std::optional<std::map<std::string, FeatureValue>> features;
    std::optional<std::string> colorPaletteId;
    std::optional<std::string> positionPaletteId;
    std::optional<std::string> goboPaletteId;

    // A present intensity is clamped into 0 to 1 (NaN becomes 1).
    StepSlotValues(std::optional<RGBColor> color = std::nullopt, std::optional<float> intensity = std::nullopt,
                   std::map<std::string, std::uint8_t> channels = {}, std::optional<AimTarget> aim = std::nullopt,
                   std::optional<std::map<std::string, FeatureValue>> features = std::nullopt,
                   std::optional<std::string> colorPaletteId = std::nullopt,
                   std::optional<std::string> positionPaletteId = std::nullopt,
                   std::optional<std::string> goboPaletteId = std::nullopt);

    // Sets nothing: no colour, intensity, aim or channels, no features (absent or empty) and
    // no palette reference (an empty identifier counts as present).
    bool isEmpty() const;

    // Lays `source` over this value: what the source has replaces or adds; nothing is removed.
    // Channels and features merge by name.
    void overlay(const StepSlotValues& source);

    bool operator==(const StepSlotValues&) const = default;
};

// Clamps into 0 to 1; NaN becomes 1.
float clampedUnitIntensity(float value);

struct SceneFixtureSlot {
    std::string profileId;
    std::optional<std::string> modeId;
    std::int64_t count = 1;   // fixtures the slot stands for when its binding lists none
    std::optional<std::string> description;

    SceneFixtureSlot() = default;
    // A count below 1 becomes 1 (reading JSON keeps the stored count).
    SceneFixtureSlot(std::string profileId, std::optional<std::string> modeId, std::int64_t count,
                     std::optional<std::string> description = std::nullopt);

    bool operator==(const SceneFixtureSlot&) const = default;
};

struct SceneStep {
    std::string id;
    std::optional<std::string> name;
    std::int64_t fadeMs = 0;
    std::int64_t holdMs = 2000;
    std::map<std::string, StepSlotValues> values;   // by slot name
    StepTrackingMode trackingMode = StepTrackingMode::track;

    SceneStep() = default;
    // fadeMs and holdMs below 0 become 0.
    SceneStep(std::string id, std::optional<std::string> name, std::int64_t fadeMs, std::int64_t holdMs,
              std::map<std::string, StepSlotValues> values = {},
              StepTrackingMode trackingMode = StepTrackingMode::track);

    bool operator==(const SceneStep&) const = default;
};

// Where a program refers to something that does not exist, or has no steps.
struct SceneConfigValidationError {
    struct MissingSlotProfile {
        std::string slotName;
        std::string profileId;
        bool operator==(const MissingSlotProfile&) const = default;
    };
    struct StepReferencesUndefinedSlot {
        std::int64_t stepIndex = 0;
        std::string slotName;
        bool operator==(const StepReferencesUndefinedSlot&) const = default;
    };
    struct NoSteps {
        bool operator==(const NoSteps&) const = default;
    };

    std::variant<MissingSlotProfile, StepReferencesUndefinedSlot, NoSteps> value;

    static SceneConfigValidationError missingSlotProfile(std::string slotName, std::string profileId) {
        return {MissingSlotProfile{std::move(slotName), std::move(profileId)}};
    }
    static SceneConfigValidationError stepReferencesUndefinedSlot(std::int64_t stepIndex, std::string slotName) {
        return {StepReferencesUndefinedSlot{stepIndex, std::move(slotName)}};
    }
    static SceneConfigValidationError noSteps() { return {NoSteps{}}; }

    // "Slot 'wash' references unknown profile 'par'", "Step 3 references undefined slot
    // 'wash'", "Scene has no steps".
    std::string errorDescription() const;

    bool operator==(const SceneConfigValidationError&) const = default;
};

// What the starter program lights: one slot red; two slots cycling red, green, blue,
// yellow; three slots chasing in white.
enum class StarterPattern { solid, colorCycle, chase };

struct SceneConfig {
    static constexpr std::int64_t currentSchemaVersion = 2;

    std::string id;
    std::int64_t schemaVersion = currentSchemaVersion;
    std::string name;
    std::optional<std::string> description;
    std::map<std::string, SceneFixtureSlot> fixtures;   // by slot name
    std::vector<SceneStep> steps;                       // playing order; index = step index
    double createdAt = 0;                               // seconds since 2001-01-01 UTC
    double updatedAt = 0;
    bool isBuiltIn = false;
    bool loop = false;
    bool holdLastStep = false;
    std::map<std::string, std::vector<std::string>> channelOrder;   // carried, not interpreted

    // Every validation error: noSteps, then missing slot profiles (in slot-name order), then
    // step values for undefined slots (by step, then slot name). Empty when valid.
    std::vector<SceneConfigValidationError> validate(const std::map<std::string, FixtureProfile>& profiles) const;

    // What step `stepIndex` inherits for the slot from earlier steps (its own values not
    // included); nothing at step 0, for a block step, out of range, or when nothing is set.
    std::optional<StepSlotValues> inheritedValues(const std::string& slotName, std::int64_t stepIndex) const;
    // What the slot shows at the step: inherited values with the step's own laid over them.
    // Empty (not absent) when neither exists, and for an index outside the steps.
    StepSlotValues effectiveValues(const std::string& slotName, std::int64_t stepIndex) const;
    // Stores the effective values of every slot of `fixtures` that inherits something as the
    // step's own values, so the step keeps its look when it stops inheriting. An invalid
    // index does nothing.
    void materializeInheritedValues(std::int64_t stepIndex);

    // Whether the program, once its last step is reached, stays there until GO: it holds its
    // last step without looping, or that step never ends by time (a negative hold), or it
    // has no steps at all. A queue waits for GO on such a program instead of following on.
    bool waitsForGoAtEnd() const;

    // A small ready-to-play program for the first parLight of `profiles` (else the first
    // ledBar, else the first profile); none when there are no profiles. Fresh ids and times.
    static std::optional<SceneConfig> starterProgram(const std::string& name,
                                                     const std::map<std::string, FixtureProfile>& profiles,
                                                     StarterPattern pattern, double now);

    // The quick start's colour cycle over a whole rig: one slot per profile of `rigCounts`
    // (profile id to the number of its fixtures) that `profiles` knows, standing for all of
    // its fixtures, every slot lit in each of four looping colour steps. None when no profile
    // is known.
    static std::optional<SceneConfig> rigColorCycle(const std::string& name,
                                                    const std::map<std::string, FixtureProfile>& profiles,
                                                    const std::map<std::string, std::int64_t>& rigCounts, double now);

    // The program with every slot whose profile is not among `rig` (the profiles the show's
    // fixtures use) moved onto a rig profile: the first of the slot profile's category, else
    // the first parLight, else the first ledBar; `library` gives the slot profile's category.
    // A slot with no such rig profile keeps its own; an empty rig changes nothing.
    SceneConfig fittedToRig(const std::map<std::string, FixtureProfile>& library,
                            const std::map<std::string, FixtureProfile>& rig) const;

    bool operator==(const SceneConfig&) const = default;
};

// A free slot name for a profile: its name in lower case without spaces, cut to 20
// characters, then the first of that, that + "2", that + "3", ... no slot of `config` uses.
std::string freeSlotName(const SceneConfig& config, const std::string& profileName);

// A new step "Step 1": fade 0 ms, hold 2000 ms, tracking.
SceneStep firstSceneStep();
// A new UUID in upper-case standard text form.
std::string newSceneProgramId();

// The slots of one scene program bound to a show's patched fixtures (by fixture id).
struct SceneBinding {
    std::string sceneConfigId;
    std::map<std::string, std::vector<std::string>> slotBindings;
    double updatedAt = 0;   // seconds since 2001-01-01 UTC

    bool operator==(const SceneBinding&) const = default;
};

}  // namespace velumbra
