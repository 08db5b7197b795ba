/*
 * Builds the sorted scene programs and the scene bindings of the current show by layering sources:
 * bundled programs, then the listeners' copies, then this machine's changes still waiting in the
 * outbox. Starting a show first loads the copies kept on disk, then attaches two listeners whose
 * snapshots pass through the same change handlers. Saves and deletes go to the outbox when it
 * takes them, otherwise straight to the database. Every source ends in the two rebuild methods,
 * which compute the published lists afresh. The show id and the listen generation decide whether
 * late callbacks still count.
 */
#include "cloud/sync/scene_config_sync_manager.h"

#include "cloud/model/firestore_path.h"
#include "cloud/model/scene_program_records.h"
#include "cloud/sync/built_in_scene_programs.h"
#include "cloud/sync/sync_manager.h"
#include "platform/main_thread.h"
#include "show/programs/model/program_merge.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSaveFile>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace velumbra {

namespace {

constexpr std::string_view sceneConfigsCollection = "sceneConfigs";
constexpr std::string_view sceneBindingsCollection = "sceneBindings";

QString sceneSyncText(const std::string& text) {
    return QString::fromStdString(text);
}

// Plain string order of Unicode scalars: UTF-8 of the composed form compares byte by byte
// in code point order.
std::string sceneNameSortKey(const std::string& name) {
    // An accented letter stored as one code point or as letter plus accent gets the same key, so
    // equal-looking names sort together. Case is not folded: "Zoom" comes before "alpha".
    return QString::fromStdString(name).normalized(QString::NormalizationForm_C).toStdString();
}

}  // namespace

const Logger& SceneConfigSyncManager::log() {
    static const Logger logger("com.velumbra.app", "SceneConfigSync");
    return logger;
}

SceneConfigSyncManager::SceneConfigSyncManager(std::shared_ptr<DocumentDatabase> database, const QString& resourceRoot,
                                               QObject* parent)
    : SceneConfigSyncService(parent), db_(std::move(database)) {
    // Until rig profiles arrive, the bundled programs are shown as loaded. The unfitted originals
    // are kept apart, since each later fitting starts from them.
    bundledScenes_ = BuiltInScenePrograms::load(resourceRoot);
    fittedBundledScenes_ = bundledScenes_;
    rebuildSceneConfigs();
}

void SceneConfigSyncManager::setOutbox(const std::shared_ptr<SyncManager>& sync) {
    // The earlier outbox is let go first, or its signals would still rebuild these lists. A null
    // argument simply detaches, and later saves go straight to the database.
    QObject::disconnect(outboxConnection_);
    outbox_ = sync;
    if (sync)
        sync->setWholeDocumentMerge(std::string(sceneConfigsCollection), &SceneConfigSyncManager::mergedProgramDocument);
    // A finished row no longer lies over the listener's copy, so the list of its collection is
    // computed again. The content that was written arrives separately, through `takeWrittenRow`.
    if (sync)
        outboxConnection_ = connect(sync.get(), &SyncManager::rowFinished, this, [this](const QString& collection) {
            if (collection == QLatin1String(sceneConfigsCollection.data(), qsizetype(sceneConfigsCollection.size())))
                rebuildSceneConfigs();
            else if (collection == QLatin1String(sceneBindingsCollection.data(), qsizetype(sceneBindingsCollection.size())))
                rebuildSceneBindings();
        });
    QObject::disconnect(landedConnection_);
    if (sync)
        landedConnection_ = connect(sync.get(), &SyncManager::rowWritten, this, &SceneConfigSyncManager::takeWrittenRow);
    // The new outbox may already hold rows waiting for the current show.
    rebuildSceneConfigs();
    rebuildSceneBindings();
}

// A program or binding written from the outbox is what the database now holds: it stands in
// for the listener's copy until the listener delivers it, so it never vanishes in between.
void SceneConfigSyncManager::takeWrittenRow(const SyncOutboxRow& row) {
    // The outbox can still be writing rows of a show that has since been left; those must not
    // enter this one's lists.
    if (!currentShowId_ || row.showId != *currentShowId_)
        return;
    const bool configs = row.collection == sceneConfigsCollection;
    if (!configs && row.collection != sceneBindingsCollection)
        return;
    // Shaped like a change from the listener, so the same handlers serve both. A row without
    // fields is a delete and becomes `removed` with an empty object as its data.
    DocumentChange change;
    change.kind = row.fields ? DocumentChangeKind::modified : DocumentChangeKind::removed;
    change.document = DocumentSnapshot{FirestorePath::showDocument(*currentShowId_, row.collection, row.documentId),
                                       row.fields.has_value(), row.fields.value_or(Json::object())};
    if (configs)
        handleConfigChange(change);
    else
        handleBindingChange(change);
}

// False means the change was not queued, and the caller then writes to the database itself. Absent
// `fields` queue a delete; `base` is the copy the edit started from, which a merge needs to tell
// which side changed a part.
bool SceneConfigSyncManager::queue(std::string_view collection, const std::string& documentId,
                                   std::optional<Json> fields, std::optional<Json> base) {
    const auto sync = outbox_.lock();
    if (!sync || !currentShowId_)
        return false;
    return sync->queueWholeDocument(*currentShowId_, std::string(collection), documentId, std::move(fields),
                                    std::move(base));
}

std::optional<Json> SceneConfigSyncManager::listenedCopy(std::string_view collection, const std::string& documentId) const {
    // `kept_` maps a collection name to an object of document id to fields. It changes with a load
    // from disk or a listener snapshot, so the result is what was last heard, without this
    // machine's waiting edits.
    const auto documents = kept_.find(std::string(collection));
    if (documents == kept_.end() || !documents->is_object())
        return std::nullopt;
    const auto found = documents->find(documentId);
    return found == documents->end() ? std::nullopt : std::optional<Json>(*found);
}

// A program edited from a copy another machine changed since: each part (name, description,
// loop, hold, content) is taken from whichever side changed it; one both changed keeps this
// machine's edit.
Json SceneConfigSyncManager::mergedProgramDocument(const DocumentPath& path, const Json& mine, const Json& base,
                                                   const Json& theirs) {
    // All three versions must be readable, since a part can only be attributed by comparing them;
    // one that does not convert throws out of the merge to its caller.
    const auto program = [&](const Json& fields) {
        bool migrate = false;
        const auto record = DocumentSnapshot{path, true, fields}.decode<FirestoreSceneConfig>();
        auto config = record.toSceneConfig(migrate);
        if (!config)
            throw std::runtime_error("unreadable program");
        return std::pair{record, *config};
    };
    const auto [mineRecord, mineConfig] = program(mine);
    const SceneConfig baseConfig = program(base).second;
    const SceneConfig theirsConfig = program(theirs).second;
    const SceneConfig merged = mergedProgramParts(mineConfig, baseConfig, theirsConfig);
    // When the other side adds nothing, this machine's document goes back exactly as it was, not
    // encoded anew. If the other machine changed only the name, the result differs from `mine` and
    // is encoded from the merged program, still under this machine's `updatedBy`.
    if (merged == mineConfig)
        return mine;
    return encodeDocument(FirestoreSceneConfig(merged, mineRecord.updatedBy));
}

SceneConfigSyncManager::~SceneConfigSyncManager() {
    configsListener_.remove();
    bindingsListener_.remove();
}

void SceneConfigSyncManager::startSync(const std::string& showId, const std::string& userId) {
    if (currentShowId_ && *currentShowId_ == showId)
        return;
    stopSync();
    currentShowId_ = showId;
    currentUserId_ = userId;
    // Snapshots queued before this point carry a smaller generation and are dropped when their
    // turn comes.
    ++listenGeneration_;
    // Needs `currentShowId_` already set, because the rebuilds it triggers look up waiting rows by
    // show. It runs before the listeners attach, so kept copies cannot overwrite fresher ones.
    loadKeptCopies(showId);
    startConfigsListener(showId);
    startBindingsListener(showId);
    log().info(QStringLiteral("Started scene config sync for show: %1").arg(sceneSyncText(showId)));
}

void SceneConfigSyncManager::stopSync() {
    configsListener_.remove();
    configsListener_ = {};
    bindingsListener_.remove();
    bindingsListener_ = {};
    if (const auto sync = outbox_.lock()) {
        sync->leaveListener(ListenerLifecycle::programListener);
        sync->leaveListener(ListenerLifecycle::bindingListener);
    }
    // Removing a listener does not take back a snapshot already queued for the main thread; the
    // new generation makes that turn return early.
    ++listenGeneration_;
    // Only the copy in memory is emptied; the show's file stays for its next start.
    kept_ = Json::object();
    currentShowId_.reset();
    currentUserId_.reset();
    programsRead_ = false;
    userScenes_.clear();
    setSkippedLegacySceneCount(0);
    listenedBindings_.clear();
    // Rebuilt after the show id is cleared, so waiting rows no longer count: the bindings become
    // empty and the scenes fall back to the bundled ones.
    rebuildSceneBindings();
    rebuildSceneConfigs();
    log().info("Stopped scene config sync");
}

void SceneConfigSyncManager::startConfigsListener(const std::string& showId) {
    // Also called when the lifecycle attaches the listener again within the same show. The
    // generation stays the same then, so snapshots of the old attachment are told apart by their
    // token.
    configsListener_.remove();
    configsListener_ = listen(showId, sceneConfigsCollection, QStringLiteral("Scene configs listener error: %1"),
                              &SceneConfigSyncManager::handleConfigChange, ListenerLifecycle::programListener);
}

void SceneConfigSyncManager::startBindingsListener(const std::string& showId) {
    bindingsListener_.remove();
    bindingsListener_ = listen(showId, sceneBindingsCollection, QStringLiteral("Scene bindings listener error: %1"),
                               &SceneConfigSyncManager::handleBindingChange, ListenerLifecycle::bindingListener);
}

// Each snapshot is handled in its own main-thread turn; one from a listener of an earlier show
// (queued before a switch) is dropped by its generation, one of an earlier attachment of the
// same listener by its registration.
ListenerRegistration SceneConfigSyncManager::listen(const std::string& showId, std::string_view collection,
                                                    const QString& errorText, ChangeHandler handle,
                                                    const char* operation) {
    QPointer<SceneConfigSyncManager> weak(this);
    const std::uint64_t generation = listenGeneration_;
    const bool configs = collection == sceneConfigsCollection;
    // The stored callback checks the show, because it may be called after a switch to another one.
    if (const auto sync = outbox_.lock())
        sync->joinListener(operation, [weak, showId, configs] {
            if (!weak || weak->currentShowId_ != showId)
                return;
            if (configs)
                weak->startConfigsListener(showId);
            else
                weak->startBindingsListener(showId);
        });
    // One flag for each attachment, so a listener attached again treats its first snapshot as a
    // full list too and drops what was deleted while it was away.
    auto first = std::make_shared<bool>(true);
    // The callback has to know its own registration, which exists only once addQueryListener has
    // returned; the shared holder is filled then and read in the later turn.
    auto registration = std::make_shared<ListenerRegistration>();
    *registration = db_->addQueryListener(
        Query(FirestorePath::showCollection(showId, collection)),
        [weak, generation, errorText, handle, operation, collection, first, registration](const QuerySnapshot* snapshot,
                                                                                       const DocumentDatabaseError* error) {
            // Copied because the work runs in a later turn, while the pointers belong to this
            // call.
            std::optional<QuerySnapshot> copy = snapshot ? std::optional<QuerySnapshot>(*snapshot) : std::nullopt;
            std::optional<DocumentDatabaseError> failure = error ? std::optional(*error) : std::nullopt;
            runOnMainThread([weak, generation, errorText, handle, operation, collection, first, registration,
                             copy = std::move(copy), failure = std::move(failure)] {
                if (!weak || weak->listenGeneration_ != generation)
                    return;
                const ListenerRegistration& current =
                    collection == sceneConfigsCollection ? weak->configsListener_ : weak->bindingsListener_;
                // After an attachment is replaced, the member holds the new token, so a turn left
                // over from the old one stops here.
                if (current.token() != registration->token())
                    return;
                const auto sync = weak->outbox_.lock();
                // An error leaves `first` untouched and the lists as they were, so the last known
                // programs stay visible.
                if (failure) {
                    log().error(errorText.arg(sceneSyncText(failure->message)));
                    if (sync)
                        sync->listenerEnded(operation, *failure);
                    return;
                }
                if (!copy)
                    return;
                const bool firstRead = std::exchange(*first, false);
                if (firstRead) {
                    // Read before the list changes, so what it drops counts as deleted.
                    if (collection == sceneConfigsCollection)
                        weak->programsRead_ = true;
                    // Removes what the kept copies brought in but the cloud no longer has. Later
                    // snapshots report their deletions as changes and do not need this.
                    weak->replaceListened(collection, copy->documents);
                }
                for (const DocumentChange& change : copy->changes)
                    ((*weak).*handle)(change);
                // Being read is news even when the list stays as it was: what waited for it
                // (an owner whose program is missing) is decided now.
                if (firstRead && collection == sceneConfigsCollection)
                    weak->rebuildSceneConfigs();
                // The whole document set is kept, including programs the handlers skipped, and
                // becomes the base for the next edits.
                weak->keepCopies(collection, copy->documents);
                if (sync)
                    sync->listenerDelivered(operation);
            });
        });
    return *registration;
}

// Only takes away; additions and new contents follow from the snapshot's changes. Bindings are
// held by scene config id, which matches the document id because `saveBinding` writes them under
// it.
void SceneConfigSyncManager::replaceListened(std::string_view collection, const std::vector<DocumentSnapshot>& documents) {
    std::set<std::string> present;
    for (const auto& document : documents)
        present.insert(document.documentId());
    if (collection == sceneConfigsCollection) {
        // The first snapshot's changes count the old-schema programs again. With two of them in
        // the kept file the count is already 2, and without the reset it would reach 4.
        setSkippedLegacySceneCount(0);
        if (std::erase_if(userScenes_, [&](const SceneConfig& c) { return !present.contains(c.id); }))
            rebuildSceneConfigs();
        return;
    }
    if (std::erase_if(listenedBindings_, [&](const auto& entry) { return !present.contains(entry.first); }))
        rebuildSceneBindings();
}

QString SceneConfigSyncManager::keptCopiesFile(const std::string& showId) const {
    // The id becomes a file name, so one with a slash or a leading dot is refused; "tour" gives
    // "tour.json" in the folder. The empty result turns both keeping and reading off for that
    // show.
    if (keptFolder_.isEmpty() || showId.empty() || showId.find('/') != std::string::npos || showId.starts_with('.'))
        return {};
    return QDir(keptFolder_).filePath(QString::fromStdString(showId) + QStringLiteral(".json"));
}

void SceneConfigSyncManager::keepCopies(std::string_view collection, const std::vector<DocumentSnapshot>& documents) {
    if (!currentShowId_)
        return;
    Json copies = Json::object();
    for (const auto& document : documents)
        copies[document.documentId()] = document.data;
    // One file holds both collections, so the other one's copies are written along with the new
    // ones.
    kept_[std::string(collection)] = std::move(copies);
    const QString path = keptCopiesFile(*currentShowId_);
    if (path.isEmpty())
        return;
    QDir().mkpath(keptFolder_);
    // QSaveFile puts the text in place only on commit, so an interrupted write leaves the earlier
    // file whole. A failure is logged and nothing more: the copies in memory are already current.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(documentDataText(kept_))) < 0 || !file.commit())
        log().error(QStringLiteral("Could not keep the show's programs in %1: %2").arg(path, file.errorString()));
}

// What the listeners last had stands in until they deliver (a launch without the cloud).
Json SceneConfigSyncManager::readKeptCopies(const std::string& showId) const {
    // The result is an object in every case. A missing file is normal for a show not opened before
    // and stays silent; one that cannot be opened or parsed is logged and treated as empty.
    const QString path = keptCopiesFile(showId);
    if (path.isEmpty())
        return Json::object();
    QFile file(path);
    if (!file.exists())
        return Json::object();
    if (!file.open(QIODevice::ReadOnly)) {
        log().error(QStringLiteral("Could not read the kept programs in %1: %2").arg(path, file.errorString()));
        return Json::object();
    }
    const QByteArray text = file.readAll();
    // Text that does not parse becomes a null value, which the object test below turns away
    // together with valid JSON of another shape.
    Json read = documentDataFromText(std::string_view(text.constData(), std::size_t(text.size()))).value_or(Json());
    if (!read.is_object()) {
        log().error(QStringLiteral("The kept programs in %1 do not read; the cloud's copy will replace them").arg(path));
        return Json::object();
    }
    return read;
}

SceneConfigSyncService::KeptPrograms SceneConfigSyncManager::keptPrograms(const std::string& showId) const {
    KeptPrograms programs;
    // Reads the file, not `kept_`, so it answers for a show that is not being synced and changes
    // no state here.
    const Json kept = readKeptCopies(showId);
    const auto documents = [&](std::string_view collection) {
        const auto found = kept.find(std::string(collection));
        return found != kept.end() && found->is_object() ? *found : Json::object();
    };
    const Json configs = documents(sceneConfigsCollection), bindings = documents(sceneBindingsCollection);
    for (const auto& [id, fields] : configs.items()) {
        try {
            const DocumentSnapshot document{FirestorePath::showDocument(showId, sceneConfigsCollection, id), true, fields};
            bool needsDateMigration = false;
            auto config = document.decode<FirestoreSceneConfig>().toSceneConfig(needsDateMigration);
            // The same schema limit as in `handleConfigChange`, but without counting what is
            // skipped. A date needing migration is not saved back, since this is only a read.
            if (config && config->schemaVersion >= SceneConfig::currentSchemaVersion)
                programs.configs.push_back(std::move(*config));
        } catch (const std::exception&) {
            // A program that does not decode is left out, as the listener leaves it out.
        }
    }
    for (const auto& [id, fields] : bindings.items()) {
        try {
            const DocumentSnapshot document{FirestorePath::showDocument(showId, sceneBindingsCollection, id), true, fields};
            if (auto binding = document.decode<FirestoreSceneBinding>().toSceneBinding())
                programs.bindings[binding->sceneConfigId] = std::move(*binding);
        } catch (const std::exception&) {
        }
    }
    return programs;
}

void SceneConfigSyncManager::loadKeptCopies(const std::string& showId) {
    // Fed to the handlers as `added` changes, so kept documents meet the same decoding, schema and
    // migration rules as live ones. A missing or misshapen collection is passed over without
    // affecting the other.
    kept_ = readKeptCopies(showId);
    for (const auto& [collection, handle] :
         {std::pair{sceneConfigsCollection, &SceneConfigSyncManager::handleConfigChange},
          std::pair{sceneBindingsCollection, &SceneConfigSyncManager::handleBindingChange}}) {
        const auto documents = kept_.find(std::string(collection));
        if (documents == kept_.end() || !documents->is_object())
            continue;
        for (const auto& [id, fields] : documents->items()) {
            DocumentChange change;
            change.kind = DocumentChangeKind::added;
            change.document = DocumentSnapshot{FirestorePath::showDocument(showId, collection, id), true, fields};
            (this->*handle)(change);
        }
    }
}

// A removal takes effect at once. An added or modified program must decode, convert and have a
// current schema; failing any of these returns before the list is touched, so a version read
// earlier stays in it.
void SceneConfigSyncManager::handleConfigChange(const DocumentChange& change) {
    const std::string& documentId = change.document.documentId();
    if (change.kind == DocumentChangeKind::removed) {
        std::erase_if(userScenes_, [&](const SceneConfig& c) { return c.id == documentId; });
        rebuildSceneConfigs();
        return;
    }
    FirestoreSceneConfig record;
    try {
        record = change.document.decode<FirestoreSceneConfig>();
    } catch (const std::exception& e) {
        log().error(QStringLiteral("Failed to decode FirestoreSceneConfig %1: %2")
                        .arg(sceneSyncText(documentId), QString::fromUtf8(e.what())));
        return;
    }
    bool needsDateMigration = false;
    std::optional<SceneConfig> config = record.toSceneConfig(needsDateMigration);
    if (!config) {
        log().error(QStringLiteral("Failed to convert scene config %1 — configData may be corrupt or use an old schema")
                        .arg(sceneSyncText(documentId)));
        return;
    }
    // If the current version were 3, a program at 2 would be skipped and counted, while one at 3
    // or above would pass.
    if (config->schemaVersion < SceneConfig::currentSchemaVersion) {
        log().info(QStringLiteral("Skipping scene '%1' (%2) — schema v%3 not supported (current: v%4)")
                       .arg(sceneSyncText(config->name), sceneSyncText(config->id),
                            QString::number(config->schemaVersion),
                            QString::number(SceneConfig::currentSchemaVersion)));
        setSkippedLegacySceneCount(skippedLegacySceneCount_ + 1);
        return;
    }
    if (needsDateMigration) {
        log().info(QStringLiteral("Migrating date format for scene config: %1 (%2)")
                       .arg(sceneSyncText(config->name), sceneSyncText(config->id)));
        QPointer<SceneConfigSyncManager> weak(this);
        // The program is copied into the callback before it is moved into the list below. Saving
        // in a later turn lets this change finish first, as the save itself may rebuild the list.
        runOnMainThread([weak, program = *config] {
            if (weak)
                weak->saveConfig(program, {});
        });
    }
    // Replaced in place or appended; the position does not matter, because the published list is
    // sorted anew.
    auto existing =
        std::find_if(userScenes_.begin(), userScenes_.end(), [&](const SceneConfig& c) { return c.id == config->id; });
    if (existing != userScenes_.end())
        *existing = std::move(*config);
    else
        userScenes_.push_back(std::move(*config));
    rebuildSceneConfigs();
}

void SceneConfigSyncManager::handleBindingChange(const DocumentChange& change) {
    if (change.kind == DocumentChangeKind::removed) {
        // Rebuilds only if something was held, so hearing again of a delete already taken from the
        // outbox does no work.
        if (listenedBindings_.erase(change.document.documentId()))
            rebuildSceneBindings();
        return;
    }
    std::optional<SceneBinding> binding;
    try {
        binding = change.document.decode<FirestoreSceneBinding>().toSceneBinding();
    } catch (const std::exception&) {
        return;
    }
    if (!binding)
        return;
    // Keyed by the scene config it belongs to, so there is one binding for each program and a
    // newer one replaces the older.
    const std::string key = binding->sceneConfigId;
    listenedBindings_[key] = std::move(*binding);
    rebuildSceneBindings();
}

void SceneConfigSyncManager::rebuildSceneBindings() {
    // Works on a copy: waiting rows are laid over it while `listenedBindings_` keeps what was
    // heard, so a row that leaves the outbox can be lifted off again.
    auto bindings = listenedBindings_;
    const auto sync = outbox_.lock();
    if (sync && currentShowId_) {
        for (const auto& row : sync->waitingRows(*currentShowId_, std::string(sceneBindingsCollection))) {
            if (!row.fields) {
                // Erasing by document id works because bindings are stored under their scene
                // config id.
                bindings.erase(row.documentId);
                continue;
            }
            try {
                const DocumentSnapshot waiting{
                    FirestorePath::showDocument(*currentShowId_, sceneBindingsCollection, row.documentId), true, *row.fields};
                if (auto binding = waiting.decode<FirestoreSceneBinding>().toSceneBinding())
                    bindings[binding->sceneConfigId] = std::move(*binding);
            } catch (const std::exception&) {
            }
        }
    }
    // A written row followed by the listener's identical copy gives equal maps, so the second
    // arrival causes no signal.
    if (bindings == sceneBindings_)
        return;
    sceneBindings_ = std::move(bindings);
    emit sceneBindingsChanged();
}

void SceneConfigSyncManager::setRigProfiles(const std::map<std::string, FixtureProfile>& library,
                                            const std::map<std::string, FixtureProfile>& rig) {
    // Fitted from the unfitted originals each time, so going from one rig to another and back
    // gives the first result again instead of piling up adjustments.
    std::vector<SceneConfig> fitted;
    fitted.reserve(bundledScenes_.size());
    for (const SceneConfig& config : bundledScenes_)
        fitted.push_back(config.fittedToRig(library, rig));
    // Sparing the rebuild matters here, because `rebuildSceneConfigs` signals even when its result
    // is the same.
    if (fitted == fittedBundledScenes_)
        return;
    fittedBundledScenes_ = std::move(fitted);
    rebuildSceneConfigs();
}

void SceneConfigSyncManager::rebuildSceneConfigs() {
    // Later layers overwrite earlier ones under the same id, so a user's program hides the bundled
    // one it shares an id with. The map points into the member lists and into `waiting`, none of
    // which may change until the copies are made below.
    std::map<std::string, const SceneConfig*> byId;
    for (const SceneConfig& config : fittedBundledScenes_)
        byId[config.id] = &config;
    for (const SceneConfig& config : userScenes_)
        byId[config.id] = &config;
    // This machine's saves and deletes that wait for the database show over the listener's copy
    // (none: deleted).
    std::map<std::string, std::optional<SceneConfig>> waiting;
    const auto sync = outbox_.lock();
    if (sync && currentShowId_) {
        for (const auto& row : sync->waitingRows(*currentShowId_, std::string(sceneConfigsCollection))) {
            if (!row.fields) {
                waiting[row.documentId] = std::nullopt;
                continue;
            }
            // A waiting row that cannot be read adds nothing, so the listener's copy remains
            // visible for that id.
            try {
                const DocumentSnapshot document{
                    FirestorePath::showDocument(*currentShowId_, sceneConfigsCollection, row.documentId), true, *row.fields};
                bool migrate = false;
                if (auto config = document.decode<FirestoreSceneConfig>().toSceneConfig(migrate))
                    waiting[row.documentId] = std::move(*config);
            } catch (const std::exception&) {
            }
        }
    }
    for (const auto& [id, config] : waiting) {
        if (config) {
            byId[id] = &*config;
            continue;
        }
        // A waiting delete removes the user's version, not the bundled one: for an id found in
        // both, the built-in program comes back; for a user-only id nothing is left.
        byId.erase(id);
        for (const SceneConfig& builtIn : fittedBundledScenes_)
            if (builtIn.id == id)
                byId[id] = &builtIn;
    }
    std::vector<std::pair<std::string, const SceneConfig*>> keyed;
    keyed.reserve(byId.size());
    for (const auto& [id, config] : byId)
        keyed.emplace_back(sceneNameSortKey(config->name), config);
    // The map hands them over in id order, so equal names stay in id order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Copied out before the member is replaced, since the pointers end with this function.
    std::vector<SceneConfig> sorted;
    sorted.reserve(keyed.size());
    for (const auto& entry : keyed)
        sorted.push_back(*entry.second);
    sceneConfigs_ = std::move(sorted);
    // Sent without comparing, unlike for bindings: the first read calls this so that receivers
    // hear of it even when the list is the same.
    emit sceneConfigsChanged();
}

void SceneConfigSyncManager::setSkippedLegacySceneCount(int count) {
    if (skippedLegacySceneCount_ == count)
        return;
    skippedLegacySceneCount_ = count;
    emit skippedLegacySceneCountChanged();
}

void SceneConfigSyncManager::saveConfig(const SceneConfig& config, Done done) {
    // `done` gets an error text, or none on success. It runs before this method returns when there
    // is no show, when encoding fails, or when the outbox takes the change.
    if (!currentShowId_) {
        log().error("Cannot save scene config: no active show");
        if (done)
            done(std::string(noActiveShowMessage));
        return;
    }
    Json fields;
    try {
        fields = encodeDocument(FirestoreSceneConfig(config, currentUserId_));
    } catch (const std::exception& e) {
        if (done)
            done(std::string(e.what()));
        return;
    }
    // Success here means queued, not yet written. `fields` is copied into the queue because the
    // direct write below still needs it if this returns false. The last heard copy goes along as
    // the base for `mergedProgramDocument`.
    if (queue(sceneConfigsCollection, config.id, fields, listenedCopy(sceneConfigsCollection, config.id))) {
        // Shows the edit now, from the waiting row, rather than when the database answers.
        rebuildSceneConfigs();
        if (done)
            done(std::nullopt);
        return;
    }
    // Without the outbox nothing is rebuilt here: the list changes once the listener delivers the
    // document, and `done` waits for the database's answer.
    db_->setData(FirestorePath::showDocument(*currentShowId_, sceneConfigsCollection, config.id), std::move(fields),
                 [name = config.name, done = std::move(done)](const std::optional<DocumentDatabaseError>& error) {
                     if (!error)
                         log().info(QStringLiteral("Saved scene config: %1").arg(sceneSyncText(name)));
                     if (done)
                         done(error ? std::optional<std::string>(error->message) : std::nullopt);
                 });
}

void SceneConfigSyncManager::deleteConfig(const std::string& id, Done done) {
    if (!currentShowId_) {
        if (done)
            done(std::string(noActiveShowMessage));
        return;
    }
    // Absent fields mark the row as a delete. No base is passed, as there is no edited content to
    // merge.
    if (queue(sceneConfigsCollection, id, std::nullopt)) {
        // The program disappears at once, or gives way to the bundled one with the same id.
        rebuildSceneConfigs();
        if (done)
            done(std::nullopt);
        return;
    }
    db_->deleteDocument(FirestorePath::showDocument(*currentShowId_, sceneConfigsCollection, id),
                        [id, done = std::move(done)](const std::optional<DocumentDatabaseError>& error) {
                            if (!error)
                                log().info(QStringLiteral("Deleted scene config: %1").arg(sceneSyncText(id)));
                            if (done)
                                done(error ? std::optional<std::string>(error->message) : std::nullopt);
                        });
}

void SceneConfigSyncManager::saveBinding(const SceneBinding& binding, Done done) {
    if (!currentShowId_) {
        if (done)
            done(std::string(noActiveShowMessage));
        return;
    }
    Json fields;
    try {
        fields = encodeDocument(FirestoreSceneBinding(binding, currentUserId_));
    } catch (const std::exception& e) {
        if (done)
            done(std::string(e.what()));
        return;
    }
    // Queued under the scene config's id, so saving again addresses the same document. No base
    // goes along, unlike for programs, whose collection alone has a merge function registered
    // here.
    if (queue(sceneBindingsCollection, binding.sceneConfigId, fields)) {
        rebuildSceneBindings();
        if (done)
            done(std::nullopt);
        return;
    }
    // The id is copied for the log line, because the caller's binding may be gone when the answer
    // arrives.
    db_->setData(
        FirestorePath::showDocument(*currentShowId_, sceneBindingsCollection, binding.sceneConfigId), std::move(fields),
        [id = binding.sceneConfigId, done = std::move(done)](const std::optional<DocumentDatabaseError>& error) {
            if (!error)
                log().info(QStringLiteral("Saved scene binding for config: %1").arg(sceneSyncText(id)));
            if (done)
                done(error ? std::optional<std::string>(error->message) : std::nullopt);
        });
}

}  // namespace velumbra
