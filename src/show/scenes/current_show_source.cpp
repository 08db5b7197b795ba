/*
 * Holds the current show's id and tells followers of each publication; the signal carries no id,
 * so they are handed the stored one.
 */
#include "show/scenes/current_show_source.h"

namespace velumbra {

void CurrentShowSource::publish(std::optional<std::string> showId) {
    showId_ = std::move(showId);
    emit currentShowPublished();
}

QMetaObject::Connection CurrentShowSource::follow(QObject* receiver,
                                                  std::function<void(const std::optional<std::string>&)> onShow) {
    auto connection = connect(this, &CurrentShowSource::currentShowPublished, receiver,
                              [this, onShow] { onShow(showId_); });
    // Called after connecting, so a publication made from within onShow is delivered too.
    onShow(showId_);
    return connection;
}

}  // namespace velumbra
