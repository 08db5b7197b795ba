#pragma once
// Mirrors one of the show's stored collections (fixtures, scenes, cue lists) into the local
// object store: each batch of remote changes is applied to the stored models in one main-thread
// turn and saved once. Subclasses say where the collection lives and how a record maps onto a
// model; the batch algorithm lives here once. Models are written back through the store
// functions of their type, `storeSyncedModel` and `removeSyncedModel`, found by argument lookup.

#include "cloud/sync/collection_sync_core.h"
#include "platform/firestore_collection_listener.h"
#include "platform/format.h"
#include "platform/local_object_store.h"

#include <QPointer>

#include <memory>
#include <string>
#include <vector>

namespace velumbra {

template <typename Record, typename Model>
class ModelCollectionSyncHandler : public CollectionSyncCore {
public:
    using ModelPtr = std::shared_ptr<Model>;
    using Event = FirestoreChangeEvent<Record>;

    using CollectionSyncCore::CollectionSyncCore;

    // The record's document id, or `fallback` when it carries none.
    virtual std::string documentId(const Record& record, const std::string& fallback) const = 0;
    // The stored model with that id; none when there is none or the fetch fails.
    virtual ModelPtr fetchExisting(const std::string& id, LocalObjectStore& store) const = 0;
    // Copies the record's fields onto a stored model (does not store or save).
    virtual void apply(const Record& record, Model& model) const = 0;
    // A new model, in no store yet.
    virtual ModelPtr makeModel(const Record& record) const = 0;
    // While true, the first batch after starting leaves stored models as they are.
    virtual bool keepsLocalModelsOnInitialSnapshot() const { return false; }

    // Follows the show's collection into `store` (replacing any earlier collection). Batches
    // stop when the store is destroyed.
    void startListening(const std::string& showId, LocalObjectStore& store) {
        hasReceivedInitialSnapshot = false;
        QPointer<LocalObjectStore> context(&store);
        listener_.onChanges = [this, alive = aliveToken(), context](std::vector<Event> events) {
            if (alive.expired() || !context)
                return;
            applyBatch(events, *context);
        };
        listener_.onError = [this, alive = aliveToken()](const DocumentDatabaseError& error) {
            if (!alive.expired())
                report(entityName() + " listener", error);
        };
        // Live again after the service was out of reach: in step as of this snapshot.
        listener_.onResumed = [this, alive = aliveToken()] {
            if (!alive.expired() && onSynced)
                onSynced();
        };
        listener_.onLive = [this, alive = aliveToken()] {
            if (!alive.expired() && onLive)
                onLive();
        };
        listener_.start(database(), Query(collectionPath(showId)));
    }
    void stopListening() { listener_.stop(); }
    bool isListening() const { return listener_.isListening(); }

    // Merges the record into its document, "updatedAt" the server's time; failures go to
    // onError as "push <entity>". `done` runs once the database answered.
    void push(const Record& record, const std::string& documentId, const std::string& showId,
              std::function<void()> done = {}) {
        Json fields;
        try {
            fields = encodeDocument(record);
        } catch (const std::exception& e) {
            report("push " + entityName(), syncEncodingError(e));
            if (done)
                done();
            return;
        }
        writeMerged(std::move(fields), documentId, showId, std::move(done));
    }

    // One batch of remote changes, in order; then one save, the flag, and onSynced. A document
    // read again (`reread`) is taken as a later batch would be and leaves the flag alone.
    void applyBatch(const std::vector<Event>& events, LocalObjectStore& store, bool reread = false) {
        const bool initialReceived = hasReceivedInitialSnapshot || reread;
        const auto skipped = currentPendingIds();
        for (const auto& event : events) {
            try {
                applyEvent(event, store, initialReceived, skipped);
            } catch (const std::exception& e) {
                logger().error(fmt::format("Failed to apply remote {} {}: {}", entityName(), event.documentId(), e.what()));
            }
        }
        try {
            store.save();
        } catch (const std::exception& e) {
            logger().error(fmt::format("Failed to save remote {} changes: {}", entityName(), e.what()));
        }
        if (!reread)
            hasReceivedInitialSnapshot = true;
        if (onSynced)
            onSynced();
    }

private:
    void applyEvent(const Event& event, LocalObjectStore& store, bool initialReceived,
                    const std::set<std::string>& skipped) {
        if (event.kind == Event::Kind::removed) {
            if (defers(skipped, event.documentId(), event.change.document))
                return;
            if (auto model = fetchExisting(event.documentId(), store))
                removeSyncedModel(store, *model);
            return;
        }
        const auto& record = *event.record;
        const auto id = documentId(record, event.documentId());
        if (defers(skipped, id, event.change.document))
            return;
        if (auto model = fetchExisting(id, store)) {
            if (!initialReceived && keepsLocalModelsOnInitialSnapshot())
                return;
            apply(record, *model);
            storeSyncedModel(store, *model);
        } else {
            auto created = makeModel(record);
            storeSyncedModel(store, *created);
        }
    }

    FirestoreCollectionListener<Record> listener_;
};

}  // namespace velumbra
