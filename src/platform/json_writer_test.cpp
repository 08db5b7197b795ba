#include "platform/json_writer.h"

#include <gtest/gtest.h>

#include <limits>

using namespace velumbra;

TEST(JsonWriter, CompactWithEscapedSolidusAndRawUtf8) {
    EXPECT_EQ(writeJson(Json{{"a", "x/y — z"}, {"b", Json::array({1, "q\"\\\n"})}}),
              "{\"a\":\"x\\/y — z\",\"b\":[1,\"q\\\"\\\\\\n\"]}");
    EXPECT_THROW(writeJson(Json(std::numeric_limits<double>::quiet_NaN())), EncodeError);
    // Bytes that are not UTF-8 are replaced, or refused when asked to be strict.
    EXPECT_EQ(writeJson(Json("a\xff")), "\"a\xef\xbf\xbd\"");
    EXPECT_THROW(writeJson(Json("a\xff"), true), EncodeError);
}
