#pragma once
// What one tool call of the assistant asks for: one `SceneEditAction` with its argument
// records. Plain values, compared field by field (a NaN float differs from itself); never stored
// or sent, so they have no serialised form.

#include "lasers/movement/movement_generator.h"
#include "lasers/movement/preset_sequence_library.h"
#include "model/colors.h"
#include "model/fixture_option.h"
#include "model/semantic_slot_values.h"
#include "show/programs/model/scene_config.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velumbra {

struct AimHeadEntry {
    std::int64_t head = 1;  // counted from 1
    std::optional<std::string> target;
    std::optional<double> targetX;
    std::optional<double> targetY;
    bool operator==(const AimHeadEntry&) const = default;
};

struct StepValueEntry {
    std::int64_t stepIndex = 0;
    std::string slotName;
    std::map<std::string, std::uint8_t> channels;
    std::optional<RGBColor> color;
    std::optional<float> intensity;
    bool operator==(const StepValueEntry&) const = default;
};

struct VCWidgetSpec {
    std::string type;
    std::optional<std::string> buttonAction;
    std::optional<std::string> scene;
    std::optional<std::string> sliderTarget;
    std::optional<std::string> group;
    std::optional<std::string> label;
    std::optional<std::string> tintHex;
    std::optional<std::int64_t> x;  // grid column and row from 0; absent places automatically
    std::optional<std::int64_t> y;
    std::optional<std::int64_t> w;
    std::optional<std::int64_t> h;
    bool operator==(const VCWidgetSpec&) const = default;
};

struct ProgramSceneFixture {
    std::string profileId;
    std::optional<std::string> modeId;
    bool operator==(const ProgramSceneFixture&) const = default;
};

struct ProgramSceneStep {
    std::optional<std::string> name;
    std::int64_t fadeMs = 500;
    std::int64_t holdMs = 1500;
    std::map<std::string, SemanticSlotValues> values;
    StepTrackingMode trackingMode = StepTrackingMode::track;
    bool operator==(const ProgramSceneStep&) const = default;
};

struct ProgramSceneInput {
    std::optional<std::string> name;
    std::optional<bool> loop;
    std::optional<bool> holdLastStep;
    std::optional<std::map<std::string, ProgramSceneFixture>> fixtures;
    std::vector<ProgramSceneStep> steps;
    bool operator==(const ProgramSceneInput&) const = default;
};

enum class PositionalChasePath : std::uint8_t { centerOut, leftToRight, rightToLeft, frontToBack, backToFront };
// The case name; only an exact case name converts back.
std::string_view rawValue(PositionalChasePath path);
std::optional<PositionalChasePath> positionalChasePathFromRawValue(std::string_view text);

struct PositionalChaseInput {
    std::optional<std::string> name;
    PositionalChasePath path = PositionalChasePath::centerOut;
    std::optional<std::vector<std::string>> fixtureNames;  // absent: every enabled fixture
    bool perHead = false;
    bool mirrored = true;
    std::vector<ColorInput> colors;
    std::int64_t fadeMs = 0;
    std::int64_t holdMs = 0;
    bool loop = true;
    bool operator==(const PositionalChaseInput&) const = default;
};

struct PresetSequenceInput {
    std::string slot;
    std::vector<std::string> slotNames;  // `slots` is a Qt keyword
    std::string preset;
    std::vector<ColorInput> colors;
    PresetSequenceLibrary::Speed speed = PresetSequenceLibrary::Speed::medium();
    PresetSequenceLibrary::Direction direction = PresetSequenceLibrary::Direction::forward;
    PresetSequenceLibrary::HeadSelection headSelection = PresetSequenceLibrary::HeadSelection::all();
    std::optional<float> intensity;
    std::optional<std::int64_t> stepCount;
    std::int64_t startStep = 0;
    std::optional<std::map<std::string, FeatureInput>> features;
    bool operator==(const PresetSequenceInput&) const = default;
};

// One operation of modify_scene.
struct SceneModifyOperation {
    struct UpdateStep {
        std::int64_t stepIndex = 0;
        std::string slotName;
        SemanticSlotValues changes;
        bool operator==(const UpdateStep&) const = default;
    };
    struct UpdateAllSteps {
        std::map<std::string, SemanticSlotValues> changesBySlot;
        bool operator==(const UpdateAllSteps&) const = default;
    };
    struct AddStep {
        std::optional<std::int64_t> after;
        std::optional<std::string> name;
        std::int64_t fadeMs = 500;
        std::int64_t holdMs = 1500;
        std::optional<std::map<std::string, SemanticSlotValues>> values;
        StepTrackingMode trackingMode = StepTrackingMode::track;
        bool operator==(const AddStep&) const = default;
    };
    struct RemoveStep {
        std::int64_t stepIndex = 0;
        bool operator==(const RemoveStep&) const = default;
    };
    struct SetTiming {
        std::int64_t stepIndex = 0;
        std::optional<std::int64_t> fadeMs;
        std::optional<std::int64_t> holdMs;
        std::optional<std::string> name;
        bool operator==(const SetTiming&) const = default;
    };
    struct SetTimingAll {
        std::optional<std::int64_t> fadeMs;
        std::optional<std::int64_t> holdMs;
        bool operator==(const SetTimingAll&) const = default;
    };
    struct SetMetadata {
        std::optional<std::string> name;
        std::optional<bool> loop;
        std::optional<bool> holdLastStep;
        bool operator==(const SetMetadata&) const = default;
    };
    struct SetStepTrackingMode {
        std::int64_t stepIndex = 0;
        StepTrackingMode mode = StepTrackingMode::track;
        bool operator==(const SetStepTrackingMode&) const = default;
    };
    struct ClearStep {
        std::int64_t stepIndex = 0;
        std::string slotName;
        bool operator==(const ClearStep&) const = default;
    };
    struct DuplicateStep {
        std::int64_t stepIndex = 0;
        bool operator==(const DuplicateStep&) const = default;
    };
    struct AddSlot {
        std::string name;
        std::string profileId;
        std::optional<std::string> modeId;
        bool operator==(const AddSlot&) const = default;
    };
    struct RemoveSlot {
        std::string name;
        bool operator==(const RemoveSlot&) const = default;
    };

    std::variant<UpdateStep, UpdateAllSteps, AddStep, RemoveStep, SetTiming, SetTimingAll, SetMetadata,
                 SetStepTrackingMode, ClearStep, DuplicateStep, AddSlot, RemoveSlot>
        value;

    template <typename T>
    const T* as() const {
        return std::get_if<T>(&value);
    }
    bool operator==(const SceneModifyOperation&) const = default;
};

struct SceneEditAction {
    // The cases in declaration order; `kind()` is the index of the payload.
    enum class Case : std::uint8_t {
        setMetadata,
        addStep,
        removeStep,
        updateStepTiming,
        setStepTrackingMode,
        setStepValues,
        setStepsBatch,
        addSlot,
        removeSlot,
        clearStepSlot,
        duplicateStep,
        suggestFixtureOptions,
        addFixtureToShow,
        updateFixturePosition,
        arrangeFixtures,
        moveFixtureToUniverse,
        removeFixtureFromShow,
        addStageElement,
        removeStageElement,
        updateStageElement,
        mountFixtureOnElement,
        configureStage,
        setFixtureEnabled,
        renameShow,
        getAvailableProfiles,
        getFixtureDetails,
        aimFixture,
        completeOnboarding,
        programScene,
        modifyScene,
        generateMovement,
        applyPreset,
        programPositionalChase,
        configureVirtualConsole,
    };
    static constexpr std::size_t kCaseCount = 34;

    struct SetMetadata {
        std::optional<std::string> name;
        std::optional<std::string> description;
        std::optional<bool> loop;
        std::optional<bool> holdLastStep;
        // The model declares that the name is for another scene, not a rename of this one.
        bool newScene = false;
        bool operator==(const SetMetadata&) const = default;
    };
    struct AddStep {
        std::optional<std::string> name;
        std::int64_t fadeMs = 500;
        std::int64_t holdMs = 1500;
        std::optional<std::int64_t> insertAfter;
        std::optional<std::map<std::string, StepSlotValues>> values;
        StepTrackingMode trackingMode = StepTrackingMode::track;
        bool operator==(const AddStep&) const = default;
    };
    struct RemoveStep {
        std::int64_t index = 0;
        bool operator==(const RemoveStep&) const = default;
    };
    struct UpdateStepTiming {
        std::int64_t index = 0;
        std::optional<std::int64_t> fadeMs;
        std::optional<std::int64_t> holdMs;
        std::optional<std::string> name;
        bool operator==(const UpdateStepTiming&) const = default;
    };
    struct SetStepTrackingMode {
        std::int64_t stepIndex = 0;
        StepTrackingMode mode = StepTrackingMode::track;
        bool operator==(const SetStepTrackingMode&) const = default;
    };
    struct SetStepValues {
        std::int64_t stepIndex = 0;
        std::string slotName;
        std::map<std::string, std::uint8_t> channels;
        std::optional<RGBColor> color;
        std::optional<float> intensity;
        bool operator==(const SetStepValues&) const = default;
    };
    struct SetStepsBatch {
        std::vector<StepValueEntry> entries;
        bool operator==(const SetStepsBatch&) const = default;
    };
    struct AddSlot {
        std::string name;
        std::string profileId;
        std::optional<std::string> modeId;
        bool operator==(const AddSlot&) const = default;
    };
    struct RemoveSlot {
        std::string name;
        bool operator==(const RemoveSlot&) const = default;
    };
    struct ClearStepSlot {
        std::int64_t stepIndex = 0;
        std::string slotName;
        bool operator==(const ClearStepSlot&) const = default;
    };
    struct DuplicateStep {
        std::int64_t index = 0;
        bool operator==(const DuplicateStep&) const = default;
    };
    struct SuggestFixtureOptions {
        std::string question;
        std::vector<FixtureOption> options;
        bool operator==(const SuggestFixtureOptions&) const = default;
    };
    struct AddFixtureToShow {
        std::optional<std::string> name;
        std::string profileId;
        std::optional<std::string> modeId;
        std::optional<double> x;
        std::optional<double> y;
        std::optional<double> height;
        std::optional<bool> isOverhead;
        std::optional<std::int64_t> address;
        std::optional<std::int64_t> universe;
        bool operator==(const AddFixtureToShow&) const = default;
    };
    struct UpdateFixturePosition {
        std::string fixtureName;
        std::optional<double> x;
        std::optional<double> y;
        std::optional<double> height;
        std::optional<bool> isOverhead;
        bool operator==(const UpdateFixturePosition&) const = default;
    };
    struct ArrangeFixtures {
        std::vector<std::string> fixtureNames;
        std::optional<double> y;
        std::optional<double> gapMeters;
        std::optional<std::string> anchor;
        bool operator==(const ArrangeFixtures&) const = default;
    };
    struct MoveFixtureToUniverse {
        std::string fixtureName;
        std::int64_t universe = 1;
        bool operator==(const MoveFixtureToUniverse&) const = default;
    };
    struct RemoveFixtureFromShow {
        std::string fixtureName;
        bool operator==(const RemoveFixtureFromShow&) const = default;
    };
    struct AddStageElement {
        std::string type;
        std::optional<std::string> name;
        std::optional<float> x;
        std::optional<float> y;
        std::optional<float> z;
        std::optional<float> rotation;
        std::optional<float> width;
        std::optional<float> height;
        std::optional<float> depth;
        bool operator==(const AddStageElement&) const = default;
    };
    struct RemoveStageElement {
        std::string elementName;
        bool operator==(const RemoveStageElement&) const = default;
    };
    struct UpdateStageElement {
        std::string elementName;
        std::optional<float> x;
        std::optional<float> y;
        std::optional<float> z;
        std::optional<float> rotation;
        std::optional<float> width;
        std::optional<float> height;
        std::optional<float> depth;
        std::optional<std::string> newName;
        bool operator==(const UpdateStageElement&) const = default;
    };
    struct MountFixtureOnElement {
        std::string fixtureName;
        std::string elementName;
        std::optional<float> offsetX;
        std::optional<float> offsetY;
        std::optional<float> offsetZ;
        bool operator==(const MountFixtureOnElement&) const = default;
    };
    struct ConfigureStage {
        std::optional<double> width;
        std::optional<double> depth;
        std::optional<bool> showGrid;
        std::optional<double> gridSize;
        std::optional<std::string> backgroundColorHex;
        std::optional<std::string> floorColorHex;
        bool operator==(const ConfigureStage&) const = default;
    };
    struct SetFixtureEnabled {
        std::optional<std::string> fixtureName;  // absent: every fixture
        bool enabled = true;
        bool operator==(const SetFixtureEnabled&) const = default;
    };
    struct RenameShow {
        std::string name;
        bool operator==(const RenameShow&) const = default;
    };
    struct GetAvailableProfiles {
        std::optional<std::string> category;
        std::optional<std::string> query;
        bool operator==(const GetAvailableProfiles&) const = default;
    };
    struct GetFixtureDetails {
        std::string profileId;
        bool operator==(const GetFixtureDetails&) const = default;
    };
    struct AimFixture {
        std::int64_t stepIndex = 0;
        std::string slotName;
        std::optional<std::string> target;
        std::optional<double> targetX;
        std::optional<double> targetY;
        std::optional<std::uint8_t> speed;
        std::optional<std::vector<AimHeadEntry>> heads;
        bool operator==(const AimFixture&) const = default;
    };
    struct CompleteOnboarding {
        std::optional<std::string> showContext;
        bool operator==(const CompleteOnboarding&) const = default;
    };
    struct ProgramScene {
        ProgramSceneInput input;
        bool operator==(const ProgramScene&) const = default;
    };
    struct ModifyScene {
        std::vector<SceneModifyOperation> operations;
        bool operator==(const ModifyScene&) const = default;
    };
    struct GenerateMovement {
        MovementInput input;
        bool operator==(const GenerateMovement&) const = default;
    };
    struct ApplyPreset {
        PresetSequenceInput input;
        bool operator==(const ApplyPreset&) const = default;
    };
    struct ProgramPositionalChase {
        PositionalChaseInput input;
        bool operator==(const ProgramPositionalChase&) const = default;
    };
    struct ConfigureVirtualConsole {
        bool replaceExisting = true;
        std::vector<VCWidgetSpec> widgets;
        bool operator==(const ConfigureVirtualConsole&) const = default;
    };

    // In the order of `Case`.
    using Value = std::variant<SetMetadata, AddStep, RemoveStep, UpdateStepTiming, SetStepTrackingMode, SetStepValues,
                               SetStepsBatch, AddSlot, RemoveSlot, ClearStepSlot, DuplicateStep, SuggestFixtureOptions,
                               AddFixtureToShow, UpdateFixturePosition, ArrangeFixtures, MoveFixtureToUniverse,
                               RemoveFixtureFromShow, AddStageElement, RemoveStageElement, UpdateStageElement,
                               MountFixtureOnElement, ConfigureStage, SetFixtureEnabled, RenameShow,
                               GetAvailableProfiles, GetFixtureDetails, AimFixture, CompleteOnboarding, ProgramScene,
                               ModifyScene, GenerateMovement, ApplyPreset, ProgramPositionalChase,
                               ConfigureVirtualConsole>;
    Value value;

    Case kind() const { return static_cast<Case>(value.index()); }
    // Whether actions of this kind change the scene program (the turn log's "sceneMutated").
    static bool changesSceneProgram(Case kind);
    template <typename T>
    const T* as() const {
        return std::get_if<T>(&value);
    }

    // The chat's status line while this action is carried out; depends on the case alone.
    std::string_view progressText() const;

    bool operator==(const SceneEditAction&) const = default;
};

static_assert(std::variant_size_v<SceneEditAction::Value> == SceneEditAction::kCaseCount);

// The case name ("setMetadata"), for messages and test output.
std::string_view caseName(SceneEditAction::Case kind);
std::string_view progressText(SceneEditAction::Case kind);

}  // namespace velumbra

template <>
struct std::hash<velumbra::PositionalChasePath> {
    std::size_t operator()(velumbra::PositionalChasePath path) const noexcept {
        return std::hash<std::string_view>{}(velumbra::rawValue(path));
    }
};
