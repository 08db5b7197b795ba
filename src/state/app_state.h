#pragma once
// The one central observable object: it owns the DMX side, the fixture registry, the selection
// and the services of the running show, mirrors the stored records as sorted lists, and offers
// the operations views, the bridge and the assistant call. Created once, main thread only.

#include "cloud/shows/show_rename_celebration.h"
#include "model/colors.h"
#include "model/patched_fixture.h"
#include "platform/change_throttle.h"
#include "platform/delayed_task_scheduler.h"
#include "show/scenes/cue_list.h"
#include "show/scenes/fixture_group.h"
#include "show/scenes/fixture_provider.h"
#include "show/scenes/lighting_coordinator.h"
#include "show/scenes/lighting_scene.h"
#include "state/app_state_seams.h"
#include "state/scene_chat_view_model.h"
#include "state/selection_manager.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velumbra {

class DMXOutputProvider;
class FixtureClipboardManager;
class DMXStateManager;
class FixtureManager;
class LocalObjectStore;
class PhysicalOutputProvider;
class VisualizationEngine;
class MonotonicClock;
class UserDefaults;

enum class BeatSource { none, proDJLink, microphone, tapTempo };

// What the state is built with; every empty member gets its production default.
struct AppStateServices {
    std::shared_ptr<PhysicalOutputProvider> outputs;
    std::shared_ptr<ShowSyncService> sync;
    std::shared_ptr<ShowService> shows;
    std::function<std::unique_ptr<RemoteCommandService>()> makeCommandService;
    std::shared_ptr<LiveService> bridge;
    std::shared_ptr<LiveService> stageStream;
    std::shared_ptr<LiveService> midi;
    std::shared_ptr<ScenePlaybackService> playback;
    std::shared_ptr<StateRestorationService> restoration;
    std::shared_ptr<LightingService> lighting;
    std::shared_ptr<AssistantService> assistant;
    std::shared_ptr<DelayedTaskScheduler> scheduler;
    std::shared_ptr<MonotonicClock> engineClock;
    // The fixture registry's user defaults (none: the standard ones).
    UserDefaults* defaults = nullptr;
};

class AppState : public QObject, public FixtureProvider {
    Q_OBJECT
public:
    // `store` is the local object store's context; it must outlive the state.
    explicit AppState(LocalObjectStore& store, AppStateServices services = {}, QObject* parent = nullptr);
    ~AppState() override;

    // Owned objects.
    DMXStateManager& dmxStateManager() { return *dmxStateManager_; }
    FixtureManager& fixtureManager() { return *fixtureManager_; }
    SelectionManager& selectionManager() { return *selectionManager_; }
    PhysicalOutputProvider& physicalOutputs() { return *outputs_; }
    // The one visualisation engine, driven by the DMX state manager.
    VisualizationEngine& visualizationEngine() { return *visualization_; }
    ShowSyncService& syncManager() { return *sync_; }
    ShowService& showManager() { return *shows_; }
    LightingService& lightingCoordinator() { return *lighting_; }
    StateRestorationService& stateRestorationCoordinator() { return *restoration_; }
    ScenePlaybackService& sceneConfigPlayback() { return *playback_; }
    RemoteCommandService* commandManager() const { return commandManager_.get(); }
    LocalObjectStore& modelContext() { return store_; }

    // FixtureProvider: the mirrors and the registry's profiles.
    const std::vector<PatchedFixturePtr>& fixtures() const override { return fixtures_; }
    const std::map<std::string, FixtureProfile>& profiles() const override;
    const std::vector<FixtureGroupPtr>& fixtureGroups() const override { return fixtureGroups_; }

    // Mirrors of the stored records, replaced whole: fixtures by start address, scenes and cue
    // lists by name (numbers by value, letter case ignored), groups by sort order.
    const std::vector<LightingScenePtr>& scenes() const { return scenes_; }
    const std::vector<CueListPtr>& cueLists() const { return cueLists_; }
    void refreshFixtures();
    void refreshScenes();
    void refreshGroups();
    void refreshCueLists();

    std::set<std::string> selectedFixtureIds() const { return selectionManager_->selectedFixtureIds(); }
    std::vector<PatchedFixturePtr> selectedFixtures() const;

    // Published flags of the window and its sheets.
    int activeMidiBank() const { return activeMidiBank_; }
    void setActiveMidiBank(int bank);
    BeatSource activeBeatSource() const { return activeBeatSource_; }
    void setActiveBeatSource(BeatSource source);
    bool isPreviewingSceneStep() const { return isPreviewingSceneStep_; }
    void setPreviewingSceneStep(bool previewing);
    bool isSwitchingShow() const { return isSwitchingShow_; }
    bool isEditingLayout() const { return isEditingLayout_; }
    void setEditingLayout(bool editing);
    const std::optional<std::string>& lastSyncError() const { return lastSyncError_; }
    void setLastSyncError(std::optional<std::string> error);
    const std::set<std::string>& hoveredFixtureIds() const { return hoveredFixtureIds_; }
    void setHoveredFixtureIds(std::set<std::string> ids);
    enum class Flag {
        showOnboarding,
        showSceneAIChat,
        showKeyboardShortcuts,
        showStageSettingsPanel,
        showCommandPalette,
        showFixturePatch,
        showShowListSheet,
        showRenameShowSheet,
        showInviteSheet,
        showSettingsSheet,
    };
    bool flag(Flag which) const { return flags_.at(which); }
    void setFlag(Flag which, bool value);

    // Starts the DMX output, the bridge, the stage stream and MIDI once.
    void startServices();
    bool servicesStarted() const { return servicesStarted_; }

    // Show switching (the root view drives it in a windowed run, the state itself headless).
    void switchToShow(const std::string& showId, const std::string& userId);
    void wireShowHandlers(const std::string& showId);
    void stopShowSync();
    void startHeadlessShowSync();
    void openAssistantIfRigEmpty();
    const std::optional<std::string>& lastHeadlessSyncedShowId() const { return lastHeadlessSyncedShowId_; }

    // Fixture lifecycle. addFixture neither saves nor refreshes: callers do both.
    PatchedFixturePtr addFixture(const std::string& name, const std::string& profileId, std::int64_t dmxAddress,
                                 const std::optional<std::string>& selectedModeId,
                                 const std::optional<FixtureSettingsContainer>& settings, std::int64_t universe);
    void changeFixtureUniverse(PatchedFixture& fixture, std::int64_t universe);
    void removeFixture(const std::string& fixtureId);

    // The look saved at termination: master colour, intensity, blackout and the snapshots.
    void saveDMXStateForTermination();

    // The fixture clipboard of copy and paste.
    FixtureClipboardManager& fixtureClipboard() { return *fixtureClipboard_; }

    // The assistant conversation in use (held by a window, the bridge or, headless, the state).
    SceneChatViewModelPtr sceneChatViewModel() const { return sceneChatViewModel_.lock(); }
    void setSceneChatViewModel(const SceneChatViewModelPtr& viewModel);
    // Hand-over to the window's holder: set by replaceSceneChatViewModel, taken by the window.
    const SceneChatViewModelPtr& chatViewModelReplacementVM() const { return chatViewModelReplacementVM_; }
    SceneChatViewModelPtr takeChatViewModelReplacement();
    const SceneChatViewModelPtr& ownedChatViewModel() const { return ownedChatViewModel_; }
    int chatViewModelReplacedGeneration() const { return chatViewModelReplacedGeneration_; }
    // How conversations are made (the assistant fills it in; the default makes a bare one).
    void setSceneChatViewModelFactory(SceneChatViewModelFactory factory);
    SceneChatViewModelPtr makeSceneChatViewModel(const std::optional<std::string>& configId);
    // Cancels the current conversation's request, starts a fresh one and opens the chat.
    void startNewSceneChat();
    void replaceSceneChatViewModel(const SceneChatViewModelPtr& viewModel);

    // The notice offered after the assistant renamed the show.
    const std::optional<ShowRenameCelebration>& showRenameCelebration() const { return showRenameCelebration_; }
    void setShowRenameCelebration(std::optional<ShowRenameCelebration> celebration);
    // Renames the current show on screen at once, then in its document; a failed write puts
    // the old name back and withdraws the notice if it is still this rename's.
    void renameCurrentShowFromAI(const std::string& newName);

    static constexpr double forwardThrottleSeconds = 0.1;
    static constexpr double openAssistantDelaySeconds = 0.5;

Q_SIGNALS:
    // Any published value of the state or of a forwarded object changed.
    void changed();
    void fixturesChanged();

private:
    template <typename Sender, typename Signal>
    void forwardChanges(Sender* object, Signal signal, std::optional<double> throttleSeconds);
    void clearChannels(const PatchedFixture& fixture, std::int64_t universe, bool whenProfileUnknownClearOne);
    void handleInitialSyncCompleted();
    void handleRemoteCollectionChanged(SyncedCollection collection);
    void followHeadlessShow();
    void setSwitchingShow(bool switching);
    void feedVisualization();

    LocalObjectStore& store_;
    std::shared_ptr<DelayedTaskScheduler> scheduler_;
    std::shared_ptr<PhysicalOutputProvider> outputs_;
    std::shared_ptr<VisualizationEngine> visualization_;
    std::unique_ptr<DMXStateManager> dmxStateManager_;
    std::unique_ptr<FixtureManager> fixtureManager_;
    std::unique_ptr<SelectionManager> selectionManager_;
    std::shared_ptr<ShowSyncService> sync_;
    std::shared_ptr<ShowService> shows_;
    std::function<std::unique_ptr<RemoteCommandService>()> makeCommandService_;
    std::unique_ptr<RemoteCommandService> commandManager_;
    std::shared_ptr<LiveService> bridge_;
    std::shared_ptr<LiveService> stageStream_;
    std::shared_ptr<LiveService> midi_;
    std::shared_ptr<ScenePlaybackService> playback_;
    std::shared_ptr<StateRestorationService> restoration_;
    std::shared_ptr<LightingService> lighting_;
    std::shared_ptr<AssistantService> assistant_;

    std::vector<PatchedFixturePtr> fixtures_;
    std::vector<FixtureGroupPtr> fixtureGroups_;
    std::vector<LightingScenePtr> scenes_;
    std::vector<CueListPtr> cueLists_;
    int activeMidiBank_ = 0;
    BeatSource activeBeatSource_ = BeatSource::none;
    bool isPreviewingSceneStep_ = false;
    bool isSwitchingShow_ = false;
    bool isEditingLayout_ = false;
    bool servicesStarted_ = false;
    bool feedsInstalled_ = false;
    std::optional<std::string> lastSyncError_;
    std::set<std::string> hoveredFixtureIds_;
    std::map<Flag, bool> flags_;
    std::optional<std::string> lastHeadlessSyncedShowId_;
    QMetaObject::Connection headlessShowSync_;
    DelayedTaskScheduler::TaskId openAssistantTask_ = 0;
    std::vector<std::unique_ptr<ChangeThrottle>> throttles_;

    std::unique_ptr<FixtureClipboardManager> fixtureClipboard_;
    std::weak_ptr<SceneChatViewModel> sceneChatViewModel_;
    SceneChatViewModelPtr chatViewModelReplacementVM_;
    SceneChatViewModelPtr ownedChatViewModel_;
    int chatViewModelReplacedGeneration_ = 0;
    SceneChatViewModelFactory sceneChatViewModelFactory_;
    std::optional<ShowRenameCelebration> showRenameCelebration_;
};

}  // namespace velumbra
