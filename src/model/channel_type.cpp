#include "model/channel_type.h"

#include <string>
#include <unordered_map>

namespace velumbra {

std::string_view rawValue(ChannelType type) {
    return enumName(type);
}

std::optional<ChannelType> channelTypeFromRawValue(std::string_view text) {
    // Profiles decode thousands of channels; a hash lookup beats a scan of 62 names.
    static const std::unordered_map<std::string_view, ChannelType> byName = [] {
        std::unordered_map<std::string_view, ChannelType> map;
        for (const auto& [value, name] : velumbraEnumTable(ChannelType{}))
            map.emplace(name, value);
        return map;
    }();
    auto it = byName.find(text);
    if (it == byName.end())
        return std::nullopt;
    return it->second;
}

}  // namespace velumbra
