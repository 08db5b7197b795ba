#include "platform/json_writer.h"

namespace velumbra {

std::string writeJson(const Json& value, bool strictUtf8) {
    requireFinite(value);
    std::string text;
    try {
        text = value.dump(-1, ' ', false, strictUtf8 ? Json::error_handler_t::strict : Json::error_handler_t::replace);
    } catch (const Json::type_error& error) {
        throw EncodeError(error.what());
    }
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

}  // namespace velumbra
