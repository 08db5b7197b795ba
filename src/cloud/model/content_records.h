#pragma once
// The show's content as cloud documents: patched fixtures, stored scenes, stage layouts and cue
// lists, with conversions from the local models (before an upload) and back (when a document
// arrives). The "…Data" fields carry the models' own JSON unchanged. Conversions never fail:
// what cannot be encoded or decoded leaves its field or model value empty or default.

#include "model/patched_fixture.h"
#include "platform/json_coding.h"
#include "show/scenes/cue_list.h"
#include "show/scenes/lighting_scene.h"
#include "stage/layout/stage_layout.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>

namespace velumbra {

struct FirestoreFixture {
    std::optional<std::string> id;
    std::string name;
    std::string profileId;
    std::int64_t dmxAddress = 1;
    std::int64_t universe = 1;
    bool isEnabled = true;
    std::optional<double> updatedAt;
    std::optional<std::string> updatedBy;
    std::optional<QByteArray> settingsData;
    std::optional<std::string> selectedModeId;

    FirestoreFixture() = default;
    FirestoreFixture(const PatchedFixture& fixture, std::optional<std::string> updatedBy);
    // A new fixture, in no store yet.
    PatchedFixturePtr makePatchedFixture() const;

    bool operator==(const FirestoreFixture&) const = default;
};

struct FirestoreScene {
    std::optional<std::string> id;
    std::string name;
    std::optional<QByteArray> fixtureStatesData;
    std::int64_t transitionMs = 0;
    double createdAt = 0;
    std::optional<double> updatedAt;
    std::optional<std::string> updatedBy;

    FirestoreScene() = default;
    FirestoreScene(const LightingScene& scene, std::optional<std::string> updatedBy);
    // A new scene, in no store yet: not a favourite, display order 0, updated now, and created
    // when the record says (so the next upload does not move the cloud's creation date).
    LightingScenePtr makeLightingScene() const;

    bool operator==(const FirestoreScene&) const = default;
};

struct FirestoreLayout {
    std::optional<std::string> id;
    std::string name;
    std::optional<QByteArray> stageConfigData;
    std::optional<QByteArray> fixturePositionsData;
    std::optional<QByteArray> stageElementsData;
    double createdAt = 0;
    std::optional<double> updatedAt;
    std::optional<std::string> updatedBy;

    FirestoreLayout() = default;
    FirestoreLayout(const StageLayout& layout, std::optional<std::string> updatedBy);
    // Parts that do not decode keep their defaults (the default stage, no positions, no
    // elements); updated now, created when the record says.
    StageLayout makeStageLayout() const;

    bool operator==(const FirestoreLayout&) const = default;
};

struct FirestoreCueList {
    std::optional<std::string> id;
    std::string name;
    std::optional<QByteArray> cuesData;
    bool isActive = false;
    std::optional<std::string> endBehaviorRaw;
    double createdAt = 0;
    std::optional<double> updatedAt;
    std::optional<std::string> updatedBy;

    FirestoreCueList() = default;
    FirestoreCueList(const CueList& cueList, std::optional<std::string> updatedBy);
    // A new list, in no store yet; an unknown end behaviour becomes holdLastScene.
    CueListPtr makeCueList() const;

    bool operator==(const FirestoreCueList&) const = default;
};

void to_json(Json& j, const FirestoreFixture& value);
void from_json(const Json& j, FirestoreFixture& value);
void to_json(Json& j, const FirestoreScene& value);
void from_json(const Json& j, FirestoreScene& value);
void to_json(Json& j, const FirestoreLayout& value);
void from_json(const Json& j, FirestoreLayout& value);
void to_json(Json& j, const FirestoreCueList& value);
void from_json(const Json& j, FirestoreCueList& value);

}  // namespace velumbra
