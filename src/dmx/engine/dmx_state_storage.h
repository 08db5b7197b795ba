#pragma once
// The lighting state saved at termination (global colour and intensity, blackout, per-fixture
// colour, position and laser snapshots) under the user default "dmxState", and its
// auto-restore switch "dmxAutoRestoreEnabled". The snapshot records are also the per-fixture
// parts of a show's cloud live state.

#include "dmx/engine/laser_state.h"
#include "model/colors.h"
#include "platform/json_coding.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

class UserDefaults;

struct FixtureColorSnapshot {
    std::string fixtureId;
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    // Every channel of the fixture's footprint as it stood ("channels"; absent in older
    // documents): the exact look, dimmer, shutter and position included, which the colour
    // alone cannot give back.
    std::optional<std::vector<std::uint8_t>> channels = std::nullopt;
    // A crossfade under way when the look was kept: the footprint it was taking the fixture to
    // ("fadingTo", as long as "channels") and when it ends ("fadeEndsAt", seconds since
    // 2001-01-01). A relaunch goes on with it from "channels" for the time left, or puts the
    // target when that time has passed, so no fixture is left lit halfway.
    std::optional<std::vector<std::uint8_t>> fadingTo = std::nullopt;
    std::optional<double> fadeEndsAt = std::nullopt;
    // When "channels" stood where they are inside that fade ("fadeKeptAt", same clock): a
    // relaunch starts from where the fade has come to since, never from an older frame.
    std::optional<double> fadeKeptAt = std::nullopt;
    // The channels of the footprint set by hand over whatever plays ("byHand", offsets from
    // the fixture's first channel; absent: none): kept with the fixture, not its address, so
    // they follow it when it is re-patched, and a program a relaunch resumes passes over them.
    std::optional<std::vector<std::uint16_t>> byHand = std::nullopt;
    bool operator==(const FixtureColorSnapshot&) const = default;
};

struct FixturePanTiltSnapshot {
    std::string fixtureId;
    float pan = 0;
    float tilt = 0;
    bool operator==(const FixturePanTiltSnapshot&) const = default;
};

struct FixtureLaserSnapshot {
    std::string fixtureId;
    std::string patternId;
    std::uint8_t colorR = 0;
    std::uint8_t colorG = 0;
    std::uint8_t colorB = 0;
    float rotation = 0;
    float size = 0;

    FixtureLaserSnapshot() = default;
    FixtureLaserSnapshot(const LaserState& state, std::string fixtureId);
    // Tilt 0.5, strobe 0, active when any colour is not 0.
    LaserState laserState() const;
    bool operator==(const FixtureLaserSnapshot&) const = default;
};

// What made a kept look, so a launch brings the look back with its owner: the cue list at its
// cue, the program at its step (and whether it was paused). A save without one holds a look
// made by hand.
struct LookOwner {
    std::optional<std::string> cueListId;
    std::int64_t cueIndex = -1;
    std::optional<std::string> programId;
    std::int64_t stepIndex = -1;
    bool paused = false;
    // Whether the program is the one its cue started ("byCue"; true when absent): one played
    // on its own over a standing cue list (from the list, MIDI, the assistant) comes back on
    // its own, and its end does not move the cue list.
    bool programByCue = true;
    // How long the step had run when kept, in seconds ("stepElapsed"; 0 when absent): a
    // relaunch gives it the time it had left.
    double stepElapsed = 0;
    // Kept paused inside a cue's crossfade: the fixtures of the last cue's program that the
    // crossfade takes out ("outgoing"; none when absent, as in older saves).
    std::optional<std::vector<std::string>> outgoing;
    // The fixtures its program's slots played when kept ("played"; none when absent, as in older
    // saves): one they play no more (the slots bound elsewhere meanwhile) rests at a relaunch,
    // as a binding changed while it plays leaves it.
    std::optional<std::vector<std::string>> played;
    // The show timeline playing the look ("timeline"; none when absent or unreadable): where
    // its playhead stood and whether it was paused. While it plays it owns the stage alone.
    struct Timeline {
        std::int64_t positionMs = 0;
        bool paused = false;
        // The step each clip's program stood at ("clips": "clipId", "stepIndex", "stepElapsed";
        // none when absent): a clip's program does not follow the playhead (a seek into a clip
        // starts it at its first step), so its step is kept, not worked out. An entry that does
        // not read is left out alone. "stepsRun": the steps the program had executed since it
        // started, that one included (0 when absent or unreadable: not known); a step put back
        // inside its fade is worked out from the steps before it back to the program's start.
        struct ClipStep {
            std::string clipId;
            std::int64_t stepIndex = 0;
            double stepElapsed = 0;
            std::int64_t stepsRun = 0;
            bool operator==(const ClipStep&) const = default;
        };
        std::vector<ClipStep> clips;
        bool operator==(const Timeline&) const = default;
    };
    std::optional<Timeline> timeline;
    // The pass of the cue's loop the cue had come to ("cueLoop", passes done; 0 when absent):
    // a relaunch plays only the passes it had left.
    std::int64_t cueLoop = 0;
    // When the wait after the cue's last pass ends, with the GO that follows it
    // ("cueWaitEndsAt", seconds since 2001-01-01; none when absent): a relaunch waits only what
    // is left, or goes on at once when that time has passed.
    std::optional<double> cueWaitEndsAt;
    // The wait left at the moment the owner was kept ("cueWaitLeft", seconds; none when
    // absent): a wait standing while the cue's program is paused is kept so (with no deadline,
    // since it does not run). `DMXStateStorage::keptOwner` gives a running wait this too, as
    // it had left the last moment its process was known alive.
    std::optional<double> cueWaitLeft;
    // The cue's pass going on by time: the seconds it had left when kept ("cuePassLeft"; none
    // when absent, or when a pass waits for GO) and each further pass of its loop
    // ("cuePassLength"; none: a pass would wait for GO). A cue whose program is gone by a
    // relaunch (deleted elsewhere) goes on by them, as it does without the relaunch.
    std::optional<double> cuePassLeft;
    std::optional<double> cuePassLength;
    // How the operator had the program step on: on beats ("beatSync": "everyBeat", "everyBar"
    // or "everyNBeats" with "beatsPerStep"; none when absent or unreadable), with the beats
    // counted towards the next step ("beatCount"), and at a speed ("speed"; 1 when absent).
    std::optional<std::string> beatSync;
    int beatsPerStep = 1;
    int beatCount = 0;
    float speed = 1.0f;
    // The speed the step on stage began at, when the operator changed it since ("stepSpeed";
    // none when absent: "speed"): a change of speed takes the steps after it, so the step's own
    // hold and fade run on at the speed they began with.
    std::optional<float> stepSpeed;
    // The tap tempo those beats came from, running ("tapTempo": "bpm", "beat" the last beat's
    // number 1-4, "sinceBeat" seconds since it fell; none when absent or unreadable): a
    // relaunch runs its beat clock on from there. Beats that follow an outside source are not kept.
    // Under a paused program also "beatAt", when that beat fell on the wall clock: the beats run
    // on through the time down, as the pause takes that time up and ▶ lands on the evening's grid.
    struct TapTempo {
        double bpm = 0;
        int beat = 0;
        double sinceBeat = 0;
        std::optional<double> beatAt;
        bool operator==(const TapTempo&) const = default;
    };
    std::optional<TapTempo> tapTempo;
    // The step the look put back shows when the program had moved on from it since (never
    // stored; -1: its own step, the look as it stood): a relaunch puts the program's step on
    // stage over it, the same step come round again too.
    std::int64_t stepOnStage = -1;
    // With it (never stored; none: not known): how long before the program's step began it had
    // left the step on stage. The steps between are all that ran since that look was kept.
    std::optional<double> stepOnStageLeftAgo;
    bool operator==(const LookOwner&) const = default;
};

// How the operator has whatever plays step on, kept whether or not anything plays
// ("playback"; absent in older saves: none of it): the playback's speed ("speed"; 1 when absent),
// its beat sync ("beatSync", "beatsPerStep"), and the tap tempo running ("tapTempo", with
// "beatAt" the last beat's wall-clock time: its beats run on through the time down, as the music
// does). An owner that keeps its own tap clock ("owner" → "tapTempo") brings that one back.
struct KeptPlayback {
    float speed = 1.0f;
    std::optional<std::string> beatSync;
    int beatsPerStep = 1;
    std::optional<LookOwner::TapTempo> tapTempo;
    bool operator==(const KeptPlayback&) const = default;
};

// The same cue and program, playing or paused alike, whatever step a chase stands at; the
// timeline playing or paused alike, wherever its playhead stands.
bool sameLookOwner(const std::optional<LookOwner>& a, const std::optional<LookOwner>& b);
// Whether the owner's clocks go on by themselves: a program or the timeline playing, a cue's
// wait running, or the tap tempo beating under a beat-synced program (paused or not).
bool ownerClocksRun(const LookOwner& owner);

// Where a running owner's clocks stood the last moment the process that kept a look was known
// alive: noted many times a second beside the kept look and never synced to disk (a killed
// process's writes survive it; only a power cut loses them, and then the kept look stands).
struct RunningOwner {
    double keptAt = 0;  // "keptAt": the savedAt of the kept copy it goes on from
    double at = 0;      // "at": when it was noted, seconds since 2001-01-01
    LookOwner owner;
    // "steppedOn" (false when absent): the program took a step since the kept copy, though it
    // may stand at the copy's step again (a chase come round): the copy's look is not its step's.
    bool steppedOn = false;
    // "leftKeptStepAt" (none when absent): when the program left the copy's step, same clock.
    std::optional<double> leftKeptStepAt;
};

// Channels of one universe that no patched fixture listens to, as the operator left them by
// hand (a raw channel write from a fader, MIDI or the bridge): "universe" (0-based index),
// "addresses" (1...512) with their "values", and those of them still marked as set by hand
// ("byHand"). A relaunch puts them back where still no fixture listens.
struct UnpatchedChannels {
    int universe = 0;
    std::vector<std::uint16_t> addresses;
    std::vector<std::uint8_t> values;
    std::vector<std::uint16_t> byHand;
    bool operator==(const UnpatchedChannels&) const = default;
};

struct PersistedDMXState {
    std::uint8_t colorR = 0;
    std::uint8_t colorG = 0;
    std::uint8_t colorB = 0;
    float intensity = 1.0f;
    bool isBlackout = false;
    double savedAt = 0;  // seconds since 2001-01-01 00:00:00 UTC
    std::optional<std::vector<FixturePanTiltSnapshot>> fixturePanTilt;
    std::optional<std::vector<FixtureColorSnapshot>> fixtureColors;
    std::optional<std::vector<FixtureLaserSnapshot>> laserStates;
    // The show whose look this is ("showId"; "" when none was followed; absent in older saves).
    std::optional<std::string> showId;
    // Who made the look ("owner"); a record that does not decode reads as none.
    std::optional<LookOwner> owner;
    // How many universes the engine ran ("universes"): a launch nobody signed in to sizes the
    // engine for the show's look without the show's rig template.
    std::optional<int> universeCount;
    // What was left by hand on channels no fixture listens to ("unpatchedChannels"; absent:
    // none). A universe's record that does not read is left out; the rest of the look stays.
    std::optional<std::vector<UnpatchedChannels>> unpatchedChannels;
    // The look is another device's, as its live state of this time brought it and unchanged here
    // ("fromLiveStateAt", seconds since 2001): the copy is only as new as that live state.
    std::optional<double> fromLiveStateAt;
    // Kept as the application quit ("keptAtQuit"): the output stopped with this copy, so its
    // clocks are where the wire last stood; nothing written after it (the quit's own live state)
    // moves them on.
    bool keptAtQuit = false;
    // The evening's speed, beat sync and tap tempo (above; absent: speed 1, no beats).
    std::optional<KeptPlayback> playback;

    PersistedDMXState() = default;
    // Stamped now.
    PersistedDMXState(RGBColor color, float intensity, bool isBlackout,
                      std::optional<std::vector<FixturePanTiltSnapshot>> fixturePanTilt,
                      std::optional<std::vector<FixtureColorSnapshot>> fixtureColors,
                      std::optional<std::vector<FixtureLaserSnapshot>> laserStates);

    RGBColor color() const { return {colorR, colorG, colorB}; }
    bool operator==(const PersistedDMXState&) const = default;
};

void to_json(Json& j, const FixtureColorSnapshot& s);
void from_json(const Json& j, FixtureColorSnapshot& s);
void to_json(Json& j, const FixturePanTiltSnapshot& s);
void from_json(const Json& j, FixturePanTiltSnapshot& s);
void to_json(Json& j, const FixtureLaserSnapshot& s);
void from_json(const Json& j, FixtureLaserSnapshot& s);
void to_json(Json& j, const LookOwner& s);
void from_json(const Json& j, LookOwner& s);
void to_json(Json& j, const KeptPlayback& s);
void from_json(const Json& j, KeptPlayback& s);
void to_json(Json& j, const UnpatchedChannels& s);
void from_json(const Json& j, UnpatchedChannels& s);
void to_json(Json& j, const PersistedDMXState& s);
void to_json(Json& j, const RunningOwner& s);
void from_json(const Json& j, RunningOwner& s);
void from_json(const Json& j, PersistedDMXState& s);

// Type-level operations over the user defaults (the standard ones unless given).
class DMXStateStorage {
public:
    static constexpr const char* stateKey = "dmxState";
    static constexpr const char* autoRestoreKey = "dmxAutoRestoreEnabled";

    static void save(RGBColor color, float intensity, bool isBlackout,
                     const std::optional<std::vector<FixturePanTiltSnapshot>>& fixturePanTilt,
                     const std::optional<std::vector<FixtureColorSnapshot>>& fixtureColors,
                     const std::optional<std::vector<FixtureLaserSnapshot>>& laserStates);
    static std::optional<PersistedDMXState> load();
    static void clear();
    static bool autoRestoreEnabled();
    static void setAutoRestoreEnabled(bool enabled);

    // The running owner's record: in the store itself when it has no file, else in this file
    // beside it (rewritten in place, never synced).
    static constexpr const char* runningKey = "dmxStateRunning";
    static QString runningFile(const UserDefaults& defaults);
    static std::optional<RunningOwner> loadRunning(const UserDefaults& defaults);
    // The owner kept with `saved` with its clocks where they had run to while its process was
    // last known alive (a kill keeps no copy at the end), and when they stood there: the
    // running record when it goes on from this very copy with the same owner playing, else
    // the copy's owner as kept (an owner move or a quit keeps a copy of its own).
    struct KeptOwner {
        std::optional<LookOwner> owner;
        double at = 0;
        // When the program left the step the copy's look shows (its owner's `stepOnStageLeftAgo`).
        std::optional<double> stepOnStageLeftAt;
    };
    static KeptOwner keptOwner(const UserDefaults& defaults, const PersistedDMXState& saved);
    // The last moment the process that kept `saved` was known running: the running note going
    // on from this very copy (whoever owns the look: a crossfade it holds is noted too), else
    // the copy's own time. A crossfade kept with the look goes on from there.
    static double lastKnownRunning(const UserDefaults& defaults, const PersistedDMXState& saved);

    static void save(UserDefaults& defaults, const PersistedDMXState& state);
    static std::optional<PersistedDMXState> load(UserDefaults& defaults);
    static void clear(UserDefaults& defaults);
    static bool autoRestoreEnabled(const UserDefaults& defaults);
    static void setAutoRestoreEnabled(UserDefaults& defaults, bool enabled);
};

}  // namespace velumbra
