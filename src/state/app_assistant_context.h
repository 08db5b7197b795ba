#pragma once
// The application state as the assistant's edit actions reach it. Owned by the state; the
// applier holds it weakly. Bindings the actions save are kept here until the catalogue
// publishes them (or their save fails), laid over the published ones, so slots bound one after
// another in one send see each other and each save carries all of them.

#include "assistant/actions/assistant_app_context.h"

#include <QObject>

#include <cstdint>
#include <map>
#include <string>

namespace velumbra {

class AppState;

class AppAssistantContext final : public QObject, public AssistantAppContext {
    Q_OBJECT
public:
    explicit AppAssistantContext(AppState& state);

    const FixtureProvider& fixtureProvider() const override;
    const SceneProgramCatalog& sceneConfigSyncManager() const override;
    std::optional<SceneBinding> sceneBinding(const std::string& sceneConfigId) const override;
    void saveSceneBinding(const SceneBinding& binding) override;
    std::optional<std::string> lastSyncError() const override;
    double now() const override;

private:
    struct Pending {
        SceneBinding binding;
        std::uint64_t generation = 0;
    };
    void dropPublished();

    AppState* state_;
    std::map<std::string, Pending> pending_;  // by scene-program id
    std::uint64_t generation_ = 0;
};

}  // namespace velumbra
