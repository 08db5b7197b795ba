// The cue list panel as the cues section's drawer, over the application state.

#include "ui/view_factories.h"
#include "show/scenes/cue_list_coordinator.h"
#include "show/scenes/lighting_coordinator.h"
#include "show/scenes/ui/cue_list_panel.h"
#include "state/app_state.h"
#include "state/app_state_seams.h"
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
