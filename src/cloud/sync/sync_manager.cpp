#include "cloud/sync/sync_manager.h"

#include "cloud/model/firestore_path.h"
#include "logging/error_logger.h"
#include "model/patched_fixture_store.h"
#include "platform/auth_client.h"
#include "platform/document_database_embedded.h"
#include "platform/environment.h"
#include "platform/format.h"
#include "platform/user_defaults.h"
#include "show/scenes/show_record_store.h"

#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <cstring>
#include <map>

namespace velumbra {

namespace {

constexpr const char* syncFixtures = "fixtures";
constexpr const char* syncScenes = "scenes";
constexpr const char* syncCueLists = "cueLists";
constexpr const char* syncLayouts = "layouts";
constexpr const char* syncPrograms = "sceneConfigs";
constexpr const char* syncProgramBindings = "sceneBindings";
constexpr const char* roomScanListener = "room scan listener";

// Written whole, with the time stamp the record carries, never merged.
bool syncWritesWhole(const std::string& collection) {
    return collection == syncPrograms || collection == syncProgramBindings;
}

// The word a notice and the error's operation use for a row's document.
std::string syncEntityWord(const std::string& collection) {
    if (collection == syncFixtures)
        return "fixture";
    if (collection == syncScenes)
        return "scene";
    if (collection == syncLayouts)
        return "layout";
    if (collection == syncPrograms)
        return "program";
    if (collection == syncProgramBindings)
        return "program binding";
    return "cue list";
}

std::string syncDeviceIdentity(UserDefaults& defaults) {
    if (const auto instance = EnvironmentSwitches::value(QStringLiteral("VELUMBRA_TEST_INSTANCE")))
        return "test-instance-" + instance->toStdString();
    if (const auto stored = defaults.string(QStringLiteral("syncDeviceId")); stored && !stored->isEmpty())
        return stored->toStdString();
    const auto made = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    defaults.setValue(QStringLiteral("syncDeviceId"), made);
    return made.toStdString();
}

// Errors after which the row waits for the database to come back.
bool syncErrorIsTransient(const DocumentDatabaseError& error) {
    if (error.domain != documentDatabaseErrorDomain)
        return false;
    switch (error.code) {
        case DocumentDatabaseErrorCode::unavailable:
        case DocumentDatabaseErrorCode::deadlineExceeded:
        case DocumentDatabaseErrorCode::aborted:
        case DocumentDatabaseErrorCode::resourceExhausted:
            return true;
        default:
            return false;
    }
}

// A merge's read of the cloud's copy was refused (reads of the collection may be refused for a
// while, writes not): the row cannot be joined with what it does not see, so it waits, as
// offline, until the read is let through. Unavailable reads wait as they are.
constexpr const char* mergeReadDomain = "SyncManager.mergeRead";

DocumentDatabaseError mergeReadError(const DocumentDatabaseError& error) {
    if (error.domain == documentDatabaseErrorDomain
        && (error.code == DocumentDatabaseErrorCode::permissionDenied
            || error.code == DocumentDatabaseErrorCode::unauthenticated))
        return DocumentDatabaseError::custom(mergeReadDomain, error.numericCode, error.message);
    return error;
}

bool mergeReadRefused(const DocumentDatabaseError& error) { return error.domain == mergeReadDomain; }

// The optional fields of each collection's record: a merged write leaves out an absent one,
// which would keep the cloud's old value, so an absent one is written as a deletion.
const std::vector<std::string>& syncClearableFields(const std::string& collection) {
    static const std::map<std::string, std::vector<std::string>> fields{
        {syncFixtures, {"settingsData", "selectedModeId"}},
        {syncScenes, {"fixtureStatesData"}},
        {syncCueLists, {"cuesData", "endBehaviorRaw"}},
        {syncLayouts, {"stageConfigData", "fixturePositionsData", "stageElementsData"}},
    };
    static const std::vector<std::string> none;
    const auto it = fields.find(collection);
    return it == fields.end() ? none : it->second;
}

template <typename Record>
Json syncRowFields(const Record& record, const std::string& collection) {
    Json fields = encodeDocument(record);
    fields.erase("updatedAt");
    for (const auto& key : syncClearableFields(collection))
        if (!fields.contains(key) || fields[key].is_null())
            fields[key] = FieldValue::deleteField();
    return fields;
}

// What a row changes against the copy its edit started from (`base`, the same form): only
// those fields go up, so a field another machine changed meanwhile, which this machine's copy
// never heard of, keeps the other's value. "updatedBy" always goes with them.
Json changedSince(const Json& fields, const Json& base) {
    Json changed = Json::object();
    for (const auto& [key, value] : fields.items()) {
        const auto before = base.find(key);
        if (key == "updatedBy" || before == base.end() || *before != value)
            changed[key] = value;
    }
    return changed;
}

// A written value as the database keeps it: time stamps to the microsecond (the cloud
// service cuts the nanoseconds), a server time stamp as whatever time it got.
bool storedAs(const Json& written, const Json& stored) {
    if (FieldValue::isServerTimestamp(written))
        return isTimestampValue(stored);
    if (const auto time = timestampFromValue(written)) {
        const auto there = timestampFromValue(stored);
        return there && there->seconds == time->seconds && there->nanoseconds / 1000 == time->nanoseconds / 1000;
    }
    if (written.is_object() && stored.is_object() && !isBytesValue(written)) {
        std::size_t kept = 0;
        for (const auto& [key, value] : written.items()) {
            const auto there = stored.find(key);
            if (FieldValue::isDeleteField(value)) {
                if (there != stored.end())
                    return false;
                continue;
            }
            if (there == stored.end() || !storedAs(value, *there))
                return false;
            ++kept;
        }
        return kept == stored.size();
    }
    if (written.is_array() && stored.is_array()) {
        if (written.size() != stored.size())
            return false;
        for (std::size_t i = 0; i < written.size(); ++i)
            if (!storedAs(written[i], stored[i]))
                return false;
        return true;
    }
    return written == stored;
}

// The skipped document is what the row wrote: every field it wrote has that value there
// ("updatedAt" is the server's; a deleted field is absent). Layout positions are merged on
// the way, so a skipped layout matches only when nobody else's positions were merged in.
bool echoesRow(const SyncOutboxRow& row, const std::optional<Json>& skipped) {
    if (!row.fields || !skipped)
        return !row.fields && !skipped;
    if (!row.fields->is_object() || !skipped->is_object())
        return false;
    for (const auto& [key, value] : row.fields->items()) {
        if (key == "updatedAt")
            continue;
        const auto there = skipped->find(key);
        if (FieldValue::isDeleteField(value)) {
            if (there != skipped->end())
                return false;
            continue;
        }
        if (there == skipped->end() || !storedAs(value, *there))
            return false;
    }
    return true;
}

// A cue list's cues travel as one field, but each cue is a part of its own: cues this edit
// left as they were in `base` take the cloud's copy (or its delete), cues it changed, added or
// removed stay so, and cues added elsewhere join at the end. None when a side does not read
// as a list of cues with ids (the field is then written as edited).
std::optional<Json> mergedCues(const Json& mine, const Json& base, const Json& theirs) {
    const auto cues = [](const Json& value) -> std::optional<std::vector<Json>> {
        if (!isBytesValue(value))
            return std::nullopt;
        const QByteArray bytes = bytesFromValue(value);
        Json list = Json::parse(bytes.toStdString(), nullptr, false);
        if (!list.is_array())
            return std::nullopt;
        for (const Json& cue : list)
            if (!cue.is_object() || !cue.contains("id") || !cue["id"].is_string())
                return std::nullopt;
        return std::vector<Json>(list.begin(), list.end());
    };
    const auto mineCues = cues(mine), baseCues = cues(base), theirCues = cues(theirs);
    if (!mineCues || !baseCues || !theirCues)
        return std::nullopt;
    const auto byId = [](const std::vector<Json>& list) {
        std::map<std::string, Json> out;
        for (const Json& cue : list)
            out[cue["id"].get<std::string>()] = cue;
        return out;
    };
    const auto baseById = byId(*baseCues), theirsById = byId(*theirCues), mineById = byId(*mineCues);
    Json merged = Json::array();
    for (const Json& cue : *mineCues) {
        const std::string id = cue["id"].get<std::string>();
        const auto before = baseById.find(id);
        if (before == baseById.end() || before->second != cue) {
            merged.push_back(cue);  // added or changed here
            continue;
        }
        if (const auto there = theirsById.find(id); there != theirsById.end())
            merged.push_back(there->second);  // left alone here: the cloud's copy
    }
    for (const Json& cue : *theirCues) {
        const std::string id = cue["id"].get<std::string>();
        if (!baseById.contains(id) && !mineById.contains(id))
            merged.push_back(cue);  // added elsewhere
    }
    return bytesValue(QByteArray::fromStdString(merged.dump()));
}

template <typename Record>
std::vector<FirestoreChangeEvent<Record>> syncSingleEvent(const DocumentSnapshot& snapshot) {
    FirestoreChangeEvent<Record> event;
    event.change.document = snapshot;
    if (!snapshot.exists) {
        event.kind = FirestoreChangeEvent<Record>::Kind::removed;
        return {event};
    }
    event.kind = FirestoreChangeEvent<Record>::Kind::modified;
    event.record = snapshot.decode<Record>();
    return {event};
}

}  // namespace

std::string SyncError::description() const { return "Sync failed during " + operation + ": " + error.message; }

SyncManager::SyncManager(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      deps_(std::move(dependencies)),
      database_(deps_.database ? deps_.database : DocumentDatabase::shared()),
      scheduler_(deps_.scheduler ? deps_.scheduler : DelayedTaskScheduler::mainThread()),
      auth_(deps_.auth ? deps_.auth : AuthClient::shared()) {
    if (!deps_.wallClock)
        deps_.wallClock = [] { return ReferenceDate::now(); };
    if (!deps_.report)
        deps_.report = [](const std::string& operation, const std::string& message) {
            ErrorLogger::shared().logMessage(message, "sync", ErrorSeverity::error, std::nullopt,
                                             ErrorLogger::Context{{"operation", operation}});
        };
    presence_ = deps_.presence ? deps_.presence
                : deps_.database ? std::make_shared<PresenceManager>(database_, scheduler_)
                                 : std::shared_ptr<PresenceManager>(&PresenceManager::shared(), [](PresenceManager*) {});
    fixtureHandler_ = std::make_unique<FixtureSyncHandler>(database_);
    sceneHandler_ = std::make_unique<SceneSyncHandler>(database_);
    layoutHandler_ = std::make_shared<LayoutSyncHandler>(LayoutStorage(deps_.defaults), database_);
    cueListHandler_ = std::make_unique<CueListSyncHandler>(database_);
    liveStateHandler_ = std::make_shared<LiveStateSyncHandler>(database_);
    roomScanHandler_ = std::make_unique<RoomScanSyncHandler>(database_);
    commandHandler_ = std::make_unique<CommandSyncHandler>(database_, deps_.wallClock);
    deviceId_ = syncDeviceIdentity(deps_.defaults ? *deps_.defaults : UserDefaults::standard());

    QPointer<SyncManager> self(this);
    auto onError = [self](const std::string& operation, const DocumentDatabaseError& error) {
        if (!self)
            return;
        if (operation.ends_with(" listener"))
            self->listenerEnded(operation, error);
        else
            self->recordError(operation, error);
    };
    fixtureHandler_->onError = onError;
    sceneHandler_->onError = onError;
    layoutHandler_->onError = onError;
    cueListHandler_->onError = onError;
    liveStateHandler_->onError = onError;
    // A read of the show left that answers after a switch is not the new show's live state.
    liveStateHandler_->isCurrentShow = [self](const std::string& showId) { return self && self->currentShowId_ == showId; };
    roomScanHandler_->onError = onError;
    commandHandler_->onError = onError;
    fixtureHandler_->onSynced = [self] {
        if (self)
            self->heard(SyncedCollection::fixtures);
    };
    sceneHandler_->onSynced = [self] {
        if (self)
            self->heard(SyncedCollection::scenes);
    };
    cueListHandler_->onSynced = [self] {
        if (self)
            self->heard(SyncedCollection::cueLists);
    };
    layoutHandler_->onSynced = [self] {
        if (self)
            self->heard(std::nullopt);
    };
    // A listener that ended counts as down until it hears the service again.
    const std::vector<CollectionSyncCore*> collections{fixtureHandler_.get(), sceneHandler_.get(), cueListHandler_.get(),
                                                       layoutHandler_.get()};
    for (CollectionSyncCore* handler : collections)
        handler->onLive = [self, operation = handler->entityName() + " listener"] {
            if (self)
                self->listenerDelivered(operation);
        };
    roomScanHandler_->onLive = [self] {
        if (self)
            self->listenerDelivered(roomScanListener);
    };
    presence_->setListenerLifecycle(this);
    layoutHandler_->onSaveRequested = [self] {
        if (self)
            self->save();
    };
    // A remote change of a document whose local change waits for upload is skipped.
    auto pendingOf = [self](CollectionSyncCore* handler, std::string collection) {
        return [self, handler, collection]() -> std::set<std::string> {
            if (!self || !self->currentShowId_)
                return {};
            return self->protectedIds(*handler, *self->currentShowId_, collection);
        };
    };
    fixtureHandler_->pendingIds = pendingOf(fixtureHandler_.get(), syncFixtures);
    sceneHandler_->pendingIds = pendingOf(sceneHandler_.get(), syncScenes);
    cueListHandler_->pendingIds = pendingOf(cueListHandler_.get(), syncCueLists);
    layoutHandler_->pendingIds = pendingOf(layoutHandler_.get(), syncLayouts);

    authListener_ = auth_->addStateListener([self](const std::optional<AuthUser>& user) {
        if (!self)
            return;
        if (user) {
            // Signed in again on the same show (presence stopped at the sign-out).
            if (self->currentShowId_)
                self->presence_->startTracking(*self->currentShowId_, user->uid);
            self->maybeStartSync();
        } else {
            self->detachCollectionListeners();
        }
    });
}

SyncManager::~SyncManager() {
    auth_->removeStateListener(authListener_);
    if (presence_->listenerLifecycle() == this)
        presence_->setListenerLifecycle(nullptr);
    scheduler_->cancel(retryTask_);
    scheduler_->cancel(listenerRetryTask_);
    scheduler_->cancel(catchUpTask_);
    fixtureHandler_->stopListening();
    sceneHandler_->stopListening();
    layoutHandler_->stopListening();
    cueListHandler_->stopListening();
    liveStateHandler_->stopListening();
    roomScanHandler_->stopListening();
}

void SyncManager::setModelContext(LocalObjectStore* store) {
    store_ = store;
    outbox_ = store ? std::make_unique<SyncOutbox>(*store) : nullptr;
    refreshPendingCount();
}

// ---------------------------------------------------------------------------------------
// Published state

void SyncManager::setStatus(SyncStatus status) {
    // A listener that ended hears nothing: not in step, whatever else went well.
    if (status.kind == SyncStatus::Kind::synced && !downListeners_.empty())
        status = {SyncStatus::Kind::offline, {}};
    if (status_ == status)
        return;
    status_ = std::move(status);
    Q_EMIT syncStatusChanged();
}

void SyncManager::setPullMissed(bool missed) {
    if (std::exchange(pullMissed_, missed) != missed)
        Q_EMIT pullMissedChanged(missed);
}

void SyncManager::setInitialSyncCompleted(bool completed) {
    if (std::exchange(initialSyncCompleted_, completed) == completed)
        return;
    Q_EMIT initialSyncCompletedChanged(completed);
}

void SyncManager::setLastSyncTime(double time) { lastSyncTime_ = time; }

void SyncManager::refreshPendingCount() {
    int count = 0;
    if (outbox_) {
        try {
            count = static_cast<int>(outbox_->count());
        } catch (const std::exception& e) {
            log_.error(fmt::format("Failed to count the outbox: {}", e.what()));
        }
    }
    if (std::exchange(pendingChanges_, count) != count)
        Q_EMIT pendingChangesChanged(count);
}

std::optional<std::string> SyncManager::authUserId() const {
    if (const auto user = auth_->currentUser())
        return user->uid;
    return std::nullopt;
}

void SyncManager::recordError(const std::string& operation, const DocumentDatabaseError& error) {
    SyncError record{operation, error, deps_.wallClock()};
    QPointer<SyncManager> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, record] {
            if (!self)
                return;
            self->lastError_ = record;
            Q_EMIT self->lastErrorChanged();
        },
        Qt::QueuedConnection);
    log_.error(fmt::format("Error during {}: {}", operation, error.message));
    deps_.report(operation, error.message);
    const bool refused =
        error.domain == documentDatabaseErrorDomain && error.code == DocumentDatabaseErrorCode::permissionDenied;
    // A refused write is undone here (the document is read back): the user is told why.
    if (refused && !operation.ends_with(" listener") && !operation.starts_with("fetch ")) {
        std::string change = "Your change";
        for (const char* verb : {"push ", "delete "})
            if (operation.starts_with(verb))
                change = "The " + operation.substr(std::strlen(verb)) + " change";
        Q_EMIT userNotice(QString::fromStdString(
            change + " was not saved: you don't have permission to edit this show."));
    }
    if (refused && deps_.onPermissionDenied)
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self && self->deps_.onPermissionDenied)
                    self->deps_.onPermissionDenied();
            },
            Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------
// Tracking

void SyncManager::addFixture(const PatchedFixture& fixture) {
    if (store_)
        storePatchedFixture(*store_, fixture);
    fixtureHandler_->pending.upserts.insert(fixture.id());
}

void SyncManager::trackFixtureChange(const PatchedFixture& fixture) {
    // The change is stored with the mark, so that the save writes model and row together;
    // the copy it started from goes with the row.
    if (store_) {
        keepBase(syncFixtures, fixture.id());
        storePatchedFixture(*store_, fixture);
    }
    fixtureHandler_->pending.upserts.insert(fixture.id());
}

void SyncManager::deleteFixture(const std::string& id) {
    if (store_)
        deletePatchedFixture(*store_, id);
    fixtureHandler_->pending.deletes.insert(id);
    fixtureHandler_->pending.upserts.erase(id);
}

void SyncManager::addScene(LightingScene& scene) {
    if (store_)
        storeLightingScene(*store_, scene);
    sceneHandler_->pending.upserts.insert(scene.id());
}

void SyncManager::trackSceneChange(const std::string& id) { sceneHandler_->pending.upserts.insert(id); }

void SyncManager::deleteScene(const std::string& id) {
    if (store_)
        deleteLightingScene(*store_, id);
    sceneHandler_->pending.deletes.insert(id);
    sceneHandler_->pending.upserts.erase(id);
}

void SyncManager::addCueList(CueList& list) { trackCueListChange(list); }

void SyncManager::trackCueListChange(CueList& list) {
    if (store_) {
        keepBase(syncCueLists, list.id());
        storeCueList(*store_, list);
    }
    cueListHandler_->pending.upserts.insert(list.id());
}

void SyncManager::deleteCueList(const std::string& id) {
    if (store_)
        velumbra::deleteCueList(*store_, id);
    cueListHandler_->pending.deletes.insert(id);
    cueListHandler_->pending.upserts.erase(id);
}

void SyncManager::keepBase(const std::string& collection, const std::string& id) {
    auto& bases = editBases_[collection];
    if (bases.contains(id))
        return;
    // An earlier change of it waits to be queued without a base (a record new here, which the
    // cloud may not hold yet): the row stays whole, or the cloud would get a record in part.
    if (auto* handler = handlerOf(collection); handler && handler->pending.upserts.contains(id))
        return;
    try {
        if (collection == syncFixtures) {
            if (auto model = fixtureHandler_->fetchExisting(id, *store_))
                bases[id] = syncRowFields(FirestoreFixture(*model, currentUserId_), syncFixtures);
        } else if (collection == syncCueLists) {
            if (auto model = cueListHandler_->fetchExisting(id, *store_))
                bases[id] = syncRowFields(FirestoreCueList(*model, currentUserId_), syncCueLists);
        }
    } catch (const std::exception& e) {
        log_.error(fmt::format("[SyncManager] Failed to read {} {} before its change: {}", collection, id, e.what()));
    }
}

std::optional<Json> SyncManager::takeBase(const std::string& collection, const std::string& id) {
    auto& bases = editBases_[collection];
    const auto found = bases.find(id);
    if (found == bases.end())
        return std::nullopt;
    Json base = std::move(found->second);
    bases.erase(found);
    return base;
}

// ---------------------------------------------------------------------------------------
// Saving: models and outbox rows in one store save

void SyncManager::save() {
    if (!store_)
        return;
    auto take = [](PendingChangeTracker& tracker) {
        return std::pair{std::exchange(tracker.upserts, {}), std::exchange(tracker.deletes, {})};
    };
    const auto [fixtureUpserts, fixtureDeletes] = take(fixtureHandler_->pending);
    const auto [sceneUpserts, sceneDeletes] = take(sceneHandler_->pending);
    const auto [layoutUpserts, layoutDeletes] = take(layoutHandler_->pending);
    const auto [cueListUpserts, cueListDeletes] = take(cueListHandler_->pending);
    if (currentShowId_) {
        queueRows(*currentShowId_, fixtureUpserts, fixtureDeletes, sceneUpserts, sceneDeletes, layoutUpserts,
                  layoutDeletes, cueListUpserts, cueListDeletes);
    } else if (!fixtureUpserts.empty() || !fixtureDeletes.empty() || !sceneUpserts.empty() || !sceneDeletes.empty() ||
               !layoutUpserts.empty() || !layoutDeletes.empty() || !cueListUpserts.empty() || !cueListDeletes.empty()) {
        log_.info("[SyncManager] Saved without a current show; the changes stay local");
    }
    try {
        store_->save();
    } catch (const std::exception& e) {
        const auto error = DocumentDatabaseError::make(DocumentDatabaseErrorCode::unknown, e.what());
        lastError_ = SyncError{localSaveOperation, error, deps_.wallClock()};
        Q_EMIT lastErrorChanged();
        log_.error(fmt::format("[SyncManager] Failed to save local changes: {}", e.what()));
        deps_.report(localSaveOperation, e.what());
    }
    refreshPendingCount();
    // While offline the rows wait for the next retry (or run) instead of trying at every save.
    if (!retryTask_)
        flushOfflineQueue();
}

void SyncManager::queueRows(const std::string& showId, const std::set<std::string>& fixtureUpserts,
                            const std::set<std::string>& fixtureDeletes, const std::set<std::string>& sceneUpserts,
                            const std::set<std::string>& sceneDeletes, const std::set<std::string>& layoutUpserts,
                            const std::set<std::string>& layoutDeletes, const std::set<std::string>& cueListUpserts,
                            const std::set<std::string>& cueListDeletes) {
    if (!outbox_)
        return;
    const auto user = currentUserId_;
    auto put = [&](const char* collection, const std::string& id, std::optional<Json> fields) {
        try {
            // An upsert carries the copy its edit started from; a delete needs none.
            std::optional<Json> base = takeBase(collection, id);
            if (!fields)
                base.reset();
            // A row still waiting without a base goes up whole; an edit after it keeps it whole.
            if (base) {
                if (const auto earlier = outbox_->waitingRow(showId, collection, id); earlier && !earlier->base)
                    base.reset();
            }
            outbox_->put(showId, collection, id, std::move(fields), std::move(base));
        } catch (const std::exception& e) {
            log_.error(fmt::format("[SyncManager] Failed to queue {} {}: {}", collection, id, e.what()));
        }
    };
    for (const auto& id : fixtureUpserts)
        if (auto model = fixtureHandler_->fetchExisting(id, *store_))
            put(syncFixtures, id, syncRowFields(FirestoreFixture(*model, user), syncFixtures));
    for (const auto& id : fixtureDeletes)
        put(syncFixtures, id, std::nullopt);
    for (const auto& id : sceneUpserts)
        if (auto model = sceneHandler_->fetchExisting(id, *store_))
            put(syncScenes, id, syncRowFields(FirestoreScene(*model, user), syncScenes));
    for (const auto& id : sceneDeletes)
        put(syncScenes, id, std::nullopt);
    // Only what is stored: the placeholder of an empty storage is no layout of the show.
    if (!layoutUpserts.empty() && layoutHandler_->storage().hasSavedLayouts()) {
        const auto layouts = layoutHandler_->storage().loadLayouts();
        for (const auto& id : layoutUpserts) {
            const auto found = std::find_if(layouts.begin(), layouts.end(), [&](const auto& l) { return l.id == id; });
            if (found == layouts.end())
                continue;
            // The copy this change started from goes with it (the first row's stays when a
            // later change replaces it), so the upload merges what changed here even after a
            // restart.
            try {
                outbox_->put(showId, syncLayouts, id, syncRowFields(FirestoreLayout(*found, user), syncLayouts),
                             layoutHandler_->basePositions(id));
            } catch (const std::exception& e) {
                log_.error(fmt::format("[SyncManager] Failed to queue {} {}: {}", syncLayouts, id, e.what()));
            }
        }
    }
    for (const auto& id : layoutDeletes)
        put(syncLayouts, id, std::nullopt);
    for (const auto& id : cueListUpserts)
        if (auto model = cueListHandler_->fetchExisting(id, *store_))
            put(syncCueLists, id, syncRowFields(FirestoreCueList(*model, user), syncCueLists));
    for (const auto& id : cueListDeletes)
        put(syncCueLists, id, std::nullopt);
}

void SyncManager::setWholeDocumentMerge(const std::string& collection, WholeDocumentMerge merge) {
    if (merge)
        wholeDocumentMerges_[collection] = std::move(merge);
    else
        wholeDocumentMerges_.erase(collection);
}

bool SyncManager::queueWholeDocument(const std::string& showId, const std::string& collection,
                                     const std::string& documentId, std::optional<Json> fields, std::optional<Json> base) {
    if (!store_ || !outbox_ || !syncWritesWhole(collection))
        return false;
    try {
        outbox_->put(showId, collection, documentId, std::move(fields), std::move(base));
        store_->save();
    } catch (const std::exception& e) {
        log_.error(fmt::format("[SyncManager] Failed to queue {} {}: {}", collection, documentId, e.what()));
        return false;
    }
    refreshPendingCount();
    if (!retryTask_)
        flushOfflineQueue();
    return true;
}

std::vector<SyncOutboxRow> SyncManager::waitingRows(const std::string& showId, const std::string& collection) {
    if (!outbox_)
        return {};
    try {
        return outbox_->rowsOf(showId, collection);
    } catch (const std::exception& e) {
        log_.error(fmt::format("[SyncManager] Failed to read the outbox: {}", e.what()));
        return {};
    }
}

void SyncManager::uploadLocalContent(const std::string& showId) {
    if (!store_ || !outbox_)
        return;
    std::set<std::string> fixtures, scenes, layouts, cueLists;
    try {
        for (const auto& f : fetchPatchedFixtures(*store_))
            fixtures.insert(f->id());
        for (const auto& s : fetchLightingScenes(*store_))
            scenes.insert(s->id());
        for (const auto& c : fetchCueLists(*store_))
            cueLists.insert(c->id());
    } catch (const std::exception& e) {
        log_.error(fmt::format("[SyncManager] Failed to read local content: {}", e.what()));
        return;
    }
    // Saved layouts only: the placeholder of a machine without any (a new "Default Layout"
    // each launch) would join the show's own layouts as another, empty one.
    if (layoutHandler_->storage().hasSavedLayouts())
        for (const auto& layout : layoutHandler_->storage().loadLayouts())
            layouts.insert(layout.id);
    queueRows(showId, fixtures, {}, scenes, {}, layouts, {}, cueLists, {});
    try {
        store_->save();
    } catch (const std::exception& e) {
        log_.error(fmt::format("[SyncManager] Failed to save local changes: {}", e.what()));
    }
    refreshPendingCount();
}

// ---------------------------------------------------------------------------------------
// The drain

std::optional<std::string> SyncManager::unavailableReason() const {
    if (const auto* embedded = dynamic_cast<const EmbeddedDocumentDatabase*>(database_.get()))
        return embedded->unavailableReason();
    return std::nullopt;
}

bool SyncManager::databaseUnavailable() const { return unavailableReason().has_value(); }

void SyncManager::noticeUnavailableDatabase() {
    if (const auto reason = unavailableReason()) {
        setStatus({SyncStatus::Kind::offline, {}});
        Q_EMIT userNotice(QString::fromStdString(fmt::format(
            "The cloud documents could not be opened ({}). Edits wait on this computer and upload once it opens.",
            *reason)));
    }
}

void SyncManager::flushOfflineQueue() {
    if (draining_ || !outbox_)
        return;
    if (databaseUnavailable()) {
        if (pendingChanges_ > 0)
            setStatus({SyncStatus::Kind::offline, {}});
        return;
    }
    scheduler_->cancel(retryTask_);
    retryTask_ = 0;
    try {
        drainQueue_ = outbox_->rows();
    } catch (const std::exception& e) {
        log_.error(fmt::format("[SyncManager] Failed to read the outbox: {}", e.what()));
        return;
    }
    if (drainQueue_.empty()) {
        rereadDeferred();
        return;
    }
    draining_ = true;
    std::reverse(drainQueue_.begin(), drainQueue_.end());
    drainNext();
}

void SyncManager::drainNext() {
    if (drainQueue_.empty()) {
        // Rows saved while the last ones were written are taken in the next pass.
        draining_ = false;
        refreshPendingCount();
        if (pendingChanges_ > 0) {
            flushOfflineQueue();
            return;
        }
        if (status_.kind == SyncStatus::Kind::offline && downListeners_.empty() && !pullMissed_)
            setStatus({currentShowId_ ? SyncStatus::Kind::synced : SyncStatus::Kind::idle, {}});
        rereadDeferred();
        return;
    }
    const SyncOutboxRow row = drainQueue_.back();
    drainQueue_.pop_back();
    std::optional<DocumentPath> path;
    try {
        path = FirestorePath::showDocument(row.showId, row.collection, row.documentId);
    } catch (const std::exception& e) {
        finishRow(row, DocumentDatabaseError::make(DocumentDatabaseErrorCode::invalidArgument, e.what()));
        return;
    }
    QPointer<SyncManager> self(this);
    auto done = [self, row](const std::optional<DocumentDatabaseError>& error) {
        if (self)
            self->finishRow(row, error);
    };
    if (row.fields && row.collection == syncLayouts) {
        // The positions travel as one value: merged over the cloud's in one transaction, so
        // that this upload keeps those another machine placed and this one did not change.
        Json fields = *row.fields;
        fields["updatedAt"] = FieldValue::serverTimestamp();
        const auto base = row.base ? row.base : layoutHandler_->basePositions(row.documentId);
        const Json uploaded = LayoutSyncHandler::positionsOf(fields).value_or(Json::object());
        database_->runTransaction(
            [path = *path, fields = std::move(fields), base](Transaction& transaction) -> DocumentResult<Json> {
                auto read = transaction.getDocument(path);
                if (!read)
                    return mergeReadError(read.error());
                const std::optional<Json> remote =
                    read.value().exists ? std::optional<Json>(read.value().data) : std::nullopt;
                Json merged = LayoutSyncHandler::mergedForUpload(fields, remote, base);
                Json positions = LayoutSyncHandler::positionsOf(merged).value_or(Json());
                transaction.setData(path, std::move(merged), SetOptions{.merge = true});
                return positions;
            },
            [self, row, done, uploaded](DocumentResult<Json> result) {
                if (self && result && result.value().is_object()) {
                    self->layoutHandler_->adoptUploadedPositions(row.documentId, result.value(), uploaded);
                    // A change made meanwhile waits in a newer row: it starts from what the
                    // cloud has now, not from before this upload, and takes what the merge
                    // brought in as the stored layout did. Where its positions do not read,
                    // it starts from what this upload sent, the copy it was made from.
                    if (self->outbox_ && self->store_) {
                        try {
                            const auto waiting = self->outbox_->waitingRow(row.showId, row.collection, row.documentId);
                            if (waiting && waiting->sequence != row.sequence) {
                                const auto fields = waiting->fields ? LayoutSyncHandler::fieldsAfterUpload(
                                                                          *waiting->fields, result.value(), uploaded)
                                                                    : std::nullopt;
                                self->outbox_->setBase(row.showId, row.collection, row.documentId,
                                                       fields ? result.value() : uploaded, fields);
                                self->store_->save();
                            }
                        } catch (const std::exception& e) {
                            self->log_.error(fmt::format("[SyncManager] Failed to update a waiting layout: {}", e.what()));
                        }
                    }
                }
                done(result ? std::nullopt : std::optional<DocumentDatabaseError>(result.error()));
            });
    } else if (row.fields && syncWritesWhole(row.collection) && row.base && row.base->is_object()
               && wholeDocumentMerges_.contains(row.collection)) {
        // Edited from a copy another machine may have changed since: joined with the cloud's
        // copy part by part, in one transaction (a deleted document is written whole again).
        database_->runTransaction(
            [path = *path, mine = *row.fields, base = *row.base,
             merge = wholeDocumentMerges_.at(row.collection)](Transaction& transaction) -> DocumentResult<Json> {
                auto read = transaction.getDocument(path);
                if (!read)
                    return mergeReadError(read.error());
                Json written = mine;
                if (read.value().exists && read.value().data.is_object()) {
                    try {
                        written = merge(path, mine, base, read.value().data);
                    } catch (const std::exception&) {
                        written = mine;  // a copy that does not read is replaced, as before
                    }
                }
                transaction.setData(path, written);
                return written;
            },
            [self, row](DocumentResult<Json> result) {
                // What the merge wrote is this machine's copy from now on, not the row's own.
                if (self)
                    self->finishRow(row, result ? std::nullopt : std::optional<DocumentDatabaseError>(result.error()),
                                    result ? std::optional<Json>(result.value()) : std::nullopt);
            });
    } else if (row.fields && syncWritesWhole(row.collection)) {
        database_->setData(*path, *row.fields, done);
    } else if (row.fields && row.base && row.base->is_object()) {
        // Only the fields changed since the base go up, and only onto a document that is still
        // there: merged into one another machine deleted meanwhile they would make a partial
        // record nobody can read. A deleted document is followed here instead (read back).
        Json fields = changedSince(*row.fields, *row.base);
        fields["updatedAt"] = FieldValue::serverTimestamp();
        const bool cueList = row.collection == syncCueLists;
        database_->runTransaction(
            [path = *path, fields = std::move(fields), base = *row.base, cueList](Transaction& transaction) -> DocumentResult<Json> {
                auto read = transaction.getDocument(path);
                if (!read)
                    return mergeReadError(read.error());
                if (!read.value().exists)
                    return Json(false);
                Json written = fields;
                const Json& theirs = read.value().data;
                if (cueList && written.contains("cuesData") && base.contains("cuesData") && theirs.is_object()
                    && theirs.contains("cuesData") && theirs["cuesData"] != base["cuesData"])
                    if (auto cues = mergedCues(written["cuesData"], base["cuesData"], theirs["cuesData"]))
                        written["cuesData"] = std::move(*cues);
                // The document as the cloud holds it after this write: the other machine's
                // fields with this one's changes over them.
                Json landed = theirs.is_object() ? theirs : Json::object();
                for (const auto& [key, value] : written.items()) {
                    if (FieldValue::isDeleteField(value))
                        landed.erase(key);
                    else
                        landed[key] = value;
                }
                transaction.setData(path, std::move(written), SetOptions{.merge = true});
                return landed;
            },
            [self, row, done](DocumentResult<Json> result) {
                if (self && result && result.value() == Json(false)) {
                    self->log_.info(fmt::format("[SyncManager] {} {} was deleted elsewhere; its edit follows the delete",
                                                row.collection, row.documentId));
                    done(std::nullopt);
                    if (self)
                        self->rereadDocument(row);
                    return;
                }
                if (self)
                    self->finishRow(row, result ? std::nullopt : std::optional<DocumentDatabaseError>(result.error()),
                                    result ? std::optional<Json>(result.value()) : std::nullopt);
            });
    } else if (row.fields) {
        Json fields = *row.fields;
        fields["updatedAt"] = FieldValue::serverTimestamp();
        database_->setData(*path, std::move(fields), SetOptions{.merge = true}, done);
    } else {
        database_->deleteDocument(*path, done);
    }
}

void SyncManager::finishRow(const SyncOutboxRow& row, const std::optional<DocumentDatabaseError>& error,
                            const std::optional<Json>& landed) {
    if (error && mergeReadRefused(*error)) {
        // Said, not dropped: the change waits until the cloud's copy may be read again.
        const std::string operation = "read " + syncEntityWord(row.collection) + " before its upload";
        lastError_ = SyncError{operation, *error, deps_.wallClock()};
        Q_EMIT lastErrorChanged();
        log_.info(fmt::format("[SyncManager] The {} {} could not be read before its upload ({}); the change waits",
                              syncEntityWord(row.collection), row.documentId, error->message));
        deps_.report(operation, error->message);
    }
    if (error && (syncErrorIsTransient(*error) || mergeReadRefused(*error))) {
        // The row stays for the next attempt; later rows wait behind it to keep the order.
        drainQueue_.clear();
        draining_ = false;
        setStatus({SyncStatus::Kind::offline, {}});
        log_.info(fmt::format("[SyncManager] Offline ({}); {} changes wait", error->message, pendingChanges_));
        scheduleRetry();
        return;
    }
    if (!store_ || !outbox_) {
        drainQueue_.clear();
        draining_ = false;
        return;
    }
    if (!error)
        retryDelay_ = firstRetryDelay;
    try {
        bool changed = outbox_->remove(row);
        // A record that went up whole is in the cloud now: a change of it that waited behind
        // (kept whole until then) merges from what went up, so that it follows a delete made
        // elsewhere meanwhile instead of writing the record again.
        if (!error && row.fields && !row.base && row.collection != syncLayouts && !syncWritesWhole(row.collection)) {
            if (const auto waiting = outbox_->waitingRow(row.showId, row.collection, row.documentId);
                waiting && waiting->sequence != row.sequence && !waiting->base && waiting->fields) {
                outbox_->setBase(row.showId, row.collection, row.documentId, *row.fields);
                changed = true;
            }
        }
        if (changed)
            store_->save();
    } catch (const std::exception& e) {
        log_.error(fmt::format("[SyncManager] Failed to remove an uploaded change: {}", e.what()));
    }
    bool reread = false;
    if (error) {
        const bool isDelete = !row.fields;
        recordError((isDelete ? "delete " : "push ") + syncEntityWord(row.collection), *error);
        reread = error->domain == documentDatabaseErrorDomain && error->code == DocumentDatabaseErrorCode::permissionDenied;
    }
    // A remote change skipped while this row waited is taken now, unless it was only this
    // row's echo or a newer row of the document waits too (its own finish reads it then).
    // So is a merge that joined another machine's changes with this row's: this machine's
    // copy lacks them, and the listener's echo of the merge may have come and gone already.
    if (auto* handler = handlerOf(row.collection); handler && row.showId == currentShowId_) {
        const auto skipped = handler->deferred.find(row.documentId);
        const bool mergedIn = !error && landed && !echoesRow(row, *landed);
        if ((skipped != handler->deferred.end() || mergedIn)
            && !protectedIds(*handler, row.showId, row.collection).contains(row.documentId)) {
            if (error || mergedIn || !echoesRow(row, skipped->second))
                reread = true;
            if (skipped != handler->deferred.end())
                handler->deferred.erase(skipped);
        }
    }
    if (reread)
        rereadDocument(row);
    refreshPendingCount();
    if (!error) {
        SyncOutboxRow written = row;
        if (landed && row.fields && syncWritesWhole(row.collection))
            written.fields = *landed;
        Q_EMIT rowWritten(written);
    }
    Q_EMIT rowFinished(QString::fromStdString(row.collection));
    drainNext();
}

void SyncManager::scheduleRetry() {
    scheduler_->cancel(retryTask_);
    const double delay = retryDelay_;
    retryDelay_ = std::min(retryDelay_ * 2, maxRetryDelay);
    retryTask_ = scheduler_->schedule(delay, this, [this] {
        retryTask_ = 0;
        flushOfflineQueue();
    });
}

void SyncManager::rereadDocument(const SyncOutboxRow& row) {
    // A refused change is put back to what the database holds. Programs need nothing: what
    // they show over the listener's copy is the row, gone now.
    if (!store_ || row.showId != currentShowId_ || syncWritesWhole(row.collection))
        return;
    QPointer<SyncManager> self(this);
    database_->getDocument(
        FirestorePath::showDocument(row.showId, row.collection, row.documentId),
        [self, row](DocumentResult<DocumentSnapshot> result) {
            if (!self || !result.ok() || !self->store_ || row.showId != self->currentShowId_)
                return;
            try {
                const auto& snapshot = result.value();
                if (row.collection == syncFixtures)
                    self->fixtureHandler_->applyBatch(syncSingleEvent<FirestoreFixture>(snapshot), *self->store_, true);
                else if (row.collection == syncScenes)
                    self->sceneHandler_->applyBatch(syncSingleEvent<FirestoreScene>(snapshot), *self->store_, true);
                else if (row.collection == syncCueLists)
                    self->cueListHandler_->applyBatch(syncSingleEvent<FirestoreCueList>(snapshot), *self->store_, true);
                else if (row.collection == syncLayouts)
                    self->layoutHandler_->applyRemoteChanges(syncSingleEvent<FirestoreLayout>(snapshot));
            } catch (const std::exception& e) {
                self->log_.error(fmt::format("[SyncManager] Failed to restore {} {}: {}", row.collection,
                                             row.documentId, e.what()));
            }
        });
}

void SyncManager::rereadDeferred() {
    // A skipped change whose id no row took up (the edit queued nothing, or its row was
    // replaced) would wait for good: with nothing left to write, each is read again.
    if (!currentShowId_)
        return;
    for (const char* collection : {syncFixtures, syncScenes, syncCueLists, syncLayouts}) {
        auto* handler = handlerOf(collection);
        const auto guarded = protectedIds(*handler, *currentShowId_, collection);
        for (auto it = handler->deferred.begin(); it != handler->deferred.end();) {
            if (guarded.contains(it->first)) {
                ++it;
                continue;
            }
            SyncOutboxRow row;
            row.showId = *currentShowId_;
            row.collection = collection;
            row.documentId = it->first;
            it = handler->deferred.erase(it);
            rereadDocument(row);
        }
    }
}

CollectionSyncCore* SyncManager::handlerOf(const std::string& collection) {
    if (collection == syncFixtures)
        return fixtureHandler_.get();
    if (collection == syncScenes)
        return sceneHandler_.get();
    if (collection == syncCueLists)
        return cueListHandler_.get();
    if (collection == syncLayouts)
        return layoutHandler_.get();
    return nullptr;
}

std::set<std::string> SyncManager::protectedIds(const CollectionSyncCore& handler, const std::string& showId,
                                                const std::string& collection) {
    std::set<std::string> ids = handler.pending.upserts;
    ids.insert(handler.pending.deletes.begin(), handler.pending.deletes.end());
    if (outbox_) {
        try {
            const auto queued = outbox_->documentIds(showId, collection);
            ids.insert(queued.begin(), queued.end());
        } catch (const std::exception& e) {
            log_.error(fmt::format("[SyncManager] Failed to read the outbox: {}", e.what()));
        }
    }
    return ids;
}

// ---------------------------------------------------------------------------------------
// Show switching and the sync run

void SyncManager::setCurrentShow(const std::string& showId, const std::string& userId) {
    if (currentShowId_ == showId)
        return;
    // The show left at a sign-out (stopSync) counts as the previous one: its records and
    // layouts would otherwise join this show's.
    const auto previous = currentShowId_ ? currentShowId_ : std::exchange(stoppedShowId_, std::nullopt);
    currentShowId_ = showId;
    currentUserId_ = userId;
    scheduler_->cancel(listenerRetryTask_);
    listenerRetryTask_ = 0;
    scheduler_->cancel(catchUpTask_);
    catchUpTask_ = 0;
    listenerRetryDelay_ = firstRetryDelay;
    editBases_.clear();
    setPullMissed(false);
    detachListeners();
    scheduleListenerRetry();
    for (auto* handler : {handlerOf(syncFixtures), handlerOf(syncScenes), handlerOf(syncCueLists), handlerOf(syncLayouts)})
        handler->deferred.clear();
    if (previous && *previous != showId)
        clearLocalData(*previous, showId);
    setStatus({SyncStatus::Kind::syncing, {}});
    setInitialSyncCompleted(false);
    fixtureHandler_->hasReceivedInitialSnapshot = false;
    presence_->startTracking(showId, userId);
    maybeStartSync();
}

void SyncManager::stopSync() {
    scheduler_->cancel(listenerRetryTask_);
    listenerRetryTask_ = 0;
    scheduler_->cancel(catchUpTask_);
    catchUpTask_ = 0;
    listenerRetryDelay_ = firstRetryDelay;
    setPullMissed(false);
    detachListeners();
    scheduleListenerRetry();
    if (currentShowId_)
        stoppedShowId_ = currentShowId_;
    currentShowId_.reset();
    currentUserId_.reset();
    setStatus({});
    setInitialSyncCompleted(false);
    pendingResync_ = false;
    fixtureHandler_->hasReceivedInitialSnapshot = false;
}

void SyncManager::maybeStartSync() {
    if (!authUserId() || !currentShowId_)
        return;
    if (listenersAttachedForShow_ == currentShowId_)
        return;
    if (syncWorkInFlight_) {
        pendingResync_ = true;
        return;
    }
    syncWorkInFlight_ = true;
    runSync(*currentShowId_);
}

void SyncManager::runSync(const std::string& showId) {
    noticeUnavailableDatabase();
    QPointer<SyncManager> self(this);
    auto pull = [self, showId] {
        if (!self)
            return;
        self->performFullSync(showId, [self, showId](const std::optional<DocumentDatabaseError>& error) {
            if (!self)
                return;
            if (error)
                self->deps_.report("initialSync", error->message);
            if (self->currentShowId_ == showId)
                self->setPullMissed(error && syncErrorIsTransient(*error));
            self->fixtureHandler_->setInitialSnapshotFollowsPull(!error);
            self->completeRun(showId);
        });
    };
    UserDefaults& defaults = deps_.defaults ? *deps_.defaults : UserDefaults::standard();
    if (!store_ || defaults.boolValue(QString::fromUtf8(localContentQueuedKey)) || databaseUnavailable())
        return pull();
    // Records made before the sync existed live only here: queued once into a show this user
    // owns, they survive the pull. A show joined from someone else keeps its own content: the
    // built-in scenes and the placeholder layout of a new installation never overwrite it.
    database_->getDocument(FirestorePath::showDocument(showId), [self, showId, pull](DocumentResult<DocumentSnapshot> show) {
        if (!self)
            return;
        const auto user = self->authUserId();
        const bool owned = show.ok() && show.value().exists && user && show.value().data.is_object()
                           && show.value().data.value("ownerId", Json()) == Json(*user);
        UserDefaults& defaults = self->deps_.defaults ? *self->deps_.defaults : UserDefaults::standard();
        if (owned && self->currentShowId_ == showId && !defaults.boolValue(QString::fromUtf8(localContentQueuedKey))) {
            self->uploadLocalContent(showId);
            defaults.setValue(QString::fromUtf8(localContentQueuedKey), true);
        }
        pull();
    });
}

void SyncManager::completeRun(const std::string& showId) {
    syncWorkInFlight_ = false;
    const bool stillCurrent = currentShowId_ == showId;
    if (stillCurrent) {
        // A stand-in database in memory has nothing of the show; the rows wait for the file.
        if (store_ && !databaseUnavailable())
            attachListeners(showId);
        listenersAttachedForShow_ = showId;
        setInitialSyncCompleted(true);
    }
    const bool resync = std::exchange(pendingResync_, false);
    if (resync || !stillCurrent)
        maybeStartSync();
    flushOfflineQueue();
}

void SyncManager::attachListeners(const std::string& showId) {
    fixtureHandler_->startListening(showId, *store_);
    sceneHandler_->startListening(showId, *store_);
    layoutHandler_->startListening(showId);
    cueListHandler_->startListening(showId, *store_);
    liveStateHandler_->startListening(showId, deviceId_);
    roomScanHandler_->startListening(showId);
}

// ---------------------------------------------------------------------------------------
// The listeners' lifecycle

void SyncManager::joinListener(const std::string& operation, std::function<void()> reattach) {
    joinedListeners_[operation] = std::move(reattach);
}

void SyncManager::leaveListener(const std::string& operation) {
    joinedListeners_.erase(operation);
    if (downListeners_.erase(operation) && downListeners_.empty() && status_.kind == SyncStatus::Kind::offline
        && !draining_ && pendingChanges_ == 0 && listenersAttachedForShow_ && !pullMissed_)
        setStatus({SyncStatus::Kind::synced, {}});
}

void SyncManager::listenerEnded(const std::string& operation, const DocumentDatabaseError& error) {
    // A listener that lost the service stays and resumes once it is back: the sync is
    // offline meanwhile, not failed.
    if (error.domain == documentDatabaseErrorDomain && error.code == DocumentDatabaseErrorCode::unavailable) {
        setStatus({SyncStatus::Kind::offline, {}});
        log_.info(fmt::format("[SyncManager] Offline ({}: {})", operation, error.message));
        return;
    }
    recordError(operation, error);
    // Any other error ended the listener: until it is attached again this machine hears
    // nothing of that collection, and says so.
    listenerFailed(operation);
}

void SyncManager::listenerDelivered(const std::string& operation) {
    if (deps_.onListenerDelivered)
        deps_.onListenerDelivered();
    if (downListeners_.erase(operation)) {
        if (downListeners_.empty())
            heard(std::nullopt);
        return;
    }
    if (status_.kind == SyncStatus::Kind::offline)
        heard(std::nullopt);
}

void SyncManager::heard(std::optional<SyncedCollection> collection) {
    // A listener hears from the service again: what waits goes out now, not when the
    // back-off would next have tried.
    const bool reconnected = status_.kind == SyncStatus::Kind::offline;
    // In step only once the show was pulled: after a missed pull the catch-up run says so.
    if (downListeners_.empty() && !pullMissed_) {
        setStatus({SyncStatus::Kind::synced, {}});
        listenerRetryDelay_ = firstRetryDelay;
    }
    if (reconnected && !draining_ && pendingChanges_ > 0) {
        log_.info(fmt::format("[SyncManager] Back online; sending {} waiting changes", pendingChanges_));
        retryDelay_ = firstRetryDelay;
        flushOfflineQueue();
    }
    // The run's pull could not reach the service (an offline launch, say): what changed
    // meanwhile is caught up with by running the show again, its pull first, a moment later
    // (on the scheduler's clock, so a pull that keeps failing does not run back to back).
    if (reconnected && pullMissed_ && !catchUpTask_ && listenersAttachedForShow_) {
        log_.info("[SyncManager] Back online after a missed pull; pulling the show again");
        catchUpTask_ = scheduler_->schedule(firstRetryDelay, this, [this] {
            catchUpTask_ = 0;
            if (pullMissed_ && listenersAttachedForShow_)
                rerun();
        });
    }
    setLastSyncTime(deps_.wallClock());
    if (collection && onRemoteCollectionChanged)
        onRemoteCollectionChanged(*collection);
}

void SyncManager::rerun() {
    detachCollectionListeners();
    maybeStartSync();
}

void SyncManager::listenerFailed(const std::string& operation) {
    downListeners_.insert(operation);
    setStatus({SyncStatus::Kind::offline, {}});
    scheduleListenerRetry();
}

void SyncManager::scheduleListenerRetry() {
    if (listenerRetryTask_ || downListeners_.empty())
        return;
    const bool joinedDown = std::any_of(downListeners_.begin(), downListeners_.end(),
                                        [&](const std::string& operation) { return joinedListeners_.contains(operation); });
    if (!currentShowId_ && !joinedDown)
        return;
    const double delay = listenerRetryDelay_;
    listenerRetryDelay_ = std::min(listenerRetryDelay_ * 2, maxListenerRetryDelay);
    log_.info(fmt::format("[SyncManager] {} ended; attaching the listeners again in {} s", *downListeners_.begin(), delay));
    listenerRetryTask_ = scheduler_->schedule(delay, this, [this] {
        listenerRetryTask_ = 0;
        retryListeners();
    });
}

void SyncManager::retryListeners() {
    std::vector<std::function<void()>> joined;
    for (const auto& operation : downListeners_)
        if (const auto found = joinedListeners_.find(operation); found != joinedListeners_.end() && found->second)
            joined.push_back(found->second);
    if (currentShowId_ && listenersAttachedForShow_) {
        // A whole run: the pull takes what was missed meanwhile (ids whose change waits are
        // kept), then every listener attaches again and the outbox drains. A listener counts
        // as down until it delivers; those that tell nothing, until now.
        for (auto it = downListeners_.begin(); it != downListeners_.end();)
            it = *it == "fixture listener" || *it == "scene listener" || *it == "cue list listener"
                         || *it == "layout listener" || *it == roomScanListener || joinedListeners_.contains(*it)
                     ? std::next(it)
                     : downListeners_.erase(it);
        rerun();
    }
    // The others after the pull has started: each hears the collection whole again.
    for (const auto& reattach : joined)
        reattach();
}

void SyncManager::detachCollectionListeners() {
    fixtureHandler_->stopListening();
    sceneHandler_->stopListening();
    layoutHandler_->stopListening();
    cueListHandler_->stopListening();
    liveStateHandler_->stopListening();
    roomScanHandler_->stopListening();
    listenersAttachedForShow_.reset();
}

void SyncManager::detachListeners() {
    // Joined listeners are stopped and started by their owners; one that ended stays down.
    std::erase_if(downListeners_, [&](const std::string& operation) { return !joinedListeners_.contains(operation); });
    presence_->stopTracking();
    detachCollectionListeners();
    commandHandler_->stopListening();
}

void SyncManager::clearLocalData(const std::string& previousShowId, const std::string& nextShowId) {
    if (!store_)
        return;
    // Groups live only here: the previous show's are put aside under its id and the next
    // show's come back.
    try {
        for (auto record : store_->fetchAll(fixtureGroupEntityName)) {
            const auto owner = record.value("showId");
            if (owner.isNull())
                record["showId"] = QString::fromStdString(previousShowId);
            else if (owner.toString().toStdString() == nextShowId)
                record["showId"] = QVariant();
            else
                continue;
            store_->upsert(fixtureGroupEntityName, record);
        }
    } catch (const std::exception& e) {
        log_.error(fmt::format("[SyncManager] Failed to put the show's groups aside: {}", e.what()));
    }
    auto clear = [this](std::string_view entity) {
        try {
            for (const auto& record : store_->fetchAll(entity))
                store_->remove(entity, record.value("id").toString());
        } catch (const std::exception&) {
        }
    };
    clear(patchedFixtureEntityName);
    clear(lightingSceneEntityName);
    clear(cueListEntityName);
    try {
        store_->save();
    } catch (const std::exception& e) {
        log_.error(fmt::format("[SyncManager] Failed to save after clearing the show's local data: {}", e.what()));
    }
    layoutHandler_->storage().clearAll();
}

// ---------------------------------------------------------------------------------------
// Full pull

namespace {

// One collection of the pull: the cloud decides what exists, except ids whose local change
// waits (protected). A document that does not decode counts as present, so its local model
// is kept rather than deleted. True when a local model was removed.
template <typename Record, typename Model>
bool mergeSyncCollection(ModelCollectionSyncHandler<Record, Model>& handler, LocalObjectStore& store,
                         std::string_view entity, const QuerySnapshot& snapshot, const std::set<std::string>& protectedIds,
                         const Logger& log, const char* recordName) {
    std::set<std::string> remote;
    for (const auto& document : snapshot.documents) {
        std::optional<Record> record;
        try {
            record = document.decode<Record>();
        } catch (const std::exception& e) {
            log.error(fmt::format("Failed to decode {} {}: {}; the local copy is kept", recordName, document.documentId(),
                                  e.what()));
            remote.insert(document.documentId());
            continue;
        }
        const auto id = handler.documentId(*record, document.documentId());
        remote.insert(id);
        if (handler.defers(protectedIds, id, document))
            continue;
        if (auto model = handler.fetchExisting(id, store)) {
            handler.apply(*record, *model);
            storeSyncedModel(store, *model);
        } else {
            auto created = handler.makeModel(*record);
            storeSyncedModel(store, *created);
        }
    }
    std::vector<StoreRecord> local;
    try {
        local = store.fetchAll(entity);
    } catch (const std::exception&) {
        return false;
    }
    bool removed = false;
    for (const auto& stored : local) {
        const auto id = stored.value("id").toString().toStdString();
        if (remote.contains(id) || protectedIds.contains(id))
            continue;
        if (auto model = handler.fetchExisting(id, store)) {
            removeSyncedModel(store, *model);
            removed = true;
        }
    }
    return removed;
}

}  // namespace

void SyncManager::performFullSync(const std::string& showId,
                                  std::function<void(const std::optional<DocumentDatabaseError>&)> done) {
    setStatus({SyncStatus::Kind::syncing, {}});
    auto finish = std::make_shared<std::function<void(const std::optional<DocumentDatabaseError>&)>>(std::move(done));
    QPointer<SyncManager> self(this);
    auto fail = [self, finish](const DocumentDatabaseError& error) {
        if (!self)
            return;
        self->setStatus(syncErrorIsTransient(error) ? SyncStatus{SyncStatus::Kind::offline, {}}
                                                    : SyncStatus{SyncStatus::Kind::error, error.message});
        if (*finish)
            (*finish)(error);
    };
    // Reads one collection, then runs `next` with it on the main thread.
    auto read = [self, showId, fail](const char* collection, std::function<void(const QuerySnapshot&)> next) {
        self->database_->getDocuments(Query(FirestorePath::showCollection(showId, collection)),
                                      [self, fail, next = std::move(next)](DocumentResult<QuerySnapshot> result) {
                                          if (!self)
                                              return;
                                          if (!result.ok()) {
                                              fail(result.error());
                                              return;
                                          }
                                          next(result.value());
                                      });
    };
    if (databaseUnavailable()) {
        fail(DocumentDatabaseError::make(DocumentDatabaseErrorCode::unavailable, *unavailableReason()));
        return;
    }
    auto mergeLayouts = [self, showId, finish, fail](const QuerySnapshot& snapshot) {
        auto& storage = self->layoutHandler_->storage();
        // The placeholder of a machine without saved layouts does not join the show's own.
        const bool placeholder = !storage.hasSavedLayouts();
        auto layouts = placeholder ? std::vector<StageLayout>{} : storage.loadLayouts();
        const auto guarded = self->protectedIds(*self->layoutHandler_, showId, syncLayouts);
        bool decoded = false;
        for (const auto& document : snapshot.documents) {
            FirestoreLayout record;
            try {
                record = document.decode<FirestoreLayout>();
            } catch (const std::exception& e) {
                self->log_.error(fmt::format("Failed to decode FirestoreLayout: {}", e.what()));
                continue;
            }
            decoded = true;
            auto converted = record.makeStageLayout();
            if (self->layoutHandler_->defers(guarded, converted.id, document))
                continue;
            auto found = std::find_if(layouts.begin(), layouts.end(), [&](const auto& l) { return l.id == converted.id; });
            // What this machine now holds is the base its next upload merges from.
            if (found == layouts.end() || converted.updatedAt > found->updatedAt
                || found->fixturePositions == converted.fixturePositions)
                self->layoutHandler_->setBasePositions(converted.id, LayoutSyncHandler::positionsOf(document.data));
            if (found == layouts.end())
                layouts.push_back(std::move(converted));
            else if (converted.updatedAt > found->updatedAt)
                *found = std::move(converted);
        }
        if (decoded && !layouts.empty())
            storage.saveLayouts(layouts);
        if (self->store_) {
            try {
                self->store_->save();
            } catch (const std::exception& e) {
                self->log_.error(fmt::format("[SyncManager] Failed to save the pulled show: {}", e.what()));
            }
        }
        // A live state that could not be read is a missed pull like any other collection's.
        self->liveStateHandler_->fetchInitialLiveState(showId, [self, finish, fail](const std::optional<DocumentDatabaseError>& error) {
            if (!self)
                return;
            if (error)
                return fail(*error);
            self->setStatus({SyncStatus::Kind::synced, {}});
            self->setLastSyncTime(self->deps_.wallClock());
            if (*finish)
                (*finish)(std::nullopt);
        });
    };
    // A pull after the show was first read (a catch-up after an offline launch) may remove what
    // was deleted elsewhere meanwhile. The listener tells nothing of it (its first snapshot
    // holds only what exists, and an emptied collection sends none), so the pull says so.
    auto removedHere = [self](bool removed, SyncedCollection collection) {
        if (!removed || !self->initialSyncCompleted())
            return;
        try {
            self->store_->save();
        } catch (const std::exception& e) {
            self->log_.error(fmt::format("[SyncManager] Failed to save the pulled show: {}", e.what()));
        }
        if (self->onRemoteCollectionChanged)
            self->onRemoteCollectionChanged(collection);
    };
    // Without a store there is nothing to merge into: the pull ends and the status stays syncing.
    auto noStore = [self, finish] {
        if (self->store_)
            return false;
        if (*finish)
            (*finish)(std::nullopt);
        return true;
    };
    read(syncFixtures, [self, showId, read, mergeLayouts, noStore, removedHere](const QuerySnapshot& fixtures) {
        if (noStore())
            return;
        removedHere(mergeSyncCollection(*self->fixtureHandler_, *self->store_, patchedFixtureEntityName, fixtures,
                                        self->protectedIds(*self->fixtureHandler_, showId, syncFixtures), self->log_,
                                        "FirestoreFixture"),
                    SyncedCollection::fixtures);
        read(syncScenes, [self, showId, read, mergeLayouts, noStore, removedHere](const QuerySnapshot& scenes) {
            if (noStore())
                return;
            removedHere(mergeSyncCollection(*self->sceneHandler_, *self->store_, lightingSceneEntityName, scenes,
                                            self->protectedIds(*self->sceneHandler_, showId, syncScenes), self->log_,
                                            "FirestoreScene"),
                        SyncedCollection::scenes);
            read(syncCueLists, [self, showId, read, mergeLayouts, noStore, removedHere](const QuerySnapshot& cueLists) {
                if (noStore())
                    return;
                removedHere(mergeSyncCollection(*self->cueListHandler_, *self->store_, cueListEntityName, cueLists,
                                                self->protectedIds(*self->cueListHandler_, showId, syncCueLists),
                                                self->log_, "FirestoreCueList"),
                            SyncedCollection::cueLists);
                read(syncLayouts, mergeLayouts);
            });
        });
    });
}

// ---------------------------------------------------------------------------------------
// Room scans and commands

void SyncManager::pushRoomScan(const RoomScan& scan, std::function<void()> done) {
    if (!currentShowId_) {
        if (done)
            done();
        return;
    }
    roomScanHandler_->pushRoomScan(scan, *currentShowId_, std::move(done));
}

void SyncManager::uploadRoomScan(const RoomScan& scan, const std::string& showId,
                                 std::function<void(const std::optional<DocumentDatabaseError>&)> done) {
    roomScanHandler_->uploadRoomScan(scan, showId, std::move(done));
}

void SyncManager::deleteRoomScan(const std::string& id, std::function<void()> done) {
    if (!currentShowId_) {
        if (done)
            done();
        return;
    }
    roomScanHandler_->deleteRoomScan(id, *currentShowId_, std::move(done));
}

void SyncManager::sendCommand(CommandType type, const Json& payload, const std::string& createdBy,
                              const std::string& createdByDevice, std::function<void(DocumentResult<std::string>)> done) {
    if (!currentShowId_) {
        QMetaObject::invokeMethod(
            this, [done] { done(DocumentDatabaseError::custom("SyncManager", -1, "No active show")); },
            Qt::QueuedConnection);
        return;
    }
    commandHandler_->sendCommand(type, payload, *currentShowId_, createdBy, createdByDevice, std::move(done));
}

}  // namespace velumbra
