#pragma once
// What the window shows of the stage while a relaunch or a show switch is bringing it back:
// the owner it comes back with, so no panel reads the stage not back yet as the evening's.

#include "dmx/engine/dmx_state_storage.h"
#include "state/app_state.h"
#include "state/state_restoration_coordinator.h"

#include <optional>

namespace velumbra {

// None once the stage is back (or taken meanwhile). Before that, the owner the show's restore names, or until it
// names one, the owner of the look kept here for the show coming back.
inline std::optional<LookOwner> ownerComingBack(AppState& state) {
    if (!state.ownerOnItsWay())
        return std::nullopt;
    if (auto owner = state.lookOwner())
        return owner;
    if (state.stateRestorationCoordinator().isLookRestored() || !DMXStateStorage::autoRestoreEnabled(state.defaults()))
        return std::nullopt;
    auto kept = DMXStateStorage::load(state.defaults());
    if (!kept || !kept->showId || kept->showId->empty())
        return std::nullopt;
    const auto& show = state.showManager().currentShow();
    if (show && show->id != *kept->showId)
        return std::nullopt;
    return kept->owner;
}

}  // namespace velumbra
