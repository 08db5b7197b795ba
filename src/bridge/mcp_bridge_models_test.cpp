/*
 * Checks the records against JSON written out by hand, so a renamed key or one that wrongly
 * appears makes a test fail. The profile test changes one small profile in stages, from no modes
 * to one and then to two with the same id, and builds a new record at each stage. The other tests
 * cover records filled directly, a value that JSON cannot hold, and the fixture lookup against a
 * state from the shared test support.
 */
#include "bridge/mcp_bridge_models.h"

#include "bridge/mcp_bridge_replies.h"
#include "bridge/mcp_bridge_test_support.h"
#include "fixtures/library/fixture_manager.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velumbra {
namespace {

ChannelDefinition channel(std::int64_t index, ChannelType type, std::string name,
                          std::optional<std::string> semanticName = std::nullopt) {
    ChannelDefinition c;
    c.index = index;
    c.type = type;
    c.name = std::move(name);
    c.semanticName = std::move(semanticName);
    return c;
}

// Two dimmers force their keys away from the bare type name, while the single red channel keeps
// it. Only the first dimmer has a semantic name, so both ways of telling them apart are exercised.
FixtureProfile twoDimmerProfile() {
    FixtureProfile profile("p1", "Bar", "Maker", 3,
                           {channel(0, ChannelType::dimmer, "Dimmer A", "dimmerA"), channel(1, ChannelType::dimmer, "Dimmer B"),
                            channel(2, ChannelType::red, "Red")},
                           FixtureCategory::ledBar);
    return profile;
}

TEST(ProfileDTO, ModesHeadsAndKeys) {
    FixtureProfile profile = twoDimmerProfile();
    const Json plain = Json(ProfileDTO(profile));
    EXPECT_FALSE(plain.contains("modes"));
    EXPECT_EQ(plain["isMultiMode"], false);
    EXPECT_EQ(plain["hasManual"], false);
    EXPECT_EQ(plain["category"], "ledBar");
    EXPECT_EQ(plain["channels"][0]["key"], "dimmerA");
    EXPECT_EQ(plain["channels"][1]["key"], "Dimmer B");
    EXPECT_EQ(plain["channels"][2]["key"], "red");
    EXPECT_FALSE(plain["channels"][1].contains("semanticName"));
    EXPECT_FALSE(plain["channels"][1].contains("ranges"));

    // Holds the same dimmer as the profile's first channel but without a second one beside it, to
    // show that a key depends on the list the channel sits in.
    FixtureDMXMode compact{"m1", "1ch", 1, {channel(0, ChannelType::dimmer, "Dimmer A", "dimmerA")}, true, std::nullopt};
    profile.modes = std::vector<FixtureDMXMode>{compact};
    profile.pdfStoragePath = "";
    // auto makes a copy here, so the empty range list reaches the profile only through
    // setChannels.
    auto channels = profile.channels();
    channels[2].valueRanges = std::vector<ChannelValueRange>{};
    profile.setChannels(channels);
    Json one = Json(ProfileDTO(profile));
    EXPECT_EQ(one["isMultiMode"], false);
    EXPECT_EQ(one["hasManual"], true);
    ASSERT_EQ(one["modes"].size(), 1u);
    EXPECT_EQ(one["modes"][0]["channels"][0]["key"], "dimmer");  // one dimmer in the mode
    EXPECT_EQ(one["channels"][2]["ranges"], Json::array());

    // Shares the id m1 but has three channels. Both modes must come out with the first one's
    // single channel, which shows that the search by id stops at the first match.
    profile.modes->push_back(FixtureDMXMode{"m1", "again", 3, profile.channels(), false, std::nullopt});
    const ProfileDTO two(profile);
    EXPECT_TRUE(two.isMultiMode);
    EXPECT_EQ(two.modes->at(1).channels, two.modes->at(0).channels);  // the first mode of that id
    EXPECT_EQ(Json(two).get<ProfileDTO>(), two);
}

TEST(FixtureDTO, OptionalModeIsLeftOut) {
    PatchedFixture fixture("f1", "Front", "p1", 10, 2);
    const Json json = Json(FixtureDTO::from(fixture));
    // Comparing the whole object also catches an extra key, such as a null selectedModeId.
    EXPECT_EQ(json, (Json{{"id", "f1"}, {"name", "Front"}, {"profileId", "p1"}, {"dmxAddress", 10}, {"isEnabled", true},
                          {"universe", 2}}));
    EXPECT_EQ(json.get<FixtureDTO>(), FixtureDTO::from(fixture));
}

TEST(AppStateDTO, NonFiniteIntensityFailsToEncode) {
    AppStateDTO state;
    state.currentScreen = "main";
    // The state encodes and reads back equal before NaN is put in, so the throw below comes down
    // to that one field.
    Json json = encodableToDict(state, "AppStateDTO");
    EXPECT_FALSE(json.contains("currentShowId"));
    EXPECT_EQ(json.get<AppStateDTO>(), state);
    state.globalIntensity = NAN;
    EXPECT_THROW(encodableToDict(state, "AppStateDTO"), EncodeError);

    ChatStateDTO chat;
    EXPECT_EQ(encodableToDict(chat, "ChatStateDTO"),
              (Json{{"isOpen", false}, {"isProcessing", false}, {"messageCount", 0}, {"hasViewModel", false}}));
}

TEST(FixtureWithProfile, NeedsBothTheFixtureAndItsProfile) {
    testing::BridgeTestState fixture;
    AppState& state = *fixture.state;
    const auto& profiles = state.profiles();
    ASSERT_FALSE(profiles.empty());
    // Takes whichever profile comes first, so no particular library entry is needed; the assert
    // above keeps begin() from being dereferenced on an empty container.
    const std::string profileId = profiles.begin()->first;
    state.addFixture("Known", profileId, 1, std::nullopt, std::nullopt, 1);
    state.addFixture("Orphan", "no-such-profile", 100, std::nullopt, std::nullopt, 1);
    state.refreshFixtures();
    // Without this assert, a loop over an empty list would pass and check nothing.
    ASSERT_EQ(state.fixtures().size(), 2u);
    for (const auto& f : state.fixtures()) {
        const auto found = MCPBridgeHandlers::fixtureWithProfile(f->id(), state);
        EXPECT_EQ(found.has_value(), f->name() == "Known");
        if (found) {
            EXPECT_EQ(found->second.id, profileId);
        }
    }
    EXPECT_FALSE(MCPBridgeHandlers::fixtureWithProfile("nobody", state));
}

}  // namespace
}  // namespace velumbra
