// The stage element inspector as the second-level panel of the element selection, and the
// stage position section in the fixture inspector of a single fixture.

#include "ui/view_factories.h"
#include "stage/layout/ui/stage_element_inspector_view.h"
#include "stage/layout/ui/stage_position_section.h"
#include "state/app_state.h"
#include "state/app_state_stage.h"

VELUMBRA_REGISTER_VIEWS([](velumbra::ViewFactories& f) {
    f.registerLevelTwo(velumbra::LevelTwoKind::elementInspector,
                       [](velumbra::AppState& state, const velumbra::LevelTwoArguments&, QWidget* parent) -> QWidget* {
                           return new velumbra::StageElementInspectorView(state.stage(), parent);
                       });
    f.registerFixtureSection([](velumbra::AppState& state, const std::string& fixtureId, QWidget* parent) -> QWidget* {
        return new velumbra::StagePositionSection(state.stage(), fixtureId, nullptr, parent);
    });
});
