#include "app/stage_scene_content.h"

#include "fixtures/library/fixture_manager.h"
#include "stage/layout/layout_coordinator.h"
#include "stage/visualization/visualization_engine.h"
#include "state/app_state.h"
#include "state/app_state_stage.h"

namespace velumbra {

namespace {

// Both kinds of inputs name these fields alike.
template <typename Inputs>
void fill(AppState& state, Inputs& in) {
    in.snapshot = state.visualizationEngine().currentSnapshot();
    in.layout = state.stage().layoutCoordinator().activeLayout();
    in.fixtures.clear();
    in.fixtures.reserve(state.fixtures().size());
    for (const auto& fixture : state.fixtures())
        in.fixtures.push_back(fixture->attributes());
    in.profiles = std::make_shared<const ProfileMap>(state.fixtureManager().profiles());
    in.visualizationEngine = &state.visualizationEngine();
}

}  // namespace

void fillStageContent(AppState& state, StageVisualizationInputs& inputs) {
    fill(state, inputs);
}

void fillStageContent(AppState& state, BabylonStageInputs& inputs) {
    fill(state, inputs);
}

void onStageContentChanged(AppState& state, QObject* receiver, std::function<void()> refresh) {
    LayoutCoordinator& layouts = state.stage().layoutCoordinator();
    QObject::connect(&layouts, &LayoutCoordinator::stageLayoutsChanged, receiver, refresh);
    QObject::connect(&layouts, &LayoutCoordinator::activeLayoutIdChanged, receiver, refresh);
    // The first sync refreshes the fixtures before it ends the switch: "Loading show..." goes
    // with the flag, not with the next fixture change.
    QObject::connect(&state, &AppState::isSwitchingShowChanged, receiver, refresh);
    QObject::connect(&state, &AppState::fixturesChanged, receiver, std::move(refresh));
}

}  // namespace velumbra
