#pragma once
// The state and the writes of a pattern laser's inspector panel, without widgets: the values the
// panel's controls show, the read-back of the live channels (`syncFromDMX`, which writes
// nothing), the channel dictionary handed to the embedded laser card (`cardChannels`), the
// writers each control calls, the reset pulse and the built-in effect playback. Writes go
// through the state's manual write (the fixture's accessor), the laser controller, or straight
// into the controller's engine after pausing a program that drives the fixture. Main thread.

#include "dmx/engine/laser_state.h"
#include "fixtures/ui/fixture_control_store.h"
#include "fixtures/ui/inspector/dmx_channel_accessor.h"
#include "lasers/laser_effect.h"
#include "lasers/standard_laser_patterns.h"
#include "lasers/ui/laser_components.h"
#include "model/fixture_settings.h"

#include <QColor>
#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velumbra {

class AppState;
class LaserController;
class LaserEffectsEngine;

// The values the panel's controls show, with their starting values.
struct LaserPanelValues {
    LaserState laserState;
    std::string selectedPatternId = "off";
    double colorR = 0, colorG = 255, colorB = 0;  // 0...255; the panel starts green
    double rotation = 0.5, size = 0.5;
    LaserHeadControlMode headControlMode = LaserHeadControlMode::allHeads;
    int selectedHeadIndex = 0;
    std::vector<LaserState> headStates;
    double masterDimmer = 1.0;
    double laserXPos = 0.5, laserYPos = 0.5;
    double strobeLevel = 0;  // raw 0...255
    double scanSpeed = 0.5;
    double allHeadsTilt = 0.5, selectedHeadTilt = 0.5;
    double horizontalSize = 0.5, verticalSize = 0.5;
    double panPosition = 0.5, panSpeed = 0.5, tiltSpeed = 0.5;
    double masterRed = 1.0, masterGreen = 1.0, masterBlue = 1.0;
    std::uint8_t selfPropelledMode = 0;
    double selfPropelledSpeed = 0.5;
    std::uint8_t laserEffectMode = 0;
    double laserEffectSpeed = 0.5;
    bool isEffectPlaying = false;
    std::optional<std::string> currentEffectId;
};

// Channel lookups and the section rules, over a profile.
namespace LaserPanelRules {

// The first channel of `type` whose lower-cased name contains `word`.
std::optional<ChannelDefinition> namedChannel(const FixtureProfile& profile, ChannelType type, std::string_view word);
std::optional<ChannelDefinition> semanticChannel(const FixtureProfile& profile, std::string_view semanticName);
std::optional<ChannelDefinition> firstOfType(const FixtureProfile& profile, ChannelType type);
// A `custom` channel named with "reset".
std::optional<ChannelDefinition> resetChannel(const FixtureProfile& profile);
bool hasSeveralHeads(const FixtureProfile& profile);
// "<n>-Head" in orange for two or more heads, then "RGB" (teal) or "RG" (accent).
std::vector<std::pair<QString, QColor>> headerBadges(const FixtureProfile& profile);
bool hasMasterRGBDimming(const FixtureProfile& profile);
bool hasSizeHV(const FixtureProfile& profile);
bool hasBuiltInEffects(const FixtureProfile& profile);
// The first pattern channel has at least one value range.
bool hasEffectsCard(const FixtureProfile& profile);
bool hasPanTiltCard(const FixtureProfile& profile, LaserHeadControlMode mode);
bool hasHeadTilt(const FixtureProfile& profile, LaserHeadControlMode mode);
const std::vector<ChannelType>& dedicatedChannelTypes();
const std::set<std::string>& dedicatedSemanticNames();
// The five quick effects, in order.
const std::vector<std::string>& quickEffectIds();
// The fixture's laser settings, else the defaults.
LaserSettings laserSettings(const PatchedFixture& fixture);
// The card titles shown for this profile in this mode, top to bottom (the monitor button first).
QStringList sectionTitles(const FixtureProfile& profile, LaserHeadControlMode mode);

}  // namespace LaserPanelRules

class LaserControlPanelModel : public QObject {
    Q_OBJECT
public:
    static constexpr double kResetHoldSeconds = 1.0;
    static constexpr double kResetRereadSeconds = 0.5;

    LaserControlPanelModel(AppState& state, PatchedFixturePtr fixture, FixtureProfile profile,
                           QObject* parent = nullptr);

    const LaserPanelValues& values() const { return v_; }
    const FixtureProfile& profile() const { return profile_; }
    const PatchedFixturePtr& fixture() const { return fixture_; }
    void setProfile(FixtureProfile profile);
    DMXChannelAccessor accessor() const;
    LaserEffectsEngine* effectsEngine() const;

    // Reads the live values into the state; writes nothing.
    void syncFromDMX();

    ControlChannels cardChannels() const;
    void setCardChannels(const ControlChannels& channels);

    // The section controls: each stores the value and runs its writer.
    void setHeadControlMode(LaserHeadControlMode mode);
    // Loads the head's read-back into the colour, pattern and head tilt; writes nothing.
    void selectHead(int index);
    void setPanPosition(double value);
    void setPanSpeed(double value);
    void setAllHeadsTilt(double value);
    void setTiltSpeed(double value);
    void setSelectedHeadTilt(double value);
    void setMasterRGB(double red, double green, double blue);
    void setHorizontalSize(double value);
    void setVerticalSize(double value);
    void setStrobeLevel(double value);
    void setSelfPropelledMode(std::uint8_t value);
    void setSelfPropelledSpeed(double value);
    void setLaserEffectMode(std::uint8_t value);
    void setLaserEffectSpeed(double value);

    void applyColor();
    void applyDimmer();
    void applyPattern(const std::string& patternId);
    void applyRotation();
    void applySize();
    void applyPosition();
    void applyScanSpeed();
    void applyPan();
    void applyPanSpeed();
    void applyMasterTilt();
    void applyTiltSpeed();
    void applyMasterRGB();
    void applyHorizontalSize();
    void applyVerticalSize();
    void applyStrobe();
    void applySelfPropelledMode();
    void applySelfPropelledSpeed();
    void applyLaserEffectMode();
    void applyLaserEffectSpeed();
    void applySelectedHeadTilt();
    void writeChannel(const ChannelDefinition& channel, std::uint8_t value);

    // 255 on the reset channel, 0 a second later, the live values read again 0.5 s after that.
    // The steps run on the state's scheduler for as long as the fixture exists.
    void sendResetCommand();
    // The panel is closing: the model stays for its writes still waiting on a relaunch's look
    // (each control's write acts on the stage once it is back), then goes.
    void retire();
    void playEffect(const LaserEffect& effect);
    void stopEffect();

    QColor accentColor() const;
    bool isLaserActive() const;

Q_SIGNALS:
    // Any value changed; the views read them again.
    void changed();
    void effectStateChanged();

private:
    LaserController* controller() const;
    DMXEngine* controllerEngine() const;
    int universeIndex() const { return int(fixture_->universeIndex()); }
    void writeFraction(const std::optional<ChannelDefinition>& channel, double value);
    void writeOffset(std::optional<std::int64_t> offset, std::uint8_t value);
    // Straight into the controller's engine, after pausing a program that drives the fixture.
    bool writeDirect(std::int64_t offset, std::uint8_t value);
    std::string patternIdForByte(std::uint8_t value) const;
    std::optional<std::uint8_t> patternByte(const std::string& id) const;
    void loadLaserState(const LaserState& state);
    void readHeadStates();
    void mirrorEffects();
    void onStage(std::function<void()> act);
    void resetNow();

    AppState& state_;
    PatchedFixturePtr fixture_;
    FixtureProfile profile_;
    LaserPanelValues v_;
    int waitingWrites_ = 0;
};

}  // namespace velumbra
