/*
 * Runs slot resolution end to end on a decoded wash profile, checking exact bytes for aim,
 * features and the implied white. One test covers a full aim and raw values laid over it; the
 * other removes the position or the stage, and then all the values. The expected offsets and
 * midpoints depend on the profile's JSON, so editing that file can break these tests.
 */
#include "show/programs/semantic/slot_value_resolution.h"

#include "fixtures/library/library_test_support.h"
#include "fixtures/library/rich_profile_decoder.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

FixtureProfile seedWash() {
    const auto bytes = testing::readFile(":/profiles/vireo-wash-19.json");
    // The mode is applied here because resolveSlotValues expects a profile already seen through
    // its mode.
    return RichProfileDecoder::decode(bytes.toStdString()).value().applyingMode(std::nullopt);
}

StepSlotValues aimedWash() {
    StepSlotValues values;
    values.aim = AimTarget::preset("right");
    values.features = std::map<std::string, FeatureValue>{{"zoom", FeatureValue::semantic("wide")},
                                                          {"strobe", FeatureValue::semantic("fast")}};
    return values;
}

TEST(SlotValueResolutionTest, AimAndFeaturesOnTheSeedWash) {
    const auto profile = seedWash();
    StageConfiguration stage;
    stage.width = 10;
    stage.depth = 8;
    const FixturePosition position(0.5, 0.0, 0, 0, 5, true);

    const auto bytes = resolveSlotValues(aimedWash(), profile, &position, &stage);
    // Pan 135° of 540, tilt about 48.53° of the wash's 200.
    EXPECT_EQ(bytes.at(0), 191);
    // The pan pair fits 135° past the centre: (270 + 135) / 540 is 0.75, and 0.75 × 255 is 191.25,
    // so 191 coarse, with the remaining 0.25 × 256 = 64 as fine.
    EXPECT_EQ(bytes.at(1), 64);
    EXPECT_EQ(bytes.at(2), 189);
    EXPECT_EQ(bytes.at(3), 95);
    EXPECT_EQ(bytes.at(11), 127) << "zoom: the midpoint of the range described as wide to narrow";
    EXPECT_EQ(bytes.at(6), 129) << "strobe: the midpoint of the slow-to-fast range";
    EXPECT_EQ(bytes.at(7), 255) << "aimed without a colour: white";

    // Raw channel values win over aim; aim fills only what nothing else set.
    auto raw = aimedWash();
    raw.channels = {{"pan", 10}, {"zoom", 3}};
    const auto overridden = resolveSlotValues(raw, profile, &position, &stage);
    EXPECT_EQ(overridden.at(0), 10);
    // Offsets are settled one by one: raw pan replaces the coarse byte only, and the fine byte
    // still comes from the aim.
    EXPECT_EQ(overridden.at(1), 64);
    EXPECT_EQ(overridden.at(11), 3);
}

TEST(SlotValueResolutionTest, NoAimWithoutPositionAndStage) {
    const auto profile = seedWash();
    const StageConfiguration stage;
    const FixturePosition position;
    // Each pair leaves out one of the two inputs an aim needs. The casts give both pairs the same
    // type, which the braced list requires.
    for (const auto& [p, s] : {std::pair{&position, (const StageConfiguration*)nullptr},
                               std::pair{(const FixturePosition*)nullptr, &stage}}) {
        const auto bytes = resolveSlotValues(aimedWash(), profile, p, s);
        // Offsets 0 to 3 are the pan and tilt bytes; they must be absent from the map, not present
        // as 0.
        for (int offset = 0; offset < 4; ++offset)
            EXPECT_FALSE(bytes.count(offset)) << offset;
        // The zoom feature needs no geometry, so it still resolves.
        EXPECT_EQ(bytes.at(11), 127);
    }
    // With no values set, the map stays empty even with a position and stage: channel defaults are
    // not filled in.
    EXPECT_TRUE(resolveSlotValues(StepSlotValues(), profile, &position, &stage).empty());
}

}  // namespace
}  // namespace velumbra
