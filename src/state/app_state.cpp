#include "state/app_state.h"

#include "show/programs/model/slot_fixture_selection.h"
#include "stage/visualization/visualization_engine.h"

#include "assistant/chat/chat_turn_log.h"
#include "dmx/engine/dmx_application_context.h"
#include "dmx/engine/dmx_state_manager.h"
#include "dmx/engine/dmx_state_storage.h"
#include "dmx/output/physical_output_provider.h"
#include "fixtures/library/fixture_manager.h"
#include "lasers/laser_service.h"
#include "model/fixture_naming.h"
#include "model/patched_fixture_store.h"
#include "model/text_utils.h"
#include "platform/auth_client.h"
#include "platform/document_database.h"
#include "platform/local_object_store.h"
#include "platform/log.h"
#include "platform/user_defaults.h"
#include "show/scenes/show_record_store.h"
#include "cloud/model/firebase_command_manager.h"
#include "cloud/sync/scene_config_sync_manager.h"
#include "dmx/engine/playback_compositor.h"
#include "inputs/microphone_bpm_engine.h"
#include "inputs/midi_mapping_store.h"
#include "inputs/pro_dj_link_engine.h"
#include "inputs/tap_tempo_engine.h"
#include "platform/format.h"
#include "show/console/virtual_console_context.h"
#include "show/console/virtual_console_store.h"
#include "show/programs/playback/playback_engine_binding.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/scenes/cue_list_coordinator.h"
#include "show/scenes/current_show_source.h"
#include "show/scenes/palette_store.h"
#include "show/timeline/show_runner.h"
#include "show/timeline/show_timeline_store.h"
#include "state/app_rig_contexts.h"
#include "state/managed_show_service.h"
#include "cloud/shows/show_manager.h"
#include "state/midi_hookup.h"
#include "state/remote_command_handlers.h"
#include "state/scene_config_sync_service.h"
#include "state/settled_look_keeper.h"
#include "state/state_restoration_coordinator.h"
#include "state/fixture_clipboard_manager.h"
#include "state/app_state_stage.h"
#include "stage/layout/layout_coordinator.h"

#include <QCoreApplication>
#include <QUuid>

#include <algorithm>
#include <climits>
#include <set>
#include <unordered_map>

namespace velumbra {

namespace {

// The channels the console master scales follow the patch, the profiles and the universes.
void updateMasterChannels(DMXStateManager& dmx, const std::vector<PatchedFixturePtr>& fixtures,
                          const std::map<std::string, FixtureProfile>& profiles) {
    std::vector<PatchedFixture*> raw;
    raw.reserve(fixtures.size());
    for (const auto& fixture : fixtures)
        raw.push_back(fixture.get());
    dmx.setMasterFixtures(raw, profiles);
    // A disabled fixture sends nothing, whoever writes its channels; enabling it shows them again.
    dmx.setDisabledFixtures(raw, profiles);
    // A blackout leaves heads where they are; wheels and gobos switch rather than fade.
    dmx.setChannelBehaviours(raw, profiles);
}

const Logger& storeLog() {
    static const Logger logger("com.velumbra", "LocalObjectStore");
    return logger;
}

const Logger& appStateLog() {
    static const Logger logger("com.velumbra", "AppState");
    return logger;
}

// The engine's 0-based index of a universe counted from 1; 0 below 1. Numbers past the
// engine's range saturate, so the engine drops the write (and says so once) instead of
// wrapping into another universe.
// Where and how the fixture listens changed: the output has to move with it.
// The mode a fixture listens in: none named is the profile's default, so naming the default
// changes nothing; a name no mode has is the whole profile.
std::optional<std::string> modeInUse(const std::map<std::string, FixtureProfile>& profiles, const PatchedFixture& fixture) {
    const auto profile = profiles.find(fixture.profileId());
    return profile == profiles.end() ? std::nullopt : profile->second.modeInUse(fixture.selectedModeId());
}

bool sameMode(const std::map<std::string, FixtureProfile>& profiles, const PatchedFixture& before,
              const PatchedFixture& after) {
    return before.profileId() == after.profileId() && modeInUse(profiles, before) == modeInUse(profiles, after);
}

bool patchMoved(const std::map<std::string, FixtureProfile>& profiles, const PatchedFixture& before,
                const PatchedFixture& after) {
    return before.dmxAddress() != after.dmxAddress() || before.universe() != after.universe()
           || !sameMode(profiles, before, after);
}

int universeIndex(std::int64_t universe) {
    if (universe < 1)
        return 0;
    return universe - 1 > INT_MAX ? INT_MAX : static_cast<int>(universe - 1);
}

ProDJLinkEngineSettings proDJLinkSettings(std::optional<ProDJLinkEngineSettings> given,
                                          std::shared_ptr<DelayedTaskScheduler> scheduler) {
    ProDJLinkEngineSettings settings = given ? std::move(*given) : ProDJLinkEngineSettings{};
    settings.scheduler = std::move(scheduler);
    return settings;
}

MIDIManager::Dependencies midiDependencies(MIDIManager::Dependencies dependencies,
                                           std::shared_ptr<DelayedTaskScheduler> scheduler) {
    if (!dependencies.scheduler)
        dependencies.scheduler = std::move(scheduler);
    return dependencies;
}

FixtureManager::Options makeFixtureManagerOptions(const AppStateServices& services) {
    FixtureManager::Options options;
    options.defaults = services.defaults;
    if (services.profileFolder)
        options.resourceFolder = *services.profileFolder;
    return options;
}

// Keeps the live object of a record whose stored attributes did not change, so holders of
// it see the same object after a refresh.
template <typename Ptr>
std::vector<Ptr> keepLiveObjects(std::vector<Ptr> fetched, const std::vector<Ptr>& live) {
    std::unordered_map<std::string, Ptr> byId;
    for (const auto& record : live)
        byId.emplace(record->id(), record);
    for (auto& record : fetched)
        if (auto it = byId.find(record->id()); it != byId.end() && it->second->attributes() == record->attributes())
            record = it->second;
    return fetched;
}

template <typename Ptr>
void sortByName(std::vector<Ptr>& records) {
    std::stable_sort(records.begin(), records.end(), [](const Ptr& a, const Ptr& b) {
        return text::compareNames(a->name(), b->name()) < 0;
    });
}

template <typename Fetch>
auto safeFetch(Fetch fetch, const char* operation) -> decltype(fetch()) {
    try {
        return fetch();
    } catch (const std::exception& e) {
        storeLog().error(QStringLiteral("LocalObjectStore fetch failed in %1: %2")
                             .arg(QString::fromLatin1(operation), QString::fromUtf8(e.what())));
        return {};
    }
}

void applyAttributes(PatchedFixture& fixture, const PatchedFixtureAttributes& a) {
    fixture.setName(a.name);
    fixture.setProfileId(a.profileId);
    fixture.setDmxAddress(a.dmxAddress);
    fixture.setUniverse(a.universe);
    fixture.setIsEnabled(a.isEnabled);
    fixture.setSettingsData(a.settingsData);
    fixture.setSelectedModeId(a.selectedModeId);
}

}  // namespace

template <typename Sender, typename Signal>
void AppState::forwardChanges(Sender* object, Signal signal, std::optional<double> throttleSeconds) {
    // Delivered on a later pass of the event loop, as views expect of a published change.
    if (!throttleSeconds) {
        connect(object, signal, this, [this] { Q_EMIT changed(); }, Qt::QueuedConnection);
        return;
    }
    auto throttle = std::make_unique<ChangeThrottle>(*throttleSeconds, [this] { Q_EMIT changed(); }, this, scheduler_);
    ChangeThrottle* raw = throttle.get();
    throttles_.push_back(std::move(throttle));
    connect(object, signal, this, [raw] { raw->trigger(); }, Qt::QueuedConnection);
}

AppState::AppState(LocalObjectStore& store, AppStateServices services, QObject* parent)
    : QObject(parent),
      store_(store),
      scheduler_(services.scheduler ? services.scheduler : DelayedTaskScheduler::mainThread()),
      outputs_(services.outputs ? services.outputs : std::make_shared<PhysicalOutputProvider>()),
      visualization_(std::make_shared<VisualizationEngine>()),
      dmxStateManager_(std::make_unique<DMXStateManager>(
          outputs_, std::make_shared<LaserService>(scheduler_), visualization_,
          services.engineClock ? services.engineClock : SteadyClock::shared())),
      fixtureManager_(std::make_unique<FixtureManager>(makeFixtureManagerOptions(services))),
      selectionManager_(std::make_unique<SelectionManager>(scheduler_)),
      sync_(services.sync ? services.sync : std::make_shared<ShowSyncService>()),
      shows_(services.shows ? services.shows : std::make_shared<ManagedShowService>(ShowManager::shared())),
      bridge_(services.bridge ? services.bridge : std::make_shared<LiveService>()),
      stageStream_(services.stageStream ? services.stageStream : std::make_shared<LiveService>()),
      assistant_(services.assistant ? services.assistant : std::make_shared<AssistantService>()),
      database_(services.database ? services.database : DocumentDatabase::shared()),
      wallClock_(services.wallClock ? services.wallClock : std::function<double()>([] { return ReferenceDate::now(); })),
      defaults_(services.defaults ? *services.defaults : UserDefaults::standard()),
      currentShowSource_(std::make_unique<CurrentShowSource>()),
      scenePrograms_(services.scenePrograms ? services.scenePrograms : std::make_shared<SceneConfigSyncManager>(database_)),
      liveStates_(services.liveStates ? services.liveStates : std::make_shared<LiveStateSyncHandler>()),
      lighting_(std::make_unique<LightingCoordinator>(*dmxStateManager_, services.liveStateSink, scheduler_)),
      cueListCoordinator_(std::make_unique<CueListCoordinator>(scheduler_)),
      playback_(std::make_unique<SceneConfigPlaybackCoordinator>(scheduler_)),
      editorPreview_(std::make_unique<SceneEditorPreviewCoordinator>()),
      proDJLink_(std::make_unique<ProDJLinkEngine>(proDJLinkSettings(std::move(services.proDJLink), scheduler_))),
      microphone_(services.microphoneCapture
                      ? std::make_unique<MicrophoneBPMEngine>(std::move(services.microphoneCapture))
                      : std::make_unique<MicrophoneBPMEngine>()),
      tapTempo_(std::make_unique<TapTempoEngine>(scheduler_)),
      midiManager_(std::make_unique<MIDIManager>(midiDependencies(std::move(services.midi), scheduler_))),
      midiMappingStore_(std::make_unique<MIDIMappingStore>(MIDIMappingStore::Dependencies{database_, {}, {}})),
      console_(std::make_unique<VirtualConsoleStore>(VirtualConsoleStore::Dependencies{database_, {}, scheduler_, wallClock_})),
      palettes_(std::make_unique<PaletteStore>(PaletteStore::Dependencies{database_, {}, scheduler_, wallClock_})),
      timeline_(std::make_unique<ShowTimelineStore>(ShowTimelineStore::Dependencies{database_, {}, scheduler_, wallClock_})),
      compositor_(std::make_unique<PlaybackCompositor>(services.engineClock ? services.engineClock : SteadyClock::shared())),
      showRunner_(std::make_unique<ShowRunner>(scheduler_,
                                               services.engineClock ? services.engineClock : SteadyClock::shared())),
      restoration_(std::make_unique<StateRestorationCoordinator>(*dmxStateManager_, *sync_, *shows_, *lighting_,
                                                                 *liveStates_, defaults_)),
      lookKeeper_(std::make_unique<SettledLookKeeper>(*dmxStateManager_, *lighting_, defaults_, scheduler_)),
      fixtureClipboard_(std::make_unique<FixtureClipboardManager>()) {
    for (Flag f : {Flag::showOnboarding, Flag::showSceneAIChat, Flag::showKeyboardShortcuts,
                   Flag::showStageSettingsPanel, Flag::showCommandPalette, Flag::showFixturePatch,
                   Flag::showShowListSheet, Flag::showRenameShowSheet, Flag::showInviteSheet, Flag::showSettingsSheet})
        flags_[f] = false;
    flags_[Flag::showSceneAIChat] = defaults_.boolValue(QLatin1String(assistantOpenKey), true);
    if (const auto kept = defaults_.string(QLatin1String(selectedCueListKey)); kept && !kept->isEmpty())
        keptCueListId_ = kept->toStdString();
    cueListCoordinator_->waitsForResume = [this] { return cueListOnItsWay(); };
    cueListCoordinator_->pickWaitsForResume = [this] { return restoreUnderWay(); };
    cueListCoordinator_->beforeWaitingPress = [this] { lighting_->saveUndoState(); };
    connect(cueListCoordinator_.get(), &CueListCoordinator::activeCueListIdChanged, this, [this] {
        keptCueListId_.reset();
        if (const auto& id = cueListCoordinator_->activeCueListId())
            defaults_.setValue(QLatin1String(selectedCueListKey), QString::fromStdString(*id));
        else
            defaults_.remove(QLatin1String(selectedCueListKey));
    });

    // The show's own documents (mappings, console, palettes, timeline) live the lifecycle of
    // the show's other listeners.
    midiMappingStore_->setListenerLifecycle(sync_->listenerLifecycle());
    console_->setListenerLifecycle(sync_->listenerLifecycle());
    palettes_->setListenerLifecycle(sync_->listenerLifecycle());
    timeline_->setListenerLifecycle(sync_->listenerLifecycle());

    // Views observe the state alone: the owned objects' changes are re-announced as its own.
    forwardChanges(selectionManager_.get(), &SelectionManager::changed, std::nullopt);
    forwardChanges(dmxStateManager_.get(), &DMXStateManager::changed, forwardThrottleSeconds);
    forwardChanges(fixtureManager_.get(), &FixtureManager::profilesChanged, std::nullopt);
    connect(fixtureManager_.get(), &FixtureManager::profilesChanged, this,
            [this] { updateMasterChannels(*dmxStateManager_, fixtures_, fixtureManager_->profiles()); });
    forwardChanges(fixtureManager_.get(), &FixtureManager::favoriteProfileIdsChanged, std::nullopt);
    forwardChanges(lighting_.get(), &LightingCoordinator::changed, std::nullopt);
    forwardChanges(restoration_.get(), &StateRestorationCoordinator::cloudStateRestoredChanged, std::nullopt);
    forwardChanges(cueListCoordinator_.get(), &CueListCoordinator::changed, std::nullopt);
    forwardChanges(playback_.get(), &SceneConfigPlaybackCoordinator::changed, forwardThrottleSeconds);
    forwardChanges(proDJLink_.get(), &ProDJLinkEngine::isListeningChanged, std::nullopt);
    forwardChanges(proDJLink_.get(), &ProDJLinkEngine::discoveredDevicesChanged, std::nullopt);
    forwardChanges(proDJLink_.get(), &ProDJLinkEngine::currentBPMChanged, std::nullopt);
    forwardChanges(microphone_.get(), &MicrophoneBPMEngine::isListeningChanged, std::nullopt);
    forwardChanges(microphone_.get(), &MicrophoneBPMEngine::currentBPMChanged, std::nullopt);
    forwardChanges(tapTempo_.get(), &TapTempoEngine::isRunningChanged, std::nullopt);
    forwardChanges(tapTempo_.get(), &TapTempoEngine::currentBPMChanged, std::nullopt);
    forwardChanges(midiManager_.get(), &MIDIManager::changed, std::nullopt);
    forwardChanges(midiMappingStore_.get(), &MIDIMappingStore::mappingsChanged, std::nullopt);
    forwardChanges(console_.get(), &VirtualConsoleStore::layoutChanged, std::nullopt);
    forwardChanges(console_.get(), &VirtualConsoleStore::isEditModeChanged, std::nullopt);
    forwardChanges(palettes_.get(), &PaletteStore::collectionChanged, std::nullopt);
    forwardChanges(scenePrograms_.get(), &SceneProgramCatalog::sceneConfigsChanged, std::nullopt);
    forwardChanges(scenePrograms_.get(), &SceneProgramCatalog::sceneBindingsChanged, std::nullopt);
    forwardChanges(fixtureClipboard_.get(), &FixtureClipboardManager::entriesChanged, std::nullopt);
    // The process-wide chat turn logger (its switch, its count and its last error).
    forwardChanges(&ChatTurnLogger::shared(), &ChatTurnLogger::changed, std::nullopt);

    refreshFixtures();
    refreshScenes();
    refreshGroups();
    refreshCueLists();
    stage_ = std::make_unique<AppStageState>(*this, sync_->layoutSyncService(), LayoutStorage(services.defaults), scheduler_);
    forwardChanges(&stage_->layoutCoordinator(), &LayoutCoordinator::stageLayoutsChanged, std::nullopt);
    forwardChanges(&stage_->layoutCoordinator(), &LayoutCoordinator::activeLayoutIdChanged, std::nullopt);
    sync_->setLayoutStorage(stage_->layoutCoordinator().storage());
    stage_->layoutCoordinator().loadLayouts();
    // Layouts merged from collaborators' changes reach the stage.
    stage_->layoutCoordinator().observeRemoteLayouts();

    // Fixture changes reach the visualisation from the next refresh on.
    feedsInstalled_ = true;
    // Every rendered frame reaches the visualisation; unchanged frames cost it nothing.
    dmxStateManager_->observeFrames([self = QPointer<AppState>(this)](int universe, const std::vector<std::uint8_t>& channels) {
        if (self)
            self->visualization_->setChannels(channels, universe);
    });

    sync_->setModelContext(&store_);
    // A new rig template of the followed show takes effect at once, not at the next switch.
    connect(shows_.get(), &ShowService::currentShowChanged, this, &AppState::followRigTemplate);
    QPointer<AppState> self(this);
    // Opening another show closes the scene editor: its unsaved edits are asked about first.
    if (ShowManager* manager = shows_->manager())
        manager->setSwitchGuard([self](std::function<void()> retry) {
            return !self || self->selectionManager_->mayCloseSceneEditor(std::move(retry));
        });
    connect(sync_.get(), &ShowSyncService::userNotice, this,
            [self](const QString& message) {
                if (self)
                    self->setLastSyncError(message.toStdString());
            });
    // A pull that reaches the cloud after a missed one: the show's programs are the cloud's now.
    connect(sync_.get(), &ShowSyncService::pullMissedChanged, this, [self](bool missed) {
        if (!missed)
            QMetaObject::invokeMethod(
                self.data(),
                [self] {
                    if (self)
                        self->letGoOfDeletedPrograms();
                },
                Qt::QueuedConnection);
    });
    sync_->setOnRemoteCollectionChanged([self](SyncedCollection collection) {
        if (self)
            self->handleRemoteCollectionChanged(collection);
    });
    installRig();
    const auto kept = DMXStateStorage::autoRestoreEnabled(defaults_) ? DMXStateStorage::load(defaults_) : std::nullopt;
    // The evening's speed and tempo stand from the first moment, whether or not anything plays.
    if (kept && kept->playback)
        takeBackPlayback(*kept->playback, kept->owner && kept->owner->tapTempo);
    keptLookAtLaunch_ = kept && kept->showId && !kept->showId->empty();
    if (keptLookAtLaunch_)
        keptShowId_ = kept->showId;
}

AppState::~AppState() {
    // Whoever waits for a write still on its way (a learnt MIDI mapping taken on a later turn,
    // a save not answered) hears it now, while the state they may look at is still whole.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    midiMappingStore_->answerWritesAtQuit();
    if (ShowManager* manager = shows_->manager())
        manager->setSwitchGuard({});
    // Stopping playback below ends the cue list: that is no choice of the user's to keep.
    disconnect(cueListCoordinator_.get(), nullptr, this, nullptr);
    disconnect(showRunner_.get(), nullptr, this, nullptr);
    scheduler_->cancel(openAssistantTask_);
    // The sync may outlive the state; the store it was given need not.
    sync_->setModelContext(nullptr);
    if (commandManager_)
        commandManager_->stopListening();
    // Playback stops before the engine and the coordinators it writes through go away.
    showRunner_->stop();
    playback_->onDeactivate = nullptr;
    playback_->deactivate();
    restoration_->setFixtureProvider(nullptr);
    lighting_->setFixtureProvider(nullptr);
    if (dmxStateManager_->isEngineRunning())
        dmxStateManager_->shutdown();
}

const std::map<std::string, FixtureProfile>& AppState::profiles() const {
    return fixtureManager_->profiles();
}

// ---------------------------------------------------------------------------------------
// Mirrors

void AppState::refreshFixtures() {
    std::vector<StoreRecord> records;
    try {
        records = store_.fetchAll(patchedFixtureEntityName);
    } catch (const std::exception& e) {
        storeLog().error(QStringLiteral("LocalObjectStore fetch failed in refreshFixtures(): %1")
                             .arg(QString::fromUtf8(e.what())));
    }
    std::unordered_map<std::string, PatchedFixturePtr> live;
    for (const auto& fixture : fixtures_)
        live.emplace(fixture->id(), fixture);
    std::vector<PatchedFixturePtr> next;
    next.reserve(records.size());
    for (const auto& record : records) {
        PatchedFixtureAttributes attributes;
        try {
            attributes = patchedFixtureAttributes(record);
        } catch (const std::exception& e) {
            storeLog().error(QStringLiteral("LocalObjectStore fetch failed in refreshFixtures(): %1")
                                 .arg(QString::fromUtf8(e.what())));
            continue;
        }
        if (auto it = live.find(attributes.id); it != live.end()) {
            applyAttributes(*it->second, attributes);
            next.push_back(it->second);
        } else {
            next.push_back(std::make_shared<PatchedFixture>(std::move(attributes)));
        }
    }
    // By start address only: equal addresses in different universes keep the store's order.
    std::stable_sort(next.begin(), next.end(),
                     [](const PatchedFixturePtr& a, const PatchedFixturePtr& b) { return a->dmxAddress() < b->dmxAddress(); });
    fixtures_ = std::move(next);
    updateMasterChannels(*dmxStateManager_, fixtures_, fixtureManager_->profiles());
    refitProgramToRig();
    showRunner_->followRig();
    if (scenePrograms_)
        scenePrograms_->setRigProfiles(fixtureManager_->profiles(), patchedProfiles());
    if (stage_)
        stage_->layoutCoordinator().rigChanged();
    Q_EMIT fixturesChanged();
    Q_EMIT changed();
    if (feedsInstalled_)
        feedVisualization();
}



namespace {

// The longest time any universe's crossfade under way has left (0 with none).
double crossfadeTimeLeft(const DMXEngine& engine) {
    double left = 0;
    for (int universe = 0; universe < engine.universeCount(); ++universe)
        if (const auto course = engine.crossfadeCourse(universe))
            left = std::max(left, course->remaining);
    return left;
}

// In the dark a program's step goes on stage underneath, and one that stands (paused, or on its
// last step) writes nothing after: where a patch change rested what it plays (`where`, by
// universe), the step it put back goes into what Restore brings back too.
void keepStepThroughTheDark(DMXEngine& engine, const SceneConfigPlaybackCoordinator& playback,
                            const std::map<int, DMXEngine::ChannelMask>& where) {
    if (!engine.isBlackout() || !playback.activeConfigId())
        return;
    for (const auto& [universe, mask] : where)
        if (const auto buffer = engine.universeBuffer(universe)) {
            std::lock_guard guard(buffer->stateLock);
            if (!buffer->preBlackout)
                continue;
            for (std::size_t a = mask._Find_first(); a < mask.size(); a = mask._Find_next(a))
                if (!buffer->byHand.test(a) && playback.ownsAddress(int(a), universe))
                    buffer->preBlackout->look.setChannel(int(a), buffer->targetFrame.channel(int(a)));
        }
}

// The addresses these fixtures cover, by universe.
std::map<int, DMXEngine::ChannelMask> footprintMasks(const std::vector<const PatchedFixture*>& fixtures,
                                                     const std::map<std::string, FixtureProfile>& profiles) {
    std::map<int, DMXEngine::ChannelMask> masks;
    for (const PatchedFixture* fixture : fixtures)
        for (const auto& [key, htp] : PlaybackLayer::footprint(*fixture, profiles))
            masks[key.universe].set(std::size_t(key.address));
    return masks;
}

// Whether a fixture the program plays (other than those in `arriving`) listens at one of the
// addresses `arriving` now cover: a fixture arriving there starts from its rest over it.
bool arrivesOverPlayed(const std::vector<PatchedFixturePtr>& bound, const std::vector<const PatchedFixture*>& arriving,
                       const std::map<std::string, FixtureProfile>& profiles) {
    const auto arrivedAt = footprintMasks(arriving, profiles);
    std::vector<const PatchedFixture*> played;
    for (const auto& fixture : bound)
        if (fixture && std::none_of(arriving.begin(), arriving.end(), [&](const PatchedFixture* a) { return a->id() == fixture->id(); }))
            played.push_back(fixture.get());
    for (const auto& [universe, mask] : footprintMasks(played, profiles))
        if (const auto at = arrivedAt.find(universe); at != arrivedAt.end() && (at->second & mask).any())
            return true;
    return false;
}

// The ids some player plays: the program of a cue or the Scenes list (`plays`, with what its
// slots last played, `lastPlayed`), or a clip of the show timeline.
std::set<std::string> playedByAnyPlayer(std::set<std::string> plays, const SceneConfigPlaybackCoordinator& playback,
                                        const std::optional<std::pair<std::string, std::set<std::string>>>& lastPlayed,
                                        const ShowRunner& runner) {
    if (playback.activeConfigId() && lastPlayed && lastPlayed->first == *playback.activeConfigId())
        plays.insert(lastPlayed->second.begin(), lastPlayed->second.end());
    for (const auto& [clip, entry] : runner.layersByClip())
        plays.insert(entry.plays.begin(), entry.plays.end());
    return plays;
}

}  // namespace

std::set<std::string> AppState::fixturesPlayed(const std::vector<PatchedFixturePtr>& rig) const {
    const SceneConfig* config = playback_->activeConfig();
    if (!config)
        return {};
    const auto& binding = playback_->activeBinding();
    return fixtureIdsPlayed(*config, binding ? &*binding : nullptr, rig);
}

void AppState::notePlayedFixtures() {
    programPlays_.reset();
    if (const SceneConfig* config = playback_->activeConfig())
        programPlays_ = std::make_pair(config->id, fixturesPlayed(playback_->boundFixtures()));
}

bool AppState::followSlots(const std::set<std::string>& before) {
    notePlayedFixtures();
    const std::set<std::string> none;
    const auto& now = programPlays_ ? programPlays_->second : none;
    for (const auto& fixture : playback_->boundFixtures())
        if (fixture && before.contains(fixture->id()) && !now.contains(fixture->id()))
            writeDefaultChannels(*fixture);
    std::set<std::string> taken;
    for (const auto& id : now)
        if (!before.contains(id))
            taken.insert(id);
    // Taken in while the step fades: it joins the fade from what the step before gave its slot.
    if (!taken.empty() && playback_->isTransitioning()) {
        DMXEngine& engine = dmxStateManager_->dmxEngine();
        for (const auto& [id, start] : playback_->fadeStartOf(taken)) {
            const auto byHand = engine.byHandChannels(start.universe);
            std::map<int, std::uint8_t> values;
            for (const auto& [index, value] : start.channels) {
                const std::int64_t address = std::int64_t(start.address) + index;
                if (address >= DMXConstants::minChannel && address <= DMXConstants::maxChannel && !byHand.test(std::size_t(address)))
                    values.emplace(int(address), value);
            }
            engine.setChannelsImmediately(values, start.universe);
        }
    }
    return !taken.empty();
}

void AppState::refitProgramToRig() {
    const SceneConfig* config = playback_ ? playback_->activeConfig() : nullptr;
    if (!config) {
        programPlays_.reset();
        return;
    }
    // A fixture added, removed, renamed (a slot named like it) or re-patched changes which
    // fixtures the slots take.
    const auto before = programPlays_ && programPlays_->first == config->id ? programPlays_->second
                                                                           : fixturesPlayed(playback_->boundFixtures());
    playback_->rebindFixtures(fixtures_);
    // A rename can change which of two fixtures sharing a channel is later in the patch: the
    // channel shows the other's value now, as a relaunch would write it.
    const bool tookIn = followSlots(before);
    if (tookIn || playback_->sharesInAnotherOrder())
        playback_->reapplyCurrentStep(crossfadeTimeLeft(dmxStateManager_->dmxEngine()));
}

std::map<int, std::bitset<DMXConstants::maxChannel + 1>> AppState::restFixturesNoLongerPlayed(const std::set<std::string>& playedBefore) {
    DMXEngine& engine = dmxStateManager_->dmxEngine();
    const auto plays = fixturesPlayed(playback_->boundFixtures());
    std::vector<const PatchedFixture*> played, dropped;
    for (const auto& fixture : fixtures_)
        if (fixture && plays.contains(fixture->id()))
            played.push_back(fixture.get());
        else if (fixture && playedBefore.contains(fixture->id()))
            dropped.push_back(fixture.get());
    const auto playedAt = footprintMasks(played, fixtureManager_->profiles());
    auto letGo = footprintMasks(dropped, fixtureManager_->profiles());
    for (const PatchedFixture* fixture : dropped) {
        const auto profile = fixtureManager_->effectiveProfile(*fixture);
        if (!profile)
            continue;
        const auto rest = profile->restingValues();
        const int universe = universeIndex(fixture->universe());
        const auto byHand = engine.lookByHandChannels(universe);
        const auto shared = playedAt.find(universe);
        for (std::size_t i = 0; i < rest.size(); ++i) {
            const std::int64_t address = fixture->dmxAddress() + std::int64_t(i);
            if (address < DMXConstants::minChannel || address > DMXConstants::maxChannel
                || byHand.test(std::size_t(address)) || (shared != playedAt.end() && shared->second.test(std::size_t(address))))
                continue;
            engine.restoreChannels(int(address), std::span(&rest[i], 1), universe);
        }
    }
    return letGo;
}

void AppState::putStepOverUndoneLook(const LightingState& kept) {
    const bool givenBack = std::exchange(ownerGivenBack_, false);
    // A timeline's clips merge their own layers every frame.
    if (showRunner_->isPlaying() || !playback_->activeConfigId())
        return;
    const SceneStep* step = playback_->currentStep();
    if (!step)
        return;
    DMXEngine& engine = dmxStateManager_->dmxEngine();
    // What its slots played when the look was kept and play no more (a rename or a binding
    // since took it out) rests, as that change left it: but for what was set by hand and what
    // a fixture played now shares with it.
    std::map<int, DMXEngine::ChannelMask> letGo;
    if (kept.owner && kept.owner->programId == playback_->activeConfigId())
        letGo = restFixturesNoLongerPlayed(kept.played);
    // Picked up inside its cue's crossfade, it takes back what the last cue lit from the look.
    if (givenBack)
        takeBackHandedOverFromLook(letGo);
    // The look was kept with the patch of its time: a rename since gives a shared channel to
    // another fixture, and a fixture added, moved or removed since stands elsewhere. Written
    // again, the step shows as the patch has it now and its record of who shares a channel
    // agrees; a fade the look was kept in goes on over the time it had left. What was set by
    // hand stays over it.
    const double fadeLeft = double(playback_->scaledMs(step->fadeMs)) / 1000.0 - playback_->stepElapsed();
    playback_->reapplyCurrentStep(std::max(0.0, fadeLeft));
    std::map<int, DMXEngine::ChannelMask> everywhere;
    for (int universe = 0; universe < engine.universeCount(); ++universe)
        everywhere[universe].set();
    keepStepThroughTheDark(engine, *playback_, everywhere);
}

void AppState::refreshScenes() {
    auto next = keepLiveObjects(safeFetch([this] { return fetchLightingScenes(store_); }, "refreshScenes()"), scenes_);
    sortByName(next);
    scenes_ = std::move(next);
    Q_EMIT changed();
}

void AppState::refreshGroups() {
    auto next =
        keepLiveObjects(safeFetch([this] { return fetchFixtureGroups(store_); }, "refreshGroups()"), fixtureGroups_);
    std::stable_sort(next.begin(), next.end(),
                     [](const FixtureGroupPtr& a, const FixtureGroupPtr& b) { return a->sortOrder() < b->sortOrder(); });
    fixtureGroups_ = std::move(next);
    Q_EMIT changed();
}

void AppState::refreshCueLists() {
    bool read = false;
    auto next = keepLiveObjects(safeFetch(
                                    [this, &read] {
                                        auto lists = fetchCueLists(store_);
                                        read = true;
                                        return lists;
                                    },
                                    "refreshCueLists()"),
                                cueLists_);
    sortByName(next);
    cueLists_ = std::move(next);
    // Read since the followed show's first sync stored its lists: a list missing now is gone.
    if (read && sync_->currentShowId() && sync_->initialSyncCompleted())
        cueListsReadFor_ = sync_->currentShowId();
    // The active list deleted with the show's documents (a collaborator's delete, read once
    // the cloud is reached again) plays no more: the stage keeps what its cue lit, owned by
    // nobody, and no panel shows it. A read that failed says nothing of what was deleted.
    if (const auto active = cueListCoordinator_->activeCueListId(); read && active && !isSwitchingShow_
        && std::none_of(cueLists_.begin(), cueLists_.end(), [&](const CueListPtr& l) { return l && l->id() == *active; })) {
        appStateLog().info(fmt::format("The active cue list {} is gone; its look stays", *active));
        letGoKeepingTheLook([this] {
            if (playback_->activeConfigId() && playback_->isQueueDriven())
                playback_->deactivate();
            cueListCoordinator_->deactivate();
        });
    }
    tryRestoreLookOwner();
    activateKeptCueList();
    Q_EMIT changed();
}

void AppState::letGoKeepingTheLook(const std::function<void()>& stop) {
    DMXEngine& engine = dmxStateManager_->dmxEngine();
    const bool outputWasHeld = engine.isOutputHeld();
    engine.holdOutput();
    std::vector<DMXFrame> looks;
    std::vector<DMXEngine::ChannelMask> byHand;
    for (int universe = 0; universe < engine.universeCount(); ++universe) {
        looks.push_back(engine.lookFrame(universe));
        byHand.push_back(engine.lookByHandChannels(universe));
    }
    stop();
    // What the owner lit goes back as it stood, as nobody's.
    engine.holdSentFrames();
    for (int universe = 0; universe < int(looks.size()); ++universe) {
        engine.restoreChannels(DMXConstants::minChannel, looks[std::size_t(universe)].channels(), universe);
        engine.setByHandChannels(byHand[std::size_t(universe)], universe);
    }
    if (!outputWasHeld)
        engine.releaseOutput();
}

bool AppState::cueListOnItsWay() const {
    return !restoration_->isLookRestored() || (pendingOwner_ && pendingOwner_->cueListId);
}

void AppState::activateKeptCueList() {
    if (cueListOnItsWay())
        return;
    if (keptCueListId_ && !cueListCoordinator_->activeCueListId()) {
        const std::string kept = *keptCueListId_;
        for (const auto& list : cueLists_)
            if (list->id() == kept) {
                cueListCoordinator_->restoreActive(list);
                break;
            }
    }
    cueListCoordinator_->takeWaitingPresses();
    runActionsWaitingForStage();
}

bool AppState::stageOnItsWay() const {
    if (layingOverTheWait_ || stageWaitOver_ || (!lookShowId_ && !keptLookAtLaunch_))
        return false;
    // A look kept for a show not followed yet (a signed-in launch before the show is chosen):
    // the show's restore is still to come, and would put its look over what acts now.
    if (!lookShowId_)
        return true;
    // An owner named before the show's documents are read (its live state came first) waits
    // for them: the list it names may be gone.
    return !restoration_->isLookRestored() || ((keptOwnerOnItsWay_ || !showDocumentsRead()) && pendingOwner_);
}

bool AppState::ownerOnItsWay() const {
    // An action laid over the wait for the owner's program acts on the stage at once; the owner
    // is still on its way for what that action reads of it (a play resumes the paused timeline
    // coming back rather than starting one from its top).
    return stageOnItsWay() || (layingOverTheWait_ && keptOwnerOnItsWay_ && pendingOwner_)
           || (stageWaitOver_ && restoreUnderWay() && !restoration_->keepsStageOnReturn());
}

bool AppState::restoreUnderWay() const {
    return (lookShowId_ || keptLookAtLaunch_) && (!restoration_->isLookRestored() || pendingOwner_.has_value());
}

bool AppState::showDocumentsRead() const {
    // The sync completes before its completion refreshes the lists here: a live state read on
    // the way (restored a turn earlier) finds the lists of before.
    const auto& show = sync_->currentShowId();
    return !show || (sync_->initialSyncCompleted() && cueListsReadFor_ == show);
}

bool AppState::showProgramsRead() const {
    // Signed out the copies kept here are all there is; a pull that missed the cloud leaves it
    // to the kept owner's wait.
    return !scenePrograms_->currentShowId() || scenePrograms_->programsRead() || sync_->pullMissed();
}

namespace {

// What an action can change on stage: the look, the master, the blackout and who plays.
struct StageAsItStands {
    std::vector<DMXFrame> looks;
    bool blackout = false;
    RGBColor color;
    float intensity = 0;
    std::optional<LookOwner> owner;
    std::optional<std::string> cueList;
    bool operator==(const StageAsItStands&) const = default;
};

StageAsItStands stageAsItStands(AppState& state, DMXStateManager& dmx) {
    StageAsItStands stage;
    DMXEngine& engine = dmx.dmxEngine();
    for (int universe = 0; universe < engine.universeCount(); ++universe)
        stage.looks.push_back(engine.lookFrame(universe));
    stage.blackout = engine.isBlackout();
    stage.color = dmx.globalColor();
    stage.intensity = dmx.globalIntensity();
    stage.owner = state.lookOwner();
    stage.cueList = state.cueListCoordinator().activeCueListId();
    return stage;
}

}  // namespace

void AppState::actOnStageAsItStands(const std::function<void()>& action) {
    if (!stageWaitOver_ || restoration_->isLookRestored() || restoration_->keepsStageOnReturn()) {
        action();
        return;
    }
    // Waiting for the show's look was given up, its restore still to come: what an action
    // changed is kept by that restore, as after any operator's action. One that changed
    // nothing (a press or a pick waiting for the list coming back, an undo with nothing to
    // undo) leaves the restore to bring the look back with its owner.
    const StageAsItStands before = stageAsItStands(*this, *dmxStateManager_);
    action();
    if (!restoration_->isLookRestored() && stageAsItStands(*this, *dmxStateManager_) != before) {
        restoration_->keepStageOnReturn();
        // A first sync that ended without reaching the cloud left the restore waiting for it;
        // the stage is the operator's now, kept (and pushed once the cloud is back) as theirs.
        if (sync_->initialSyncCompleted())
            restoration_->applyLocalFallbackAfterSync();
    }
}

void AppState::whenStageIsBack(std::function<void()> action, StageAct act) {
    // Back on stage, the look waits only for its owner's program: the operator's action does
    // not. One that takes the stage ends that wait, the owner going on without the program;
    // either acts at once.
    if (keptOwnerOnItsWay_ && pendingOwner_ && restoration_->isLookRestored() && showDocumentsRead()
        && showProgramsRead() && !(pendingOwner_->timeline && (timeline_->currentShowId() || sync_->currentShowId()) && !timeline_->hasLoaded())) {
        if (act != StageAct::takesIt && waitingForStage_.empty()) {
            // The stage is back: what the action calls in turn acts on it too, not waiting.
            // A pause or a resume reaches the owner coming back (setProgramPaused).
            // A write that would have paused a program playing (setChannel,
            // pauseScenePlaybackIfControlling) notes its channels for the late one.
            QPointer<AppState> self(this);
            const bool before = std::exchange(layingOverTheWait_, true);
            actOnStageAsItStands(action);
            if (self)
                layingOverTheWait_ = before;
            return;
        }
        QPointer<AppState> self(this);
        keptOwnerWaitOver();
        if (!self)
            return;
    }
    if (!stageOnItsWay()) {
        actOnStageAsItStands(action);
        return;
    }
    waitingForStage_.push_back(std::move(action));
    if (!stageWaitTask_)
        stageWaitTask_ = scheduler_->schedule(launchOutputHold, this, [this] {
            // Never back in time (no answer from the show): what waits acts on the stage as it is.
            stageWaitTask_ = 0;
            stageWaitOver_ = true;
            actOnStageAsItStands([this] { runActionsWaitingForStage(); });
            Q_EMIT changed();
        });
}

void AppState::runActionsWaitingForStage() {
    if (stageOnItsWay())
        return;
    keptOwnerOnItsWay_ = false;
    scheduler_->cancel(std::exchange(keptOwnerWaitTask_, 0));
    scheduler_->cancel(std::exchange(stageWaitTask_, 0));
    // In the order they came; one may start a wait of its own (a show switch).
    auto actions = std::exchange(waitingForStage_, {});
    for (std::size_t i = 0; i < actions.size(); ++i) {
        if (stageOnItsWay()) {
            for (std::size_t j = i; j < actions.size(); ++j)
                whenStageIsBack(std::move(actions[j]));
            return;
        }
        actions[i]();
    }
}

void AppState::feedVisualization() {
    // While the semantic test's detail is open the visualisation shows its fixture alone; once
    // it closes the rig stays, though the test keeps its fixture for the next visit.
    const auto& levelTwo = selectionManager_->activeLevelTwo();
    const bool testDetailOpen =
        levelTwo && std::holds_alternative<LevelTwoContent::SemanticTestDetail>(levelTwo->value);
    if (testDetailOpen && stage_ && stage_->semanticTestState().virtualFixture()) {
        stage_->semanticTestState().pushVirtualFixtureToVisualization(*this);
        return;
    }
    std::vector<PatchedFixture*> raw;
    raw.reserve(fixtures_.size());
    for (const auto& fixture : fixtures_)
        raw.push_back(fixture.get());
    dmxStateManager_->updateVisualization(raw, fixtureManager_->profiles());
}

std::vector<PatchedFixturePtr> AppState::selectedFixtures() const {
    const auto& selected = selectionManager_->selectedFixtureIds();
    std::vector<PatchedFixturePtr> result;
    for (const auto& fixture : fixtures_)
        if (selected.count(fixture->id()))
            result.push_back(fixture);
    return result;
}

// ---------------------------------------------------------------------------------------
// Published flags

void AppState::setActiveMidiBank(int bank) {
    if (std::exchange(activeMidiBank_, bank) != bank)
        Q_EMIT changed();
}
void AppState::setActiveBeatSource(BeatSource source) {
    if (std::exchange(activeBeatSource_, source) != source)
        Q_EMIT changed();
}
void AppState::setPreviewingSceneStep(bool previewing) {
    if (std::exchange(isPreviewingSceneStep_, previewing) != previewing)
        Q_EMIT changed();
}
void AppState::setEditingLayout(bool editing) {
    if (std::exchange(isEditingLayout_, editing) != editing)
        Q_EMIT changed();
}
void AppState::setSwitchingShow(bool switching) {
    if (std::exchange(isSwitchingShow_, switching) == switching)
        return;
    Q_EMIT isSwitchingShowChanged();
    Q_EMIT changed();
}
void AppState::setLastSyncError(std::optional<std::string> error) {
    if (lastSyncError_ == error)
        return;
    lastSyncError_ = std::move(error);
    Q_EMIT changed();
}
void AppState::setHoveredFixtureIds(std::set<std::string> ids) {
    if (hoveredFixtureIds_ == ids)
        return;
    hoveredFixtureIds_ = std::move(ids);
    Q_EMIT changed();
}
void AppState::setFlag(Flag which, bool value) {
    // The operator's own open or close wins over the opening the empty rig scheduled.
    if (which == Flag::showSceneAIChat)
        scheduler_->cancel(std::exchange(openAssistantTask_, 0));
    if (std::exchange(flags_[which], value) == value)
        return;
    if (which == Flag::showSceneAIChat)
        defaults_.setValue(QLatin1String(assistantOpenKey), value);
    Q_EMIT changed();
}

// ---------------------------------------------------------------------------------------
// Live services

void AppState::startServices() {
    // Guarded from the first request: a second one before the engine's set-up has run must not
    // start a second bridge or MIDI client.
    if (servicesStarted_ || dmxStateManager_->isEngineRunning())
        return;
    servicesStarted_ = true;
    std::vector<PatchedFixture*> raw;
    for (const auto& fixture : fixtures_)
        raw.push_back(fixture.get());
    QPointer<AppState> self(this);
    dmxStateManager_->start(raw, fixtureManager_->profiles(), [self] {
        if (!self)
            return;
        if (const auto hold = std::exchange(self->outputHoldPending_, std::nullopt);
            hold && self->dmxStateManager_->dmxEngine().isOutputHeld())
            self->holdOutput(*hold);
        self->restoration_->restoreFixturesOnEngineReady();
    });
    bridge_->start(*this);
    stageStream_->start(*this);
    midiManager_->start();
}

// ---------------------------------------------------------------------------------------
// Show switching

void AppState::switchToShow(const std::string& showId, const std::string& userId) {
    // The old show's last stage edits are stored before its layouts are put aside.
    stage_->layoutCoordinator().flushPendingSaves();
    const bool sameShow = lookShowId_ && *lookShowId_ == showId;
    const bool otherShow = lookShowId_ && !sameShow;
    // The kept look was acted on before its show was followed, once waiting for it was over:
    // the show's restore keeps what the operator did.
    const bool keptLookActedOn = !lookShowId_ && stageWaitOver_ && keptLookAtLaunch_ && keptShowId_ == showId
                                 && restoration_->keepsStageOnReturn();
    // The list last active at quit belongs to the show whose look was kept: another show comes
    // back with its own owner or none.
    if (otherShow || (!lookShowId_ && keptShowId_ && *keptShowId_ != showId))
        keptCueListId_.reset();
    lookShowId_ = showId;
    if (otherShow)
        leaveShowLook();
    // Following the same show again (a sign-in after a sign-out) leaves its program playing:
    // the look on stage is that show's.
    if (!sameShow && playback_->activeConfigId())
        playback_->deactivate();
    if (!sameShow)
        pendingOwner_.reset();
    if (!sync_->currentShowId() || *sync_->currentShowId() != showId || !sync_->initialSyncCompleted()) {
        setSwitchingShow(true);
        cueListsReadFor_.reset();
        const bool stageIsShows = sameShow && restoration_->isLookRestored();
        restoration_->reset();
        stageWaitOver_ = false;
        // Back to the show on stage: what plays there goes on, nothing kept is put over it.
        if (stageIsShows || keptLookActedOn)
            restoration_->keepStageOnReturn();
    } else {
        setSwitchingShow(false);
    }
    sync_->setCurrentShow(showId, userId);
    refreshFixtures();
    refreshScenes();
    refreshGroups();
    refreshCueLists();
    scenePrograms_->startSync(showId, userId);
    // The copy a sign-out plays from is the show's as it stands now, also when the sync was
    // already following it.
    keepShowPrograms();
    // What the show lists from here on is weighed against what it lists now.
    letGoOfDeletedPrograms();

    sizeEngineForShow();
    // Loads the show's patches and rebuilds the live backends.
    outputs_->setActiveShow(QString::fromStdString(showId));
    wireShowHandlers(showId);
}

void AppState::leaveShowLook() {
    // The look on stage is the old show's live state, for its return; then nothing of it may
    // reach the new show's outputs: no frame, no blackout to restore, no master of its own.
    // The new show's live state brings its own look, master and blackout. A look not back yet
    // is not the show's: its live state stays as it was.
    // Another device's look, unchanged here, is in its live state already as that device wrote it.
    if (restoration_->isLookRestored() && !lookKeeper_->lookIsAnotherDevices()) {
        lighting_->pushCurrentStateToCloud();
        lighting_->flushPendingPush();
    }
    // The dark stage between the two looks stays off the wire until the new show's is back.
    holdOutput(showSwitchOutputHold);
    if (cueListCoordinator_->activeCueListId())
        cueListCoordinator_->deactivate();
    if (showRunner_->isPlaying() || !showRunner_->layersByClip().empty())
        showRunner_->stop();
    if (playback_->activeConfigId())
        playback_->deactivate();
    dmxStateManager_->dmxEngine().clearAllUniverses();
    dmxStateManager_->setGlobalIntensity(1.0f);
    dmxStateManager_->setGlobalColor(RGBColor{0, 0, 0});
}

void AppState::sizeEngineForShow() {
    std::optional<RigTemplate> plan;
    if (const auto& show = shows_->currentShow())
        plan = show->rigTemplate;
    const int count = RigTemplate::engineUniverseCount(plan, dmxStateManager_->dmxEngine().universeCount());
    // A changed count resizes the engine and registers the patches of every universe it has.
    dmxStateManager_->showUniverseCountChanged(plan ? std::optional<int>(count) : std::nullopt);
    updateMasterChannels(*dmxStateManager_, fixtures_, fixtureManager_->profiles());
}

void AppState::followRigTemplate() {
    // Only the show being followed; a different show is sized by its switch.
    const auto& show = shows_->currentShow();
    if (show && sync_->currentShowId() == show->id)
        sizeEngineForShow();
}

void AppState::wireShowHandlers(const std::string& showId) {
    // The previous show's listener stops before the new one replaces it, so no command of the
    // old show is carried out after the switch.
    if (commandManager_)
        commandManager_->stopListening();
    auto commands = std::make_shared<CommandSyncHandler>(database_, wallClock_);
    commands->setListenerLifecycle(sync_->listenerLifecycle());
    commandManager_ = std::make_unique<FirebaseCommandManager>(std::move(commands), scheduler_);
    RemoteCommandHandlers::install(*commandManager_, *this);
    bindPlaybackToEngine();
    commandManager_->startListening(showId);
    Q_EMIT changed();
}

void AppState::stopShowSync() {
    setSwitchingShow(false);
    sync_->stopSync();
    scenePrograms_->stopSync();
    if (commandManager_)
        commandManager_->stopListening();
    commandManager_.reset();
    Q_EMIT changed();
}

void AppState::startHeadlessShowSync() {
    if (headlessShowSync_)
        return;
    QPointer<AppState> self(this);
    auto queueFollow = [self] {
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self)
                    self->followHeadlessShow();
            },
            Qt::QueuedConnection);
    };
    headlessShowSync_ = connect(shows_.get(), &ShowService::currentShowChanged, this, queueFollow);
    auto auth = AuthClient::shared();
    const int handle = auth->addStateListener([queueFollow](const std::optional<AuthUser>&) { queueFollow(); });
    connect(this, &QObject::destroyed, [auth, handle] { auth->removeStateListener(handle); });
    queueFollow();
}

void AppState::followHeadlessShow() {
    const auto& show = shows_->currentShow();
    const auto user = AuthClient::shared()->currentUser();
    if (show && !show->id.empty() && user) {
        if (lastHeadlessSyncedShowId_ == show->id)
            return;
        lastHeadlessSyncedShowId_ = show->id;
        switchToShow(show->id, user->uid);
        return;
    }
    if (lastHeadlessSyncedShowId_) {
        stopShowSync();
        lastHeadlessSyncedShowId_.reset();
    }
}

void AppState::handleRemoteCollectionChanged(SyncedCollection collection) {
    switch (collection) {
        case SyncedCollection::fixtures: {
            // A collaborator's patch edits move this machine's output as local ones do: a
            // re-address or mode change, an added fixture (at rest) and a removed one (dark).
            // The records are theirs, so nothing goes back. Not while a show is being switched
            // to: its look is being restored and the mirror may hold the show before.
            const bool follow = !isSwitchingShow_ && sync_->initialSyncCompleted();
            std::vector<std::unique_ptr<PatchedFixture>> before;
            if (follow)
                for (const auto& fixture : fixtures_)
                    before.push_back(std::make_unique<PatchedFixture>(fixture->attributes()));
            refreshFixtures();
            if (!follow)
                break;
            std::vector<std::pair<const PatchedFixture*, const PatchedFixture*>> moves;
            for (const auto& was : before) {
                const auto now = std::find_if(fixtures_.begin(), fixtures_.end(),
                                              [&](const PatchedFixturePtr& f) { return f->id() == was->id(); });
                if (now == fixtures_.end())
                    moves.emplace_back(was.get(), nullptr);
                else if (patchMoved(fixtureManager_->profiles(), *was, **now) || was->isEnabled() != (*now)->isEnabled())
                    moves.emplace_back(was.get(), now->get());
            }
            for (const auto& fixture : fixtures_)
                if (std::none_of(before.begin(), before.end(), [&](const auto& was) { return was->id() == fixture->id(); }))
                    moves.emplace_back(nullptr, fixture.get());
            if (!moves.empty())
                movePatchOutput(moves);
            break;
        }
        case SyncedCollection::scenes:
            refreshScenes();
            break;
        case SyncedCollection::cueLists:
            refreshCueLists();
            break;
    }
}

void AppState::handleInitialSyncCompleted() {
    refreshFixtures();
    refreshScenes();
    refreshGroups();
    refreshCueLists();
    stage_->layoutCoordinator().loadLayouts();
    restoration_->applyLocalFallbackAfterSync();
    setSwitchingShow(false);
    // The show's programs are the cloud's from now on: one they listed before and lack now was
    // deleted meanwhile.
    letGoOfDeletedPrograms();
    openAssistantIfRigEmpty();
}

void AppState::openAssistantIfRigEmpty() {
    if (!fixtures_.empty() || !assistant_->hasOpenAIKey())
        return;
    scheduler_->cancel(openAssistantTask_);
    openAssistantTask_ = scheduler_->schedule(openAssistantDelaySeconds, this, [this] {
        openAssistantTask_ = 0;
        setFlag(Flag::showSceneAIChat, true);
    });
}

// ---------------------------------------------------------------------------------------
// Fixture lifecycle

void AppState::clearChannels(const PatchedFixture& fixture, std::int64_t universe, bool whenProfileUnknownClearOne) {
    const auto profile = fixtureManager_->effectiveProfile(fixture);
    std::int64_t count = profile ? profile->channelCount : (whenProfileUnknownClearOne ? 1 : 0);
    const std::int64_t start = fixture.dmxAddress();
    if (count <= 0 || start < 1 || start > 512)
        return;
    count = std::min<std::int64_t>(count, 513 - start);
    // Through a blackout too: Restore must not bring back a fixture cleared in the dark.
    dmxStateManager_->dmxEngine().clearChannels(static_cast<int>(start), static_cast<int>(count), universeIndex(universe));
}

void AppState::writeDefaultChannels(const PatchedFixture& fixture) {
    const auto profile = fixtureManager_->effectiveProfile(fixture);
    if (!profile) {
        clearChannels(fixture, fixture.universe(), true);
        return;
    }
    const std::int64_t start = fixture.dmxAddress();
    if (profile->channelCount <= 0 || start < 1 || start > 512)
        return;
    auto bytes = profile->restingValues();
    bytes.resize(std::size_t(std::min<std::int64_t>(std::int64_t(bytes.size()), 513 - start)));
    // At once, crossfade or not; in the dark into what Restore brings back (position at once).
    // At rest is not by hand: what was set on those channels before the fixture came goes.
    DMXEngine& engine = dmxStateManager_->dmxEngine();
    engine.clearChannels(static_cast<int>(start), int(bytes.size()), universeIndex(fixture.universe()));
    engine.restoreChannels(static_cast<int>(start), bytes, universeIndex(fixture.universe()));
}

PatchedFixturePtr AppState::addFixture(const std::string& name, const std::string& profileId, std::int64_t dmxAddress,
                                       const std::optional<std::string>& selectedModeId,
                                       const std::optional<FixtureSettingsContainer>& settings,
                                       std::int64_t universe) {
    FixtureCategory category = FixtureCategory::parLight;
    if (auto it = fixtureManager_->profiles().find(profileId); it != fixtureManager_->profiles().end())
        category = it->second.category;
    const FixtureSettingsContainer effective = settings ? *settings : FixtureSettingsContainer::defaultSettings(category);
    // A name another fixture has becomes the next free one (the result carries it): programs
    // find fixtures by name. The store also holds fixtures added earlier in the same batch,
    // before a refresh.
    std::set<std::string> taken;
    for (const auto& fixture : fixtures_)
        taken.insert(fixture->name());
    try {
        for (const auto& record : store_.fetchAll(patchedFixtureEntityName))
            taken.insert(patchedFixtureAttributes(record).name);
    } catch (const std::exception& e) {
        storeLog().error(QStringLiteral("LocalObjectStore fetch failed in addFixture(): %1").arg(QString::fromUtf8(e.what())));
    }
    auto fixture = std::make_shared<PatchedFixture>(
        QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(), freeFixtureName(name, taken), profileId, dmxAddress,
        universe, true, effective, selectedModeId);
    sync_->addFixture(*fixture);
    // It goes out at rest as its profile defines it: a head pointing level rather than at an
    // extreme, a bar's masters up.
    writeDefaultChannels(*fixture);
    // Over a fixture the program plays, the step is written again: its values beat that rest.
    if (playback_->activeConfigId() && arrivesOverPlayed(playback_->boundFixtures(), {fixture.get()}, fixtureManager_->profiles())) {
        DMXEngine& engine = dmxStateManager_->dmxEngine();
        playback_->reapplyCurrentStep(crossfadeTimeLeft(engine));
        keepStepThroughTheDark(engine, *playback_, footprintMasks({fixture.get()}, fixtureManager_->profiles()));
    }
    return fixture;
}

void AppState::changeFixtureUniverse(PatchedFixture& fixture, std::int64_t universe) {
    if (fixture.universe() == universe)
        return;
    updateFixturePatch(fixture, [universe](PatchedFixture& target) { target.setUniverse(universe); });
}

void AppState::updateFixturePatch(PatchedFixture& fixture, const std::function<void(PatchedFixture&)>& change) {
    const PatchedFixture before(fixture.attributes());
    if (change)
        change(fixture);
    if (patchMoved(fixtureManager_->profiles(), before, fixture) || before.isEnabled() != fixture.isEnabled())
        movePatchOutput({{&before, &fixture}});
    sync_->trackFixtureChange(fixture);
    sync_->save();
    refreshFixtures();
}

void AppState::vacateFootprints(const std::vector<const PatchedFixture*>& leaving,
                                const std::vector<const PatchedFixture*>& arriving) {
    DMXEngine& engine = dmxStateManager_->dmxEngine();
    struct Footprint {
        const PatchedFixture* fixture;
        int universe;
        std::int64_t start, end;
        std::shared_ptr<const FixtureProfile> profile;
    };
    const auto footprintOf = [&](const PatchedFixture& fixture, bool whenProfileUnknownOne) -> std::optional<Footprint> {
        auto profile = fixtureManager_->effectiveProfile(fixture);
        const std::int64_t start = fixture.dmxAddress();
        const std::int64_t count = profile ? profile->channelCount : (whenProfileUnknownOne ? 1 : 0);
        if (count <= 0 || start < DMXConstants::minChannel || start > DMXConstants::maxChannel)
            return std::nullopt;
        return Footprint{&fixture, universeIndex(fixture.universe()), start,
                         std::min<std::int64_t>(start + count - 1, DMXConstants::maxChannel), std::move(profile)};
    };
    std::set<std::string> passing, removed;
    for (const auto* fixture : leaving)
        passing.insert(fixture->id());
    removed = passing;
    std::vector<Footprint> written, staying;
    for (const auto* fixture : arriving) {
        passing.insert(fixture->id());
        removed.erase(fixture->id());
        if (auto footprint = footprintOf(*fixture, false))
            written.push_back(std::move(*footprint));
    }
    // Where a leaving fixture shares addresses with one that stays, what is shown there is the
    // staying one's too. Unless a player of the leaving one put it there, it is left as it stands
    // (a hand look, a recalled scene). Otherwise it goes (the staying one rests), and the players
    // of the staying one put its own values back over it (below, and the clips' refit).
    const auto played = [plays = playedByAnyPlayer(fixturesPlayed(playback_->boundFixtures()), *playback_, programPlays_, *showRunner_)](
                            const std::string& id) { return plays.contains(id); };
    // A playing program lets go of a removed fixture first: its steps (the one put back
    // below and every later one) would otherwise light the old footprint again.
    if (!removed.empty())
        playback_->releaseFixtures(removed);
    for (const auto& fixture : fixtures_)
        if (fixture && fixture->isEnabled() && !passing.contains(fixture->id()))
            if (auto footprint = footprintOf(*fixture, false); footprint && footprint->profile)
                staying.push_back(std::move(*footprint));
    const auto covering = [](const std::vector<Footprint>& footprints, int universe, std::int64_t address) -> const Footprint* {
        for (const auto& footprint : footprints)
            if (footprint.universe == universe && address >= footprint.start && address <= footprint.end)
                return &footprint;
        return nullptr;
    };
    bool rested = false;
    std::map<int, DMXEngine::ChannelMask> restedHere;
    // A staying fixture the program plays goes on on its own course where a leaving one shared
    // its channels (the shown value may be the leaving one's), rather than from its rest.
    std::set<std::string> stayingIds;
    for (const auto& footprint : staying)
        stayingIds.insert(footprint.fixture->id());
    const auto stayingCourses = leaving.empty() ? decltype(playback_->ownCourseOf({})){} : playback_->ownCourseOf(stayingIds);
    for (const auto* fixture : leaving) {
        // Only enabled or disabled: it still listens where it did.
        if (std::any_of(arriving.begin(), arriving.end(),
                        [&](const PatchedFixture* now) { return now->id() == fixture->id() && !patchMoved(fixtureManager_->profiles(), *fixture, *now); }))
            continue;
        const auto footprint = footprintOf(*fixture, true);
        if (!footprint)
            continue;
        for (std::int64_t address = footprint->start; address <= footprint->end; ++address) {
            if (covering(written, footprint->universe, address))
                continue;  // the caller writes a moved fixture's new footprint
            const Footprint* other = covering(staying, footprint->universe, address);
            if (other && !played(fixture->id()))
                continue;
            // Through a blackout too: Restore must not bring back a fixture cleared in the dark.
            engine.clearChannels(int(address), 1, footprint->universe);
            std::uint8_t left = 0;
            const auto stayingCourse = other ? stayingCourses.find(other->fixture->id()) : stayingCourses.end();
            const int offset = int(address - (other ? other->start : 0));
            if (stayingCourse != stayingCourses.end() && stayingCourse->second.now.contains(offset)) {
                const std::uint8_t value[1] = {stayingCourse->second.now.at(offset)};
                engine.restoreChannels(int(address), value, footprint->universe);
                left = stayingCourse->second.target.at(offset);
                // A fade under way goes on from there to its end.
                if (!engine.isBlackout())
                    if (const auto buffer = engine.universeBuffer(footprint->universe)) {
                        std::lock_guard guard(buffer->stateLock);
                        buffer->writeChannelLocked(int(address), left);
                        buffer->frameDataDirty = true;
                    }
                rested = true;
                restedHere[footprint->universe].set(std::size_t(address));
            } else if (other) {
                const auto rest = other->profile->restingValues();
                const std::size_t offset = std::size_t(address - other->start);
                if (offset < rest.size() && rest[offset] != 0) {
                    left = rest[offset];
                    const std::uint8_t value[1] = {left};
                    engine.restoreChannels(int(address), value, footprint->universe);
                }
                rested = true;
                restedHere[footprint->universe].set(std::size_t(address));
            }
            // Nor does an undo bring back what the fixture had there.
            lighting_->vacateInUndoHistory(footprint->universe, int(address), left);
        }
    }
    if (rested && playback_->activeConfigId()) {
        // A fade under way (a cue's crossfade, a step's fade) goes on over the time it has left.
        playback_->reapplyCurrentStep(crossfadeTimeLeft(engine));
        keepStepThroughTheDark(engine, *playback_, restedHere);
    }
}

void AppState::movePatchOutput(const std::vector<std::pair<const PatchedFixture*, const PatchedFixture*>>& moves) {
    // Nothing is left sending where no fixture listens any more, and each fixture starts from
    // rest where it listens now, not from what another fixture or mode left there. Every old
    // footprint is cleared first: fixtures that swap places keep their new rest. A fixture that
    // only moved keeps its own look (a cue's, a program's step, what was set by hand on it):
    // read before any footprint is cleared, put where it listens now.
    DMXEngine& engine = dmxStateManager_->dmxEngine();
    struct Carried {
        std::vector<std::uint8_t> look;
        std::vector<bool> byHand;
        // Where a crossfade under way was taking it, and the time that fade has left.
        std::vector<std::uint8_t> target;
        double fadeLeft = 0;
    };
    std::map<const PatchedFixture*, Carried> carried;
    std::map<int, DMXFrame> looks;
    std::map<int, DMXEngine::ChannelMask> marks;
    std::map<int, std::optional<DMXEngine::CrossfadeCourse>> courses;
    // Where a moved fixture shared addresses with one that stays and is played, what is shown
    // there may be the staying one's: one nothing plays takes its own rest from there instead;
    // one played has its own values put back by its players below (a program's step, a clip's
    // refit). A hand look or a recalled scene there is the moved fixture's too and goes with it.
    std::set<std::string> moving;
    for (const auto& [before, after] : moves)
        for (const PatchedFixture* fixture : {before, after})
            if (fixture)
                moving.insert(fixture->id());
    std::vector<const PatchedFixture*> othersPlayed;
    const auto plays = playedByAnyPlayer(fixturesPlayed(playback_->boundFixtures()), *playback_, programPlays_, *showRunner_);
    for (const auto& fixture : fixtures_)
        if (fixture && fixture->isEnabled() && !moving.contains(fixture->id()) && plays.contains(fixture->id()))
            othersPlayed.push_back(fixture.get());
    const auto othersPlayedAt = footprintMasks(othersPlayed, fixtureManager_->profiles());
    std::set<std::string> sharedWithPlayed;
    // Where another played fixture won a shared channel, the shown value is the other's: a mover
    // the program plays takes its own course there instead (where its own fade stands).
    std::set<std::string> movers;
    for (const auto& [before, after] : moves)
        if (before && after)
            movers.insert(before->id());
    const auto ownCourses = playback_->ownCourseOf(movers);
    for (const auto& [before, after] : moves) {
        if (!before || !after || !sameMode(fixtureManager_->profiles(), *before, *after))
            continue;
        const auto profile = fixtureManager_->effectiveProfile(*before);
        const std::int64_t start = before->dmxAddress();
        if (!profile || profile->channelCount <= 0 || start < DMXConstants::minChannel || start > DMXConstants::maxChannel)
            continue;
        const int universe = universeIndex(before->universe());
        if (!looks.count(universe)) {
            looks.emplace(universe, engine.lookFrame(universe));
            marks.emplace(universe, engine.byHandChannels(universe));
            courses.emplace(universe, engine.crossfadeCourse(universe));
        }
        Carried c;
        const auto& course = courses[universe];
        if (course && course->remaining > 0)
            c.fadeLeft = course->remaining;
        const std::int64_t end = std::min<std::int64_t>(start + profile->channelCount - 1, DMXConstants::maxChannel);
        const auto others = othersPlayedAt.find(universe);
        // Only enabled or disabled, it stays where it is, and so does what is shown there.
        const bool moved = patchMoved(fixtureManager_->profiles(), *before, *after);
        const bool played = plays.contains(before->id());
        const auto rest = profile->restingValues();
        const auto ownCourse = ownCourses.find(before->id());
        for (std::int64_t address = start; address <= end; ++address) {
            const bool byHand = marks[universe].test(std::size_t(address));
            const std::size_t offset = std::size_t(address - start);
            const bool shared = moved && others != othersPlayedAt.end() && others->second.test(std::size_t(address));
            const bool theirs = shared && !played && !byHand;
            const std::uint8_t own = offset < rest.size() ? rest[offset] : 0;
            std::optional<std::pair<std::uint8_t, std::uint8_t>> mine;  // its own value now, and its end
            if (shared && played && !byHand && ownCourse != ownCourses.end())
                if (const auto now = ownCourse->second.now.find(int(offset)); now != ownCourse->second.now.end())
                    mine.emplace(now->second, ownCourse->second.target.at(int(offset)));
            c.look.push_back(theirs ? own : mine ? mine->first : looks[universe].channel(int(address)));
            c.byHand.push_back(byHand);
            if (c.fadeLeft > 0)
                c.target.push_back(theirs ? own : mine ? mine->second : course->target.channel(int(address)));
            if (shared && played)
                sharedWithPlayed.insert(after->id());
        }
        carried.emplace(after, std::move(c));
    }
    // A fade under way goes on over the time it has left once the programs are put right below.
    const double fadeLeft = crossfadeTimeLeft(engine);
    // The undo history follows the patch as the stage does: a moved fixture's look moves with
    // it, and one whose channels mean something else now (another mode or profile) rests there,
    // so an undo never puts bytes on channels that mean something else.
    struct HistoryMove {
        int fromUniverse = -1;
        std::int64_t from = 0;
        int toUniverse = 0;
        std::int64_t to = 0;
        std::vector<std::uint8_t> rest;  // empty: carried from `from`
        std::size_t count = 0;
    };
    std::vector<HistoryMove> historyMoves;
    for (const auto& [before, after] : moves) {
        if (!after || after->dmxAddress() < DMXConstants::minChannel || after->dmxAddress() > DMXConstants::maxChannel)
            continue;
        HistoryMove move{-1, 0, universeIndex(after->universe()), after->dmxAddress(), {}, 0};
        if (const auto found = carried.find(after); found != carried.end() && before) {
            move.fromUniverse = universeIndex(before->universe());
            move.from = before->dmxAddress();
            move.count = found->second.look.size();
        } else if (const auto profile = fixtureManager_->effectiveProfile(*after)) {
            move.rest = profile->restingValues();
            move.count = move.rest.size();
        }
        move.count = std::size_t(std::min<std::int64_t>(std::int64_t(move.count), DMXConstants::maxChannel - move.to + 1));
        if (move.count > 0)
            historyMoves.push_back(std::move(move));
    }
    if (!historyMoves.empty())
        lighting_->editUndoHistory([&](std::vector<DMXFrame>& looks, std::vector<DMXEngine::ChannelMask>& byHand) {
            // Every fixture's bytes are read before any is written: fixtures may swap places.
            std::vector<std::pair<std::vector<std::uint8_t>, std::vector<bool>>> taken;
            for (const HistoryMove& move : historyMoves) {
                std::vector<std::uint8_t> bytes(move.count, 0);
                std::vector<bool> marks(move.count, false);
                for (std::size_t i = 0; i < move.count; ++i) {
                    if (!move.rest.empty()) {
                        bytes[i] = move.rest[i];
                        continue;
                    }
                    const std::int64_t address = move.from + std::int64_t(i);
                    if (move.fromUniverse < 0 || move.fromUniverse >= int(looks.size()) || address > DMXConstants::maxChannel)
                        continue;
                    bytes[i] = looks[std::size_t(move.fromUniverse)].channel(int(address));
                    marks[i] = move.fromUniverse < int(byHand.size()) && byHand[std::size_t(move.fromUniverse)].test(std::size_t(address));
                }
                taken.emplace_back(std::move(bytes), std::move(marks));
            }
            for (std::size_t m = 0; m < historyMoves.size(); ++m) {
                const HistoryMove& move = historyMoves[m];
                if (move.toUniverse < 0 || move.toUniverse >= int(looks.size()))
                    continue;
                for (std::size_t i = 0; i < move.count; ++i) {
                    const int address = int(move.to + std::int64_t(i));
                    looks[std::size_t(move.toUniverse)].setChannel(address, taken[m].first[i]);
                    if (move.toUniverse < int(byHand.size()))
                        byHand[std::size_t(move.toUniverse)].set(std::size_t(address), taken[m].second[i]);
                }
            }
        });
    std::vector<const PatchedFixture*> leaving, arriving;
    for (const auto& [before, after] : moves) {
        if (before)
            leaving.push_back(before);
        if (after)
            arriving.push_back(after);
    }
    vacateFootprints(leaving, arriving);
    for (const auto& [before, after] : moves) {
        if (!after)
            continue;
        const auto found = carried.find(after);
        const std::int64_t start = after->dmxAddress();
        if (found == carried.end() || start < DMXConstants::minChannel || start > DMXConstants::maxChannel) {
            if (!before || patchMoved(fixtureManager_->profiles(), *before, *after))  // not only enabled or disabled
                writeDefaultChannels(*after);
            continue;
        }
        auto look = found->second.look;
        look.resize(std::size_t(std::min<std::int64_t>(std::int64_t(look.size()), DMXConstants::maxChannel - start + 1)));
        const int universe = universeIndex(after->universe());
        // At once, crossfade or not; in the dark into what Restore brings back.
        engine.restoreChannels(int(start), look, universe);
        auto mask = engine.byHandChannels(universe);
        for (std::size_t i = 0; i < look.size(); ++i)
            mask.set(std::size_t(start) + i, found->second.byHand[i]);
        engine.setByHandChannels(mask, universe);
        // A fade under way there goes on to its end here, driven by a program or not (a scene's
        // recall, a colour set by hand over a fade time): it joins the fade running in this
        // universe, or runs over the time it had left.
        if (found->second.fadeLeft > 0 && !engine.isBlackout()) {
            const auto& target = found->second.target;
            const auto writeTargets = [&](DMXUniverseBuffer& buffer) {
                for (std::size_t i = 0; i < look.size(); ++i)
                    buffer.writeChannelLocked(int(start + std::int64_t(i)), target[i]);
                buffer.frameDataDirty = true;
            };
            if (engine.crossfadeCourse(universe)) {
                if (const auto buffer = engine.universeBuffer(universe)) {
                    std::lock_guard guard(buffer->stateLock);
                    writeTargets(*buffer);
                }
            } else {
                engine.beginTransition(universe, found->second.fadeLeft, writeTargets);
            }
        }
    }
    // A program playing a moved fixture plays it where it listens now; one whose footprint
    // changed (another mode or profile) shows its step there at once rather than at its next,
    // and so does one enabled again (its slots skipped it while it was disabled).
    if (playback_->activeConfigId()) {
        const auto& bound = playback_->boundFixtures();
        bool reapply = false, rebind = false;
        for (const auto& [before, after] : moves)
            if (after && std::any_of(bound.begin(), bound.end(), [&](const PatchedFixturePtr& f) { return f && f->id() == after->id(); })) {
                rebind = true;
                // A moved fixture carried its look as it stood mid-fade: the fade goes on there.
                // One that shared addresses with another played fixture takes its own values.
                reapply = reapply || !carried.count(after) || fadeLeft > 0 || (before && before->isEnabled() != after->isEnabled())
                          || sharedWithPlayed.contains(after->id());
            }
        // A fixture arriving where one the program plays listens starts from its rest there, over
        // the played one's look: the step is written again, as a step's value beats a rest.
        if (!reapply) {
            std::vector<const PatchedFixture*> arrived;
            for (const auto& [before, after] : moves)
                if (after && after->isEnabled()
                    && (!before || patchMoved(fixtureManager_->profiles(), *before, *after) || !before->isEnabled()))
                    arrived.push_back(after);
            reapply = arrivesOverPlayed(bound, arrived, fixtureManager_->profiles());
        }
        // The slots take their fixtures in address order among those enabled: a move or an
        // enable can leave out one they played, or take in one they did not. What they let go
        // of rests, as a removal leaves it; what they take in shows the step at once.
        // The refresh that follows finds what they play already followed.
        if (rebind) {
            std::vector<PatchedFixturePtr> then = bound;
            for (auto& fixture : then)
                for (const auto& [before, after] : moves)
                    if (fixture && before && after && fixture->id() == after->id())
                        fixture = std::make_shared<PatchedFixture>(before->attributes());
            const bool tookIn = followSlots(fixturesPlayed(then));
            reapply = reapply || tookIn;
            playback_->refreshAddresses();
        }
        if (reapply) {
            playback_->reapplyCurrentStep(fadeLeft);
            // What the slots let go of rested, over what a fixture they still play shares.
            std::vector<const PatchedFixture*> touched;
            for (const auto& [before, after] : moves)
                for (const PatchedFixture* fixture : {before, after})
                    if (fixture)
                        touched.push_back(fixture);
            keepStepThroughTheDark(engine, *playback_, footprintMasks(touched, fixtureManager_->profiles()));
        }
    }
    // So does every clip of the show timeline, over the footprints just written.
    std::set<std::string> removed;
    for (const auto& [before, after] : moves)
        if (before && !after)
            removed.insert(before->id());
    showRunner_->refitLayers(removed, moves);
}

void AppState::setFixturesEnabled(const std::vector<std::string>& fixtureIds, bool enabled) {
    const std::set<std::string> wanted(fixtureIds.begin(), fixtureIds.end());
    std::vector<std::unique_ptr<PatchedFixture>> before;
    for (const auto& fixture : fixtures_)
        if (wanted.contains(fixture->id()) && fixture->isEnabled() != enabled)
            before.push_back(std::make_unique<PatchedFixture>(fixture->attributes()));
    // The stored records, not the mirror: a fixture added since the last refresh counts too.
    for (const auto& fixture : fetchPatchedFixtures(store_)) {
        if (!wanted.count(fixture->id()))
            continue;
        fixture->setIsEnabled(enabled);
        sync_->trackFixtureChange(*fixture);
    }
    sync_->save();
    refreshFixtures();
    // What plays a fixture enabled again puts its step back over it at once, as a relaunch
    // would show it, rather than what stood there when it was disabled.
    std::vector<std::pair<const PatchedFixture*, const PatchedFixture*>> changed;
    for (const auto& was : before)
        for (const auto& fixture : fixtures_)
            if (fixture->id() == was->id() && fixture->isEnabled() == enabled)
                changed.emplace_back(was.get(), fixture.get());
    if (!changed.empty())
        movePatchOutput(changed);
}

void AppState::removeFixture(const std::string& fixtureId) {
    std::optional<StoreRecord> record;
    try {
        record = store_.fetch(patchedFixtureEntityName, QString::fromStdString(fixtureId));
    } catch (const std::exception& e) {
        storeLog().error(QStringLiteral("LocalObjectStore fetch failed in removeFixture(_:): %1")
                             .arg(QString::fromUtf8(e.what())));
    }
    if (record) {
        try {
            const PatchedFixture fixture(patchedFixtureAttributes(*record));
            // Its channels go dark as a new fixture's do: a removed laser or strobe would
            // otherwise run on with nothing left to switch it off.
            vacateFootprints({&fixture}, {});
            // So does every clip of the show timeline: what a clip still plays there goes out
            // over the cleared footprint.
            showRunner_->refitLayers({fixture.id()});
            sync_->deleteFixture(fixture);
        } catch (const std::exception& e) {
            storeLog().error(QStringLiteral("LocalObjectStore fetch failed in removeFixture(_:): %1")
                                 .arg(QString::fromUtf8(e.what())));
        }
    }
    // The active layout forgets the fixture's place; other layouts keep theirs.
    LayoutCoordinator& layouts = stage_->layoutCoordinator();
    if (const auto activeId = layouts.activeLayoutId()) {
        const auto& stored = layouts.stageLayouts();
        const auto active = std::find_if(stored.begin(), stored.end(),
                                         [&](const StageLayout& layout) { return layout.id == *activeId; });
        if (active != stored.end()) {
            StageLayout cleaned = *active;
            cleaned.removePosition(fixtureId);
            layouts.setActiveLayout(cleaned);
        }
    }
    // Every group loses the id (and is stamped, as its setter does); scenes drop its entry.
    for (const auto& group : fixtureGroups_) {
        auto ids = group->fixtureIds();
        ids.erase(std::remove(ids.begin(), ids.end(), fixtureId), ids.end());
        group->setFixtureIds(ids);
        storeFixtureGroup(store_, *group);
    }
    for (const auto& scene : scenes_) {
        auto states = scene->fixtureStates();
        if (states.erase(fixtureId) == 0)
            continue;
        scene->setFixtureStates(states);
        storeLightingScene(store_, *scene);
        sync_->trackSceneChange(scene->id());
    }
    sync_->save();
    refreshFixtures();
    refreshGroups();
    refreshScenes();
}

// ---------------------------------------------------------------------------------------
// Termination

void AppState::saveDMXStateForTermination() {
    // The look on stage now, into the defaults the launch's restoration reads and into the
    // show's live state (written at once, not after the push interval). A look still being
    // restored is not the show's yet: the copies kept before stay.
    // The clips' look goes out at the compositor's passes: the wire stands where the last one
    // put it, however long the quit took to come (the window closing first).
    if (showRunner_->isPlaying() && !showRunner_->isPaused())
        clipsStoodFor_ = compositor_->sinceLastPass().value_or(0.0);
    lookKeeper_->keepNow();
    lighting_->flushPendingPush();
    // Both copies carry any crossfade under way; from here the frame last sent stays.
    dmxStateManager_->dmxEngine().holdSentFrames();
}

void AppState::leaveStageAtQuit(std::function<void()> pushed) {
    // The engine's last frame is the look just kept: nodes that hold their last frame hold it.
    if (dmxStateManager_->isEngineRunning())
        dmxStateManager_->shutdown();
    lookKeeper_->mayKeep = [] { return false; };
    lighting_->endPushes();
    lighting_->whenPushesWritten(std::move(pushed));
}

bool AppState::continueKeptShowSignedOut() {
    if (lookShowId_ || sync_->currentShowId() || !DMXStateStorage::autoRestoreEnabled(defaults_))
        return false;
    const auto saved = DMXStateStorage::load(defaults_);
    if (!saved || !saved->showId || saved->showId->empty())
        return false;
    const std::string showId = *saved->showId;
    appStateLog().info(QStringLiteral("[AppState] Signed out: the kept show %1 stays on stage").arg(QString::fromStdString(showId)));
    lookShowId_ = showId;
    // The show's rig template is not read without a sign-in: the engine keeps the size it had.
    if (saved->universeCount)
        dmxStateManager_->showUniverseCountChanged(saved->universeCount);
    updateMasterChannels(*dmxStateManager_, fixtures_, fixtureManager_->profiles());
    outputs_->setActiveShow(QString::fromStdString(showId));
    auto kept = scenePrograms_->keptPrograms(showId);
    showPrograms_ = ShowPrograms{showId, std::move(kept.configs), std::move(kept.bindings), timeline_->keptTimeline(showId)};
    // The look itself comes back with the engine (restoreFixturesOnEngineReady), and what made
    // it with the look, from the cue lists and programs kept here; unless the operator already
    // plays something of their own (a list merely selected, brought back at no cue, is not that).
    if (!playback_->activeConfigId() && !showRunner_->isPlaying())
        restoration_->restoreOwnerWithLook(DMXStateStorage::keptOwner(defaults_, *saved).owner);
    // The engine put the look back already: it is whole now, with its owner.
    if (restoration_->isLookRestored())
        endOutputHold();
    Q_EMIT changed();
    return true;
}

void AppState::holdOutputUntilLookRestored(double seconds) {
    if (!restoration_->isLookRestored())
        holdOutput(seconds);
}

void AppState::endOutputHold() {
    scheduler_->cancel(std::exchange(outputHoldTask_, 0));
    outputHoldPending_.reset();
    dmxStateManager_->dmxEngine().releaseOutput();
}

bool AppState::keptLookAwaitsItsShow() const {
    return restoration_->isLookRestored() && !lookShowId_ && keptLookAtLaunch_;
}

void AppState::holdOutput(double seconds) {
    DMXEngine& engine = dmxStateManager_->dmxEngine();
    engine.holdOutput();
    scheduler_->cancel(std::exchange(outputHoldTask_, 0));
    // The time runs from when the engine sends: a long wait at sign-in uses none of it.
    if (!dmxStateManager_->isEngineRunning()) {
        outputHoldPending_ = seconds;
        return;
    }
    outputHoldPending_.reset();
    // A cloud slow to answer holds no more than it would take to answer: the show's look kept
    // here goes out then. A show whose look never comes (no sign-in, no answer) still gets its
    // output.
    const double grace = std::min(seconds, keptLookGrace);
    // The wire goes on with what is on stage, and so do the views.
    const auto release = [this] {
        outputHoldTask_ = 0;
        dmxStateManager_->dmxEngine().releaseOutput();
        showStageInTheViews();
        Q_EMIT changed();
    };
    outputHoldTask_ = scheduler_->schedule(grace, this, [this, release, rest = seconds - grace] {
        outputHoldTask_ = 0;
        if (rest > 0 && !keptLookAwaitsItsShow() && !restoration_->putKeptLookMeanwhile()) {
            outputHoldTask_ = scheduler_->schedule(rest, this, release);
            return;
        }
        release();
    });
}

bool AppState::isOutputHeld() const { return dmxStateManager_->dmxEngine().isOutputHeld(); }

void AppState::showStageInTheViews() {
    if (!visualization_->isRunning())
        return;
    // Frames the engine published before the look came back go first, or the next poll would
    // hand the views that older stage after this one.
    dmxStateManager_->deliverPendingFrames();
    DMXEngine& engine = dmxStateManager_->dmxEngine();
    for (int universe = 0; universe < engine.universeCount(); ++universe) {
        const DMXFrame sent = engine.sentFrame(universe);
        visualization_->setChannels(std::vector<std::uint8_t>(sent.channels().begin(), sent.channels().end()), universe);
    }
    visualization_->updateSnapshot();
}

}  // namespace velumbra
