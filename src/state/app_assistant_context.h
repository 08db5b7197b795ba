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
    std::shared_ptr<const FixtureProfile> effectiveProfile(const std::string& profileId,
                                                           const std::optional<std::string>& modeId) const override;
    const SceneProgramCatalog& sceneConfigSyncManager() const override;
    std::optional<SceneBinding> sceneBinding(const std::string& sceneConfigId) const override;
    void saveSceneBinding(const SceneBinding& binding) override;
    std::optional<std::string> lastSyncError() const override;
    double now() const override;

    bool canEditCurrentShow() const override;
    std::optional<AssistantShowInfo> currentShow() const override;
    void renameCurrentShowFromAI(const std::string& name) override;

    std::int64_t nextAvailableAddress(std::int64_t channelCount, std::int64_t universe) const override;
    PatchedFixturePtr addFixture(const std::string& name, const std::string& profileId, std::int64_t address,
                                 const std::optional<std::string>& modeId, std::int64_t universe) override;
    void changeFixtureUniverse(const std::string& fixtureId, std::int64_t universe) override;
    void removeFixture(const std::string& fixtureId) override;
    void setFixturesEnabled(const std::vector<std::string>& fixtureIds, bool enabled) override;

    std::optional<StageLayout> storedActiveLayout() const override;
    void writeActiveLayout(const StageLayout& layout) override;
    FixturePlacement resolveFixturePlacement(const std::string& fixtureId, const FixturePosition& proposed) override;
    void setFixturePosition(const FixturePosition& position, const std::string& fixtureId) override;
    void removeStageElement(const std::string& elementId) override;
    void mountFixture(const std::string& fixtureId, const std::string& elementId, Simd3 offset) override;

    const VirtualConsoleLayout& consoleLayout() const override;
    void saveConsole(std::vector<VCPage> pages, std::vector<VCWidget> widgets) override;
    void showVirtualConsole() override;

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
