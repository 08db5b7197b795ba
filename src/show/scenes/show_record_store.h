#pragma once
// How scenes, fixture groups and cue lists are kept in the local object store: the entities
// "LightingScene", "FixtureGroup" and "CueList" (first attribute the unique id; no schema
// defaults) and the mapping of each model. Fetched and stored records are bound to the store,
// so two fetches of one record compare equal.

#include "platform/local_object_store.h"
#include "show/scenes/cue_list.h"
#include "show/scenes/fixture_group.h"
#include "show/scenes/lighting_scene.h"

#include <string>
#include <string_view>
#include <vector>

namespace velumbra {

inline constexpr std::string_view lightingSceneEntityName = "LightingScene";
inline constexpr std::string_view fixtureGroupEntityName = "FixtureGroup";
inline constexpr std::string_view cueListEntityName = "CueList";

StoreEntitySchema lightingSceneEntitySchema();
StoreEntitySchema fixtureGroupEntitySchema();
StoreEntitySchema cueListEntitySchema();

StoreRecord toStoreRecord(const LightingScene& scene);
StoreRecord toStoreRecord(const FixtureGroup& group);
StoreRecord toStoreRecord(const CueList& list);
// Throw LocalObjectStoreError when a required attribute is missing.
LightingSceneAttributes lightingSceneAttributes(const StoreRecord& record);
FixtureGroupAttributes fixtureGroupAttributes(const StoreRecord& record);
CueListAttributes cueListAttributes(const StoreRecord& record);

// Every stored record, materialised as new objects, in insertion order.
std::vector<LightingScenePtr> fetchLightingScenes(LocalObjectStore& store);
std::vector<FixtureGroupPtr> fetchFixtureGroups(LocalObjectStore& store);
std::vector<CueListPtr> fetchCueLists(LocalObjectStore& store);

// Inserts the record or updates the stored one with its id (pending until save()).
void storeLightingScene(LocalObjectStore& store, LightingScene& scene);
void storeFixtureGroup(LocalObjectStore& store, FixtureGroup& group);
void storeCueList(LocalObjectStore& store, CueList& list);

bool deleteLightingScene(LocalObjectStore& store, const std::string& id);
bool deleteFixtureGroup(LocalObjectStore& store, const std::string& id);
bool deleteCueList(LocalObjectStore& store, const std::string& id);

}  // namespace velumbra
