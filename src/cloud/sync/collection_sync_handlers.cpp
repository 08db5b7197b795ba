/*
 * Connects the shared batch sync to fixtures, scenes and cue lists. For each type a handler names
 * the cloud collection, settles the document id, loads the stored record as a model, and either
 * copies cloud fields onto that model or builds a new one. The store and remove overloads then
 * pass the model on to the store functions of its type. Nothing here saves the store; that is left
 * to the caller.
 */
#include "cloud/sync/collection_sync_handlers.h"

#include "cloud/model/firestore_path.h"
#include "model/patched_fixture_store.h"
#include "show/scenes/show_record_store.h"

namespace velumbra {

namespace {

// The stored record with that id as a new model; none when absent or unreadable.
template <typename Model, typename Attributes>
std::shared_ptr<Model> fetchSyncedModel(LocalObjectStore& store, std::string_view entity, const std::string& id,
                                        Attributes (*attributes)(const StoreRecord&)) {
    // Covers both the fetch and the conversion to attributes, so a caller gets a null pointer
    // either way and cannot tell a damaged record from a missing one.
    try {
        const auto record = store.fetch(entity, QString::fromStdString(id));
        if (!record)
            return nullptr;
        return std::make_shared<Model>(attributes(*record));
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

// The model's type picks the overload, so batch code written for any model type needs just one
// name for storing and one for removing.
void storeSyncedModel(LocalObjectStore& store, PatchedFixture& fixture) { storePatchedFixture(store, fixture); }
void storeSyncedModel(LocalObjectStore& store, LightingScene& scene) { storeLightingScene(store, scene); }
void storeSyncedModel(LocalObjectStore& store, CueList& list) { storeCueList(store, list); }
void removeSyncedModel(LocalObjectStore& store, const PatchedFixture& fixture) { deletePatchedFixture(store, fixture.id()); }
void removeSyncedModel(LocalObjectStore& store, const LightingScene& scene) { deleteLightingScene(store, scene.id()); }
void removeSyncedModel(LocalObjectStore& store, const CueList& list) { deleteCueList(store, list.id()); }

// Fixtures

FixtureSyncHandler::FixtureSyncHandler(std::shared_ptr<DocumentDatabase> database)
    : ModelCollectionSyncHandler("FixtureSyncHandler", std::move(database)) {}

CollectionPath FixtureSyncHandler::collectionPath(const std::string& showId) const {
    return FirestorePath::showCollection(showId, "fixtures");
}

std::string FixtureSyncHandler::documentId(const FirestoreFixture& record, const std::string& fallback) const {
    // The id inside the record wins: with id "A" and fallback "B" the result is "A", and "B" is
    // used only when the record has no id.
    return record.id.value_or(fallback);
}

FixtureSyncHandler::ModelPtr FixtureSyncHandler::fetchExisting(const std::string& id, LocalObjectStore& store) const {
    return fetchSyncedModel<PatchedFixture>(store, patchedFixtureEntityName, id, &patchedFixtureAttributes);
}

// Leaves the model's id alone. Optional values are passed on even when empty, so a record without
// a selected mode replaces the local mode with none.
void FixtureSyncHandler::apply(const FirestoreFixture& record, PatchedFixture& model) const {
    model.setName(record.name);
    model.setProfileId(record.profileId);
    model.setDmxAddress(record.dmxAddress);
    model.setUniverse(record.universe);
    model.setIsEnabled(record.isEnabled);
    model.setSettingsData(record.settingsData);
    // A collaborator's mode change must arrive, or this device drives the wrong channel map.
    model.setSelectedModeId(record.selectedModeId);
}

// New fixtures do not pass through apply(), so a field added there must also be handled in the
// record's own conversion, or new and updated fixtures would differ.
FixtureSyncHandler::ModelPtr FixtureSyncHandler::makeModel(const FirestoreFixture& record) const {
    return record.makePatchedFixture();
}

// Scenes

SceneSyncHandler::SceneSyncHandler(std::shared_ptr<DocumentDatabase> database)
    : ModelCollectionSyncHandler("SceneSyncHandler", std::move(database)) {}

CollectionPath SceneSyncHandler::collectionPath(const std::string& showId) const {
    return FirestorePath::showCollection(showId, "scenes");
}

std::string SceneSyncHandler::documentId(const FirestoreScene& record, const std::string& fallback) const {
    return record.id.value_or(fallback);
}

SceneSyncHandler::ModelPtr SceneSyncHandler::fetchExisting(const std::string& id, LocalObjectStore& store) const {
    auto scene = fetchSyncedModel<LightingScene>(store, lightingSceneEntityName, id, &lightingSceneAttributes);
    // Unlike a fixture, a found scene is bound to the store it came from before it is handed out;
    // the check is needed because the lookup may return null.
    if (scene)
        scene->bindToStore(&store);
    return scene;
}

// The creation date that the record carries is deliberately absent here: copying it would replace
// the local scene's own date on each update.
void SceneSyncHandler::apply(const FirestoreScene& record, LightingScene& model) const {
    model.setName(record.name);
    model.setFixtureStatesData(record.fixtureStatesData);
    model.setTransitionMs(record.transitionMs);
}

SceneSyncHandler::ModelPtr SceneSyncHandler::makeModel(const FirestoreScene& record) const {
    return record.makeLightingScene();
}

// Cue lists

CueListSyncHandler::CueListSyncHandler(std::shared_ptr<DocumentDatabase> database)
    : ModelCollectionSyncHandler("CueListSyncHandler", std::move(database)) {}

CollectionPath CueListSyncHandler::collectionPath(const std::string& showId) const {
    return FirestorePath::showCollection(showId, "cueLists");
}

std::string CueListSyncHandler::documentId(const FirestoreCueList& record, const std::string& fallback) const {
    return record.id.value_or(fallback);
}

CueListSyncHandler::ModelPtr CueListSyncHandler::fetchExisting(const std::string& id, LocalObjectStore& store) const {
    auto list = fetchSyncedModel<CueList>(store, cueListEntityName, id, &cueListAttributes);
    if (list)
        list->bindToStore(&store);
    return list;
}

void CueListSyncHandler::apply(const FirestoreCueList& record, CueList& model) const {
    model.setName(record.name);
    model.setCuesData(record.cuesData);
    model.setIsActive(record.isActive);
    // A missing value does not leave the list as it was: one that held "goToBlack" becomes
    // "holdLastScene".
    model.setEndBehaviorRaw(record.endBehaviorRaw.value_or("holdLastScene"));
    // The fallback time is taken when the update is applied, so two devices applying the same
    // undated record can store different times.
    model.setUpdatedAt(record.updatedAt.value_or(ReferenceDate::now()));
}

// The record's conversion treats an unknown end behaviour differently from apply(): "spinForever"
// becomes "holdLastScene" in a new list, but is copied unchanged into an existing one.
CueListSyncHandler::ModelPtr CueListSyncHandler::makeModel(const FirestoreCueList& record) const {
    return record.makeCueList();
}

}  // namespace velumbra
