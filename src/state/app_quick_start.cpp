// The two one-step starts: the quick start (starter rig and a looping starter program, playing
// from its first step) and a new show with a generated festival name.

#include "cloud/auth/auth_manager.h"
#include "cloud/shows/show_manager.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "fixtures/library/fixture_manager.h"
#include "logging/error_logger.h"
#include "platform/log.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/scenes/palette_store.h"
#include "stage/layout/layout_coordinator.h"
#include "state/app_state.h"
#include "state/app_state_seams.h"

#include <QPointer>

namespace velumbra {

namespace {

const Logger& quickStartLog() {
    static const Logger logger("com.velumbra", "AppState");
    return logger;
}

}  // namespace

std::map<std::string, FixtureProfile> AppState::patchedProfiles() const {
    const auto& library = fixtureManager_->profiles();
    std::map<std::string, FixtureProfile> patched;
    for (const auto& fixture : fixtures_)
        if (const auto found = fixture ? library.find(fixture->profileId()) : library.end(); found != library.end())
            patched.insert(*found);
    return patched;
}

std::map<std::string, FixtureProfile> AppState::rigProfiles() const {
    auto patched = patchedProfiles();
    return patched.empty() ? fixtureManager_->profiles() : patched;
}

void AppState::quickStart() {
    const int skipped = addStarterRig();
    if (skipped > 0)
        quickStartLog().error(QStringLiteral("Quick start: %1 fixture(s) skipped \u2014 profiles not found").arg(skipped));
    // One slot per profile of the show's enabled fixtures, each standing for all of them: the
    // one-click show lights every fixture it patched (and any the show had), not a sample.
    std::map<std::string, std::int64_t> rigCounts;
    for (const auto& fixture : fixtures_)
        if (fixture && fixture->isEnabled())
            ++rigCounts[fixture->profileId()];
    auto program = SceneConfig::rigColorCycle("Color Cycle", fixtureManager_->profiles(), rigCounts, now());
    // With no patched fixture the library's first par gets the cycle, to light what is added.
    if (!program)
        program = SceneConfig::starterProgram("Color Cycle", rigProfiles(), StarterPattern::colorCycle, now());
    if (!program) {
        quickStartLog().error(QStringLiteral("Quick start: no profiles available, skipping starter scene"));
        return;
    }
    // Saved on a later turn; the program plays at once without waiting for the write.
    QPointer<AppState> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, saved = *program] {
            if (self)
                self->saveSceneConfig(saved);
        },
        Qt::QueuedConnection);
    // Loaded as a played program is, but over a running one and unbound; then its first step
    // goes out as "Play" sends it, so the one-click show is lit rather than waiting for GO.
    DMXEngine& engine = dmxStateManager_->dmxEngine();
    if (engine.isBlackout())
        engine.cancelBlackoutForSceneConfig();
    const StageLayout layout = activeStageLayout();
    playback_->activate(*program, std::nullopt, fixtures_, fixtureManager_->profiles(),
                        std::map<std::string, FixturePosition>(layout.fixturePositions.begin(),
                                                               layout.fixturePositions.end()),
                        layout.stageConfig,
                        palettes_->collection(), false, std::nullopt);
    playback_->goNext();
    setFlag(Flag::showSceneAIChat, true);
}

void AppState::createNewShow() {
    ShowManager* manager = shows_->manager();
    const std::shared_ptr<AuthManager> auth = manager && manager->authManager() ? manager->authManager()
                                                                                : AuthManager::shared();
    const auto owner = auth->currentUserId();
    if (!owner || !manager) {
        quickStartLog().error(QStringLiteral("createNewShow: no signed-in user"));
        return;
    }
    // The new show opens over the current one: unsaved edits are asked about before it is made.
    QPointer<AppState> self(this);
    if (!manager->mayLeaveCurrentShow([self] {
            if (self)
                self->createNewShow();
        }))
        return;
    // A built-in name none of the listed shows uses yet, marked as automatic.
    QPointer<ShowManager> shows(manager);
    manager->createShowWithBuiltInName(*owner, [shows](DocumentResult<FirestoreShow> created) {
        if (!created) {
            const std::string& message = created.error().message;
            ErrorLogger::shared().logMessage(message, "sync", ErrorSeverity::error, std::nullopt,
                                             ErrorLogger::Context{{"operation", "createNewShow"}});
            quickStartLog().error(QStringLiteral("createNewShow failed: %1").arg(QString::fromStdString(message)));
            return;
        }
        if (shows)
            shows->requestShow(created.value());
    });
}

}  // namespace velumbra
