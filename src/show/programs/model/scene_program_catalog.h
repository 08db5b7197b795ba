#pragma once
// The read-only catalogue of the current show's scene programs and slot bindings, as the
// editor preview, the cue lists and the palettes panel read them. The scene-program sync
// implements it; until then (and in tests) `SettableSceneProgramCatalog` is filled by hand.
// Main thread only.

#include "show/programs/model/scene_config.h"

#include <QObject>

#include <map>
#include <string>
#include <vector>

namespace velumbra {

class SceneProgramCatalog : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The show's programs and the built-in ones, one per id, ordered by name.
    virtual const std::vector<SceneConfig>& sceneConfigs() const = 0;
    // Scene-program id -> the binding of its slots; a program without an entry has none.
    virtual const std::map<std::string, SceneBinding>& sceneBindings() const = 0;

    // The first program of sceneConfigs() with that id, or null.
    const SceneConfig* config(const std::string& id) const;
    // The binding of a program, or null.
    const SceneBinding* binding(const std::string& sceneConfigId) const;

signals:
    void sceneConfigsChanged();
    void sceneBindingsChanged();
};

// Holds what it is given; every set publishes.
class SettableSceneProgramCatalog final : public SceneProgramCatalog {
    Q_OBJECT

public:
    using SceneProgramCatalog::SceneProgramCatalog;

    const std::vector<SceneConfig>& sceneConfigs() const override { return configs_; }
    const std::map<std::string, SceneBinding>& sceneBindings() const override { return bindings_; }

    void setSceneConfigs(std::vector<SceneConfig> configs);
    void setSceneBindings(std::map<std::string, SceneBinding> bindings);

private:
    std::vector<SceneConfig> configs_;
    std::map<std::string, SceneBinding> bindings_;
};

}  // namespace velumbra
