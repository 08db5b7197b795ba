/*
 * Converts projection content between its structs and JSON, in both directions. An assignment
 * codes its layers, a layer hands its content to encodeContentType or decodeContentType, and those
 * reach the converters of the single definitions. The variant is wrapped in an object whose case
 * key names the kind it holds. The struct readers build the complete value before assigning it, so
 * a decode that throws leaves the target as it was.
 */
#include "stage/visualization/projection_content.h"

namespace velumbra {

namespace {

// Codes the elements with the same helper as the scalar fields. A float stored directly would be
// widened to double, and 0.1f would then print as 0.10000000149011612.
Json floats(const std::vector<float>& values) {
    Json out = Json::array();
    for (float v : values)
        out.push_back(shortestFloatJson(v));
    return out;
}

// An empty array gives an empty vector, while an absent key or a value that is not an array
// throws. The key goes along with each element, since an element has no field name of its own.
std::vector<float> decodeFloats(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end())
        throw DecodeError("Missing field \"" + std::string(key) + "\"");
    if (!it->is_array())
        throw DecodeError("Field \"" + std::string(key) + "\": expected an array");
    std::vector<float> out;
    out.reserve(it->size());
    for (const auto& element : *it)
        out.push_back(decodeValue<float>(element, key));
    return out;
}

}  // namespace

void to_json(Json& j, const GradientDefinition& g) {
    j = Json{{"colors", g.colors},
             {"positions", floats(g.positions)},
             {"angle", shortestFloatJson(g.angle, "angle")},
             {"animated", g.animated},
             {"speed", shortestFloatJson(g.speed, "speed")}};
}

void from_json(const Json& j, GradientDefinition& g) {
    // The braces fill the members in declaration order. angle and speed are both float, so
    // exchanging them here or in the struct would still compile and swap the values.
    g = {requireField<std::vector<RGBColor>>(j, "colors"), decodeFloats(j, "positions"),
         requireField<float>(j, "angle"), requireField<bool>(j, "animated"), requireField<float>(j, "speed")};
}

void to_json(Json& j, const PatternDefinition& p) {
    j = Json{{"patternType", p.patternType},
             {"colors", p.colors},
             {"scale", shortestFloatJson(p.scale, "scale")},
             {"speed", shortestFloatJson(p.speed, "speed")},
             {"rotation", shortestFloatJson(p.rotation, "rotation")}};
}

void from_json(const Json& j, PatternDefinition& p) {
    p = {requireField<PatternType>(j, "patternType"), requireField<std::vector<RGBColor>>(j, "colors"),
         requireField<float>(j, "scale"), requireField<float>(j, "speed"), requireField<float>(j, "rotation")};
}

void to_json(Json& j, const EffectDefinition& e) {
    j = Json{{"effectType", e.effectType},
             {"colors", e.colors},
             {"speed", shortestFloatJson(e.speed, "speed")},
             {"intensity", shortestFloatJson(e.intensity, "intensity")}};
}

void from_json(const Json& j, EffectDefinition& e) {
    e = {requireField<EffectType>(j, "effectType"), requireField<std::vector<RGBColor>>(j, "colors"),
         requireField<float>(j, "speed"), requireField<float>(j, "intensity")};
}

namespace {
// Indexed by ContentType's index(), so the names must keep the order of the variant's
// alternatives: a PatternDefinition has index 2 and gets "pattern".
constexpr const char* kContentCases[] = {"solidColor", "gradient", "pattern", "effect"};
}

Json encodeContentType(const ContentType& content) {
    // The generic lambda sees the concrete type, so Json(value) picks that type's own converter.
    return std::visit([&](const auto& value) { return encodeCase(kContentCases[content.index()], Json(value)); },
                      content);
}

ContentType decodeContentType(const Json& j) {
    const DecodedCase decoded = decodeCaseAmong(j, "ContentType", {"solidColor", "gradient", "pattern", "effect"});
    const Json& payload = decoded.payload();
    if (decoded.name == "solidColor")
        return decodeValue<RGBColor>(payload, "solidColor");
    if (decoded.name == "gradient")
        return decodeValue<GradientDefinition>(payload, "gradient");
    if (decoded.name == "pattern")
        return decodeValue<PatternDefinition>(payload, "pattern");
    // The name list above admits nothing but "effect" at this point. A fifth kind needs its name
    // in both lists and a branch before this line, or it would be read as an effect.
    return decodeValue<EffectDefinition>(payload, "effect");
}

void to_json(Json& j, const ContentLayer& l) {
    j = Json::object();
    j["id"] = l.id;
    j["name"] = l.name;
    j["content"] = encodeContentType(l.content);
    j["opacity"] = shortestFloatJson(l.opacity, "opacity");
    j["blendMode"] = l.blendMode;
    j["isEnabled"] = l.isEnabled;
    j["sortOrder"] = l.sortOrder;
}

void from_json(const Json& j, ContentLayer& l) {
    auto content = j.find("content");
    // Checked ahead of the other fields, because the iterator is dereferenced below. An empty
    // object is therefore reported as missing "content", not "id".
    if (!j.is_object() || content == j.end())
        throw DecodeError("Missing field \"content\"");
    l = {requireField<std::string>(j, "id"),
         requireField<std::string>(j, "name"),
         decodeContentType(*content),
         requireField<float>(j, "opacity"),
         requireField<LayerBlendMode>(j, "blendMode"),
         requireField<bool>(j, "isEnabled"),
         requireField<std::int64_t>(j, "sortOrder")};
}

void to_json(Json& j, const ContentAssignment& a) {
    j = Json{{"surfaceId", a.surfaceId},
             {"layers", a.layers},
             {"masterOpacity", shortestFloatJson(a.masterOpacity, "masterOpacity")},
             {"masterIntensity", shortestFloatJson(a.masterIntensity, "masterIntensity")}};
}

void from_json(const Json& j, ContentAssignment& a) {
    // One layer that fails to decode fails the whole assignment; no layer is skipped.
    a = {requireField<std::string>(j, "surfaceId"), requireField<std::vector<ContentLayer>>(j, "layers"),
         requireField<float>(j, "masterOpacity"), requireField<float>(j, "masterIntensity")};
}

}  // namespace velumbra
