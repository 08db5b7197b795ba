// The timeline panel as the timeline section's drawer, over the application state's timeline
// store, its fixtures and the show's scene programs.

#include "ui/view_factories.h"
#include "show/timeline/ui/show_timeline_panel_view.h"
#include "state/app_state.h"
#include "state/navigation.h"
#include "state/scene_config_sync_service.h"

namespace velumbra {
namespace {

QWidget* makeTimelinePanel(AppState& state, QWidget* parent) {
    AppState* s = &state;
    TimelineViewSource source;
    source.fixtures = [s] { return s->fixtures(); };
    source.sceneConfigs = [s] { return s->sceneConfigSyncManager().sceneConfigs(); };
    auto* panel = new ShowTimelinePanelView(&state.showTimelineStore(), std::move(source), parent);
    // The panel reads the fixtures and programs anew when either changes.
    QObject::connect(&state, &AppState::fixturesChanged, panel, &ShowTimelinePanelView::refresh);
    QObject::connect(&state.sceneConfigSyncManager(), &SceneProgramCatalog::sceneConfigsChanged, panel,
                     &ShowTimelinePanelView::refresh);
    return panel;
}

}  // namespace
}  // namespace velumbra

VELUMBRA_REGISTER_VIEWS([](velumbra::ViewFactories& f) {
    f.registerSection(velumbra::SidebarSection::timeline, &velumbra::makeTimelinePanel);
});
