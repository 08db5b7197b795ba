/*
 * Replaces Qt's process-wide message handler with one that stores each message in the live
 * capture. The handler is a plain function without an object, so it finds the capture through a
 * static pointer, and one mutex guards that pointer and the entries. Captured messages are not
 * passed on to the previous handler. Use one capture at a time, as there is a single pointer.
 */
#pragma once
// Captures the messages of Qt logging categories while it lives (tests only).

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <mutex>
#include <string>
#include <vector>

namespace velumbra::testing {

class LogCapture {
public:
    struct Entry {
        QtMsgType type;
        std::string category;
        QString message;
    };

    LogCapture() {
        // Held over both steps, so a message from another thread waits until the capture is fully
        // set up.
        std::lock_guard guard(mutex());
        active() = this;
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        // A message already waiting for the lock finds a null pointer afterwards and is dropped.
        std::lock_guard guard(mutex());
        qInstallMessageHandler(previous_);
        active() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Returns a copy, so callers can loop over it while other threads go on logging.
    std::vector<Entry> entries() const {
        std::lock_guard guard(mutex());
        return entries_;
    }
    // Messages of one category, in order.
    QStringList messages(const std::string& category) const {
        QStringList out;
        for (const auto& e : entries())
            if (e.category == category)
                out << e.message;
        return out;
    }
    // Counts exact matches in every category, unlike the overload below, which looks for a part of
    // the text.
    int count(const QString& message) const {
        int n = 0;
        for (const auto& e : entries())
            n += e.message == message ? 1 : 0;
        return n;
    }
    // Messages of the category that contain `text`.
    int count(const std::string& category, const std::string& text) const {
        int n = 0;
        for (const auto& e : entries())
            n += e.category == category && e.message.toStdString().find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    void clear() {
        std::lock_guard guard(mutex());
        entries_.clear();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        std::lock_guard guard(mutex());
        if (active())
            active()->entries_.push_back({type, context.category ? context.category : "", message});
    }
    // Recursive, so a thread that logs while it holds the lock can enter handle again without a
    // deadlock.
    static std::recursive_mutex& mutex() {
        static std::recursive_mutex m;
        return m;
    }
    static LogCapture*& active() {
        static LogCapture* capture = nullptr;
        return capture;
    }

    QtMessageHandler previous_ = nullptr;
    std::vector<Entry> entries_;
};

}  // namespace velumbra::testing
