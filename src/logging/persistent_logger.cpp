/*
 * Sends a message to the unified log if the category has that level enabled, then, for info,
 * warning and error, passes it on to collect(). The enabled check saves the QString conversion and
 * concerns the unified log alone. The collector is handed the message either way.
 */
#include "logging/persistent_logger.h"

#include "logging/log_collector.h"

namespace velumbra {
namespace {

QString toQString(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace

// osLogger_ is declared before category_, so it reads the category before that string is moved
// from. Swapping the two members would hand it a moved-from string.
PersistentLogger::PersistentLogger(std::string category, std::string_view subsystem, LogCollector* collector)
    : osLogger_(subsystem, category), category_(std::move(category)), collector_(collector) {}

void PersistentLogger::debug(const LogMessage& message) const {
    if (osLogger_.category().isDebugEnabled())
        osLogger_.debug(toQString(message.text));
}

void PersistentLogger::info(const LogMessage& message, std::optional<LogMetadata> metadata) const {
    if (osLogger_.category().isInfoEnabled())
        osLogger_.info(toQString(message.text));
    collect(LogLevel::info, message, std::move(metadata));
}

void PersistentLogger::warning(const LogMessage& message, std::optional<LogMetadata> metadata) const {
    // Asks about the critical level because the message goes out through error().
    if (osLogger_.category().isCriticalEnabled())
        osLogger_.error(toQString(message.text));
    collect(LogLevel::warning, message, std::move(metadata));
}

void PersistentLogger::error(const LogMessage& message, std::optional<LogMetadata> metadata) const {
    if (osLogger_.category().isCriticalEnabled())
        osLogger_.error(toQString(message.text));
    collect(LogLevel::error, message, std::move(metadata));
}

void PersistentLogger::collect(LogLevel level, const LogMessage& message, std::optional<LogMetadata> metadata) const {
    LogCollector& collector = collector_ ? *collector_ : LogCollector::shared();
    collector.log(level, category_, message.text, std::move(metadata));
}

}  // namespace velumbra
