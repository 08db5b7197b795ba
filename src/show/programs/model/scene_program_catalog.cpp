/*
 * Looks programs and bindings up through the virtual accessors, so the lookups work on whatever an
 * implementation holds.
 */
#include "show/programs/model/scene_program_catalog.h"

namespace velumbra {

// The pointer leads into the catalogue's list; look it up again after a change.
const SceneConfig* SceneProgramCatalog::config(const std::string& id) const {
    for (const auto& config : sceneConfigs())
        if (config.id == id)
            return &config;
    return nullptr;
}

const SceneBinding* SceneProgramCatalog::binding(const std::string& sceneConfigId) const {
    const auto& bindings = sceneBindings();
    auto it = bindings.find(sceneConfigId);
    return it == bindings.end() ? nullptr : &it->second;
}

void SettableSceneProgramCatalog::setSceneConfigs(std::vector<SceneConfig> configs) {
    // Stored before the signal, so listeners reading back see the new programs.
    configs_ = std::move(configs);
    emit sceneConfigsChanged();
}

void SettableSceneProgramCatalog::setSceneBindings(std::map<std::string, SceneBinding> bindings) {
    bindings_ = std::move(bindings);
    emit sceneBindingsChanged();
}

}  // namespace velumbra
