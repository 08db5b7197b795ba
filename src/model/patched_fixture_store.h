#pragma once
// How a PatchedFixture is kept in the local object store: the entity "PatchedFixture" with its
// eight attributes (id unique; universe defaults to 1 and isEnabled to true).

#include "model/patched_fixture.h"
#include "platform/local_object_store.h"

#include <string>
#include <vector>

namespace velumbra {

inline constexpr std::string_view patchedFixtureEntityName = "PatchedFixture";

StoreEntitySchema patchedFixtureEntitySchema();

StoreRecord toStoreRecord(const PatchedFixture& fixture);
// Throws LocalObjectStoreError when a required attribute is missing.
PatchedFixtureAttributes patchedFixtureAttributes(const StoreRecord& record);

// Every stored fixture, materialised as new records.
std::vector<PatchedFixturePtr> fetchPatchedFixtures(LocalObjectStore& store);
// Inserts the fixture or updates the stored one with its id (pending until save()).
void storePatchedFixture(LocalObjectStore& store, const PatchedFixture& fixture);
bool deletePatchedFixture(LocalObjectStore& store, const std::string& id);

}  // namespace velumbra
