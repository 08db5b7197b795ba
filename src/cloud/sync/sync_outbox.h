#pragma once
// The sync's outbox: every acknowledged local change of a show's fixture, scene, cue list or
// layout as one row of the local object store (show, collection, document, the fields to merge
// or a delete, and a sequence), written in the same save as the models, so a change survives
// being offline and a crash until the document database has it. One row per document: a later
// change replaces the row and moves it to the end. Main thread only.

#include "platform/json_coding.h"
#include "platform/local_object_store.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velumbra {

inline constexpr std::string_view syncOutboxEntityName = "SyncOutboxRow";
StoreEntitySchema syncOutboxEntitySchema();

struct SyncOutboxRow {
    std::string showId;
    std::string collection;  // "fixtures", "scenes", "cueLists", "layouts"
    std::string documentId;
    // The fields to merge into the document; none: delete it.
    std::optional<Json> fields;
    std::int64_t sequence = 0;
    // What this machine's copy was before the change (a layout's positions): an upload merges
    // over the cloud's document what changed since. Kept across replacing rows, since the
    // rows in between never reached the cloud.
    std::optional<Json> base;

    std::string key() const;
};

class SyncOutbox {
public:
    explicit SyncOutbox(LocalObjectStore& store) : store_(store) {}

    // Puts the row (pending until the store's save), replacing the document's earlier one,
    // whose base it keeps when there was one.
    void put(const std::string& showId, const std::string& collection, const std::string& documentId,
             std::optional<Json> fields, std::optional<Json> base = std::nullopt);
    // The document's row, if one waits.
    std::optional<SyncOutboxRow> waitingRow(const std::string& showId, const std::string& collection,
                                     const std::string& documentId);
    // After an upload of an earlier row: the waiting row of the document starts from `base`
    // (and carries `fields` instead of its own, when given).
    void setBase(const std::string& showId, const std::string& collection, const std::string& documentId,
                 const Json& base, const std::optional<Json>& fields = std::nullopt);
    // Every row, oldest first. A row that does not read back is removed (pending until save).
    std::vector<SyncOutboxRow> rows();
    // Removes the row unless a later change replaced it meanwhile; true when removed.
    bool remove(const SyncOutboxRow& row);
    // Document ids of one show's collection that wait in the outbox.
    std::set<std::string> documentIds(const std::string& showId, const std::string& collection);
    // The rows of one show's collection, oldest first.
    std::vector<SyncOutboxRow> rowsOf(const std::string& showId, const std::string& collection);
    std::size_t count();

private:
    std::int64_t nextSequence();

    LocalObjectStore& store_;
    std::optional<std::int64_t> nextSequence_;
};

}  // namespace velumbra
