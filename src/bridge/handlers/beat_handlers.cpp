// The beat and playback routes: the three tempo sources and the scene-program playback read,
// tap tempo driven, and the playback's beat sync chosen. Live control.

#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_replies.h"
#include "bridge/mcp_route_table.h"
#include "inputs/microphone_bpm_engine.h"
#include "inputs/pro_dj_link_engine.h"
#include "inputs/tap_tempo_engine.h"
#include "platform/format.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "state/app_state.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace velumbra::MCPBridgeHandlers {

namespace {

using namespace MCPBridgeParams;
using MCPBridgeReplies::okResponse;

// A source without a tempo sends null, so the "bpm" key is present in either case.
Json beatTempo(const std::optional<double>& bpm) {
    return bpm ? Json(*bpm) : Json(nullptr);
}

Json beatOptionalText(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

const char* beatSourceName(BeatSource source) {
    switch (source) {
    case BeatSource::proDJLink:
        return "proDJLink";
    case BeatSource::microphone:
        return "microphone";
    case BeatSource::tapTempo:
        return "tapTempo";
    case BeatSource::none:
        break;
    }
    // Reached for `none` and for a value outside the enumeration. Without a default label,
    // compilers can warn when a new source is not handled above.
    return "none";
}

// Each source reports its own tempo whichever one is active, so a client can see a source that is
// running but not chosen.
Json beatStateBpm(AppState& state) {
    const ProDJLinkEngine& dj = state.proDJLinkEngine();
    const MicrophoneBPMEngine& microphone = state.microphoneBPMEngine();
    const TapTempoEngine& tap = state.tapTempoEngine();
    return Json{{"activeSource", beatSourceName(state.activeBeatSource())},
                {"proDJLink",
                 {{"isListening", dj.isListening()},
                  {"deviceCount", dj.discoveredDevices().size()},
                  {"bpm", beatTempo(dj.currentBPM())}}},
                {"microphone", {{"isListening", microphone.isListening()}, {"bpm", beatTempo(microphone.currentBPM())}}},
                {"tapTempo", {{"isRunning", tap.isRunning()}, {"bpm", beatTempo(tap.currentBPM())}}}};
}

// The plain names match what beatSetBeatSync() accepts, but the counted form does not: a count of
// 4 reads "everyNBeats(4)", while a request sends "everyNBeats" and a separate "n".
std::string beatSyncModeText(const std::optional<BeatSyncMode>& mode) {
    if (!mode)
        return "off";
    if (const auto* every = std::get_if<beat_sync::EveryNBeats>(&*mode))
        return fmt::format("everyNBeats({})", every->n);
    // everyBar is what remains after the other two, so an alternative added to BeatSyncMode would
    // be reported as everyBar until it is tested for here.
    return std::holds_alternative<beat_sync::EveryBeat>(*mode) ? "everyBeat" : "everyBar";
}

// The step count is forced to 0 while no program is active; the step index is passed on as the
// coordinator gives it.
Json beatStatePlayback(AppState& state) {
    const SceneConfigPlaybackCoordinator& playback = state.sceneConfigPlayback();
    return Json{{"activeConfigId", beatOptionalText(playback.activeConfigId())},
                {"activeConfigName", beatOptionalText(playback.activeConfigName())},
                {"currentStepIndex", playback.currentStepIndex()},
                {"stepCount", playback.activeConfigId() ? playback.stepCount() : 0},
                {"isPlaying", playback.isPlaying()},
                {"isPaused", playback.isPaused()},
                {"beatSyncMode", beatSyncModeText(playback.beatSyncMode())}};
}

// "n" of everyNBeats: any number (a boolean as 0 or 1) with its fraction dropped, at least 1.
int beatsPerStep(const Json& params) {
    const auto it = params.find("n");
    // A missing "n" and one of another type both give 2 without an error, so the string "4" also
    // means 2.
    if (it == params.end())
        return 2;
    double n = 0;
    if (it->is_boolean())
        n = it->get<bool>() ? 1 : 0;
    else if (it->is_number())
        n = std::trunc(it->get<double>());
    else
        return 2;
    // Clamped while still a double, because converting an out-of-range double to int is undefined.
    // So 3.9 arrives as 3 and stays 3, -5 becomes 1, and 1e12 becomes INT_MAX.
    return int(std::clamp(n, 1.0, double(INT_MAX)));
}

Json beatSetBeatSync(const Json& params, AppState& state) {
    const std::string mode = requireString("mode", params);
    SceneConfigPlaybackCoordinator& playback = state.sceneConfigPlayback();
    if (mode == "off" || mode == "none" || mode == "disable") {
        // A step already under way keeps waiting: no timer is started for it.
        playback.disableBeatSync();
    } else {
        // The mode is fully decided before the coordinator is touched, so an unknown name throws
        // and leaves the current sync as it was. "n" is looked at only for everyNBeats.
        BeatSyncMode chosen;
        if (mode == "everyBeat")
            chosen = beat_sync::EveryBeat{};
        else if (mode == "everyBar")
            chosen = beat_sync::EveryBar{};
        else if (mode == "everyNBeats")
            chosen = beat_sync::EveryNBeats{beatsPerStep(params)};
        else
            throw MCPHandlerError("Invalid mode. Use: everyBeat, everyBar, everyNBeats (+n), off");
        playback.enableBeatSync(chosen);
    }
    // Read back from the coordinator rather than echoed, so "none" and "disable" are answered in
    // the same words as "off", and a count shows its value after clamping.
    return Json{{"beatSyncMode", beatSyncModeText(playback.beatSyncMode())}};
}

}  // namespace

// The handlers capture nothing and get the state with each call. `read` wraps those that take the
// state alone, even when they change something, as tap and stop do; `sync` wraps the one that also
// needs the request's parameters.
void registerBeatHandlers(MCPRouteTable& table) {
    table.registerHandler("GET /state/bpm", MCPRoute::read([](AppState& state) { return okResponse(beatStateBpm(state)); }));
    table.registerHandler("GET /state/playback",
                          MCPRoute::read([](AppState& state) { return okResponse(beatStatePlayback(state)); }));
    table.registerHandler("POST /beat/tap", MCPRoute::read([](AppState& state) {
        TapTempoEngine& tap = state.tapTempoEngine();
        tap.tap();
        // Queried after the tap, so the reply already reflects it; "bpm" is null while the engine
        // has no tempo to give.
        return okResponse({{"isRunning", tap.isRunning()}, {"bpm", beatTempo(tap.currentBPM())}});
    }));
    table.registerHandler("POST /beat/stop", MCPRoute::read([](AppState& state) {
        TapTempoEngine& tap = state.tapTempoEngine();
        tap.stop();
        // Carries no tempo; a client that wants one after stopping asks "GET /state/bpm".
        return okResponse({{"isRunning", tap.isRunning()}});
    }));
    table.registerHandler("POST /scenes/setBeatSync", MCPRoute::sync([](const Json& params, AppState& state) {
        return okResponse(beatSetBeatSync(params, state));
    }));
}

}  // namespace velumbra::MCPBridgeHandlers
