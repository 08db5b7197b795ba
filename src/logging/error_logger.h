#pragma once
// Error reports: handled errors uploaded as documents of the collection "errorLogs", at most
// 200 per process run, a repeat of the same category and message within 60 s dropped, while
// the user allows it ("errorLoggingEnabled"). Callers never wait for the upload.

#include "platform/json_coding.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace velumbra {

class AuthClient;
class DocumentDatabase;
class MonotonicClock;
class UserDefaults;

enum class ErrorSeverity { warning, error, fatal };

VELUMBRA_JSON_ENUM(ErrorSeverity,
                   {{ErrorSeverity::warning, "warning"}, {ErrorSeverity::error, "error"}, {ErrorSeverity::fatal, "fatal"}})

inline std::optional<ErrorSeverity> errorSeverityFromRawValue(std::string_view text) {
    return enumFromName<ErrorSeverity>(text);
}

// What a report says about an error value: our stand-in for the platform's error model.
struct ReportedError {
    std::string message;                     // the user-facing description
    std::string description;                 // the printed representation of the error value
    std::optional<std::string> failureReason;
    std::optional<std::string> underlying;   // printed representation of the underlying error
    std::string domain;
    std::int64_t code = 0;
    // The error's values can hold a token, key or password: its printed representations
    // (which show those values) are left out of the report.
    bool holdsSecrets = false;
    // The operation named in the call site when it is not the calling function's own name
    // (a completion reports for the operation that started it).
    std::string callSiteFunction;

    ReportedError() = default;
    // An exception: its what() text, its type as the domain; std::system_error adds its
    // category and code.
    ReportedError(const std::exception& error);
    ReportedError(const std::error_code& error);
};

// The six texts about this process and machine copied into every report.
struct EnvSnapshot {
    std::string appVersion;
    std::string build;
    std::string platform;
    std::string deviceModel;
    std::string osVersion;
    std::string hostName;

    static EnvSnapshot capture();
    // The machine's model from the firmware tables, "PC" when they give nothing.
    static std::string machineModel(const QString& productNameFile = QStringLiteral(
                                        "/sys/devices/virtual/dmi/id/product_name"));
    bool operator==(const EnvSnapshot&) const = default;
};

// The document of one report, named by `errorId` in "errorLogs".
struct ErrorLogRecord {
    std::string errorId;
    std::string sessionId;
    QDateTime timestamp;
    QDateTime ttlAt;
    std::string source = "auto";
    std::optional<std::string> userId;
    std::optional<std::string> showId;
    std::optional<std::string> showName;
    std::string appVersion;
    std::string build;
    std::string platform;
    std::string deviceModel;
    std::string osVersion;
    std::string hostName;
    std::string category;
    std::string severity;
    std::string domain;
    std::optional<std::int64_t> code;
    std::string messagePreview;
    std::string message;
    std::optional<std::string> details;
    std::optional<std::string> contextJSON;
    std::string callSite;
    std::string status = "new";

    bool operator==(const ErrorLogRecord&) const = default;
};

// Document fields: time stamps as the database's time-stamp values, absent optionals left out.
void to_json(Json& j, const ErrorLogRecord& record);
void from_json(const Json& j, ErrorLogRecord& record);

class ErrorLogger : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(int errorsLoggedThisSession READ errorsLoggedThisSession NOTIFY errorsLoggedThisSessionChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)

public:
    using Context = std::map<std::string, std::string>;

    static constexpr double retention = 2'592'000.0;
    static constexpr double dedupWindow = 60.0;
    static constexpr int sessionCap = 200;
    static inline const QString enabledDefaultsKey = QStringLiteral("errorLoggingEnabled");
    static constexpr std::string_view collection = "errorLogs";
    // The longest message, details and context a report carries, and the longest preview and
    // show name, in bytes (the reports' access rules refuse longer ones).
    static constexpr std::size_t maxLongTextBytes = 16384;
    static constexpr std::size_t maxShortTextBytes = 1024;

    struct Options {
        UserDefaults* defaults = nullptr;              // UserDefaults::standard() when null
        std::shared_ptr<DocumentDatabase> database;    // DocumentDatabase::shared() when null
        std::shared_ptr<AuthClient> auth;              // AuthClient::shared() when null
        std::shared_ptr<MonotonicClock> clock;         // repeat window; the steady clock when null
        std::function<QDateTime()> now;                // report time stamps; the system clock when empty
        std::optional<EnvSnapshot> env;                // captured when absent
    };

    // The process-wide reporter, created on first use and kept for the life of the process.
    static ErrorLogger& shared();
    explicit ErrorLogger(Options options);
    ~ErrorLogger() override;

    // Reports an error value. Any thread; returns at once and never fails.
    void log(const ReportedError& error, std::string category, ErrorSeverity severity = ErrorSeverity::error,
             std::optional<Context> context = std::nullopt,
             std::source_location location = std::source_location::current());
    // Reports a text without an error value; the category is its domain and it has no code.
    void logMessage(std::string message, std::string category, ErrorSeverity severity = ErrorSeverity::error,
                    std::optional<std::string> details = std::nullopt, std::optional<Context> context = std::nullopt,
                    std::source_location location = std::source_location::current());

    // Applied (and remembered) on the main thread, after this returns.
    void setEnabled(bool enabled);
    // The show that reports are tagged with. Any thread.
    void updateShowContext(std::optional<std::string> showId, std::optional<std::string> showName);

    // "file:line function", the file reduced to its last non-empty "/" component.
    static std::string formatCallSite(std::string_view file, int line, std::string_view function);

    bool isEnabled() const { return enabled_.load(std::memory_order_relaxed); }
    int errorsLoggedThisSession() const { return errorsLoggedThisSession_; }
    const std::optional<QString>& lastError() const { return lastError_; }
    QString lastErrorText() const { return lastError_.value_or(QString()); }
    const std::string& sessionId() const { return sessionId_; }
    const EnvSnapshot& env() const { return env_; }

Q_SIGNALS:
    void isEnabledChanged(bool enabled);
    void errorsLoggedThisSessionChanged(int count);
    void lastErrorChanged();

private:
    void report(std::string message, std::optional<std::string> details, std::string category, ErrorSeverity severity,
                std::string domain, std::optional<std::int64_t> code, const std::optional<Context>& context,
                const std::source_location& location, std::string_view function = {});
    void send(ErrorLogRecord record);
    void write(const ErrorLogRecord& record);
    void setLastError(std::optional<QString> error);
    DocumentDatabase& database();
    AuthClient& auth();

    UserDefaults* defaults_;
    std::shared_ptr<DocumentDatabase> database_;
    std::shared_ptr<AuthClient> auth_;
    std::shared_ptr<MonotonicClock> clock_;
    std::function<QDateTime()> now_;

    std::atomic<bool> enabled_{false};
    int errorsLoggedThisSession_ = 0;
    std::optional<QString> lastError_;
    const std::string sessionId_;
    const EnvSnapshot env_;

    std::mutex lock_;
    std::map<std::string, double> recentKeys_;
    int sentThisSession_ = 0;
    std::optional<std::string> cachedShowId_;
    std::optional<std::string> cachedShowName_;
};

}  // namespace velumbra
