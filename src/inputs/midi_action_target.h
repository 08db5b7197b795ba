#pragma once
// What the MIDI action executor calls on the owners of show state: the cue lists, the scene
// programs, the lighting coordinator, the console and the DMX state manager. The application
// state implements it; every call here does nothing by default (and there is no engine), so
// the executor runs safely before those owners exist. Main thread only.

#include "model/colors.h"

#include <cstdint>
#include <string>

namespace velumbra {

class DMXStateManager;

class MIDIActionTarget {
public:
    virtual ~MIDIActionTarget() = default;

    // The lighting coordinator's undo snapshot (global colour, intensity, blackout).
    virtual void saveUndoState() {}

    // The active cue list: GO, BACK, jump to a 0-based cue index.
    virtual void cueGo() {}
    virtual void cueBack() {}
    virtual void cueJump(std::int64_t index) { (void)index; }
    // Activates the stored cue list with that id; nothing when there is none.
    virtual void activateCueList(const std::string& id) { (void)id; }

    // Whether a scene program with that id is there to start.
    virtual bool hasSceneConfig(const std::string& id) const {
        (void)id;
        return false;
    }
    // Loads and starts the scene program with that id; false (and nothing changed) when there
    // is none. Starting runs the program's first step.
    virtual bool activateSceneConfig(const std::string& id) {
        (void)id;
        return false;
    }
    // The active scene program: GO, BACK, pause, resume.
    virtual void sceneGoNext() {}
    virtual void sceneGoBack() {}
    virtual void scenePause() {}
    virtual void sceneResume() {}

    // Fires the console widget whose UUID text this is; sets a console slider to a value.
    virtual void triggerVCWidget(const std::string& widgetId) { (void)widgetId; }
    virtual void setVCSlider(const std::string& widgetId, double value) {
        (void)widgetId;
        (void)value;
    }

    // The DMX state manager whose global intensity, colour and blackout the actions change.
    virtual DMXStateManager* dmxStateManager() { return nullptr; }
    // The lighting coordinator writes the global colour into every enabled patched fixture.
    virtual void applyColorToAllFixtures(RGBColor color) { (void)color; }
    // True while a live state from the cloud is being applied.
    virtual bool isApplyingRemoteState() const { return false; }
    // Starts the push of the live lighting state to the show's cloud document and returns at
    // once (the executor never waits for it).
    virtual void pushCurrentStateToCloud() {}
};

}  // namespace velumbra
