// The show list as the window's sheet (the state's flag `showShowListSheet`), over the state's
// show manager. The quick start fills the new show with the starter rig.

#include "cloud/shows/ui/show_list_view.h"
#include "state/app_state.h"
#include "state/app_state_seams.h"
#include "ui/view_factories.h"

namespace velumbra {

namespace {

QWidget* makeShowListSheet(AppState& state, QWidget* parent) {
    ShowListView::Options options;
    options.manager = state.showManager().manager();
    options.quickStart = [&state] { state.quickStart(); };
    options.createNewShow = [&state] { state.createNewShow(); };
    return new ShowListView(std::move(options), parent);
}

}  // namespace

}  // namespace velumbra

VELUMBRA_REGISTER_VIEWS([](velumbra::ViewFactories& f) {
    f.registerSheet(velumbra::SheetKind::showList,
                    [](velumbra::AppState& state, std::function<void()>, QWidget* parent) -> QWidget* {
                        return velumbra::makeShowListSheet(state, parent);
                    });
});
