#pragma once
// The built-in list of 224 show names from which a new show takes its first name.

#include <set>
#include <string>
#include <vector>

namespace velumbra::FestivalNames {

// The 224 names in their fixed order.
const std::vector<std::string>& names();
// A name not in use, each with the same chance; any built-in name when all are in use.
// Safe from any thread.
std::string randomName(const std::set<std::string>& namesInUse);

}  // namespace velumbra::FestivalNames
