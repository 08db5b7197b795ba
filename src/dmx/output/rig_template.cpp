/*
 * Builds a show's list of universes, derives the engine's universe count from it, and converts it
 * to and from JSON. Both JSON types get their own writer with the same fields, and the reader
 * throws DecodeError when the list is missing or is no array.
 */
#include "dmx/output/rig_template.h"

namespace velumbra {

RigTemplate RigTemplate::defaultUniverses() {
    RigTemplate plan;
    // Ids count from 0 and names from 1, so id 0 is "Universe 1".
    for (int i = 0; i < kDefaultUniverseCount; ++i)
        plan.universes.push_back({i, "Universe " + std::to_string(i + 1), std::nullopt});
    return plan;
}

std::vector<UniverseConfig> RigTemplate::normalizedUniverses(std::vector<UniverseConfig> universes) {
    // Ids 5, 5, 2 become 0, 1, 2; order, names and intents stay as they are.
    for (std::size_t i = 0; i < universes.size(); ++i)
        universes[i].id = std::int64_t(i);
    return universes;
}

int RigTemplate::engineUniverseCount(const std::optional<RigTemplate>& rigTemplate, int currentCount) {
    if (!rigTemplate)
        return kDefaultUniverseCount;
    // With an empty plan a current count of 6 stays 6, and 0 is raised to 1.
    if (rigTemplate->universes.empty())
        return std::max(currentCount, 1);
    return int(rigTemplate->universes.size());
}

void to_json(OrderedJson& json, const UniverseConfig& config) {
    json = OrderedJson::object();
    json["id"] = config.id;
    json["name"] = config.name;
    // Without an intent the key is left out, not written as null.
    if (config.intent)
        json["intent"] = *config.intent;
}

void to_json(Json& json, const UniverseConfig& config) {
    json = Json::object();
    json["id"] = config.id;
    json["name"] = config.name;
    putOptional(json, "intent", config.intent);
}

void from_json(const Json& json, UniverseConfig& config) {
    config.id = requireField<std::int64_t>(json, "id");
    config.name = requireField<std::string>(json, "name");
    config.intent = optionalField<std::string>(json, "intent");
}

void to_json(OrderedJson& json, const RigTemplate& rigTemplate) {
    OrderedJson list = OrderedJson::array();
    for (const auto& universe : rigTemplate.universes)
        list.push_back(universe);
    json = OrderedJson::object();
    json["universes"] = std::move(list);
}

void to_json(Json& json, const RigTemplate& rigTemplate) {
    Json list = Json::array();
    for (const auto& universe : rigTemplate.universes)
        list.push_back(universe);
    json = Json::object();
    json["universes"] = std::move(list);
}

void from_json(const Json& json, RigTemplate& rigTemplate) {
    const Json* list = nullptr;
    if (json.is_object()) {
        auto it = json.find("universes");
        if (it != json.end())
            list = &*it;
    }
    // A value that is no object ends here too, with the same message as a missing key.
    if (!list)
        throw DecodeError("Missing field \"universes\"");
    if (!list->is_array())
        throw DecodeError("Field \"universes\": expected an array");
    // The target may already hold universes, and the loop below only appends.
    rigTemplate.universes.clear();
    for (const auto& element : *list)
        rigTemplate.universes.push_back(decodeValue<UniverseConfig>(element, "universes"));
}

}  // namespace velumbra
