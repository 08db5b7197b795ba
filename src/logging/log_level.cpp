/*
 * Maps each severity to its display name; a value outside the four enumerators gives an empty
 * view.
 */
#include "logging/log_level.h"

namespace velumbra {

std::string_view displayName(LogLevel level) {
    switch (level) {
    case LogLevel::debug:
        return "Debug";
    case LogLevel::info:
        return "Info";
    case LogLevel::warning:
        return "Warning";
    case LogLevel::error:
        return "Error";
    }
    return {};
}

}  // namespace velumbra
