#pragma once
// One fixture choice the assistant offers the operator (a button in the chat).

#include <optional>
#include <string>

namespace velumbra {

struct FixtureOption {
    std::string id;  // unique per option
    std::string label;
    std::string profileId;
    std::optional<std::string> modeId;
    std::optional<std::string> fixtureName;

    bool operator==(const FixtureOption&) const = default;
};

}  // namespace velumbra
