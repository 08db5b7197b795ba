/*
 * Finds an unused fixture name by counting up from the number at the end of the wanted one.
 */
#include "model/fixture_naming.h"

#include <charconv>
#include <cstdint>

namespace velumbra {

std::string freeFixtureName(const std::string& wanted, const std::set<std::string>& taken) {
    if (!taken.count(wanted))
        return wanted;
    std::string base = wanted;
    // Without a trailing number this stays 1, so the first candidate ends in 2.
    std::uint64_t number = 1;
    const auto space = wanted.find_last_of(' ');
    if (space != std::string::npos && space + 1 < wanted.size()) {
        const char* first = wanted.data() + space + 1;
        const char* last = wanted.data() + wanted.size();
        std::uint64_t parsed = 0;
        const auto [end, error] = std::from_chars(first, last, parsed);
        // The whole last word must be digits, so "3x" is rejected; the upper limit keeps number +
        // 1 from overflowing.
        if (error == std::errc() && end == last && parsed < UINT64_MAX / 2) {
            base = wanted.substr(0, space);
            number = parsed;
        }
    }
    for (std::uint64_t next = number + 1;; ++next) {
        std::string candidate = base + " " + std::to_string(next);
        if (!taken.count(candidate))
            return candidate;
    }
}

}  // namespace velumbra
