#include "bridge/mcp_bridge_replies.h"

#include <cmath>
#include <limits>

namespace velumbra {

namespace MCPBridgeReplies {

const Logger& modelsLog() {
    static const Logger logger("com.velumbra", "MCPBridgeModels");
    return logger;
}

std::string writeJson(const Json& value) {
    const std::string text = dumpJson(value);
    // Outside strings JSON text holds no "/", so every one is inside a string.
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '/')
            out += "\\/";
        else
            out += c;
    }
    return out;
}

HTTPResponse failure(int status, std::string_view message) {
    HTTPResponse response;
    response.status = status;
    try {
        response.jsonData = writeJson(Json{{"ok", false}, {"error", std::string(message)}});
    } catch (const std::exception&) {
        response.jsonData.clear();
    }
    return response;
}

HTTPResponse okResponse(Json result) {
    if (!result.is_object())
        result = Json::object();
    result["ok"] = true;
    try {
        HTTPResponse response;
        response.jsonData = writeJson(result);
        return response;
    } catch (const std::exception& e) {
        return failure(500, std::string("Internal error: ") + e.what());
    }
}

HTTPResponse errorResponse(const std::exception& error) {
    if (const auto* handlerError = dynamic_cast<const MCPHandlerError*>(&error))
        return failure(handlerError->status(), handlerError->what());
    return failure(500, std::string("Internal error: ") + error.what());
}

HTTPResponse errorResponse(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorResponse(e);
    } catch (...) {
        return failure(500, "Internal error: unknown error");
    }
}

}  // namespace MCPBridgeReplies

namespace MCPBridgeParams {

namespace {

const Json* find(std::string_view key, const Json& params) {
    if (!params.is_object())
        return nullptr;
    const auto it = params.find(std::string(key));
    return it == params.end() ? nullptr : &*it;
}

[[noreturn]] void missing(std::string_view key, std::string_view suffix = "") {
    throw MCPHandlerError("Missing or invalid '" + std::string(key) + "'" + std::string(suffix), 400);
}

double number(std::string_view key, const Json& params) {
    const Json* value = find(key, params);
    if (!value)
        missing(key, " (number)");
    if (value->is_boolean())
        return value->get<bool>() ? 1.0 : 0.0;
    if (!value->is_number())
        missing(key, " (number)");
    return value->get<double>();
}

}  // namespace

std::string requireString(std::string_view key, const Json& params) {
    const Json* value = find(key, params);
    if (!value || !value->is_string())
        missing(key);
    return value->get<std::string>();
}

std::int64_t requireInt(std::string_view key, const Json& params) {
    const Json* value = find(key, params);
    if (!value || !value->is_number())
        missing(key);
    try {
        return decodeInteger<std::int64_t>(*value, key);
    } catch (const DecodeError&) {
        missing(key);
    }
}

float requireFloat(std::string_view key, const Json& params) {
    const double d = number(key, params);
    // A value beyond float's range would become an infinity that no handler can use.
    if (!std::isfinite(d) || std::fabs(d) > double(std::numeric_limits<float>::max()))
        missing(key, " (number)");
    return static_cast<float>(d);
}

double requireDouble(std::string_view key, const Json& params) {
    const double d = number(key, params);
    if (!std::isfinite(d))
        missing(key, " (number)");
    return d;
}

std::optional<bool> optionalBool(std::string_view key, const Json& params) {
    const Json* value = find(key, params);
    if (!value)
        return std::nullopt;
    if (value->is_boolean())
        return value->get<bool>();
    if (value->is_number())
        return value->get<double>() != 0.0;
    return std::nullopt;
}

}  // namespace MCPBridgeParams

}  // namespace velumbra
