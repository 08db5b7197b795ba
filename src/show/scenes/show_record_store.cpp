/*
 * Translates lighting scenes, fixture groups and cue lists to and from the records of a local
 * object store. For each of the three, a schema declares the columns, toStoreRecord() writes them
 * and an attributes function reads them back. The column names are plain strings matched at run
 * time, so a renamed column has to change in all three places. Fetching builds models from the
 * records and binds them to the store, while storing writes the record first and binds the model
 * afterwards.
 */
#include "show/scenes/show_record_store.h"

namespace velumbra {

namespace {

using T = StoreAttributeType;

QVariant recordText(const std::string& value) { return QString::fromStdString(value); }
// Names qint64 explicitly because std::int64_t is a different type on some platforms, and the
// variant would then hold another integer type.
QVariant recordInteger(std::int64_t value) { return QVariant::fromValue<qint64>(value); }
// An absent value becomes an invalid QVariant, which RecordReader::bytes() turns back into an
// empty optional.
QVariant recordBytes(const std::optional<QByteArray>& value) { return value ? QVariant(*value) : QVariant(); }

// Reads typed values out of one record and names the entity in its errors. It holds a reference
// and a view, not copies, so the record and the entity name must outlive it; the functions below
// use it as a local for that reason.
class RecordReader {
public:
    RecordReader(const StoreRecord& record, std::string_view entity) : record_(record), entity_(entity) {}

    // Treats a missing key and a null value alike and throws for both, so a damaged record cannot
    // pass as one with zeros and empty texts.
    QVariant required(const char* key) const {
        auto value = record_.value(key);
        if (!value.isValid() || value.isNull())
            throw LocalObjectStoreError("Stored " + std::string(entity_) + " lacks " + key);
        return value;
    }
    std::string text(const char* key) const { return required(key).toString().toStdString(); }
    // The counterpart of required() for nullable columns: a missing or null value is a normal
    // result here, not an error.
    std::optional<QByteArray> bytes(const char* key) const {
        const auto value = record_.value(key);
        if (!value.isValid() || value.isNull())
            return std::nullopt;
        return value.toByteArray();
    }
    std::optional<std::string> optionalText(const char* key) const {
        const auto value = record_.value(key);
        if (!value.isValid() || value.isNull())
            return std::nullopt;
        return value.toString().toStdString();
    }

private:
    const StoreRecord& record_;
    std::string_view entity_;
};

// Model has to be named by the caller, while Attributes is deduced from the function pointer. If
// one record lacks a required value, the exception leaves the loop and the caller gets no partial
// list.
template <typename Model, typename Attributes>
std::vector<std::shared_ptr<Model>> fetchAll(LocalObjectStore& store, std::string_view entity,
                                             Attributes (*attributes)(const StoreRecord&)) {
    std::vector<std::shared_ptr<Model>> models;
    for (const auto& record : store.fetchAll(entity)) {
        auto model = std::make_shared<Model>(attributes(record));
        model->bindToStore(&store);
        models.push_back(std::move(model));
    }
    return models;
}

}  // namespace

// The third value of a column is true just for fixtureStatesData, the one read through bytes() and
// so allowed to be absent. The other columns are read through required(), so making one of them
// nullable also means changing lightingSceneAttributes().
StoreEntitySchema lightingSceneEntitySchema() {
    return {std::string(lightingSceneEntityName),
            {
                {"id", T::text, false, {}},
                {"name", T::text, false, {}},
                {"fixtureStatesData", T::blob, true, {}},
                {"transitionMs", T::integer, false, {}},
                {"createdAt", T::timestamp, false, {}},
                {"updatedAt", T::timestamp, false, {}},
                {"isFavorite", T::boolean, false, {}},
                {"displayOrder", T::integer, false, {}},
            }};
}

StoreEntitySchema fixtureGroupEntitySchema() {
    return {std::string(fixtureGroupEntityName),
            {
                {"id", T::text, false, {}},
                {"name", T::text, false, {}},
                {"fixtureIdsData", T::blob, true, {}},
                {"sortOrder", T::integer, false, {}},
                {"createdAt", T::timestamp, false, {}},
                {"updatedAt", T::timestamp, false, {}},
                // Set while the group's show is not the current one (the group is put aside).
                {"showId", T::text, true, {}},
            }};
}

// Two columns may be null here, cuesData and endBehaviorRaw, matching the two optional reads in
// cueListAttributes().
StoreEntitySchema cueListEntitySchema() {
    return {std::string(cueListEntityName),
            {
                {"id", T::text, false, {}},
                {"name", T::text, false, {}},
                {"cuesData", T::blob, true, {}},
                {"createdAt", T::timestamp, false, {}},
                {"updatedAt", T::timestamp, false, {}},
                {"isActive", T::boolean, false, {}},
                {"endBehaviorRaw", T::text, true, {}},
            }};
}

// Integers go through recordInteger() and come back with toLongLong(), keeping 64 bits both ways.
// The times are stored as the model holds them and are read back as doubles.
StoreRecord toStoreRecord(const LightingScene& scene) {
    const auto& a = scene.attributes();
    return {{"id", recordText(a.id)},
            {"name", recordText(a.name)},
            {"fixtureStatesData", recordBytes(a.fixtureStatesData)},
            {"transitionMs", recordInteger(a.transitionMs)},
            {"createdAt", a.createdAt},
            {"updatedAt", a.updatedAt},
            {"isFavorite", a.isFavorite},
            {"displayOrder", recordInteger(a.displayOrder)}};
}

// Leaves out the showId column, which the group's attributes do not carry either. A record made
// here says nothing about whether the group is put aside.
StoreRecord toStoreRecord(const FixtureGroup& group) {
    const auto& a = group.attributes();
    return {{"id", recordText(a.id)},
            {"name", recordText(a.name)},
            {"fixtureIdsData", recordBytes(a.fixtureIdsData)},
            {"sortOrder", recordInteger(a.sortOrder)},
            {"createdAt", a.createdAt},
            {"updatedAt", a.updatedAt}};
}

// A list without an end behaviour writes an invalid QVariant rather than an empty text, so
// optionalText() gives back an empty optional and the difference survives storing.
StoreRecord toStoreRecord(const CueList& list) {
    const auto& a = list.attributes();
    return {{"id", recordText(a.id)},
            {"name", recordText(a.name)},
            {"cuesData", recordBytes(a.cuesData)},
            {"createdAt", a.createdAt},
            {"updatedAt", a.updatedAt},
            {"isActive", a.isActive},
            {"endBehaviorRaw", a.endBehaviorRaw ? recordText(*a.endBehaviorRaw) : QVariant()}};
}

// Throws LocalObjectStoreError at the first required column that is missing or null. Only
// fixtureStatesData may be absent.
LightingSceneAttributes lightingSceneAttributes(const StoreRecord& record) {
    const RecordReader r(record, lightingSceneEntityName);
    LightingSceneAttributes a;
    a.id = r.text("id");
    a.name = r.text("name");
    a.fixtureStatesData = r.bytes("fixtureStatesData");
    a.transitionMs = r.required("transitionMs").toLongLong();
    a.createdAt = r.required("createdAt").toDouble();
    a.updatedAt = r.required("updatedAt").toDouble();
    a.isFavorite = r.required("isFavorite").toBool();
    a.displayOrder = r.required("displayOrder").toLongLong();
    return a;
}

// Does not look at showId, so a group that is put aside would convert like any other. Callers have
// to filter on the record beforehand, as fetchFixtureGroups() does.
FixtureGroupAttributes fixtureGroupAttributes(const StoreRecord& record) {
    const RecordReader r(record, fixtureGroupEntityName);
    FixtureGroupAttributes a;
    a.id = r.text("id");
    a.name = r.text("name");
    a.fixtureIdsData = r.bytes("fixtureIdsData");
    a.sortOrder = r.required("sortOrder").toLongLong();
    a.createdAt = r.required("createdAt").toDouble();
    a.updatedAt = r.required("updatedAt").toDouble();
    return a;
}

CueListAttributes cueListAttributes(const StoreRecord& record) {
    const RecordReader r(record, cueListEntityName);
    CueListAttributes a;
    a.id = r.text("id");
    a.name = r.text("name");
    a.cuesData = r.bytes("cuesData");
    a.createdAt = r.required("createdAt").toDouble();
    a.updatedAt = r.required("updatedAt").toDouble();
    a.isActive = r.required("isActive").toBool();
    a.endBehaviorRaw = r.optionalText("endBehaviorRaw");
    return a;
}

std::vector<LightingScenePtr> fetchLightingScenes(LocalObjectStore& store) {
    return fetchAll<LightingScene>(store, lightingSceneEntityName, &lightingSceneAttributes);
}

// Has its own loop instead of using fetchAll() because the filter needs the raw record; the
// finished model no longer shows the column. Of three records with showId null, "a" and null, two
// groups are returned.
std::vector<FixtureGroupPtr> fetchFixtureGroups(LocalObjectStore& store) {
    std::vector<FixtureGroupPtr> groups;
    for (const auto& record : store.fetchAll(fixtureGroupEntityName)) {
        // A record without the column gives an invalid QVariant, which also counts as null, so
        // such a group belongs to the current show. The test comes before the conversion, so a
        // missing value in a group put aside does not make the fetch throw.
        if (!record.value("showId").isNull())
            continue;  // another show's group, put aside
        auto group = std::make_shared<FixtureGroup>(fixtureGroupAttributes(record));
        group->bindToStore(&store);
        groups.push_back(std::move(group));
    }
    return groups;
}

std::vector<CueListPtr> fetchCueLists(LocalObjectStore& store) {
    return fetchAll<CueList>(store, cueListEntityName, &cueListAttributes);
}

// Writes before binding, so a scene whose write throws is not bound by this call. The parameter is
// not const because binding changes the scene.
void storeLightingScene(LocalObjectStore& store, LightingScene& scene) {
    store.upsert(lightingSceneEntityName, toStoreRecord(scene));
    scene.bindToStore(&store);
}

void storeFixtureGroup(LocalObjectStore& store, FixtureGroup& group) {
    store.upsert(fixtureGroupEntityName, toStoreRecord(group));
    group.bindToStore(&store);
}

void storeCueList(LocalObjectStore& store, CueList& list) {
    store.upsert(cueListEntityName, toStoreRecord(list));
    list.bindToStore(&store);
}

// Converts the id the same way recordText() does when storing, so both sides compare the same
// QString. The result is passed on from the store.
bool deleteLightingScene(LocalObjectStore& store, const std::string& id) {
    return store.remove(lightingSceneEntityName, QString::fromStdString(id));
}

bool deleteFixtureGroup(LocalObjectStore& store, const std::string& id) {
    return store.remove(fixtureGroupEntityName, QString::fromStdString(id));
}

bool deleteCueList(LocalObjectStore& store, const std::string& id) {
    return store.remove(cueListEntityName, QString::fromStdString(id));
}

}  // namespace velumbra
