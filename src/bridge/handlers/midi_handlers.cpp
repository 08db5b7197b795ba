// The MIDI routes: the manager's state, input on and off, injected events, learning a binding
// and removing the show's mappings. Mapping edits report the mapping store's outcome.

#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_replies.h"
#include "bridge/mcp_route_table.h"
#include "inputs/midi_manager.h"
#include "inputs/midi_mapping_store.h"
#include "state/app_state.h"
#include "state/midi_hookup.h"

#include <fmt/format.h>

namespace velumbra::MCPBridgeHandlers {

namespace {

using namespace MCPBridgeParams;
using MCPBridgeReplies::okResponse;

// The most log entries "GET /state/midi" returns, counted from the start of the log.
constexpr std::size_t kRecentEvents = 10;

// Keys that do not apply to a mapping are left out: `targetIndex`, `targetId` and `bank` appear
// only when the mapping has them to give. `label` is the exception and is always there, as null
// when unset.
Json mappingJson(const MIDIMapping& mapping) {
    using Kind = MIDIMappingAction::Kind;
    using Trigger = MIDITrigger::TriggerKey::Kind;
    Json out = Json::object();
    out["id"] = MCPBridgeParams::uuidText(mapping.id);
    out["deviceModel"] = mapping.trigger.deviceModel;
    out["actionKind"] = mapping.action.identifier();
    out["actionLabel"] = mapping.action.displayName();
    out["label"] = mapping.label ? Json(*mapping.label) : Json(nullptr);
    if (mapping.action.kind == Kind::jumpToCueIndex)
        out["targetIndex"] = mapping.action.cueIndex;
    if (mapping.action.kind == Kind::activateCueList || mapping.action.kind == Kind::activateSceneConfig)
        out["targetId"] = mapping.action.id;
    if (mapping.trigger.bank)
        out["bank"] = *mapping.trigger.bank;
    const auto& key = mapping.trigger.key;
    out["channel"] = int(key.channel);
    // The trigger has one number whose meaning depends on its kind, so it is sent under a
    // different key for each. Number 7 goes out as `controller` for a control change and as `note`
    // for a note.
    switch (key.kind) {
    case Trigger::note:
        out["triggerType"] = "note";
        out["note"] = int(key.number);
        break;
    case Trigger::controlChange:
        out["triggerType"] = "controlChange";
        out["controller"] = int(key.number);
        break;
    case Trigger::programChange:
        out["triggerType"] = "programChange";
        out["program"] = int(key.number);
        break;
    }
    return out;
}

// The check is made on the 64-bit value before it is narrowed. Cast first, 300 would wrap to 44
// and pass as a valid note. `maximum` must itself fit in a byte; the callers use 15 and 127.
std::uint8_t inRange(std::string_view key, std::int64_t value, std::int64_t maximum) {
    if (value < 0 || value > maximum)
        throw MCPHandlerError(fmt::format("'{}' out of range (0...{}, got {})", key, maximum, value));
    return std::uint8_t(value);
}

// For values the request must carry, held to MIDI's 7-bit data range of 0 to 127.
std::uint8_t requireByte(std::string_view key, const Json& params) {
    return inRange(key, requireInt(key, params), 127);
}

// Builds the event fully or throws, so a faulty request reaches neither the activity log nor a
// mapping.
MIDIEvent requireEvent(const Json& params) {
    const auto type = requireString("type", params);
    // Channels count from 0 here, so 15 is the last of the sixteen and 16 is refused. The channel
    // is checked before the type, so a bad channel is reported even when the type is unknown too.
    const auto channel = inRange("channel", optionalWhole("channel", params).value_or(0), 15);
    if (type == "noteOn") {
        const auto note = requireByte("note", params);
        // A velocity left out becomes 100. An explicit 0 is in range and is passed on as 0.
        const auto velocity = inRange("velocity", optionalWhole("velocity", params).value_or(100), 127);
        return MIDIEvent::noteOn(channel, note, velocity);
    }
    if (type == "noteOff")
        return MIDIEvent::noteOff(channel, requireByte("note", params));
    if (type == "controlChange") {
        const auto controller = requireByte("controller", params);
        const auto value = requireByte("value", params);
        return MIDIEvent::controlChange(channel, controller, value);
    }
    if (type == "programChange")
        return MIDIEvent::programChange(channel, requireByte("program", params));
    throw MCPHandlerError("Unknown MIDI event type '" + type + "'");
}

// Empty means the action cannot be learned: the name is unknown, it is jumpToCueIndex, or it needs
// an `actionId` that is missing. beginLearn answers all three with one error.
std::optional<MIDIMappingAction> learnableAction(const std::string& name, const Json& params) {
    using Kind = MIDIMappingAction::Kind;
    const auto kind = midiMappingActionKind(name);
    // A jump needs a cue index, and this function reads none from the request.
    if (!kind || *kind == Kind::jumpToCueIndex)
        return std::nullopt;
    switch (*kind) {
    case Kind::activateCueList:
    case Kind::activateSceneConfig:
    case Kind::triggerVCWidget:
    case Kind::setVCSlider: {
        // These four kinds act on a particular target, so the id is read once here and then moved
        // into whichever action is built.
        auto id = optionalString("actionId", params);
        if (!id)
            return std::nullopt;
        if (*kind == Kind::activateCueList)
            return MIDIMappingAction::activateCueList(std::move(*id));
        if (*kind == Kind::activateSceneConfig)
            return MIDIMappingAction::activateSceneConfig(std::move(*id));
        if (*kind == Kind::triggerVCWidget)
            return MIDIMappingAction::triggerVCWidget(std::move(*id));
        return MIDIMappingAction::vcSlider(std::move(*id));
    }
    case Kind::setGlobalIntensity:
        return MIDIMappingAction::globalIntensity();
    case Kind::setGlobalColorHue:
        return MIDIMappingAction::globalColorHue();
    case Kind::setGlobalColorSaturation:
        return MIDIMappingAction::globalColorSaturation();
    // The remaining kinds need no target or value of their own, so the kind alone makes the
    // action. A new kind that needs an id must be added to the cases above, or it would be built
    // here without one.
    default:
        return MIDIMappingAction::simple(*kind);
    }
}

// The store's texts by whose they are to mend: no show and not loaded are the client's, a
// show's mappings that could not be read conflict with the edit until they read, a failed
// write is ours.
int storeErrorStatus(const std::string& error) {
    if (error == MIDIMappingStore::noShowMessage || error == MIDIMappingStore::notLoadedMessage)
        return 400;
    // A write cut short by quitting gets its own status, apart from the 500 of a failed write.
    if (error == MIDIMappingStore::quitBeforeSavedMessage)
        return 503;
    // Texts not recognised above, and not read failures, count as failed writes and give 500.
    return MIDIMappingStore::isReadFailureMessage(error) ? 409 : 500;
}

// The store answers with the text its write set in lastError.
HTTPResponse storeReply(const std::optional<std::string>& error, Json result) {
    // No error means the write succeeded. On an error the prepared `result` is dropped, so a
    // client is never told that something was removed or cleared when it was not stored.
    if (!error)
        return okResponse(std::move(result));
    return MCPBridgeReplies::failure(storeErrorStatus(*error), *error);
}

}  // namespace

void registerMidiHandlers(MCPRouteTable& table) {
    table.registerHandler("GET /state/midi", MCPRoute::read([](AppState& state) {
        const MIDIManager& midi = state.midiManager();
        Json devices = Json::array();
        for (const auto& device : midi.connectedDevices())
            devices.push_back({{"id", device.id},
                               {"name", device.name},
                               {"manufacturer", device.manufacturer},
                               {"model", midiDeviceModelRawValue(device.modelHint)},
                               {"modelDisplayName", midiDeviceModelDisplayName(device.modelHint)}});
        Json mappings = Json::array();
        const MIDIMappingStore& store = state.midiMappingStore();
        for (const auto& mapping : store.mappings())
            mappings.push_back(mappingJson(mapping));
        Json recent = Json::array();
        const auto& entries = midi.activityLog().entries();
        // Bounded by both the log's size and the limit, so a log of 3 entries gives 3 and one of
        // 50 gives the first 10.
        for (std::size_t i = 0; i < entries.size() && i < kRecentEvents; ++i)
            recent.push_back({{"source", entries[i].sourceName},
                              {"event", entries[i].event.description()},
                              {"timestamp", entries[i].timestamp}});
        // The two errors have different sources: `lastError` is the MIDI manager's,
        // `mappingsError` the mapping store's. Either can be set while the other is null.
        return okResponse({{"isListening", midi.isListening()},
                           {"activeBank", state.activeMidiBank()},
                           {"devices", std::move(devices)},
                           {"mappings", std::move(mappings)},
                           {"recentEvents", std::move(recent)},
                           {"lastError", midi.lastError() ? Json(*midi.lastError()) : Json(nullptr)},
                           {"mappingsError", store.lastError() ? Json(*store.lastError()) : Json(nullptr)}});
    }));

    table.registerHandler("POST /midi/start", MCPRoute::read([](AppState& state) {
        // A failure to open input stays in the manager's lastError, which "GET /state/midi" shows.
        state.midiManager().start();
        // Asked again after start(), so the reply tells whether input is really open and not
        // merely that it was requested.
        return okResponse({{"isListening", state.midiManager().isListening()}});
    }));

    table.registerHandler("POST /midi/stop", MCPRoute::read([](AppState& state) {
        state.midiManager().stop();
        return okResponse({{"isListening", state.midiManager().isListening()}});
    }));

    table.registerHandler("POST /midi/simulateEvent", MCPRoute::asyncBody([](const Json& params, AppState& state,
                                                                             MCPCompletion done) {
        // Throws on a bad request before anything is simulated, so `done` has not been handed on
        // at that point.
        const MIDIEvent event = requireEvent(params);
        const auto source = optionalString("source", params).value_or("Simulated");
        // Handled like a controller's event: activity log, learn, then the show's mapping. A
        // learn or bind it completes is answered once the mapping is written, or with why not.
        const bool captured = MIDIHookup::simulateEvent(
            state, event, source, [done, description = event.description()](std::optional<std::string> error) {
                // Runs when the write has ended, which may be after this handler returns. That is
                // why `done` and the description are captured by value and not by reference.
                done(storeReply(error, {{"event", description}}));
            });
        // When the event was captured, the callback above owns the reply. Going on from here would
        // answer the same request twice.
        if (captured)
            return;
        // Mappings still loading: it acts once they are read, and is not claimed as handled.
        if (state.midiMappingStore().hasActionsAwaitingLoad()) {
            // Status 202 says the event was accepted but has not acted yet, and `waitsForMappings`
            // lets the client tell this from the plain 200 below.
            HTTPResponse accepted = okResponse({{"event", event.description()}, {"waitsForMappings", true}});
            accepted.status = 202;
            return done(std::move(accepted));
        }
        // The show's mappings could not be read: what the event would do was dropped.
        if (state.midiMappingStore().readFailed())
            throw MCPHandlerError(*state.midiMappingStore().editRefusal(), 409);
        done(okResponse({{"event", event.description()}}));
    }));

    // Only arms the learn and answers at once. The binding is made later, by the next event that
    // is captured, which can come from a controller or from "POST /midi/simulateEvent".
    table.registerHandler("POST /midi/beginLearn", MCPRoute::sync([](const Json& params, AppState& state) {
        const auto name = requireString("action", params);
        auto action = learnableAction(name, params);
        if (!action)
            throw MCPHandlerError("Unknown/unsupported action '" + name + "' (or missing actionId)");
        const auto label = optionalString("label", params);
        // What it captured would be refused by the store, and the press lost.
        if (const auto refusal = state.midiMappingStore().editRefusal())
            throw MCPHandlerError(*refusal, storeErrorStatus(*refusal));
        // Read before the action is moved into the pending bind on the next line, since it may
        // hold nothing useful afterwards.
        const std::string display = action->displayName();
        state.midiManager().setPendingActionBind(PendingActionBind{std::move(*action), label});
        return okResponse({{"learning", true}, {"action", display}});
    }));

    table.registerHandler("POST /midi/cancelLearn", MCPRoute::read([](AppState& state) {
        // Clearing an empty pending bind does no harm, so this can be called when no learn is
        // running.
        state.midiManager().setPendingActionBind(std::nullopt);
        return okResponse({{"learning", false}});
    }));

    table.registerHandler("POST /midi/removeMapping", MCPRoute::asyncBody([](const Json& params, AppState& state,
                                                                             MCPCompletion done) {
        const auto text = requireString("id", params);
        // The id is parsed before the store is touched, so malformed text is refused at once. The
        // client's own spelling is kept in `text` and echoed back once the removal is written.
        const auto id = parseUUID(text);
        if (!id)
            throw MCPHandlerError("Invalid mapping id");
        state.midiMappingStore().removeMapping(*id, [done, text](std::optional<std::string> error) {
            done(storeReply(error, {{"removed", text}}));
        });
    }));

    table.registerHandler("POST /midi/clearMappings", MCPRoute::asyncRead([](AppState& state, MCPCompletion done) {
        // Clearing is a save of an empty list, so it goes through the same write and reports the
        // same errors as any other edit.
        state.midiMappingStore().saveMappings({}, [done](std::optional<std::string> error) {
            done(storeReply(error, {{"cleared", true}}));
        });
    }));
}

}  // namespace velumbra::MCPBridgeHandlers
