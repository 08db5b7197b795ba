/*
 * Translates fixtures to and from the generic records of the object store. Writing goes through
 * toStoreRecord() into an upsert; reading goes through patchedFixtureAttributes(), which checks
 * each record before a fixture is made from it. The schema, the writer and the reader use the same
 * attribute names as plain strings, so a renamed attribute has to change in all three. The
 * functions keep no state, and saving is left to the caller.
 */
#include "model/patched_fixture_store.h"

namespace velumbra {

// The two attributes flagged true, settingsData and selectedModeId, are the ones the reader
// accepts as absent. A record without universe or isEnabled can still be read because the store
// fills in their defaults.
StoreEntitySchema patchedFixtureEntitySchema() {
    using T = StoreAttributeType;
    return {std::string(patchedFixtureEntityName),
            {
                {"id", T::text, false, {}},
                {"name", T::text, false, {}},
                {"profileId", T::text, false, {}},
                {"dmxAddress", T::integer, false, {}},
                {"universe", T::integer, false, QVariant::fromValue<qint64>(1)},
                {"isEnabled", T::boolean, false, true},
                {"settingsData", T::blob, true, {}},
                {"selectedModeId", T::text, true, {}},
            }};
}

StoreRecord toStoreRecord(const PatchedFixture& fixture) {
    StoreRecord record;
    record.insert("id", QString::fromStdString(fixture.id()));
    record.insert("name", QString::fromStdString(fixture.name()));
    record.insert("profileId", QString::fromStdString(fixture.profileId()));
    // Naming qint64 fixes the type held by the variant, since std::int64_t can be a different
    // built-in type on some platforms.
    record.insert("dmxAddress", QVariant::fromValue<qint64>(fixture.dmxAddress()));
    record.insert("universe", QVariant::fromValue<qint64>(fixture.universe()));
    record.insert("isEnabled", fixture.isEnabled());
    // An absent optional is written as an invalid QVariant under its key, not left out. The reader
    // turns that back into an absent value.
    record.insert("settingsData", fixture.settingsData() ? QVariant(*fixture.settingsData()) : QVariant());
    record.insert("selectedModeId",
                  fixture.selectedModeId() ? QVariant(QString::fromStdString(*fixture.selectedModeId())) : QVariant());
    return record;
}

PatchedFixtureAttributes patchedFixtureAttributes(const StoreRecord& record) {
    const auto required = [&](const char* key) {
        const auto value = record.value(key);
        // Both tests count as missing: an invalid value and a null one. Without the throw, the
        // conversions below would turn a gap into an empty id or address 0.
        if (!value.isValid() || value.isNull())
            throw LocalObjectStoreError(std::string("Stored PatchedFixture lacks ") + key);
        return value;
    };
    PatchedFixtureAttributes a;
    a.id = required("id").toString().toStdString();
    a.name = required("name").toString().toStdString();
    a.profileId = required("profileId").toString().toStdString();
    a.dmxAddress = required("dmxAddress").toLongLong();
    a.universe = required("universe").toLongLong();
    a.isEnabled = required("isEnabled").toBool();
    // Absence is normal for these two, so they bypass the required check and leave the optional
    // unset.
    const auto settings = record.value("settingsData");
    if (settings.isValid() && !settings.isNull())
        a.settingsData = settings.toByteArray();
    const auto mode = record.value("selectedModeId");
    if (mode.isValid() && !mode.isNull())
        a.selectedModeId = mode.toString().toStdString();
    return a;
}

std::vector<PatchedFixturePtr> fetchPatchedFixtures(LocalObjectStore& store) {
    std::vector<PatchedFixturePtr> fixtures;
    // One record lacking a required attribute throws out of the loop, so the caller gets no
    // partial list. Each fetch makes new objects: a change to one does not show in fixtures
    // fetched earlier.
    for (const auto& record : store.fetchAll(patchedFixtureEntityName))
        fixtures.push_back(std::make_shared<PatchedFixture>(patchedFixtureAttributes(record)));
    return fixtures;
}

// The record is a snapshot of the fixture. Later setter calls do not reach the store until the
// fixture is stored again.
void storePatchedFixture(LocalObjectStore& store, const PatchedFixture& fixture) {
    store.upsert(patchedFixtureEntityName, toStoreRecord(fixture));
}

// Returns false when no stored fixture has this id.
bool deletePatchedFixture(LocalObjectStore& store, const std::string& id) {
    return store.remove(patchedFixtureEntityName, QString::fromStdString(id));
}

}  // namespace velumbra
