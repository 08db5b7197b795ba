/*
 * Checks that values survive decoding and encoding with their kind intact, that constructed values
 * report the expected kind, and that too deep nesting and non-finite doubles are refused. The
 * first two tests run tables of cases, each traced by its JSON text so that a failure names its
 * row.
 */
#include "model/any_codable.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velumbra {
namespace {

using Kind = AnyCodable::Kind;

TEST(AnyCodable, DecodesByKindOrderAndEncodesBack) {
    struct Case {
        const char* json;
        Kind kind;
        const char* encoded;
    };
    // The number rows sit on the edges of the kind order: the smallest signed 64-bit integer stays
    // an integer, the largest unsigned one turns floating, and 3.0 must not collapse into the
    // integer 3.
    const Case cases[] = {
        {"2", Kind::integer, "2"},
        {"-9223372036854775808", Kind::integer, "-9223372036854775808"},
        {"18446744073709551615", Kind::floating, "1.8446744073709552e+19"},
        {"2.5", Kind::floating, "2.5"},
        {"3.0", Kind::floating, "3.0"},
        {"true", Kind::boolean, "true"},
        {"\"2\"", Kind::text, "\"2\""},
        {"null", Kind::null, "null"},
        {"[]", Kind::list, "[]"},
        {"{}", Kind::map, "{}"},
        {R"([1,"a",null,[true]])", Kind::list, R"([1,"a",null,[true]])"},
        {R"([1,1.5,"x"])", Kind::list, R"([1,1.5,"x"])"},
        {R"({"k":{"n":[2,2.5]}})", Kind::map, R"({"k":{"n":[2,2.5]}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto value = Json::parse(c.json).get<AnyCodable>();
        EXPECT_EQ(value.kind(), c.kind);
        EXPECT_EQ(Json(value).dump(), c.encoded);
    }
    // The kind of a list says nothing about its elements, so they are checked one by one: 1 must
    // not become a double because 1.5 stands beside it.
    const auto list = Json::parse(R"([1,1.5,"x"])").get<AnyCodable>().value();
    EXPECT_TRUE(list[0].is_number_integer());
    EXPECT_TRUE(list[1].is_number_float());
    EXPECT_TRUE(list[2].is_string());
}

TEST(AnyCodable, ConstructedValuesKeepTheirKinds) {
    struct Case {
        AnyCodable value;
        Kind kind;
        const char* encoded;
    };
    const Case cases[] = {
        {AnyCodable(7), Kind::integer, "7"},
        {AnyCodable(7LL), Kind::integer, "7"},
        {AnyCodable(3.0), Kind::floating, "3.0"},
        {AnyCodable(true), Kind::boolean, "true"},
        {AnyCodable("text"), Kind::text, "\"text\""},
        {AnyCodable(nullptr), Kind::null, "null"},
        {AnyCodable(std::vector<AnyCodable>{1, "a", nullptr}), Kind::list, R"([1,"a",null])"},
        {AnyCodable(std::map<std::string, AnyCodable>{{"b", false}}), Kind::map, R"({"b":false})"},
        // Kinds outside the table are written as their text and come back as text.
        {AnyCodable::describing(2.5f), Kind::text, "\"2.5\""},
        {AnyCodable::describing(std::uint16_t(9)), Kind::text, "\"9\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(c.value.kind(), c.kind);
        EXPECT_EQ(Json(c.value).dump(), c.encoded);
        // Parsing the expected text again shows that the kind can be recovered from the JSON
        // alone; described values therefore come back as text, not as numbers.
        EXPECT_EQ(Json::parse(c.encoded).get<AnyCodable>().kind(), c.kind);
    }
}

TEST(AnyCodable, ValuesNestedDeeperThanOutsideInputMayBeAreRefused) {
    // Builds the nesting in a loop, not by recursion, with arrays and objects in turn. The root is
    // the first level and the loop adds depth - 1 more: nested(3) is an array holding an object
    // holding an array.
    const auto nested = [](std::size_t depth) {
        Json root = Json::array();
        Json* at = &root;
        for (std::size_t i = 1; i < depth; ++i) {
            Json child = i % 2 ? Json::object() : Json::array();
            if (at->is_array()) {
                at->push_back(std::move(child));
                // The pointer moves to the child inside its parent, not to the moved-from local.
                // It stays valid because a parent gets no second child.
                at = &at->back();
            } else {
                at = &((*at)["k"] = std::move(child));
            }
        }
        return root;
    };
    // The whole nesting counts, maps and lists alike.
    const Json atLimit = parseJson(std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'));
    EXPECT_EQ(AnyCodable::fromJson(atLimit).value(), atLimit);
    // Far beyond the limit, the walk must stop with a DecodeError on its way down instead of using
    // up the stack.
    EXPECT_THROW(AnyCodable::fromJson(nested(100'000)), DecodeError);
    EXPECT_NO_THROW(nested(kMaxJsonDepth).get<AnyCodable>());
    EXPECT_THROW(nested(kMaxJsonDepth + 1).get<AnyCodable>(), DecodeError);
}

TEST(AnyCodable, NonFiniteDoubleFailsToEncode) {
    EXPECT_THROW(Json(AnyCodable(std::nan(""))), EncodeError);
    // The infinity sits inside a list, so the check has to reach nested values and not just the
    // outermost one.
    EXPECT_THROW(Json(AnyCodable(std::vector<AnyCodable>{INFINITY})), EncodeError);
}

}  // namespace
}  // namespace velumbra
