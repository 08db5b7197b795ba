#include "state/midi_hookup.h"

#include "dmx/engine/dmx_state_manager.h"
#include "inputs/midi_action_executor.h"
#include "inputs/midi_device_catalog.h"
#include "inputs/midi_mapping_store.h"
#include "show/console/virtual_console_store.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/scenes/cue_list_coordinator.h"
#include "show/scenes/lighting_coordinator.h"
#include "state/app_state.h"
#include "state/scene_config_sync_service.h"
#include "state/state_restoration_coordinator.h"

#include <QMetaObject>

#include <utility>

namespace velumbra {

namespace {

using Key = MIDITrigger::TriggerKey;

MIDIMapping newMapping(MIDITrigger trigger, MIDIMappingAction action, std::optional<std::string> label) {
    MIDIMapping mapping;
    mapping.id = QUuid::createUuid();
    mapping.trigger = std::move(trigger);
    mapping.action = std::move(action);
    mapping.label = std::move(label);
    mapping.updatedAt = Timestamp::now();
    return mapping;
}

// Where simulateEvent's caller waits while the manager handles its event; what that event
// captures takes it. Main thread only.
struct CaptureWaiter {
    StoreWriteDone kept;
    bool captured = false;
};
CaptureWaiter* captureWaiter = nullptr;

// Whoever waits for a learnt mapping's save hears once: from the store, or, when the state goes
// before the store took it (a quit), at once.
struct SaveAnswer {
    StoreWriteDone done;
    ~SaveAnswer() {
        if (done)
            done(std::string(MIDIMappingStore::quitBeforeSavedMessage));
    }
};

// The store takes the mapping on a later turn, after the callback has returned.
void upsertLater(AppState& state, MIDIMapping mapping) {
    auto answer = std::make_shared<SaveAnswer>();
    if (captureWaiter) {
        answer->done = std::exchange(captureWaiter->kept, {});
        captureWaiter->captured = true;
    }
    QPointer<AppState> weak(&state);
    QMetaObject::invokeMethod(
        &state,
        [weak, mapping = std::move(mapping), answer] {
            if (weak)
                weak->midiMappingStore().upsert(mapping, std::exchange(answer->done, {}));
        },
        Qt::QueuedConnection);
}

}  // namespace

std::optional<MIDIMapping> MIDIHookup::learnedMapping(const MIDILearnTarget& target, const MIDIEvent& event) {
    std::optional<Key> key;
    if (const auto* on = event.as<MIDIEvent::NoteOn>())
        key = Key::note(on->channel, on->note);
    else if (const auto* cc = event.as<MIDIEvent::ControlChange>())
        key = Key::controlChange(cc->channel, cc->controller);
    if (!key)
        return std::nullopt;
    const bool pad = target.kind == MIDILearnTarget::Kind::pad;
    MIDITrigger trigger{midiDeviceModelRawValue(target.deviceModel), *key,
                        pad ? std::optional<std::int64_t>(target.bank) : std::nullopt};
    auto action = pad ? MIDIMappingAction::simple(MIDIMappingAction::Kind::goNextCue)
                      : MIDIMappingAction::globalIntensity(MIDIValueAxis{0, 1, false});
    return newMapping(std::move(trigger), std::move(action), std::nullopt);
}

std::optional<MIDIMapping> MIDIHookup::boundMapping(const PendingActionBind& bind, const MIDIEvent& event,
                                                    const MIDIDeviceInfo& device) {
    const MIDIDeviceModel model = device.modelHint;
    MIDITrigger trigger;
    trigger.deviceModel = midiDeviceModelRawValue(model);
    if (const auto* cc = event.as<MIDIEvent::ControlChange>()) {
        trigger.key = Key::controlChange(cc->channel, cc->controller);
    } else if (const auto* on = event.as<MIDIEvent::NoteOn>()) {
        trigger.key = Key::note(on->channel, on->note);
        if (const auto layout = MIDIDeviceCatalog::layout(model))
            if (const auto pad = layout->locatePad(on->note))
                trigger.bank = pad->bank;
    } else {
        return std::nullopt;
    }
    return newMapping(std::move(trigger), bind.action, bind.label);
}

namespace {

void act(AppState& state, const MIDIEvent& event, const MIDIDeviceInfo& device) {
    const MIDIDeviceModel model = device.modelHint;
    if (const auto* on = event.as<MIDIEvent::NoteOn>())
        if (const auto layout = MIDIDeviceCatalog::layout(model))
            if (const auto pad = layout->locatePad(on->note); pad && pad->bank != state.activeMidiBank())
                state.setActiveMidiBank(pad->bank);
    const std::string modelText = midiDeviceModelRawValue(model);
    std::optional<MIDIMapping> mapping;
    const MIDIMappingStore& store = state.midiMappingStore();
    if (const auto* cc = event.as<MIDIEvent::ControlChange>())
        mapping = store.mappingForTrigger({modelText, Key::controlChange(cc->channel, cc->controller), std::nullopt});
    else if (const auto* pc = event.as<MIDIEvent::ProgramChange>())
        mapping = store.mappingForTrigger({modelText, Key::programChange(pc->channel, pc->program), std::nullopt});
    else
        mapping = store.resolveMapping(event, model, state.activeMidiBank());
    if (!mapping)
        return;
    // The mapping is the one of the bank pressed in; what it does acts on the stage once a
    // relaunch's look is back, in the order played, as the window's and the bridge's do.
    QPointer<AppState> weak(&state);
    // A blackout, the master and the global colour lay over what plays, as the window's do; a
    // console widget says itself what its write is.
    using Kind = MIDIMappingAction::Kind;
    const Kind kind = mapping->action.kind;
    const auto stageAct = kind == Kind::scenePause || kind == Kind::sceneResume ? AppState::StageAct::pausesIt
                          : kind == Kind::toggleBlackout || kind == Kind::setGlobalIntensity
                                  || kind == Kind::setGlobalColorHue || kind == Kind::setGlobalColorSaturation
                              ? AppState::StageAct::laysOver
                              : AppState::StageAct::takesIt;
    state.whenStageIsBack([weak, action = mapping->action, event] {
        if (weak)
            MIDIActionExecutor::execute(action, event, weak->midiActionTarget());
    }, stageAct);
}

}  // namespace

void MIDIHookup::dispatch(AppState& state, const MIDIEvent& event, const MIDIDeviceInfo& device) {
    // While a launch or a show switch is still reading the show's mappings, the event (its pad
    // bank switch too) waits for them, then acts as it would have; looked up now it would find
    // none and be lost.
    QPointer<AppState> weak(&state);
    state.midiMappingStore().whenLoaded([weak, event, device] {
        if (weak)
            act(*weak, event, device);
    });
}

bool MIDIHookup::simulateEvent(AppState& state, const MIDIEvent& event, const std::string& sourceName,
                               StoreWriteDone kept) {
    CaptureWaiter waiter{std::move(kept)};
    CaptureWaiter* const outer = std::exchange(captureWaiter, &waiter);
    state.midiManager().simulateEvent(event, sourceName);
    captureWaiter = outer;
    return waiter.captured;
}

void MIDIHookup::install(MIDIManager& manager, AppState& state) {
    QPointer<AppState> weak(&state);
    manager.onLearnCaptured = [weak](const MIDILearnTarget& target, const MIDIEvent& event, const MIDIDeviceInfo&) {
        if (!weak)
            return;
        if (auto mapping = learnedMapping(target, event))
            upsertLater(*weak, std::move(*mapping));
    };
    manager.onActionBindCaptured = [weak](const PendingActionBind& bind, const MIDIEvent& event,
                                          const MIDIDeviceInfo& device) {
        if (!weak)
            return;
        if (auto mapping = boundMapping(bind, event, device))
            upsertLater(*weak, std::move(*mapping));
    };
    manager.onMIDIEvent = [weak](const MIDIEvent& event, const MIDIDeviceInfo& device) {
        if (weak)
            dispatch(*weak, event, device);
    };
    // What a learn captures while the store refuses edits (no show, still loading, a failed
    // read) would be refused and the press lost: none is armed meanwhile, and one armed before
    // the store began to refuse (a show switch) is dropped.
    manager.mayArmLearn = [weak] { return weak && !weak->midiMappingStore().editRefusal(); };
    QPointer<MIDIManager> midi(&manager);
    QObject::connect(&state.midiMappingStore(), &MIDIMappingStore::loadedChanged, &manager, [weak, midi] {
        if (!weak || !midi || !weak->midiMappingStore().editRefusal())
            return;
        midi->setLearnTarget(std::nullopt);
        midi->setPendingActionBind(std::nullopt);
    });
}

// ---------------------------------------------------------------------------------------

void AppMIDIActionTarget::saveUndoState() {
    if (state_)
        state_->lightingCoordinator().saveUndoState();
}
void AppMIDIActionTarget::cueGo() {
    if (state_)
        state_->cueListCoordinator().go();
}
void AppMIDIActionTarget::cueBack() {
    if (state_)
        state_->cueListCoordinator().back();
}
void AppMIDIActionTarget::cueJump(std::int64_t index) {
    if (state_ && index >= 0 && index <= INT_MAX)
        state_->cueListCoordinator().jump(int(index));
}
void AppMIDIActionTarget::activateCueList(const std::string& id) {
    if (state_)
        state_->activateCueList(id);
}
bool AppMIDIActionTarget::hasSceneConfig(const std::string& id) const {
    return state_ && state_->showProgram(id);
}
bool AppMIDIActionTarget::activateSceneConfig(const std::string& id) {
    return state_ && state_->activateSceneConfig(id);
}
void AppMIDIActionTarget::sceneGoNext() {
    if (state_)
        state_->sceneConfigPlayback().goNext();
}
void AppMIDIActionTarget::sceneGoBack() {
    if (state_)
        state_->sceneConfigPlayback().goBack();
}
void AppMIDIActionTarget::scenePause() {
    if (state_)
        state_->setProgramPaused(true);
}
void AppMIDIActionTarget::sceneResume() {
    if (state_)
        state_->setProgramPaused(false);
}
void AppMIDIActionTarget::triggerVCWidget(const std::string& widgetId) {
    if (state_)
        state_->triggerVCWidget(widgetId);
}
void AppMIDIActionTarget::setVCSlider(const std::string& widgetId, double value) {
    if (state_)
        state_->setVCSlider(widgetId, value);
}
DMXStateManager* AppMIDIActionTarget::dmxStateManager() { return state_ ? &state_->dmxStateManager() : nullptr; }
void AppMIDIActionTarget::applyColorToAllFixtures(RGBColor color) {
    if (state_)
        state_->lightingCoordinator().applyColorToAllFixtures(color);
}
bool AppMIDIActionTarget::isApplyingRemoteState() const {
    return state_ && state_->stateRestorationCoordinator().isApplyingRemoteState();
}
void AppMIDIActionTarget::pushCurrentStateToCloud() {
    if (state_)
        state_->lightingCoordinator().pushCurrentStateToCloud();
}

// ---------------------------------------------------------------------------------------

AppMIDIMappingsContext::AppMIDIMappingsContext(AppState& state)
    : MIDIMappingsContext(&state), state_(&state), shownBank_(state.activeMidiBank()) {
    shownLists_ = lists();
    // The state publishes a pad's bank switch with all its other changes; the view waits for
    // the bank signal, so it is told whenever the bank differs from the one it last heard of.
    // The lists are announced only when they differ: the view rebuilds its rows on that, and a
    // rebuild on every state change took the knob picker's list away as it opened.
    connect(&state, &AppState::changed, this, [this] {
        announceBank();
        Lists now = lists();
        if (now == shownLists_)
            return;
        shownLists_ = std::move(now);
        Q_EMIT contentChanged();
    });
}

AppMIDIMappingsContext::Lists AppMIDIMappingsContext::lists() const {
    return {cueLists(), sceneConfigs(), consoleWidgets()};
}

void AppMIDIMappingsContext::announceBank() {
    if (!state_ || state_->activeMidiBank() == shownBank_)
        return;
    shownBank_ = state_->activeMidiBank();
    Q_EMIT activeMidiBankChanged();
}

std::vector<MIDIMappingsContext::NamedItem> AppMIDIMappingsContext::cueLists() const {
    std::vector<NamedItem> items;
    if (state_)
        for (const auto& list : state_->cueLists())
            items.push_back({list->id(), list->name()});
    return items;
}

std::vector<MIDIMappingsContext::NamedItem> AppMIDIMappingsContext::sceneConfigs() const {
    std::vector<NamedItem> items;
    if (state_)
        for (const auto& config : state_->sceneConfigSyncManager().sceneConfigs())
            items.push_back({config.id, config.name});
    return items;
}

std::vector<MIDIMappingsContext::ConsoleWidget> AppMIDIMappingsContext::consoleWidgets() const {
    std::vector<ConsoleWidget> items;
    if (!state_)
        return items;
    for (const auto& widget : state_->virtualConsoleStore().layout().widgets) {
        ConsoleWidget item;
        item.id = widget.id;
        item.label = widget.label;
        if (widget.action.sliderTarget())
            item.kind = ConsoleWidget::Kind::slider;
        else if (widget.action.xyTarget())
            item.kind = ConsoleWidget::Kind::xyPad;
        else if (const auto* button = widget.action.buttonAction())
            item.kind = std::visit(
                [](const auto& a) {
                    using A = std::decay_t<decltype(a)>;
                    if constexpr (std::is_same_v<A, VCButtonAction::ActivateScene>)
                        return ConsoleWidget::Kind::activateScene;
                    else if constexpr (std::is_same_v<A, VCButtonAction::CueGo>)
                        return ConsoleWidget::Kind::cueGo;
                    else if constexpr (std::is_same_v<A, VCButtonAction::CueBack>)
                        return ConsoleWidget::Kind::cueBack;
                    else
                        return ConsoleWidget::Kind::toggleBlackout;
                },
                button->value);
        items.push_back(std::move(item));
    }
    return items;
}

int AppMIDIMappingsContext::activeMidiBank() const { return state_ ? state_->activeMidiBank() : 0; }

void AppMIDIMappingsContext::setActiveMidiBank(int bank) {
    if (!state_ || state_->activeMidiBank() == bank)
        return;
    state_->setActiveMidiBank(bank);
    announceBank();
}

}  // namespace velumbra
