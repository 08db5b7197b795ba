#pragma once
// Universe index (0-based) -> ordered list of live output backends. The output tick reads a
// snapshot 44 times a second; the UI thread replaces lists when outputs are rebuilt. Every
// operation holds the lock only for the map operation and never calls into a backend.

#include "dmx/engine/dmx_output_backend.h"
#include "platform/priority_inheritance_mutex.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace velumbra {

class UniverseOutputRegistry {
public:
    using BackendList = std::vector<DMXOutputBackendPtr>;
    using BackendMap = std::map<int, BackendList>;
    // An immutable map shared with the registry until the next change (copy on write), so
    // taking a snapshot allocates nothing and copies no list.
    using Snapshot = std::shared_ptr<const BackendMap>;

    UniverseOutputRegistry();
    UniverseOutputRegistry(const UniverseOutputRegistry&) = delete;
    UniverseOutputRegistry& operator=(const UniverseOutputRegistry&) = delete;

    // Replaces the universe's list; returns the list held before (empty when none).
    BackendList setBackends(BackendList backends, int universe);
    void addBackend(DMXOutputBackendPtr backend, int universe);
    // Removes every element that is this very object; no entry for the universe: nothing.
    void removeBackend(const DMXOutputBackendPtr& backend, int universe);
    BackendList backends(int universe) const;
    Snapshot snapshot() const;
    // Every universe's list joined, ascending universe order.
    BackendList allBackends() const;
    // Universes whose list is not empty, ascending.
    std::vector<int> activeUniverses() const;
    void removeAll();

private:
    mutable PriorityInheritanceMutex lock_;
    Snapshot map_;
};

}  // namespace velumbra
