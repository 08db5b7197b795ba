/*
 * Checks that a widget's action fits the request and that its target can be found, then hands the
 * effect to onStage, which runs it at once or leaves the timing to the application. Because the
 * effect may run after the dispatch has returned, its lambda holds copies of the context and
 * values, and a success result means the request was accepted, not that it has taken effect.
 * Blackout and the master also push the live state to the cloud, unless a remote state is being
 * applied.
 */
#include "show/console/virtual_console_dispatcher.h"

#include "dmx/engine/dmx_state_manager.h"
#include "fixtures/library/fixture_manager.h"
#include "platform/log.h"
#include "platform/main_thread.h"
#include "show/console/vc_group_members.h"
#include "show/programs/model/scene_program_catalog.h"
#include "show/scenes/fixture_group.h"
#include "show/scenes/fixture_provider.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace velumbra {

namespace {

const Logger& virtualConsoleDispatcherLog() {
    static const Logger log("com.velumbra", "VirtualConsoleDispatcher");
    return log;
}

double clampUnit(double value) {
    // NaN fails both comparisons inside clamp and would come through unchanged, so it is turned
    // into 0 first.
    if (std::isnan(value))
        return 0.0;
    return std::clamp(value, 0.0, 1.0);
}

bool applyingRemoteState(const VirtualConsoleContext& context) {
    return context.isApplyingRemoteState && context.isApplyingRemoteState();
}

// The push runs later on the main thread; the caller never waits for it.
void pushToCloudUnless(bool applyingRemote, const VirtualConsoleContext& context) {
    // The flag is passed in as it was at the time of the write, since it may have changed by the
    // time the push runs. Only the callback is copied into the task, which then does not depend on
    // the context reference staying valid.
    if (applyingRemote || !context.pushCurrentStateToCloud)
        return;
    runOnMainThread([push = context.pushCurrentStateToCloud] { push(); });
}

// What a widget does to the stage acts when the application lets it (a relaunch's look back);
// the dispatch itself answers at once.
void onStage(const VirtualConsoleContext& context, std::function<void()> act, bool laysOver = false) {
    // Without actOnStage the effect has already run when the dispatch returns. Otherwise the act
    // may be kept, so it must own all it uses.
    if (context.actOnStage)
        context.actOnStage(std::move(act), laysOver);
    else
        act();
}

// Invoking an empty std::function throws, so an unset callback is skipped here.
void call(const std::function<void()>& f) {
    if (f)
        f();
}

}  // namespace

std::string VCDispatchError::message() const {
    if (const auto* unresolved = std::get_if<UnresolvedTarget>(&value))
        return "unresolved target: " + unresolved->target;
    return "widget type does not match the requested interaction";
}

float VirtualConsoleDispatcher::speedMultiplierForSlider(double value) {
    // Each quarter of the travel doubles the speed: 0 gives 0.25, 0.25 gives 0.5, 0.5 gives normal
    // speed and 1 gives 4.
    const float v = float(clampUnit(value));
    return 0.25f * std::pow(2.0f, 4.0f * v);
}

VCDispatchResult VirtualConsoleDispatcher::trigger(const VCWidget& widget, const VirtualConsoleContext& context) {
    if (const auto* button = widget.action.buttonAction())
        return runButtonAction(*button, context);
    // A slider or pad has no single action to fire, so the call is logged and still counts as a
    // success.
    virtualConsoleDispatcherLog().debug(fmt::format("trigger() on continuous widget {} ignored", consoleUUIDText(widget.id)));
    return VCDispatchResult::success();
}

VCDispatchResult VirtualConsoleDispatcher::runButtonAction(const VCButtonAction& action,
                                                           const VirtualConsoleContext& context) {
    if (const auto* scene = std::get_if<VCButtonAction::ActivateScene>(&action.value)) {
        // The scene is looked up before anything is handed on, so an unknown id fails with no
        // effect. The lookup is not repeated when the effect runs.
        if (!context.scenePrograms || !context.scenePrograms->config(scene->id))
            return VCDispatchResult::failure(VCDispatchError::unresolvedTarget("scene " + scene->id));
        onStage(context, [context, id = scene->id] {
            if (context.activateSceneConfig)
                context.activateSceneConfig(id);
        });
        return VCDispatchResult::success();
    }
    if (std::holds_alternative<VCButtonAction::CueGo>(action.value)) {
        // The undo state is saved inside the effect and before the cue moves, so it holds the show
        // as it stood just before GO, even if the effect had to wait.
        onStage(context, [context] {
            call(context.saveUndoState);
            call(context.cueGo);
        });
        return VCDispatchResult::success();
    }
    if (std::holds_alternative<VCButtonAction::CueBack>(action.value)) {
        onStage(context, [context] {
            call(context.saveUndoState);
            call(context.cueBack);
        });
        return VCDispatchResult::success();
    }
    // Whatever the branches above did not take ends here as a blackout toggle, so a new kind of
    // action needs its own branch before this point. The true at the end marks the write as one
    // that lays over what plays.
    onStage(context, [context] {
        const bool applyingRemote = applyingRemoteState(context);
        if (context.dmxStateManager)
            context.dmxStateManager->toggleBlackout();
        pushToCloudUnless(applyingRemote, context);
    }, true);
    return VCDispatchResult::success();
}

VCDispatchResult VirtualConsoleDispatcher::setSlider(const VCWidget& widget, double value,
                                                     const VirtualConsoleContext& context) {
    // The action decides whether this is a slider, not the widget's declared type.
    const auto* target = widget.action.sliderTarget();
    if (!target)
        return VCDispatchResult::failure(VCDispatchError::typeMismatch());
    const double v = clampUnit(value);
    if (*target == VCSliderTarget::sceneSpeed) {
        // The multiplier is worked out now and captured as a number: a level of 0.75 is held as 2.
        onStage(context, [context, multiplier = speedMultiplierForSlider(v)] {
            if (context.setSpeedMultiplier)
                context.setSpeedMultiplier(multiplier);
        });
        return VCDispatchResult::success();
    }
    // A master scales what goes out; it writes no fixture, so colours, wheels and the saved
    // look stay as they are and full level gives back exactly what was there.
    if (!context.dmxStateManager)
        return VCDispatchResult::failure(VCDispatchError::unresolvedTarget("master intensity"));
    onStage(context, [context, v] {
        // Read before the level is set, so the decision to push rests on the state in which the
        // write began.
        const bool applyingRemote = applyingRemoteState(context);
        context.dmxStateManager->setMasterIntensity(float(v));
        pushToCloudUnless(applyingRemote, context);
    }, true);
    return VCDispatchResult::success();
}

VCDispatchResult VirtualConsoleDispatcher::setXY(const VCWidget& widget, double x, double y,
                                                 const VirtualConsoleContext& context) {
    const auto* target = widget.action.xyTarget();
    if (!target)
        return VCDispatchResult::failure(VCDispatchError::typeMismatch());
    const std::string& groupId = target->fixtureGroupId;
    const FixtureGroup* group = nullptr;
    if (context.fixtures) {
        for (const auto& g : context.fixtures->fixtureGroups())
            if (g && g->id() == groupId) {
                group = g.get();
                break;
            }
    }
    if (!group)
        return VCDispatchResult::failure(VCDispatchError::unresolvedTarget("group " + groupId));

    const float pan = float(clampUnit(x));
    const float tilt = float(clampUnit(y));
    // A first pass only counts, so a group with nothing to drive fails before any fixture is
    // touched. The count also stays 0 without a DMX manager, which gives the same error.
    int resolvable = 0;
    if (context.dmxStateManager)
        VCGroupMembers::forEachResolvable(*group, context, [&](PatchedFixture&, const FixtureProfile&) {
            ++resolvable;
            return true;
        });
    if (resolvable == 0)
        return VCDispatchResult::failure(
            VCDispatchError::unresolvedTarget("group " + groupId + " has no resolvable fixtures"));
    // The group is looked up again as it acts: the rig may have changed meanwhile.
    onStage(context, [context, groupId, pan, tilt] {
        // These pointers are tested again because the copied context is used on its own here. If
        // the group has gone by now nothing is written, though the caller has already been told of
        // success.
        if (!context.fixtures || !context.dmxStateManager)
            return;
        for (const auto& g : context.fixtures->fixtureGroups())
            if (g && g->id() == groupId) {
                VCGroupMembers::forEachResolvable(*g, context, [&](PatchedFixture& fixture, const FixtureProfile& profile) {
                    // The pause comes before the write to the same fixture, so that a scene
                    // driving it does not compete with the new position.
                    if (context.pauseScenePlaybackIfControlling)
                        context.pauseScenePlaybackIfControlling(fixture);
                    context.dmxStateManager->setFixturePanTilt(fixture, pan, tilt, std::nullopt, profile);
                    return true;
                });
                // Only the first group with this id is driven, the same one the check above found.
                return;
            }
    }, true);
    return VCDispatchResult::success();
}

}  // namespace velumbra
