// The output routes: the running backends per universe, and Art-Net and sACN outputs added and
// removed. Patches are kept on this computer per show (PhysicalOutputStore); every change
// rebuilds the live backends.

#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_replies.h"
#include "bridge/mcp_route_table.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "dmx/engine/universe_output_registry.h"
#include "dmx/output/artnet_packetizer.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/sacn_packetizer.h"
#include "dmx/output/universe_output_patch.h"
#include "state/app_state.h"

#include <algorithm>
#include <limits>

namespace velumbra::MCPBridgeHandlers {

namespace {

using namespace MCPBridgeParams;
using MCPBridgeReplies::okResponse;

// Spaces and tabs only: a line break is part of the host, so it fails the address check.
std::string trimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// "universe" counts from 1, and 0 also names the first; a negative number names none (-1 for it).
int universeIndexOf(std::int64_t universe) {
    if (universe < 0)
        return -1;
    return int(std::clamp<std::int64_t>(universe - 1, 0, std::numeric_limits<int>::max()));
}

std::uint16_t clampedUniverse(std::int64_t value) {
    return std::uint16_t(std::clamp<std::int64_t>(value, 0, 65535));
}

// A number a patch cannot hold (negative, or past 16 bits) is refused with the protocol's own
// limits and the number as given; clamped first, -1 would be sent as 0 and 70000 refused as 65535.
void requireWithinProtocol(std::int64_t value, std::optional<std::string> (*error)(std::int64_t)) {
    if (value >= 0 && value <= 65535)
        return;
    if (const auto message = error(value))
        throw MCPHandlerError(*message);
}

// The patch's universe number must be one the protocol can carry; the clamps above still allow
// Art-Net port addresses over 32767 and sACN universe 0 or over 63999.
void requireSendable(const UniverseOutputPatch& patch) {
    if (const auto error = patch.universeError())
        throw MCPHandlerError(*error);
}

// One stream has one sender: an output that repeats another (of any universe) is refused.
void requireNewStream(const UniverseOutputPatch& patch, AppState& state) {
    if (const auto error = state.physicalOutputs().physicalOutputs().duplicateError(patch))
        throw MCPHandlerError(*error);
}

}  // namespace

// Four decimal parts 0...255 joined by dots: no sign, blank, leading zero ("010" reads as octal
// to the C resolver) or other notation.
bool isDottedQuadIPv4(std::string_view text) {
    int parts = 0;
    std::size_t at = 0;
    while (true) {
        const std::size_t start = at;
        int value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) {
            value = value * 10 + (text[at] - '0');
            ++at;
        }
        const std::size_t digits = at - start;
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0'))
            return false;
        ++parts;
        if (at == text.size())
            return parts == 4;
        if (text[at] != '.' || parts == 4)
            return false;
        ++at;
    }
}

void registerOutputHandlers(MCPRouteTable& table) {
    table.registerHandler("GET /state/output/universes", MCPRoute::sync([](const Json&, AppState& state) {
        DMXEngine& engine = state.dmxStateManager().dmxEngine();
        const int count = engine.universeCount();
        Json universes = Json::array();
        for (int index = 0; index < count; ++index) {
            Json backends = Json::array();
            for (const auto& backend : engine.outputRegistry().backends(index))
                backends.push_back(Json{{"id", backend->id()},
                                        {"displayName", backend->displayName()},
                                        {"isConnected", backend->isConnected()}});
            universes.push_back(Json{{"universe", index + 1}, {"universeIndex", index}, {"backends", backends}});
        }
        return okResponse(Json{{"universes", std::move(universes)}});
    }));

    table.registerHandler("POST /output/addArtNet", MCPRoute::sync([](const Json& params, AppState& state) {
        const auto universe = requireInt("universe", params);
        const auto host = requireString("host", params);
        const auto artNetUniverse = optionalTruncatedInt("artNetUniverse", params).value_or(0);
        const bool broadcast = optionalBool("broadcast", params).value_or(true);
        const std::string trimmed = trimBlanks(host);
        const int index = universeIndexOf(universe);
        const int count = state.dmxStateManager().dmxEngine().universeCount();
        if (index < 0 || index >= count)
            throw MCPHandlerError("Universe " + std::to_string(universe) + " out of range (max "
                                  + std::to_string(count) + ")");
        if (!isDottedQuadIPv4(trimmed))
            throw MCPHandlerError("Invalid Art-Net host \"" + host
                                  + "\" — must be a dotted-quad IPv4 (e.g. 255.255.255.255)");
        requireWithinProtocol(artNetUniverse, &ArtNetPacketizer::portAddressError);
        const auto patch = UniverseOutputPatch::artNet(trimmed, broadcast, clampedUniverse(artNetUniverse));
        requireSendable(patch);
        requireNewStream(patch, state);
        // The provider stores the patch and rebuilds the live backends.
        state.physicalOutputs().addPatch(patch, index);
        return okResponse(Json{{"added", true}, {"patchId", patch.backendId()}, {"universe", universe}});
    }));

    table.registerHandler("POST /output/addSACN", MCPRoute::sync([](const Json& params, AppState& state) {
        const auto universe = requireInt("universe", params);
        const auto sacnUniverse = optionalTruncatedInt("sacnUniverse", params).value_or(universe);
        const auto priority = optionalTruncatedInt("priority", params).value_or(100);
        const auto unicast = optionalString("unicastHost", params);
        const int index = universeIndexOf(universe);
        if (index < 0 || index >= state.dmxStateManager().dmxEngine().universeCount())
            throw MCPHandlerError("Universe " + std::to_string(universe) + " out of range");
        std::optional<std::string> host;
        if (unicast) {
            std::string trimmed = trimBlanks(*unicast);
            if (!trimmed.empty() && !isDottedQuadIPv4(trimmed))
                throw MCPHandlerError("Invalid sACN unicast host \"" + trimmed + "\" — must be a dotted-quad IPv4");
            if (!trimmed.empty())
                host = std::move(trimmed);
        }
        requireWithinProtocol(sacnUniverse, &SACNPacketizer::universeError);
        const auto patch = UniverseOutputPatch::sacn(clampedUniverse(sacnUniverse),
                                                     std::uint8_t(std::clamp<std::int64_t>(priority, 0, 255)), host);
        requireSendable(patch);
        requireNewStream(patch, state);
        state.physicalOutputs().addPatch(patch, index);
        return okResponse(Json{{"added", true},
                               {"patchId", patch.backendId()},
                               {"universe", universe},
                               {"multicastHost", UniverseOutputPatch::sacnMulticastAddress(patch.asSacn()->sacnUniverse)}});
    }));

    table.registerHandler("POST /output/removeBackend", MCPRoute::sync([](const Json& params, AppState& state) {
        const auto universe = requireInt("universe", params);
        const auto backendId = requireString("backendId", params);
        const int index = universeIndexOf(universe);
        // A patch's own identifier or the id the outputs list shows for its running backend.
        const std::vector<std::string> named =
            index < 0 ? std::vector<std::string>{} : state.physicalOutputs().physicalOutputs().patchIdsNamed(backendId, index);
        if (named.empty())
            throw MCPHandlerError("Patch " + backendId + " not found on universe " + std::to_string(universe));
        for (const std::string& patchId : named)
            state.physicalOutputs().removePatch(patchId, index);
        return okResponse(Json{{"removed", true}});
    }));
}

}  // namespace velumbra::MCPBridgeHandlers
