#include "platform/json_coding.h"

#include <fmt/format.h>

#include <charconv>

namespace velumbra {

Json shortestFloatJson(float value, std::string_view what) {
    finiteForJson(static_cast<double>(value), what);
    const auto text = fmt::format("{}", value);
    double shortest = 0;
    std::from_chars(text.data(), text.data() + text.size(), shortest);
    return shortest;
}

void requireFinite(const Json& j) {
    switch (j.type()) {
    case Json::value_t::number_float:
        finiteForJson(j.get<double>());
        break;
    case Json::value_t::array:
    case Json::value_t::object:
        for (const auto& element : j)
            requireFinite(element);
        break;
    default:
        break;
    }
}

std::string dumpJson(const Json& j, int indent) {
    requireFinite(j);
    return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

Json encodeCase(std::string_view name, Json payload) {
    Json body = Json::object();
    body["_0"] = std::move(payload);
    Json out = Json::object();
    out[std::string(name)] = std::move(body);
    return out;
}

Json encodeCaseFields(std::string_view name, Json fields) {
    Json out = Json::object();
    out[std::string(name)] = std::move(fields);
    return out;
}

const Json& DecodedCase::payload() const {
    auto it = body->find("_0");
    if (it == body->end())
        throw DecodeError("Missing payload \"_0\" of case " + name);
    return *it;
}

DecodedCase decodeCase(const Json& j, std::string_view typeName) {
    if (!j.is_object() || j.size() != 1)
        throw DecodeError("Expected an object with exactly one case for " + std::string(typeName));
    auto it = j.begin();
    if (!it.value().is_object())
        throw DecodeError("Expected an object under case " + it.key() + " of " + std::string(typeName));
    return DecodedCase{it.key(), &it.value()};
}

}  // namespace velumbra
