/*
 * Turns fixtures and profiles into plain records for the bridge, and converts those records, the
 * application state and the chat state to and from JSON. Values are copied out of the live objects
 * first, and the JSON library then finds the `to_json` and `from_json` overloads by argument type,
 * including those for nested lists. The two functions of a pair must agree on key names and on
 * which fields are optional. A lookup at the end finds a patched fixture together with its profile
 * for the handlers.
 */
#include "bridge/mcp_bridge_models.h"

#include "fixtures/library/fixture_manager.h"
#include "state/app_state.h"

namespace velumbra {

// The values are matched to the members by position. Several neighbours share a type (id, name and
// profile id are text), so reordering the struct's members would still compile and put values
// under the wrong keys.
FixtureDTO FixtureDTO::from(const PatchedFixture& fixture) {
    return FixtureDTO{fixture.id(),        fixture.name(),           fixture.profileId(), fixture.dmxAddress(),
                      fixture.isEnabled(), fixture.selectedModeId(), fixture.universe()};
}

// Takes the whole profile and not just its channels, because the value key of a channel depends on
// the profile. It serves both the profile itself and each of its modes.
std::vector<ProfileDTO::ChannelDTO> ProfileDTO::channelDTOs(const FixtureProfile& profile) {
    std::vector<ChannelDTO> out;
    out.reserve(profile.channels().size());
    for (const ChannelDefinition& channel : profile.channels()) {
        ChannelDTO dto;
        dto.index = channel.index;
        dto.type = std::string(enumName(channel.type));
        dto.name = channel.name;
        dto.semanticName = channel.semanticName;
        dto.key = channel.valueKey(profile);
        dto.defaultValue = channel.defaultValue;
        // An absent list and an empty one stay distinct: without `valueRanges` the record's
        // `ranges` stays unset, while an empty `valueRanges` gives an empty list.
        if (channel.valueRanges) {
            dto.ranges.emplace();
            for (const ChannelValueRange& range : *channel.valueRanges)
                dto.ranges->push_back(RangeDTO{range.minValue, range.maxValue, range.meaning});
        }
        // Must stay last in the loop, since the record is moved from here.
        out.push_back(std::move(dto));
    }
    return out;
}

// Describes the profile as it stands in `channels`, and once more for each mode in `modes`.
// `isMultiMode` needs more than one mode: a profile with a single mode has it false and yet gets a
// `modes` list with one entry.
ProfileDTO::ProfileDTO(const FixtureProfile& profile)
    : id(profile.id),
      name(profile.name),
      manufacturer(profile.manufacturer),
      category(std::string(enumName(profile.category))),
      channelCount(profile.channelCount),
      isMultiMode(profile.modes && profile.modes->size() > 1),
      hasManual(profile.pdfStoragePath.has_value()),
      channels(channelDTOs(profile)) {
    // Leaves `modes` unset, which differs from the empty list that a profile with an empty mode
    // list gets.
    if (!profile.modes)
        return;
    modes.emplace();
    // Keeps the profile's order. Name and channel count come from the entry itself, but the
    // channels are looked up by id: if two modes share an id, the second shows its own count
    // beside the channels of the first.
    for (const FixtureDMXMode& mode : *profile.modes) {
        // Seen through the first mode with this id, as applying the mode would show it.
        modes->push_back(ModeDTO{mode.id, mode.name, mode.channelCount, mode.isDefault,
                                 channelDTOs(profile.applyingMode(mode.id))});
    }
}

// ---------------------------------------------------------------------------------------
// JSON

void to_json(Json& j, const FixtureDTO& v) {
    // The assignment replaces whatever `j` held, so optional fields have to be added after it; put
    // before it they would be lost. The same order holds in the other writers below.
    j = Json{{"id", v.id},     {"name", v.name},           {"profileId", v.profileId}, {"dmxAddress", v.dmxAddress},
             {"isEnabled", v.isEnabled}, {"universe", v.universe}};
    putOptional(j, "selectedModeId", v.selectedModeId);
}
// Members are filled one at a time, so if a read throws, those before it keep their new values. Do
// not use a record whose reading failed.
void from_json(const Json& j, FixtureDTO& v) {
    v.id = requireField<std::string>(j, "id");
    v.name = requireField<std::string>(j, "name");
    v.profileId = requireField<std::string>(j, "profileId");
    v.dmxAddress = requireField<std::int64_t>(j, "dmxAddress");
    v.isEnabled = requireField<bool>(j, "isEnabled");
    v.selectedModeId = optionalField<std::string>(j, "selectedModeId");
    v.universe = requireField<std::int64_t>(j, "universe");
}

// The wire names are shorter than those of the channel definition: its `minValue` and `maxValue`
// travel as "min" and "max".
void to_json(Json& j, const ProfileDTO::RangeDTO& v) {
    j = Json{{"min", v.min}, {"max", v.max}, {"meaning", v.meaning}};
}
void from_json(const Json& j, ProfileDTO::RangeDTO& v) {
    v.min = requireField<std::int64_t>(j, "min");
    v.max = requireField<std::int64_t>(j, "max");
    v.meaning = requireField<std::string>(j, "meaning");
}

void to_json(Json& j, const ProfileDTO::ChannelDTO& v) {
    j = Json{{"index", v.index}, {"type", v.type}, {"name", v.name}, {"key", v.key}, {"defaultValue", v.defaultValue}};
    putOptional(j, "semanticName", v.semanticName);
    // Each range is written by the `RangeDTO` overload above, so a change of its keys shows up in
    // every channel.
    putOptional(j, "ranges", v.ranges);
}
void from_json(const Json& j, ProfileDTO::ChannelDTO& v) {
    v.index = requireField<std::int64_t>(j, "index");
    v.type = requireField<std::string>(j, "type");
    v.name = requireField<std::string>(j, "name");
    v.semanticName = optionalField<std::string>(j, "semanticName");
    v.key = requireField<std::string>(j, "key");
    v.defaultValue = requireField<std::int64_t>(j, "defaultValue");
    // Read as an optional list, so a channel without ranges stays distinct from one with an empty
    // list.
    v.ranges = optionalField<std::vector<ProfileDTO::RangeDTO>>(j, "ranges");
}

// A mode has no optional field, so one assignment writes it whole; its channels take the same form
// as those of the profile itself.
void to_json(Json& j, const ProfileDTO::ModeDTO& v) {
    j = Json{{"id", v.id},
             {"name", v.name},
             {"channelCount", v.channelCount},
             {"isDefault", v.isDefault},
             {"channels", v.channels}};
}
void from_json(const Json& j, ProfileDTO::ModeDTO& v) {
    v.id = requireField<std::string>(j, "id");
    v.name = requireField<std::string>(j, "name");
    v.channelCount = requireField<std::int64_t>(j, "channelCount");
    v.isDefault = requireField<bool>(j, "isDefault");
    v.channels = requireField<std::vector<ProfileDTO::ChannelDTO>>(j, "channels");
}

// The manual is sent only as a yes or no; its storage path never enters the record, so a reader
// cannot get it back from here.
void to_json(Json& j, const ProfileDTO& v) {
    j = Json{{"id", v.id},
             {"name", v.name},
             {"manufacturer", v.manufacturer},
             {"category", v.category},
             {"channelCount", v.channelCount},
             {"isMultiMode", v.isMultiMode},
             {"hasManual", v.hasManual},
             {"channels", v.channels}};
    putOptional(j, "modes", v.modes);
}
void from_json(const Json& j, ProfileDTO& v) {
    v.id = requireField<std::string>(j, "id");
    v.name = requireField<std::string>(j, "name");
    v.manufacturer = requireField<std::string>(j, "manufacturer");
    v.category = requireField<std::string>(j, "category");
    v.channelCount = requireField<std::int64_t>(j, "channelCount");
    // Taken as sent and not worked out again from `modes`, so whoever builds this JSON by hand
    // must keep the two in step.
    v.isMultiMode = requireField<bool>(j, "isMultiMode");
    v.hasManual = requireField<bool>(j, "hasManual");
    v.channels = requireField<std::vector<ProfileDTO::ChannelDTO>>(j, "channels");
    // Stays optional to mirror the constructor, which leaves it unset for a profile without modes.
    v.modes = optionalField<std::vector<ProfileDTO::ModeDTO>>(j, "modes");
}

void to_json(Json& j, const AppStateDTO::ColorDTO& v) {
    j = Json{{"r", v.r}, {"g", v.g}, {"b", v.b}};
}
void from_json(const Json& j, AppStateDTO::ColorDTO& v) {
    v.r = requireField<std::int64_t>(j, "r");
    v.g = requireField<std::int64_t>(j, "g");
    v.b = requireField<std::int64_t>(j, "b");
}

// The intensity is widened to double, which holds every float exactly: 0.1f goes out as about
// 0.10000000149, and the reader's narrowing gives the same float again.
void to_json(Json& j, const AppStateDTO& v) {
    // The intensity goes in as it is: a non-finite value makes the record fail to encode.
    j = Json{{"currentScreen", v.currentScreen},
             {"selectedFixtureIds", v.selectedFixtureIds},
             {"isBlackout", v.isBlackout},
             {"isEngineRunning", v.isEngineRunning},
             {"showAIChat", v.showAIChat},
             {"globalColor", v.globalColor},
             {"globalIntensity", double(v.globalIntensity)},
             {"canUndo", v.canUndo}};
    // These eight may have no value, for instance when no show or cue list is active, so they are
    // kept out of the assignment above.
    putOptional(j, "currentShowId", v.currentShowId);
    putOptional(j, "currentShowName", v.currentShowName);
    putOptional(j, "availableShowCount", v.availableShowCount);
    putOptional(j, "activeSection", v.activeSection);
    putOptional(j, "activeLevelTwo", v.activeLevelTwo);
    putOptional(j, "activeSceneConfigId", v.activeSceneConfigId);
    putOptional(j, "activeCueListId", v.activeCueListId);
    putOptional(j, "activeLayoutId", v.activeLayoutId);
}
// Fields are found by key, so the order here need not follow the writer's; only the names and the
// choice between required and optional must match.
void from_json(const Json& j, AppStateDTO& v) {
    v.currentScreen = requireField<std::string>(j, "currentScreen");
    v.currentShowId = optionalField<std::string>(j, "currentShowId");
    v.currentShowName = optionalField<std::string>(j, "currentShowName");
    v.availableShowCount = optionalField<std::int64_t>(j, "availableShowCount");
    v.activeSection = optionalField<std::string>(j, "activeSection");
    v.activeLevelTwo = optionalField<std::string>(j, "activeLevelTwo");
    // Required even when nothing is selected: that case is an empty list, not a missing key.
    v.selectedFixtureIds = requireField<std::vector<std::string>>(j, "selectedFixtureIds");
    v.isBlackout = requireField<bool>(j, "isBlackout");
    v.isEngineRunning = requireField<bool>(j, "isEngineRunning");
    v.activeSceneConfigId = optionalField<std::string>(j, "activeSceneConfigId");
    v.activeCueListId = optionalField<std::string>(j, "activeCueListId");
    v.activeLayoutId = optionalField<std::string>(j, "activeLayoutId");
    v.showAIChat = requireField<bool>(j, "showAIChat");
    // Goes through the `ColorDTO` reader above, so "r", "g" and "b" are each needed inside it.
    v.globalColor = requireField<AppStateDTO::ColorDTO>(j, "globalColor");
    v.globalIntensity = requireField<float>(j, "globalIntensity");
    v.canUndo = requireField<bool>(j, "canUndo");
}

// The role and preview of the last message are optional, so a chat with a `messageCount` of 0 can
// be described without inventing either.
void to_json(Json& j, const ChatStateDTO& v) {
    j = Json{{"isOpen", v.isOpen},
             {"isProcessing", v.isProcessing},
             {"messageCount", v.messageCount},
             {"hasViewModel", v.hasViewModel}};
    putOptional(j, "statusText", v.statusText);
    putOptional(j, "lastMessageRole", v.lastMessageRole);
    putOptional(j, "lastMessagePreview", v.lastMessagePreview);
}
void from_json(const Json& j, ChatStateDTO& v) {
    v.isOpen = requireField<bool>(j, "isOpen");
    v.isProcessing = requireField<bool>(j, "isProcessing");
    v.statusText = optionalField<std::string>(j, "statusText");
    v.messageCount = requireField<std::int64_t>(j, "messageCount");
    v.lastMessageRole = optionalField<std::string>(j, "lastMessageRole");
    v.lastMessagePreview = optionalField<std::string>(j, "lastMessagePreview");
    v.hasViewModel = requireField<bool>(j, "hasViewModel");
}

// `fixtureOptionsResolved` is written for every message, also for one that asks nothing. Look at
// `fixtureOptionsQuestion` first: without a question, the flag alone says little.
void to_json(Json& j, const ChatMessageDTO& v) {
    j = Json{{"id", v.id},
             {"role", v.role},
             {"content", v.content},
             {"isLoading", v.isLoading},
             {"appliedActions", v.appliedActions},
             {"fixtureOptionsResolved", v.fixtureOptionsResolved}};
    putOptional(j, "fixtureOptionsQuestion", v.fixtureOptionsQuestion);
    putOptional(j, "sceneName", v.sceneName);
}
void from_json(const Json& j, ChatMessageDTO& v) {
    v.id = requireField<std::string>(j, "id");
    v.role = requireField<std::string>(j, "role");
    v.content = requireField<std::string>(j, "content");
    v.isLoading = requireField<bool>(j, "isLoading");
    // A message that applied nothing carries an empty list here, as the writer puts the key in
    // every time.
    v.appliedActions = requireField<std::vector<std::string>>(j, "appliedActions");
    v.fixtureOptionsQuestion = optionalField<std::string>(j, "fixtureOptionsQuestion");
    v.fixtureOptionsResolved = requireField<bool>(j, "fixtureOptionsResolved");
    v.sceneName = optionalField<std::string>(j, "sceneName");
}

namespace MCPBridgeHandlers {

// Searches the patched fixtures in order and settles on the first with this id. The result pairs a
// pointer to the state's own fixture with a profile that belongs to the caller: changes made
// through the pointer reach the live fixture, changes to the profile stay local.
std::optional<std::pair<PatchedFixturePtr, FixtureProfile>> fixtureWithProfile(const std::string& id,
                                                                               AppState& state) {
    for (const PatchedFixturePtr& fixture : state.fixtures()) {
        if (fixture->id() != id)
            continue;
        auto profile = state.fixtureManager().profile(*fixture);
        // A fixture whose profile cannot be found gives the same empty result as an unknown id, so
        // a caller cannot tell the two apart. The search ends here and does not try later
        // fixtures.
        if (!profile)
            return std::nullopt;
        return std::make_pair(fixture, std::move(*profile));
    }
    return std::nullopt;
}

}  // namespace MCPBridgeHandlers

}  // namespace velumbra
