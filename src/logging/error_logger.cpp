/*
 * Turns errors and plain messages into records and uploads them in the background. log() and
 * logMessage() both end in report(), which applies the repeat and session limits and builds the
 * record on the calling thread. The record then moves to the main thread, where send() asks for a
 * new token if a user is known and write() stores the document and updates the counter and last
 * error. The mutex covers only the repeat table, the admission count and the show context; the
 * enabled flag is atomic because callers on any thread read it.
 */
#include "logging/error_logger.h"

#include "platform/auth_client.h"
#include "platform/clock.h"
#include "platform/document_database.h"
#include "platform/main_thread.h"
#include "platform/text_characters.h"
#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QSysInfo>
#include <QUuid>

#include <cxxabi.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <typeinfo>

namespace velumbra {
namespace {

std::string typeName(const std::type_info& type) {
    // The demangled text is allocated with malloc, so it is copied into the string first and then
    // released with free, which accepts null. If demangling fails, the raw type name is used.
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    std::free(demangled);
    return name;
}

// The type is the one thrown, not the static std::exception, because typeid looks through a
// polymorphic reference. A runtime_error with the text disk full prints as
// std::runtime_error("disk full").
std::string printed(const std::exception& error) {
    return typeName(typeid(error)) + "(\"" + error.what() + "\")";
}

// At most `bytes` bytes of UTF-8, cut before a character that would not fit: the rules of
// the reports' collection bound their texts.
std::string clippedText(std::string text, std::size_t bytes) {
    if (text.size() <= bytes)
        return text;
    // text[end] is the first byte to be dropped. While it is a continuation byte, the cut would
    // split a character, so it moves back to that character's lead byte. For "aé" (61 C3 A9) and a
    // limit of 2, end goes from 2 to 1 and "a" remains.
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

std::string upperUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// Context keys whose values can hold a credential; such values are never reported.
bool namesSecret(const std::string& key) {
    static constexpr std::array<std::string_view, 11> words = {
        "token", "password", "passwd", "secret", "apikey", "api_key", "privatekey", "private_key", "credential",
        "authorization", "cookie"};
    std::string lower;
    for (const char c : key)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Matches anywhere in the lower-cased key, so "AuthToken" is caught, and so is a harmless name
    // such as "tokenCount".
    for (const auto word : words)
        if (lower.find(word) != std::string::npos)
            return true;
    return false;
}

QDateTime fromTimestamp(const Json& j, std::string_view key) {
    return requireField<Timestamp>(j, key).toDateTime();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Describing errors

ReportedError::ReportedError(const std::exception& error)
    : message(error.what()), description(printed(error)), domain(typeName(typeid(error))) {
    // Replaces the type name set above with the error category, which gives the code its meaning:
    // a system_error for ENOENT in the generic category yields domain "generic" and code 2.
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        domain = system->code().category().name();
        code = system->code().value();
    }
    // An exception thrown with std::throw_with_nested also derives from nested_exception. Its
    // pointer can be null, and rethrowing a null one would end the process, hence the second test.
    // Rethrowing gives access to the inner exception's type and text; only this one level is
    // recorded.
    if (const auto* nested = dynamic_cast<const std::nested_exception*>(&error); nested && nested->nested_ptr()) {
        try {
            std::rethrow_exception(nested->nested_ptr());
        } catch (const std::exception& inner) {
            underlying = printed(inner);
        } catch (...) {
            underlying = "unknown error";
        }
    }
}

ReportedError::ReportedError(const std::error_code& error)
    : message(error.message()),
      description(std::string(error.category().name()) + ":" + std::to_string(error.value())),
      domain(error.category().name()),
      code(error.value()) {}

// ---------------------------------------------------------------------------------------
// Environment

std::string EnvSnapshot::machineModel(const QString& productNameFile) {
    QFile file(productNameFile);
    if (!file.open(QIODevice::ReadOnly))
        return "PC";
    // The read is bounded, anything from a NUL onwards is dropped, and trimming removes the
    // trailing newline. A file holding only blanks counts as giving no model.
    QByteArray bytes = file.read(4096);
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0)
        bytes.truncate(nul);
    const QString model = QString::fromUtf8(bytes).trimmed();
    return model.isEmpty() ? "PC" : model.toStdString();
}

EnvSnapshot EnvSnapshot::capture() {
    EnvSnapshot env;
    // The logger takes this snapshot once, in its constructor, so an application version set after
    // that does not reach the reports.
    const QString version = QCoreApplication::applicationVersion();
    env.appVersion = version.isEmpty() ? "?" : version.toStdString();
    env.build = "?";  // builds carry no separate build number
    env.platform = "Linux";
    env.deviceModel = machineModel();
    env.osVersion = QSysInfo::prettyProductName().toStdString();
    env.hostName = QSysInfo::machineHostName().toStdString();
    return env;
}

// ---------------------------------------------------------------------------------------
// The record

void to_json(Json& j, const ErrorLogRecord& r) {
    j = Json::object();
    j["errorId"] = r.errorId;
    j["sessionId"] = r.sessionId;
    j["timestamp"] = Timestamp::fromDateTime(r.timestamp);
    j["ttlAt"] = Timestamp::fromDateTime(r.ttlAt);
    j["source"] = r.source;
    putOptional(j, "userId", r.userId);
    putOptional(j, "showId", r.showId);
    putOptional(j, "showName", r.showName);
    j["appVersion"] = r.appVersion;
    j["build"] = r.build;
    j["platform"] = r.platform;
    j["deviceModel"] = r.deviceModel;
    j["osVersion"] = r.osVersion;
    j["hostName"] = r.hostName;
    j["category"] = r.category;
    j["severity"] = r.severity;
    j["domain"] = r.domain;
    putOptional(j, "code", r.code);
    j["messagePreview"] = r.messagePreview;
    j["message"] = r.message;
    putOptional(j, "details", r.details);
    putOptional(j, "contextJSON", r.contextJSON);
    j["callSite"] = r.callSite;
    j["status"] = r.status;
}

// Mirrors to_json() key for key: what is written unconditionally is required here, and what goes
// through putOptional is optional. A new field belongs in both functions with the same treatment.
// The struct's defaults for source and status do not stand in for missing keys.
void from_json(const Json& j, ErrorLogRecord& r) {
    r.errorId = requireField<std::string>(j, "errorId");
    r.sessionId = requireField<std::string>(j, "sessionId");
    r.timestamp = fromTimestamp(j, "timestamp");
    r.ttlAt = fromTimestamp(j, "ttlAt");
    r.source = requireField<std::string>(j, "source");
    r.userId = optionalField<std::string>(j, "userId");
    r.showId = optionalField<std::string>(j, "showId");
    r.showName = optionalField<std::string>(j, "showName");
    r.appVersion = requireField<std::string>(j, "appVersion");
    r.build = requireField<std::string>(j, "build");
    r.platform = requireField<std::string>(j, "platform");
    r.deviceModel = requireField<std::string>(j, "deviceModel");
    r.osVersion = requireField<std::string>(j, "osVersion");
    r.hostName = requireField<std::string>(j, "hostName");
    r.category = requireField<std::string>(j, "category");
    r.severity = requireField<std::string>(j, "severity");
    r.domain = requireField<std::string>(j, "domain");
    r.code = optionalField<std::int64_t>(j, "code");
    r.messagePreview = requireField<std::string>(j, "messagePreview");
    r.message = requireField<std::string>(j, "message");
    r.details = optionalField<std::string>(j, "details");
    r.contextJSON = optionalField<std::string>(j, "contextJSON");
    r.callSite = requireField<std::string>(j, "callSite");
    r.status = requireField<std::string>(j, "status");
}

// ---------------------------------------------------------------------------------------
// The reporter

ErrorLogger& ErrorLogger::shared() {
    // Initialisation of a local static is thread-safe, so concurrent first calls get the same
    // object. It is never deleted, so code that logs during static destruction still finds it
    // alive.
    static ErrorLogger* const instance = new ErrorLogger(Options{});
    return *instance;
}

ErrorLogger::ErrorLogger(Options options)
    : defaults_(options.defaults ? options.defaults : &UserDefaults::standard()),
      database_(std::move(options.database)),
      auth_(std::move(options.auth)),
      clock_(options.clock ? std::move(options.clock) : SteadyClock::shared()),
      now_(std::move(options.now)),
      sessionId_(upperUuid()),
      env_(options.env ? std::move(*options.env) : EnvSnapshot::capture()) {
    // A QObject belongs to the thread that creates it, and shared() may first be called from a
    // worker. The move has to be made from the owning thread, which holds here because the object
    // was just created on this one. Without an application object it stays where it is.
    if (auto* app = QCoreApplication::instance(); app && thread() != app->thread())
        moveToThread(app->thread());
    // Stores the default on first run so that the key exists from then on; a choice saved earlier
    // is kept and read below.
    if (!defaults_->contains(enabledDefaultsKey))
        defaults_->setValue(enabledDefaultsKey, true);
    enabled_.store(defaults_->boolValue(enabledDefaultsKey, true));
}

ErrorLogger::~ErrorLogger() = default;

// Resolved on first use rather than in the constructor, so creating the logger does not create the
// shared database. The pointer is set without a lock, so call this on the main thread only.
DocumentDatabase& ErrorLogger::database() {
    if (!database_)
        database_ = DocumentDatabase::shared();
    return *database_;
}

// Same lazy, unlocked lookup as database(). This is why report() calls it directly only when
// already on the main thread.
AuthClient& ErrorLogger::auth() {
    if (!auth_)
        auth_ = AuthClient::shared();
    return *auth_;
}

std::string ErrorLogger::formatCallSite(std::string_view file, int line, std::string_view function) {
    std::string_view name = file;
    std::string_view rest = file;
    for (;;) {
        const auto slash = rest.rfind('/');
        const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        if (!last.empty()) {
            name = last;
            break;
        }
        if (slash == std::string_view::npos)
            break;  // no non-empty component: the text itself
        rest = rest.substr(0, slash);
    }
    return std::string(name) + ":" + std::to_string(line) + " " + std::string(function);
}

void ErrorLogger::log(const ReportedError& error, std::string category, ErrorSeverity severity,
                      std::optional<Context> context, std::source_location location) {
    // Tested before any text is built, so a disabled logger costs little. The later steps do not
    // test it again, so a report already under way is still sent after logging is switched off.
    if (!isEnabled())
        return;
    std::vector<std::string> lines;
    // A description equal to the message would only repeat it. Message "Timed out", description
    // "net:7" and reason "no route" give the two detail lines "net:7" and "reason: no route".
    if (!error.holdsSecrets && error.description != error.message)
        lines.push_back(error.description);
    if (error.failureReason)
        lines.push_back("reason: " + *error.failureReason);
    if (!error.holdsSecrets && error.underlying)
        lines.push_back("underlying: " + *error.underlying);
    std::optional<std::string> details;
    for (const auto& line : lines)
        details = details ? *details + "\n" + line : line;
    // The code is passed even when it is 0, so reports from log() have a code field, while those
    // from logMessage() leave it out.
    report(error.message, std::move(details), std::move(category), severity, error.domain, error.code, context,
           location, error.callSiteFunction);
}

void ErrorLogger::logMessage(std::string message, std::string category, ErrorSeverity severity,
                             std::optional<std::string> details, std::optional<Context> context,
                             std::source_location location) {
    if (!isEnabled())
        return;
    // Copied first because the category itself is moved away in the same call.
    std::string domain = category;
    report(std::move(message), std::move(details), std::move(category), severity, std::move(domain), std::nullopt,
           context, location);
}

void ErrorLogger::report(std::string message, std::optional<std::string> details, std::string category,
                         ErrorSeverity severity, std::string domain, std::optional<std::int64_t> code,
                         const std::optional<Context>& context, const std::source_location& location,
                         std::string_view function) {
    // Messages that differ only after their first 120 characters share a key and count as repeats,
    // while the same text under another category does not.
    const std::string key = category + "|" + leadingCharacters(message, 120);
    const double now = clock_->now();
    std::optional<std::string> showId, showName;
    {
        // Checking and recording happen under one lock, so two threads reporting the same error at
        // once cannot both pass.
        std::lock_guard guard(lock_);
        if (sentThisSession_ >= sessionCap)
            return;
        // A dropped repeat does not renew the stored time, so the window runs from the last
        // admitted report: after one at 0 s, a repeat at 59 s is dropped and one at 60 s goes
        // through.
        if (auto it = recentKeys_.find(key); it != recentKeys_.end() && now - it->second < dedupWindow)
            return;
        // Only admitted reports reach this point, so the table never holds more than sessionCap
        // keys and needs no clean-up.
        recentKeys_[key] = now;
        ++sentThisSession_;
        showId = cachedShowId_;
        showName = cachedShowName_;
    }

    ErrorLogRecord record;
    if (context) {
        Json values = Json::object();
        for (const auto& [name, value] : *context)
            if (!namesSecret(name))
                values[name] = value;
        // If every entry was filtered out, the field stays absent instead of holding an empty
        // object.
        if (!values.empty()) {
            try {
                record.contextJSON = values.dump();
            } catch (const std::exception&) {
                // Text that is not UTF-8: the report goes without its context.
            }
        }
    }
    record.errorId = upperUuid();
    record.sessionId = sessionId_;
    record.timestamp = now_ ? now_() : QDateTime::currentDateTimeUtc();
    // The retention of 2,592,000 s is 30 days, or 2,592,000,000 ms. That exceeds a 32-bit int,
    // hence the qint64.
    record.ttlAt = record.timestamp.addMSecs(qint64(retention * 1000));
    // Every text within the bound the cloud's rules set for it: a long host or version text
    // must not cost the report.
    const auto shortText = [](std::string text) { return clippedText(std::move(text), maxShortTextBytes); };
    if (showId)
        showId = shortText(std::move(*showId));
    record.showId = std::move(showId);
    record.showName = std::move(showName);
    record.appVersion = shortText(env_.appVersion);
    record.build = shortText(env_.build);
    record.platform = shortText(env_.platform);
    record.deviceModel = shortText(env_.deviceModel);
    record.osVersion = shortText(env_.osVersion);
    record.hostName = shortText(env_.hostName);
    record.category = shortText(std::move(category));
    record.severity = std::string(enumName(severity));
    record.domain = shortText(std::move(domain));
    record.code = code;
    // Limited by characters and then by bytes, since one character can take several bytes. This
    // must come before the next statement, which moves the message away.
    record.messagePreview = clippedText(leadingCharacters(message, 140), maxShortTextBytes);
    record.message = clippedText(std::move(message), maxLongTextBytes);
    if (details)
        details = clippedText(std::move(*details), maxLongTextBytes);
    record.details = std::move(details);
    if (record.contextJSON)
        record.contextJSON = clippedText(std::move(*record.contextJSON), maxLongTextBytes);
    if (record.showName)
        record.showName = clippedText(std::move(*record.showName), maxShortTextBytes);
    record.callSite = shortText(formatCallSite(location.file_name(), int(location.line()),
                                               function.empty() ? std::string_view(location.function_name()) : function));

    // The authentication client belongs to the main thread: a caller there reads the user
    // now, any other has it read at the start of the upload.
    const bool readUserNow = isMainThread();
    if (readUserNow) {
        if (auto user = auth().currentUser())
            record.userId = user->uid;
    }
    // The lambda is mutable because it fills in the user and moves the record out; otherwise the
    // captured record would be const.
    runOnMainThread(this, [this, record = std::move(record), readUserNow]() mutable {
        if (!readUserNow) {
            if (auto user = auth().currentUser())
                record.userId = user->uid;
        }
        send(std::move(record));
    });
}

void ErrorLogger::send(ErrorLogRecord record) {
    // Without a signed-in user there is no token to renew, so the record is written straight away
    // and has no userId field.
    if (!record.userId) {
        write(record);
        return;
    }
    // A fresh token first; the write goes ahead whatever the answer.
    QPointer<ErrorLogger> self(this);
    // The answer can arrive after the logger is gone; the QPointer is null by then and the record
    // is dropped.
    auth().getIdToken(true, [self, record = std::move(record)](auto&&, auto&&) {
        if (self)
            self->write(record);
    });
}

void ErrorLogger::write(const ErrorLogRecord& record) {
    Json fields;
    // Converting the record or checking its numbers can throw. The failure is kept as the last
    // error and nothing is uploaded, so no exception leaves the main-thread task.
    try {
        fields = record;
        requireFinite(fields);
    } catch (const std::exception& e) {
        setLastError(QString::fromUtf8(e.what()));
        return;
    }
    const DocumentPath path = CollectionPath::fromString(collection).document(record.errorId);
    QPointer<ErrorLogger> self(this);
    database().setData(path, std::move(fields), [self](const std::optional<DocumentDatabaseError>& error) {
        if (!self)
            return;
        // Failures go to lastError and not back through log(), so a failing database does not
        // breed new reports. A failed write still uses up its place under the session cap.
        if (error) {
            self->setLastError(QString::fromStdString(error->message));
            return;
        }
        // Counts confirmed writes, unlike sentThisSession_, which counts admissions and can
        // therefore be higher.
        ++self->errorsLoggedThisSession_;
        Q_EMIT self->errorsLoggedThisSessionChanged(self->errorsLoggedThisSession_);
        self->setLastError(std::nullopt);
    });
}

void ErrorLogger::setLastError(std::optional<QString> error) {
    // Each successful write clears the error, so without this test listeners would be notified
    // after every upload even when there was nothing to clear.
    if (lastError_ == error)
        return;
    lastError_ = std::move(error);
    Q_EMIT lastErrorChanged();
}

void ErrorLogger::setEnabled(bool enabled) {
    runOnMainThread(this, [this, enabled] {
        // exchange() returns the previous value, so going from true to false gives changed = true,
        // and setting false again gives false. The preference is stored either way, and the signal
        // comes last so that its handlers read the new state.
        const bool changed = enabled_.exchange(enabled) != enabled;
        defaults_->setValue(enabledDefaultsKey, enabled);
        if (changed)
            Q_EMIT isEnabledChanged(enabled);
    });
}

void ErrorLogger::updateShowContext(std::optional<std::string> showId, std::optional<std::string> showName) {
    // report() copies id and name together under the same lock, so a report cannot combine one
    // show's id with another's name. Passing nullopt for both removes the tags from later reports.
    std::lock_guard guard(lock_);
    cachedShowId_ = std::move(showId);
    cachedShowName_ = std::move(showName);
}

}  // namespace velumbra
