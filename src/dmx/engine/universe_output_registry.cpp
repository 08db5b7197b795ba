/*
 * Changes never touch the published map: a writer copies it under the lock, edits the copy and
 * swaps the pointer. Readers copy one list under the lock, or take the pointer and walk that map
 * after the lock is released. The pointer is set from construction on, so readers need no null
 * check.
 */
#include "dmx/engine/universe_output_registry.h"

#include <algorithm>

namespace velumbra {

UniverseOutputRegistry::UniverseOutputRegistry() : map_(std::make_shared<const BackendMap>()) {}

UniverseOutputRegistry::BackendList UniverseOutputRegistry::setBackends(BackendList backends, int universe) {
    BackendList previous;
    std::shared_ptr<const BackendMap> oldMap;  // released outside the lock
    {
        std::lock_guard guard(lock_);
        auto next = std::make_shared<BackendMap>(*map_);
        auto& slot = (*next)[universe];
        // This empties the slot of the copy only; holders of the old map still see the list.
        previous = std::move(slot);
        slot = std::move(backends);
        oldMap = std::exchange(map_, std::move(next));
    }
    return previous;
}

void UniverseOutputRegistry::addBackend(DMXOutputBackendPtr backend, int universe) {
    // Declared before the guard and so destroyed after it: if this is the last reference, the old
    // map is freed with the lock already released.
    std::shared_ptr<const BackendMap> oldMap;
    std::lock_guard guard(lock_);
    auto next = std::make_shared<BackendMap>(*map_);
    (*next)[universe].push_back(std::move(backend));
    oldMap = std::exchange(map_, std::move(next));
}

void UniverseOutputRegistry::removeBackend(const DMXOutputBackendPtr& backend, int universe) {
    std::shared_ptr<const BackendMap> oldMap;
    std::lock_guard guard(lock_);
    // Looked up first because operator[] below would add an empty entry. A list that loses its
    // last backend does stay as an empty entry.
    if (map_->find(universe) == map_->end())
        return;
    auto next = std::make_shared<BackendMap>(*map_);
    auto& list = (*next)[universe];
    list.erase(std::remove(list.begin(), list.end(), backend), list.end());
    oldMap = std::exchange(map_, std::move(next));
}

UniverseOutputRegistry::BackendList UniverseOutputRegistry::backends(int universe) const {
    std::lock_guard guard(lock_);
    auto it = map_->find(universe);
    return it == map_->end() ? BackendList{} : it->second;
}

UniverseOutputRegistry::Snapshot UniverseOutputRegistry::snapshot() const {
    std::lock_guard guard(lock_);
    return map_;
}

UniverseOutputRegistry::BackendList UniverseOutputRegistry::allBackends() const {
    // The local pointer keeps this map alive through the loop, even if a writer swaps in another.
    // A backend listed under two universes appears twice in the result.
    const auto map = snapshot();
    BackendList all;
    for (const auto& [universe, list] : *map)
        all.insert(all.end(), list.begin(), list.end());
    return all;
}

std::vector<int> UniverseOutputRegistry::activeUniverses() const {
    const auto map = snapshot();
    std::vector<int> universes;
    for (const auto& [universe, list] : *map)
        if (!list.empty())
            universes.push_back(universe);
    return universes;
}

void UniverseOutputRegistry::removeAll() {
    std::shared_ptr<const BackendMap> oldMap;
    std::lock_guard guard(lock_);
    oldMap = std::exchange(map_, std::make_shared<const BackendMap>());
}

}  // namespace velumbra
