#pragma once
// The show settings sheet's content until the show settings view exists: the current show's
// DMX output section (its universes and where each one goes).

class QWidget;

namespace velumbra {

class AppState;

// Null when no show is current.
QWidget* makeShowOutputSettings(AppState& state, QWidget* parent);

}  // namespace velumbra
