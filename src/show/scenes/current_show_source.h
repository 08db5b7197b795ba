#pragma once
// The show the user works on, as the per-show stores (palettes, MIDI mappings, the timeline,
// the console) follow it. The show manager publishes into it; until it exists, and in tests,
// ids are published by hand. Main thread only.

#include <QObject>

#include <functional>
#include <optional>
#include <string>

namespace velumbra {

class CurrentShowSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The current show's id; none when no show is open.
    const std::optional<std::string>& currentShowId() const { return showId_; }

    // Publishes a show (or none). Every publication is delivered, also of the same show again
    // (a rename republishes it); followers compare ids where that matters.
    void publish(std::optional<std::string> showId);

    // Calls `onShow` with the current show now and again on every publication, while both this
    // source and `receiver` live. Disconnect the returned connection to stop.
    QMetaObject::Connection follow(QObject* receiver,
                                   std::function<void(const std::optional<std::string>&)> onShow);

signals:
    void currentShowPublished();

private:
    std::optional<std::string> showId_;
};

}  // namespace velumbra
