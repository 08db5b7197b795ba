/*
 * Checks stage layouts: grid arrangement, position lookup, the mount links between fixtures and
 * elements, the shared default layout and JSON coding. Most tests build a small layout, apply one
 * change and compare positions or the whole value. Because edits stamp the current time, tests set
 * updatedAt to a known small number first and then look for a change, or put the saved date back
 * before comparing. The coding tests share sampleLayout, whose dates are fixed.
 */
#include "platform/format.h"
#include "stage/layout/stage_element_catalog.h"
#include "stage/layout/stage_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velumbra {
namespace {

using Point = std::pair<double, double>;

// Reads through position(), so a fixture that was never placed would show up as the default point
// (0.5, 0.5).
std::vector<Point> placed(const StageLayout& layout, const std::vector<std::string>& ids) {
    std::vector<Point> points;
    for (const auto& id : ids) {
        const auto p = layout.position(id);
        points.emplace_back(p.x, p.y);
    }
    return points;
}

void expectPoints(const std::vector<Point>& actual, const std::vector<Point>& expected) {
    // Ends this helper on a size mismatch, before the loop could index past the shorter list.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].first, expected[i].first, 1e-12) << i;
        EXPECT_NEAR(actual[i].second, expected[i].second, 1e-12) << i;
    }
}

// The truss lists F1 as mounted, but F1's own position names no element, so the two sides
// deliberately start out different.
StageLayout sampleLayout() {
    StageLayout layout("L1", "Main", StageConfiguration::makeDefault());
    layout.setPosition(FixturePosition(0.2, 0.3, 45, 10, 2.5, false), "F1");
    auto truss = StageElementCatalog::createElement(StageElementType::trussStraight, {0, 3, 0});
    truss.mountedFixtureIds = {"F1"};
    layout.upsertElement(truss);
    // The dates are set last, since setPosition and upsertElement would overwrite updatedAt. Their
    // long fractions would expose rounding in the JSON round trip.
    layout.createdAt = 700000000.123456789;
    layout.updatedAt = 700000123.987654321;
    return layout;
}

TEST(StageLayoutTest, ArrangeFixturesOnAGrid) {
    struct Case {
        int count;
        std::int64_t rows;
        std::vector<Point> expected;
    };
    // Covers a short last row, more rows than fixtures, and a single column or row. For 3 fixtures
    // on 5 rows there is one column at x 0.5, and the row step is 0.7 / 4 = 0.175, giving y 0.15,
    // 0.325 and 0.5 with the back rows empty.
    const Case cases[] = {
        {5, 2, {{0.1, 0.15}, {0.5, 0.15}, {0.9, 0.15}, {0.1, 0.85}, {0.5, 0.85}}},
        {1, 2, {{0.5, 0.15}}},
        {2, 2, {{0.5, 0.15}, {0.5, 0.85}}},
        {3, 1, {{0.1, 0.5}, {0.5, 0.5}, {0.9, 0.5}}},
        {3, 5, {{0.5, 0.15}, {0.5, 0.325}, {0.5, 0.5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << " fixtures, " << c.rows << " rows");
        std::vector<std::string> ids;
        for (int i = 0; i < c.count; ++i)
            ids.push_back(fmt::format("F{}", i));
        StageLayout layout("L", "L", StageConfiguration::makeDefault());
        // Zero is far below any present-day clock reading, so a later value above zero shows that
        // the date was stamped.
        layout.updatedAt = 0;
        layout.arrangeFixtures(ids, c.rows);
        expectPoints(placed(layout, ids), c.expected);
        EXPECT_GT(layout.updatedAt, 0);
    }

    StageLayout layout("L", "L", StageConfiguration::makeDefault());
    layout.updatedAt = 1;
    // With no fixtures the method returns before the stamp, so the marker value 1 must survive.
    layout.arrangeFixtures({}, 2);
    EXPECT_EQ(layout.updatedAt, 1);

    const auto made = StageLayout::make("Made", {"A", "B"}, 2);
    EXPECT_EQ(made.name, "Made");
    EXPECT_EQ(made.stageConfig.name, "Default Stage");
    expectPoints(placed(made, {"A", "B"}), {{0.5, 0.15}, {0.5, 0.85}});
}

TEST(StageLayoutTest, ArrangingReplacesMountAndFloorPlacementButLeavesTheElementList) {
    auto layout = sampleLayout();
    auto floorMounted = FixturePosition(0.3, 0.3, 30, 5, 0.15, false);
    floorMounted.mountedOnElementId = layout.stageElements.begin()->first;
    floorMounted.mountOffset = Simd3{0.5f, 0, 0};
    layout.setPosition(floorMounted, "F1");
    layout.arrangeFixtures({"F1"}, 2);
    // Comparing the whole position shows that the angles, height, mount and offset were all
    // replaced, not just x and y.
    EXPECT_EQ(layout.position("F1"), FixturePosition(0.5, 0.15, 0, 0, 3.0, true));
    EXPECT_EQ(layout.stageElements.begin()->second.mountedFixtureIds, std::vector<std::string>{"F1"});
}

TEST(StageLayoutTest, PositionDefaultsAndChanges) {
    StageLayout layout("L", "L", StageConfiguration::makeDefault());
    EXPECT_EQ(layout.createdAt, layout.updatedAt);
    // An unknown fixture yields the default position, and the lookup leaves the layout without
    // content.
    EXPECT_EQ(layout.position("nobody"), FixturePosition(0.5, 0.5, 0, 0, 3.0, true));
    EXPECT_FALSE(layout.hasContent());

    layout.setPosition(FixturePosition(0.1, 0.2, 0, 0, 1, false), "F");
    EXPECT_EQ(layout.position("F").height, 1);
    EXPECT_TRUE(layout.hasContent());
    layout.updatedAt = 0;
    // Removing an unknown fixture still counts as an edit and stamps the date.
    layout.removePosition("missing");
    EXPECT_GT(layout.updatedAt, 0);
    layout.removePosition("F");
    EXPECT_EQ(layout.position("F"), FixturePosition());
}

TEST(StageLayoutTest, RemoveElementUnmountsListedFixturesWithPositions) {
    StageLayout layout("L", "L", StageConfiguration::makeDefault());
    auto truss = StageElementCatalog::createElement(StageElementType::trussStraight, {0, 3, 0});
    // B is listed but gets no position, while A, C and D get one below. Together they cover the
    // combinations of listed, placed and mounted on this element.
    truss.mountedFixtureIds = {"A", "B", "D"};
    layout.upsertElement(truss);
    FixturePosition mounted(0.3, 0.4, 0, 0, 2.7, true);
    mounted.mountedOnElementId = truss.id;
    mounted.mountOffset = Simd3{0.5f, -0.2f, 0};
    layout.setPosition(mounted, "A");
    layout.setPosition(mounted, "C");  // names the element but is not listed by it
    FixturePosition elsewhere = mounted;
    elsewhere.mountedOnElementId = "other";  // still listed, but mounted on another element since
    layout.setPosition(elsewhere, "D");

    layout.removeElement(truss.id);
    EXPECT_TRUE(layout.stageElements.empty());
    // A keeps its place and height but loses both the mount and the offset, which makes it equal
    // to a position that was never mounted.
    EXPECT_EQ(layout.position("A"), FixturePosition(0.3, 0.4, 0, 0, 2.7, true));
    // Unmounting must not create an entry for a listed fixture that had none.
    EXPECT_FALSE(layout.fixturePositions.contains("B"));
    EXPECT_EQ(layout.position("C"), mounted);
    EXPECT_EQ(layout.position("D"), elsewhere);

    const auto before = layout;
    layout.updatedAt = 0;
    layout.removeElement("missing");
    EXPECT_GT(layout.updatedAt, 0);
    // The failed removal changes nothing but the date, so restoring it must make the two layouts
    // equal again.
    layout.updatedAt = before.updatedAt;
    EXPECT_EQ(layout, before);
}

TEST(StageLayoutTest, DefaultLayoutIsOnePerProcess) {
    const auto a = StageLayout::defaultLayout();
    const auto b = StageLayout::defaultLayout();
    // Equality includes the identifier and dates, so this would fail if each call built a new
    // layout.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.name, "Default Layout");
    EXPECT_EQ(a.stageConfig.name, "Default Stage");
    EXPECT_NE(a.id, a.stageConfig.id);
    EXPECT_FALSE(a.hasContent());
}

TEST(StageLayoutTest, JsonRoundTripKeepsDatesAndIdentifiers) {
    const auto layout = sampleLayout();
    const Json j = Json(layout);
    EXPECT_EQ(j["createdAt"].get<double>(), 700000000.123456789);
    // Goes through text and not just the Json value, so the printed digits must be enough to
    // restore each double exactly.
    const auto decoded = Json::parse(dumpJson(j)).get<StageLayout>();
    EXPECT_EQ(decoded, layout);
    EXPECT_EQ(decoded.updatedAt, layout.updatedAt);  // bit for bit
}

TEST(StageLayoutTest, JsonDefaultsAndFailures) {
    const Json j = Json(sampleLayout());
    auto noElements = j;
    noElements.erase("stageElements");
    EXPECT_TRUE(noElements.get<StageLayout>().stageElements.empty());
    noElements["stageElements"] = nullptr;
    const auto decoded = noElements.get<StageLayout>();
    EXPECT_TRUE(decoded.stageElements.empty());
    // A null table is read as empty and written back as an empty object.
    EXPECT_EQ(Json(decoded)["stageElements"], Json::object());

    // Names every required key; stageElements is left out because its absence is accepted above.
    for (const char* key : {"id", "name", "stageConfig", "fixturePositions", "createdAt", "updatedAt"}) {
        auto missing = j;
        missing.erase(key);
        EXPECT_THROW(missing.get<StageLayout>(), DecodeError) << key;
    }
    auto nested = j;
    // Errors inside the stage configuration or a single position must also surface as DecodeError
    // from the outer decode.
    nested["stageConfig"].erase("gridSize");
    EXPECT_THROW(nested.get<StageLayout>(), DecodeError);
    nested = j;
    nested["fixturePositions"]["F1"].erase("rotation");
    EXPECT_THROW(nested.get<StageLayout>(), DecodeError);
    nested = j;
    // Unlike stageElements, the positions may not be null.
    nested["fixturePositions"] = nullptr;
    EXPECT_THROW(nested.get<StageLayout>(), DecodeError);
}

TEST(StageLayoutTest, NonFiniteNumbersAreRefusedOnEncoding) {
    auto layout = sampleLayout();
    layout.setPosition(FixturePosition(std::numeric_limits<double>::quiet_NaN(), 0, 0, 0, 3, true), "F2");
    EXPECT_THROW(dumpJson(Json(layout)), EncodeError);
    // Starts from a clean sample so that the infinite width alone causes the second refusal. The
    // first case puts a NaN in a double of a position, this one an infinity in a float of an
    // element.
    layout = sampleLayout();
    layout.stageElements.begin()->second.width = std::numeric_limits<float>::infinity();
    EXPECT_THROW(dumpJson(Json(layout)), EncodeError);
}

}  // namespace
}  // namespace velumbra
