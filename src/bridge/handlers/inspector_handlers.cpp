// "GET /state/inspector": what the fixture inspector shows for the current selection (the
// fixture, its live panel and the shared cards), answered without opening it.

#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_replies.h"
#include "bridge/mcp_route_table.h"
#include "fixtures/library/fixture_manager.h"
#include "model/fixture_card_ids.h"
#include "model/patched_fixture.h"
#include "state/app_state.h"
#include "state/selection_manager.h"

namespace velumbra::MCPBridgeHandlers {

namespace {

using MCPBridgeReplies::okResponse;

// What inspectorLivePanel reports for a selection. `name` and `note` point at string literals,
// which last for the whole program, so the struct can be copied freely and frees nothing.
// `delegates` decides whether the reply lists the shared cards as live.
struct LivePanel {
    const char* name;
    bool delegates;
    const char* note;
};

// The start address counts: one profile at two addresses is two different fixtures to edit.
bool inspectorFixturesAlike(const PatchedFixture& a, const PatchedFixture& b) {
    // All three must match. The same profile in the same mode at addresses 1 and 17 compares as
    // unlike, which makes the whole selection mixed.
    return a.profileId() == b.profileId() && a.dmxAddress() == b.dmxAddress() && a.selectedModeId() == b.selectedModeId();
}

// `mixed` is tested before the category, so a mixed selection gets the multiSelect panel whatever
// the first fixture is. Otherwise the category picks the panel, and laser and strobe are split
// further by looking into the profile.
LivePanel inspectorLivePanel(bool mixed, const FixtureProfile& profile) {
    if (mixed)
        return {"multiSelect", true,
                "Multi-select: same-profile selections render the full shared card set (changes fan out); "
                "mixed-profile selections render color + intensity only."};
    switch (profile.category) {
    case FixtureCategory::movingHead:
        return {"movingHead", true, "Delegates to the shared FixtureControlCards; the Home-position preset is chrome."};
    case FixtureCategory::laser:
        // Bars share the laser category, so they must be picked out before the general laser panel
        // is returned below.
        if (isLaserBar(profile))
            return {"laserBar", true,
                    "Delegates to the shared LaserBarCard (master dim/strobe, master pan + per-head tilt, master & "
                    "per-head colour, auto-program/laser-effect); the momentary motor Reset is live-only chrome."};
        return {"laser", true,
                "Delegates mode/pattern/color/params/galvo-position/scan to the shared LaserCard; pan/tilt motors, "
                "master-RGB, H/V size, strobe/blanking/safety, effects engine and multi-head stay as chrome."};
    case FixtureCategory::smokeMachine:
        return {"smoke", false,
                "Bespoke \u2014 output is entangled with burst/cooldown/max-output limiting. Fan uses the shared "
                "FanControlCard."};
    case FixtureCategory::hazeMachine:
        return {"haze", false,
                "Bespoke \u2014 output is entangled with auto-mode/burst. Fan uses the shared FanControlCard."};
    case FixtureCategory::strobe:
        // The physical model may be absent, so it is tested before it is asked for a screen grid.
        // A strobe without a model, or with one that has no grid, gets the plain strobe panel.
        if (profile.physicalModel && profile.physicalModel->hasScreenGrid())
            return {"ledStrobe", false,
                    "LED matrix \u2014 pixel-grid paint UI in 144/154ch modes (no single colour to share); uses the "
                    "shared ColorCard only in 4/6/12ch modes."};
        return {"strobe", true,
                "Delegates colour to the shared ColorCard; frequency-in-Hz, hold-to-flash and photosensitivity "
                "safety stay as chrome."};
    case FixtureCategory::dimmerPack:
        return {"dimmer", false,
                "Bespoke level fader (curve + preheat entangled); only a ModeCard would be shareable and dimmers "
                "rarely have one."};
    case FixtureCategory::ledBar:
        return {"ledBar", true, "Delegates to the shared FixtureControlCards; the segment-mode selector is chrome."};
    case FixtureCategory::effect:
        return {"effect", true, "Delegates to the shared EffectCard; the read-only safety section is chrome."};
    // A category without its own case lands here and is reported as delegating, so a new category
    // with a bespoke panel needs its own case above.
    default:
        return {"standard", true, "Delegates to the shared FixtureControlCards."};
    }
}

}  // namespace

void registerInspectorHandlers(MCPRouteTable& table) {
    table.registerHandler("GET /state/inspector", MCPRoute::read([](AppState& state) {
        const auto& ids = state.selectionManager().selectedFixtureIds();
        Json selection = Json::array();
        // The ids are reported as the selection holds them, including one that matches no patched
        // fixture.
        for (const auto& id : ids)
            selection.push_back(id);

        std::vector<PatchedFixturePtr> selected;
        // Walking the patch rather than the ids drops ids that no longer match a fixture, and puts
        // `selected` in patch order. The fixture described below is therefore the earliest
        // selected one in the patch, not the first one picked.
        for (const auto& fixture : state.fixtures())
            if (ids.count(fixture->id()))
                selected.push_back(fixture);
        // Nothing selected is an ordinary answer with a null fixture, not an error. Returning here
        // also keeps front() below from being called on an empty vector.
        if (selected.empty())
            return okResponse({{"selection", std::move(selection)},
                               {"fixture", nullptr},
                               {"note", "No fixture selected \u2014 open the fixture inspector first."}});

        const PatchedFixture& first = *selected.front();
        const auto profile = state.fixtureManager().effectiveProfile(first);
        if (!profile)
            return MCPBridgeReplies::failure(400, "Could not resolve a profile for the selected fixture.");

        bool mixed = false;
        // Comparing each fixture with the first is enough, because fixtures that all match the
        // first also match each other. The loop stops at the first difference, and a single
        // fixture never enters it, so `mixed` stays false.
        for (std::size_t i = 1; i < selected.size() && !mixed; ++i)
            mixed = !inspectorFixturesAlike(first, *selected[i]);
        // Built from the first fixture's profile even when the selection is mixed, and sent as
        // `sceneCards` in either case.
        const auto cards = sharedCardIds(profile->category, &*profile);
        const LivePanel panel = inspectorLivePanel(mixed, *profile);
        // There are three outcomes: a mixed selection lists color and output, a delegating panel
        // lists the same cards as `sceneCards`, and a bespoke panel leaves the array empty. A
        // single smoke machine thus answers with an empty `liveCards` while `sceneCards` still
        // holds whatever its profile gives.
        Json liveCards = Json::array();
        if (mixed)
            liveCards = Json::array({"color", "output"});
        else if (panel.delegates)
            liveCards = cards;

        // The `fixture` object describes the first selected fixture only, also when others are
        // selected with it; `selection` carries the full list of ids.
        return okResponse({{"selection", std::move(selection)},
                           {"isMultiSelect", mixed},
                           {"fixture",
                            {{"id", first.id()},
                             {"name", first.name()},
                             {"profileId", first.profileId()},
                             {"category", std::string(rawValue(profile->category))},
                             {"modeId", first.selectedModeId() ? Json(*first.selectedModeId()) : Json(nullptr)},
                             {"channelCount", profile->channelCount}}},
                           {"livePanel", panel.name},
                           {"liveDelegatesToSharedCards", panel.delegates},
                           {"liveCards", std::move(liveCards)},
                           {"sceneCards", cards},
                           {"note", panel.note}});
    }));
}

}  // namespace velumbra::MCPBridgeHandlers
