/*
 * Scene programs and slot bindings pass through two layers here: the constructors, toSceneConfig
 * and toSceneBinding convert between program values and record structs, while to_json and
 * from_json convert between record structs and document fields. The program, or the slot map, sits
 * inside the record as one JSON payload in a byte field. from_json takes that payload as bytes, so
 * bad content shows up only when toSceneConfig or toSceneBinding parses it.
 */
#include "cloud/model/scene_program_records.h"

#include "cloud/model/record_coding.h"
#include "platform/format.h"
#include "show/programs/model/scene_config_json.h"

#include <cstdio>

namespace velumbra {

using namespace CloudRecord;

FirestoreSceneConfig::FirestoreSceneConfig(const SceneConfig& config, std::optional<std::string> updatedBy)
    : id(config.id),
      name(config.name),
      description(config.description),
      createdAt(config.createdAt),
      updatedAt(ReferenceDate::now()),
      updatedBy(std::move(updatedBy)) {
    // A program that cannot be encoded does not make construction fail: the record keeps its name,
    // dates and identifier but has no payload, and toSceneConfig later returns nothing for it.
    try {
        configData = QByteArray::fromStdString(SceneConfigJson::encode(config, DateForm::iso8601).dump());
    } catch (const std::exception&) {
        configData.reset();
    }
}

std::optional<SceneConfig> FirestoreSceneConfig::toSceneConfig(bool& usedLegacyDateFormat) const {
    // Cleared before any early return, so the flag is true only together with a returned program.
    usedLegacyDateFormat = false;
    const std::string name = id.value_or("unknown");
    if (!configData) {
        std::fputs(fmt::format("[FirestoreSceneConfig] toSceneConfig failed: configData is nil for {}\n", name).c_str(),
                   stdout);
        return std::nullopt;
    }
    std::optional<SceneConfig> config;
    std::string isoError;
    // ISO 8601 is tried first; its error text is kept because it is the one logged if the second
    // attempt fails too.
    try {
        config = SceneConfigJson::decodeSceneConfig(
            parseJson(std::string_view(configData->constData(), static_cast<std::size_t>(configData->size()))),
            DateForm::iso8601);
    } catch (const std::exception& e) {
        isoError = e.what();
    }
    if (!config) {
        try {
            config = SceneConfigJson::decodeSceneConfig(
                parseJson(std::string_view(configData->constData(), static_cast<std::size_t>(configData->size()))),
                DateForm::referenceSeconds);
            // Set after the decode, so a throw above leaves it false.
            usedLegacyDateFormat = true;
        } catch (const std::exception&) {
            std::fputs(
                fmt::format("[FirestoreSceneConfig] toSceneConfig decode failed for {}: {}\n", name, isoError).c_str(),
                stdout);
            std::fflush(stdout);
            return std::nullopt;
        }
    }
    // The document's identifier wins over the one inside the payload: document "a" holding a
    // program "b" yields "a". Without a document identifier, "b" stays.
    if (id)
        config->id = *id;
    return config;
}

void to_json(Json& j, const FirestoreSceneConfig& value) {
    j = Json::object();
    putOptional(j, "id", value.id);
    j["name"] = value.name;
    putOptional(j, "description", value.description);
    putOptionalBytes(j, "configData", value.configData);
    putDate(j, "createdAt", value.createdAt);
    putDate(j, "updatedAt", value.updatedAt);
    putOptional(j, "updatedBy", value.updatedBy);
}

void from_json(const Json& j, FirestoreSceneConfig& value) {
    value.id = optionalField<std::string>(j, "id");
    value.name = requireField<std::string>(j, "name");
    value.description = optionalField<std::string>(j, "description");
    // A document without this field still reads; only toSceneConfig then comes back empty.
    value.configData = optionalBytes(j, "configData");
    value.createdAt = requireDate(j, "createdAt");
    value.updatedAt = requireDate(j, "updatedAt");
    value.updatedBy = optionalField<std::string>(j, "updatedBy");
}

FirestoreSceneBinding::FirestoreSceneBinding(const SceneBinding& binding, std::optional<std::string> updatedBy)
    : id(binding.sceneConfigId),
      sceneConfigId(binding.sceneConfigId),
      updatedAt(ReferenceDate::now()),
      updatedBy(std::move(updatedBy)) {
    // The payload holds the slot map alone. The program identifier and the date live in the
    // record's own fields, and toSceneBinding puts them back from there.
    bindingsData = jsonBytes(Json(binding.slotBindings));
}

std::optional<SceneBinding> FirestoreSceneBinding::toSceneBinding() const {
    if (!bindingsData)
        return std::nullopt;
    auto json = parseBytes(*bindingsData);
    if (!json || !json->is_object())
        return std::nullopt;
    SceneBinding binding;
    try {
        // One slot whose value is not a list of strings rejects the whole binding, so a caller
        // never gets a partly filled map.
        for (const auto& [slot, ids] : json->items())
            binding.slotBindings[slot] = decodeValue<std::vector<std::string>>(ids, slot);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    binding.sceneConfigId = sceneConfigId;
    binding.updatedAt = updatedAt;
    return binding;
}

void to_json(Json& j, const FirestoreSceneBinding& value) {
    j = Json::object();
    putOptional(j, "id", value.id);
    j["sceneConfigId"] = value.sceneConfigId;
    putOptionalBytes(j, "bindingsData", value.bindingsData);
    putDate(j, "updatedAt", value.updatedAt);
    putOptional(j, "updatedBy", value.updatedBy);
}

void from_json(const Json& j, FirestoreSceneBinding& value) {
    value.id = optionalField<std::string>(j, "id");
    value.sceneConfigId = requireField<std::string>(j, "sceneConfigId");
    value.bindingsData = optionalBytes(j, "bindingsData");
    value.updatedAt = requireDate(j, "updatedAt");
    value.updatedBy = optionalField<std::string>(j, "updatedBy");
}

}  // namespace velumbra
