#pragma once
// Single-precision numbers in JSON: written as the shortest decimal that reads back as the same
// float (0.3, not 0.30000001192092896), as stored documents have always had them.

#include <string_view>

namespace velumbra {

// Throws EncodeError for NaN and infinities.
double floatForJson(float value, std::string_view what = "value");

}  // namespace velumbra
