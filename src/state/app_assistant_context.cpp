#include "state/app_assistant_context.h"

#include "state/app_state.h"
#include "state/scene_config_sync_service.h"

#include <QPointer>

namespace velumbra {

AppAssistantContext::AppAssistantContext(AppState& state) : state_(&state) {
    connect(&state.sceneConfigSyncManager(), &SceneProgramCatalog::sceneBindingsChanged, this,
            [this] { dropPublished(); });
}

const FixtureProvider& AppAssistantContext::fixtureProvider() const { return *state_; }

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
    for (const auto& [slot, ids] : pending->second.binding.slotBindings)
        out->slotBindings[slot] = ids;
    out->updatedAt = pending->second.binding.updatedAt;
    return out;
}

void AppAssistantContext::saveSceneBinding(const SceneBinding& binding) {
    const auto generation = ++generation_;
    pending_[binding.sceneConfigId] = Pending{binding, generation};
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
                if (error && it != self->pending_.end() && it->second.generation == generation)
                    self->pending_.erase(it);
                self->dropPublished();
            });
        },
        Qt::QueuedConnection);
}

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

}  // namespace velumbra
