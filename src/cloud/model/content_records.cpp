/*
 * Converts fixtures, scenes, layouts and cue lists between local models, record structs and JSON
 * documents. For an upload, a record is constructed from the model and to_json writes it; for a
 * download, from_json fills a record and its make method builds a new model. Nested content
 * travels as opaque bytes inside one field. Fixtures, scenes and cue lists hand those bytes over
 * as they are, while layouts encode and decode their three parts here, through encodeMap and
 * decodeMap for the two maps. The key names in each to_json and from_json pair must stay equal.
 */
#include "cloud/model/content_records.h"

#include "cloud/model/record_coding.h"
#include "platform/format.h"

#include <unordered_map>

namespace velumbra {

using namespace CloudRecord;

namespace {

// All or nothing: one value that cannot be encoded drops the whole map, so a partial map is not
// uploaded as if it were complete.
template <typename Map>
std::optional<QByteArray> encodeMap(const Map& map) {
    try {
        // Starting from an object and not from null makes an empty map encode as {}, which
        // decodeMap accepts as an empty map. A null would be refused there.
        Json object = Json::object();
        for (const auto& [key, value] : map)
            object[key] = value;
        return jsonBytes(object);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Empty result and empty map differ: absent bytes, broken JSON or a value of the wrong shape give
// nullopt, so the caller keeps its default, while {} gives a map without entries that replaces it.
template <typename Value>
std::optional<std::unordered_map<std::string, Value>> decodeMap(const std::optional<QByteArray>& bytes) {
    if (!bytes)
        return std::nullopt;
    auto json = parseBytes(*bytes);
    // The object check is needed because items() also walks arrays, using the index as key; a list
    // of two would otherwise become entries "0" and "1".
    if (!json || !json->is_object())
        return std::nullopt;
    try {
        // Filled locally and returned only when complete: if the second of three entries fails to
        // decode, the first is discarded with it.
        std::unordered_map<std::string, Value> map;
        for (const auto& [key, value] : json->items())
            map.emplace(key, value.template get<Value>());
        return map;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// ---- fixtures

FirestoreFixture::FirestoreFixture(const PatchedFixture& fixture, std::optional<std::string> updatedBy)
    : id(fixture.id()),
      name(fixture.name()),
      profileId(fixture.profileId()),
      dmxAddress(fixture.dmxAddress()),
      universe(fixture.universe()),
      isEnabled(fixture.isEnabled()),
      updatedBy(std::move(updatedBy)),
      settingsData(fixture.settingsData()),
      selectedModeId(fixture.selectedModeId()) {}

// A record without an id gets one from idOrNew. The record's updatedAt and updatedBy are not
// passed on to the fixture.
PatchedFixturePtr FirestoreFixture::makePatchedFixture() const {
    auto fixture = std::make_shared<PatchedFixture>(idOrNew(id), name, profileId, dmxAddress, universe, isEnabled,
                                                    std::nullopt, selectedModeId);
    // The settings are handed over as stored bytes; nothing here checks or decodes them.
    fixture->setSettingsData(settingsData);
    return fixture;
}

void to_json(Json& j, const FirestoreFixture& value) {
    j = Json::object();
    putOptional(j, "id", value.id);
    j["name"] = value.name;
    j["profileId"] = value.profileId;
    j["dmxAddress"] = value.dmxAddress;
    j["universe"] = value.universe;
    j["isEnabled"] = value.isEnabled;
    // Empty in a record built from a local fixture, because the converting constructor does not
    // set it.
    putOptionalDate(j, "updatedAt", value.updatedAt);
    putOptional(j, "updatedBy", value.updatedBy);
    putOptionalBytes(j, "settingsData", value.settingsData);
    putOptional(j, "selectedModeId", value.selectedModeId);
}

// Fields are assigned in order, so if one throws, those before it have already changed in value.
// The struct's initial values, such as address 1 and universe 1, are no fallback for a missing
// required field.
void from_json(const Json& j, FirestoreFixture& value) {
    value.id = optionalField<std::string>(j, "id");
    value.name = requireField<std::string>(j, "name");
    value.profileId = requireField<std::string>(j, "profileId");
    value.dmxAddress = requireField<std::int64_t>(j, "dmxAddress");
    value.universe = requireField<std::int64_t>(j, "universe");
    value.isEnabled = requireField<bool>(j, "isEnabled");
    value.updatedAt = optionalDate(j, "updatedAt");
    value.updatedBy = optionalField<std::string>(j, "updatedBy");
    value.settingsData = optionalBytes(j, "settingsData");
    value.selectedModeId = optionalField<std::string>(j, "selectedModeId");
}

// ---- scenes

FirestoreScene::FirestoreScene(const LightingScene& scene, std::optional<std::string> updatedBy)
    : id(scene.id()),
      name(scene.name()),
      fixtureStatesData(scene.fixtureStatesData()),
      transitionMs(scene.transitionMs()),
      createdAt(scene.createdAt()),
      updatedBy(std::move(updatedBy)) {}

LightingScenePtr FirestoreScene::makeLightingScene() const {
    // The scene starts with no fixture states; the stored bytes supply them in the next step.
    auto scene = std::make_shared<LightingScene>(idOrNew(id), name, FixtureSceneStates{}, transitionMs, false, 0);
    scene->setFixtureStatesData(fixtureStatesData);
    scene->setCreatedAt(createdAt);
    return scene;
}

void to_json(Json& j, const FirestoreScene& value) {
    j = Json::object();
    putOptional(j, "id", value.id);
    j["name"] = value.name;
    putOptionalBytes(j, "fixtureStatesData", value.fixtureStatesData);
    j["transitionMs"] = value.transitionMs;
    putDate(j, "createdAt", value.createdAt);
    putOptionalDate(j, "updatedAt", value.updatedAt);
    putOptional(j, "updatedBy", value.updatedBy);
}

void from_json(const Json& j, FirestoreScene& value) {
    value.id = optionalField<std::string>(j, "id");
    value.name = requireField<std::string>(j, "name");
    value.fixtureStatesData = optionalBytes(j, "fixtureStatesData");
    value.transitionMs = requireField<std::int64_t>(j, "transitionMs");
    // The creation date is required, unlike updatedAt, which a record made from a local scene
    // leaves unset.
    value.createdAt = requireDate(j, "createdAt");
    value.updatedAt = optionalDate(j, "updatedAt");
    value.updatedBy = optionalField<std::string>(j, "updatedBy");
}

// ---- layouts

FirestoreLayout::FirestoreLayout(const StageLayout& layout, std::optional<std::string> updatedBy)
    : id(layout.id), name(layout.name), createdAt(layout.createdAt), updatedBy(std::move(updatedBy)) {
    // The three parts are encoded separately, so a stage configuration that fails leaves its own
    // field empty and the positions and elements are still uploaded.
    try {
        stageConfigData = jsonBytes(Json(layout.stageConfig));
    } catch (const std::exception&) {
        stageConfigData.reset();
    }
    fixturePositionsData = encodeMap(layout.fixturePositions);
    stageElementsData = encodeMap(layout.stageElements);
}

StageLayout FirestoreLayout::makeStageLayout() const {
    // Begins as a complete default layout; each part that decodes then replaces its default,
    // independently of the others.
    StageLayout layout(idOrNew(id), name, StageConfiguration::makeDefault());
    if (stageConfigData) {
        // Two failures end the same way: bytes that are not JSON give an empty result here, and
        // JSON of the wrong shape throws in get. The configuration is assigned only after get has
        // returned, so the default is not left half overwritten.
        if (auto json = parseBytes(*stageConfigData)) {
            try {
                layout.stageConfig = json->get<StageConfiguration>();
            } catch (const std::exception&) {
            }
        }
    }
    // Stored {} still replaces the positions, with none; only a missing or undecodable field
    // leaves them as constructed.
    if (auto positions = decodeMap<FixturePosition>(fixturePositionsData))
        layout.fixturePositions = std::move(*positions);
    if (auto elements = decodeMap<StageElement>(stageElementsData))
        layout.stageElements = std::move(*elements);
    layout.createdAt = createdAt;
    return layout;
}

void to_json(Json& j, const FirestoreLayout& value) {
    j = Json::object();
    putOptional(j, "id", value.id);
    j["name"] = value.name;
    // The three parts are already JSON text, stored as bytes, so their inner structure is not
    // visible as fields of the document.
    putOptionalBytes(j, "stageConfigData", value.stageConfigData);
    putOptionalBytes(j, "fixturePositionsData", value.fixturePositionsData);
    putOptionalBytes(j, "stageElementsData", value.stageElementsData);
    putDate(j, "createdAt", value.createdAt);
    putOptionalDate(j, "updatedAt", value.updatedAt);
    putOptional(j, "updatedBy", value.updatedBy);
}

void from_json(const Json& j, FirestoreLayout& value) {
    value.id = optionalField<std::string>(j, "id");
    value.name = requireField<std::string>(j, "name");
    value.stageConfigData = optionalBytes(j, "stageConfigData");
    value.fixturePositionsData = optionalBytes(j, "fixturePositionsData");
    value.stageElementsData = optionalBytes(j, "stageElementsData");
    value.createdAt = requireDate(j, "createdAt");
    value.updatedAt = optionalDate(j, "updatedAt");
    value.updatedBy = optionalField<std::string>(j, "updatedBy");
}

// ---- cue lists

FirestoreCueList::FirestoreCueList(const CueList& cueList, std::optional<std::string> updatedBy)
    : id(cueList.id()),
      name(cueList.name()),
      cuesData(cueList.cuesData()),
      isActive(cueList.isActive()),
      endBehaviorRaw(cueList.endBehaviorRaw()),
      createdAt(cueList.createdAt()),
      updatedBy(std::move(updatedBy)) {}

CueListPtr FirestoreCueList::makeCueList() const {
    // A missing name and an unknown one both end as nullopt, which value_or turns into
    // holdLastScene below.
    const auto behavior = endBehaviorRaw ? enumFromName<CueListEndBehavior>(*endBehaviorRaw) : std::nullopt;
    auto list = std::make_shared<CueList>(idOrNew(id), name, std::vector<Cue>{}, isActive,
                                          behavior.value_or(CueListEndBehavior::holdLastScene));
    list->setCuesData(cuesData);
    list->setCreatedAt(createdAt);
    // The cue list takes over the record's update time, falling back to the present when there is
    // none. It is set last, so it stands whatever the earlier setters leave there.
    list->setUpdatedAt(updatedAt ? *updatedAt : ReferenceDate::now());
    return list;
}

void to_json(Json& j, const FirestoreCueList& value) {
    j = Json::object();
    putOptional(j, "id", value.id);
    j["name"] = value.name;
    putOptionalBytes(j, "cuesData", value.cuesData);
    j["isActive"] = value.isActive;
    putOptional(j, "endBehaviorRaw", value.endBehaviorRaw);
    putDate(j, "createdAt", value.createdAt);
    putOptionalDate(j, "updatedAt", value.updatedAt);
    putOptional(j, "updatedBy", value.updatedBy);
}

void from_json(const Json& j, FirestoreCueList& value) {
    value.id = optionalField<std::string>(j, "id");
    value.name = requireField<std::string>(j, "name");
    value.cuesData = optionalBytes(j, "cuesData");
    value.isActive = requireField<bool>(j, "isActive");
    // Kept as plain text, so a record with an unknown behaviour name still decodes and keeps that
    // name; it is resolved only in makeCueList.
    value.endBehaviorRaw = optionalField<std::string>(j, "endBehaviorRaw");
    value.createdAt = requireDate(j, "createdAt");
    value.updatedAt = optionalDate(j, "updatedAt");
    value.updatedBy = optionalField<std::string>(j, "updatedBy");
}

}  // namespace velumbra
