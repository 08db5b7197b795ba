/*
 * Turns a console widget and the show's current data into a ResolvedWidget, and maps that to and
 * from JSON. resolve gathers its fields from functions that share no state and inspect the
 * widget's action themselves, so they can also be called alone and in any order. An absent
 * provider or target is an ordinary outcome: it ends in a warning subtitle, a false
 * targetResolves, a neutral value or an empty optional.
 */
#include "show/console/virtual_console_resolver.h"

#include "dmx/engine/dmx_state_manager.h"
#include "fixtures/library/fixture_manager.h"
#include "show/console/vc_group_members.h"
#include "show/programs/model/scene_program_catalog.h"
#include "show/scenes/fixture_group.h"
#include "show/scenes/fixture_provider.h"

#include <algorithm>
#include <cmath>

namespace velumbra {

namespace {

// The first group with a matching id wins, and null entries are stepped over. Null stands both for
// no fixture provider and for an unknown id. The pointer is borrowed, for use within the caller's
// own call.
const FixtureGroup* findGroup(const std::string& id, const VirtualConsoleContext& context) {
    if (!context.fixtures)
        return nullptr;
    for (const auto& group : context.fixtures->fixtureGroups())
        if (group && group->id() == id)
            return group.get();
    return nullptr;
}

// Null means the widget is not a scene button, so callers test for one and get its id in a single
// step.
const std::string* sceneId(const VCWidget& widget) {
    const auto* button = widget.action.buttonAction();
    if (!button)
        return nullptr;
    const auto* scene = std::get_if<VCButtonAction::ActivateScene>(&button->value);
    return scene ? &scene->id : nullptr;
}

}  // namespace

void to_json(Json& j, const XYValue& value) {
    j = Json{{"x", finiteForJson(value.x, "x")}, {"y", finiteForJson(value.y, "y")}};
}

void from_json(const Json& j, XYValue& value) {
    value.x = requireField<double>(j, "x");
    value.y = requireField<double>(j, "y");
}

void to_json(Json& j, const ResolvedWidget& widget) {
    j = Json::object();
    j["widgetId"] = widget.widgetId;
    j["type"] = widget.type;
    j["label"] = widget.label;
    j["subtitle"] = widget.subtitle;
    j["targetResolves"] = widget.targetResolves;
    // An empty optional leaves its key out, and from_json reads a missing key back as empty, so
    // the value survives the round trip.
    putOptional(j, "liveValue", widget.liveValue);
    if (widget.liveXY)
        j["liveXY"] = *widget.liveXY;
    putOptional(j, "groupFixtureCount", widget.groupFixtureCount);
}

void from_json(const Json& j, ResolvedWidget& widget) {
    widget.widgetId = requireField<std::string>(j, "widgetId");
    widget.type = requireField<std::string>(j, "type");
    widget.label = requireField<std::string>(j, "label");
    widget.subtitle = requireField<std::string>(j, "subtitle");
    widget.targetResolves = requireField<bool>(j, "targetResolves");
    widget.liveValue = optionalField<double>(j, "liveValue");
    widget.liveXY = optionalField<XYValue>(j, "liveXY");
    widget.groupFixtureCount = optionalField<std::int64_t>(j, "groupFixtureCount");
}

double VirtualConsoleResolver::sliderPositionForSpeed(float s) {
    // Speeds below 0.25 count as 0.25 and v stays 16 from 4 up, which keeps the position between 0
    // and 1: 0.1 gives v = 1 and 0, 1 gives v = 4 and 0.5, 2 gives v = 8 and 0.75.
    const float v = (s < 4.0f) ? 4.0f * std::max(s, 0.25f) : 16.0f;
    return double(std::log(v) / 2.7725887f);
}

ResolvedWidget VirtualConsoleResolver::resolve(const VCWidget& widget, const VirtualConsoleContext& context) {
    // The values fill ResolvedWidget by position, so their order must follow its fields. The first
    // four are all strings: swapping two would still compile and show the wrong text.
    return ResolvedWidget{consoleUUIDText(widget.id),
                          std::string(enumName(widget.type)),
                          label(widget),
                          subtitle(widget, context),
                          targetResolves(widget, context),
                          liveValue(widget, context),
                          liveXY(widget, context),
                          groupFixtureCount(widget, context)};
}

std::string VirtualConsoleResolver::label(const VCWidget& widget) {
    // An empty label counts as none, while one made of blanks is kept.
    if (widget.label && !widget.label->empty())
        return *widget.label;
    if (const auto* button = widget.action.buttonAction())
        return button->displayName();
    if (const auto* slider = widget.action.sliderTarget())
        return displayName(*slider);
    return "XY";
}

std::string VirtualConsoleResolver::subtitle(const VCWidget& widget, const VirtualConsoleContext& context) {
    // Must come before the general button case, or a scene button would show its action's name
    // instead of the scene's.
    if (const std::string* id = sceneId(widget)) {
        const SceneConfig* config = context.scenePrograms ? context.scenePrograms->config(*id) : nullptr;
        return config ? config->name : noSceneSubtitle;
    }
    if (const auto* button = widget.action.buttonAction())
        return button->displayName();
    if (const auto* slider = widget.action.sliderTarget())
        return displayName(*slider);
    // Reached when the action is neither button nor slider, so it must hold an XY target here.
    const FixtureGroup* group = findGroup(widget.action.xyTarget()->fixtureGroupId, context);
    return group ? group->name() : noGroupSubtitle;
}

bool VirtualConsoleResolver::targetResolves(const VCWidget& widget, const VirtualConsoleContext& context) {
    if (const std::string* id = sceneId(widget))
        return context.scenePrograms && context.scenePrograms->config(*id);
    if (const auto* xy = widget.action.xyTarget())
        return findGroup(xy->fixtureGroupId, context) != nullptr;
    return true;
}

std::optional<double> VirtualConsoleResolver::liveValue(const VCWidget& widget, const VirtualConsoleContext& context) {
    const auto* slider = widget.action.sliderTarget();
    if (!slider)
        return std::nullopt;
    if (*slider == VCSliderTarget::masterIntensity)
        return double(context.dmxStateManager ? context.dmxStateManager->masterIntensity() : 1.0f);
    // With no speed source the multiplier is 1, which puts the slider at 0.5.
    return sliderPositionForSpeed(context.speedMultiplier ? context.speedMultiplier() : 1.0f);
}

std::optional<XYValue> VirtualConsoleResolver::liveXY(const VCWidget& widget, const VirtualConsoleContext& context) {
    const auto* xy = widget.action.xyTarget();
    if (!xy || !context.dmxStateManager)
        return std::nullopt;
    const FixtureGroup* group = findGroup(xy->fixtureGroupId, context);
    if (!group)
        return std::nullopt;
    std::optional<XYValue> result;
    VCGroupMembers::forEachResolvable(*group, context, [&](const PatchedFixture& fixture, const FixtureProfile& profile) {
        const PanTilt position = context.dmxStateManager->fixturePanTilt(fixture, profile);
        result = XYValue{double(position.pan), double(position.tilt)};
        // False ends the walk at the first resolvable member. If there is none, result stays
        // empty.
        return false;
    });
    return result;
}

std::optional<std::int64_t> VirtualConsoleResolver::groupFixtureCount(const VCWidget& widget,
                                                                      const VirtualConsoleContext& context) {
    const auto* xy = widget.action.xyTarget();
    if (!xy)
        return std::nullopt;
    const FixtureGroup* group = findGroup(xy->fixtureGroupId, context);
    if (!group)
        return std::nullopt;
    // Zero and empty differ: a group without resolvable members counts 0, an unknown group gives
    // no count. Returning true keeps the walk going.
    std::int64_t count = 0;
    VCGroupMembers::forEachResolvable(*group, context, [&](const PatchedFixture&, const FixtureProfile&) {
        ++count;
        return true;
    });
    return count;
}

}  // namespace velumbra
