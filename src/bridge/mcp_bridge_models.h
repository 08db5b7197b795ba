/*
 * Plain value types that carry copies of application data between the model and JSON. A record is
 * filled from model objects or field by field, and the to_json and from_json pairs near the end
 * turn it into JSON and back. Defaulted equality lets a whole round trip be compared at once. The
 * coding pairs must stay in step with the fields. fixtureWithProfile stands apart: it reads the
 * live AppState and hands back a fixture pointer together with a profile held by value.
 */
#pragma once
// The records the state routes describe things in: fixtures, fixture profiles, the application
// state and the assistant chat, written with keys named as their fields; absent optional fields
// are left out. Also the lookup of a patched fixture with its effective profile.

#include "model/fixture_profile.h"
#include "model/patched_fixture.h"
#include "platform/json_coding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velumbra {

// Declared by name only, because the lookup below merely takes a reference; code that calls into
// the state needs the full type.
class AppState;

struct FixtureDTO {
    std::string id;
    std::string name;
    std::string profileId;
    std::int64_t dmxAddress = 1;
    bool isEnabled = true;
    std::optional<std::string> selectedModeId;
    std::int64_t universe = 1;
    bool operator==(const FixtureDTO&) const = default;

    // A fixture with no selected mode, such as f1 at address 10 in universe 2, gives a record
    // whose JSON has six keys and no selectedModeId.
    static FixtureDTO from(const PatchedFixture& fixture);
};

struct ProfileDTO {
    struct RangeDTO {
        std::int64_t min = 0;
        std::int64_t max = 0;
        std::string meaning;
        bool operator==(const RangeDTO&) const = default;
    };
    struct ChannelDTO {
        std::int64_t index = 0;
        std::string type;
        std::string name;
        std::optional<std::string> semanticName;
        // Depends on the whole channel list, not on this channel alone: a lone dimmer gets
        // "dimmer", while one of two dimmers gets its semantic name or, without one, its plain
        // name. Adding a channel can therefore change the key of another.
        std::string key;
        std::int64_t defaultValue = 0;
        // No list and an empty list differ: the first writes no key, the second writes [].
        std::optional<std::vector<RangeDTO>> ranges;
        bool operator==(const ChannelDTO&) const = default;
    };
    struct ModeDTO {
        std::string id;
        std::string name;
        std::int64_t channelCount = 0;
        bool isDefault = false;
        // Resolved through the mode's id, so two modes sharing an id both show the channels of the
        // first.
        std::vector<ChannelDTO> channels;
        bool operator==(const ModeDTO&) const = default;
    };

    std::string id;
    std::string name;
    std::string manufacturer;
    std::string category;
    std::int64_t channelCount = 0;
    // False with no mode or a single one, even though a single mode is still written under modes;
    // true with two.
    bool isMultiMode = false;
    bool hasManual = false;
    std::vector<ChannelDTO> channels;
    std::optional<std::vector<ModeDTO>> modes;
    bool operator==(const ProfileDTO&) const = default;

    explicit ProfileDTO(const FixtureProfile& profile);
    // Has to be declared because the constructor above suppresses the implicit one, and
    // get<ProfileDTO>() builds an empty record before from_json fills it.
    ProfileDTO() = default;
    // One entry per channel of the profile's own list, keyed against that list.
    static std::vector<ChannelDTO> channelDTOs(const FixtureProfile& profile);
};

struct AppStateDTO {
    struct ColorDTO {
        std::int64_t r = 0;
        std::int64_t g = 0;
        std::int64_t b = 0;
        bool operator==(const ColorDTO&) const = default;
    };
    std::string currentScreen;
    std::optional<std::string> currentShowId;
    std::optional<std::string> currentShowName;
    std::optional<std::int64_t> availableShowCount;
    std::optional<std::string> activeSection;
    std::optional<std::string> activeLevelTwo;
    std::vector<std::string> selectedFixtureIds;
    bool isBlackout = false;
    bool isEngineRunning = false;
    std::optional<std::string> activeSceneConfigId;
    std::optional<std::string> activeCueListId;
    std::optional<std::string> activeLayoutId;
    bool showAIChat = false;
    ColorDTO globalColor;
    // Must be finite to be encoded: JSON has no NaN, and encodableToDict throws EncodeError for
    // it.
    float globalIntensity = 1.0f;
    bool canUndo = false;
    bool operator==(const AppStateDTO&) const = default;
};

struct ChatStateDTO {
    bool isOpen = false;
    bool isProcessing = false;
    std::optional<std::string> statusText;
    std::int64_t messageCount = 0;
    std::optional<std::string> lastMessageRole;
    std::optional<std::string> lastMessagePreview;
    bool hasViewModel = false;
    bool operator==(const ChatStateDTO&) const = default;
};

struct ChatMessageDTO {
    std::string id;
    std::string role;
    std::string content;
    bool isLoading = false;
    std::vector<std::string> appliedActions;
    std::optional<std::string> fixtureOptionsQuestion;
    bool fixtureOptionsResolved = false;
    std::optional<std::string> sceneName;
    bool operator==(const ChatMessageDTO&) const = default;
};

// These sit in the records' own namespace so that the JSON library finds them by
// argument-dependent lookup. Nested records need their own pairs, since lists of them are coded
// element by element.
void to_json(Json& j, const FixtureDTO& v);
void from_json(const Json& j, FixtureDTO& v);
void to_json(Json& j, const ProfileDTO::RangeDTO& v);
void from_json(const Json& j, ProfileDTO::RangeDTO& v);
void to_json(Json& j, const ProfileDTO::ChannelDTO& v);
void from_json(const Json& j, ProfileDTO::ChannelDTO& v);
void to_json(Json& j, const ProfileDTO::ModeDTO& v);
void from_json(const Json& j, ProfileDTO::ModeDTO& v);
void to_json(Json& j, const ProfileDTO& v);
void from_json(const Json& j, ProfileDTO& v);
void to_json(Json& j, const AppStateDTO::ColorDTO& v);
void from_json(const Json& j, AppStateDTO::ColorDTO& v);
void to_json(Json& j, const AppStateDTO& v);
void from_json(const Json& j, AppStateDTO& v);
void to_json(Json& j, const ChatStateDTO& v);
void from_json(const Json& j, ChatStateDTO& v);
void to_json(Json& j, const ChatMessageDTO& v);
void from_json(const Json& j, ChatMessageDTO& v);

namespace MCPBridgeHandlers {
// The first fixture with this id and its profile with its selected mode applied; none when
// either is missing.
std::optional<std::pair<PatchedFixturePtr, FixtureProfile>> fixtureWithProfile(const std::string& id,
                                                                               AppState& state);
}  // namespace MCPBridgeHandlers

}  // namespace velumbra
