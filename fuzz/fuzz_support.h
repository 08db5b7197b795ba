#pragma once
// Shared by the fuzz targets: the input as text, a quiet Qt log, and the round-trip check.

#include "platform/json_coding.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace velumbra::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Decoders log what they refuse; at thousands of inputs a second that is only noise.
inline void silenceQtLog() {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

[[noreturn]] inline void fail(const char* what, const std::string& first = {}, const std::string& second = {}) {
    std::fprintf(stderr, "FUZZ FINDING: %s\n", what);
    if (!first.empty())
        std::fprintf(stderr, "first:  %.2000s\n", first.c_str());
    if (!second.empty())
        std::fprintf(stderr, "second: %.2000s\n", second.c_str());
    std::abort();
}

// Encodes `value`, decodes the text again with `decode` and encodes that: a decoded value
// must always be writable, and what is written must read back as the same value.
template <typename T, typename Encode, typename Decode>
void requireRoundTrip(const T& value, Encode encode, Decode decode, const char* what) {
    std::string first;
    try {
        first = dumpJson(encode(value));
    } catch (const std::exception& e) {
        fail((std::string(what) + ": a decoded value cannot be written: " + e.what()).c_str());
    }
    std::string second;
    try {
        second = dumpJson(encode(decode(parseJson(first))));
    } catch (const std::exception& e) {
        fail((std::string(what) + ": what was written does not read back: " + e.what()).c_str(), first);
    }
    if (first != second)
        fail((std::string(what) + ": the value changed on a round trip").c_str(), first, second);
}

}  // namespace velumbra::fuzz
