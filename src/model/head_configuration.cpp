/*
 * Builds heads, compares and hashes them, and converts them to and from JSON. A head's channel
 * list is the source of truth, and its type index is derived from the list in the constructor. The
 * index is therefore left out of equality, hashing and JSON, and decoding goes through the
 * constructor to rebuild it. Equality and hashing must keep covering the same fields.
 */
#include "model/head_configuration.h"

#include "model/hashing.h"

namespace velumbra {

// The first channel of a type wins: with two red channels whose `index` fields are 0 and 3, red
// maps to 0. The stored number is the channel's own field, not its position in the list.
ChannelTypeIndex makeChannelTypeIndex(const std::vector<ChannelDefinition>& channels) {
    ChannelTypeIndex index;
    for (const auto& channel : channels)
        index.insertIfAbsent(channel.type, channel.index);
    return index;
}

// Members initialize in declaration order, so channels_ must stay declared before
// channelTypeIndex_. The index is built from the member because the parameter has already been
// moved from.
HeadConfiguration::HeadConfiguration(std::int64_t headIndex_, std::optional<std::string> name_,
                                     std::int64_t channelOffset_, std::vector<ChannelDefinition> channels,
                                     std::optional<RelativePosition> relativePosition_)
    : headIndex(headIndex_),
      name(std::move(name_)),
      channelOffset(channelOffset_),
      relativePosition(relativePosition_),
      channels_(std::move(channels)),
      channelTypeIndex_(makeChannelTypeIndex(channels_)) {}

bool HeadConfiguration::hasRGB() const {
    return channelTypeIndex_.contains(ChannelType::red) && channelTypeIndex_.contains(ChannelType::green)
           && channelTypeIndex_.contains(ChannelType::blue);
}

bool HeadConfiguration::hasLaserColor() const {
    return channelTypeIndex_.contains(ChannelType::laserRed) || channelTypeIndex_.contains(ChannelType::laserGreen);
}

// channelTypeIndex_ is not compared, since equal channels produce an equal index.
bool HeadConfiguration::operator==(const HeadConfiguration& other) const {
    return headIndex == other.headIndex && name == other.name && channelOffset == other.channelOffset
           && channels_ == other.channels_ && relativePosition == other.relativePosition;
}

void to_json(Json& j, const RelativePosition& position) {
    j = Json::object();
    // JSON has no spelling for NaN or infinity, so each coordinate passes through finiteForJson
    // with its field name.
    j["x"] = finiteForJson(position.x, "x");
    j["y"] = finiteForJson(position.y, "y");
}

void from_json(const Json& j, RelativePosition& position) {
    position.x = requireField<double>(j, "x");
    position.y = requireField<double>(j, "y");
}

void to_json(Json& j, const HeadConfiguration& head) {
    j = Json::object();
    j["headIndex"] = head.headIndex;
    putOptional(j, "name", head.name);
    j["channelOffset"] = head.channelOffset;
    j["channels"] = head.channels();
    if (head.relativePosition)
        j["relativePosition"] = *head.relativePosition;
}

// Reads all fields into locals first, so a DecodeError leaves `head` unchanged. A missing name or
// position is accepted, while the other three fields are required.
void from_json(const Json& j, HeadConfiguration& head) {
    if (!j.is_object())
        throw DecodeError("Expected an object for HeadConfiguration");
    auto headIndex = requireField<std::int64_t>(j, "headIndex");
    auto name = optionalField<std::string>(j, "name");
    auto channelOffset = requireField<std::int64_t>(j, "channelOffset");
    auto channels = requireField<std::vector<ChannelDefinition>>(j, "channels");
    auto position = optionalField<RelativePosition>(j, "relativePosition");
    // Replaces the whole object, because the channels and their index can only be set together
    // through the constructor.
    head = HeadConfiguration(headIndex, std::move(name), channelOffset, std::move(channels), position);
}

}  // namespace velumbra

std::size_t std::hash<velumbra::RelativePosition>::operator()(
    const velumbra::RelativePosition& position) const noexcept {
    // +0.0 turns -0 into 0 so that equal positions hash alike.
    std::size_t seed = 0;
    velumbra::hashCombine(seed, position.x + 0.0);
    velumbra::hashCombine(seed, position.y + 0.0);
    return seed;
}

// Uses the fields that operator== compares, so equal heads hash alike. A field added to one must
// be added to the other.
std::size_t std::hash<velumbra::HeadConfiguration>::operator()(const velumbra::HeadConfiguration& head) const noexcept {
    std::size_t seed = 0;
    velumbra::hashCombine(seed, head.headIndex);
    velumbra::hashCombine(seed, head.name);
    velumbra::hashCombine(seed, head.channelOffset);
    // Channel order affects the result, in line with equality, which compares the lists in order.
    // An empty list adds nothing to the seed.
    for (const auto& channel : head.channels())
        velumbra::hashCombine(seed, channel);
    // Hashing the optional relies on the RelativePosition hash above, so 0 and -0 also agree here.
    velumbra::hashCombine(seed, head.relativePosition);
    return seed;
}
