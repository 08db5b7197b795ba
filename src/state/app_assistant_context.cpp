/*
 * Carries the assistant's edit actions over to the application state, its stage and its stores.
 * Binding and console saves are queued on the event loop and run on a later turn, while the other
 * edits are called directly. As a queued binding save does not show in the catalogue at once,
 * pending_ holds it and sceneBinding lays it over the published one, so a caller reads back what
 * it has just saved. An entry leaves pending_ when the catalogue has caught up with it or its save
 * has failed.
 */
#include "state/app_assistant_context.h"

#include "fixtures/library/fixture_manager.h"
#include "show/console/virtual_console_store.h"
#include "stage/layout/layout_coordinator.h"
#include "state/app_state.h"
#include "state/app_state_stage.h"
#include "state/navigation.h"
#include "state/scene_config_sync_service.h"

#include <QPointer>

namespace velumbra {

AppAssistantContext::AppAssistantContext(AppState& state) : state_(&state) {
    connect(&state.sceneConfigSyncManager(), &SceneProgramCatalog::sceneBindingsChanged, this,
            [this] { dropPublished(); });
}

const FixtureProvider& AppAssistantContext::fixtureProvider() const { return *state_; }

std::shared_ptr<const FixtureProfile> AppAssistantContext::effectiveProfile(const std::string& profileId,
                                                                            const std::optional<std::string>& modeId) const {
    return state_->fixtureManager().effectiveProfile(profileId, modeId);
}

// Gives the published bindings alone; sceneBinding is the one that adds saves still on their way.
const SceneProgramCatalog& AppAssistantContext::sceneConfigSyncManager() const {
    return state_->sceneConfigSyncManager();
}

std::optional<SceneBinding> AppAssistantContext::sceneBinding(const std::string& sceneConfigId) const {
    std::optional<SceneBinding> out;
    if (const auto* published = state_->sceneConfigSyncManager().binding(sceneConfigId))
        out = *published;
    const auto pending = pending_.find(sceneConfigId);
    if (pending == pending_.end())
        return out;
    if (!out)
        return pending->second.binding;
    // Merged slot by slot, so slots known only to the catalogue stay. With A:[1], B:[2] published
    // and B:[3] pending the result is A:[1], B:[3].
    for (const auto& [slot, ids] : pending->second.binding.slotBindings)
        out->slotBindings[slot] = ids;
    out->updatedAt = pending->second.binding.updatedAt;
    return out;
}

void AppAssistantContext::saveSceneBinding(const SceneBinding& binding) {
    // Numbers each save, so that a failure can be matched to the entry it belongs to.
    const auto generation = ++generation_;
    // Replaces an earlier pending entry whole, unlike the merge in sceneBinding, so a caller that
    // binds one more slot has to start from what sceneBinding returns or lose the pending ones.
    pending_[binding.sceneConfigId] = Pending{binding, generation};
    // The save's callback is handed to the state and may run after this object is gone; the
    // pointer reads null then.
    QPointer<AppAssistantContext> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, binding, generation] {
            if (!self)
                return;
            self->state_->saveSceneBinding(binding, [self, id = binding.sceneConfigId,
                                                     generation](std::optional<std::string> error) {
                if (!self)
                    return;
                const auto it = self->pending_.find(id);
                // Only the newest save of an id may withdraw its entry. If saves 1 and 2 are both
                // out and 1 fails, the entry carries generation 2 and stays.
                if (error && it != self->pending_.end() && it->second.generation == generation)
                    self->pending_.erase(it);
                // Needed after success too: success alone does not remove the entry, which goes
                // once the catalogue shows it.
                self->dropPublished();
            });
        },
        Qt::QueuedConnection);
}

// Drops a pending binding that equals the published one or is older than it. Pending at time 10
// goes when the catalogue shows time 12; a different binding also stamped 10 leaves it in place,
// as does a missing one.
void AppAssistantContext::dropPublished() {
    const auto& catalog = state_->sceneConfigSyncManager();
    for (auto it = pending_.begin(); it != pending_.end();) {
        const auto* published = catalog.binding(it->first);
        // Published as saved, or overtaken by a newer save from elsewhere.
        if (published && (*published == it->second.binding || published->updatedAt > it->second.binding.updatedAt))
            it = pending_.erase(it);
        else
            ++it;
    }
}

std::optional<std::string> AppAssistantContext::lastSyncError() const { return state_->lastSyncError(); }

double AppAssistantContext::now() const { return state_->now(); }

bool AppAssistantContext::canEditCurrentShow() const { return state_->showManager().canEditCurrentShow(); }

std::optional<AssistantShowInfo> AppAssistantContext::currentShow() const {
    const auto& show = state_->showManager().currentShow();
    if (!show)
        return std::nullopt;
    AssistantShowInfo info{show->name, show->nameIsAuto, 4};
    // The prompt tells the model an empty plan is four universes; the edits count alike.
    if (show->rigTemplate && !show->rigTemplate->universes.empty())
        info.universeCount = static_cast<std::int64_t>(show->rigTemplate->universes.size());
    return info;
}

void AppAssistantContext::renameCurrentShowFromAI(const std::string& name) { state_->renameCurrentShowFromAI(name); }

std::int64_t AppAssistantContext::nextAvailableAddress(std::int64_t channelCount, std::int64_t universe) const {
    return state_->stage().nextAvailableAddress(channelCount, universe);
}

PatchedFixturePtr AppAssistantContext::addFixture(const std::string& name, const std::string& profileId,
                                                  std::int64_t address, const std::optional<std::string>& modeId,
                                                  std::int64_t universe) {
    auto fixture = state_->addFixture(name, profileId, address, modeId, std::nullopt, universe);
    state_->syncManager().save();
    state_->refreshFixtures();
    return fixture;
}

void AppAssistantContext::changeFixtureUniverse(const std::string& fixtureId, std::int64_t universe) {
    for (const auto& fixture : state_->fixtures())
        if (fixture->id() == fixtureId) {
            // Returns straight after the change, so the loop does not go on over a list the call
            // may have altered. An unknown id changes nothing.
            state_->changeFixtureUniverse(*fixture, universe);
            return;
        }
}

void AppAssistantContext::removeFixture(const std::string& fixtureId) { state_->removeFixture(fixtureId); }

void AppAssistantContext::setFixturesEnabled(const std::vector<std::string>& fixtureIds, bool enabled) {
    state_->setFixturesEnabled(fixtureIds, enabled);
}

std::optional<StageLayout> AppAssistantContext::storedActiveLayout() const {
    const LayoutCoordinator& layouts = state_->stage().layoutCoordinator();
    const auto activeId = layouts.activeLayoutId();
    if (!activeId)
        return std::nullopt;
    // An active id can name a layout that is not among the stored ones; that ends in nullopt too,
    // like having no active id.
    for (const auto& layout : layouts.stageLayouts())
        if (layout.id == *activeId)
            return layout;
    return std::nullopt;
}

void AppAssistantContext::writeActiveLayout(const StageLayout& layout) {
    state_->stage().layoutCoordinator().setActiveLayout(layout);
}

FixturePlacement AppAssistantContext::resolveFixturePlacement(const std::string& fixtureId,
                                                              const FixturePosition& proposed) {
    return state_->stage().resolveFixturePlacement(fixtureId, proposed);
}

void AppAssistantContext::setFixturePosition(const FixturePosition& position, const std::string& fixtureId) {
    state_->stage().layoutCoordinator().setFixturePosition(position, fixtureId);
}

void AppAssistantContext::removeStageElement(const std::string& elementId) {
    state_->stage().removeStageElement(elementId);
}

void AppAssistantContext::mountFixture(const std::string& fixtureId, const std::string& elementId, Simd3 offset) {
    state_->stage().mountFixture(fixtureId, elementId, offset);
}

const VirtualConsoleLayout& AppAssistantContext::consoleLayout() const { return state_->virtualConsoleStore().layout(); }

void AppAssistantContext::saveConsole(std::vector<VCPage> pages, std::vector<VCWidget> widgets) {
    QPointer<AppAssistantContext> self(this);
    // No overlay is kept here as for bindings, so consoleLayout gives the store's present layout
    // until this has run. The lambda is mutable so that the captured vectors can be moved on
    // instead of copied.
    QMetaObject::invokeMethod(
        this,
        [self, pages = std::move(pages), widgets = std::move(widgets)]() mutable {
            if (self)
                self->state_->virtualConsoleStore().persist(std::move(pages), std::move(widgets));
        },
        Qt::QueuedConnection);
}

void AppAssistantContext::showVirtualConsole() {
    SelectionManager& selection = state_->selectionManager();
    selection.setControlMode(ControlMode::console);
    selection.setActiveSection(SidebarSection::virtualConsole);
}

}  // namespace velumbra
