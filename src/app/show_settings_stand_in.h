#pragma once
// The show settings sheet's content until the show settings view exists: a "General" tab with
// the current show's DMX output section (its universes and where each one goes) and, when its
// view is registered, a "Palettes" tab with the show's palettes.

class QWidget;

namespace velumbra {

class AppState;
class ViewFactories;

// Null when no show is current.
QWidget* makeShowOutputSettings(AppState& state, QWidget* parent);
// The tabs; just the output settings when no other tab is registered. Null without a show.
QWidget* makeShowSettings(AppState& state, const ViewFactories& factories, QWidget* parent);

}  // namespace velumbra
