/*
 * Converts scene programs, bindings and their nested parts between C++ values and JSON, one encode
 * and one decode function per type. Control runs from the outer type inward: a config walks its
 * fixtures and steps, a step its slot values, and slot values their aim and features. Writers
 * build OrderedJson, so the sequence of assignments is the key order of the output. Readers fill a
 * local value and throw DecodeError at the first bad field, so a caller gets a complete value or
 * none. The helpers at the top supply the shared object checks, string-list maps and error
 * prefixes. Nothing is kept between calls except the logger.
 */
#include "show/programs/model/scene_config_json.h"

#include "platform/log.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velumbra::SceneConfigJson {

namespace {

// A function-local static is built on first use, and the language makes that initialisation
// thread-safe.
const Logger& sceneConfigJsonLog() {
    static const Logger log("com.velumbra", "SceneConfig");
    return log;
}

// Runs `read`, prefixing a reading error with where it happened ("steps[2]").
template <typename F>
auto within(const std::string& where, F&& read) -> decltype(read()) {
    // Prefixes stack as the exception passes outward through nested calls: a bad aim in the second
    // step reads "steps[1]: values.wash: Field "aim": ...". Only DecodeError is rewrapped; other
    // exceptions pass through unchanged.
    try {
        return read();
    } catch (const DecodeError& e) {
        throw DecodeError(where + ": " + e.what());
    }
}

const Json& requireObject(const Json& json, std::string_view what) {
    if (!json.is_object())
        throw DecodeError(fmt::format("{}: expected an object", what));
    return json;
}

// A member that, once present, must be an object; nothing when missing or null.
const Json* optionalObjectMember(const Json& object, std::string_view key) {
    // The pointer returned below points into `object`, so it is usable only while that document
    // lives and stays unmodified.
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    if (!it->is_object())
        throw DecodeError(fmt::format("Field \"{}\": expected an object", key));
    return &*it;
}

// Unlike optionalObjectMember, an explicit null is an error here, since null is not an object. The
// result must stay a reference into `object`: decodeSceneConfig loops over items() of it, and a
// returned copy could be destroyed before the loop runs.
const Json& requireObjectMember(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end())
        throw DecodeError(fmt::format("Missing field \"{}\"", key));
    if (!it->is_object())
        throw DecodeError(fmt::format("Field \"{}\": expected an object", key));
    return *it;
}

// `what` names the whole list, so a bad element is reported under the list's name, without its
// index.
std::vector<std::string> stringList(const Json& json, const std::string& what) {
    if (!json.is_array())
        throw DecodeError(what + ": expected an array");
    std::vector<std::string> out;
    out.reserve(json.size());
    for (const auto& element : json)
        out.push_back(decodeValue<std::string>(element, what));
    return out;
}

std::map<std::string, std::vector<std::string>> stringListMap(const Json& object, std::string_view key) {
    std::map<std::string, std::vector<std::string>> out;
    // An empty list keeps its entry: {"empty":[]} gives the name "empty" with no strings, which is
    // not the same as a missing name.
    for (const auto& [name, list] : object.items())
        out.emplace(name, stringList(list, fmt::format("Field \"{}\".\"{}\"", key, name)));
    return out;
}

OrderedJson stringListMapJson(const std::map<std::string, std::vector<std::string>>& map) {
    // Starting from object() matters for an empty map: a default-constructed value would be
    // written as null, which requireObjectMember rejects when a binding is read back. Names come
    // out sorted because std::map iterates in key order.
    OrderedJson out = OrderedJson::object();
    for (const auto& [name, list] : map)
        out[name] = list;
    return out;
}

OrderedJson dateJson(double seconds, DateForm dates) {
    return OrderedJson(DateCodec::encode(seconds, dates));
}

// The limit is applied while the value is still a double, so a huge number is never narrowed to a
// float that cannot hold it. 1.7 gives 1 and -0.2 gives 0.
float unitFloat(double value) {
    return static_cast<float>(std::clamp(value, 0.0, 1.0));
}

}  // namespace

bool isReservedSlotValueKey(std::string_view key) {
    return std::find(reservedSlotValueKeys.begin(), reservedSlotValueKeys.end(), key) != reservedSlotValueKeys.end();
}

std::optional<std::uint8_t> channelByte(const Json& value) {
    // The unsigned test has to come first, because is_number_integer is also true for unsigned
    // values. Read as int64, 18446744073709551615 would turn into -1 and be limited to 0 instead
    // of 255.
    if (value.is_number_unsigned())
        return static_cast<std::uint8_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), 255));
    if (value.is_number_integer())
        return static_cast<std::uint8_t>(std::clamp<std::int64_t>(value.get<std::int64_t>(), 0, 255));
    if (value.is_number_float()) {
        // Rounded half away from zero: 127.5 is 128, 12.49 is 12; any magnitude is accepted.
        const double rounded = std::round(value.get<double>());
        // std::clamp passes NaN through, and converting NaN to an integer is undefined, so it has
        // to leave before the cast. Infinities need no such exit, as they are limited to 0 or 255.
        if (std::isnan(rounded))
            return std::nullopt;
        return static_cast<std::uint8_t>(std::clamp(rounded, 0.0, 255.0));
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Writing

OrderedJson encode(const AimTarget& aim) {
    OrderedJson out = OrderedJson::object();
    if (const auto* preset = aim.asPreset()) {
        out["type"] = "preset";
        out["preset"] = preset->name;
    } else {
        // An aim is taken to be either a preset or coordinates, so this pointer is used unchecked
        // once asPreset returns null. A third kind of aim would need its own branch before this
        // one.
        const auto& point = *aim.asCoordinates();
        out["type"] = "coordinates";
        out["x"] = finiteForJson(point.x, "x");
        out["y"] = finiteForJson(point.y, "y");
        if (point.height)
            out["height"] = finiteForJson(*point.height, "height");
    }
    return out;
}

OrderedJson encode(const FeatureValue& feature) {
    if (const auto* word = feature.asSemantic())
        return *word;
    // Widening the float directly would expose its binary error: 0.1f would be written as
    // 0.10000000149011612. Going through shortestFloatJson gives 0.1, which narrows to the same
    // float when read.
    return shortestFloatJson(*feature.asNumeric(), "feature").get<double>();
}

OrderedJson encode(const StepSlotValues& values) {
    OrderedJson out = OrderedJson::object();
    if (values.color)
        out["color"] = OrderedJson{{"r", values.color->r}, {"g", values.color->g}, {"b", values.color->b}};
    if (values.intensity)
        out["intensity"] = shortestFloatJson(*values.intensity, "intensity").get<double>();
    if (values.aim)
        out["aim"] = encode(*values.aim);
    // A present but empty feature map leaves no trace in the JSON, so it reads back as absent.
    if (values.features && !values.features->empty()) {
        OrderedJson features = OrderedJson::object();
        for (const auto& [name, feature] : *values.features)
            features[name] = encode(feature);
        out["features"] = std::move(features);
    }
    if (values.colorPaletteId)
        out["colorPaletteId"] = *values.colorPaletteId;
    if (values.positionPaletteId)
        out["positionPaletteId"] = *values.positionPaletteId;
    if (values.goboPaletteId)
        out["goboPaletteId"] = *values.goboPaletteId;
    // Channels come last, after the reserved keys, and in name order because they sit in a sorted
    // map.
    for (const auto& [name, byte] : values.channels) {
        // Channels share one object with the reserved keys, so a clash would overwrite or imitate
        // one: a channel "intensity" of 9 would read back as intensity 1, and a channel "color" of
        // 5 would make decodeStepSlotValues throw.
        if (isReservedSlotValueKey(name)) {
            sceneConfigJsonLog().warning(fmt::format("Channel '{}' is not written: its name is a reserved key of slot values", name));
            continue;
        }
        out[name] = byte;
    }
    return out;
}

OrderedJson encode(const SceneFixtureSlot& slot) {
    OrderedJson out = OrderedJson::object();
    out["profileId"] = slot.profileId;
    if (slot.modeId)
        out["modeId"] = *slot.modeId;
    out["count"] = slot.count;
    if (slot.description)
        out["description"] = *slot.description;
    return out;
}

OrderedJson encode(const SceneStep& step) {
    OrderedJson out = OrderedJson::object();
    out["id"] = step.id;
    if (step.name)
        out["name"] = *step.name;
    out["fadeMs"] = step.fadeMs;
    out["holdMs"] = step.holdMs;
    // Built as an object up front so that a step without slot values writes {} and not null.
    OrderedJson values = OrderedJson::object();
    for (const auto& [slotName, slotValues] : step.values)
        values[slotName] = encode(slotValues);
    out["values"] = std::move(values);
    out["trackingMode"] = std::string(rawValue(step.trackingMode));
    return out;
}

OrderedJson encode(const SceneConfig& config, DateForm dates) {
    OrderedJson out = OrderedJson::object();
    out["id"] = config.id;
    // The stored version is written as it is; encoding does not raise it, so a program read
    // without a version is saved as 1.
    out["schemaVersion"] = config.schemaVersion;
    out["name"] = config.name;
    if (config.description)
        out["description"] = *config.description;
    OrderedJson fixtures = OrderedJson::object();
    for (const auto& [slotName, slot] : config.fixtures)
        fixtures[slotName] = encode(slot);
    out["fixtures"] = std::move(fixtures);
    // The array type is set explicitly because decodeSceneConfig accepts an empty array but
    // rejects null. Array order is the order of the steps.
    OrderedJson steps = OrderedJson::array();
    for (const auto& step : config.steps)
        steps.push_back(encode(step));
    out["steps"] = std::move(steps);
    out["createdAt"] = dateJson(config.createdAt, dates);
    out["updatedAt"] = dateJson(config.updatedAt, dates);
    out["isBuiltIn"] = config.isBuiltIn;
    out["loop"] = config.loop;
    out["holdLastStep"] = config.holdLastStep;
    out["channelOrder"] = stringListMapJson(config.channelOrder);
    return out;
}

OrderedJson encode(const SceneBinding& binding, DateForm dates) {
    OrderedJson out = OrderedJson::object();
    out["sceneConfigId"] = binding.sceneConfigId;
    out["slotBindings"] = stringListMapJson(binding.slotBindings);
    out["updatedAt"] = dateJson(binding.updatedAt, dates);
    return out;
}

// ---------------------------------------------------------------------------------------
// Reading

FeatureValue decodeFeatureValue(const Json& json) {
    // The JSON type alone decides the case: the text "0.5" stays a word, while the number 2.5
    // becomes numeric and is limited to 1. Booleans are not numbers to the JSON library, so they
    // reach the throw.
    if (json.is_string())
        return FeatureValue::semantic(json.get<std::string>());
    if (json.is_number())
        return FeatureValue::numeric(unitFloat(json.get<double>()));
    throw DecodeError("FeatureValue must be a string or number");
}

AimTarget decodeAimTarget(const Json& json) {
    requireObject(json, "AimTarget");
    // "type" is written for other readers; a present preset wins whatever else is there.
    if (auto preset = optionalField<std::string>(json, "preset"))
        return AimTarget::preset(std::move(*preset));
    // Both coordinates are required once there is no preset, and they are passed on without being
    // limited to a range.
    return AimTarget::coordinates(requireField<double>(json, "x"), requireField<double>(json, "y"),
                                  optionalField<double>(json, "height"));
}

StepSlotValues decodeStepSlotValues(const Json& json) {
    requireObject(json, "StepSlotValues");
    StepSlotValues values;
    // Once a reserved key is present (even as null), its value must be valid.
    if (auto it = json.find("color"); it != json.end())
        values.color = decodeValue<RGBColor>(*it, "Field \"color\"");
    if (auto it = json.find("intensity"); it != json.end()) {
        if (!it->is_number())
            throw DecodeError("Field \"intensity\": expected a number");
        values.intensity = unitFloat(it->get<double>());
    }
    if (auto it = json.find("aim"); it != json.end())
        values.aim = within("Field \"aim\"", [&] { return decodeAimTarget(*it); });
    if (auto it = json.find("features"); it != json.end()) {
        // An explicit null fails this test too. An empty object passes and yields a present, empty
        // map.
        if (!it->is_object())
            throw DecodeError("Field \"features\": expected an object");
        std::map<std::string, FeatureValue> features;
        for (const auto& [name, feature] : it->items())
            features.emplace(name, decodeFeatureValue(feature));
        values.features = std::move(features);
    }
    // A palette reference that is not a string reads as no reference.
    auto paletteId = [&](std::string_view key) -> std::optional<std::string> {
        auto it = json.find(key);
        if (it == json.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    values.colorPaletteId = paletteId("colorPaletteId");
    values.positionPaletteId = paletteId("positionPaletteId");
    values.goboPaletteId = paletteId("goboPaletteId");
    for (const auto& [key, value] : json.items()) {
        // Without this skip a numeric reserved key would count twice: an intensity of 0.7 would
        // also become a channel "intensity" with the byte 1.
        if (isReservedSlotValueKey(key))
            continue;
        // A channel whose value is not a number, such as "12" or true, is dropped silently, in
        // contrast to the reserved keys that throw.
        if (auto byte = channelByte(value))
            values.channels.emplace(key, *byte);
    }
    return values;
}

SceneFixtureSlot decodeSceneFixtureSlot(const Json& json) {
    requireObject(json, "SceneFixtureSlot");
    // Members are assigned directly because the constructor with arguments raises a count below 1,
    // which would change the stored number.
    SceneFixtureSlot slot;
    slot.profileId = requireField<std::string>(json, "profileId");
    slot.modeId = optionalField<std::string>(json, "modeId");
    slot.count = requireField<std::int64_t>(json, "count");   // kept as stored, even below 1
    slot.description = optionalField<std::string>(json, "description");
    return slot;
}

SceneStep decodeSceneStep(const Json& json) {
    requireObject(json, "SceneStep");
    SceneStep step;
    step.id = requireField<std::string>(json, "id");
    step.name = optionalField<std::string>(json, "name");
    // The default fills in for a missing or null field and the lower limit is applied afterwards,
    // so -500 becomes 0. A hold of 0 stays 0; only an absent one becomes 2000.
    step.fadeMs = std::max<std::int64_t>(fieldOr<std::int64_t>(json, "fadeMs", 0), 0);
    step.holdMs = std::max<std::int64_t>(fieldOr<std::int64_t>(json, "holdMs", 2000), 0);
    if (const Json* values = optionalObjectMember(json, "values"))
        for (const auto& [slotName, slotValues] : values->items())
            step.values.emplace(slotName, within("values." + slotName, [&] { return decodeStepSlotValues(slotValues); }));
    // Absence or null means track, but an unknown text is an error and does not fall back to it.
    step.trackingMode = fieldOr<StepTrackingMode>(json, "trackingMode", StepTrackingMode::track);
    return step;
}

SceneConfig decodeSceneConfig(const Json& json, DateForm dates) {
    requireObject(json, "SceneConfig");
    SceneConfig config;
    config.id = requireField<std::string>(json, "id");
    // Any version number is accepted and none changes how the rest is read.
    config.schemaVersion = fieldOr<std::int64_t>(json, "schemaVersion", 1);
    config.name = requireField<std::string>(json, "name");
    config.description = optionalField<std::string>(json, "description");
    for (const auto& [slotName, slot] : requireObjectMember(json, "fixtures").items())
        config.fixtures.emplace(slotName,
                                within("fixtures." + slotName, [&] { return decodeSceneFixtureSlot(slot); }));
    auto steps = json.find("steps");
    if (steps == json.end())
        throw DecodeError("Missing field \"steps\"");
    if (!steps->is_array())
        throw DecodeError("Field \"steps\": expected an array");
    config.steps.reserve(steps->size());
    // The index in the error prefix counts from zero, so a fault in the second step is reported
    // under "steps[1]".
    for (std::size_t i = 0; i < steps->size(); ++i)
        config.steps.push_back(within(fmt::format("steps[{}]", i), [&] { return decodeSceneStep((*steps)[i]); }));
    auto date = [&](std::string_view key) {
        auto it = json.find(key);
        if (it == json.end())
            throw DecodeError(fmt::format("Missing field \"{}\"", key));
        // The caller must pass the form the document was written in: seconds read as ISO text
        // throw a DecodeError, with no attempt at the other form.
        return DateCodec::decode(*it, dates, fmt::format("Field \"{}\"", key));
    };
    config.createdAt = date("createdAt");
    config.updatedAt = date("updatedAt");
    config.isBuiltIn = fieldOr<bool>(json, "isBuiltIn", false);
    config.loop = fieldOr<bool>(json, "loop", false);
    config.holdLastStep = fieldOr<bool>(json, "holdLastStep", false);
    // A missing or null channel order leaves the map empty, and encode then writes it as {}.
    if (const Json* order = optionalObjectMember(json, "channelOrder"))
        config.channelOrder = stringListMap(*order, "channelOrder");
    return config;
}

SceneBinding decodeSceneBinding(const Json& json, DateForm dates) {
    requireObject(json, "SceneBinding");
    SceneBinding binding;
    binding.sceneConfigId = requireField<std::string>(json, "sceneConfigId");
    // Slot bindings are mandatory here, even if empty, whereas a program may omit its channel
    // order.
    binding.slotBindings = stringListMap(requireObjectMember(json, "slotBindings"), "slotBindings");
    auto it = json.find("updatedAt");
    if (it == json.end())
        throw DecodeError("Missing field \"updatedAt\"");
    binding.updatedAt = DateCodec::decode(*it, dates, "Field \"updatedAt\"");
    return binding;
}

}  // namespace velumbra::SceneConfigJson
