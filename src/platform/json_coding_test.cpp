/*
 * Checks the JSON helpers from the outside, mostly with tables that pair an input text with the
 * decoded value or the exact error message. Sample and Shade stand in for an application record
 * and enum: their conversions call the helpers, so decoding a Sample exercises required fields,
 * optional fields and enum names together. Later tests call the number, nesting and payload-case
 * helpers directly at the edges of their ranges. In the tables an empty optional means that
 * decoding must throw DecodeError, or that a field is expected to be missing. The tests share only
 * these types and no state, so they can run in any order.
 */
#include "platform/json_coding.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velumbra {
namespace {

enum class Shade { warm, coldWhite, uv };
// The order of the pairs matters as well as the names: allCases<Shade>() is expected to return the
// values in this order.
VELUMBRA_JSON_ENUM(Shade, {{Shade::warm, "warm"}, {Shade::coldWhite, "coldWhite"}, {Shade::uv, "uv"}})

struct Sample {
    std::string name;
    std::optional<std::string> note;
    // An empty list and no list are different values here, and both must survive a round trip.
    std::optional<std::vector<int>> tags;
    int count = 0;
    Shade shade = Shade::warm;
};

// The JSON library finds this by its name and argument types when a Json is built from a Sample.
// The assignment replaces whatever j held, so it must come before the putOptional calls that add
// to the object.
void to_json(Json& j, const Sample& s) {
    j = Json{{"name", s.name}, {"count", s.count}, {"shade", s.shade}};
    putOptional(j, "note", s.note);
    putOptional(j, "tags", s.tags);
}

// Fields are read in this order and the first bad one throws, so the order decides which error a
// document with several faults reports. A value that is not an object already fails at "name".
void from_json(const Json& j, Sample& s) {
    s.name = requireField<std::string>(j, "name");
    s.count = requireField<int>(j, "count");
    s.shade = requireField<Shade>(j, "shade");
    s.note = optionalField<std::string>(j, "note");
    s.tags = optionalField<std::vector<int>>(j, "tags");
}

TEST(JsonEnum, NamesAreExactAndUnknownNamesFail) {
    struct Case {
        const char* text;
        // Without a value the text must be refused.
        std::optional<Shade> expected;
    };
    const Case cases[] = {
        {"warm", Shade::warm}, {"coldWhite", Shade::coldWhite}, {"uv", Shade::uv},
        {"Warm", std::nullopt}, {"coldwhite", std::nullopt}, {"", std::nullopt}, {"infrared", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.expected) {
            EXPECT_EQ(Json(c.text).get<Shade>(), *c.expected);
            // Encoding must give back the same text, so a name cannot be accepted in one direction
            // only.
            EXPECT_EQ(Json(*c.expected), Json(c.text));
        } else {
            EXPECT_THROW(Json(c.text).get<Shade>(), DecodeError);
        }
    }
    // The table above already demands that this name throws; this block checks the wording.
    try {
        Json("infrared").get<Shade>();
    } catch (const DecodeError& e) {
        EXPECT_STREQ(e.what(), "Cannot initialize Shade from invalid String value infrared");
    }
    // 2 is the underlying value of Shade::uv, yet a number must not be taken for a case.
    EXPECT_THROW(Json(2).get<Shade>(), DecodeError);
    EXPECT_EQ(allCases<Shade>(), (std::vector<Shade>{Shade::warm, Shade::coldWhite, Shade::uv}));
}

TEST(JsonRecord, OptionalFieldsAbsentNullAndEmptyAreDistinct) {
    struct Case {
        const char* json;
        std::optional<std::string> note;
        std::optional<std::vector<int>> tags;
        // Keys appear in alphabetical order because the library's default object type sorts them,
        // whatever order the input had.
        const char* reencoded;
    };
    // A null field decodes like an absent one and is left out when written again, while "" and []
    // are kept. The key "unknown" is ignored on reading and so is lost on writing.
    const Case cases[] = {
        {R"({"name":"a","count":1,"shade":"uv"})", std::nullopt, std::nullopt,
         R"({"count":1,"name":"a","shade":"uv"})"},
        {R"({"name":"a","count":1,"shade":"uv","note":null,"tags":null})", std::nullopt, std::nullopt,
         R"({"count":1,"name":"a","shade":"uv"})"},
        {R"({"name":"a","count":1,"shade":"uv","note":"","tags":[]})", std::string(), std::vector<int>{},
         R"({"count":1,"name":"a","note":"","shade":"uv","tags":[]})"},
        {R"({"name":"a","count":1,"shade":"uv","note":"x","unknown":{"deep":true}})", std::string("x"),
         std::nullopt, R"({"count":1,"name":"a","note":"x","shade":"uv"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto sample = Json::parse(c.json).get<Sample>();
        EXPECT_EQ(sample.note, c.note);
        EXPECT_EQ(sample.tags, c.tags);
        EXPECT_EQ(Json(sample).dump(), c.reencoded);
    }
}

TEST(JsonRecord, StrictDecodeFailures) {
    struct Case {
        const char* json;
        const char* message;
    };
    // Each document has one fault, so the message is not a matter of reading order. For 1.5,
    // "name" decodes first, then "count" throws with its field name in front. The array in the
    // last row has no field to blame, so its message carries no prefix.
    const Case cases[] = {
        {R"({"count":1,"shade":"uv"})", "Missing field \"name\""},
        {R"({"name":"a","count":1.5,"shade":"uv"})", "Field \"count\": expected an integer"},
        {R"({"name":"a","count":"1","shade":"uv"})", "Field \"count\": expected an integer"},
        {R"({"name":"a","count":true,"shade":"uv"})", "Field \"count\": expected an integer"},
        {R"({"name":"a","count":1,"shade":"UV"})",
         "Field \"shade\": Cannot initialize Shade from invalid String value UV"},
        {R"({"name":5,"count":1,"shade":"uv"})", "Field \"name\": expected a String"},
        {R"([1,2])", "Expected an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            Json::parse(c.json).get<Sample>();
            // Reached only if decoding succeeded; without it such a row would pass unnoticed.
            ADD_FAILURE() << "decoded";
        } catch (const DecodeError& e) {
            // The conversion to std::string makes this compare text; two char pointers would be
            // compared by address.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(JsonScalars, IntegerStrictness) {
    struct Case {
        const char* json;
        std::optional<int> asInt;
        std::optional<std::uint8_t> asByte;
    };
    // What counts is the value, not the spelling: 2.0 and 1e3 are whole numbers and decode, 2.5
    // does not. 256 and 1000 fit an int but exceed the byte's 255, -1 lies below its 0, and
    // 3000000000 exceeds the int limit of 2147483647.
    const Case cases[] = {
        {"0", 0, 0},          {"255", 255, 255},          {"256", 256, std::nullopt},
        {"-1", -1, std::nullopt}, {"2.0", 2, 2},          {"2.5", std::nullopt, std::nullopt},
        {"1e3", 1000, std::nullopt}, {"true", std::nullopt, std::nullopt},
        {"\"7\"", std::nullopt, std::nullopt}, {"null", std::nullopt, std::nullopt},
        {"3000000000", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const Json j = Json::parse(c.json);
        if (c.asInt)
            EXPECT_EQ(decodeInteger<int>(j), *c.asInt);
        else
            EXPECT_THROW(decodeInteger<int>(j), DecodeError);
        if (c.asByte)
            EXPECT_EQ(decodeInteger<std::uint8_t>(j), *c.asByte);
        else
            EXPECT_THROW(decodeInteger<std::uint8_t>(j), DecodeError);
    }
}

// Integers written with a fraction reach the bounds of 64-bit types, where double(INT64_MAX)
// is 2^63 and does not fit.
TEST(JsonScalars, SixtyFourBitBoundsWrittenAsFloats) {
    const Json twoTo63 = std::ldexp(1.0, 63);
    const Json twoTo64 = std::ldexp(1.0, 64);
    const Json minus2To63 = -std::ldexp(1.0, 63);
    // Doubles just beyond 2^63 in size are 2048 apart, so subtracting 1 would round back to -2^63.
    // 4096 is two whole steps and gives a value truly below the minimum.
    const Json belowMin = -std::ldexp(1.0, 63) - 4096.0;
    // Just under 2^63 doubles are 1024 apart, which gives 2^63 - 1024 = 9223372036854774784. Under
    // 2^64 the step is 2048, which gives 18446744073709549568.
    const Json largestBelow2To63 = std::nextafter(std::ldexp(1.0, 63), 0.0);
    const Json largestBelow2To64 = std::nextafter(std::ldexp(1.0, 64), 0.0);

    EXPECT_THROW(decodeInteger<std::int64_t>(twoTo63), DecodeError);
    EXPECT_THROW(decodeInteger<std::int64_t>(belowMin), DecodeError);
    // The lower bound is inclusive: -2^63 is exact as a double and is the smallest int64. The
    // upper bound 2^63 is one past the largest, so it is refused.
    EXPECT_EQ(decodeInteger<std::int64_t>(minus2To63), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(decodeInteger<std::int64_t>(largestBelow2To63), std::int64_t(9223372036854774784));
    EXPECT_THROW(decodeInteger<std::uint64_t>(twoTo64), DecodeError);
    EXPECT_THROW(decodeInteger<std::uint64_t>(Json(-1.0)), DecodeError);
    EXPECT_EQ(decodeInteger<std::uint64_t>(twoTo63), std::uint64_t(1) << 63);
    EXPECT_EQ(decodeInteger<std::uint64_t>(largestBelow2To64), std::uint64_t(18446744073709549568u));
    EXPECT_THROW(decodeInteger<std::int32_t>(Json(2147483648.0)), DecodeError);
    EXPECT_EQ(decodeInteger<std::int32_t>(Json(-2147483648.0)), std::numeric_limits<std::int32_t>::min());
    try {
        // The second argument names the value and becomes the start of the message.
        decodeInteger<std::int64_t>(twoTo63, "Field \"version\"");
        ADD_FAILURE() << "2^63 decoded";
    } catch (const DecodeError& e) {
        EXPECT_STREQ(e.what(), "Field \"version\": number does not fit");
    }
}

TEST(JsonScalars, FloatsOutsideTheirRangeAreRefused) {
    EXPECT_EQ(decodeValue<float>(Json(0.25)), 0.25f);
    EXPECT_EQ(decodeValue<float>(Json(double(std::numeric_limits<float>::max()))), std::numeric_limits<float>::max());
    EXPECT_EQ(decodeValue<float>(Json(-double(std::numeric_limits<float>::max()))), -std::numeric_limits<float>::max());
    EXPECT_EQ(decodeValue<float>(Json(1e-50)), 0.0f);  // underflow is a tiny number, not an error
    // 3.5e38 lies only a little above the largest float, about 3.4028e38, so it tests the limit
    // more closely than 1e39 does.
    for (const double outside : {1e39, -1e39, 3.5e38}) {
        SCOPED_TRACE(outside);
        try {
            decodeValue<float>(Json(outside), "Field \"intensity\"");
            ADD_FAILURE() << "decoded";
        } catch (const DecodeError& e) {
            EXPECT_STREQ(e.what(), "Field \"intensity\": number does not fit");
        }
    }
    // The limit belongs to the target type: the number refused as a float is fine as a double.
    EXPECT_EQ(decodeValue<double>(Json(1e39)), 1e39);
}

// Text nested deeper than the limit is refused before anything walks it; the depth counts
// arrays and objects alike, and the same rule holds for CBOR.
TEST(JsonInput, ParseRefusesDeepNestingAndMalformedText) {
    // Builds text with exactly `depth` containers around a 1, objects at even levels and arrays at
    // odd ones; nested(2) is {"a":[1]}. The second loop counts down so that the innermost
    // container closes first.
    const auto nested = [](std::size_t depth) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i)
            text += i % 2 ? "[" : "{\"a\":";
        text += "1";
        for (std::size_t i = depth; i-- > 0;)
            text += i % 2 ? "]" : "}";
        return text;
    };
    // The limit itself is still allowed; one level more is not.
    EXPECT_EQ(parseJson(nested(kMaxJsonDepth)).dump(), Json::parse(nested(kMaxJsonDepth)).dump());
    EXPECT_THROW(parseJson(nested(kMaxJsonDepth + 1)), DecodeError);
    EXPECT_THROW(parseJson(std::string(200'000, '[')), DecodeError);
    // A second argument replaces the default limit: three levels fail against 2 and pass against
    // 3.
    EXPECT_THROW(parseJson(nested(3), 2), DecodeError);
    EXPECT_NO_THROW(parseJson(nested(3), 3));

    // Mixes the value kinds, with empty containers and the largest uint64, which a detour through
    // double would change.
    const Json sample = Json::parse(R"({"b":[1,-2,2.5,"x",null,true,{"c":{}}],"a":{"k":[]},"u":18446744073709551615})");
    EXPECT_EQ(parseJson(sample.dump()), sample);
    const auto cbor = Json::to_cbor(sample);
    EXPECT_EQ(parseCbor(std::string_view(reinterpret_cast<const char*>(cbor.data()), cbor.size())), sample);
    // Built with the library's own parser, since parseJson would refuse this depth before
    // parseCbor could be tried.
    const auto deepCbor = Json::to_cbor(Json::parse(nested(kMaxJsonDepth + 1)));
    EXPECT_THROW(parseCbor(std::string_view(reinterpret_cast<const char*>(deepCbor.data()), deepCbor.size())),
                 DecodeError);
    // 100,000 nested indefinite-length CBOR arrays (0x9f) would recurse once per level.
    EXPECT_THROW(parseCbor(std::string(100'000, '\x9f')), DecodeError);

    // In order: no text, an unclosed object, a trailing comma, text after the value, a number too
    // large for a double, and half of a surrogate pair.
    for (const char* bad : {"", "{", "[1,]", "{\"a\":1} x", "1e400", "\"\\ud800\""}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseJson(bad), DecodeError);
    }
    // Duplicate keys keep the last value, as the library's own parser does.
    EXPECT_EQ(parseJson(R"({"a":1,"a":2})"), Json::parse(R"({"a":1,"a":2})"));
}

TEST(JsonScalars, NonFiniteNumbersAreNeverWritten) {
    EXPECT_THROW(finiteForJson(std::nan("")), EncodeError);
    // The infinity sits in an array inside an object, so checking the top value alone would miss
    // it. The library's own dump would write it as null.
    EXPECT_THROW(dumpJson(Json{{"a", Json::array({1.0, INFINITY})}}), EncodeError);
    EXPECT_EQ(dumpJson(Json{{"a", 0.5}}), R"({"a":0.5})");
    // The optional does hold a value, so it must be refused and not skipped as absent.
    std::optional<double> nan = std::nan("");
    Json j = Json::object();
    EXPECT_THROW(putOptional(j, "x", nan), EncodeError);
}

TEST(JsonPayloadEnum, RoundTripAndMalformedShapes) {
    // A single unnamed payload is wrapped under "_0", whereas encodeCaseFields puts named fields
    // straight into the case's object.
    const Json encoded = encodeCase("setColor", Json{{"r", 255}});
    EXPECT_EQ(encoded.dump(), R"({"setColor":{"_0":{"r":255}}})");
    const auto decoded = decodeCase(encoded, "Action");
    EXPECT_EQ(decoded.name, "setColor");
    EXPECT_EQ(decoded.payload(), (Json{{"r", 255}}));

    const Json fields = encodeCaseFields("move", Json{{"pan", 0.5}});
    EXPECT_EQ(decodeCase(fields, "Action").body->at("pan"), 0.5);
    EXPECT_EQ(encodeCaseFields("stop").dump(), R"({"stop":{}})");
    // A case without fields has no "_0", so asking for its payload is an error.
    EXPECT_THROW(decodeCase(encodeCaseFields("stop"), "Action").payload(), DecodeError);

    // A case is an object with exactly one key whose value is an object; each of these breaks one
    // part of that.
    for (const char* bad : {R"({})", R"({"a":{},"b":{}})", R"({"a":1})", R"("a")", R"([{"a":{}}])"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(decodeCase(Json::parse(bad), "Action"), DecodeError);
    }
}

}  // namespace
}  // namespace velumbra
