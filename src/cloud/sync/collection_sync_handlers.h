#pragma once
// The three stored collections of a show: patched fixtures, scenes and cue lists, each mirrored
// by a handler over its cloud record and stored model.

#include "cloud/model/content_records.h"
#include "cloud/sync/model_collection_sync_handler.h"
#include "model/patched_fixture.h"
#include "show/scenes/cue_list.h"
#include "show/scenes/lighting_scene.h"

namespace velumbra {

// How the batch algorithm writes a model back and removes it (pending until the save).
void storeSyncedModel(LocalObjectStore& store, PatchedFixture& fixture);
void storeSyncedModel(LocalObjectStore& store, LightingScene& scene);
void storeSyncedModel(LocalObjectStore& store, CueList& list);
void removeSyncedModel(LocalObjectStore& store, const PatchedFixture& fixture);
void removeSyncedModel(LocalObjectStore& store, const LightingScene& scene);
void removeSyncedModel(LocalObjectStore& store, const CueList& list);

// Fixtures that exist here keep their local values in the first batch after starting (only
// cloud-only fixtures are added and removals carried out) when a pull just put the cloud's
// copies here; after a pull that failed (an offline launch) the first batch is the cloud's
// copy and updates them. Later batches update them, the selected mode included.
class FixtureSyncHandler final : public ModelCollectionSyncHandler<FirestoreFixture, PatchedFixture> {
public:
    explicit FixtureSyncHandler(std::shared_ptr<DocumentDatabase> database = nullptr);
    CollectionPath collectionPath(const std::string& showId) const override;
    std::string entityName() const override { return "fixture"; }
    std::string documentId(const FirestoreFixture& record, const std::string& fallback) const override;
    ModelPtr fetchExisting(const std::string& id, LocalObjectStore& store) const override;
    void apply(const FirestoreFixture& record, PatchedFixture& model) const override;
    ModelPtr makeModel(const FirestoreFixture& record) const override;
    bool keepsLocalModelsOnInitialSnapshot() const override { return initialSnapshotFollowsPull_; }
    void setInitialSnapshotFollowsPull(bool pulled) { initialSnapshotFollowsPull_ = pulled; }

private:
    bool initialSnapshotFollowsPull_ = true;
};

// An update keeps the scene's favourite flag, display order and dates.
class SceneSyncHandler final : public ModelCollectionSyncHandler<FirestoreScene, LightingScene> {
public:
    explicit SceneSyncHandler(std::shared_ptr<DocumentDatabase> database = nullptr);
    CollectionPath collectionPath(const std::string& showId) const override;
    std::string entityName() const override { return "scene"; }
    std::string documentId(const FirestoreScene& record, const std::string& fallback) const override;
    ModelPtr fetchExisting(const std::string& id, LocalObjectStore& store) const override;
    void apply(const FirestoreScene& record, LightingScene& model) const override;
    ModelPtr makeModel(const FirestoreScene& record) const override;
};

// An update without an end behaviour sets "holdLastScene" (an unknown one is copied as it is),
// and without "updatedAt" stamps the time of the update.
class CueListSyncHandler final : public ModelCollectionSyncHandler<FirestoreCueList, CueList> {
public:
    explicit CueListSyncHandler(std::shared_ptr<DocumentDatabase> database = nullptr);
    CollectionPath collectionPath(const std::string& showId) const override;
    std::string entityName() const override { return "cue list"; }
    std::string documentId(const FirestoreCueList& record, const std::string& fallback) const override;
    ModelPtr fetchExisting(const std::string& id, LocalObjectStore& store) const override;
    void apply(const FirestoreCueList& record, CueList& model) const override;
    ModelPtr makeModel(const FirestoreCueList& record) const override;
};

}  // namespace velumbra
