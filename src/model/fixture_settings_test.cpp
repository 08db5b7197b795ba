/*
 * Pins down the JSON contract of the fixture settings and the lookups of their container. The
 * first tests take the curves and single records by themselves: exact enum spellings, curve
 * arithmetic, lenient against strict decoding, and number formatting. The container tests then use
 * everyCase(), which supplies one container per case in Case order, for round trips and for the
 * curve and gamma tables. Failure cases compare part of the error text, so wording changes in
 * DecodeError messages can break them.
 */
#include "model/fixture_settings_container.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velumbra {
namespace {

TEST(DimmerCurveTest, NamesAndFormulas) {
    EXPECT_EQ(Json("sCurve").get<DimmerCurve>(), DimmerCurve::sCurve);
    // Near misses of "sCurve", including forms a person might type, must be refused and not
    // matched loosely.
    for (const char* text : {"SCurve", "s-Curve", "S-Curve"})
        EXPECT_THROW(Json(text).get<DimmerCurve>(), DecodeError) << text;
    EXPECT_EQ(displayName(DimmerCurve::inverseSquare), "Inverse Square");
    EXPECT_EQ(allCases<DimmerCurve>().size(), 4u);

    // The midpoint can be compared exactly, since sin(0) is 0 and (0 + 1) * 0.5 is 0.5. The upper
    // end gets a tolerance because the constant is only close to pi.
    EXPECT_EQ(applyDimmerCurve(DimmerCurve::sCurve, 0.0f), 0.0f);
    EXPECT_EQ(applyDimmerCurve(DimmerCurve::sCurve, 0.5f), 0.5f);
    EXPECT_NEAR(applyDimmerCurve(DimmerCurve::sCurve, 1.0f), 1.0f, 1e-6f);
    EXPECT_EQ(applyDimmerCurve(DimmerCurve::square, 0.5f), 0.25f);
    EXPECT_EQ(applyDimmerCurve(DimmerCurve::inverseSquare, 0.25f), 0.5f);
    EXPECT_EQ(applyDimmerCurve(DimmerCurve::linear, 0.3f), 0.3f);
    // Single precision with the fixed constant: a byte result must not drift.
    const float quarter = applyDimmerCurve(DimmerCurve::sCurve, 0.25f);
    // Repeats the formula in float, about 0.1464, and compares exactly. Computing in double or
    // with another pi could change the last bit and fail here.
    EXPECT_EQ(quarter, (std::sin((0.25f - 0.5f) * 3.1415925f) + 1.0f) * 0.5f);
}

TEST(FixtureSettingsTest, MovingHeadDecodesLeniently) {
    // Covers three cases at once: a member that is set, a null that falls back to the default, and
    // an unknown member that is ignored.
    const auto partial = Json::parse(R"({"invertPan":true,"panTiltSpeed":null,"extra":1})").get<MovingHeadSettings>();
    auto expected = MovingHeadSettings::defaults;
    expected.invertPan = true;
    EXPECT_EQ(partial, expected);
    // Leniency covers missing and null members only. A value that is present but wrong still
    // throws: an unknown mode, a preset without an id, or a string in place of a bool.
    EXPECT_THROW(Json::parse(R"({"movementMode":"slow"})").get<MovingHeadSettings>(), DecodeError);
    EXPECT_THROW(Json::parse(R"({"positionPresets":[{"name":"A","pan":0,"tilt":0}]})").get<MovingHeadSettings>(),
                 DecodeError);
    EXPECT_THROW(Json::parse(R"({"invertTilt":"yes"})").get<MovingHeadSettings>(), DecodeError);
}

TEST(FixtureSettingsTest, StrictRecordsRequireEveryField) {
    // Only audienceScanning is missing here, so one absent field is enough to fail a strict
    // record.
    EXPECT_THROW(
        Json::parse(R"({"safetyBlankingEnabled":true,"maxPowerPercent":100,"scanSpeed":0.5})").get<LaserSettings>(),
        DecodeError);
    // Strict means that fields are required, not that extras are refused: "colour" is ignored, and
    // 150 is kept although the default maximum is 100.
    const auto laser = Json::parse(R"({"safetyBlankingEnabled":true,"maxPowerPercent":150,"scanSpeed":0.5,
        "audienceScanning":false,"colour":"red"})")
                           .get<LaserSettings>();
    EXPECT_EQ(laser.maxPowerPercent, 150.0f);
    // The string "50" must not be converted to a number.
    EXPECT_THROW(Json::parse(R"({"maxOutputLevel":1,"warmupTimeSeconds":0,"dutyCyclePercent":"50",
        "cooldownSeconds":30})")
                     .get<SmokeMachineSettings>(),
                 DecodeError);
    // A fraction in an integer field must throw, not become 0 by truncation.
    EXPECT_THROW(Json::parse(R"({"maxOutputLevel":1,"warmupTimeSeconds":0.5,"dutyCyclePercent":50,
        "cooldownSeconds":30})")
                     .get<SmokeMachineSettings>(),
                 DecodeError);
}

TEST(FixtureSettingsTest, FloatsAreWrittenAsTheirShortestDecimal) {
    const Json j = HazeMachineSettings::defaults;
    // 0.3f widened to double would print as 0.30000001192092896. The whole text is compared, so
    // the sorted key order is checked as well.
    EXPECT_EQ(j.dump(), R"({"autoMode":true,"burstDurationSeconds":5,"fanSpeedDefault":0.5,"targetHazeLevel":0.3})");
}

// One container per case, with non-default payloads where the record allows.
std::vector<FixtureSettingsContainer> everyCase() {
    ParLightSettings par{DimmerCurve::square, 2.2f};
    // Set member by member, so the fields not named here keep their defaults.
    MovingHeadSettings head;
    head.movementMode = MovementMode::fast;
    head.dimmerCurve = DimmerCurve::sCurve;
    head.positionPresets = {{"p1", "Centre", 0.5f, 0.25f}};
    LaserSettings laser{false, 150.0f, 0.7f, true};
    // The negative duty cycle shows that an out-of-range number passes through storage untouched.
    SmokeMachineSettings smoke{0.8f, 10, -5, 60};
    HazeMachineSettings haze{0.4f, false, 0.6f, 9};
    FlameThrowerSettings flame{0.9f, 2, 12, true};
    StrobeSettings strobe{10.0f, 0.25f, 30, true};
    DimmerPackSettings dimmer{DimmerCurve::inverseSquare, true, 0.1f, 0.9f};
    LEDBarSettings bar{SegmentMode::chase, DimmerCurve::square, 1.8f, true};
    SpotLightSettings spot{DimmerCurve::linear, 0.2f, 0.4f, ShutterBehavior::mechanical};
    EffectFixtureSettings effect{80.0f, 60.0f, false};
    // The escaped bytes are UTF-8 outside ASCII, to check that free text survives dump and parse.
    OtherFixtureSettings other{DimmerCurve::square, "rig notes \xE2\x9C\x93"};
    using C = FixtureSettingsContainer;
    // Keep this in Case order: CategoryCurveAndGamma matches its expected values to these
    // containers by position.
    return {C(par),   C(head),   C(laser), C(smoke), C(haze),   C(flame),
            C(strobe), C(dimmer), C(bar),   C(spot),  C(effect), C(other)};
}

TEST(FixtureSettingsContainerTest, EveryCaseRoundTripsThroughJson) {
    const auto containers = everyCase();
    // A new case must be added to everyCase() by hand, and this count changed with it.
    ASSERT_EQ(containers.size(), 12u);
    for (const auto& container : containers) {
        const Json j = container;
        // A fatal assertion, because the next checks dereference j.begin() and need a member to be
        // there.
        ASSERT_EQ(j.size(), 1u);
        EXPECT_EQ(j.begin().key(), container.caseName());
        EXPECT_TRUE(j.begin()->contains("_0"));
        // Goes through text and back, so a float that lost precision when printed would make the
        // containers unequal.
        EXPECT_EQ(decodeFixtureSettingsContainer(Json::parse(j.dump())), container) << j.dump();
    }
    // Covers categories that share a record, such as blinder, which everyCase() cannot tell apart
    // from parLight.
    for (auto category : allFixtureCategories()) {
        const auto defaults = FixtureSettingsContainer::defaultSettings(category);
        EXPECT_EQ(decodeFixtureSettingsContainer(Json(defaults)), defaults);
    }
    // The integer 1 in the expected text equals the stored 1.0, as the JSON library compares
    // numbers by value across integer and floating types.
    EXPECT_EQ(Json(FixtureSettingsContainer(FixtureCategory::parLight)),
              Json::parse(R"({"parLight":{"_0":{"dimmerCurve":"linear","gammaCorrection":1}}})"));
}

TEST(FixtureSettingsContainerTest, DecodeFailures) {
    struct Case {
        const char* json;
        const char* message;
    };
    // Each message is a fragment to look for, since the real text may carry a path in front. The
    // second entry shows that members are counted before their values are looked at: both values
    // are numbers, yet the count is what gets reported.
    const std::vector<Case> cases = {
        {"{}", "Invalid number of keys found, expected one."},
        {R"({"parLight":1,"ledBar":2})", "Invalid number of keys found, expected one."},
        {R"({"ParLight":{"_0":{}}})", "Invalid number of keys found, expected one."},
        {R"({"dimmer":{"_0":{}}})", "Invalid number of keys found, expected one."},
        {R"({"parLight":{}})", "Missing field \"_0\""},
        {R"({"laser":{"_0":{}}})", "Missing field \"safetyBlankingEnabled\""},
        {R"({"parLight":{"_0":{"dimmerCurve":"Linear","gammaCorrection":1}}})", "invalid String value Linear"},
        {"[]", "FixtureSettingsContainer"},
    };
    for (const auto& c : cases) {
        try {
            decodeFixtureSettingsContainer(Json::parse(c.json));
            // Runs only if decoding did not throw, which would otherwise pass unnoticed.
            ADD_FAILURE() << "decoded " << c.json;
        } catch (const DecodeError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.json << ": " << e.what();
        }
    }
    // One known case beside an unknown member is accepted, as only known names are counted.
    const auto strobe = decodeFixtureSettingsContainer(Json::parse(
        R"({"colour":1,"strobe":{"_0":{"maxFrequencyHz":15,"minIntensity":0.5,"defaultFlashDurationMs":50,
        "photosensitivityMode":false}}})"));
    EXPECT_EQ(strobe, FixtureSettingsContainer(FixtureCategory::strobe));
    // An empty record works for the moving head, while the same empty object fails for the laser
    // in the table above.
    const auto head = decodeFixtureSettingsContainer(Json::parse(R"({"movingHead":{"_0":{}}})"));
    EXPECT_EQ(head, FixtureSettingsContainer(FixtureCategory::movingHead));
}

TEST(FixtureSettingsContainerTest, CategoryCurveAndGamma) {
    struct Case {
        FixtureCategory from;
        FixtureCategory reported;
    };
    // The first three rows are categories that borrow another's record and so report that other
    // category. The last two report themselves.
    for (const auto& c : std::vector<Case>{{FixtureCategory::blinder, FixtureCategory::parLight},
                                           {FixtureCategory::cycLight, FixtureCategory::parLight},
                                           {FixtureCategory::profileSpot, FixtureCategory::spotLight},
                                           {FixtureCategory::hazeMachine, FixtureCategory::hazeMachine},
                                           {FixtureCategory::other, FixtureCategory::other}})
        EXPECT_EQ(FixtureSettingsContainer(c.from).category(), c.reported);

    const auto containers = everyCase();
    // One entry per container from everyCase(). Entries such as laser at index 2 are linear
    // because the record has no curve, while spotLight at index 9 holds linear itself.
    const std::vector<DimmerCurve> curves = {DimmerCurve::square, DimmerCurve::sCurve,        DimmerCurve::linear,
                                             DimmerCurve::linear, DimmerCurve::linear,        DimmerCurve::linear,
                                             DimmerCurve::linear, DimmerCurve::inverseSquare, DimmerCurve::square,
                                             DimmerCurve::linear, DimmerCurve::linear,        DimmerCurve::square};
    // Only index 0 (parLight) and index 8 (ledBar) carry a gamma. The others must report exactly
    // 1.
    const std::vector<float> gammas = {2.2f, 1, 1, 1, 1, 1, 1, 1, 1.8f, 1, 1, 1};
    for (std::size_t i = 0; i < containers.size(); ++i) {
        EXPECT_EQ(containers[i].dimmerCurve(), curves[i]) << containers[i].caseName();
        EXPECT_EQ(containers[i].gammaCorrection(), gammas[i]) << containers[i].caseName();
    }
}

}  // namespace
}  // namespace velumbra
