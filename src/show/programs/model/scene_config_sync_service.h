#pragma once
// The current show's scene programs and slot bindings as the application state reads and
// writes them. The cloud scene-program sync (cloud/sync/scene_config_sync_manager.h)
// implements it; it sits here, beside the catalogue, so the application state and the
// views reach it without including the cloud layer. Main thread only.

#include "show/programs/model/scene_program_catalog.h"

#include <functional>
#include <optional>
#include <string>

namespace velumbra {

class SceneConfigSyncService : public SceneProgramCatalog {
    Q_OBJECT
public:
    // The failure text of every write made without a current show.
    static constexpr const char* noActiveShowMessage = "no active show";

    using SceneProgramCatalog::SceneProgramCatalog;

    // The show being listened to; none while stopped.
    virtual const std::optional<std::string>& currentShowId() const = 0;
    // Whether the show's programs have been read from its collection since the sync started,
    // not only this computer's copies of them: before then a program missing says nothing.
    virtual bool programsRead() const { return true; }

    // `done` gets the failure's text, or none on success, once the write is confirmed or
    // refused; it may run before the call returns.
    using Done = std::function<void(std::optional<std::string> error)>;
    virtual void startSync(const std::string& showId, const std::string& userId) = 0;
    virtual void stopSync() = 0;
    virtual void saveConfig(const SceneConfig& config, Done done) = 0;
    virtual void saveBinding(const SceneBinding& binding, Done done) = 0;
    virtual void deleteConfig(const std::string& id, Done done) = 0;
    // The show's own programs and bindings as this machine kept them when it last followed the
    // show (nothing kept: none), read without following it: what the show's stage plays from
    // while nobody is signed in.
    struct KeptPrograms {
        std::vector<SceneConfig> configs;
        std::map<std::string, SceneBinding> bindings;
    };
    virtual KeptPrograms keptPrograms(const std::string& showId) const {
        (void)showId;
        return {};
    }
    // The built-in programs play the show's own fixtures: the state hands over the profile
    // library and the profiles its fixtures use whenever the rig changes.
    virtual void setRigProfiles(const std::map<std::string, FixtureProfile>& library,
                                const std::map<std::string, FixtureProfile>& rig) {
        (void)library, (void)rig;
    }
};

}  // namespace velumbra
