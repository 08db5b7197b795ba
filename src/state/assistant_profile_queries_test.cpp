// The assistant's library look-ups on a real application state: the library of the running
// fixture manager, the header for a show with fixtures, and one profile's details as stored.

#include "assistant/chat/scene_chat_prompt.h"
#include "state/testing/assistant_show_fixture.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace assistant_profile_queries_test {

using A = SceneEditAction;

class AssistantProfileQueries : public testing::AssistantShowFixture {};

TEST_F(AssistantProfileQueries, LaserCategoryListsTheLibraryLasersUnderTheHeader) {
    const auto result = apply(A{A::GetAvailableProfiles{"laser", std::nullopt}});
    ASSERT_TRUE(result.success) << result.description;
    // A library look-up doesn't edit the program, so the result carries no program snapshot.
    EXPECT_EQ(result.stateSnapshot, std::nullopt);
    EXPECT_TRUE(result.warnings.empty());

    // Picks the lasers out of the state's own profiles, so the expected text follows the library
    // and needs no fixed list of ids.
    std::map<std::string, FixtureProfile> lasers;
    for (const auto& [id, profile] : state->profiles())
        if (profile.category == FixtureCategory::laser)
            lasers.emplace(id, profile);
    // Guards the comparison below, which would mean little if the category were empty.
    ASSERT_TRUE(lasers.contains(testing::kLaser));
    EXPECT_TRUE(result.description.starts_with("These are LIBRARY profiles for ADDING NEW fixtures."));
    // The catalogue must be the very end of the answer, after the header and a blank line, so
    // nothing may follow it.
    EXPECT_TRUE(result.description.ends_with(".\n\n" + SceneChatPrompt::profileCatalogText(lasers)));
    EXPECT_EQ(result.description.find("No profiles matched"), std::string::npos);
}

TEST_F(AssistantProfileQueries, DetailsOfTheStoredProfileAndTheExactKey) {
    const auto result = apply(A{A::GetFixtureDetails{testing::kSpot}});
    ASSERT_TRUE(result.success) << result.description;
    EXPECT_EQ(result.description,
              SceneChatPrompt::fixtureDetailsText(state->profiles().at(testing::kSpot)));
    EXPECT_TRUE(result.description.find("\nChannels: pan") != std::string::npos) << result.description;

    // Profile ids are looked up exactly as given, unlike scene and group names on the console. The
    // message quotes the id in the caller's spelling.
    const auto upper = apply(A{A::GetFixtureDetails{"VIREO-SPOT-230"}});
    EXPECT_FALSE(upper.success);
    EXPECT_EQ(upper.description, "Profile 'VIREO-SPOT-230' not found in the fixture library");
}

}  // namespace assistant_profile_queries_test
}  // namespace velumbra
