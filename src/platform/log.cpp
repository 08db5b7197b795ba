/*
 * Routes log text into Qt's logging categories and makes outside text printable. A Logger looks up
 * its category once, through logCategory, and keeps only the pointer, so later messages take no
 * lock. Loggers with equal names share one category object. escapeControlCharacters stands apart:
 * no Logger method calls it, so callers escape outside text themselves.
 */
#include "platform/log.h"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>

namespace velumbra {
namespace {

// The order of the members matters: name must be built before category takes its c_str().
struct NamedCategory {
    explicit NamedCategory(std::string n) : name(std::move(n)), category(name.c_str()) {}
    std::string name;  // QLoggingCategory keeps the pointer, so the text must outlive it
    QLoggingCategory category;
};

}  // namespace

const QLoggingCategory& logCategory(std::string_view fullName) {
    static std::mutex mutex;
    // Held by pointer because a NamedCategory must stay at one address, and never erased because
    // Loggers keep pointers into it.
    static std::map<std::string, std::unique_ptr<NamedCategory>, std::less<>> categories;
    std::lock_guard lock(mutex);
    auto it = categories.find(fullName);
    if (it == categories.end())
        it = categories.emplace(std::string(fullName), std::make_unique<NamedCategory>(std::string(fullName))).first;
    return it->second->category;
}

Logger::Logger(std::string_view subsystem, std::string_view category)
    : category_(&logCategory(std::string(subsystem) + "." + std::string(category))) {}

void Logger::debug(const QString& message) const { qCDebug(*category_).noquote() << message; }
void Logger::info(const QString& message) const { qCInfo(*category_).noquote() << message; }
void Logger::notice(const QString& message) const { qCInfo(*category_).noquote() << message; }
void Logger::warning(const QString& message) const { qCWarning(*category_).noquote() << message; }
void Logger::error(const QString& message) const { qCCritical(*category_).noquote() << message; }
void Logger::fault(const QString& message) const { qCCritical(*category_).noquote() << message; }

std::string escapeControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Unsigned, so UTF-8 bytes from 0x80 up don't turn negative and pass for control characters:
    // 0xC3 is copied as it is, while 0x1B becomes \x1B.
    for (unsigned char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += fmt::format("\\x{:02X}", c);
            else
                out += char(c);
        }
    }
    return out;
}

}  // namespace velumbra
