/*
 * Turns per-fixture looks into JSON and back, and holds a scene whose looks are stored in that
 * encoded form. Reading a scene's states decodes the stored bytes on each call, and setting them
 * encodes first and then goes through the ordinary data setter, so change detection compares
 * bytes. The free decoder throws on bad data, whereas the encoder returns nothing on failure and
 * the scene itself reads undecodable data as having no states.
 */
#include "show/scenes/lighting_scene.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace velumbra {

namespace {

// The keys are written in a fixed order, so equal colours always give the same text.
OrderedJson colorJson(const RGBWColor& c) {
    OrderedJson j = OrderedJson::object();
    j["r"] = c.r;
    j["g"] = c.g;
    j["b"] = c.b;
    j["w"] = c.w;
    return j;
}

// "7" → 7; an optional sign, then decimal digits only.
std::int64_t channelNumber(const std::string& key) {
    const char* begin = key.data();
    const char* end = begin + key.size();
    // `from_chars` takes a minus sign but not a plus, so a leading plus is skipped by hand.
    if (begin != end && *begin == '+')
        ++begin;
    std::int64_t value = 0;
    const auto [next, error] = std::from_chars(begin, end, value);
    // Refuses an empty key or a lone "+", a number too large for 64 bits, and trailing characters
    // as in "7a", where parsing stops before the end.
    if (begin == end || error != std::errc() || next != end)
        throw DecodeError("Channel override key \"" + key + "\" is not an integer");
    return value;
}

float decodeFloat(const Json& j, std::string_view what) {
    const double d = decodeDouble(j, what);
    // Checked while still a double, because converting a value beyond the float range, such as
    // 1e39, is undefined behaviour.
    if (std::fabs(d) > double(std::numeric_limits<float>::max()))
        throw DecodeError(std::string(what) + ": number does not fit in a Float");
    return static_cast<float>(d);
}

}  // namespace

// NaN is caught before the clamp, which would let it through since its comparisons are false. So
// NaN becomes 1, 1.5 becomes 1 and -0.2 becomes 0.
FixtureSceneState::FixtureSceneState(RGBWColor color_, float intensity_, std::optional<ChannelOverrides> overrides)
    : color(color_),
      intensity(std::isnan(intensity_) ? 1.0f : std::clamp(intensity_, 0.0f, 1.0f)),
      channelOverrides(std::move(overrides)) {}

void to_json(OrderedJson& j, const FixtureSceneState& state) {
    j = OrderedJson::object();
    j["color"] = colorJson(state.color);
    // A plain widening to double would spell 0.1f as 0.10000000149011612.
    j["intensity"] = shortestFloatJson(state.intensity, "intensity").get<double>();
    // No overrides leaves the key out, while an empty map writes an empty object; decoding keeps
    // the two apart.
    if (state.channelOverrides) {
        OrderedJson overrides = OrderedJson::object();
        for (const auto& [channel, value] : *state.channelOverrides)
            overrides[std::to_string(channel)] = value;
        j["channelOverrides"] = std::move(overrides);
    }
}

void from_json(const Json& j, FixtureSceneState& state) {
    state.color = requireField<RGBWColor>(j, "color");
    const auto intensity = j.find("intensity");
    if (intensity == j.end())
        throw DecodeError("Missing field \"intensity\"");
    state.intensity = decodeFloat(*intensity, "Field \"intensity\"");
    // Clears what the target held before, so a missing or null field ends as no overrides.
    state.channelOverrides.reset();
    const auto overrides = j.find("channelOverrides");
    if (overrides != j.end() && !overrides->is_null()) {
        if (!overrides->is_object())
            throw DecodeError("Field \"channelOverrides\": expected an object");
        // Filled aside and moved in at the end, so a bad key or value never leaves a half-read map
        // in the state. "7" and "+7" name the same channel and share one entry.
        ChannelOverrides map;
        for (const auto& [key, value] : overrides->items())
            map[channelNumber(key)] = decodeInteger<std::uint8_t>(value, "Field \"channelOverrides\"");
        state.channelOverrides = std::move(map);
    }
}

std::optional<QByteArray> encodeFixtureSceneStates(const FixtureSceneStates& states) {
    try {
        OrderedJson object = OrderedJson::object();
        for (const auto& [fixtureId, state] : states)
            object[fixtureId] = state;
        // Strict handling throws on text that is not valid UTF-8, such as a damaged fixture id;
        // the catch then gives up the whole set, not just that fixture.
        const auto text = object.dump(-1, ' ', false, OrderedJson::error_handler_t::strict);
        return QByteArray(text.data(), qsizetype(text.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

FixtureSceneStates decodeFixtureSceneStates(const QByteArray& data) {
    Json object;
    try {
        object = parseJson(std::string_view(data.constData(), std::size_t(data.size())));
    } catch (const Json::exception& e) {
        // Passes a parse failure on as the error type that the other checks here throw.
        throw DecodeError(e.what());
    }
    if (!object.is_object())
        throw DecodeError("Expected an object of fixture states");
    FixtureSceneStates states;
    for (const auto& [fixtureId, value] : object.items()) {
        // One malformed fixture fails the whole decode, and the message names it.
        if (!value.is_object())
            throw DecodeError("Fixture state of \"" + fixtureId + "\" is not an object");
        from_json(value, states[fixtureId]);
    }
    return states;
}

LightingScene::LightingScene(std::string id, std::string name, const FixtureSceneStates& fixtureStates,
                             std::int64_t transitionMs, bool isFavorite, std::int64_t displayOrder, QObject* parent)
    : QObject(parent) {
    a_.id = std::move(id);
    a_.name = std::move(name);
    // Written straight into the attributes, without signals, as nothing can be connected yet. If
    // encoding fails, the scene starts with no data.
    a_.fixtureStatesData = encodeFixtureSceneStates(fixtureStates);
    a_.transitionMs = transitionMs;
    a_.createdAt = storedRecordNow();
    a_.updatedAt = storedRecordNow();
    a_.isFavorite = isFavorite;
    a_.displayOrder = displayOrder;
}

// Takes the attributes as they are, keeping their stored times rather than stamping new ones.
LightingScene::LightingScene(LightingSceneAttributes attributes, QObject* parent)
    : QObject(parent), a_(std::move(attributes)) {}

// An equal value returns early, so setting the same name twice signals once. The value is stored
// before either signal, so slots read the new one, and the field's own signal comes before the
// general one. `updatedAt` moves only through its own setter.
#define VELUMBRA_SETTER(Setter, field, Type, signal) \
    void LightingScene::Setter(Type value) {          \
        if (a_.field == value)                        \
            return;                                   \
        a_.field = std::move(value);                  \
        emit signal();                                \
        emit attributesChanged();                     \
    }

VELUMBRA_SETTER(setId, id, std::string, idChanged)
VELUMBRA_SETTER(setName, name, std::string, nameChanged)
VELUMBRA_SETTER(setFixtureStatesData, fixtureStatesData, std::optional<QByteArray>, fixtureStatesDataChanged)
VELUMBRA_SETTER(setTransitionMs, transitionMs, std::int64_t, transitionMsChanged)
VELUMBRA_SETTER(setCreatedAt, createdAt, double, createdAtChanged)
VELUMBRA_SETTER(setUpdatedAt, updatedAt, double, updatedAtChanged)
VELUMBRA_SETTER(setIsFavorite, isFavorite, bool, isFavoriteChanged)
VELUMBRA_SETTER(setDisplayOrder, displayOrder, std::int64_t, displayOrderChanged)
#undef VELUMBRA_SETTER

FixtureSceneStates LightingScene::fixtureStates() const {
    // The result is a fresh copy: edits to it reach the scene only through `setFixtureStates`.
    if (!a_.fixtureStatesData)
        return {};
    try {
        return decodeFixtureSceneStates(*a_.fixtureStatesData);
    } catch (const std::exception&) {
        return {};
    }
}

void LightingScene::setFixtureStates(const FixtureSceneStates& states) {
    // States that cannot be encoded replace the earlier data with none.
    setFixtureStatesData(encodeFixtureSceneStates(states));
}

}  // namespace velumbra
