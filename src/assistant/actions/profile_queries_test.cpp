/*
 * Pins the exact text that applier::profileListText builds from a small profile library, and the
 * answer the applier gives to profile queries when it has no application state. The first test
 * runs a table of category and query filters over four profiles, then repeats a few calls on an
 * empty library. The expected strings are put together from shared pieces (header, note, one line
 * per profile), so a change of wording in the production text needs the same change here. The
 * second test goes through SceneChatActionApplier::apply instead of calling the list function
 * directly.
 */
#include "assistant/actions/applier_work.h"
#include "assistant/actions/scene_chat_action_applier.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// Each profile gets one dimmer channel, in keeping with the "1ch" in the expected lines. Id, name,
// maker and category are what the cases vary.
FixtureProfile queriedProfile(std::string id, std::string name, std::string maker, FixtureCategory category) {
    ChannelDefinition dimmer;
    dimmer.type = ChannelType::dimmer;
    dimmer.name = "Dimmer";
    return FixtureProfile(std::move(id), std::move(name), std::move(maker), 1, {dimmer}, category);
}

TEST(ProfileQueries, ListsNarrowedByCategoryAndWordsOrTheWholeLibraryWithANote) {
    std::map<std::string, FixtureProfile> library;
    // The profiles go in as beam-x, sparkle, green-one, astro, but the map is keyed by id, so the
    // expected lists run astro, beam-x, green-one, sparkle whatever the insertion order.
    for (auto profile : {queriedProfile("beam-x", "Beam X", "Northbeam", FixtureCategory::movingHead),
                         queriedProfile("sparkle", "Sparkle", "Glint", FixtureCategory::effect),
                         queriedProfile("green-one", "Green One", "Glint", FixtureCategory::laser),
                         queriedProfile("astro", "Astro", "Glint", FixtureCategory::laser)})
        library.emplace(profile.id, profile);
    const std::string header =
        "These are LIBRARY profiles for ADDING NEW fixtures. The fixtures already in this show are listed in your "
        "prompt \u2014 to change their color/intensity/movement, prefer program_scene with those names over re-listing "
        "profiles.\n\n";
    const std::string note = "No profiles matched that filter \u2014 showing the FULL library instead. Match the "
                             "user's brand/type using the Manufacturer and Category shown on each line.\n\n";
    const std::string astro = "- astro: Astro (Glint, 1ch, Lasers)";
    const std::string beam = "- beam-x: Beam X (Northbeam, 1ch, Moving Heads)";
    const std::string green = "- green-one: Green One (Glint, 1ch, Lasers)";
    const std::string sparkle = "- sparkle: Sparkle (Glint, 1ch, Effects)";
    const std::string all = astro + "\n" + beam + "\n" + green + "\n" + sparkle;

    using O = std::optional<std::string>;
    // The header is expected only when showHasFixtures is true, and the note only when a filter
    // matched nothing. With both, the header comes first, as in the "strobe" case. Words of a
    // query may match in different fields: "glint LASERS" finds the maker in one and the category
    // in the other.
    struct Case {
        O category, query;
        bool showHasFixtures;
        std::string expected;
    } cases[] = {
        {"laser", std::nullopt, true, header + astro + "\n" + green},
        {"laser", std::nullopt, false, astro + "\n" + green},
        {std::nullopt, "  Moving   HEAD ", false, beam},  // through the category's display name
        {std::nullopt, "par", false, sparkle},               // a word inside a word
        {std::nullopt, "glint LASERS", false, astro + "\n" + green},
        {std::nullopt, "strobe", true, header + note + all},
        {"MovingHead", std::nullopt, false, note + all},      // raw values match exactly
        {"", std::nullopt, false, all},
        {"", "   ", false, all},
        {std::nullopt, "\tastro\n", false, note + all},     // line breaks are no blanks
        {"laser", "green", false, green},
    };
    for (const auto& c : cases)
        EXPECT_EQ(applier::profileListText(library, c.category, c.query, c.showHasFixtures), c.expected)
            << c.category.value_or("-") << " / " << c.query.value_or("-");

    // With nothing to list, a missing or blank query gives the short sentence, and even
    // showHasFixtures adds no header. A real word still gives the note with no lines after it, and
    // so does a category that is present but empty.
    const std::map<std::string, FixtureProfile> empty;
    EXPECT_EQ(applier::profileListText(empty, std::nullopt, std::nullopt, true), "No profiles found (all).");
    EXPECT_EQ(applier::profileListText(empty, std::nullopt, " ", false), "No profiles found (all).");
    EXPECT_EQ(applier::profileListText(empty, std::nullopt, "par", true), header + note);
    EXPECT_EQ(applier::profileListText(empty, "", std::nullopt, false), note);
}

TEST(ProfileQueries, WithoutTheApplicationStateBothAnswerUnavailable) {
    // A default-constructed applier holds an empty weak pointer, so locking it yields null and
    // both queries must fail with the same text.
    SceneChatActionApplier applier;
    SceneConfig config;
    for (const auto& action : {SceneEditAction{SceneEditAction::GetAvailableProfiles{}},
                               SceneEditAction{SceneEditAction::GetFixtureDetails{"par"}}}) {
        const auto result = applier.apply(action, config);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.description, "App state unavailable");
    }
}

}  // namespace
}  // namespace velumbra
