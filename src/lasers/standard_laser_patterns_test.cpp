/*
 * Checks the standard pattern table, the patterns derived from a profile, and the small helpers
 * around them. The table tests walk its ranges end to end and look up values on both sides of a
 * boundary. The profile tests feed different range lists through one helper profile and compare
 * the result with either the table or hand-written definitions. Further tests cover keyword
 * matching, JSON with valid and invalid fields, colour presets and channel queries.
 */
#include "lasers/standard_laser_patterns.h"

#include "model/fixture_profile.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// Builds a channel with just the fields these tests depend on; the name may stay empty because the
// queries under test go by type.
ChannelDefinition channel(std::int64_t index, ChannelType type, std::string name = "") {
    ChannelDefinition c;
    c.index = index;
    c.type = type;
    c.name = std::move(name);
    return c;
}

// The second pattern channel is a trap: its two ranges would form a valid list, so code that reads
// past the first channel returns the "Never" entries and fails. A null list and an empty list can
// both be passed in.
FixtureProfile profileWithPatternRanges(std::optional<std::vector<ChannelValueRange>> ranges) {
    ChannelDefinition pattern = channel(0, ChannelType::laserPattern, "Pattern");
    pattern.valueRanges = std::move(ranges);
    ChannelDefinition second = channel(1, ChannelType::laserPattern, "Pattern 2");
    second.valueRanges = std::vector<ChannelValueRange>{{0, 10, "Never read"}, {11, 20, "Never"}};
    return FixtureProfile("p", "P", "M", 2, {pattern, second}, FixtureCategory::laser);
}

TEST(StandardLaserPatterns, TableCoversEveryByteContiguouslyInOrder) {
    const auto& all = StandardLaserPatterns::all();
    ASSERT_EQ(all.size(), 13u);
    EXPECT_EQ(StandardLaserPatterns::allIds(),
              (std::vector<std::string>{"off", "circle", "line", "triangle", "square", "fan", "tunnel", "wave",
                                        "spiral", "star", "cross", "dotMatrix", "random"}));
    // Holds the start expected of the next row: off ends at 10, so circle must start at 11. It is
    // an int so that the value after 255 is 256 and does not wrap to 0.
    int next = 0;
    for (const auto& p : all) {
        EXPECT_EQ(p.dmxRangeStart, next) << p.id;
        next = p.dmxRangeEnd + 1;
    }
    EXPECT_EQ(next, 256);
    EXPECT_EQ(all[11].name, "Dot Matrix");
    EXPECT_EQ(all[0].category, LaserPatternCategory::beam);  // "off" is a beam, not a category of its own
    EXPECT_EQ(all[10].iconName, "plus");
}

TEST(StandardLaserPatterns, LooksUpByValueAndExactId) {
    // The pairs sit on the edges: 10 and 11 fall on two sides of one boundary, 230 and 231 on two
    // sides of another, and 0 and 255 are the outer limits.
    const std::pair<int, const char*> byValue[] = {{0, "off"},         {10, "off"},     {11, "circle"},
                                                   {230, "dotMatrix"}, {231, "random"}, {255, "random"}};
    for (const auto& [value, id] : byValue)
        EXPECT_EQ(StandardLaserPatterns::patternForDMXValue(std::uint8_t(value))->id, id) << value;

    EXPECT_TRUE(StandardLaserPatterns::pattern("dotMatrix"));
    EXPECT_FALSE(StandardLaserPatterns::pattern("dotmatrix"));
    EXPECT_FALSE(StandardLaserPatterns::pattern("Circle"));

    // The middle is rounded down: (11 + 30) / 2 = 20.5 gives 20. For random, (231 + 255) / 2 is
    // exactly 243.
    EXPECT_EQ(StandardLaserPatterns::pattern("circle")->centerValue(), 20);
    EXPECT_EQ(StandardLaserPatterns::pattern("random")->centerValue(), 243);
    EXPECT_EQ(StandardLaserPatterns::pattern("off")->centerValue(), 5);

    std::vector<std::string> geometric;
    for (const auto& p : StandardLaserPatterns::patterns(LaserPatternCategory::geometric))
        geometric.push_back(p.id);
    EXPECT_EQ(geometric, (std::vector<std::string>{"circle", "triangle", "square", "star", "cross"}));
}

TEST(StandardLaserPatterns, ProfileWithoutDescribedRangesListsTheStandardTable) {
    // Four profiles that describe nothing: no channel at all, a channel without a list, one with
    // an empty list, and one whose single range spans all values.
    EXPECT_EQ(StandardLaserPatterns::patterns(FixtureProfile("p", "P", "M", 0, {})), StandardLaserPatterns::all());
    EXPECT_EQ(StandardLaserPatterns::patterns(profileWithPatternRanges(std::nullopt)), StandardLaserPatterns::all());
    EXPECT_EQ(StandardLaserPatterns::patterns(profileWithPatternRanges(std::vector<ChannelValueRange>{})),
              StandardLaserPatterns::all());
    EXPECT_EQ(StandardLaserPatterns::patterns(profileWithPatternRanges(std::vector<ChannelValueRange>{{0, 255, "All"}})),
              StandardLaserPatterns::all());
}

TEST(StandardLaserPatterns, ProfileRangesBecomeItsOwnPatterns) {
    // The difference of 40 is below the limit of 51, so even this lone range counts as a
    // description.
    const auto one = StandardLaserPatterns::patterns(profileWithPatternRanges(std::vector<ChannelValueRange>{{0, 40, "Blackout"}}));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], (LaserPatternDefinition{"blackout", "Blackout", 0, 40, LaserPatternCategory::beam, "xmark.circle"}));

    // A reversed single range is kept as given.
    const auto reversed = StandardLaserPatterns::patterns(profileWithPatternRanges(std::vector<ChannelValueRange>{{200, 10, "Fan"}}));
    ASSERT_EQ(reversed.size(), 1u);
    EXPECT_EQ(reversed[0].dmxRangeStart, 200);
    EXPECT_EQ(reversed[0].dmxRangeEnd, 10);

    // Both ranges are wide, 100 and 154 apart, but the width limit applies only to a list with one
    // entry.
    const auto many = StandardLaserPatterns::patterns(
        profileWithPatternRanges(std::vector<ChannelValueRange>{{0, 100, "Dot Matrix"}, {101, 255, "Fan-Beam"}}));
    ASSERT_EQ(many.size(), 2u);
    EXPECT_EQ(many[0].id, "dotmatrix");
    EXPECT_EQ(many[0].name, "Dot Matrix");
    // The hyphen survives in the id because only spaces are removed.
    EXPECT_EQ(many[1].id, "fan-beam");
    EXPECT_EQ(many[1].category, LaserPatternCategory::beam);
    EXPECT_EQ(many[1].iconName, "wind");
}

TEST(LaserPatternDefinition, KeywordsDecideCategoryAndIcon) {
    struct Case {
        const char* meaning;
        LaserPatternCategory category;
        const char* icon;
    };
    // Each row isolates one rule. Circle beats the tunnel keyword, "Line Tunnel" takes category
    // and icon from different words, "sine" and "random" have a category but no icon, and "SPIRAL"
    // shows that case is ignored.
    const Case cases[] = {
        {"Offset Circle", LaserPatternCategory::beam, "xmark.circle"},  // "off" is a substring test
        {"Circle Tunnel", LaserPatternCategory::geometric, "circle"},
        {"Line Tunnel", LaserPatternCategory::tunnel, "line.diagonal"},
        {"Sine Sweep", LaserPatternCategory::wave, "laser.burst"},
        {"Random", LaserPatternCategory::animation, "laser.burst"},
        {"Big Star", LaserPatternCategory::geometric, "star"},
        {"SPIRAL", LaserPatternCategory::animation, "tornado"},
    };
    for (const auto& c : cases) {
        // The bounds 5 and 9 are arbitrary; category and icon depend on the text alone.
        const auto def = LaserPatternDefinition::fromValueRange({5, 9, c.meaning});
        EXPECT_EQ(def.category, c.category) << c.meaning;
        EXPECT_EQ(def.iconName, c.icon) << c.meaning;
    }
}

TEST(LaserPatternDefinition, JsonRoundTripsAndRejectsBadFields) {
    const auto circle = *StandardLaserPatterns::pattern("circle");
    const Json j = circle;
    EXPECT_EQ(dumpJson(j), R"({"category":"geometric","dmxRangeEnd":30,"dmxRangeStart":11,"iconName":"circle","id":"circle","name":"Circle"})");
    EXPECT_EQ(j.get<LaserPatternDefinition>(), circle);
    // A decoded copy must hash like the original, otherwise it could not be found in an unordered
    // container.
    EXPECT_EQ(std::hash<LaserPatternDefinition>{}(j.get<LaserPatternDefinition>()), std::hash<LaserPatternDefinition>{}(circle));

    // 256 and -1 do not fit a byte, and the category name is case-sensitive.
    for (const auto& [key, value] : {std::pair<const char*, Json>{"dmxRangeEnd", 256}, {"category", "Geometric"},
                                     {"dmxRangeStart", -1}}) {
        // A fresh copy per round keeps every other field valid, so the error can only come from
        // the changed one.
        Json bad = j;
        bad[key] = value;
        EXPECT_THROW(bad.get<LaserPatternDefinition>(), DecodeError) << key;
    }
    Json missing = j;
    // A missing icon name is an error too; there is no default for it.
    missing.erase("iconName");
    EXPECT_THROW(missing.get<LaserPatternDefinition>(), DecodeError);
}

TEST(LaserColorPreset, NamesAndColours) {
    EXPECT_EQ(allCases<LaserColorPreset>().size(), 10u);
    EXPECT_EQ(rgb(LaserColorPreset::orange), (RGBColor{255, 127, 0}));
    EXPECT_EQ(rgb(LaserColorPreset::pink), (RGBColor{255, 105, 180}));
    EXPECT_EQ(rgb(LaserColorPreset::purple), (RGBColor{128, 0, 255}));
    // The display name only capitalises the raw value, while id and the JSON form keep it in lower
    // case.
    EXPECT_EQ(displayName(LaserColorPreset::magenta), "Magenta");
    EXPECT_EQ(id(LaserColorPreset::pink), "pink");
    EXPECT_EQ(Json(LaserColorPreset::cyan), "cyan");
}

TEST(LaserProfileQueries, AnswerFromTheChannelTypes) {
    // Plain green and blue count as laser colours here, without any laserGreen or laserBlue
    // channel.
    const FixtureProfile rgbOnly("p", "P", "M", 3,
                                 {channel(0, ChannelType::green), channel(1, ChannelType::blue), channel(2, ChannelType::laserRotation)});
    EXPECT_TRUE(hasBlueChannel(rgbOnly));
    EXPECT_TRUE(hasRedOrGreenChannel(rgbOnly));
    EXPECT_TRUE(hasLaserRotationChannel(rgbOnly));
    EXPECT_FALSE(hasLaserPatternChannel(rgbOnly));
    EXPECT_FALSE(hasLaserSizeChannel(rgbOnly));
    const FixtureProfile empty("e", "E", "M", 0, {});
    EXPECT_FALSE(hasBlueChannel(empty) || hasRedOrGreenChannel(empty) || hasLaserPatternChannel(empty));
}

TEST(LaserStatePattern, FollowsTheStandardTable) {
    LaserState state;
    state.patternId = "star";
    EXPECT_EQ(patternOf(state)->dmxRangeStart, 171);
    // "blackout" is an id a profile range can produce, but the table calls its dark pattern "off",
    // so nothing is found.
    state.patternId = "blackout";
    EXPECT_FALSE(patternOf(state));
}

}  // namespace
}  // namespace velumbra
