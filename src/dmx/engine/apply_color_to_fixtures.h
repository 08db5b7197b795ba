#pragma once
// The colour write for a list of fixtures that the live fixture controls use.

#include "model/colors.h"

#include <vector>

namespace velumbra {

class DMXApplicationContext;
class PatchedFixture;

// For each enabled fixture with an effective profile, in order: pause scene playback that
// drives it, then write the colour through the engine with the fixture's settings. UI thread.
// An operator's write: it acts when the application lets the stage be written by hand
// (DMXApplicationContext::actOnStage).
void applyColorToFixtures(const std::vector<PatchedFixture*>& fixtures, RGBColor color, DMXApplicationContext& app,
                          float intensity);
// The same write, at once.
void writeColorToFixtures(const std::vector<PatchedFixture*>& fixtures, RGBColor color, DMXApplicationContext& app,
                          float intensity);

}  // namespace velumbra
