#pragma once
// Names of patched fixtures. Programs find their fixtures by name, so two fixtures never share
// one.

#include <set>
#include <string>

namespace velumbra {

// The name a new fixture takes: `wanted` while no fixture has it, else the next number after
// its trailing one ("PAR 1" gives "PAR 2", "Spot" gives "Spot 2") that no fixture has.
std::string freeFixtureName(const std::string& wanted, const std::set<std::string>& taken);

}  // namespace velumbra
