#pragma once
// One fixture choice the assistant offers the operator (a button in the chat). A plain value:
// made from its five fields in order, identified by `id`, which is fresh for every option read
// from a reply, so two options made separately are never equal.

#include <optional>
#include <string>

namespace velumbra {

struct FixtureOption {
    std::string id;  // unique per option
    std::string label;
    std::string profileId;
    std::optional<std::string> modeId;       // absent, never empty, when the reply names no mode
    std::optional<std::string> fixtureName;  // a patched fixture's name; absent for a bare profile

    // All five fields equal as text (canonically, not byte for byte); an absent optional equals
    // only another absent one, never the empty string.
    friend bool operator==(const FixtureOption& a, const FixtureOption& b);
};

}  // namespace velumbra
