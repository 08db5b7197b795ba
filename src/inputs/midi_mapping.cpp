/*
 * Turns a show's MIDI bindings into JSON and back, and gives triggers and actions their display
 * texts. Decoding descends from the document through each mapping to its trigger and action, and
 * each level hands a longer coding path down, so a failure deep inside names the exact value. The
 * small readers in the unnamed namespace check types and throw, so a half-read result is not
 * returned. One table ties each action kind to its stored identifier and its label, and encoding,
 * decoding and display go through it.
 */
#include "inputs/midi_mapping.h"

#include <fmt/format.h>

#include <array>
#include <cmath>

namespace velumbra {

// The base class is built before the members, so the joined message is made while both strings
// still hold their text; only then are they moved. A path "mappings[0].id" comes out as
// "mappings[0].id: ..." and an empty path leaves the description alone.
MIDIMappingDecodeError::MIDIMappingDecodeError(std::string codingPath, std::string description)
    : DecodeError(codingPath.empty() ? description : codingPath + ": " + description),
      codingPath_(std::move(codingPath)),
      description_(std::move(description)) {}

namespace {

using Kind = MIDIMappingAction::Kind;

// One row of the action table. The identifier is the key written to stored documents, so changing
// one makes existing documents fail to decode; the display name is not stored here.
struct ActionName {
    Kind kind;
    std::string_view identifier;
    std::string_view displayName;
};

// Rows must stand in the declaration order of Kind, because actionName takes a row by the
// enumerator's number: sceneGoNextStep has the value 5 and so sits in row 5. A new kind needs its
// row at the matching position, and the size 15 raised both here and in decodeMIDIMappingAction.
constexpr std::array<ActionName, 15> kActions{{
    {Kind::goNextCue, "goNextCue", "Next Cue"},
    {Kind::goPreviousCue, "goPreviousCue", "Previous Cue"},
    {Kind::jumpToCueIndex, "jumpToCueIndex", "Jump to Cue #"},
    {Kind::activateCueList, "activateCueList", "Activate Cue List"},
    {Kind::activateSceneConfig, "activateSceneConfig", "Activate Scene"},
    {Kind::sceneGoNextStep, "sceneGoNextStep", "Next Scene Step"},
    {Kind::sceneGoPreviousStep, "sceneGoPreviousStep", "Previous Scene Step"},
    {Kind::scenePause, "scenePause", "Pause Scene"},
    {Kind::sceneResume, "sceneResume", "Resume Scene"},
    {Kind::toggleBlackout, "toggleBlackout", "Toggle Blackout"},
    {Kind::triggerVCWidget, "triggerVCWidget", "Virtual Console Widget"},
    {Kind::setGlobalIntensity, "setGlobalIntensity", "Global Intensity"},
    {Kind::setGlobalColorHue, "setGlobalColorHue", "Global Color Hue"},
    {Kind::setGlobalColorSaturation, "setGlobalColorSaturation", "Global Color Saturation"},
    {Kind::setVCSlider, "setVCSlider", "Console Slider"},
}};

const ActionName& actionName(Kind kind) {
    return kActions[std::size_t(kind)];
}

// --- strict reading with coding paths ---

std::string member(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

[[noreturn]] void fail(const std::string& path, std::string description) {
    throw MIDIMappingDecodeError(path, std::move(description));
}

const Json& object(const Json& j, const std::string& path) {
    if (!j.is_object())
        fail(path, "Expected to decode Dictionary but found " + std::string(j.type_name()) + " instead.");
    return j;
}

// A key that is present with null counts as found; judging the null is left to the reader applied
// to the result. The reference points into j and lives no longer than it.
const Json& required(const Json& j, std::string_view key, const std::string& path) {
    object(j, path);
    auto it = j.find(key);
    if (it == j.end())
        fail(path, fmt::format("No value associated with key \"{}\".", key));
    return *it;
}

// Absent and null mean the same for an optional field, so callers see one case, nullptr. They
// check that j is an object beforehand.
const Json* optional(const Json& j, std::string_view key) {
    auto it = j.find(key);
    return it == j.end() || it->is_null() ? nullptr : &*it;
}

// decodeInteger is given only the general name "value", so its error is caught and thrown again
// with the full coding path. A refused number is reported as not fitting, anything else as not an
// integer.
template <typename T>
T integer(const Json& j, const std::string& path) {
    try {
        return decodeInteger<T>(j, "value");
    } catch (const DecodeError&) {
        fail(path, j.is_number() ? "Number does not fit." : "Expected to decode an integer.");
    }
}

double number(const Json& j, const std::string& path) {
    if (!j.is_number() || !std::isfinite(j.get<double>()))
        fail(path, "Expected to decode a finite number.");
    return j.get<double>();
}

bool boolean(const Json& j, const std::string& path) {
    if (!j.is_boolean())
        fail(path, "Expected to decode Bool.");
    return j.get<bool>();
}

std::string text(const Json& j, const std::string& path) {
    if (!j.is_string())
        fail(path, "Expected to decode String.");
    return j.get<std::string>();
}

Timestamp timestamp(const Json& j, const std::string& path) {
    auto value = timestampFromValue(j);
    if (!value)
        fail(path, "Expected to decode a timestamp.");
    return *value;
}

// The one case key among `names` in a one-key map.
std::pair<std::string_view, const Json*> oneKey(const Json& j, std::span<const std::string_view> names,
                                                const std::string& path) {
    object(j, path);
    std::pair<std::string_view, const Json*> found{{}, nullptr};
    int count = 0;
    // Only the known names are counted: other keys beside them are ignored, while two known names,
    // or none, fail.
    for (auto name : names) {
        auto it = j.find(name);
        if (it != j.end()) {
            ++count;
            found = {name, &*it};
        }
    }
    if (count != 1)
        fail(path, kInvalidNumberOfKeys);
    // The body has to be an object even for an action without payload, as in {"goNextCue": {}}.
    // The returned pointer borrows from j, so j must outlive its use.
    object(*found.second, member(path, found.first));
    return found;
}

// All three fields are required although the struct has defaults. The order of the ends is not
// checked: a minimum above the maximum is kept as read, and the axis then runs the other way.
MIDIValueAxis decodeAxis(const Json& j, const std::string& path) {
    object(j, path);
    MIDIValueAxis axis;
    axis.minValue = number(required(j, "minValue", path), member(path, "minValue"));
    axis.maxValue = number(required(j, "maxValue", path), member(path, "maxValue"));
    axis.inverted = boolean(required(j, "inverted", path), member(path, "inverted"));
    return axis;
}

Json encodeAxis(const MIDIValueAxis& axis) {
    return Json{{"minValue", finiteForJson(axis.minValue, "minValue")},
                {"maxValue", finiteForJson(axis.maxValue, "maxValue")},
                {"inverted", axis.inverted}};
}

}  // namespace

// NaN is tested by name, since it fails both comparisons and would otherwise pass through to the
// result. Clamping comes before inverting, so an inverted axis turns NaN into minValue. With ends
// 0.2 and 0.8, inverted, t = 0.25 becomes 0.75 and the result is 0.2 + 0.6 * 0.75 = 0.65.
double MIDIValueAxis::value(double t) const {
    if (std::isnan(t) || t >= 1)
        t = 1;
    else if (t < 0)
        t = 0;
    if (inverted)
        t = 1 - t;
    return minValue + (maxValue - minValue) * t;
}

std::optional<std::string> MIDITrigger::displayLabel() const {
    // A model text that is not recognised is labelled as a generic device rather than refused;
    // decodeMIDITrigger accepts any string for it.
    const MIDIDeviceModel model = midiDeviceModelFromRawValue(deviceModel).value_or(MIDIDeviceModel::generic);
    const auto layout = MIDIDeviceCatalog::layout(model);
    switch (key.kind) {
    case TriggerKey::Kind::controlChange:
        // A controller that the layout has as a knob is named by its position, counted from one,
        // so knob index 1 reads "Knob 2". Otherwise the raw controller number is shown.
        if (layout)
            if (auto knob = layout->locateKnob(key.number))
                return fmt::format("Knob {}", *knob + 1);
        return fmt::format("CC {}", key.number);
    case TriggerKey::Kind::programChange: return fmt::format("PC {}", key.number);
    case TriggerKey::Kind::note: {
        if (!layout)
            return std::nullopt;
        const auto pad = layout->locatePad(key.number);
        if (!pad)
            return std::nullopt;
        // The bank letter comes from the pad's place in the layout, not from the trigger's own
        // bank field. Bank 1, pad 2 on a device with several banks reads "B · Pad 3"; with a
        // single bank the letter is left out.
        std::string prefix;
        if (layout->bankCount > 1)
            prefix = fmt::format("{} \u00B7 ", char('A' + pad->bank));
        return fmt::format("{}Pad {}", prefix, pad->pad + 1);
    }
    }
    return std::nullopt;
}

// The other factories and the decoder start here and then fill in the fields their kind carries;
// the rest keep the struct's defaults, which equality ignores.
MIDIMappingAction MIDIMappingAction::simple(Kind kind) {
    MIDIMappingAction a;
    a.kind = kind;
    return a;
}
MIDIMappingAction MIDIMappingAction::jumpToCue(std::int64_t index) {
    auto a = simple(Kind::jumpToCueIndex);
    a.cueIndex = index;
    return a;
}
MIDIMappingAction MIDIMappingAction::activateCueList(std::string id) {
    auto a = simple(Kind::activateCueList);
    a.id = std::move(id);
    return a;
}
MIDIMappingAction MIDIMappingAction::activateSceneConfig(std::string id) {
    auto a = simple(Kind::activateSceneConfig);
    a.id = std::move(id);
    return a;
}
MIDIMappingAction MIDIMappingAction::triggerVCWidget(std::string widgetId) {
    auto a = simple(Kind::triggerVCWidget);
    a.widgetId = std::move(widgetId);
    return a;
}
MIDIMappingAction MIDIMappingAction::globalIntensity(MIDIValueAxis axis) {
    auto a = simple(Kind::setGlobalIntensity);
    a.axis = axis;
    return a;
}
MIDIMappingAction MIDIMappingAction::globalColorHue(MIDIValueAxis axis) {
    auto a = simple(Kind::setGlobalColorHue);
    a.axis = axis;
    return a;
}
MIDIMappingAction MIDIMappingAction::globalColorSaturation(MIDIValueAxis axis) {
    auto a = simple(Kind::setGlobalColorSaturation);
    a.axis = axis;
    return a;
}
MIDIMappingAction MIDIMappingAction::vcSlider(std::string widgetId, MIDIValueAxis axis) {
    auto a = simple(Kind::setVCSlider);
    a.widgetId = std::move(widgetId);
    a.axis = axis;
    return a;
}

std::string MIDIMappingAction::identifier() const {
    return std::string(actionName(kind).identifier);
}

std::string MIDIMappingAction::displayName() const {
    // The index counts from zero and the shown number from one, so cueIndex 0 reads #1.
    if (kind == Kind::jumpToCueIndex) {
        // The successor of the largest index does not fit a signed 64-bit integer; the unsigned
        // sum shows the right number for it.
        return fmt::format("Jump to Cue #{}", cueIndex >= 0 ? std::to_string(std::uint64_t(cueIndex) + 1)
                                                            : std::to_string(cueIndex + 1));
    }
    return std::string(actionName(kind).displayName);
}

bool MIDIMappingAction::isContinuous(Kind kind) {
    return kind == Kind::setGlobalIntensity || kind == Kind::setGlobalColorHue
           || kind == Kind::setGlobalColorSaturation || kind == Kind::setVCSlider;
}

bool MIDIMappingAction::isContinuous() const {
    return isContinuous(kind);
}

bool MIDIMappingAction::operator==(const MIDIMappingAction& other) const {
    if (kind != other.kind)
        return false;
    // MIDIMapping's defaulted comparison goes through this, and with it the store's test for an
    // unchanged list. A new kind with a payload needs its case here, or two actions differing only
    // in that payload count as equal.
    switch (kind) {
    case Kind::jumpToCueIndex: return cueIndex == other.cueIndex;
    case Kind::activateCueList:
    case Kind::activateSceneConfig: return id == other.id;
    case Kind::triggerVCWidget: return widgetId == other.widgetId;
    case Kind::setGlobalIntensity:
    case Kind::setGlobalColorHue:
    case Kind::setGlobalColorSaturation: return axis == other.axis;
    case Kind::setVCSlider: return widgetId == other.widgetId && axis == other.axis;
    default: return true;
    }
}

std::optional<MIDIMappingAction::Kind> midiMappingActionKind(std::string_view identifier) {
    for (const auto& entry : kActions)
        if (entry.identifier == identifier)
            return entry.kind;
    return std::nullopt;
}

std::string_view midiMappingActionIdentifier(MIDIMappingAction::Kind kind) {
    return actionName(kind).identifier;
}

// fromString gives the null UUID for text it cannot read, which is also the proper result for the
// null UUID's own text. Comparing the text tells the two apart.
std::optional<QUuid> uuidFromText(std::string_view text) {
    const QUuid id = QUuid::fromString(QString::fromUtf8(text.data(), qsizetype(text.size())));
    if (id.isNull() && text != "00000000-0000-0000-0000-000000000000")
        return std::nullopt;
    return id;
}

// --- coding ---

Json encodeMIDIMappingAction(const MIDIMappingAction& action) {
    // Starts as an empty object, not null, because oneKey demands an object under the action's
    // name. An action for cue index 4 is stored as {"jumpToCueIndex": {"_0": 4}}.
    Json body = Json::object();
    switch (action.kind) {
    case Kind::jumpToCueIndex: body["_0"] = action.cueIndex; break;
    case Kind::activateCueList:
    case Kind::activateSceneConfig: body["id"] = action.id; break;
    case Kind::triggerVCWidget: body["widgetId"] = action.widgetId; break;
    case Kind::setGlobalIntensity:
    case Kind::setGlobalColorHue:
    case Kind::setGlobalColorSaturation: body["axis"] = encodeAxis(action.axis); break;
    case Kind::setVCSlider:
        body["widgetId"] = action.widgetId;
        body["axis"] = encodeAxis(action.axis);
        break;
    default: break;
    }
    return Json{{action.identifier(), std::move(body)}};
}

MIDIMappingAction decodeMIDIMappingAction(const Json& data, const std::string& path) {
    // Built once, on the first call, from kActions, so the names accepted are the very identifiers
    // the encoder writes.
    static const auto names = [] {
        std::array<std::string_view, 15> n{};
        for (std::size_t i = 0; i < kActions.size(); ++i)
            n[i] = kActions[i].identifier;
        return n;
    }();
    const auto [name, body] = oneKey(data, names, path);
    const std::string bodyPath = member(path, name);
    // The lookup cannot come back empty, because name is one of the table's identifiers. The
    // switch then reads the fields this kind carries; a bad cue index in the first mapping fails
    // at mappings[0].action.jumpToCueIndex._0.
    MIDIMappingAction action = MIDIMappingAction::simple(*midiMappingActionKind(name));
    switch (action.kind) {
    case Kind::jumpToCueIndex:
        action.cueIndex = integer<std::int64_t>(required(*body, "_0", bodyPath), member(bodyPath, "_0"));
        break;
    case Kind::activateCueList:
    case Kind::activateSceneConfig: action.id = text(required(*body, "id", bodyPath), member(bodyPath, "id")); break;
    case Kind::triggerVCWidget:
        action.widgetId = text(required(*body, "widgetId", bodyPath), member(bodyPath, "widgetId"));
        break;
    case Kind::setGlobalIntensity:
    case Kind::setGlobalColorHue:
    case Kind::setGlobalColorSaturation:
        action.axis = decodeAxis(required(*body, "axis", bodyPath), member(bodyPath, "axis"));
        break;
    case Kind::setVCSlider:
        action.widgetId = text(required(*body, "widgetId", bodyPath), member(bodyPath, "widgetId"));
        action.axis = decodeAxis(required(*body, "axis", bodyPath), member(bodyPath, "axis"));
        break;
    default: break;
    }
    return action;
}

Json encodeMIDITrigger(const MIDITrigger& trigger) {
    using K = MIDITrigger::TriggerKey::Kind;
    const auto& key = trigger.key;
    Json keyMap;
    // The number's field name follows the kind: note, controller or program. The decoder picks the
    // same name from the kind, so the two must change together.
    switch (key.kind) {
    case K::note: keyMap = Json{{"note", {{"channel", key.channel}, {"note", key.number}}}}; break;
    case K::controlChange:
        keyMap = Json{{"controlChange", {{"channel", key.channel}, {"controller", key.number}}}};
        break;
    case K::programChange: keyMap = Json{{"programChange", {{"channel", key.channel}, {"program", key.number}}}}; break;
    }
    Json j{{"deviceModel", trigger.deviceModel}, {"key", std::move(keyMap)}};
    putOptional(j, "bank", trigger.bank);
    return j;
}

MIDITrigger decodeMIDITrigger(const Json& data, const std::string& path) {
    using K = MIDITrigger::TriggerKey::Kind;
    object(data, path);
    MIDITrigger trigger;
    trigger.deviceModel = text(required(data, "deviceModel", path), member(path, "deviceModel"));
    const std::string keyPath = member(path, "key");
    static constexpr std::array<std::string_view, 3> names{"note", "controlChange", "programChange"};
    const auto [name, body] = oneKey(required(data, "key", path), names, keyPath);
    const std::string bodyPath = member(keyPath, name);
    const std::string_view numberKey = name == "note" ? "note" : name == "controlChange" ? "controller" : "program";
    trigger.key.kind = name == "note" ? K::note : name == "controlChange" ? K::controlChange : K::programChange;
    trigger.key.channel = integer<std::uint8_t>(required(*body, "channel", bodyPath), member(bodyPath, "channel"));
    trigger.key.number = integer<std::uint8_t>(required(*body, numberKey, bodyPath), member(bodyPath, numberKey));
    // A missing bank and a null one both leave the trigger without a bank, which the store treats
    // as a different key from bank 0.
    if (const Json* bank = optional(data, "bank"))
        trigger.bank = integer<std::int64_t>(*bank, member(path, "bank"));
    return trigger;
}

Json encodeMIDIMapping(const MIDIMapping& mapping) {
    Json j{{"id", uuidText(mapping.id)},
           {"trigger", encodeMIDITrigger(mapping.trigger)},
           {"action", encodeMIDIMappingAction(mapping.action)},
           {"updatedAt", mapping.updatedAt}};
    putOptional(j, "label", mapping.label);
    return j;
}

MIDIMapping decodeMIDIMapping(const Json& data, const std::string& path) {
    object(data, path);
    MIDIMapping mapping;
    const std::string idText = text(required(data, "id", path), member(path, "id"));
    const auto id = uuidFromText(idText);
    // uuidFromText also takes the 38-character form in braces; the length test admits just the 36
    // characters of 32 digits and four hyphens.
    if (!id || idText.size() != 36)
        fail(member(path, "id"), "Attempted to decode UUID from invalid UUID string.");
    mapping.id = *id;
    mapping.trigger = decodeMIDITrigger(required(data, "trigger", path), member(path, "trigger"));
    mapping.action = decodeMIDIMappingAction(required(data, "action", path), member(path, "action"));
    if (const Json* label = optional(data, "label"))
        mapping.label = text(*label, member(path, "label"));
    mapping.updatedAt = timestamp(required(data, "updatedAt", path), member(path, "updatedAt"));
    return mapping;
}

Json encodeMIDIMappingsDocument(const MIDIMappingsDocument& document) {
    Json list = Json::array();
    for (const auto& mapping : document.mappings)
        list.push_back(encodeMIDIMapping(mapping));
    Json j{{"mappings", std::move(list)}, {"updatedAt", document.updatedAt}};
    putOptional(j, "updatedBy", document.updatedBy);
    return j;
}

MIDIMappingsDocument decodeMIDIMappingsDocument(const Json& data) {
    object(data, "");
    MIDIMappingsDocument document;
    const Json& list = required(data, "mappings", "");
    if (!list.is_array())
        fail("mappings", "Expected to decode Array but found " + std::string(list.type_name()) + " instead.");
    // The index goes into the path, so a fault in the third entry's trigger is reported under
    // mappings[2].trigger. The first bad entry ends the whole decode, and repeated ids or triggers
    // are not looked for here.
    for (std::size_t i = 0; i < list.size(); ++i)
        document.mappings.push_back(decodeMIDIMapping(list[i], fmt::format("mappings[{}]", i)));
    document.updatedAt = timestamp(required(data, "updatedAt", ""), "updatedAt");
    if (const Json* by = optional(data, "updatedBy"))
        document.updatedBy = text(*by, "updatedBy");
    return document;
}

}  // namespace velumbra
