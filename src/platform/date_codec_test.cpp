/*
 * Pins down DateCodec by exact comparison, since the codec has two text directions and three JSON
 * forms that must agree on one number: seconds since 2001. The cases go from ISO text alone,
 * through JSON values in a chosen form and the either-form reader, to document time stamps. Each
 * test calls the codec directly and shares no state, so they run in any order.
 */
#include "platform/date_codec.h"

#include "platform/document_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velumbra {
namespace {

// 2001 starts 978,307,200 seconds after 1970, so the header's limits shift by that much:
// 253,402,300,799 becomes 252,423,993,599 here. The last two cases are therefore the first and
// last second that can be written.
TEST(DateCodec, IsoTextRoundTripsInUtcWholeSeconds) {
    struct Case {
        double seconds;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "2001-01-01T00:00:00Z"},
        {0.9, "2001-01-01T00:00:00Z"},  // fractions are not written
        {-1.0, "2000-12-31T23:59:59Z"},
        {-978307200.0, "1970-01-01T00:00:00Z"},
        {796444200.0, "2026-03-29T02:30:00Z"},  // inside the hour a DST change skips in Europe
        {-63113904000.0, "0001-01-01T00:00:00Z"},
        {252423993599.0, "9999-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateCodec::toIso8601(c.seconds), c.text) << c.seconds;
        // Reading gives back the floor, not the input: 0.9 is written as second 0 and comes back
        // as 0.0.
        EXPECT_EQ(DateCodec::fromIso8601(c.text), std::floor(c.seconds)) << c.text;
    }
}

TEST(DateCodec, ReadsOffsetsAndRefusesWhatIsNotAnInternetDateTime) {
    // The offset is subtracted to reach UTC: 01:30 at +01:30 is 00:00, and 22:00 at -02:00 is
    // midnight of the next day.
    EXPECT_EQ(DateCodec::fromIso8601("2001-01-01T01:30:00+01:30"), 0.0);
    EXPECT_EQ(DateCodec::fromIso8601("2000-12-31T22:00:00-02:00"), 0.0);
    // The last entry starts with a full-width digit, so only ASCII digits may count.
    for (const char* bad : {"2001-01-01T00:00:00.5Z", "2001-01-01 00:00:00Z", "2001-01-01T00:00:00", "2001-02-29T00:00:00Z",
                            "2001-13-01T00:00:00Z", "2001-01-01T24:00:00Z", "0000-01-01T00:00:00Z", "20010101T000000Z",
                            "2001-01-01T00:00:00+0100", "", "２001-01-01T00:00:00Z"})
        EXPECT_FALSE(DateCodec::fromIso8601(bad).has_value()) << bad;
}

TEST(DateCodec, JsonFormsAndTheCloudReadersFallback) {
    EXPECT_EQ(DateCodec::encode(12.25, DateForm::referenceSeconds), Json(12.25));
    EXPECT_EQ(DateCodec::encode(12.25, DateForm::iso8601), Json("2001-01-01T00:00:12Z"));
    EXPECT_EQ(DateCodec::decode(Json(12.25), DateForm::referenceSeconds), 12.25);
    EXPECT_THROW(DateCodec::decode(Json("2001-01-01T00:00:12Z"), DateForm::referenceSeconds), DecodeError);
    EXPECT_THROW(DateCodec::decode(Json(12), DateForm::iso8601), DecodeError);
    // 1e300 is finite, so this needs the range check and not just a test for infinity.
    EXPECT_THROW(DateCodec::decode(Json(1e300), DateForm::referenceSeconds), DecodeError);
    EXPECT_THROW(DateCodec::encode(std::numeric_limits<double>::infinity(), DateForm::referenceSeconds), EncodeError);
    EXPECT_THROW(DateCodec::toIso8601(1e300), EncodeError);

    // Starts as true so that the first call must actively clear it.
    bool legacy = true;
    EXPECT_EQ(DateCodec::decodeEither(Json("2001-01-01T00:00:12Z"), &legacy), 12.0);
    EXPECT_FALSE(legacy);
    EXPECT_EQ(DateCodec::decodeEither(Json(12.5), &legacy), 12.5);
    EXPECT_TRUE(legacy);
    EXPECT_THROW(DateCodec::decodeEither(Json("yesterday")), DecodeError);
}

// Doubles near 796444200 lie about 0.12 microseconds apart, so a stamp kept to the microsecond can
// still lead back to the same double; one kept to the millisecond would lose .000456.
TEST(DateCodec, DocumentTimeStampsKeepTheSecondsOfTheDate) {
    // The Unix epoch, a whole date and a present-day date with a fraction all come back equal.
    for (double seconds : {-978307200.0, 0.0, 796444200.0, 796444200.123456}) {
        const Json stored = DateCodec::encode(seconds, DateForm::documentTimestamp);
        EXPECT_TRUE(isTimestampValue(stored));
        EXPECT_EQ(DateCodec::decode(stored, DateForm::documentTimestamp), seconds);
    }
    EXPECT_EQ(DateCodec::encode(-978307200.0, DateForm::documentTimestamp), Json(Timestamp{0, 0}));
    EXPECT_THROW(DateCodec::decode(Json(12.5), DateForm::documentTimestamp), DecodeError);
    EXPECT_THROW(DateCodec::encode(std::nan(""), DateForm::documentTimestamp), EncodeError);
}

}  // namespace
}  // namespace velumbra
