#pragma once
// The show the user works on, as the per-show stores (palettes, MIDI mappings, the timeline,
// the console) follow it. The show manager publishes into it; until it exists, and in tests,
// ids are published by hand. Main thread only.

#include <QObject>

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

signals:
    void currentShowPublished();

private:
    std::optional<std::string> showId_;
};

}  // namespace velumbra
