#pragma once
// Scene programs and their slot bindings as cloud documents. The program travels whole as JSON
// in "configData" with ISO 8601 dates; older documents wrote seconds since 2001 there, which
// `toSceneConfig` still reads and reports so the caller can write the document back.

#include "platform/json_coding.h"
#include "show/programs/model/scene_config.h"

#include <QByteArray>

#include <optional>
#include <string>

namespace velumbra {

struct FirestoreSceneConfig {
    std::optional<std::string> id;
    std::string name;
    std::optional<std::string> description;
    std::optional<QByteArray> configData;
    double createdAt = 0;
    double updatedAt = 0;
    std::optional<std::string> updatedBy;

    FirestoreSceneConfig() = default;
    // Updated now, whatever the program's own `updatedAt`.
    FirestoreSceneConfig(const SceneConfig& config, std::optional<std::string> updatedBy);

    // The program, with the document's identifier; nothing (and a line on standard output)
    // when "configData" is missing or reads in neither date form.
    std::optional<SceneConfig> toSceneConfig(bool& usedLegacyDateFormat) const;

    bool operator==(const FirestoreSceneConfig&) const = default;
};

struct FirestoreSceneBinding {
    std::optional<std::string> id;  // the program's identifier
    std::string sceneConfigId;
    std::optional<QByteArray> bindingsData;
    double updatedAt = 0;
    std::optional<std::string> updatedBy;

    FirestoreSceneBinding() = default;
    // Identified by the program's identifier, updated now.
    FirestoreSceneBinding(const SceneBinding& binding, std::optional<std::string> updatedBy);

    // Nothing when "bindingsData" is missing or is not a map of slot names to identifier lists.
    std::optional<SceneBinding> toSceneBinding() const;

    bool operator==(const FirestoreSceneBinding&) const = default;
};

void to_json(Json& j, const FirestoreSceneConfig& value);
void from_json(const Json& j, FirestoreSceneConfig& value);
void to_json(Json& j, const FirestoreSceneBinding& value);
void from_json(const Json& j, FirestoreSceneBinding& value);

}  // namespace velumbra
