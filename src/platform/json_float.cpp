/*
 * Finds the double for a float by printing the float's shortest decimal and parsing that text back
 * at double precision.
 */
#include "platform/json_float.h"

#include "platform/json_coding.h"

#include <fmt/format.h>

#include <charconv>

namespace velumbra {

double floatForJson(float value, std::string_view what) {
    // Must come first: from_chars would also accept "nan" and "inf".
    finiteForJson(static_cast<double>(value), what);
    const auto text = fmt::format("{}", value);
    double shortest = 0;
    std::from_chars(text.data(), text.data() + text.size(), shortest);
    return shortest;
}

}  // namespace velumbra
