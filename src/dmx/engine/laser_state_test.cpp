/*
 * Checks the default state, the still band around the middle of the rotation range, and the JSON
 * form in both directions, including input it must refuse.
 */
#include "dmx/engine/laser_state.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velumbra {
namespace {

TEST(LaserState, DefaultIsOffDarkAndCentred) {
    const LaserState s = LaserState::defaultState();
    EXPECT_EQ(s.patternId, "off");
    EXPECT_EQ(s.rgb(), (RGBColor{0, 0, 0}));
    EXPECT_EQ(s.rotation, 0.5f);
    EXPECT_EQ(s.size, 0.5f);
    EXPECT_EQ(s.tilt, 0.5f);
    EXPECT_EQ(s.strobeValue, 0);
    EXPECT_FALSE(s.isActive);
}

TEST(LaserState, RotationIsReadAroundTheMiddle) {
    struct Case {
        float rotation;
        bool rotating;
        int direction;
    };
    // 0.46 is 0.04 from the middle and stays still, while 0.44 and 0.56 are 0.06 away and turn;
    // NaN fails the comparisons.
    const Case cases[] = {{0.5f, false, 0}, {0.46f, false, 0}, {0.44f, true, -1}, {0.56f, true, 1}, {NAN, false, 0}};
    for (const auto& c : cases) {
        LaserState s;
        s.rotation = c.rotation;
        EXPECT_EQ(s.isRotating(), c.rotating) << c.rotation;
        EXPECT_EQ(s.rotationDirection(), c.direction) << c.rotation;
    }
}

TEST(LaserState, JsonRoundTripsAndIsStrict) {
    const LaserState s{"circle", 255, 1, 2, 0.3f, 0.7f, 0.25f, 9, true};
    const Json j = s;
    // The keys come out alphabetically, not in the order to_json sets them, and 0.3f prints as 0.3
    // without the tail of its double value.
    EXPECT_EQ(dumpJson(j),
              R"({"colorB":2,"colorG":1,"colorR":255,"isActive":true,"patternId":"circle","rotation":0.3,"size":0.7,"strobeValue":9,"tilt":0.25})");
    EXPECT_EQ(j.get<LaserState>(), s);

    for (const char* key : {"patternId", "colorR", "rotation", "tilt", "strobeValue", "isActive"}) {
        Json missing = j;
        missing.erase(key);
        EXPECT_THROW(missing.get<LaserState>(), DecodeError) << key;
    }
    for (const char* key : {"colorG", "strobeValue"}) {
        Json outOfRange = j;
        // 256 is the first value past a byte, so it must throw instead of wrapping to 0.
        outOfRange[key] = 256;
        EXPECT_THROW(outOfRange.get<LaserState>(), DecodeError) << key;
    }
}

}  // namespace
}  // namespace velumbra
