#pragma once
// Plays one laser effect at a time on a list of laser fixtures: when a step begins its
// pattern, colour, rotation and size are written; they are held for the step's duration,
// then colour, rotation and size crossfade towards the next step during its transition.
// Ticks every 22 ms through the delayed-task scheduler, on the main thread; step boundaries
// keep the effect's nominal timing, so a late tick does not stretch the effect.

#include "dmx/engine/dmx_engine.h"
#include "lasers/laser_effect.h"
#include "model/fixture_profile.h"
#include "model/fixture_settings.h"
#include "platform/delayed_task_scheduler.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

class LaserController;
class PatchedFixture;

// One fixture an effect plays on, with the profile the caller resolved for it (through its
// mode). A fixture removed while the effect plays is skipped.
struct LaserEffectTarget {
    QPointer<PatchedFixture> fixture;
    FixtureProfile profile;
};

// The values one write puts on a fixture; absent values are left alone.
struct LaserLook {
    std::optional<std::string> patternId;
    std::optional<std::uint8_t> colorR;
    std::optional<std::uint8_t> colorG;
    std::optional<std::uint8_t> colorB;
    std::optional<float> rotation;
    std::optional<float> size;
    bool operator==(const LaserLook&) const = default;
};

class LaserEffectsEngine : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(int currentStepIndex READ currentStepIndex NOTIFY currentStepIndexChanged)
    Q_PROPERTY(float playbackProgress READ playbackProgress NOTIFY playbackProgressChanged)

public:
    static constexpr double tickInterval = 0.022;

    explicit LaserEffectsEngine(std::shared_ptr<DelayedTaskScheduler> scheduler = DelayedTaskScheduler::mainThread(),
                                QObject* parent = nullptr);
    ~LaserEffectsEngine() override;

    bool isPlaying() const { return isPlaying_; }
    const std::optional<std::string>& currentEffectId() const { return currentEffectId_; }
    int currentStepIndex() const { return currentStepIndex_; }
    // Elapsed fraction of the current step's duration plus transition (not of the effect).
    float playbackProgress() const { return playbackProgress_; }
    const std::optional<LaserEffect>& currentEffect() const { return currentEffect_; }
    const std::vector<LaserEffectTarget>& targetFixtures() const { return targets_; }
    const std::optional<LaserSettings>& laserSettings() const { return laserSettings_; }

    // Where pattern, rotation and size go (held weakly).
    DMXEngine* dmxEngine() const { return dmxEngine_.data(); }
    void setDmxEngine(DMXEngine* engine) { dmxEngine_ = engine; }
    // Colour goes into the controller's engine (held weakly).
    void setLaserController(std::weak_ptr<LaserController> controller) { controller_ = std::move(controller); }

    void play(const LaserEffect& effect, std::vector<LaserEffectTarget> targets,
              std::optional<LaserSettings> settings = std::nullopt);
    // An id the library does not hold is logged and changes nothing.
    void play(std::string_view effectId, std::vector<LaserEffectTarget> targets,
              std::optional<LaserSettings> settings = std::nullopt);
    // Ends playback; writes nothing, so the fixtures keep the last look.
    void stop();
    void pause();
    // Restarts the current step's clock; its values are not written again.
    void resume();

    // Writes a look to one fixture at once, all through the laser controller's engine.
    void applyValues(const PatchedFixture& fixture, const FixtureProfile& profile, const LaserLook& look);
    void blackout(const PatchedFixture& fixture, const FixtureProfile& profile);

    // Colour, rotation and size of the crossfade from `from` to `to` by `f` (0...1); the
    // pattern never fades.
    static LaserLook crossfade(const LaserEffectStep& from, const LaserEffectStep& to, float f);

Q_SIGNALS:
    void isPlayingChanged(bool);
    void currentEffectIdChanged();
    void currentStepIndexChanged(int);
    void playbackProgressChanged(float);

private:
    void setPlaying(bool value);
    void setCurrentEffectId(std::optional<std::string> id);
    void setStepIndex(int index);
    void setProgress(float progress);

    void startTimer();
    void cancelTimer();
    void onTimer();
    void tick();
    void beginStep();
    void advance();
    // Writes a look on every target: pattern, rotation and size into `patternEngine`, colour
    // into `colorEngine` (either may be null).
    void writeLook(DMXEngine* patternEngine, DMXEngine* colorEngine, const PatchedFixture& fixture,
                   const FixtureProfile& profile, const LaserLook& look) const;
    DMXEngine* colorEngine() const;

    std::shared_ptr<DelayedTaskScheduler> scheduler_;
    QPointer<DMXEngine> dmxEngine_;
    std::weak_ptr<LaserController> controller_;

    bool isPlaying_ = false;
    std::optional<std::string> currentEffectId_;
    int currentStepIndex_ = 0;
    float playbackProgress_ = 0;
    std::vector<LaserEffectTarget> targets_;
    std::optional<LaserEffect> currentEffect_;
    std::optional<LaserSettings> laserSettings_;
    std::optional<double> stepStartTime_;  // scheduler clock, seconds

    DelayedTaskScheduler::TaskId timerTask_ = 0;
    double timerStart_ = 0;
    std::int64_t timerTicks_ = 0;
};

}  // namespace velumbra
