/*
 * Checks a single fixture without a store: the sums that turn 1-based addresses into 0-based
 * indices, the encoding of settings and the change signals. Signal spies count emissions, which
 * shows that a real change is announced once and an equal write not at all. Each test builds its
 * own fixtures, so the order of the tests does not matter.
 */
#include "model/patched_fixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

TEST(PatchedFixtureTest, UniverseIndex) {
    // Universe 4 gives index 3. Universes 0 and -3 are clamped to 0, so no negative index comes
    // out.
    for (auto [universe, index] : std::vector<std::pair<int, int>>{{1, 0}, {0, 0}, {-3, 0}, {2, 1}, {4, 3}}) {
        PatchedFixture fixture("id", "F", "p", 1, universe);
        EXPECT_EQ(fixture.universeIndex(), index) << universe;
    }
}

TEST(PatchedFixtureTest, ChannelIndexRange) {
    struct Case {
        std::int64_t address, count, lower, upper;
    };
    // Address 507 with 6 channels gives [506, 512), ending on index 511, the last of a 512-channel
    // DMX universe. A count of 0 at address 10 gives the empty range [9, 9).
    for (const auto& c : std::vector<Case>{{1, 6, 0, 6}, {507, 6, 506, 512}, {10, 0, 9, 9}}) {
        PatchedFixture fixture("id", "F", "p", c.address);
        const auto range = fixture.channelIndexRange(c.count);
        EXPECT_EQ(range.lowerBound, c.lower);
        EXPECT_EQ(range.upperBound, c.upper);
        EXPECT_EQ(range.count(), c.count);
    }
    PatchedFixture fixture("id", "F", "p", 10);
    EXPECT_TRUE(fixture.channelIndexRange(0).isEmpty());
}

TEST(PatchedFixtureTest, SettingsRoundTripThroughSettingsData) {
    PatchedFixture fixture("id", "F", "p", 1);
    EXPECT_FALSE(fixture.settingsData());
    EXPECT_FALSE(fixture.settings());

    QSignalSpy spy(&fixture, &PatchedFixture::settingsDataChanged);
    // Watches a different attribute to show that writing the settings does not announce a name
    // change.
    QSignalSpy nameSpy(&fixture, &PatchedFixture::nameChanged);
    LEDBarSettings bar;
    bar.gammaCorrection = 2.2f;
    fixture.setSettings(FixtureSettingsContainer(bar));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(nameSpy.count(), 0);
    ASSERT_TRUE(fixture.settings());
    EXPECT_EQ(*fixture.settings(), FixtureSettingsContainer(bar));
    // Compared exactly, so the JSON text must carry enough digits to give back the same float.
    EXPECT_EQ(fixture.settings()->gammaCorrection(), 2.2f);

    // Clearing is a change too and raises the count to 2.
    fixture.setSettings(std::nullopt);
    EXPECT_FALSE(fixture.settingsData());
    EXPECT_EQ(spy.count(), 2);

    // Covers text that is not JSON and valid JSON that is not a settings container. Each turn
    // writes new bytes after a settings() read, so a cached result must not linger. The bytes stay
    // readable although they do not decode.
    for (const char* bytes : {"not json", R"({"parLight":{}})", R"([1,2])"}) {
        fixture.setSettingsData(QByteArray(bytes));
        EXPECT_FALSE(fixture.settings()) << bytes;
        EXPECT_EQ(*fixture.settingsData(), QByteArray(bytes));
    }
}

TEST(PatchedFixtureTest, ConstructorStoresEveryArgument) {
    PatchedFixture fixture("A1", "Wash", "par-64", 17, 3, false, FixtureSettingsContainer(FixtureCategory::blinder),
                           std::string("8ch"));
    EXPECT_EQ(fixture.id(), "A1");
    EXPECT_EQ(fixture.name(), "Wash");
    EXPECT_EQ(fixture.profileId(), "par-64");
    EXPECT_EQ(fixture.dmxAddress(), 17);
    EXPECT_EQ(fixture.universe(), 3);
    EXPECT_FALSE(fixture.isEnabled());
    EXPECT_EQ(fixture.selectedModeId(), "8ch");
    // A container made for the blinder category reports parLight, so the category passed in is not
    // always the one read back.
    EXPECT_EQ(fixture.settings()->category(), FixtureCategory::parLight);

    QSignalSpy spy(&fixture, &PatchedFixture::dmxAddressChanged);
    // The address is already 17, so this write must stay silent; the next one, to 18, is the first
    // to count.
    fixture.setDmxAddress(17);
    EXPECT_EQ(spy.count(), 0);
    fixture.setDmxAddress(18);
    EXPECT_EQ(spy.count(), 1);
}

}  // namespace
}  // namespace velumbra
