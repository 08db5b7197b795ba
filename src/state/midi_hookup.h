#pragma once
// MIDI as the application state answers it: a learned pad or knob becomes a stored mapping
// with a default action, a bound control a mapping with the chosen action, and an ordinary
// event switches the controller's pad bank and runs its mapping. Also the two faces the MIDI
// side sees of the state: the action executor's target and the mappings view's context.
// Main thread only.

#include "inputs/midi_action_target.h"
#include "inputs/midi_manager.h"
#include "inputs/midi_mappings_context.h"
#include "platform/store_write_done.h"

#include <QPointer>

#include <optional>
#include <string>

namespace velumbra {

class AppState;

namespace MIDIHookup {
// The mapping a learn makes: a pad triggers the next cue, a knob sets the global intensity.
// None for events other than a note-on or a control change.
std::optional<MIDIMapping> learnedMapping(const MIDILearnTarget& target, const MIDIEvent& event);
// The mapping a bind makes; a note's bank is that of its pad in the model's layout.
std::optional<MIDIMapping> boundMapping(const PendingActionBind& bind, const MIDIEvent& event,
                                        const MIDIDeviceInfo& device);
void dispatch(AppState& state, const MIDIEvent& event, const MIDIDeviceInfo& device);
// Hands the event to the manager as a controller of that name would. When it completes a learn
// or a bind, returns true and `kept` runs once that mapping's write has finished, with the
// store's error; else returns false and `kept` is dropped.
bool simulateEvent(AppState& state, const MIDIEvent& event, const std::string& sourceName, StoreWriteDone kept);
// Fills the manager's three callbacks; each holds the state weakly.
void install(MIDIManager& manager, AppState& state);
}  // namespace MIDIHookup

class AppMIDIActionTarget final : public MIDIActionTarget {
public:
    explicit AppMIDIActionTarget(AppState& state) : state_(&state) {}
    void saveUndoState() override;
    void cueGo() override;
    void cueBack() override;
    void cueJump(std::int64_t index) override;
    void activateCueList(const std::string& id) override;
    bool hasSceneConfig(const std::string& id) const override;
    bool activateSceneConfig(const std::string& id) override;
    void sceneGoNext() override;
    void sceneGoBack() override;
    void scenePause() override;
    void sceneResume() override;
    void triggerVCWidget(const std::string& widgetId) override;
    void setVCSlider(const std::string& widgetId, double value) override;
    DMXStateManager* dmxStateManager() override;
    void applyColorToAllFixtures(RGBColor color) override;
    bool isApplyingRemoteState() const override;
    void pushCurrentStateToCloud() override;

private:
    QPointer<AppState> state_;
};

class AppMIDIMappingsContext final : public MIDIMappingsContext {
    Q_OBJECT
public:
    explicit AppMIDIMappingsContext(AppState& state);
    std::vector<NamedItem> cueLists() const override;
    std::vector<NamedItem> sceneConfigs() const override;
    std::vector<ConsoleWidget> consoleWidgets() const override;
    int activeMidiBank() const override;
    void setActiveMidiBank(int bank) override;

private:
    struct Lists {
        std::vector<NamedItem> cueLists;
        std::vector<NamedItem> sceneConfigs;
        std::vector<ConsoleWidget> consoleWidgets;
        bool operator==(const Lists&) const = default;
    };
    Lists lists() const;
    void announceBank();

    QPointer<AppState> state_;
    int shownBank_ = 0;
    Lists shownLists_;
};

}  // namespace velumbra
