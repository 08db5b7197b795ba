#pragma once
// What lower layers need of a fixture group to resolve references to it: its identifier,
// name and members. The stored group model lives with the show's scenes, which hands these in.

#include <string>
#include <vector>

namespace velumbra {

struct FixtureGroupRef {
    std::string id;
    std::string name;
    std::vector<std::string> fixtureIds;

    bool operator==(const FixtureGroupRef&) const = default;
};

}  // namespace velumbra
