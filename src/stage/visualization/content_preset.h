#pragma once
// A named, categorised layer stack that can be put onto any projection surface.

#include "stage/visualization/projection_content.h"

#include <string>
#include <vector>

namespace velumbra {

enum class PresetCategory { ambient, dynamic, dramatic, nature, abstract, geometric, minimal, custom };
VELUMBRA_JSON_ENUM(PresetCategory, {{PresetCategory::ambient, "ambient"},
                                    {PresetCategory::dynamic, "dynamic"},
                                    {PresetCategory::dramatic, "dramatic"},
                                    {PresetCategory::nature, "nature"},
                                    {PresetCategory::abstract, "abstract"},
                                    {PresetCategory::geometric, "geometric"},
                                    {PresetCategory::minimal, "minimal"},
                                    {PresetCategory::custom, "custom"}})

struct ContentPreset {
    std::string id;
    std::string name;
    PresetCategory category;
    std::vector<ContentLayer> layers;
    float masterOpacity;
    float masterIntensity;
    bool isUserCreated;

    // The surface's content made from this preset: its layers as they are and its master values.
    ContentAssignment makeAssignment(const std::string& surfaceId) const;
};

// Every key is required.
void to_json(Json& j, const ContentPreset& preset);
void from_json(const Json& j, ContentPreset& preset);

}  // namespace velumbra
