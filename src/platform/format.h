#pragma once
// Locale-independent text for numbers and stored dates. The process locale follows the
// environment, so printf and stream formatting may write "12,5"; these never do.

#include <QDateTime>
#include <QString>

#include <fmt/format.h>

#include <chrono>
#include <string>

namespace velumbra {

// Shortest text that reads back to the same double ("12.5", "0.1", "3").
inline std::string formatNumber(double value) { return fmt::format("{}", value); }

// Fixed number of decimals ("12.50" for 2).
inline std::string formatFixed(double value, int decimals) { return fmt::format("{:.{}f}", value, decimals); }

inline QString qFormatNumber(double value) { return QString::fromStdString(formatNumber(value)); }
inline QString qFormatFixed(double value, int decimals) {
    return QString::fromStdString(formatFixed(value, decimals));
}

// Dates stored as seconds since 2001-01-01T00:00:00Z.
namespace ReferenceDate {
inline constexpr double kUnixOffsetSeconds = 978307200.0;
inline double fromDateTime(const QDateTime& date) {
    return double(date.toMSecsSinceEpoch()) / 1000.0 - kUnixOffsetSeconds;
}
// The current time at the system clock's full resolution (a QDateTime would cut it to ms).
inline double now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count() - kUnixOffsetSeconds;
}
inline QDateTime toDateTime(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(qint64((seconds + kUnixOffsetSeconds) * 1000.0), Qt::UTC);
}
}  // namespace ReferenceDate

}  // namespace velumbra
