#pragma once
// How the cloud sync of the current show stands, and the collections it hands back when
// collaborators change them.

#include <string>

namespace velumbra {

// The collections the sync hands back when collaborators change them.
enum class SyncedCollection { fixtures, scenes, cueLists };

// How the cloud sync stands, as the toolbar shows it.
struct SyncStatus {
    enum class Kind { idle, syncing, synced, offline, error };
    Kind kind = Kind::idle;
    // The failure's text (error only).
    std::string message;
    bool operator==(const SyncStatus&) const = default;
};

}  // namespace velumbra
