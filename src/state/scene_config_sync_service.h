#pragma once
// The current show's scene programs and slot bindings as the application state reads and
// writes them. The scene-program cloud sync implements it; until it exists, the default keeps
// the current show's programs in memory. Saving or deleting without a current show fails
// with "no active show". Main thread only.

#include "show/programs/model/scene_program_catalog.h"

#include <functional>
#include <optional>
#include <string>

namespace velumbra {

class SceneConfigSyncService : public SceneProgramCatalog {
    Q_OBJECT
public:
    static constexpr const char* noActiveShowMessage = "no active show";

    using SceneProgramCatalog::SceneProgramCatalog;
    const std::vector<SceneConfig>& sceneConfigs() const override { return configs_; }
    const std::map<std::string, SceneBinding>& sceneBindings() const override { return bindings_; }
    const std::optional<std::string>& currentShowId() const { return showId_; }

    // `done` gets the failure's text, or none on success; it may run before the call returns.
    using Done = std::function<void(std::optional<std::string> error)>;
    virtual void startSync(const std::string& showId, const std::string& userId);
    virtual void stopSync();
    virtual void saveConfig(const SceneConfig& config, Done done);
    virtual void saveBinding(const SceneBinding& binding, Done done);
    virtual void deleteConfig(const std::string& id, Done done);

protected:
    std::vector<SceneConfig> configs_;
    std::map<std::string, SceneBinding> bindings_;
    std::optional<std::string> showId_;
};

}  // namespace velumbra
