/*
 * Builds small fixture profiles from hand-made channels and checks what the profile derives from
 * them: colour mode, head count, output conditions, summary text, per-head colour groups and
 * channel lookups. The helpers at the top make channels and wrap them in a profile, and the first
 * two tests run tables of such profiles through capabilities(). The expected values also record
 * which rule wins when channel types, names, semantic names and notes point to different answers.
 */
#include "model/fixture_profile.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace fixture_capabilities_test {

using Mode = FixtureCapabilities::ColorMode;

// Makes a channel whose index comes from a counter shared by the whole test program, so indices
// depend on which tests ran before. Compare against the index of a channel you kept, not against a
// literal.
ChannelDefinition channel(ChannelType type, std::string name = "ch", std::optional<std::string> semanticName = {}) {
    static std::int64_t next = 0;
    ChannelDefinition c;
    // Wraps to 0 after 511, so indices stay distinct within a profile of up to 512 channels.
    c.index = next++ % 512;
    c.type = type;
    c.name = std::move(name);
    c.semanticName = std::move(semanticName);
    return c;
}

// The ids and names are fixed, so two profiles from here differ just by their channels and by what
// a test sets afterwards.
FixtureProfile profileOf(std::vector<ChannelDefinition> channels) {
    return FixtureProfile("p", "P", "M", std::int64_t(channels.size()), std::move(channels));
}

// Heads count from 1 and each gives a red, a green and a blue channel, so 4 heads make 12
// channels.
std::vector<ChannelDefinition> perHeadRGB(int heads) {
    std::vector<ChannelDefinition> channels;
    for (int h = 1; h <= heads; ++h)
        for (const char* colour : {"Red", "Green", "Blue"}) {
            const auto type = colour[0] == 'R'   ? ChannelType::red
                              : colour[0] == 'G' ? ChannelType::green
                                                 : ChannelType::blue;
            // The head number lives in the semantic name alone, as in "head1Red"; the plain name
            // "Red" repeats for every head.
            channels.push_back(channel(type, colour, "head" + std::to_string(h) + colour));
        }
    return channels;
}

// Each profile triggers one or more colour rules, and the expected mode shows which of them takes
// precedence.
TEST(FixtureCapabilitiesTest, ColorModeDecisions) {
    using T = ChannelType;
    struct Case {
        const char* what;
        FixtureProfile profile;
        Mode mode;
    };
    auto inverted = profileOf({channel(T::red), channel(T::green), channel(T::blue)});
    // The note turns plain red, green and blue channels into cmyInverted, although no channel
    // changes.
    inverted.aiNotes = std::map<std::string, std::string>{{"colorSystem", "Inverted CMY (subtractive)"}};
    auto plainNote = profileOf({channel(T::red), channel(T::green), channel(T::blue)});
    // Without the mention of inversion the same key has no effect, and the mode stays rgb.
    plainNote.aiNotes = std::map<std::string, std::string>{{"colorSystem", "CMY"}};
    // A wheel or a channel named like one outranks red, green and blue, but the name counts on a
    // custom channel and not on a speed channel. One head-numbered red is enough for rgbPerHead.
    // Red and green lasers together give rgb, while a blue laser alone gives none.
    const std::vector<Case> cases = {
        {"wheel beats rgb", profileOf({channel(T::red), channel(T::green), channel(T::blue), channel(T::colorWheel)}),
         Mode::colorMacro},
        {"head red beats fixture rgb",
         profileOf({channel(T::red, "R", "head1Red"), channel(T::green), channel(T::blue)}), Mode::rgbPerHead},
        {"inverted cmy note", inverted, Mode::cmyInverted},
        {"plain note changes nothing", plainNote, Mode::rgb},
        {"cmy semantic names", profileOf({channel(T::custom, "C", "Cyan"), channel(T::red)}), Mode::cmy},
        {"laser red and green", profileOf({channel(T::laserRed), channel(T::laserGreen)}), Mode::rgb},
        {"laser blue alone", profileOf({channel(T::laserBlue)}), Mode::none},
        {"custom named colour wheel",
         profileOf({channel(T::custom, "Color Wheel"), channel(T::red, "R"), channel(T::green), channel(T::blue)}),
         Mode::colorMacro},
        {"colour wheel name on another type", profileOf({channel(T::speed, "Color Wheel")}), Mode::none},
        {"macro channel", profileOf({channel(T::colorMacro)}), Mode::colorMacro},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.profile.capabilities().colorMode, c.mode) << c.what;
    // The text lookup is exact: the enumerator's own spelling is found, and capitals are not
    // folded.
    EXPECT_EQ(colorModeFromRawValue("rgbPerHead"), Mode::rgbPerHead);
    EXPECT_FALSE(colorModeFromRawValue("RGB"));
}

// Checks the derived values together, because the summary is text built from the same facts:
// colour, motion, strobe, head count, then the output conditions.
TEST(FixtureCapabilitiesTest, FlagsHeadCountAndSummary) {
    using T = ChannelType;
    struct Case {
        const char* what;
        FixtureProfile profile;
        std::int64_t heads;
        // The trailing underscore is needed because requires is a keyword in C++20.
        std::vector<std::string> requires_;
        std::string summary;
    };
    // Channel names describe four heads while the heads list declares three; the expected count is
    // 4, so the list does not cap what the channels show.
    auto declaredThree = profileOf(perHeadRGB(4));
    declaredThree.heads = std::vector<HeadConfiguration>(3);
    // A heads list that is present but empty gives 0 heads, unlike an absent list, which gives 1.
    // Neither count appears in the summary.
    auto emptyHeads = profileOf({channel(T::dimmer)});
    emptyHeads.heads = std::vector<HeadConfiguration>{};
    // Adds pan and tilt behind twelve colour channels, so the summary must name colour, motion and
    // head count in that order.
    auto perHeadMover = perHeadRGB(4);
    perHeadMover.push_back(channel(T::pan));
    perHeadMover.push_back(channel(T::tilt));
    // A strobe known just by its semantic name appears in the summary but adds no "shutter=open",
    // whereas a strobe-typed channel adds both. Fine pan beside a normal tilt does not count as
    // motion.
    const std::vector<Case> cases = {
        {"dimmer only", profileOf({channel(T::dimmer)}), 1, {"dimmer>0"}, "requires: dimmer>0"},
        {"moving head",
         profileOf({channel(T::pan), channel(T::tilt), channel(T::red), channel(T::green), channel(T::blue),
                    channel(T::dimmer), channel(T::strobe)}),
         1,
         {"dimmer>0", "shutter=open"},
         "RGB, pan/tilt, strobe, requires: dimmer>0, shutter=open"},
        {"strobe by name only", profileOf({channel(T::custom, "x", "strobeRate")}), 1, {}, "strobe"},
        {"four heads beat three declared", declaredThree, 4, {}, "RGB-per-head, 4-head"},
        {"empty heads list", emptyHeads, 0, {"dimmer>0"}, "requires: dimmer>0"},
        {"per-head mover", profileOf(perHeadMover), 4, {}, "RGB-per-head, pan/tilt, 4-head"},
        {"laser patterns",
         profileOf({channel(T::laserPattern), channel(T::laserRed)}),
         1,
         {"laserPattern>0"},
         "RGB, laser-patterns, requires: laserPattern>0"},
        {"nothing", profileOf({channel(T::fan)}), 1, {}, ""},
        {"fine channels are not motion", profileOf({channel(T::panFine), channel(T::tilt)}), 1, {}, ""},
    };
    for (const auto& c : cases) {
        const auto caps = c.profile.capabilities();
        EXPECT_EQ(caps.headCount, c.heads) << c.what;
        // The order matters here: "dimmer>0" comes before "shutter=open".
        EXPECT_EQ(caps.requiresForOutput, c.requires_) << c.what;
        EXPECT_EQ(c.profile.capabilitySummary(), c.summary) << c.what;
    }
}

// Feeds head-numbered colour names out of order and in mixed spellings, then checks grouping,
// numbering and the key chosen for each colour.
TEST(FixtureCapabilitiesTest, HeadColorGroupsSortNumerically) {
    using T = ChannelType;
    // Eight channels make four groups, for heads 0, 1, 2 and 10. Case is ignored and "head01"
    // means head 1, but "head1_red" and "head1redfine" do not count as a head's red.
    const auto profile = profileOf({channel(T::red, "A", "head10Red"), channel(T::red, "B", "head2Red"),
                                    channel(T::green, "C", "HEAD2GREEN"), channel(T::blue, "D", "head01blue"),
                                    channel(T::red, "E", "head1_red"), channel(T::red, "F", "head1redfine"),
                                    channel(T::red, "G", "head0Red"), channel(T::red, "H", "head2Red")});
    const auto groups = profile.headColorChannelGroups();
    // Stops the test on a wrong count, because the lines below index up to groups[3].
    ASSERT_EQ(groups.size(), 4u);
    // headIndex is the number in the name less one, so head 0 becomes -1 and sorts first.
    EXPECT_EQ(groups[0].headIndex, -1);
    EXPECT_EQ(groups[0].label, "Head 0");
    EXPECT_EQ(groups[1].headIndex, 0);
    EXPECT_EQ(groups[1].blueKey, "blue");  // the only blue channel keys by its type
    // Head 1 has just its blue channel, since both red candidates for it were rejected.
    EXPECT_FALSE(groups[1].redKey);
    EXPECT_EQ(groups[2].label, "Head 2");
    // The single green channel is keyed by its type, so the capitals of "HEAD2GREEN" do not show
    // up.
    EXPECT_EQ(groups[2].greenKey, "green");
    EXPECT_EQ(groups[2].redKey, "head2Red");  // the later of two head2Red channels
    // Head 10 comes after head 2 because the numbers are compared; sorted as text, "head10" would
    // come first.
    EXPECT_EQ(groups[3].headIndex, 9);
    EXPECT_EQ(groups[3].label, "Head 10");
    EXPECT_TRUE(profile.hasHeadColorChannelGroups());
}

// Runs the channel lookups over one crowded profile, so each query has to pass over channels that
// look similar.
TEST(FixtureCapabilitiesTest, ChannelQueries) {
    using T = ChannelType;
    // Has the custom type and the British spelling, so it can be found as a wheel by its name
    // alone.
    auto wheel = channel(T::custom, "Colour wheel");
    wheel.valueRanges = std::vector<ChannelValueRange>{{0, 10, "Open"}};
    const auto profile = profileOf({channel(T::red, "Red"), channel(T::red, "Red 2", "head1Red"),
                                    channel(T::laserBlue, "LB"), channel(T::gobo, "Gobo Rotation Speed"),
                                    channel(T::custom, "Gobo Fine"), channel(T::custom, "Gobo Wheel"),
                                    channel(T::custom, "x", "goboTime"), wheel, channel(T::custom, "Magenta")});
    // The head 1 red is left out. Two red channels exist, so the remaining one is keyed by its
    // name "Red", while the sole blue laser is keyed by its type.
    EXPECT_EQ(profile.fixtureColorChannelKeys(), (std::vector<std::string>{"Red", "laserBlue"}));
    // Four channels mention a gobo, but those for rotation speed, fine control and time are
    // dropped, even the one whose type is gobo.
    const auto gobos = profile.goboChannels();
    ASSERT_EQ(gobos.size(), 1u);
    EXPECT_EQ(gobos[0].name, "Gobo Wheel");
    // wheel was copied into the profile, so its index can still be read here.
    EXPECT_EQ(profile.colorWheelChannelIndex(), wheel.index);
    EXPECT_EQ(profile.colorWheelChannel()->name, "Colour wheel");
    EXPECT_EQ(profile.colorWheelRanges()->size(), 1u);
    EXPECT_EQ(profile.cmyChannels().size(), 1u);
    EXPECT_FALSE(profile.hasPanTilt());
    EXPECT_FALSE(profileOf({}).hasColorWheel());
    // A profile without channels or a heads list still counts as one head.
    EXPECT_EQ(profileOf({}).declaredHeadCount(), 1);
    EXPECT_FALSE(profileOf({}).isMultiHead());
}

}  // namespace
}  // namespace velumbra
