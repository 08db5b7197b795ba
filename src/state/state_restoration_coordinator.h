#pragma once
// Brings the look back: at launch from the DMX state saved on this computer, once the engine
// runs onto the fixtures, and from the show's live-state document, first when the show is
// attached and then whenever another device changes it, unless local playback owns the
// lights. All writes go through the lighting coordinator and the DMX state manager; the
// coordinator holds no lighting values. Main thread only.

#include "cloud/sync/live_state_sync_handler.h"
#include "platform/json_coding.h"
#include "dmx/engine/dmx_state_storage.h"
#include "show/scenes/live_state.h"

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <optional>

namespace velumbra {

class DMXStateManager;
class FixtureProvider;
class LightingCoordinator;
class SceneConfigPlaybackCoordinator;
class ShowService;
class ShowSyncService;
class UserDefaults;

class StateRestorationCoordinator : public QObject {
    Q_OBJECT
public:
    StateRestorationCoordinator(DMXStateManager& dmxStateManager, ShowSyncService& syncManager,
                                ShowService& showManager, LightingCoordinator& lightingCoordinator,
                                LiveStateSyncHandler& liveStates, UserDefaults& defaults, QObject* parent = nullptr);
    ~StateRestorationCoordinator() override;

    // Non-owning; both outlive the coordinator or are cleared first.
    void setFixtureProvider(const FixtureProvider* provider) { fixtureProvider_ = provider; }
    void setSceneConfigPlayback(SceneConfigPlaybackCoordinator* playback) { sceneConfigPlayback_ = playback; }
    std::function<bool()> isPreviewingSceneStep;
    std::function<bool()> hasActiveTimelinePlayback;
    std::function<void()> onStateRestored;
    // Runs each time the look of the show followed now has been put back (or found to have
    // none): from then on the look on stage is that show's and may be kept.
    std::function<void()> onLookRestored;
    // Runs as a show's first restore puts a look back, just before onLookRestored, with what
    // made that look: the owner kept with it on this computer, or the cue list's and program's
    // state of a live state this computer wrote. None for a look by hand and for one another
    // device wrote (that device plays it).
    std::function<void(std::optional<LookOwner>)> onLookOwner;
    // This computer's device identifier in the show's live state.
    std::function<std::optional<std::string>()> thisDevice;

    bool cloudStateRestored() const { return cloudStateRestored_; }
    const std::optional<double>& localStateTimestamp() const { return localStateTimestamp_; }
    bool didRunInitialFixtureRestore() const { return didRunInitialFixtureRestore_; }
    bool isApplyingRemoteState() const { return isApplyingRemoteState_; }
    // When the look put back last came from another device's live state: that state's time.
    const std::optional<double>& lookFromAnotherDeviceAt() const { return lookFromAnotherDeviceAt_; }
    // Whether the current show's look is back (see onLookRestored); false from a switch's
    // reset until then, while the stage holds an interim look nothing may keep.
    bool isLookRestored() const { return lookRestored_; }
    // Seconds since 2001 of the newest live state applied or accounted for.
    const std::optional<double>& lastAppliedLiveStateAt() const { return lastAppliedLiveStateAt_; }

    void restoreLocalState();
    // `onInitialSyncCompleted` runs (on a later turn of the event loop) each time the current
    // show's first sync completes; not for the value present now.
    void startObserving(std::function<void()> onInitialSyncCompleted);
    void restoreFixturesOnEngineReady();
    // Signed out, the kept show's owner comes back with its look (restoreFixturesOnEngineReady),
    // as a followed show's does with its restore: not before it, when a GO would act on a
    // stage without its look, nor over what the operator took the stage with meanwhile.
    void restoreOwnerWithLook(std::optional<LookOwner> owner);
    void applyLocalFallbackAfterSync();
    // The followed show's restore still waits for the cloud: the look kept here for that very
    // show goes on stage meanwhile (put back now, or already by the engine's start). It is not
    // the restore: the look stays unrestored (nothing keeps or pushes it, actions still wait),
    // and the show's live state or sync, when it comes, is weighed against the kept copy as
    // ever. Whether the stage now holds that show's kept look.
    bool putKeptLookMeanwhile();
    void reset();
    // Going back to the show whose look is on stage (a sign-in after a sign-out), or the
    // operator took the stage before the look came back: the next restore accounts for the
    // kept copies and applies nothing over the stage.
    void keepStageOnReturn() { keepStage_ = true; }
    bool keepsStageOnReturn() const { return keepStage_; }

    void restoreInitialLiveState(const FirestoreLiveState& state);
    void handleRemoteLiveState(const FirestoreLiveState& state);
    // `fadesStoodAt`: when the crossfades it carries last ran (see restoreFixtureLooks).
    void applyLiveState(const FirestoreLiveState& state, bool logDetails, bool notify,
                        std::optional<double> fadesStoodAt = std::nullopt);
    // Puts a look saved on this computer back whole: master, the blackout first when it was
    // dark (so no lit frame leaves), colours and channels, position, lasers.
    void applySavedLook(const PersistedDMXState& saved);
    // The saved look put back last, when its program had left the step it shows before it was
    // last known running: these fixtures put back again as they stood when the program left
    // that step, their crossfade going on from there. False when no such look was put back.
    bool putLookBackAsTheProgramLeftIt(const std::set<std::string>& fixtureIds);

Q_SIGNALS:
    void cloudStateRestoredChanged();

private:
    void pushStageSoon();
    void setCloudStateRestored(bool value);
    void setLookRestored();
    void restoreOwner(std::optional<LookOwner> owner);
    std::optional<LookOwner> ownerWrittenHere(const FirestoreLiveState& state) const;
    void applyLookOnEngineReady();
    // Remembers a saved look being put back, when its program had left the step it shows.
    void noteLookLeft(const PersistedDMXState& saved);
    bool autoRestoreEnabled() const;
    // The look saved on this computer when it is `showId`'s: saved in that show, or saved
    // without a show and `launchShow` (the first show followed after launch).
    std::optional<PersistedDMXState> savedLookOf(const std::optional<std::string>& showId, bool launchShow) const;

    DMXStateManager& dmx_;
    ShowSyncService& sync_;
    ShowService& shows_;
    LightingCoordinator& lighting_;
    LiveStateSyncHandler& liveStates_;
    UserDefaults& defaults_;
    const FixtureProvider* fixtureProvider_ = nullptr;
    SceneConfigPlaybackCoordinator* sceneConfigPlayback_ = nullptr;
    bool cloudStateRestored_ = false;
    std::optional<double> localStateTimestamp_;
    bool didRunInitialFixtureRestore_ = false;
    bool isApplyingRemoteState_ = false;
    std::optional<double> lookFromAnotherDeviceAt_;
    bool lookRestored_ = false;
    std::optional<double> lastAppliedLiveStateAt_;
    // The first show followed after launch has not been restored yet: the look saved at quit
    // (its master and blackout too) is that show's when it has no live state of its own.
    bool launchShowPending_ = true;
    bool keepStage_ = false;
    std::optional<LookOwner> ownerWithLook_;
    // The saved look put back last and when its program left the step it shows (none: it had not).
    struct LookLeft {
        std::vector<FixtureColorSnapshot> fixtures;
        RGBColor color;
        double at = 0;
    };
    std::optional<LookLeft> lookLeft_;
    QMetaObject::Connection syncObserver_, liveStateObserver_, initialLiveStateObserver_, pullObserver_;
};

}  // namespace velumbra
