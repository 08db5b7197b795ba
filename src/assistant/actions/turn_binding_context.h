#pragma once
// The application as one assistant turn's edit actions reach it: everything passes through to
// the application, except the slot bindings the actions save. Those belong to the turn: they
// are laid over the published bindings for the turn's own reads and reach the show only when
// the turn stores its program (the chat view model writes them then, under the scene it stores
// into). A turn that only tries a look out leaves every stored binding as it was. A turn on a
// program never stored has no scene to keep: its bindings are written through at once.

#include "assistant/actions/assistant_app_context.h"

#include <map>
#include <memory>
#include <string>

namespace velumbra {

class TurnBindingContext final : public AssistantAppContext {
public:
    TurnBindingContext(std::shared_ptr<AssistantAppContext> app, bool writeThrough)
        : app_(std::move(app)), writeThrough_(writeThrough) {}

    // The binding of `sceneConfigId` as the turn sees it; none when neither exists.
    std::optional<SceneBinding> sceneBinding(const std::string& sceneConfigId) const override {
        if (const auto own = bindings_.find(sceneConfigId); own != bindings_.end())
            return own->second;
        return app_->sceneBinding(sceneConfigId);
    }
    // Kept for the turn, whole: the applier saves a program's full binding each time.
    void saveSceneBinding(const SceneBinding& binding) override {
        bindings_[binding.sceneConfigId] = binding;
        if (writeThrough_)
            app_->saveSceneBinding(binding);
    }
    // Whether the turn bound any slot of `sceneConfigId`.
    bool bound(const std::string& sceneConfigId) const { return bindings_.contains(sceneConfigId); }

    const FixtureProvider& fixtureProvider() const override { return app_->fixtureProvider(); }
    std::shared_ptr<const FixtureProfile> effectiveProfile(const std::string& profileId,
                                                           const std::optional<std::string>& modeId) const override {
        return app_->effectiveProfile(profileId, modeId);
    }
    const SceneProgramCatalog& sceneConfigSyncManager() const override { return app_->sceneConfigSyncManager(); }
    std::optional<std::string> lastSyncError() const override { return app_->lastSyncError(); }
    double now() const override { return app_->now(); }
    bool canEditCurrentShow() const override { return app_->canEditCurrentShow(); }
    std::optional<AssistantShowInfo> currentShow() const override { return app_->currentShow(); }
    void renameCurrentShowFromAI(const std::string& name) override { app_->renameCurrentShowFromAI(name); }
    std::int64_t nextAvailableAddress(std::int64_t channelCount, std::int64_t universe) const override {
        return app_->nextAvailableAddress(channelCount, universe);
    }
    PatchedFixturePtr addFixture(const std::string& name, const std::string& profileId, std::int64_t address,
                                 const std::optional<std::string>& modeId, std::int64_t universe) override {
        return app_->addFixture(name, profileId, address, modeId, universe);
    }
    void changeFixtureUniverse(const std::string& fixtureId, std::int64_t universe) override {
        app_->changeFixtureUniverse(fixtureId, universe);
    }
    void removeFixture(const std::string& fixtureId) override { app_->removeFixture(fixtureId); }
    void setFixturesEnabled(const std::vector<std::string>& fixtureIds, bool enabled) override {
        app_->setFixturesEnabled(fixtureIds, enabled);
    }
    std::optional<StageLayout> storedActiveLayout() const override { return app_->storedActiveLayout(); }
    void writeActiveLayout(const StageLayout& layout) override { app_->writeActiveLayout(layout); }
    FixturePlacement resolveFixturePlacement(const std::string& fixtureId, const FixturePosition& proposed) override {
        return app_->resolveFixturePlacement(fixtureId, proposed);
    }
    void setFixturePosition(const FixturePosition& position, const std::string& fixtureId) override {
        app_->setFixturePosition(position, fixtureId);
    }
    void removeStageElement(const std::string& elementId) override { app_->removeStageElement(elementId); }
    void mountFixture(const std::string& fixtureId, const std::string& elementId, Simd3 offset) override {
        app_->mountFixture(fixtureId, elementId, offset);
    }
    const VirtualConsoleLayout& consoleLayout() const override { return app_->consoleLayout(); }
    void saveConsole(std::vector<VCPage> pages, std::vector<VCWidget> widgets) override {
        app_->saveConsole(std::move(pages), std::move(widgets));
    }
    void showVirtualConsole() override { app_->showVirtualConsole(); }

private:
    std::shared_ptr<AssistantAppContext> app_;
    bool writeThrough_ = false;
    std::map<std::string, SceneBinding> bindings_;  // by scene-program id
};

}  // namespace velumbra
