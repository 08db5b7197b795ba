#pragma once
// The one compact JSON writer of the bridge's replies and the assistant's tool answers.

#include "platform/json_coding.h"

#include <string>

namespace velumbra {

// Compact JSON with "/" inside strings written as "\\/" and text outside ASCII as raw UTF-8.
// Throws EncodeError for a number that is not finite, and with `strictUtf8` for a string that
// is not valid UTF-8 (otherwise each bad byte becomes U+FFFD).
std::string writeJson(const Json& value, bool strictUtf8 = false);

}  // namespace velumbra
