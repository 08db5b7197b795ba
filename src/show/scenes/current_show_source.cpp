#include "show/scenes/current_show_source.h"

namespace velumbra {

void CurrentShowSource::publish(std::optional<std::string> showId) {
    showId_ = std::move(showId);
    emit currentShowPublished();
}

}  // namespace velumbra
