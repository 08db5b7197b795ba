/*
 * Feeds JSON argument texts through parseJson and handleToolCall, then checks the typed action
 * that comes back, or std::nullopt when the call is refused. The first test checks option lists
 * field by field, because their ids are new on each call and a whole action could not be compared.
 * The second runs a table of calls and compares whole actions, so members left at their defaults
 * are checked too.
 */
#include "assistant/tools/scene_editing_functions.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>

using namespace velumbra;
using namespace velumbra::SceneEditingFunctions;
using A = SceneEditAction;

namespace {

std::optional<SceneEditAction> showToolCall(std::string_view name, const char* arguments) {
    return handleToolCall(name, parseJson(arguments));
}

}  // namespace

TEST(ShowTools, FixtureOptionsKeepReadableOptionsWithFreshIds) {
    EXPECT_EQ(showToolCall("suggest_fixture_options", R"({"question": "Which?", "options": []})"), std::nullopt);
    // One element that is not an object, here the text "x", sinks the whole list, although the
    // first option is complete.
    EXPECT_EQ(showToolCall("suggest_fixture_options", R"({"question": "Which?", "options": [{"label": "A", "profile_id": "p"}, "x"]})"),
              std::nullopt);
    EXPECT_EQ(showToolCall("suggest_fixture_options", R"({"options": [{"label": "A", "profile_id": "p"}]})"), std::nullopt);
    // An option without a label is dropped on its own, but here none is left, so the call is
    // refused.
    EXPECT_EQ(showToolCall("suggest_fixture_options", R"({"question": "Which?", "options": [{"profile_id": "p"}]})"),
              std::nullopt);

    // Of these three options the first is dropped for want of a label, leaving two. The number
    // under mode_id in the last one reads as absent and does not cost that option its place.
    const char* arguments = R"({"question": "Which PAR?", "options": [
        {"profile_id": "no-label"},
        {"label": "Stage Left PAR — generic-rgb-par", "profile_id": "generic-rgb-par", "mode_id": "3ch", "fixture_name": "Par 1"},
        {"label": "Other", "profile_id": "other", "mode_id": 4}]})";
    const auto first = showToolCall("suggest_fixture_options", arguments);
    const auto second = showToolCall("suggest_fixture_options", arguments);
    // ASSERT ends the test here on failure, since the lines below dereference both optionals.
    ASSERT_TRUE(first && second);
    const auto& options = first->as<A::SuggestFixtureOptions>()->options;
    EXPECT_EQ(first->as<A::SuggestFixtureOptions>()->question, "Which PAR?");
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].label, "Stage Left PAR — generic-rgb-par");
    EXPECT_EQ(options[0].profileId, "generic-rgb-par");
    EXPECT_EQ(options[0].modeId, "3ch");
    EXPECT_EQ(options[0].fixtureName, "Par 1");
    EXPECT_EQ(options[1].modeId, std::nullopt);
    // Ids must be upper-case hex in groups of 8-4-4-4-12; the anchors rule out surrounding braces.
    const QRegularExpression canonical("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    for (const auto& option : options)
        EXPECT_TRUE(canonical.match(QString::fromStdString(option.id)).hasMatch()) << option.id;
    EXPECT_NE(options[0].id, options[1].id);
    EXPECT_NE(options[0].id, second->as<A::SuggestFixtureOptions>()->options[0].id);
}

TEST(ShowTools, PatchingPlacingAndRouting) {
    // Universe and address lose a fraction toward zero: 2.7 gives 2, 10.2 gives 10 and -1.5 gives
    // -1. 1e300 is held at the largest int64 value, while the text "2" and the boolean true count
    // as absent.
    const struct {
        const char* name;
        const char* arguments;
        // std::nullopt marks a call that must be refused, as when profile_id is missing or enabled
        // is the text "true". An unusable optional member is merely left out, as with "front"
        // under y.
        std::optional<SceneEditAction> action;
    } cases[] = {
        {"add_fixture_to_show", R"({"profile_id": "par"})", A{A::AddFixtureToShow{std::nullopt, "par"}}},
        {"add_fixture_to_show", R"({"name": "P", "universe": 2})", std::nullopt},
        {"add_fixture_to_show", R"({"profile_id": "par", "universe": 2.7, "address": 10.2, "x": 1.5, "y": -0.1,
                                    "height": 3, "is_overhead": false, "name": "P", "mode_id": "m"})",
         A{A::AddFixtureToShow{"P", "par", "m", 1.5, -0.1, 3.0, false, 10, 2}}},
        {"add_fixture_to_show", R"({"profile_id": "par", "universe": "2", "address": true})", A{A::AddFixtureToShow{std::nullopt, "par"}}},
        {"add_fixture_to_show", R"({"profile_id": "par", "address": -1.5, "universe": 1e300})",
         A{A::AddFixtureToShow{std::nullopt, "par", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, -1,
                               std::numeric_limits<std::int64_t>::max()}}},
        {"update_fixture_position", R"({"fixture_name": "Par 1", "x": 1.5})", A{A::UpdateFixturePosition{"Par 1", 1.5}}},
        {"update_fixture_position", R"({"fixture_name": "Par 1"})", A{A::UpdateFixturePosition{"Par 1"}}},
        {"update_fixture_position", R"({"x": 0.5})", std::nullopt},
        {"arrange_fixtures", R"({"fixture_names": []})", std::nullopt},
        {"arrange_fixtures", R"({"fixture_names": ["A", 1]})", std::nullopt},
        {"arrange_fixtures", R"({"fixture_names": ["B", "A", "B"], "anchor": "middle", "gap_m": 0.2, "y": "front"})",
         A{A::ArrangeFixtures{{"B", "A", "B"}, std::nullopt, 0.2, "middle"}}},
        {"move_fixture_to_universe", R"({"fixture_name": "Wash", "universe": 2.0})", A{A::MoveFixtureToUniverse{"Wash", 2}}},
        {"move_fixture_to_universe", R"({"fixture_name": "Wash"})", std::nullopt},
        {"set_fixture_enabled", R"({"enabled": false})", A{A::SetFixtureEnabled{std::nullopt, false}}},
        {"set_fixture_enabled", R"({"enabled": "true", "fixture_name": "A"})", std::nullopt},
        {"set_fixture_enabled", R"({"enabled": true, "fixture_name": "A"})", A{A::SetFixtureEnabled{"A", true}}},
        {"rename_show", R"({"name": ""})", std::nullopt},
        {"rename_show", R"({"name": " "})", A{A::RenameShow{" "}}},
        {"rename_show", R"({"name": "Midnight Techno"})", A{A::RenameShow{"Midnight Techno"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(showToolCall(c.name, c.arguments), c.action) << c.name << " " << c.arguments;
}
