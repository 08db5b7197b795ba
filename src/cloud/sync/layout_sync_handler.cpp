#include "cloud/sync/layout_sync_handler.h"

#include "cloud/model/firestore_path.h"

#include <algorithm>

namespace velumbra {

LayoutSyncHandler::LayoutSyncHandler(LayoutStorage storage, std::shared_ptr<DocumentDatabase> database, QObject* parent)
    : LayoutSyncService(parent), CollectionSyncCore("LayoutSyncHandler", std::move(database)), storage_(std::move(storage)) {}

LayoutSyncHandler::~LayoutSyncHandler() = default;

CollectionPath LayoutSyncHandler::collectionPath(const std::string& showId) const {
    return FirestorePath::showCollection(showId, "layouts");
}

void LayoutSyncHandler::markUpsert(const std::string& layoutId) { pending.upserts.insert(layoutId); }

void LayoutSyncHandler::markDelete(const std::string& layoutId) {
    pending.deletes.insert(layoutId);
    pending.upserts.erase(layoutId);
}

void LayoutSyncHandler::save() {
    if (onSaveRequested)
        onSaveRequested();
}

void LayoutSyncHandler::startListening(const std::string& showId) {
    listener_.onChanges = [this, alive = aliveToken()](std::vector<Event> events) {
        if (alive.expired())
            return;
        applyRemoteChanges(events);
        if (onSynced)
            onSynced();
    };
    listener_.onError = [this, alive = aliveToken()](const DocumentDatabaseError& error) {
        if (!alive.expired())
            report("layout listener", error);
    };
    listener_.start(database(), Query(collectionPath(showId)));
}

void LayoutSyncHandler::applyRemoteChanges(const std::vector<Event>& events) {
    // The placeholder of a machine without saved layouts does not join the show's own.
    auto layouts = storage_.hasSavedLayouts() ? storage_.loadLayouts() : std::vector<StageLayout>{};
    if (events.empty())
        return;
    const auto skipped = currentPendingIds();
    bool changed = false;
    for (const auto& event : events) {
        if (event.kind == Event::Kind::removed) {
            if (skipped.contains(event.documentId()))
                continue;
            std::erase_if(layouts, [&](const StageLayout& layout) { return layout.id == event.documentId(); });
            changed = true;
            continue;
        }
        const auto id = event.record->id.value_or(event.documentId());
        if (skipped.contains(id))
            continue;
        auto stored = std::find_if(layouts.begin(), layouts.end(), [&](const StageLayout& l) { return l.id == id; });
        if (event.kind == Event::Kind::added) {
            if (stored != layouts.end())
                continue;
            layouts.push_back(event.record->makeStageLayout());
            changed = true;
            continue;
        }
        auto converted = event.record->makeStageLayout();
        if (stored == layouts.end()) {
            layouts.push_back(std::move(converted));
            changed = true;
        } else if (converted.updatedAt > stored->updatedAt) {
            *stored = std::move(converted);
            changed = true;
        }
    }
    if (!changed)
        return;
    storage_.saveLayouts(layouts);
    Q_EMIT layoutsChanged(layouts);
}

void LayoutSyncHandler::pushLayout(const StageLayout& layout, const std::string& showId,
                                   const std::optional<std::string>& userId, std::function<void()> done) {
    Json fields;
    try {
        fields = encodeDocument(FirestoreLayout(layout, userId));
    } catch (const std::exception& e) {
        report("push layout", syncEncodingError(e));
        if (done)
            done();
        return;
    }
    writeMerged(std::move(fields), layout.id, showId, std::move(done));
}

}  // namespace velumbra
