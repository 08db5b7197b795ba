// The cue list panel as the cues section's drawer, over the application state.

#include "ui/view_factories.h"
#include "platform/user_defaults.h"
#include "show/scenes/cue_list_coordinator.h"
#include "show/scenes/lighting_coordinator.h"
#include "show/scenes/ui/cue_list_panel.h"
#include "state/app_state.h"
#include "state/app_state_seams.h"
#include "state/owner_coming_back.h"
#include "state/navigation.h"
#include "state/scene_config_sync_service.h"

namespace velumbra {
namespace {

QWidget* makeCueListPanel(AppState& state, QWidget* parent) {
    AppState* s = &state;
    CueListPanel::Actions actions;
    // GO and BACK change the look: each records it for undo first, as it acts.
    actions.onCueGo = [s] {
        s->lightingCoordinator().saveUndoState();
        s->cueListCoordinator().go();
    };
    actions.onCueBack = [s] {
        s->lightingCoordinator().saveUndoState();
        s->cueListCoordinator().back();
    };
    actions.activateCueList = [s](const std::string& id) { s->activateCueList(id); };
    actions.actOnStage = [s](std::function<void()> act) { s->whenStageIsBack(std::move(act)); };
    // Until a relaunch's look is back the list it brings back stands at its cue: the kept
    // owner's, or the list last selected at none.
    actions.placeOnItsWay = [s]() -> std::optional<std::pair<std::string, int>> {
        if (!s->ownerOnItsWay())
            return std::nullopt;
        if (const auto owner = ownerComingBack(*s); owner && owner->cueListId)
            return std::pair(*owner->cueListId, int(owner->cueIndex));
        if (s->cueListCoordinator().activeCueListId())
            return std::nullopt;
        if (const auto kept = s->defaults().string(QLatin1String(AppState::selectedCueListKey)); kept && !kept->isEmpty())
            return std::pair(kept->toStdString(), -1);
        return std::nullopt;
    };
    actions.observePlace = [s](QObject* receiver, std::function<void()> changed) {
        QObject::connect(s, &AppState::changed, receiver, std::move(changed));
    };
    actions.editor.saveCueList = [s](const CueListPtr& list) { s->saveCueList(list); };
    // A new list is stored and queued for upload, then chosen, as from the list menu: the
    // operator made it to work on it.
    actions.editor.createCueList = [s](const CueListPtr& list) {
        if (!list)
            return;
        s->syncManager().trackCueListChange(*list);
        s->syncManager().save();
        s->refreshCueLists();
        s->activateCueList(list->id());
    };
    return new CueListPanel(CueListPanel::Objects{state.modelContext(), state.cueListCoordinator(), state.sceneConfigPlayback(),
                                                  state.lightingCoordinator(), state.sceneConfigSyncManager()},
                            std::move(actions), parent);
}

}  // namespace
}  // namespace velumbra

VELUMBRA_REGISTER_VIEWS([](velumbra::ViewFactories& f) {
    f.registerSection(velumbra::SidebarSection::cues, &velumbra::makeCueListPanel);
});
