#pragma once
// What every stage view of the window shows of the application state: the active layout, the
// patched fixtures, their profiles, the visualisation engine and its current snapshot. The
// stage area and the console's preview both fill their inputs here and follow the same
// changes, so the two never show different rigs.

#include "stage/visualization/ui/stage_visualization_view.h"

#include <QObject>

#include <functional>

namespace velumbra {

class AppState;

// Sets snapshot, layout, fixtures, profiles and visualisation engine; leaves the rest alone.
void fillStageContent(AppState& state, StageVisualizationInputs& inputs);
void fillStageContent(AppState& state, BabylonStageInputs& inputs);

// Runs `refresh` after every change of what fillStageContent reads (the layouts, the active
// layout, the patched fixtures) until `receiver` is gone. Snapshots need no refresh: the 3D
// view follows the engine itself.
void onStageContentChanged(AppState& state, QObject* receiver, std::function<void()> refresh);

}  // namespace velumbra
