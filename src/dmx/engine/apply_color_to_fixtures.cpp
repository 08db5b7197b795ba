/*
 * Writes one colour to a list of fixtures through the engine, in patch order. applyColorToFixtures
 * hands the work to the application, which may run it later, while writeColorToFixtures does it at
 * once; null and disabled fixtures and those without a profile are skipped.
 */
#include "dmx/engine/apply_color_to_fixtures.h"

#include "dmx/engine/dmx_application_context.h"
#include "dmx/engine/dmx_state_manager.h"
#include "model/fixture_profile.h"
#include "model/fixture_settings_container.h"
#include "model/patch_order.h"
#include "model/patched_fixture.h"

namespace velumbra {

void applyColorToFixtures(const std::vector<PatchedFixture*>& fixtures, RGBColor color, DMXApplicationContext& app,
                          float intensity) {
    // The list and the colour are captured by copy because the write may run after this call has
    // returned. The application and the fixtures are not copied and must still exist then.
    app.actOnStage([fixtures, color, &app, intensity] { writeColorToFixtures(fixtures, color, app, intensity); });
}

void writeColorToFixtures(const std::vector<PatchedFixture*>& fixtures, RGBColor color, DMXApplicationContext& app,
                          float intensity) {
    // In the patch's order: on a channel two of them share, the later one's colour stands,
    // whatever order the group or the selection lists them in.
    std::vector<PatchedFixture*> ordered;
    for (PatchedFixture* fixture : fixtures)
        if (fixture)
            ordered.push_back(fixture);
    sortInPatchOrder(ordered);
    for (PatchedFixture* fixture : ordered) {
        if (!fixture->isEnabled())
            continue;
        const auto profile = app.profileFor(*fixture);
        if (!profile)
            continue;
        // Comes after the checks above, so a fixture skipped there leaves playback running.
        app.pauseScenePlaybackIfControlling(*fixture);
        DMXStateManager* manager = app.dmxStateManager();
        if (!manager)
            continue;
        // Held in a local so that the pointer passed to the engine stays valid during the call.
        const auto settings = fixture->settings();
        manager->dmxEngine().setFixtureColor(saturatingInt(fixture->dmxAddress()), color, *profile,
                                             settings ? &*settings : nullptr, saturatingInt(fixture->universeIndex()),
                                             intensity);
    }
}

}  // namespace velumbra
