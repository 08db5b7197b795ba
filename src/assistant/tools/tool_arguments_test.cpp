/*
 * Checks the lenient argument readers against small JSON texts: which kinds each reader accepts,
 * where the integer and float limits lie, and how lists and channel values treat odd members. The
 * texts go through the real parser, so the way a number is written decides whether it arrives as
 * signed, unsigned or floating.
 */
#include "assistant/tools/tool_arguments.h"

#include <gtest/gtest.h>

#include <limits>

using namespace velumbra;
using namespace velumbra::ToolArguments;

namespace {

Json argsOf(const char* text) {
    return parseJson(text);
}

}  // namespace

// One object holds a value of each kind, and the readers are pointed at both matching and foreign
// keys.
TEST(ToolArguments, KindsReadOnlyFromTheirOwnJsonKind) {
    const Json args = argsOf(R"({"s": "x", "empty": "", "i": 2, "f": 2.0, "half": 2.5, "neg": -3, "big": 9223372036854775807,
        "huge": 9223372036854775808, "bigf": 1e19, "t": true, "n": null, "o": {}, "a": [], "numtext": "2"})");
    EXPECT_EQ(readString(args, "s"), "x");
    // An empty text is present, not absent.
    EXPECT_EQ(readString(args, "empty"), "");
    EXPECT_EQ(readString(args, "i"), std::nullopt);
    EXPECT_EQ(readString(args, "n"), std::nullopt);
    EXPECT_EQ(readString(args, "missing"), std::nullopt);

    EXPECT_EQ(readInteger(args, "i"), 2);
    EXPECT_EQ(readInteger(args, "f"), 2);
    EXPECT_EQ(readInteger(args, "half"), std::nullopt);
    EXPECT_EQ(readInteger(args, "neg"), -3);
    // The largest signed value still reads; "huge" is one more, which the parser stores as
    // unsigned and the reader must refuse rather than wrap.
    EXPECT_EQ(readInteger(args, "big"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(readInteger(args, "huge"), std::nullopt);
    // 1e19 is a whole number but lies above 2^63, about 9.22e18, so the floating path refuses it.
    EXPECT_EQ(readInteger(args, "bigf"), std::nullopt);
    EXPECT_EQ(readInteger(args, "t"), std::nullopt);
    EXPECT_EQ(readInteger(args, "numtext"), std::nullopt);

    EXPECT_EQ(readNumber(args, "half"), 2.5);
    EXPECT_EQ(readNumber(args, "i"), 2.0);
    EXPECT_EQ(readNumber(args, "t"), std::nullopt);
    EXPECT_EQ(readNumber(args, "numtext"), std::nullopt);

    EXPECT_EQ(readBoolean(args, "t"), true);
    EXPECT_EQ(readBoolean(args, "i"), std::nullopt);

    EXPECT_NE(readObject(args, "o"), nullptr);
    EXPECT_EQ(readObject(args, "a"), nullptr);
    EXPECT_NE(readArray(args, "a"), nullptr);
    EXPECT_EQ(readArray(args, "o"), nullptr);

    // The same null key tells the two lookups apart: present for hasKey, absent for member.
    EXPECT_TRUE(hasKey(args, "n"));
    EXPECT_EQ(member(args, "n"), nullptr);
    EXPECT_FALSE(hasKey(args, "missing"));
    // Arguments that are not an object read as empty.
    EXPECT_EQ(readString(Json::array({"s"}), "s"), std::nullopt);
}

TEST(ToolArguments, ListsAndMapsRefuseOneMemberOfAnotherKind) {
    const Json args = argsOf(R"({"objs": [{}, {"a": 1}], "mixed": [{}, 5], "none": [], "texts": ["a", "b"],
        "badtexts": ["a", 1], "map": {"x": {}, "y": {}}, "badmap": {"x": {}, "y": "z"}})");
    // The assertion must stop the test on failure, because the next line dereferences the
    // optional.
    ASSERT_TRUE(readObjectArray(args, "objs"));
    EXPECT_EQ(readObjectArray(args, "objs")->size(), 2u);
    EXPECT_EQ(readObjectArray(args, "mixed"), std::nullopt);
    // An empty array is a valid list of no objects, unlike the refused "mixed".
    ASSERT_TRUE(readObjectArray(args, "none"));
    EXPECT_TRUE(readObjectArray(args, "none")->empty());
    EXPECT_EQ(readStringArray(args, "texts"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(readStringArray(args, "badtexts"), std::nullopt);
    EXPECT_NE(readObjectOfObjects(args, "map"), nullptr);
    EXPECT_EQ(readObjectOfObjects(args, "badmap"), nullptr);
    // An array of objects is no map, although its elements have the right kind.
    EXPECT_EQ(readObjectOfObjects(args, "objs"), nullptr);
}

// The cases pass through each branch of channelByte: whole numbers, unsigned values above the
// signed range, other numbers, and kinds that are refused.
TEST(ToolArguments, ChannelByteClampsWholeNumbersAndRoundsOthersHalfAwayFromZero) {
    const struct {
        const char* json;
        std::optional<std::uint8_t> byte;
    } cases[] = {
        {"0", 0},       {"255", 255},  {"300", 255},  {"-4", 0},     {"127.5", 128},
        {"127.4", 127}, {"2.5", 3},    {"-2.5", 0},   {"-0.4", 0},   {"255.4", 255},
        {"255.5", 255}, {"1e300", 255}, {"-1e300", 0}, {"9223372036854775808", 255}, {"18446744073709551615", 255},
        {"-9223372036854775808", 0}, {"\"7\"", std::nullopt}, {"true", std::nullopt}, {"null", std::nullopt},
        {"{}", std::nullopt},
    };
    // Streams the JSON text so that a failure names its case.
    for (const auto& c : cases)
        EXPECT_EQ(channelByte(parseJson(c.json)), c.byte) << c.json;
}

TEST(ToolArguments, SinglePrecisionNumbersMustStayFinite) {
    const Json args = argsOf(R"({"ok": 0.5, "max": 3.4028234663852886e38, "over": 1e39, "under": -1e39})");
    EXPECT_EQ(readFloat(args, "ok"), 0.5f);
    // "max" is the largest float written as a double; the limit is inclusive, so it reads back
    // exactly.
    EXPECT_EQ(readFloat(args, "max"), std::numeric_limits<float>::max());
    EXPECT_EQ(readFloat(args, "over"), std::nullopt);
    EXPECT_EQ(readFloat(args, "under"), std::nullopt);
    // Double precision holds it.
    EXPECT_EQ(readNumber(args, "over"), 1e39);
}
