/*
 * Runs the request parameter readers over JSON text and compares what comes back. The main test
 * drives a table with one row per value and one column per kind of result. It goes through
 * outcome, which folds a refusal and an empty optional into the same null, so a required form and
 * its optional form can share a column. The remaining tests pin the error texts, the list length
 * limit and the accepted UUID spelling.
 */
#include "bridge/mcp_bridge_replies.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace velumbra {
namespace mcp_bridge_params_test {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

// What one reader made of a value: its result as JSON, or null when it refused (required) or
// found nothing (optional).
template <typename F>
Json outcome(F read) {
    // Only the readers' own exception becomes null; another type escapes and fails the test.
    try {
        const auto value = read();
        // Chosen at compile time: a result with has_value() is an optional and gets unwrapped,
        // while a plain value goes straight to JSON.
        if constexpr (requires { value.has_value(); }) {
            if (!value)
                return nullptr;
            return Json(*value);
        } else {
            return Json(value);
        }
    } catch (const MCPHandlerError& e) {
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
        // return a Json.
        EXPECT_EQ(e.status(), 400);
        return nullptr;
    }
}

// Rows fill these fields by position, so their order must match the table below. A null in a
// column means that the reader yields nothing for that value.
struct ReaderRow {
    const char* value;  // JSON text under "k"; nullptr: the key is absent
    Json asString;
    // Takes a number only when it is whole and fits int64: 3.0 gives 3, while 12.5 and 2^63 give
    // nothing. Booleans count as 1 and 0.
    Json asInt;
    // Inexact values must be written as float literals: -7.9f widened to double is not the double
    // -7.9, and the comparison is exact.
    Json asFloat;
    Json asDouble;
    // Fractions drop toward zero and large values stop at the int64 limits: 12.5 gives 12, -7.9
    // gives -7 and 1e300 gives the largest int64.
    Json asTruncated;
    Json asBoolean;  // the JSON-boolean-only form
    Json asFlag;     // optionalBool: numbers as "not zero"
    Json asStrings;
};

TEST(MCPBridgeParamsTable, EveryReaderOverOneTableOfValues) {
    const Json n = nullptr;
    // Covers the JSON types along with the edges of int64 and float. In the 1e39 row the value
    // lies beyond float's largest, about 3.4e38, so the float column is null while the double
    // column keeps it.
    const std::vector<ReaderRow> rows = {
        {nullptr, n, n, n, n, n, n, n, n},
        {"null", n, n, n, n, n, n, n, n},
        {R"("")", "", n, n, n, n, n, n, n},
        {R"("0.5")", "0.5", n, n, n, n, n, n, n},
        {R"("true")", "true", n, n, n, n, n, n, n},
        {"12", n, 12, 12.0, 12.0, 12, n, true, n},
        {"12.5", n, n, 12.5, 12.5, 12, n, true, n},
        {"3.0", n, 3, 3.0, 3.0, 3, n, true, n},
        {"-7.9", n, n, -7.9f, -7.9, -7, n, true, n},
        {"0", n, 0, 0.0, 0.0, 0, n, false, n},
        {"true", n, 1, 1.0, 1.0, 1, true, true, n},
        {"false", n, 0, 0.0, 0.0, 0, false, false, n},
        {"9223372036854775807", n, kInt64Max, 9223372036854775807.0f, 9223372036854775807.0, kInt64Max, n, true, n},
        {"-9223372036854775808", n, kInt64Min, -9223372036854775808.0f, -9223372036854775808.0, kInt64Min, n, true, n},
        // 2^63: one past the largest, written as an integer and as a fraction.
        {"9223372036854775808", n, n, 9223372036854775808.0f, 9223372036854775808.0, kInt64Max, n, true, n},
        {"9.223372036854775808e18", n, n, 9223372036854775808.0f, 9223372036854775808.0, kInt64Max, n, true, n},
        {"1e39", n, n, n, 1e39, kInt64Max, n, true, n},
        {"1e300", n, n, n, 1e300, kInt64Max, n, true, n},
        {"-1e300", n, n, n, -1e300, kInt64Min, n, true, n},
        {"{}", n, n, n, n, n, n, n, n},
        {R"({"a":1})", n, n, n, n, n, n, n, n},
        {"[]", n, n, n, n, n, n, n, Json::array()},
        {R"(["b","a"])", n, n, n, n, n, n, n, Json{"b", "a"}},
        {R"(["a",1])", n, n, n, n, n, n, n, n},
        {R"(["a",null])", n, n, n, n, n, n, n, n},
    };
    using namespace MCPBridgeParams;
    for (const ReaderRow& row : rows) {
        // Goes through the real parser rather than building Json in code, because the spelling
        // decides the stored type: 3.0 arrives as a floating-point number and 12 as an integer.
        const Json params = row.value ? parseJson(std::string(R"({"k":)") + row.value + "}") : Json::object();
        const std::string k = "k";
        // Adds the row's text to a failure message, which would otherwise not say which value was
        // being read.
        SCOPED_TRACE(row.value ? row.value : "(absent)");
        EXPECT_EQ(outcome([&] { return requireString(k, params); }), row.asString);
        EXPECT_EQ(outcome([&] { return requireInt(k, params); }), row.asInt);
        EXPECT_EQ(outcome([&] { return requireFloat(k, params); }), row.asFloat);
        EXPECT_EQ(outcome([&] { return requireDouble(k, params); }), row.asDouble);
        EXPECT_EQ(outcome([&] { return requireStringArray(k, params); }), row.asStrings);
        // Each optional form takes what its required form takes, and never fails.
        EXPECT_EQ(outcome([&] { return optionalString(k, params); }), row.asString);
        EXPECT_EQ(outcome([&] { return optionalWhole(k, params); }), row.asInt);
        EXPECT_EQ(outcome([&] { return optionalFloat(k, params); }), row.asFloat);
        EXPECT_EQ(outcome([&] { return optionalDouble(k, params); }), row.asDouble);
        EXPECT_EQ(outcome([&] { return optionalStringArray(k, params); }), row.asStrings);
        // These three have columns of their own because they accept different values from the
        // strict readers: fractions, booleans alone, or numbers taken as flags.
        EXPECT_EQ(outcome([&] { return optionalTruncatedInt(k, params); }), row.asTruncated);
        EXPECT_EQ(outcome([&] { return optionalBoolean(k, params); }), row.asBoolean);
        EXPECT_EQ(outcome([&] { return optionalBool(k, params); }), row.asFlag);
        // Points into params instead of copying, so params has to be alive when it is tested.
        const Json* object = optionalObject(k, params);
        EXPECT_EQ(object != nullptr, row.value && row.value[0] == '{');
    }
}

TEST(MCPBridgeParamsTable, MessagesNameTheKeyAsSpelled) {
    // Only "Pan" is present. Asking for "pan" must miss it, as keys are case-sensitive, and the
    // message must repeat the key as it was asked for.
    const Json params = parseJson(R"({"Pan":"0.5","r":12.5,"fixtureId":7,"ids":["a",2]})");
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { MCPBridgeParams::requireFloat("Pan", params); }, "Missing or invalid 'Pan' (number)"},
        {[&] { MCPBridgeParams::requireDouble("pan", params); }, "Missing or invalid 'pan' (number)"},
        {[&] { MCPBridgeParams::requireInt("r", params); }, "Missing or invalid 'r'"},
        {[&] { MCPBridgeParams::requireString("fixtureId", params); }, "Missing or invalid 'fixtureId'"},
        {[&] { MCPBridgeParams::requireStringArray("ids", params); }, "Missing or invalid 'ids'"},
    };
    for (const auto& [read, message] : cases) {
        try {
            read();
            // Reached only when the reader returned instead of throwing.
            ADD_FAILURE() << message;
        } catch (const MCPHandlerError& e) {
            EXPECT_EQ(e.what(), message);
            EXPECT_EQ(e.status(), 400);
        }
    }
}

TEST(MCPBridgeParamsTable, ListsOverTenThousandEntriesAreRefusedEvenWhereOptional) {
    Json params = Json::object();
    // The two lists hold 10000 and 10001 entries, so an off-by-one in the limit check would show.
    params["ok"] = Json(std::vector<std::string>(MCPBridgeParams::kMaxListEntries, "F"));
    params["long"] = Json(std::vector<std::string>(MCPBridgeParams::kMaxListEntries + 1, "F"));
    EXPECT_EQ(MCPBridgeParams::requireStringArray("ok", params).size(), 10000u);
    EXPECT_EQ(MCPBridgeParams::optionalStringArray("ok", params)->size(), 10000u);
    EXPECT_THROW(MCPBridgeParams::requireStringArray("long", params), MCPHandlerError);
    try {
        // The optional form throws here as well; returning none would make an oversized list look
        // like one that was not sent.
        MCPBridgeParams::optionalStringArray("long", params);
        ADD_FAILURE();
    } catch (const MCPHandlerError& e) {
        EXPECT_EQ(e.what(), std::string("Missing or invalid 'long': at most 10000 entries"));
    }
}

TEST(MCPBridgeParamsTable, OneStrictUUIDForm) {
    const QUuid id = QUuid::fromString(QStringLiteral("0b0e1c2d-3f4a-4b5c-8d6e-7f8091a2b3c4"));
    // Input may mix the case of its hex letters, and each spelling must give the same id; uuidText
    // writes upper case only.
    for (const char* good : {"0B0E1C2D-3F4A-4B5C-8D6E-7F8091A2B3C4", "0b0e1c2d-3f4a-4b5c-8d6e-7f8091a2b3c4",
                             "0b0E1c2D-3f4A-4B5c-8d6E-7F8091a2B3c4"})
        EXPECT_EQ(MCPBridgeParams::parseUUID(good), id) << good;
    // Four of these have the right length of 36 and fail on a single position instead: the leading
    // space, the plus sign, the letter G and the hyphen shifted by one place.
    for (const char* bad : {"{0B0E1C2D-3F4A-4B5C-8D6E-7F8091A2B3C4}", "0B0E1C2D3F4A4B5C8D6E7F8091A2B3C4",
                            " 0B0E1C2D-3F4A-4B5C-8D6E-7F8091A2B3C", "0B0E1C2D-3F4A-4B5C-8D6E-7F8091A2B3C4 ",
                            "0B0E1C2D-3F4A-4B5C-8D6E+7F8091A2B3C4", "0B0E1C2D-3F4A-4B5C-8D6E-7F8091A2B3CG",
                            "0B0E1C2D-3F4A4-B5C-8D6E-7F8091A2B3C4", ""})
        EXPECT_EQ(MCPBridgeParams::parseUUID(bad), std::nullopt) << bad;
    EXPECT_EQ(MCPBridgeParams::parseUUID("00000000-0000-0000-0000-000000000000"), QUuid());
    EXPECT_EQ(MCPBridgeParams::uuidText(id), "0B0E1C2D-3F4A-4B5C-8D6E-7F8091A2B3C4");
}

}  // namespace mcp_bridge_params_test
}  // namespace velumbra
