/*
 * Exercises the registry through its public calls, with recording backends that are never started
 * or sent to. Lists are compared by shared pointer, so a match means the very same objects in the
 * same order, and a backend's id plays no part.
 */
#include "dmx/engine/universe_output_registry.h"
#include "dmx/engine/testing/recording_output_backend.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using testing::RecordingOutputBackend;

// Every call makes a new object, so two backends with one id are still different list elements.
DMXOutputBackendPtr backend(const char* id) {
    return std::make_shared<RecordingOutputBackend>(id);
}

TEST(UniverseOutputRegistry, StartsEmpty) {
    UniverseOutputRegistry registry;
    EXPECT_TRUE(registry.backends(0).empty());
    EXPECT_TRUE(registry.snapshot()->empty());
    EXPECT_TRUE(registry.activeUniverses().empty());
    EXPECT_TRUE(registry.allBackends().empty());
}

TEST(UniverseOutputRegistry, SetBackendsReturnsThePreviousList) {
    UniverseOutputRegistry registry;
    auto a = backend("a"), b = backend("b");
    EXPECT_TRUE(registry.setBackends({a}, 0).empty());
    // The second call hands back the list that the first one stored.
    EXPECT_EQ(registry.setBackends({b}, 0), UniverseOutputRegistry::BackendList{a});
    EXPECT_EQ(registry.backends(0), UniverseOutputRegistry::BackendList{b});

    // An empty list stays an entry but is not an active universe.
    registry.setBackends({}, 2);
    EXPECT_EQ(registry.snapshot()->count(2), 1u);
    EXPECT_EQ(registry.activeUniverses(), std::vector<int>{0});
}

TEST(UniverseOutputRegistry, AddAndRemoveByIdentity) {
    UniverseOutputRegistry registry;
    // The list becomes a, sameId, a, c. Removing a takes out both of its entries but leaves
    // sameId, which shares only the id, and the order of the rest holds.
    auto a = backend("a"), sameId = backend("a"), c = backend("c");
    registry.addBackend(a, 1);
    registry.addBackend(sameId, 1);
    registry.addBackend(a, 1);
    registry.addBackend(c, 1);
    registry.removeBackend(a, 1);
    EXPECT_EQ(registry.backends(1), (UniverseOutputRegistry::BackendList{sameId, c}));

    registry.removeBackend(a, 1);  // not in the list: unchanged
    EXPECT_EQ(registry.backends(1).size(), 2u);
    registry.removeBackend(a, 5);  // no entry: no entry made
    EXPECT_EQ(registry.snapshot()->count(5), 0u);
}

// Universes are set in the order 3, 0, 1 and come back as 0, 3: the map sorts its keys, and
// universe 1 is left out because its list is empty.
TEST(UniverseOutputRegistry, ActiveUniversesAscendAndRemoveAllEmpties) {
    UniverseOutputRegistry registry;
    registry.setBackends({backend("x")}, 3);
    registry.setBackends({backend("y")}, 0);
    registry.setBackends({}, 1);
    EXPECT_EQ(registry.activeUniverses(), (std::vector<int>{0, 3}));
    EXPECT_EQ(registry.allBackends().size(), 2u);
    registry.removeAll();
    EXPECT_TRUE(registry.snapshot()->empty());
}

TEST(UniverseOutputRegistry, SnapshotsAreSharedUntilAChangeAndNeverChangeAfterwards) {
    UniverseOutputRegistry registry;
    auto a = backend("a");
    registry.setBackends({a}, 0);
    const auto first = registry.snapshot();
    EXPECT_EQ(first.get(), registry.snapshot().get());  // no copy while unchanged
    registry.setBackends({}, 0);
    // The earlier snapshot still lists a, while a fresh one shows the empty list that replaced it.
    EXPECT_EQ(first->at(0), UniverseOutputRegistry::BackendList{a});
    EXPECT_TRUE(registry.snapshot()->at(0).empty());
}

}  // namespace
}  // namespace velumbra
