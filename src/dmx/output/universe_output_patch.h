#pragma once
// How one universe leaves this computer: a USB DMX interface, Art-Net to a host, or an sACN
// stream. Kept per show on each computer (PhysicalOutputStore), never in the cloud.
//
// JSON: {"usb": {"deviceId", "protocolType"}}, {"artNet": {"host", "broadcast", "artNetUniverse"}}
// or {"sacn": {"sacnUniverse", "priority", "unicastHost"?}}.

#include "dmx/engine/dmx_frame.h"
#include "platform/json_coding.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace velumbra {

struct UniverseOutputPatch {
    struct Usb {
        std::string deviceId;  // "auto" for the first detected interface
        DMXProtocolType protocolType = DMXProtocolType::dmxUSBPro;
        bool operator==(const Usb&) const = default;
    };
    struct ArtNet {
        std::string host;  // dotted-quad IPv4
        bool broadcast = false;
        std::uint16_t artNetUniverse = 0;  // the port address
        bool operator==(const ArtNet&) const = default;
    };
    struct Sacn {
        std::uint16_t sacnUniverse = 1;
        std::uint8_t priority = 100;
        std::optional<std::string> unicastHost;  // absent: the universe's multicast group
        bool operator==(const Sacn&) const = default;
    };

    std::variant<Usb, ArtNet, Sacn> value;

    static UniverseOutputPatch usb(std::string deviceId, DMXProtocolType protocolType) {
        return {Usb{std::move(deviceId), protocolType}};
    }
    static UniverseOutputPatch artNet(std::string host, bool broadcast, std::uint16_t artNetUniverse) {
        return {ArtNet{std::move(host), broadcast, artNetUniverse}};
    }
    static UniverseOutputPatch sacn(std::uint16_t universe, std::uint8_t priority,
                                    std::optional<std::string> unicastHost = std::nullopt) {
        return {Sacn{universe, priority, std::move(unicastHost)}};
    }

    const Usb* asUsb() const { return std::get_if<Usb>(&value); }
    const ArtNet* asArtNet() const { return std::get_if<ArtNet>(&value); }
    const Sacn* asSacn() const { return std::get_if<Sacn>(&value); }

    // The patch's identifier within its universe's list ("usb.auto.openDMX",
    // "artnet.2.255.255.255.0.bcast", "sacn.multicast.1.p100"); not a running backend's id.
    std::string backendId() const;
    // One line for the operator ("sACN → 239.255.0.1 (univ 1)").
    std::string displayName() const;
    // A clear message when the protocol cannot carry the patch's universe number (Art-Net port
    // addresses above 32767, sACN universes outside 1 to 63999); producers refuse such patches.
    std::optional<std::string> universeError() const;

    // Whether both send the same stream: Art-Net to one host and port address (broadcast or
    // not), sACN to one universe and destination (a unicast host or the universe's multicast
    // group; whatever the priority), any two USB patches (one interface). Two such outputs would
    // be two senders of one stream, each with its own sequence.
    bool sendsSameStreamAs(const UniverseOutputPatch& other) const;

    // "239.255." + (u >> 8) + "." + (u & 0xFF).
    static std::string sacnMulticastAddress(std::uint16_t universe);

    bool operator==(const UniverseOutputPatch&) const = default;
};

OrderedJson encodePatch(const UniverseOutputPatch& patch);
// Throws DecodeError ("Invalid number of keys found, expected one." without exactly one case key).
UniverseOutputPatch decodePatch(const Json& json);

void to_json(Json& json, const UniverseOutputPatch& patch);
void to_json(OrderedJson& json, const UniverseOutputPatch& patch);
void from_json(const Json& json, UniverseOutputPatch& patch);

}  // namespace velumbra

template <>
struct std::hash<velumbra::UniverseOutputPatch> {
    std::size_t operator()(const velumbra::UniverseOutputPatch& patch) const noexcept {
        return std::hash<std::string>{}(patch.backendId()) ^ patch.value.index();
    }
};
