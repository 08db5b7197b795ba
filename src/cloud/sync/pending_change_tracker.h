#pragma once
// The identifiers of one collection's local changes that still wait for upload. The handlers
// own one each; the tracking operations and views write it, the sync's save takes both sets.

#include <set>
#include <string>

namespace velumbra {

class PendingChangeTracker {
public:
    std::set<std::string> upserts;  // created or changed locally
    std::set<std::string> deletes;  // deleted locally, cloud document still there
};

}  // namespace velumbra
