/*
 * Keeps the stored stage layouts and their cloud copies in step, fixture position by fixture
 * position. Listener batches pass through applyRemoteChanges into the stored list, and the
 * positions received become each layout's base. For an upload, mergedForUpload reads the
 * differences between the local positions and that base as edits made here and lays them over the
 * cloud's document. Once it is written, adoptUploadedPositions makes the merged result the new
 * base and carries it into storage, while fieldsAfterUpload adjusts a change queued meanwhile. The
 * base lives in memory, apart from the stored list, so both have to move together.
 */
#include "cloud/sync/layout_sync_handler.h"

#include "cloud/model/firestore_path.h"
#include "cloud/model/record_coding.h"

#include <algorithm>
#include <set>
#include <unordered_map>

namespace velumbra {

namespace {

// `here` ({fixture id: position}) after an upload that sent `uploaded` and left `merged` in
// the cloud: each position still as sent takes the cloud's (moved, added or removed
// elsewhere); one changed here since the upload was queued stays for the next one. Throws
// when a position does not read.
Json positionsAfterUpload(const Json& here, const Json& merged, const Json& uploaded) {
    // An `uploaded` that is not an object counts as having sent nothing: each position here then
    // looks changed since and stays, and the cloud adds just the fixtures missing here.
    const Json empty = Json::object();
    const Json& sent = uploaded.is_object() ? uploaded : empty;
    std::set<std::string> ids;
    for (const Json* side : {&here, &merged, &sent})
        for (const auto& [id, position] : side->items())
            ids.insert(id);
    Json out = here;
    for (const auto& id : ids) {
        const auto now = here.find(id);
        const auto was = sent.find(id);
        const bool hereNow = now != here.end();
        // Presence is compared first, so a fixture placed or removed here since the upload keeps
        // its local state, and the values are decoded only when both sides have one. With sent
        // {a:1, b:2}, here {a:1, b:3} and merged {a:5, b:2, c:7}, a takes 5, b stays 3, and c,
        // absent from both, comes in as 7.
        if (hereNow != (was != sent.end())
            || (hereNow && now->get<FixturePosition>() != was->get<FixturePosition>()))
            continue;
        if (const auto cloud = merged.find(id); cloud != merged.end())
            out[id] = *cloud;
        else
            out.erase(id);
    }
    return out;
}

}  // namespace

LayoutSyncHandler::LayoutSyncHandler(LayoutStorage storage, std::shared_ptr<DocumentDatabase> database, QObject* parent)
    : LayoutSyncService(parent), CollectionSyncCore("LayoutSyncHandler", std::move(database)), storage_(std::move(storage)) {}

LayoutSyncHandler::~LayoutSyncHandler() = default;

CollectionPath LayoutSyncHandler::collectionPath(const std::string& showId) const {
    return FirestorePath::showCollection(showId, "layouts");
}

void LayoutSyncHandler::markUpsert(const std::string& layoutId) { pending.upserts.insert(layoutId); }

void LayoutSyncHandler::markDelete(const std::string& layoutId) {
    pending.deletes.insert(layoutId);
    // A delete overrides an earlier change mark; left in place, that mark would ask the upload to
    // write the layout it is also told to delete.
    pending.upserts.erase(layoutId);
}

void LayoutSyncHandler::save() {
    if (onSaveRequested)
        onSaveRequested();
}

void LayoutSyncHandler::startListening(const std::string& showId) {
    // The callbacks hold `this` unguarded, so each one tests the token before it touches a member;
    // a batch may arrive after the handler is gone.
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
    listener_.onLive = [this, alive = aliveToken()] {
        if (!alive.expired() && onLive)
            onLive();
    };
    // Started last, so that the first batch already finds its callbacks in place.
    listener_.start(database(), Query(collectionPath(showId)));
}

void LayoutSyncHandler::applyRemoteChanges(const std::vector<Event>& events) {
    // The placeholder of a machine without saved layouts does not join the show's own.
    auto layouts = storage_.hasSavedLayouts() ? storage_.loadLayouts() : std::vector<StageLayout>{};
    if (events.empty())
        return;
    // Taken once for the whole batch, so each event is judged against the same pending marks. A
    // deferred event changes neither the stored list nor the base.
    const auto skipped = currentPendingIds();
    bool changed = false;
    for (const auto& event : events) {
        if (event.kind == Event::Kind::removed) {
            if (defers(skipped, event.documentId(), event.change.document))
                continue;
            std::erase_if(layouts, [&](const StageLayout& layout) { return layout.id == event.documentId(); });
            changed = true;
            continue;
        }
        const auto id = event.record->id.value_or(event.documentId());
        if (defers(skipped, id, event.change.document))
            continue;
        auto stored = std::find_if(layouts.begin(), layouts.end(), [&](const StageLayout& l) { return l.id == id; });
        auto converted = event.record->makeStageLayout();
        // The base is the copy this machine now holds: a base it does not hold would count its
        // stale positions as its own changes at the next upload.
        const auto takeBase = [&] {
            // A record without position data clears the base instead of leaving the old one, which
            // would no longer describe the cloud's copy. Data that does not parse to an object has
            // the same effect through setBasePositions.
            if (event.record->fixturePositionsData)
                setBasePositions(id, CloudRecord::parseBytes(*event.record->fixturePositionsData));
            else
                setBasePositions(id, std::nullopt);
        };
        if (stored == layouts.end()) {
            takeBase();
            layouts.push_back(std::move(converted));
            changed = true;
        } else if (converted.updatedAt > stored->updatedAt) {
            // Modified, or added to a listener that attached after the full pull read it: a
            // newer copy either way.
            takeBase();
            *stored = std::move(converted);
            changed = true;
        } else if (stored->fixturePositions == converted.fixturePositions) {
            // Not newer, yet the positions are equal, so this machine does hold them and the base
            // may follow while the stored copy stays. With stored time 10, an arriving 12 replaces
            // the layout; an arriving 10 gets this far only with equal positions, and otherwise
            // leaves both layout and base alone.
            takeBase();
        }
    }
    if (!changed)
        return;
    // Saved before the signal, so a receiver that reads the storage finds the same list it is
    // handed. A batch that moved nothing but bases has returned above.
    storage_.saveLayouts(layouts);
    Q_EMIT layoutsChanged(layouts);
}

void LayoutSyncHandler::pushLayout(const StageLayout& layout, const std::string& showId,
                                   const std::optional<std::string>& userId, std::function<void()> done) {
    Json fields;
    try {
        fields = encodeDocument(FirestoreLayout(layout, userId));
    } catch (const std::exception& e) {
        // Nothing is sent when encoding fails, but `done` still runs so that a caller waiting for
        // the push can go on.
        report("push layout", syncEncodingError(e));
        if (done)
            done();
        return;
    }
    writeMerged(std::move(fields), layout.id, showId, std::move(done));
}

std::optional<Json> LayoutSyncHandler::basePositions(const std::string& layoutId) const {
    const auto it = basePositions_.find(layoutId);
    return it == basePositions_.end() ? std::nullopt : std::optional<Json>(it->second);
}

void LayoutSyncHandler::setBasePositions(const std::string& layoutId, std::optional<Json> positions) {
    // The map holds objects only: none or another JSON type removes the entry, which
    // basePositions() reports as unknown. An empty object is kept and means a known layout without
    // positions.
    if (positions && positions->is_object())
        basePositions_[layoutId] = std::move(*positions);
    else
        basePositions_.erase(layoutId);
}

void LayoutSyncHandler::adoptUploadedPositions(const std::string& layoutId, const Json& merged, const Json& uploaded) {
    if (!merged.is_object())
        return;
    setBasePositions(layoutId, merged);
    if (!storage_.hasSavedLayouts())
        return;
    // Loaded now and not carried over from the time of the upload, so edits saved while it was on
    // its way are part of the comparison.
    auto layouts = storage_.loadLayouts();
    auto stored = std::find_if(layouts.begin(), layouts.end(), [&](const StageLayout& l) { return l.id == layoutId; });
    if (stored == layouts.end())
        return;
    std::unordered_map<std::string, FixturePosition> after;
    try {
        Json here = Json::object();
        for (const auto& [id, position] : stored->fixturePositions)
            here[id] = position;
        const Json positions = positionsAfterUpload(here, merged, uploaded);
        // Everything is decoded into a separate map first; if one position throws, the stored
        // layout has not been touched.
        for (const auto& [id, position] : positions.items())
            after[id] = position.get<FixturePosition>();
    } catch (const std::exception&) {
        return;
    }
    if (after == stored->fixturePositions)
        return;
    stored->fixturePositions = std::move(after);
    storage_.saveLayouts(layouts);
    Q_EMIT layoutsChanged(layouts);
}

// Example: the queued change has {a:1}, the upload sent {a:1} and the merge gave {a:1, b:2}. The
// result is {a:1, b:2}; without b, the next mergedForUpload would find it in the base but not here
// and erase it from the cloud's positions.
std::optional<Json> LayoutSyncHandler::fieldsAfterUpload(const Json& fields, const Json& merged, const Json& uploaded) {
    const auto mine = positionsOf(fields);
    if (!mine || !merged.is_object())
        return std::nullopt;
    try {
        const auto bytes = CloudRecord::jsonBytes(positionsAfterUpload(*mine, merged, uploaded));
        if (!bytes)
            return std::nullopt;
        Json out = fields;
        // Only the positions are replaced; the other fields keep the queued change's values.
        out["fixturePositionsData"] = bytesValue(*bytes);
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Json> LayoutSyncHandler::positionsOf(const Json& fields) {
    try {
        const auto bytes = CloudRecord::optionalBytes(fields, "fixturePositionsData");
        if (!bytes)
            return std::nullopt;
        auto positions = CloudRecord::parseBytes(*bytes);
        // A value returned from here is always an object, so callers can walk it as id and
        // position pairs without checking again.
        if (positions && positions->is_object())
            return positions;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

Json LayoutSyncHandler::mergedForUpload(const Json& local, const std::optional<Json>& remote,
                                        const std::optional<Json>& base) {
    // Example: base {a:1, b:2, c:3}, local {a:1, b:5}, cloud {a:9, b:2, c:3, d:4}. a is unchanged
    // here and stays 9, b was moved here and becomes 5, c was removed here and goes, d is unknown
    // here and stays, giving {a:9, b:5, d:4}.
    const auto mine = positionsOf(local);
    const auto theirs = remote ? positionsOf(*remote) : std::nullopt;
    if (!mine || !theirs)
        return local;
    Json merged = *theirs;
    const Json empty = Json::object();
    // Without a base this is empty, so the removal loop below finds nothing: a fixture missing
    // here cannot be told from one never seen, and the cloud keeps it.
    const Json& before = base && base->is_object() ? *base : empty;
    for (const auto& [id, position] : mine->items()) {
        const auto was = before.find(id);
        // Unchanged here since the base: the cloud's position (perhaps moved elsewhere) stays.
        if (base && was != before.end() && *was == position)
            continue;
        // Also puts back a fixture the cloud has lost if its position was changed here. One
        // unchanged since the base was skipped above, so its removal elsewhere stands.
        merged[id] = position;
    }
    // Removed here since the base.
    for (const auto& [id, position] : before.items())
        if (!mine->contains(id))
            merged.erase(id);
    const auto bytes = CloudRecord::jsonBytes(merged);
    if (!bytes)
        return local;
    Json out = local;
    out["fixturePositionsData"] = bytesValue(*bytes);
    return out;
}

}  // namespace velumbra
