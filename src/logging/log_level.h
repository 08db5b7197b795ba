#pragma once
// Severity of a persistent log entry. Stored as its raw value ("debug", "info", ...).

#include "platform/json_coding.h"

#include <optional>
#include <string_view>

namespace velumbra {

enum class LogLevel { debug, info, warning, error };

VELUMBRA_JSON_ENUM(LogLevel, {{LogLevel::debug, "debug"},
                              {LogLevel::info, "info"},
                              {LogLevel::warning, "warning"},
                              {LogLevel::error, "error"}})

// "debug", "info", "warning", "error".
inline std::string_view rawValue(LogLevel level) { return enumName(level); }

// Exactly one of the four raw values (case-sensitive); anything else gives no level.
inline std::optional<LogLevel> logLevelFromRawValue(std::string_view text) { return enumFromName<LogLevel>(text); }

// "Debug", "Info", "Warning", "Error".
std::string_view displayName(LogLevel level);

}  // namespace velumbra
