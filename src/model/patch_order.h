#pragma once
// The patch's order of fixtures: by start address, then by name as the app's lists read names
// (case ignored, numbers by value), then by id. It decides every channel several fixtures share
// when one writer puts them out together (a program's step, a clip's, a colour set on a group):
// the fixture later in this order wins, as the one patched over the other. Names and addresses are the operator's, so a show, its copy and its relaunch
// agree; the id only parts two fixtures alike in both.

#include "model/patched_fixture.h"
#include "model/text_utils.h"

#include <algorithm>
#include <memory>
#include <tuple>
#include <vector>

namespace velumbra {

inline bool patchedBefore(const PatchedFixture& a, const PatchedFixture& b) {
    if (a.dmxAddress() != b.dmxAddress())
        return a.dmxAddress() < b.dmxAddress();
    if (const int byName = text::compareNames(a.name(), b.name()); byName != 0)
        return byName < 0;
    // Names alike but for case or leading zeros still part by name before the id.
    return std::tie(a.name(), a.id()) < std::tie(b.name(), b.id());
}

// Sorts fixtures (raw or shared pointers, none null) into the patch's order.
template <typename Pointer>
void sortInPatchOrder(std::vector<Pointer>& fixtures) {
    std::stable_sort(fixtures.begin(), fixtures.end(),
                     [](const Pointer& a, const Pointer& b) { return patchedBefore(*a, *b); });
}

}  // namespace velumbra
