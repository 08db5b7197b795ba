/*
 * Compares two fixture options field by field, treating canonically equivalent Unicode text as the
 * same.
 */
#include "model/fixture_option.h"

#include "model/text_utils.h"

namespace velumbra {

namespace {

bool sameOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value())
        return false;
    // Here both are present or both absent, so checking a alone makes the two dereferences valid.
    return !a || text::canonicallyEqual(*a, *b);
}

}  // namespace

bool operator==(const FixtureOption& a, const FixtureOption& b) {
    return text::canonicallyEqual(a.id, b.id) && text::canonicallyEqual(a.label, b.label) &&
           text::canonicallyEqual(a.profileId, b.profileId) && sameOptionalText(a.modeId, b.modeId) &&
           sameOptionalText(a.fixtureName, b.fixtureName);
}

}  // namespace velumbra
