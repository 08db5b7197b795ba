// The DMX routes: a fixture's colour, all colours and the intensity, pan and tilt, a laser, one
// channel and a crossfade of every universe. Live: they change the frames, never the show.

#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_models.h"
#include "bridge/mcp_bridge_replies.h"
#include "bridge/mcp_route_table.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "model/patched_fixture.h"
#include "platform/main_thread.h"
#include "show/scenes/lighting_coordinator.h"
#include "state/app_state.h"
#include "state/state_restoration_coordinator.h"

#include <QPointer>

#include <algorithm>
#include <climits>

namespace velumbra::MCPBridgeHandlers {

namespace {

using namespace MCPBridgeParams;
using MCPBridgeReplies::okResponse;

std::uint8_t dmxByte(std::int64_t value) {
    return std::uint8_t(std::clamp<std::int64_t>(value, 0, 255));
}

std::optional<std::uint8_t> optionalDmxByte(std::string_view key, const Json& params) {
    const auto value = optionalWhole(key, params);
    return value ? std::optional<std::uint8_t>(dmxByte(*value)) : std::nullopt;
}

RGBColor requireColor(const Json& params) {
    const auto r = requireInt("r", params);
    const auto g = requireInt("g", params);
    const auto b = requireInt("b", params);
    return RGBColor{dmxByte(r), dmxByte(g), dmxByte(b)};
}

std::pair<PatchedFixturePtr, FixtureProfile> requireFixture(const std::string& id, AppState& state) {
    auto found = fixtureWithProfile(id, state);
    if (!found)
        throw MCPHandlerError("Fixture not found: " + id);
    return std::move(*found);
}

// The global routes push the live state through the lighting coordinator, whose own spacing
// coalesces a burst of writes; not while a remote live state is being applied (that would echo
// it back).
void pushLiveStateLater(AppState& state, bool applyingRemote) {
    if (applyingRemote)
        return;
    QPointer<AppState> weak(&state);
    runOnMainThread(&state, [weak] {
        if (weak)
            weak->lightingCoordinator().pushCurrentStateToCloud();
    });
}

int saturatedInt(std::int64_t value) {
    return int(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}

}  // namespace

void registerDmxHandlers(MCPRouteTable& table) {
    auto route = [&table](std::string_view key, std::function<void(const Json&, AppState&)> body) {
        table.registerHandler(key, MCPRoute::sync([body = std::move(body)](const Json& params, AppState& state) {
            body(params, state);
            return okResponse();
        }));
    };

    route("POST /dmx/setFixtureColor", [](const Json& params, AppState& state) {
        const auto id = requireString("fixtureId", params);
        const RGBColor color = requireColor(params);
        const auto [fixture, profile] = requireFixture(id, state);
        const float intensity = optionalFloat("intensity", params).value_or(1.0f);
        // A disabled fixture stays dark; the state manager skips it.
        state.dmxStateManager().setFixtureColor(*fixture, color, profile, intensity);
    });

    route("POST /dmx/setGlobalColor", [](const Json& params, AppState& state) {
        const RGBColor color = requireColor(params);
        const bool applyingRemote = state.stateRestorationCoordinator().isApplyingRemoteState();
        LightingCoordinator& lighting = state.lightingCoordinator();
        state.dmxStateManager().setGlobalColor(color);
        lighting.applyColorToAllFixtures(color);
        pushLiveStateLater(state, applyingRemote);
    });

    route("POST /dmx/setGlobalIntensity", [](const Json& params, AppState& state) {
        const float intensity = requireFloat("intensity", params);
        const bool applyingRemote = state.stateRestorationCoordinator().isApplyingRemoteState();
        // The master (as the console's slider sets it): it scales the dimmers on the way out.
        state.dmxStateManager().setGlobalIntensity(intensity);
        pushLiveStateLater(state, applyingRemote);
    });

    route("POST /dmx/setPanTilt", [](const Json& params, AppState& state) {
        const auto id = requireString("fixtureId", params);
        const float pan = requireFloat("pan", params);
        const float tilt = requireFloat("tilt", params);
        const auto [fixture, profile] = requireFixture(id, state);
        // The engine keeps the speed within 0...1 of the channel's range.
        const auto speed = optionalFloat("speed", params);
        state.dmxStateManager().setFixturePanTilt(*fixture, pan, tilt, speed, profile);
    });

    route("POST /dmx/setLaserState", [](const Json& params, AppState& state) {
        const auto id = requireString("fixtureId", params);
        const auto [fixture, profile] = requireFixture(id, state);
        const auto pattern = optionalDmxByte("pattern", params);
        const auto r = optionalDmxByte("r", params);
        const auto g = optionalDmxByte("g", params);
        const auto b = optionalDmxByte("b", params);
        const auto rotation = optionalFloat("rotation", params);
        const auto size = optionalFloat("size", params);
        // The laser service scales the colour by the fixture's own maximum power, keeps each
        // byte within 0...255 and rotation and size within 0...1; without an engine it logs and
        // writes nothing.
        state.dmxStateManager().setLaserState(*fixture, profile, pattern, r, g, b, rotation, size, std::nullopt);
    });

    route("POST /dmx/setChannel", [](const Json& params, AppState& state) {
        const auto address = requireInt("address", params);
        const auto value = dmxByte(requireInt("value", params));
        const auto universe = optionalTruncatedInt("universe", params).value_or(0);
        // Outside 1...512 nothing is written; checked before the narrowing so a huge address
        // cannot wrap into the range.
        if (address < DMXConstants::minChannel || address > DMXConstants::maxChannel)
            return;
        state.setChannel(int(address), value, saturatedInt(universe));
    });

    route("POST /dmx/transition", [](const Json& params, AppState& state) {
        const double duration = requireDouble("duration", params);
        state.dmxStateManager().dmxEngine().beginTransition(duration);
    });
}

}  // namespace velumbra::MCPBridgeHandlers
