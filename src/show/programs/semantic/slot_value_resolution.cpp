/*
 * Repackages a step's values into the form the channel name resolver takes, then returns its
 * answer as an offset-to-byte map. Colour, intensity and raw channels are copied across, while aim
 * and features go in only as a flag and names.
 */
#include "show/programs/semantic/slot_value_resolution.h"

#include "fixtures/library/channel_name_resolver.h"
#include "show/programs/semantic/semantic_scene_resolver.h"

namespace velumbra {

std::map<int, std::uint8_t> resolveSlotValues(const StepSlotValues& values, const FixtureProfile& profile,
                                              const FixturePosition* position, const StageConfiguration* stage) {
    SlotValues slot;
    slot.color = values.color;
    if (values.intensity)
        slot.intensity = double(*values.intensity);
    slot.channels.assign(values.channels.begin(), values.channels.end());
    slot.hasAim = values.aim.has_value();
    if (values.features)
        for (const auto& [name, value] : *values.features)
            slot.features.push_back(name);

    // Built from the same step values, so it holds the aim and feature values that the slot leaves
    // out.
    const SlotSemanticResolver semantics(values, position, stage);
    std::map<int, std::uint8_t> result;
    // emplace keeps the first byte if an offset comes up twice.
    for (const auto& [offset, value] : ChannelNameResolver::resolve(slot, profile, &semantics))
        result.emplace(int(offset), value);
    return result;
}

}  // namespace velumbra
