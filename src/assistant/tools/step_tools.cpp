// The scene-step tools: set_scene_metadata (offered to the model) and the ten step-level tools
// the dispatcher still accepts by name.
#include "assistant/tools/scene_editing_functions.h"
#include "assistant/tools/tool_arguments.h"

#include <algorithm>

namespace velumbra::SceneEditingFunctions {

using namespace ToolArguments;

namespace {

// A braced list of pairs that start with a string becomes a JSON object, here {"type": ...,
// "description": ...}.
Json stepToolProperty(const char* type, const char* description) {
    return Json{{"type", type}, {"description", description}};
}

// Channels of one slot in one step: the "channels" object first, then every other numeric
// member that is not a reserved key; an explicit "channels" entry wins over a flat key.
std::map<std::string, std::uint8_t> stepToolChannels(const Json& args) {
    std::map<std::string, std::uint8_t> channels;
    // Entries that give no byte are not stored, so a flat key of the same name can still supply
    // that channel below.
    if (const Json* explicitChannels = readObject(args, "channels"))
        for (const auto& [name, value] : explicitChannels->items())
            if (const auto byte = channelByte(value))
                channels[name] = *byte;
    const auto& reserved = reservedStepValueKeys();
    for (const auto& [name, value] : args.items()) {
        // With "dimmer": 10 under "channels" and a flat "dimmer": 255, the name is already taken
        // here and 10 stays.
        if (reserved.count(name) || channels.count(name))
            continue;
        // channelByte rounds and limits: 40.5 gives 41 and 300.4 gives 255. Texts, booleans and
        // objects give nothing.
        if (const auto byte = channelByte(value))
            channels[name] = *byte;
    }
    return channels;
}

}  // namespace

const Json& setSceneMetadataTool() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The schema has no "required" list; parseSetSceneMetadata is what insists on at least
    // one usable member.
    static const Json definition = Json{
        {"name", "set_scene_metadata"},
        {"description",
         "Update the scene name, description, loop setting, or hold-last-step setting. (Per-step inheritance "
         "behavior is set with `tracking_mode` on each step, not at the scene level.)"},
        {"parameters",
         {{"type", "object"},
          {"properties",
           {{"name", stepToolProperty("string", "New scene name")},
            {"description", stepToolProperty("string", "Scene description")},
            {"loop", stepToolProperty("boolean", "Whether the scene loops back to step 1 after the last step")},
            {"hold_last_step",
             stepToolProperty("boolean", "When true, a non-looping scene stays on the last step instead of "
                                         "deactivating (lights remain on)")},
            {"new_scene",
             stepToolProperty("boolean", "True when this name is for another scene (a copy, a variant, a separate "
                                         "look) and the scene being edited must stay as it is; leave it out to "
                                         "rename the scene being edited")}}}}}};
    return definition;
}

// Keys that stepToolChannels must not take for channel names. Any other numeric member becomes a
// channel, even "fade_ms", so a new numeric argument of set_step_values or of a batch entry has to
// be added here as well.
const std::set<std::string, std::less<>>& reservedStepValueKeys() {
    static const std::set<std::string, std::less<>> keys{"step_index", "slot_name", "channels", "color", "intensity"};
    return keys;
}

// Matches whole words with case, so "Block" gives std::nullopt. A null pointer is allowed, which
// lets callers pass the result of member() directly and choose for themselves between a default
// and a refusal.
std::optional<StepTrackingMode> parseTrackingMode(const Json* value) {
    if (!value || !value->is_string())
        return std::nullopt;
    // get_ref avoids a copy but throws when the type differs, so the is_string test has to come
    // first.
    const auto& text = value->get_ref<const std::string&>();
    if (text == "track")
        return StepTrackingMode::track;
    if (text == "block")
        return StepTrackingMode::block;
    if (text == "cue_only" || text == "cueOnly")
        return StepTrackingMode::cueOnly;
    return std::nullopt;
}

// Needs r, g and b as whole numbers; one missing or fractional component gives no colour at all.
// Values out of range are limited instead: 300, -1, 12 becomes 255, 0, 12.
std::optional<RGBColor> rgbColorArgument(const Json& args, std::string_view key) {
    const Json* color = readObject(args, key);
    if (!color)
        return std::nullopt;
    const auto r = readInteger(*color, "r");
    const auto g = readInteger(*color, "g");
    const auto b = readInteger(*color, "b");
    if (!r || !g || !b)
        return std::nullopt;
    // The clamp has to come before the cast, because a bare cast to eight bits would wrap 300
    // round to 44.
    auto byte = [](std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255)); };
    return RGBColor{byte(*r), byte(*g), byte(*b)};
}

// Builds the slot map for parseAddStep. std::nullopt covers both a missing object and one without
// a usable slot, so a map that is returned has at least one entry.
std::optional<std::map<std::string, StepSlotValues>> parseStepValues(const Json* values) {
    if (!values || !values->is_object())
        return std::nullopt;
    std::map<std::string, StepSlotValues> result;
    for (const auto& [slotName, slot] : values->items()) {
        if (!slot.is_object())
            continue;
        std::optional<RGBColor> color;
        std::optional<float> intensity;
        std::map<std::string, std::uint8_t> channels;
        for (const auto& [key, value] : slot.items()) {
            // A colour that cannot be read falls through to the channel test below, so "color": 9
            // becomes a channel named "color" with value 9. An incomplete colour object gives no
            // byte there and is dropped.
            if (key == "color") {
                // Takes the slot and not the value, because rgbColorArgument looks the key up
                // itself.
                if (const auto rgb = rgbColorArgument(slot, "color")) {
                    color = rgb;
                    continue;
                }
            } else if (key == "intensity") {
                if (const auto level = floatValue(value)) {
                    // Limited to 0 to 1 here, so 1.7 becomes 1. The set_step_values and batch
                    // readers pass intensity on as given.
                    intensity = std::clamp(*level, 0.0f, 1.0f);
                    continue;
                }
                continue;  // an "intensity" that is not a number is ignored, not a channel
            }
            // Unlike stepToolChannels, this applies no reserved keys and does not open a nested
            // "channels" object; each numeric member directly in the slot is a channel.
            if (const auto byte = channelByte(value))
                channels[key] = *byte;
        }
        // Stored even when nothing was read, so "Empty": {} still yields a slot with default
        // values.
        result.emplace(slotName, StepSlotValues(color, intensity, std::move(channels)));
    }
    if (result.empty())
        return std::nullopt;
    return result;
}

std::optional<SceneEditAction> parseSetSceneMetadata(const Json& args) {
    SceneEditAction::SetMetadata metadata{readString(args, "name"), readString(args, "description"),
                                          readBoolean(args, "loop"), readBoolean(args, "hold_last_step"),
                                          readBoolean(args, "new_scene").value_or(false)};
    // An empty name or "loop": false counts as given, since presence is tested. new_scene is a
    // plain bool and counts when true; false on its own is refused.
    if (!metadata.name && !metadata.description && !metadata.loop && !metadata.holdLastStep && !metadata.newScene)
        return std::nullopt;
    return SceneEditAction{std::move(metadata)};
}

// Has no refusal: anything missing or unusable falls back to a default or stays empty, so {} gives
// a valid step.
std::optional<SceneEditAction> parseAddStep(const Json& args) {
    SceneEditAction::AddStep step;
    // A fractional time such as 250.5 is not an integer and gives 500. Negative times are not
    // limited, so a hold of -20 is kept.
    step.fadeMs = readInteger(args, "fade_ms").value_or(500);
    step.holdMs = readInteger(args, "hold_ms").value_or(1500);
    step.name = readString(args, "name");
    step.insertAfter = readInteger(args, "insert_after");
    step.values = parseStepValues(readObject(args, "values"));
    // An unknown mode quietly becomes track here, while parseSetStepTrackingMode refuses it.
    step.trackingMode = parseTrackingMode(member(args, "tracking_mode")).value_or(StepTrackingMode::track);
    return SceneEditAction{std::move(step)};
}

// Only the index is required, so a call with nothing else still gives an action with three empty
// members.
std::optional<SceneEditAction> parseUpdateStepTiming(const Json& args) {
    const auto index = readInteger(args, "step_index");
    if (!index)
        return std::nullopt;
    return SceneEditAction{SceneEditAction::UpdateStepTiming{*index, readInteger(args, "fade_ms"),
                                                             readInteger(args, "hold_ms"), readString(args, "name")}};
}

std::optional<SceneEditAction> parseSetStepValues(const Json& args) {
    const auto index = readInteger(args, "step_index");
    auto slotName = readString(args, "slot_name");
    // Index 0 passes, because this tests whether the optional holds a value and not the number in
    // it.
    if (!index || !slotName)
        return std::nullopt;
    return SceneEditAction{SceneEditAction::SetStepValues{*index, std::move(*slotName), stepToolChannels(args),
                                                          rgbColorArgument(args, "color"), readFloat(args, "intensity")}};
}

std::optional<SceneEditAction> parseSetStepsBatch(const Json& args) {
    const auto entries = readObjectArray(args, "entries");
    // One element that is not an object leaves entries without a value, which refuses the whole
    // batch. Objects that lack a member are handled one by one below.
    if (!entries || entries->empty())
        return std::nullopt;
    SceneEditAction::SetStepsBatch batch;
    for (const Json* entry : *entries) {
        const auto index = readInteger(*entry, "step_index");
        auto slotName = readString(*entry, "slot_name");
        // Skips this entry alone; the rest keep their order, and repeated step and slot pairs are
        // not merged.
        if (!index || !slotName)
            continue;
        batch.entries.push_back(StepValueEntry{*index, std::move(*slotName), stepToolChannels(*entry),
                                               rgbColorArgument(*entry, "color"), readFloat(*entry, "intensity")});
    }
    // When each entry was skipped, the call is refused instead of returning an empty batch.
    if (batch.entries.empty())
        return std::nullopt;
    return SceneEditAction{std::move(batch)};
}

std::optional<SceneEditAction> parseAddFixtureSlot(const Json& args) {
    auto slotName = readString(args, "slot_name");
    auto profileId = readString(args, "profile_id");
    // Slot and profile are both required; mode_id may be absent.
    if (!slotName || !profileId)
        return std::nullopt;
    return SceneEditAction{
        SceneEditAction::AddSlot{std::move(*slotName), std::move(*profileId), readString(args, "mode_id")}};
}

std::optional<SceneEditAction> parseClearStepSlot(const Json& args) {
    const auto index = readInteger(args, "step_index");
    auto slotName = readString(args, "slot_name");
    if (!index || !slotName)
        return std::nullopt;
    return SceneEditAction{SceneEditAction::ClearStepSlot{*index, std::move(*slotName)}};
}

std::optional<SceneEditAction> parseSetStepTrackingMode(const Json& args) {
    const auto index = readInteger(args, "step_index");
    const auto mode = parseTrackingMode(member(args, "tracking_mode"));
    // There is no default mode to fall back on, so a missing or unknown one refuses the call.
    if (!index || !mode)
        return std::nullopt;
    return SceneEditAction{SceneEditAction::SetStepTrackingMode{*index, *mode}};
}

}  // namespace velumbra::SceneEditingFunctions
