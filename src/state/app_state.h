#pragma once
// The one central observable object: it owns the DMX side, the fixture registry, the selection
// and the services of the running show, mirrors the stored records as sorted lists, and offers
// the operations views, the bridge and the assistant call. Created once, main thread only.

#include "cloud/shows/show_rename_celebration.h"
#include "model/colors.h"
#include "model/patched_fixture.h"
#include "platform/change_throttle.h"
#include "platform/delayed_task_scheduler.h"
#include "platform/store_write_done.h"
#include "show/scenes/cue_list.h"
#include "show/scenes/fixture_group.h"
#include "show/scenes/fixture_provider.h"
#include "show/scenes/lighting_coordinator.h"
#include "show/scenes/lighting_scene.h"
#include "show/scenes/live_state.h"
#include "show/timeline/show_timeline.h"
#include "dmx/engine/lighting_action.h"
#include "inputs/audio_capture.h"
#include "inputs/midi_manager.h"
#include "inputs/pro_dj_link_engine.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/programs/playback/scene_editor_preview_coordinator.h"
#include "stage/layout/stage_layout.h"
#include "state/settled_look_keeper.h"
#include "state/state_restoration_coordinator.h"
#include "state/app_state_seams.h"
#include "state/scene_chat_view_model.h"
#include "state/selection_manager.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <bitset>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velumbra {

class AppStageState;
class AppMIDIActionTarget;
class AppMIDIMappingsContext;
class AppPreviewContext;
class AppShowRunnerContext;
class CueListCoordinator;
class DMXApplicationContext;
class CurrentShowSource;
class DMXOutputProvider;
class FixtureClipboardManager;
class DMXStateManager;
class DocumentDatabase;
class FirebaseCommandManager;
class FixtureManager;
class AssistantAppContext;
class SceneChatClient;
class AppAssistantContext;
class LiveStateSyncHandler;
class MicrophoneBPMEngine;
class MIDIMappingStore;
class PaletteStore;
class PlaybackCompositor;
class ProDJLinkEngine;
class SceneConfigPlaybackCoordinator;
class SceneConfigSyncService;
class SceneEditorPreviewCoordinator;
class ShowRunner;
class ShowTimelineStore;
class StateRestorationCoordinator;
class SettledLookKeeper;
class TapTempoEngine;
class VirtualConsoleStore;
struct SceneConfig;
struct SceneBinding;
class MIDIActionTarget;
class MIDIMappingsContext;
struct VirtualConsoleContext;
struct MIDIMapping;
class LocalObjectStore;
class PhysicalOutputProvider;
class VisualizationEngine;
class MonotonicClock;
class UserDefaults;

enum class BeatSource { none, proDJLink, microphone, tapTempo };

// Which engine drives beat-synchronised playback: tap tempo, then DJ players found, then the
// microphone, then DJ Link still searching.
BeatSource selectBeatSource(bool tapTempoRunning, bool proDJLinkListening, bool proDJLinkHasPlayers,
                            bool microphoneListening);

// What the state is built with; every empty member gets its production default.
struct AppStateServices {
    std::shared_ptr<PhysicalOutputProvider> outputs;
    std::shared_ptr<ShowSyncService> sync;
    std::shared_ptr<ShowService> shows;
    std::shared_ptr<LiveService> bridge;
    std::shared_ptr<LiveService> stageStream;
    // The MIDI input (the RtMidi client unless a test gives another).
    MIDIManager::Dependencies midi;
    // The DJ-player listener's ports and addresses (the protocol's own when empty); the state's
    // scheduler drives its clean-up and keep-alive.
    std::optional<ProDJLinkEngineSettings> proDJLink;
    // The microphone engine's audio input (the default input device when empty).
    AudioCaptureFactory microphoneCapture;
    std::shared_ptr<AssistantService> assistant;
    // The document database of remote commands and of the per-show stores (shared one when empty).
    std::shared_ptr<DocumentDatabase> database;
    // Seconds since 2001 for command ages and stamps (the system clock when empty).
    std::function<double()> wallClock;
    // Where the live state goes (the cloud sync; nothing is written when empty).
    std::shared_ptr<LiveStateSink> liveStateSink;
    // The cloud sync's live-state subjects (nothing arrives when empty).
    std::shared_ptr<LiveStateSyncHandler> liveStates;
    // The show's scene programs and bindings (the cloud scene-program sync on `database` when empty).
    std::shared_ptr<SceneConfigSyncService> scenePrograms;
    std::shared_ptr<DelayedTaskScheduler> scheduler;
    std::shared_ptr<MonotonicClock> engineClock;
    // The fixture registry's user defaults (none: the standard ones).
    UserDefaults* defaults = nullptr;
    // The folder of the built-in profiles (the application's own when empty).
    std::optional<QString> profileFolder;
};

class AppState : public QObject, public FixtureProvider {
    Q_OBJECT
public:
    // `store` is the local object store's context; it must outlive the state.
    explicit AppState(LocalObjectStore& store, AppStateServices services = {}, QObject* parent = nullptr);
    ~AppState() override;

    // Owned objects.
    DMXStateManager& dmxStateManager() { return *dmxStateManager_; }
    // The settings and the wall clock (seconds since 2001) the state runs on, for views that
    // store or stamp things alike; the scheduler is below.
    UserDefaults& defaults() { return defaults_; }
    double now() const { return wallClock_(); }
    FixtureManager& fixtureManager() { return *fixtureManager_; }
    SelectionManager& selectionManager() { return *selectionManager_; }
    PhysicalOutputProvider& physicalOutputs() { return *outputs_; }
    // The one visualisation engine, driven by the DMX state manager.
    VisualizationEngine& visualizationEngine() { return *visualization_; }
    ShowSyncService& syncManager() { return *sync_; }
    ShowService& showManager() { return *shows_; }
    LightingCoordinator& lightingCoordinator() { return *lighting_; }
    StateRestorationCoordinator& stateRestorationCoordinator() { return *restoration_; }
    // Keeps the look on stage for a relaunch; a move answered as done waits for its copy on disk.
    SettledLookKeeper& lookKeeper() { return *lookKeeper_; }
    SceneConfigPlaybackCoordinator& sceneConfigPlayback() { return *playback_; }
    FirebaseCommandManager* commandManager() const { return commandManager_.get(); }
    CueListCoordinator& cueListCoordinator() { return *cueListCoordinator_; }
    SceneConfigSyncService& sceneConfigSyncManager() { return *scenePrograms_; }
    SceneEditorPreviewCoordinator& editorPreview() { return *editorPreview_; }
    LiveStateSyncHandler& liveStateSyncHandler() { return *liveStates_; }
    MIDIManager& midiManager() { return *midiManager_; }
    MIDIMappingStore& midiMappingStore() { return *midiMappingStore_; }
    ProDJLinkEngine& proDJLinkEngine() { return *proDJLink_; }
    MicrophoneBPMEngine& microphoneBPMEngine() { return *microphone_; }
    TapTempoEngine& tapTempoEngine() { return *tapTempo_; }
    VirtualConsoleStore& virtualConsoleStore() { return *console_; }
    PaletteStore& paletteStore() { return *palettes_; }
    ShowTimelineStore& showTimelineStore() { return *timeline_; }
    PlaybackCompositor& playbackCompositor() { return *compositor_; }
    ShowRunner& showRunner() { return *showRunner_; }
    // A program of the show as its cues, clips and the owner's restore find it: the show's list,
    // or while no show is followed (signed out) the copy of the last one followed.
    const SceneConfig* showProgram(const std::string& id, std::optional<SceneBinding>* binding = nullptr) const;
    // The timeline the show runner plays: the followed show's once read; signed out, or while
    // the show followed again is read, the copy of the last one followed.
    const ShowTimeline& playedTimeline() const;
    // What the assistant's edit actions reach of the state; they hold it weakly.
    std::weak_ptr<AssistantAppContext> assistantContext();
    // The show the per-show stores follow (the show manager's current show).
    CurrentShowSource& currentShowSource() { return *currentShowSource_; }
    // What the console, MIDI and the mappings view reach of the show through the state.
    const VirtualConsoleContext& virtualConsoleContext() const;
    MIDIActionTarget& midiActionTarget();
    MIDIMappingsContext& midiMappingsContext();
    LocalObjectStore& modelContext() { return store_; }
    // The main-thread scheduler every delayed view task of the state's window runs on.
    const std::shared_ptr<DelayedTaskScheduler>& scheduler() const { return scheduler_; }

    // FixtureProvider: the mirrors and the registry's profiles.
    const std::vector<PatchedFixturePtr>& fixtures() const override { return fixtures_; }
    const std::map<std::string, FixtureProfile>& profiles() const override;
    const std::vector<FixtureGroupPtr>& fixtureGroups() const override { return fixtureGroups_; }
    // The profiles the show's fixtures use, or the whole library when none is patched: what a
    // starter program or template picks its profile from, so that it lights the rig.
    std::map<std::string, FixtureProfile> rigProfiles() const;
    // The profiles the show's fixtures use (none patched: empty).
    std::map<std::string, FixtureProfile> patchedProfiles() const;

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
    // The one way a fixture's patch changes: `change` sets its address, universe, mode (and
    // whatever else it sets); then, when the patch moved, the old footprint goes dark and the
    // new one starts at rest, as a new fixture does; the fixture is saved and the lists are
    // reloaded. The DMX Mapping page, the edit sheet, the bridge and the assistant go through it;
    // a collaborator's patch change arriving through the sync moves the output the same way.
    void updateFixturePatch(PatchedFixture& fixture, const std::function<void(PatchedFixture&)>& change);
    void removeFixture(const std::string& fixtureId);
    // Sets isEnabled of the stored fixtures with these ids (unknown ids are skipped): each one
    // tracked for upload, then one save and one refresh.
    void setFixturesEnabled(const std::vector<std::string>& fixtureIds, bool enabled);
    // Patches the quick start's rig into the current show and places it on the active layout;
    // returns how many of its fixtures were left out.
    int addStarterRig();
    // The starter rig, then the looping "Color Cycle" loaded at step -1 and the assistant open.
    void quickStart();
    // A show with a built-in name the user's shows do not use yet, made current once written;
    // a failure is reported and the current show stays.
    void createNewShow();

    // The look saved at termination: master colour, intensity, blackout and the snapshots.
    void saveDMXStateForTermination();
    // At quit, after the termination save: the output ends on the look last sent, and nothing
    // written on the way out (playback stopping, timers of a last wait) is sent, kept or pushed.
    // `pushed` runs once the pushes written so far have finished.
    void leaveStageAtQuit(std::function<void()> pushed);
    // Sends nothing until the followed show's next restore has put its look back (at most
    // `seconds`), so its first frame on the wire is that look, not a dark one before it.
    void holdOutputUntilLookRestored(double seconds);
    // Whether a launch or a show switch is still bringing the show's look and its owner back
    // (for at most `launchOutputHold` once an action waits for them).
    bool stageOnItsWay() const;
    // The output is held (a launch waiting for its look, a show switch): the wire carries
    // nothing of what is on stage yet.
    bool isOutputHeld() const;
    // Whether the owner of the show's look is still to come back: while the stage is on its
    // way, and after waiting for it was given up as long as its restore is still to come and
    // nothing acted on the stage meanwhile (the restore then brings the owner back).
    bool ownerOnItsWay() const;
    // Runs `action` once the show's look and its owner are back, as the operator's next action
    // on that stage; at once when nothing is on its way. Every hand write of the window, MIDI,
    // the console and the bridge goes through it, so none is painted over by the look coming
    // back or published as the show's state before its owner is back.
    // An action that takes the stage (GO, Stop, playing something, undo) ends a relaunch's wait
    // for the kept owner's program, the owner going on without it; one that only lays over what
    // plays (blackout, a hand channel or colour, the master) acts at once and leaves that wait
    // running, so a program that is only late still comes back. A pause or a resume
    // (`pausesIt`, acting through setProgramPaused / setTimelinePaused) pauses or resumes the
    // owner still coming back and leaves that wait running too.
    enum class StageAct { takesIt, laysOver, pausesIt };
    void whenStageIsBack(std::function<void()> action, StageAct act = StageAct::takesIt);
    // Pauses (or resumes) the program that plays, or the show timeline. While a relaunch waits
    // for the kept owner's program (or a clip's), that owner is paused or resumed instead: its
    // clocks stand from now (or run on from here), and it comes back so, a quit meanwhile too.
    void setProgramPaused(bool paused);
    void setTimelinePaused(bool paused);
    // Whether anything waits for the stage: what comes after it through the bridge waits too,
    // so requests act in the order they were sent.
    bool hasActionsWaitingForStage() const { return !waitingForStage_.empty(); }
    // Nobody is signed in at launch: the show whose look was kept on this computer stays on
    // stage as the same evening (its outputs, its programs as last followed, its cue list at
    // its cue and program at its step) until a show is followed. False (nothing changed) when
    // a show is followed or on stage already, or the kept look is no show's.
    bool continueKeptShowSignedOut();
    // What made the look on stage: the active cue list at its cue, the program at its step
    // (an owner a launch is still bringing back counts); none for a look by hand.
    std::optional<LookOwner> lookOwner() const;
    // How whatever plays next steps on (speed, beat sync, the tap tempo running); none when as at launch.
    std::optional<KeptPlayback> keptPlayback() const;
    // The cue list active at no cue (before its first GO, or restarted); none otherwise.
    std::optional<std::string> listAtNoCue() const;

    // --- Playback on the rig (state/app_state_playback.cpp) ---
    // Starts a scene program from its first step; false (and an error line) when there is none.
    bool activateSceneConfig(const std::string& sceneConfigId);
    // The operator's play of a program picked by name, once the stage is back: one gone from the
    // show by then plays nothing and says so (`lastSyncError`). `beforePlay` runs only when it
    // plays (the undo state of the look it replaces).
    void playPickedProgramWhenStageIsBack(const std::string& sceneConfigId, const std::string& name,
                                          std::function<void()> beforePlay = {});
    // The cue list's way in: queue-driven, with the cue's fade override for the first step.
    void activateSceneConfigForCue(const std::string& sceneConfigId, std::optional<std::int64_t> transitionMs);
    // A stored scene when one has the id, else a scene program; false when neither has it.
    bool recallScene(const std::string& id);
    // Plays a program from its first step, its slots bound as the program `bindingOf` names
    // (its own id when none).
    void playSceneConfig(const SceneConfig& config, const std::optional<std::string>& bindingOf = std::nullopt);
    // Plays `config` on the fixtures `binding` names (a look tried out with bindings not stored).
    void playSceneConfigBound(const SceneConfig& config, const std::optional<SceneBinding>& binding);
    // What aim steps resolve against: the active stage layout (the shared default when none is
    // stored), its fixture positions and its stage.
    StageLayout activeStageLayout() const;
    void previewSceneStep(const SceneConfig& config, int stepIndex);
    void stopCueAndScenePlayback();
    const std::optional<SoloPreviewSlot>& soloPreviewSlot() const { return soloPreviewSlot_; }
    void setSoloPreviewSlot(std::optional<SoloPreviewSlot> slot);
    // Publishes the live state with the cue-list and scene-program positions (coalesced).
    void pushLiveStateToCloud(std::function<void()> done = {});
    std::optional<FirestoreSceneConfigState> makeSceneConfigState() const;
    // Remote direct lighting actions.
    void applyDirectCommand(const LightingAction& action);
    // Scene-program store operations; failures land in lastSyncError, and save and delete hand
    // that text to `done` as well (none on success).
    void saveSceneConfig(const SceneConfig& config, StoreWriteDone done = {});
    void saveSceneBinding(const SceneBinding& binding, StoreWriteDone done = {});
    void deleteSceneConfig(const std::string& sceneConfigId, StoreWriteDone done = {});

    // --- Console triggers and manual writes ---
    void triggerVCWidget(const std::string& widgetId);
    void setVCSlider(const std::string& widgetId, double value);
    void setChannel(int address, std::uint8_t value, int universeIndex);
    void pauseScenePlaybackIfControlling(const PatchedFixture& fixture);
    // What the engine's live-control helpers (colour writes, the live snapshot) need of the
    // state: effective profiles, the state manager and the pause above.
    DMXApplicationContext& dmxApplicationContext();
    void removeMIDIMappings(std::vector<MIDIMapping> mappings, std::function<void()> done = {});

    // --- Beats ---
    void updateActiveBeatSource();
    // The DJ Link switch: starts or stops the listener on a later turn of the main thread.
    void setProDJLinkEnabled(bool enabled);

    // --- Groups and cue lists (state/app_state_groups.cpp) ---
    FixtureGroupPtr addGroup(const std::string& name, const std::vector<std::string>& fixtureIds);
    void updateGroup(const std::string& groupId, std::optional<std::string> name,
                     std::optional<std::vector<std::string>> fixtureIds);
    void removeGroup(const std::string& groupId);
    void saveCueList(const CueListPtr& list);
    void removeCueList(const std::string& cueListId);
    void activateCueList(const std::string& cueListId);
    // The fixture clipboard of copy and paste.
    FixtureClipboardManager& fixtureClipboard() { return *fixtureClipboard_; }
    // The stage: layouts, stage edits, placement and camera presets.
    AppStageState& stage() { return *stage_; }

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
    // The same, leaving the chat open or closed as the operator left it (a show switch).
    void restartSceneChat();
    void replaceSceneChatViewModel(const SceneChatViewModelPtr& viewModel);
    // The chat client of a new conversation: the endpoint of "sceneChatBaseURL", the key the
    // provider gives before each request (the key store's without one), the state's scheduler.
    std::unique_ptr<SceneChatClient> makeSceneChatClient(const std::string& model = "gpt-4.1");
    void setSceneChatKeyProvider(std::function<std::optional<std::string>()> provider);

    // The notice offered after the assistant renamed the show.
    const std::optional<ShowRenameCelebration>& showRenameCelebration() const { return showRenameCelebration_; }
    void setShowRenameCelebration(std::optional<ShowRenameCelebration> celebration);
    // Renames the current show on screen at once, then in its document; a failed write puts
    // the old name back and withdraws the notice if it is still this rename's.
    void renameCurrentShowFromAI(const std::string& newName);

    static constexpr double forwardThrottleSeconds = 0.1;
    static constexpr double openAssistantDelaySeconds = 0.5;
    // Kept across launches: whether the assistant was open, and the selected cue list.
    static constexpr const char* assistantOpenKey = "showSceneAIChat";
    static constexpr const char* selectedCueListKey = "selectedCueListId";
    // The longest the output waits for a show's look: at launch (the first sync of a loaded
    // machine), and on a switch (below a receiver's 2.5 s loss timeout).
    static constexpr double launchOutputHold = 15.0;
    static constexpr double showSwitchOutputHold = 2.0;
    // How long a launch waits for the cloud before the look kept here for the show goes out.
    static constexpr double keptLookGrace = 2.0;
    // How long stage actions wait for a kept owner once the look is back (its programs or the
    // timeline may be gone, or never load signed out).
    static constexpr double keptOwnerWait = 3.0;

Q_SIGNALS:
    // Any published value of the state or of a forwarded object changed.
    void changed();
    void fixturesChanged();
    // isSwitchingShow changed (views that copy the stage's inputs refresh them).
    void isSwitchingShowChanged();

private:
    template <typename Sender, typename Signal>
    void forwardChanges(Sender* object, Signal signal, std::optional<double> throttleSeconds);
    void clearChannels(const PatchedFixture& fixture, std::int64_t universe, bool whenProfileUnknownClearOne);
    // A new fixture's channels at its profile's defaults (heads level, shutters open, masters up).
    void writeDefaultChannels(const PatchedFixture& fixture);
    // Each fixture's old footprint (as it was; none for a new fixture) goes dark, then its new
    // one (none for a removed fixture) starts at rest; a fixture only re-addressed (same
    // profile and mode) takes its own look there instead, what was set by hand on it with it,
    // and a program playing it goes on at its new place.
    void movePatchOutput(const std::vector<std::pair<const PatchedFixture*, const PatchedFixture*>>& moves);
    // The footprints `leaving` fixtures no longer use (moved or removed; `arriving`: where the
    // moved ones listen now, written by the caller): dark where nobody listens any more, and
    // where another fixture still listens, that fixture's rest rather than what the one
    // leaving left there, with its program's current step put back over it.
    void vacateFootprints(const std::vector<const PatchedFixture*>& leaving,
                          const std::vector<const PatchedFixture*>& arriving);
    void handleInitialSyncCompleted();
    void handleRemoteCollectionChanged(SyncedCollection collection);
    void followHeadlessShow();
    void setSwitchingShow(bool switching);
    // The engine's universes from the current show's rig template.
    void sizeEngineForShow();
    // Puts the look of the show being left aside (into its live state) and darkens the stage.
    void leaveShowLook();
    // Sends nothing until the next restore has put a look back, at most `seconds`.
    void holdOutput(double seconds);
    // Ends that hold: the look on stage goes out.
    void endOutputHold();
    // What the output sends now reaches the stage views at once.
    void showStageInTheViews();
    // A look kept for a show is on stage before that show is followed: it still lacks what the
    // show's own restore brings (its live state, the owner's step as last noted).
    bool keptLookAwaitsItsShow() const;
    void followRigTemplate();
    void feedVisualization();
    void installRig();
    void bindPlaybackToEngine();
    void handleWidgetRemoved(const QUuid& widgetId);
    void handlePaletteCollection();
    // The owner of a restored look takes it back once its cue list and program are listed;
    // anything the operator starts or stops first cancels that.
    void restoreLookOwner(std::optional<LookOwner> owner);
    void tryRestoreLookOwner();
    // The pending owner with the clocks that run without its program moved on by the time it
    // has waited (what a quit keeps meanwhile).
    LookOwner pendingOwnerAsItRuns() const;
    // Seconds the owner coming back has waited since it came (for its program, the show's lists).
    double ownerWaited() const;
    // The wait for the kept owner's program is over: it comes back without it.
    void keptOwnerWaitOver();
    // Every crossfade stops where it stands but on the channels set by hand, which go on with theirs.
    void holdFadesNotByHand();
    // The evening's speed, beat sync and tap tempo kept at the last quit, back from launch on;
    // a tap clock the kept owner holds comes back with it instead.
    void takeBackPlayback(const KeptPlayback& kept, bool ownerKeepsTheTempo);
    // The tap clock beats on from where it was kept; run on by the time since its last beat on
    // the wall clock ("beatAt") when its beats went on meanwhile, else by `waited`.
    void resumeTapTempo(const LookOwner::TapTempo& kept, bool ranOn, double waited = 0.0);
    // The wait for the kept owner's program ends at `deadline` (the scheduler's clock).
    void endKeptOwnerWaitAt(double deadline);
    // Pauses or resumes the kept owner still waiting for its program (false: none waits, or
    // not a timeline when `timeline`, not a program otherwise).
    bool pauseOwnerComingBack(bool paused, bool timeline);
    // Whether a hand laid over the program that plays during the kept owner's wait, standing.
    bool handLaidOverTheWait() const;
    // Seconds from the owner's return after which its cue, going on without its program, would
    // go to the next cue; none when it would not on its own.
    static std::optional<double> cueMovesOnWithoutProgramIn(const LookOwner& owner, const std::vector<Cue>& cues);
    // The cue's own clocks of a resumed owner: its wait, or its pass by time when its program
    // is gone (`withoutProgram`). They ran from `since` (the scheduler's clock), the moment the
    // owner came back, also while it waited for its program.
    void resumeCueClocks(const LookOwner& owner, bool withoutProgram, double since);
    // Stops what `stop` stops with the stage keeping what it lit, owned by nobody.
    void letGoKeepingTheLook(const std::function<void()>& stop);
    // Every program the followed show listed and no longer does (deleted here, by a collaborator
    // live, or while this computer was away and the cloud is read now) lets go of what it plays.
    // Until the show's programs are the cloud's, a program missing from them says nothing.
    void letGoOfDeletedPrograms();
    // A deleted program lets go of the stage wherever it plays: from the list or a cue (the cue
    // list stays at its cue) and in every clip, the look staying, owned by nobody.
    void letGoOfProgram(const std::string& sceneConfigId);
    // A program or the timeline started or stopped by the operator, not by a restore: a kept
    // owner still on its way (and a look not yet back) gives way to it.
    void operatorTookTheStage();
    void tryRestoreTimeline(const LookOwner::Timeline& kept);
    // The list the operator last had active comes back active (at no cue), once the launch's
    // look and its owner are back: before then it would stand in for the list that owns the
    // look, and a GO would start it from its first cue.
    void activateKeptCueList();
    // Whether the launch (or a switch) has yet to bring back the look and the cue list that
    // owns it; a GO or BACK pressed meanwhile waits for it.
    bool cueListOnItsWay() const;
    // A launch or a switch is bringing a show's look back and has not yet put it back, or the
    // owner it names is still to come.
    bool restoreUnderWay() const;
    // The show's own documents (cue lists) are read into `cueLists_`, or no show is followed: a
    // kept owner whose list is missing then is gone, not still loading.
    bool showDocumentsRead() const;
    // The followed show's programs are read (or none is followed): one missing then is gone.
    bool showProgramsRead() const;
    // Runs `action`; once waiting for the look is over but its restore is still to come, an
    // action that changed the stage has that restore keep it.
    void actOnStageAsItStands(const std::function<void()>& action);
    // What waited for the stage acts, once nothing is on its way any more.
    void runActionsWaitingForStage();
    // The program playing takes its fixtures from the rig as it stands, as playing it again
    // would: what its slots let go of rests, what they take in shows the step at once.
    void refitProgramToRig();
    // The ids the program playing plays among `rig` (none with no program).
    std::set<std::string> fixturesPlayed(const std::vector<PatchedFixturePtr>& rig) const;
    // The fixtures of `playedBefore` the active program's slots play no more rest (but for what
    // was set by hand and channels a fixture it plays shares); their footprints.
    std::map<int, std::bitset<DMXConstants::maxChannel + 1>> restFixturesNoLongerPlayed(const std::set<std::string>& playedBefore);
    // Keeps what the program's slots play now, as a later patch change is measured against it.
    void notePlayedFixtures();
    // What the slots play now against `before`: one let go of rests, as a removal leaves it;
    // true when they took one in (it needs the step put back).
    bool followSlots(const std::set<std::string>& before);
    void keepShowPrograms();
    void keepShowTimeline();
    // An undo's owner: the cue list and program as they stood when its look was kept, with
    // the operator's moves of the program's step and the pass of the cue's loop by then.
    void giveBackLookOwner(const LightingState& kept);
    // Once an undo has put the look back: the program given back writes its step over it as
    // the patch stands now.
    void putStepOverUndoneLook(const LightingState& kept);
    // A cue's program picked up inside its first step's fade takes back, from the look on stage,
    // the last cue's fixtures still lit on their way out (`notTheLastCues`: addresses that are not;
    // `outgoing`: the last cue's fixtures as kept, when known).
    void takeBackHandedOverFromLook(const std::map<int, std::bitset<DMXConstants::maxChannel + 1>>& notTheLastCues = {},
                                    const std::set<std::string>* outgoing = nullptr);

    LocalObjectStore& store_;
    std::shared_ptr<DelayedTaskScheduler> scheduler_;
    std::shared_ptr<PhysicalOutputProvider> outputs_;
    std::shared_ptr<VisualizationEngine> visualization_;
    std::unique_ptr<DMXStateManager> dmxStateManager_;
    std::unique_ptr<FixtureManager> fixtureManager_;
    std::unique_ptr<SelectionManager> selectionManager_;
    std::shared_ptr<ShowSyncService> sync_;
    std::shared_ptr<ShowService> shows_;
    std::shared_ptr<LiveService> bridge_;
    std::shared_ptr<LiveService> stageStream_;
    std::shared_ptr<AssistantService> assistant_;
    std::shared_ptr<DocumentDatabase> database_;
    std::function<double()> wallClock_;
    UserDefaults& defaults_;

    // The rig (declared in construction order; destroyed in reverse).
    std::unique_ptr<CurrentShowSource> currentShowSource_;
    std::shared_ptr<SceneConfigSyncService> scenePrograms_;
    std::shared_ptr<LiveStateSyncHandler> liveStates_;
    std::unique_ptr<LightingCoordinator> lighting_;
    std::unique_ptr<CueListCoordinator> cueListCoordinator_;
    std::unique_ptr<SceneConfigPlaybackCoordinator> playback_;
    std::unique_ptr<SceneEditorPreviewCoordinator> editorPreview_;
    std::unique_ptr<ProDJLinkEngine> proDJLink_;
    std::unique_ptr<MicrophoneBPMEngine> microphone_;
    std::unique_ptr<TapTempoEngine> tapTempo_;
    std::unique_ptr<MIDIManager> midiManager_;
    std::unique_ptr<MIDIMappingStore> midiMappingStore_;
    std::unique_ptr<VirtualConsoleStore> console_;
    std::unique_ptr<PaletteStore> palettes_;
    std::unique_ptr<ShowTimelineStore> timeline_;
    std::unique_ptr<PlaybackCompositor> compositor_;
    // At quit: how long the clips' look had stood on the wire since the compositor's last pass
    // (a window closing holds the passes up); their kept clocks go back by as much.
    double clipsStoodFor_ = 0;
    std::unique_ptr<ShowRunner> showRunner_;
    std::unique_ptr<StateRestorationCoordinator> restoration_;
    std::unique_ptr<SettledLookKeeper> lookKeeper_;
    std::unique_ptr<FirebaseCommandManager> commandManager_;
    std::shared_ptr<AppPreviewContext> previewContext_;
    std::shared_ptr<AppShowRunnerContext> runnerContext_;
    std::shared_ptr<AppAssistantContext> assistantContext_;
    std::unique_ptr<VirtualConsoleContext> consoleContext_;
    std::unique_ptr<AppMIDIActionTarget> midiTarget_;
    std::unique_ptr<AppMIDIMappingsContext> midiMappingsContext_;
    std::optional<SoloPreviewSlot> soloPreviewSlot_;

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
    // The cue list selected in the last session, selected again once the lists hold it; a
    // selection made before then stands.
    std::optional<std::string> keptCueListId_;
    bool feedsInstalled_ = false;
    std::optional<std::string> lastSyncError_;
    std::set<std::string> hoveredFixtureIds_;
    std::map<Flag, bool> flags_;
    std::optional<std::string> lastHeadlessSyncedShowId_;
    // The show whose look is on stage; a switch to another one starts from a dark stage.
    std::optional<std::string> lookShowId_;
    DelayedTaskScheduler::TaskId outputHoldTask_ = 0;
    // A hold asked for before the engine runs: its time starts with the engine.
    std::optional<double> outputHoldPending_;
    std::optional<LookOwner> pendingOwner_;
    // When the pending owner came back (the scheduler's clock): its clocks stood as they were
    // kept at that moment.
    double pendingOwnerSince_ = 0;
    // How often the operator moved the program's step (GO, BACK, a jump, a program or cue
    // played) or the timeline's playhead (a seek), not their own advances: an undo puts back
    // the step only over such a move.
    std::uint64_t stepMoves_ = 0;
    struct ShowPrograms {
        std::string showId;
        std::vector<SceneConfig> configs;
        std::map<std::string, SceneBinding> bindings;
        std::optional<ShowTimeline> timeline;  // once read
    };
    std::optional<ShowPrograms> showPrograms_;  // of the show last followed
    bool restoringOwner_ = false;
    bool undoingOwner_ = false;  // an undo stands its owner up before the look it brings
    // The undo under way stood its program up or put it back at a step: the look it brings is
    // what that program picks up from.
    bool ownerGivenBack_ = false;
    std::vector<std::function<void()>> waitingForStage_;
    DelayedTaskScheduler::TaskId stageWaitTask_ = 0;
    bool stageWaitOver_ = false;      // the look did not come back in time: nothing waits for it
    bool layingOverTheWait_ = false;  // an action that leaves the wait for a program running acts
    bool keptOwnerOnItsWay_ = false;  // the owner pending is the restore's, not an undo's
    // The programs the followed show has listed since it was followed: one gone from them was
    // deleted.
    std::optional<std::string> programsListedShow_;
    std::optional<std::string> cueListsReadFor_;  // the followed show whose synced lists `cueLists_` holds
    std::set<std::string> programsListed_;
    DelayedTaskScheduler::TaskId keptOwnerWaitTask_ = 0;
    double keptOwnerWaitEnds_ = 0;
    double keptOwnerWaitLongest_ = 0;  // the wait's end before a cue or clip moving on drew it in
    // The fade the kept owner's look came back inside, seconds left when its wait last ran (a
    // pause in the wait stands the program's step there), and where a pause held it on stage.
    double pendingOwnerFadeLeft_ = 0;
    struct HeldCourses;
    std::shared_ptr<HeldCourses> pendingOwnerHeld_;
    // What a hand laid over the stage during the kept owner's wait (by universe): a program
    // that comes late and plays any of it gives way to it as one playing then would have.
    std::map<int, std::bitset<513>> laidOverTheWait_;
    // The program last refitted to the rig and the fixtures its slots played then.
    std::optional<std::pair<std::string, std::set<std::string>>> programPlays_;
    bool keptLookAtLaunch_ = false;   // this computer kept a show's look to bring back
    std::optional<std::string> keptShowId_;  // whose
    QMetaObject::Connection headlessShowSync_;
    DelayedTaskScheduler::TaskId openAssistantTask_ = 0;
    std::vector<std::unique_ptr<ChangeThrottle>> throttles_;

    std::unique_ptr<FixtureClipboardManager> fixtureClipboard_;
    std::unique_ptr<AppStageState> stage_;
    std::weak_ptr<SceneChatViewModel> sceneChatViewModel_;
    SceneChatViewModelPtr chatViewModelReplacementVM_;
    SceneChatViewModelPtr ownedChatViewModel_;
    int chatViewModelReplacedGeneration_ = 0;
    SceneChatViewModelFactory sceneChatViewModelFactory_;
    std::function<std::optional<std::string>()> sceneChatKeyProvider_;
    std::optional<ShowRenameCelebration> showRenameCelebration_;
    std::unique_ptr<DMXApplicationContext> dmxContext_;
};

}  // namespace velumbra
