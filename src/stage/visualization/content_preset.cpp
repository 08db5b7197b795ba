/*
 * Copies a preset's layers and master values into an assignment for one surface, and maps presets
 * to and from JSON. Both makeAssignment and from_json fill their structs by position, so
 * reordering members means reordering the values here.
 */
#include "stage/visualization/content_preset.h"

namespace velumbra {

ContentAssignment ContentPreset::makeAssignment(const std::string& surfaceId) const {
    return {surfaceId, layers, masterOpacity, masterIntensity};
}

void to_json(Json& j, const ContentPreset& p) {
    // The two master values go through shortestFloatJson because a plain conversion to double
    // would turn 0.8f into 0.800000011920929.
    j = Json{{"id", p.id},
             {"name", p.name},
             {"category", p.category},
             {"layers", p.layers},
             {"masterOpacity", shortestFloatJson(p.masterOpacity, "masterOpacity")},
             {"masterIntensity", shortestFloatJson(p.masterIntensity, "masterIntensity")},
             {"isUserCreated", p.isUserCreated}};
}

void from_json(const Json& j, ContentPreset& p) {
    p = {requireField<std::string>(j, "id"),
         requireField<std::string>(j, "name"),
         requireField<PresetCategory>(j, "category"),
         requireField<std::vector<ContentLayer>>(j, "layers"),
         requireField<float>(j, "masterOpacity"),
         requireField<float>(j, "masterIntensity"),
         requireField<bool>(j, "isUserCreated")};
}

}  // namespace velumbra
