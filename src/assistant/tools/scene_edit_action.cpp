#include "assistant/tools/scene_edit_action.h"

#include <array>
#include <utility>

namespace velumbra {

namespace {

struct EditActionCaseTexts {
    std::string_view name;
    std::string_view progress;
};

// One row per case, in declaration order.
constexpr std::array<EditActionCaseTexts, SceneEditAction::kCaseCount> kEditActionCaseTexts{{
    {"setMetadata", "Updating scene..."},
    {"addStep", "Adding step..."},
    {"removeStep", "Removing step..."},
    {"updateStepTiming", "Updating timing..."},
    {"setStepTrackingMode", "Updating tracking mode..."},
    {"setStepValues", "Setting values..."},
    {"setStepsBatch", "Setting batch values..."},
    {"addSlot", "Adding fixture slot..."},
    {"removeSlot", "Removing slot..."},
    {"clearStepSlot", "Clearing slot..."},
    {"duplicateStep", "Duplicating step..."},
    {"suggestFixtureOptions", "Preparing options..."},
    {"addFixtureToShow", "Adding fixture..."},
    {"updateFixturePosition", "Moving fixture..."},
    {"arrangeFixtures", "Arranging fixtures..."},
    {"moveFixtureToUniverse", "Moving fixture to universe..."},
    {"removeFixtureFromShow", "Removing fixture..."},
    {"addStageElement", "Adding stage element..."},
    {"removeStageElement", "Removing element..."},
    {"updateStageElement", "Updating element..."},
    {"mountFixtureOnElement", "Mounting fixture..."},
    {"configureStage", "Configuring stage..."},
    {"setFixtureEnabled", "Updating fixtures..."},
    {"renameShow", "Naming the show..."},
    {"getAvailableProfiles", "Looking up profiles..."},
    {"getFixtureDetails", "Reading fixture details..."},
    {"aimFixture", "Aiming fixture..."},
    {"completeOnboarding", "Finishing setup..."},
    {"programScene", "Creating scene..."},
    {"modifyScene", "Modifying scene..."},
    {"generateMovement", "Generating movement..."},
    {"applyPreset", "Applying preset..."},
    {"programPositionalChase", "Building positional chase..."},
    {"configureVirtualConsole", "Building the Virtual Console..."},
}};

constexpr std::array<std::pair<PositionalChasePath, std::string_view>, 5> kChasePathNames{{
    {PositionalChasePath::centerOut, "centerOut"},
    {PositionalChasePath::leftToRight, "leftToRight"},
    {PositionalChasePath::rightToLeft, "rightToLeft"},
    {PositionalChasePath::frontToBack, "frontToBack"},
    {PositionalChasePath::backToFront, "backToFront"},
}};

}  // namespace

std::string_view caseName(SceneEditAction::Case kind) {
    return kEditActionCaseTexts[static_cast<std::size_t>(kind)].name;
}

std::string_view progressText(SceneEditAction::Case kind) {
    return kEditActionCaseTexts[static_cast<std::size_t>(kind)].progress;
}

std::string_view SceneEditAction::progressText() const {
    return velumbra::progressText(kind());
}

std::string_view rawValue(PositionalChasePath path) {
    for (const auto& [value, name] : kChasePathNames)
        if (value == path)
            return name;
    return {};
}

std::optional<PositionalChasePath> positionalChasePathFromRawValue(std::string_view text) {
    for (const auto& [value, name] : kChasePathNames)
        if (name == text)
            return value;
    return std::nullopt;
}

bool SceneEditAction::changesSceneProgram(Case kind) {
    switch (kind) {
    case Case::setMetadata:
    case Case::addStep:
    case Case::removeStep:
    case Case::updateStepTiming:
    case Case::setStepTrackingMode:
    case Case::setStepValues:
    case Case::setStepsBatch:
    case Case::addSlot:
    case Case::removeSlot:
    case Case::clearStepSlot:
    case Case::duplicateStep:
    case Case::aimFixture:
    case Case::programScene:
    case Case::modifyScene:
    case Case::generateMovement:
    case Case::applyPreset:
    case Case::programPositionalChase: return true;
    default: return false;
    }
}

}  // namespace velumbra
