/*
 * Turns one mapped action and the event that fired it into calls on the target and, for blackout,
 * master intensity and colour, on its DMX state manager. Events that do not suit the action are
 * dropped first, then a single switch picks the calls. Two orders matter throughout: an undo state
 * is saved before the change it should bring back, and a push to the cloud comes after the change
 * it should contain.
 */
#include "inputs/midi_action_executor.h"

#include "dmx/engine/dmx_state_manager.h"

#include <algorithm>

namespace velumbra::MIDIActionExecutor {

namespace {

using Kind = MIDIMappingAction::Kind;

void setGlobalColor(MIDIActionTarget& target, DMXStateManager& dmx, RGBColor color) {
    // Read once before anything changes. A change that arrives as remote state is applied here but
    // not pushed back.
    const bool remote = target.isApplyingRemoteState();
    dmx.setGlobalColor(color);
    target.applyColorToAllFixtures(color);
    if (!remote)
        target.pushCurrentStateToCloud();
}

}  // namespace

void execute(const MIDIMappingAction& action, const MIDIEvent& event, MIDIActionTarget& target) {
    // Drops releases for trigger actions, so a pad fires once per hit and not again when let go.
    if (!action.isContinuous() && !event.isPress())
        return;
    // Controller value 64 gives 64 / 127 = 0.504 on a plain 0 to 1 axis and 0.496 on an inverted
    // one. Trigger actions do not use v.
    const double v = action.isContinuous() ? action.axis.value(event.normalizedValue()) : 0.0;

    switch (action.kind) {
    case Kind::goNextCue:
        target.saveUndoState();
        target.cueGo();
        break;
    case Kind::goPreviousCue:
        target.saveUndoState();
        target.cueBack();
        break;
    case Kind::jumpToCueIndex:
        target.saveUndoState();
        target.cueJump(action.cueIndex);
        break;
    // Takes no undo state, unlike the cue moves above.
    case Kind::activateCueList: target.activateCueList(action.id); break;
    case Kind::activateSceneConfig:
        // Activation runs the program's first step itself; a further GO would skip it, and for
        // an unknown id would advance whatever else runs. The undo state is the look it
        // replaces, so an unknown id takes none.
        if (!target.hasSceneConfig(action.id))
            break;
        target.saveUndoState();
        target.activateSceneConfig(action.id);
        break;
    case Kind::sceneGoNextStep:
        target.saveUndoState();
        target.sceneGoNext();
        break;
    case Kind::sceneGoPreviousStep:
        target.saveUndoState();
        target.sceneGoBack();
        break;
    case Kind::scenePause: target.scenePause(); break;
    case Kind::sceneResume: target.sceneResume(); break;
    case Kind::toggleBlackout: {
        const bool remote = target.isApplyingRemoteState();
        if (auto* dmx = target.dmxStateManager())
            dmx->toggleBlackout();
        if (!remote)
            target.pushCurrentStateToCloud();
        break;
    }
    case Kind::triggerVCWidget: target.triggerVCWidget(action.widgetId); break;
    case Kind::setGlobalIntensity: {
        auto* dmx = target.dmxStateManager();
        // Without a manager there is nothing to change, so nothing is pushed either.
        if (!dmx)
            break;
        const bool remote = target.isApplyingRemoteState();
        // The master: it scales the dimmers on the way out and writes no fixture.
        dmx->setGlobalIntensity(static_cast<float>(v));
        if (!remote)
            target.pushCurrentStateToCloud();
        break;
    }
    case Kind::setGlobalColorHue:
        // Full saturation and brightness replace those of the current colour. Both ends of the
        // axis, 0 and 1, give red.
        if (auto* dmx = target.dmxStateManager())
            setGlobalColor(target, *dmx, ColorConversion::hsbToRGBColor(v, 1.0, 1.0));
        break;
    case Kind::setGlobalColorSaturation:
        if (auto* dmx = target.dmxStateManager()) {
            // Hue and brightness are read back from the current colour, so this changes the
            // saturation alone. Black has brightness 0 and would stay black at any saturation,
            // hence the floor of 0.01.
            const HSBColor current = ColorConversion::rgbToHSB(dmx->globalColor());
            setGlobalColor(target, *dmx, ColorConversion::hsbToRGBColor(current.h, v, std::max(current.b, 0.01)));
        }
        break;
    case Kind::setVCSlider: target.setVCSlider(action.widgetId, v); break;
    }
}

}  // namespace velumbra::MIDIActionExecutor
