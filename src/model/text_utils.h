#pragma once
// Small text helpers shared by the profile heuristics: full Unicode lower-casing with an
// ASCII fast path, substring tests, blank trimming and canonical text equality.

#include <initializer_list>
#include <string>
#include <string_view>

class QString;

namespace velumbra::text {

// Unicode lower-casing of UTF-8 text (ASCII text takes a fast path with the same result).
std::string lowercased(std::string_view text);

inline bool contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> needles);

// Removes spaces and tabs (not line breaks) from both ends.
std::string_view trimBlanks(std::string_view text);

// Equal as text: the same characters after canonical composition, so a precomposed "é" equals
// "e" followed by a combining acute accent.
bool canonicallyEqual(std::string_view a, std::string_view b);

// Names as people read them: letter case ignored and runs of digits compared by value, so
// "Scene 2" comes before "scene 10" in any process locale; digits of any script count by
// value. Negative, 0 or positive.
int compareNames(const QString& a, const QString& b);
int compareNames(std::string_view a, std::string_view b);  // UTF-8

}  // namespace velumbra::text
