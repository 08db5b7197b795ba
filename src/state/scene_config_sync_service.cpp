/*
 * Keeps the scene configs and bindings of one show in memory and announces changes through two
 * signals. startSync picks the show and empties both collections; saving and deleting are refused
 * with an error message while no show is set. The optional callback runs last, after the state has
 * changed and the signals have been emitted.
 */
#include "state/scene_config_sync_service.h"

#include <algorithm>

namespace velumbra {

void SceneConfigSyncService::startSync(const std::string& showId, const std::string& userId) {
    (void)userId;
    // Starting the current show again must not clear what has been saved for it since.
    if (showId_ == showId)
        return;
    showId_ = showId;
    configs_.clear();
    bindings_.clear();
    Q_EMIT sceneConfigsChanged();
    Q_EMIT sceneBindingsChanged();
}

// Only the show id goes. The collections stay filled until the next startSync, which then clears
// them even for the same show.
void SceneConfigSyncService::stopSync() { showId_.reset(); }

void SceneConfigSyncService::saveConfig(const SceneConfig& config, Done done) {
    if (!showId_) {
        if (done)
            done(std::string(noActiveShowMessage));
        return;
    }
    auto it = std::find_if(configs_.begin(), configs_.end(), [&](const SceneConfig& c) { return c.id == config.id; });
    if (it != configs_.end())
        *it = config;
    else
        configs_.push_back(config);
    // A replaced config may carry a new name, so sorting follows both branches; equal names keep
    // their relative order.
    std::stable_sort(configs_.begin(), configs_.end(),
                     [](const SceneConfig& a, const SceneConfig& b) { return a.name < b.name; });
    Q_EMIT sceneConfigsChanged();
    if (done)
        done(std::nullopt);
}

void SceneConfigSyncService::saveBinding(const SceneBinding& binding, Done done) {
    if (!showId_) {
        if (done)
            done(std::string(noActiveShowMessage));
        return;
    }
    bindings_[binding.sceneConfigId] = binding;
    Q_EMIT sceneBindingsChanged();
    if (done)
        done(std::nullopt);
}

void SceneConfigSyncService::deleteConfig(const std::string& id, Done done) {
    if (!showId_) {
        if (done)
            done(std::string(noActiveShowMessage));
        return;
    }
    const auto before = configs_.size();
    configs_.erase(std::remove_if(configs_.begin(), configs_.end(), [&](const SceneConfig& c) { return c.id == id; }),
                   configs_.end());
    if (configs_.size() != before)
        Q_EMIT sceneConfigsChanged();
    // Bindings are keyed by config id and saved without checking that the config exists, so this
    // runs even when no config was removed.
    if (bindings_.erase(id))
        Q_EMIT sceneBindingsChanged();
    if (done)
        done(std::nullopt);
}

}  // namespace velumbra
