/*
 * Turns a patch, the choice of USB, Art-Net or sACN output for one universe, into an identifier,
 * an operator label, JSON and a range check, and reads it back from JSON. The three cases live in
 * one variant: the text methods visit it, while the others probe it through asUsb, asArtNet and
 * asSacn. encodePatch and decodePatch must agree on case keys and field names, because shows are
 * read back with them. The to_json and from_json functions wrap that pair for the JSON library.
 * backendId also feeds std::hash, so its text has to stay a function of the patch's fields alone.
 */
#include "dmx/output/universe_output_patch.h"

#include "dmx/output/artnet_packetizer.h"
#include "dmx/output/sacn_packetizer.h"

#include <array>

namespace velumbra {

// Inherits the call operator of every lambda passed in, so std::visit picks one by the type the
// variant holds. A new case in the variant without a matching lambda fails to compile instead of
// being skipped at run time.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Deduces the base classes from the lambdas, whose types cannot be written out.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Splits the 16-bit universe into its high and low bytes, so both octets stay within 0 to 255.
// Universe 63999 gives 63999 >> 8 = 249 and 63999 & 0xFF = 255, hence 239.255.249.255. The range
// is not checked here; universeError does that.
std::string UniverseOutputPatch::sacnMulticastAddress(std::uint16_t universe) {
    return "239.255." + std::to_string(universe >> 8) + "." + std::to_string(universe & 0xFF);
}

// Address, universe and mode or priority are all part of the text, so editing any of them gives
// the patch a different identifier.
std::string UniverseOutputPatch::backendId() const {
    return std::visit(Overloaded{
                          [](const Usb& p) {
                              return "usb." + p.deviceId + "." + std::string(enumName(p.protocolType));
                          },
                          [](const ArtNet& p) {
                              return "artnet." + p.host + "." + std::to_string(p.artNetUniverse) + "."
                                     + (p.broadcast ? "bcast" : "unicast");
                          },
                          [](const Sacn& p) {
                              return "sacn." + p.unicastHost.value_or("multicast") + "."
                                     + std::to_string(p.sacnUniverse) + ".p" + std::to_string(p.priority);
                          },
                      },
                      value);
}

std::string UniverseOutputPatch::displayName() const {
    return std::visit(Overloaded{
                          [](const Usb& p) {
                              return "USB " + std::string(enumName(p.protocolType)) + " \u2014 " + p.deviceId;
                          },
                          [](const ArtNet& p) {
                              return "Art-Net \u2192 " + p.host + " (univ " + std::to_string(p.artNetUniverse) + ")";
                          },
                          [](const Sacn& p) {
                              // The label shows the real destination address, where backendId
                              // writes the word "multicast".
                              return "sACN \u2192 " + p.unicastHost.value_or(sacnMulticastAddress(p.sacnUniverse))
                                     + " (univ " + std::to_string(p.sacnUniverse) + ")";
                          },
                      },
                      value);
}

// Each packetizer owns the range rule for its protocol. A USB patch carries no universe number, so
// it has nothing to fail.
std::optional<std::string> UniverseOutputPatch::universeError() const {
    if (auto* p = asArtNet())
        return ArtNetPacketizer::portAddressError(p->artNetUniverse);
    if (auto* p = asSacn())
        return SACNPacketizer::universeError(p->sacnUniverse);
    return std::nullopt;
}

// Fields are inserted in a fixed order, and the tests compare the dumped text exactly, so moving
// an assignment changes the output.
OrderedJson encodePatch(const UniverseOutputPatch& patch) {
    OrderedJson fields = OrderedJson::object();
    const char* name = "";
    if (auto* p = patch.asUsb()) {
        name = "usb";
        fields["deviceId"] = p->deviceId;
        fields["protocolType"] = std::string(enumName(p->protocolType));
    } else if (auto* p = patch.asArtNet()) {
        name = "artNet";
        fields["host"] = p->host;
        fields["broadcast"] = p->broadcast;
        fields["artNetUniverse"] = p->artNetUniverse;
    } else if (auto* p = patch.asSacn()) {
        name = "sacn";
        fields["sacnUniverse"] = p->sacnUniverse;
        fields["priority"] = p->priority;
        // An absent host leaves the key out instead of writing null. decodePatch accepts either
        // form.
        if (p->unicastHost)
            fields["unicastHost"] = *p->unicastHost;
    }
    OrderedJson json = OrderedJson::object();
    json[name] = std::move(fields);
    return json;
}

UniverseOutputPatch decodePatch(const Json& json) {
    static constexpr std::array<const char*, 3> kCases = {"usb", "artNet", "sacn"};
    if (!json.is_object())
        throw DecodeError("Expected an object for UniverseOutputPatch");
    // Holds the last case key seen, which is meaningful only once count is known to be 1.
    const char* found = nullptr;
    int count = 0;
    for (const char* name : kCases) {
        if (json.contains(name)) {
            found = name;
            ++count;
        }
    }
    // Counts known case keys only: an unrelated extra key is ignored, while {} and an object with
    // both "usb" and "sacn" are refused.
    if (count != 1)
        throw DecodeError("Invalid number of keys found, expected one.");
    const Json& body = json.at(found);
    // A string_view makes the comparisons below compare characters; on the bare pointer they would
    // compare addresses.
    const std::string_view name(found);
    if (name == "usb")
        return UniverseOutputPatch::usb(requireField<std::string>(body, "deviceId"),
                                        requireField<DMXProtocolType>(body, "protocolType"));
    if (name == "artNet")
        return UniverseOutputPatch::artNet(requireField<std::string>(body, "host"),
                                           requireField<bool>(body, "broadcast"),
                                           requireField<std::uint16_t>(body, "artNetUniverse"));
    // The count check leaves "sacn" as the one remaining possibility, so it needs no test.
    return UniverseOutputPatch::sacn(requireField<std::uint16_t>(body, "sacnUniverse"),
                                     requireField<std::uint8_t>(body, "priority"),
                                     optionalField<std::string>(body, "unicastHost"));
}

void to_json(Json& json, const UniverseOutputPatch& patch) { json = Json(encodePatch(patch)); }
void to_json(OrderedJson& json, const UniverseOutputPatch& patch) { json = encodePatch(patch); }
// decodePatch finishes before the assignment, so input that throws leaves the caller's patch
// unchanged.
void from_json(const Json& json, UniverseOutputPatch& patch) { patch = decodePatch(json); }

bool UniverseOutputPatch::sendsSameStreamAs(const UniverseOutputPatch& other) const {
    if (const auto* a = asArtNet(), *b = other.asArtNet(); a && b)
        return a->host == b->host && a->artNetUniverse == b->artNetUniverse;
    // Where the packets go, not how the host was written: a unicast host that is the universe's
    // multicast group is the multicast stream.
    if (const auto* a = asSacn(), *b = other.asSacn(); a && b)
        return a->sacnUniverse == b->sacnUniverse
               && a->unicastHost.value_or(sacnMulticastAddress(a->sacnUniverse))
                      == b->unicastHost.value_or(sacnMulticastAddress(b->sacnUniverse));
    // Every USB patch drives the one interface (its device identifier is not consulted).
    if (asUsb() && other.asUsb())
        return true;
    // Reached when the two patches use different protocols.
    return false;
}

}  // namespace velumbra
