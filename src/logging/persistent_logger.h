#pragma once
// A named logger that writes to the unified log and hands info, warning and error
// messages to the persistent log (LogCollector). Immutable; safe from any thread.

#include "logging/log_entry.h"
#include "platform/log.h"

#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace velumbra {

class LogCollector;

// The message text of a log call, taken from any of the usual string types.
struct LogMessage {
    LogMessage(const char* text) : text(text) {}
    LogMessage(std::string text) : text(std::move(text)) {}
    LogMessage(std::string_view text) : text(text) {}
    LogMessage(const QString& text) : text(text.toStdString()) {}
    std::string text;
};

class PersistentLogger {
public:
    // `collector` null means LogCollector::shared(), looked up at each call.
    PersistentLogger(std::string category, std::string_view subsystem, LogCollector* collector = nullptr);

    const std::string& category() const { return category_; }
    const Logger& osLogger() const { return osLogger_; }

    // Unified log only; never reaches the log files.
    void debug(const LogMessage& message) const;
    // Unified log (info) and the collector (info).
    void info(const LogMessage& message, std::optional<LogMetadata> metadata = std::nullopt) const;
    // Unified log (error: there is no warning type there) and the collector (warning).
    void warning(const LogMessage& message, std::optional<LogMetadata> metadata = std::nullopt) const;
    // Unified log (error) and the collector (error).
    void error(const LogMessage& message, std::optional<LogMetadata> metadata = std::nullopt) const;

private:
    void collect(LogLevel level, const LogMessage& message, std::optional<LogMetadata> metadata) const;

    Logger osLogger_;
    std::string category_;
    LogCollector* collector_;
};

}  // namespace velumbra
