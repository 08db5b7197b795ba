#pragma once
// The assistant's system prompt in two halves: the template's instructions with the stage
// filled in (changes only with the template or the stage), and a snapshot of the show at the
// moment of sending. Also the one-thing-each describers the edit actions answer with (profile
// catalogue, profile details). Pure functions of their arguments and the cached template; the
// texts are the model's vocabulary and are produced byte for byte. Main thread (the template
// cache).

#include "dmx/output/rig_template.h"
#include "model/fixture_position.h"
#include "model/fixture_profile.h"
#include "model/patched_fixture.h"
#include "model/stage_configuration.h"
#include "show/programs/model/scene_config.h"
#include "stage/layout/stage_element.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velumbra::SceneChatPrompt {

using ProfileMap = std::map<std::string, FixtureProfile>;
using PositionMap = std::unordered_map<std::string, FixturePosition>;
using ElementMap = std::unordered_map<std::string, StageElement>;

struct SplitPrompt {
    std::string staticInstructions;
    std::string dynamicState;
    bool operator==(const SplitPrompt&) const = default;
};

// A saved scene a console button may activate.
struct ChatSceneRef {
    std::string id;
    std::string name;
    bool operator==(const ChatSceneRef&) const = default;
};

// A fixture group a console XY pad may drive.
struct ChatGroupRef {
    std::string id;
    std::string name;
    std::int64_t fixtureCount = 0;
    bool operator==(const ChatGroupRef&) const = default;
};

// Placeholder name to value ("stageWidth" -> "12", "backgroundColorHex" -> "141419").
std::map<std::string, std::string> stageVariables(const StageConfiguration& stage);

SplitPrompt buildSplitPrompt(const SceneConfig& scene, const ProfileMap& profiles,
                             const std::vector<PatchedFixturePtr>& fixtures, const ElementMap& stageElements,
                             const StageConfiguration& stageConfig, const PositionMap& fixturePositions,
                             const std::vector<UniverseConfig>& universes,
                             const std::vector<std::string>& playbackWarnings,
                             const std::optional<std::string>& showName, bool showNameIsAuto,
                             const std::vector<ChatSceneRef>& consoleScenes,
                             const std::vector<ChatGroupRef>& consoleGroups);

// ---- show state sections
std::optional<std::string> currentShowSection(const std::optional<std::string>& showName, bool isAutoNamed);
// An empty plan reads as four universes.
std::string universesSection(const std::vector<UniverseConfig>& universes);
std::string fixturesText(const std::vector<PatchedFixturePtr>& fixtures, const ProfileMap& profiles,
                         const PositionMap& positions);
std::string fixtureLine(const PatchedFixture& fixture, const ProfileMap& profiles, const PositionMap& positions);
std::string stageZoneLabel(double x, double y);
std::string stepsText(const SceneConfig& scene);
std::string stepLine(std::size_t index, const SceneStep& step);
std::string stageElementsText(const ElementMap& elements);
std::optional<std::string> consoleTargetsSection(const std::vector<ChatSceneRef>& scenes,
                                                 const std::vector<ChatGroupRef>& groups);
using SlotDescriber =
    std::function<std::string(const std::string& slotKey, const SceneFixtureSlot& slot, const ProfileMap& profiles)>;
std::string slotsText(const SceneConfig& scene, const ProfileMap& profiles, const SlotDescriber& describe);
// The profile as stored, no mode applied.
std::string fixtureDetailsText(const FixtureProfile& profile);

// ---- describers
std::string stageElementLine(const StageElement& element);
// For a mode, apply it first.
std::string channelListText(const FixtureProfile& profile);
// Nothing when the values hold nothing to show (palette references only).
std::optional<std::string> slotValuesLine(const std::string& slotKey, const StepSlotValues& values);
std::string slotControlSummary(const std::string& slotKey, const SceneFixtureSlot& slot, const ProfileMap& profiles);
// Sorted by name (then id, for a fixed order); one line a profile.
std::string profileCatalogText(const ProfileMap& profiles);
std::string profileCatalogText(std::vector<const FixtureProfile*> profiles);
std::string profileCatalogLine(const FixtureProfile& profile);

}  // namespace velumbra::SceneChatPrompt
