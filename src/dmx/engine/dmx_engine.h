#pragma once
// The DMX engine: one buffer per universe, rendered 44 times a second on an output thread of
// its own and handed to the backends registered for each universe.
//
// Locks: the universe list (storage lock), the output registry and each universe buffer have
// separate locks, never held together; they inherit priority, so a writer preempted while
// holding one runs at the output thread's priority until it lets go. Backends are called with
// no lock held. The tick
// neither allocates nor logs; visualisation frames wait in per-universe latest-value slots.

#include "dmx/engine/dmx_frame.h"
#include "dmx/engine/dmx_universe_buffer.h"
#include "dmx/engine/dmx_visualization_publisher.h"
#include "dmx/engine/frame_subject.h"
#include "dmx/engine/lighting_action.h"
#include "dmx/engine/universe_output_registry.h"
#include "logging/persistent_logger.h"
#include "model/colors.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/priority_inheritance_mutex.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace velumbra {

enum class FixtureFeature : std::uint8_t;
class FixtureProfile;
class FixtureSettingsContainer;
class PatchedFixture;

using FixtureProfilesById = std::map<std::string, FixtureProfile>;

// A position as read back from the engine, fractions 0...1.
struct PanTilt {
    float pan = 0.5f;
    float tilt = 0.5f;
    bool operator==(const PanTilt&) const = default;
};

class DMXEngine : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(bool isBlackout READ isBlackout NOTIFY isBlackoutChanged)
    Q_PROPERTY(double fps READ fps NOTIFY fpsChanged)

public:
    static constexpr double refreshRate = DMXConstants::refreshRate;
    static constexpr int defaultUniverseCount = 4;
    // Far above any real rig, and a small share of the output period on this class of machine.
    static constexpr int maxUniverseCount = 4096;
    // Longer crossfades are shortened to this (one hour); non-finite ones are refused.
    static constexpr double maxTransitionDuration = 3600.0;

    // A count below 1 is raised to 1, one above maxUniverseCount lowered to it. The clock drives crossfades and throttling; tests pass
    // a ManualClock and call tick() by hand instead of starting the output thread.
    explicit DMXEngine(int universeCount = defaultUniverseCount,
                       std::shared_ptr<MonotonicClock> clock = SteadyClock::shared(), QObject* parent = nullptr);
    ~DMXEngine() override;

    bool isRunning() const { return isRunning_; }
    bool isBlackout() const { return isBlackout_; }
    double fps() const { return fps_; }

    // UI thread. start() also schedules the fps timer on the calling thread's event loop.
    void start();
    void stop();
    // UI thread. A count below 1 is raised to 1, one above the cap lowered to it. Stops the backends of dropped universes.
    void setUniverseCount(int count);
    int universeCount() const;

    UniverseOutputRegistry& outputRegistry() { return outputRegistry_; }
    // The latest-value slot of a universe, or none for an index the engine does not have.
    // The slot lives as long as its universe; keep the engine's universe count in mind.
    std::shared_ptr<DMXVisualizationPublisher> visualizationPublisher(int universe) const;
    // Calls `handler` with every universe's visualisation frame that is newer than the
    // version recorded in `seen` (one entry per universe, grown as needed). Any thread; the
    // main thread's frame observers poll it on a timer.
    void collectVisualizationFrames(std::vector<std::uint64_t>& seen,
                                    const std::function<void(const UniverseFrameUpdate&)>& handler) const;
    const MonotonicClock& clock() const { return *clock_; }

    // One output tick at the clock's now. The output thread calls it; tests call it by hand
    // while the thread is stopped.
    void tick();

    // --- channel operations (any thread) ---
    // setChannel, setChannels and the fixture writes below are writes by hand: they mark their
    // channels (see byHandChannels). The other writes leave the marks as they are, but for the
    // clears, which take them away with the channels.
    void setChannel(int channel, std::uint8_t value, int universe);
    // setChannel for a write that gives the channel back afterwards (an editor preview, the
    // output test): what was set by hand stays as it was marked.
    void setChannelLeavingMarks(int channel, std::uint8_t value, int universe);
    void setTargetChannel(int channel, std::uint8_t value, int universe);
    void setChannels(int start, std::span<const std::uint8_t> values, int universe);
    // Both frames at once, crossfade or not; an empty map does nothing at all.
    void setChannelsImmediately(const std::map<int, std::uint8_t>& values, int universe);
    // The same for the channels whose bit is set in `mask` (bit n = channel n), values from
    // `values`; an empty mask does nothing at all.
    void setChannelsImmediately(const DMXFrame& values, const std::bitset<513>& mask, int universe);
    std::uint8_t getChannel(int channel, int universe) const;
    DMXFrame currentFrame(int universe) const;
    // What the output sends for the universe now: the frame on stage under the master, all
    // zeros while it is blacked out. An all-zero frame for a universe the engine does not have.
    DMXFrame sentFrame(int universe) const;
    // The look the universe holds: the frame on stage, or while it is blacked out the one
    // Restore brings back.
    DMXFrame lookFrame(int universe) const;
    // Puts a saved look back at once (both frames, crossfade or not). While the universe is
    // blacked out the values go into what Restore brings back, so the dark stays dark.
    void restoreChannels(int start, std::span<const std::uint8_t> values, int universe);
    // Zeroes `count` channels from `start` on stage at once and in what a blackout's Restore
    // would bring back: a fixture cleared in the dark stays dark after Restore.
    void clearChannels(int start, int count, int universe);
    // Zeroes the channels whose bit is set in `mask` the same way (on stage and in what Restore
    // brings back), leaving the marks of what was set by hand: what a player lets go of in the
    // dark does not come back with the light.
    void releaseChannels(const std::bitset<513>& mask, int universe);
    // Channels set by hand in a blackout over what a player lets go of: zeroed only in what
    // Restore brings back, unless the hand had set them before the blackout began.
    void releaseSavedLook(const std::bitset<513>& mask, int universe);
    // Every universe dark at once: frames zeroed, crossfades ended, a blackout's saved look
    // dropped and the blackout left. What another show put on stage goes with it.
    void clearAllUniverses();

    // --- channels set by hand ---
    // Bit n = channel n of the universe, set by hand since the last release: a program's step
    // and a timeline layer leave those channels as the operator set them. Empty for a universe
    // the engine does not have.
    using ChannelMask = std::bitset<DMXConstants::maxChannel + 1>;
    ChannelMask byHandChannels(int universe) const;
    // The marks of the look `lookFrame` reports: while blacked out, those Restore keeps (not the
    // marks of writes made in the dark, which it discards).
    ChannelMask lookByHandChannels(int universe) const;
    // Replaces the universe's marks (an undo, a kept look put back).
    void setByHandChannels(const ChannelMask& channels, int universe);
    // An action takes the stage back (a GO, a program played, Stop): no channel is by hand.
    void releaseByHandChannels();
    // The same for the channels in `mask` only (a clip beginning takes its fixtures).
    void releaseByHandChannels(const ChannelMask& mask, int universe);

    // --- crossfades ---
    // Each crossfade starts from the frame on stage. A non-finite or non-positive duration
    // does nothing (a non-finite one is logged); one above maxTransitionDuration is capped.
    void beginTransition(double duration);
    void beginTransition(int universe, double duration);
    // Begins a crossfade of every universe and writes its new targets under the same hold of
    // its lock, so no render sees the new targets with the old start: each channel moves from
    // the value on stage. `writeTargets` gets the universe index and its locked buffer and
    // writes through writeChannelLocked (target only, the crossfade runs).
    void beginTransition(double duration, const std::function<void(int, DMXUniverseBuffer&)>& writeTargets);
    void beginTransition(int universe, double duration, const std::function<void(DMXUniverseBuffer&)>& writeTargets);
    // The next crossfade of every universe began this long ago: a step put back some way into
    // its fade goes on from where the fade stood, not from its start.
    void beginNextTransitionAgo(double seconds) { nextTransitionBegunAgo_ = std::max(0.0, seconds); }
    void snapAll();
    void snapUniverse(int universe);
    // The channels in `mask` stop where a running crossfade has them now: their target becomes
    // the value on stage, while the rest of the universe keeps its course (a program paused
    // inside its fade). Nothing while the universe is settled. `whereBegun`: where the last
    // crossfade begun had them as it began, for a fade begun only to be held (a held step
    // written again): a moment's course would already take a falling channel a byte down.
    void holdChannels(const ChannelMask& mask, int universe, bool whereBegun = false);
    // Every crossfade ends where it stands: the frame last sent stays on stage (at quit, so
    // what is kept is what went out last).
    void holdSentFrames();
    // Whether a crossfade runs in any universe: what the frames hold is on its way, not settled.
    bool isFading() const;
    // Where a universe's running crossfade is taking it and the seconds it has left at the
    // clock's now; none while it is settled.
    struct CrossfadeCourse {
        DMXFrame target;
        double remaining = 0;
    };
    std::optional<CrossfadeCourse> crossfadeCourse(int universe) const;
    // Where the channels in `mask` stand now and where a running crossfade takes them, with the
    // time it has left: `putBackOnCourse` gives them that course again after writers that were
    // not theirs (a program's steps replayed to put it back inside its fade), going on to their
    // targets over what the universe's crossfade then has left, or over their own time left
    // when none runs.
    struct ChannelCourse {
        ChannelMask mask;
        DMXFrame values;
        DMXFrame targets;
        double remaining = 0;
    };
    ChannelCourse channelCourse(const ChannelMask& mask, int universe) const;
    void putBackOnCourse(const ChannelCourse& course, int universe);

    // --- output hold ---
    // While held, ticks go on underneath but no backend is sent anything, so a look being put
    // back reaches the wire whole as the first frame instead of after a dark one. Any thread.
    void holdOutput() { outputHeld_.store(true, std::memory_order_relaxed); }
    void releaseOutput() { outputHeld_.store(false, std::memory_order_relaxed); }
    bool isOutputHeld() const { return outputHeld_.load(std::memory_order_relaxed); }

    // --- grand master ---
    // Scales the intensity channels named by setMasterChannels on the way out (wire and
    // visualisation); frames, reads and saved state keep their own values, so colour, wheel
    // and every other channel are never touched and full level gives back exactly what was
    // written. Clamped to 0...1 (NaN gives 0). Any thread; the tick reads it.
    void setMasterLevel(float level);
    float masterLevel() const { return masterLevel_.load(std::memory_order_relaxed); }
    // Per universe index, the channels (1...512) that the master scales; replaces the last list.
    using MasterChannels = std::vector<std::vector<std::uint16_t>>;
    void setMasterChannels(MasterChannels channels);
    // Per universe index, the channels (1...512) that go out at 0 whatever the frames hold (the
    // footprints of disabled fixtures); replaces the last list. Like the master and blackout it
    // acts on the way out (wire and visualisation), so writers go on underneath and lifting it
    // shows what they left there.
    void setMutedChannels(MasterChannels channels);
    // Per universe index, the channels (1...512) that keep their place through a blackout
    // (position and beam: a head neither swings to 0/0 in the dark nor back when it is lit
    // again) and those that a crossfade switches at its start instead of fading (wheels,
    // gobos, patterns, macros). Replaces the last lists; universes added later get them too.
    void setChannelBehaviours(MasterChannels keepsPlace, MasterChannels stepped);

    // --- blackout (UI thread) ---
    // A blackout takes the light away: every channel goes out at 0 but those that keep their
    // place (setChannelBehaviours), which stay where they were, or where a running fade was
    // taking them. Restore brings the rest of the look back and leaves those where they are.
    void blackout();
    void restoreFromBlackout();
    void toggleBlackout();
    void cancelBlackoutForSceneConfig();

    // --- fixture writes and reads through the profile (any thread; `settings` may be null).
    // Addresses are 1-based start addresses, universes 0-based indexes. ---
    void setFixtureColor(int startAddress, RGBColor color, const FixtureProfile& profile,
                         const FixtureSettingsContainer* settings, int universe, float intensity);
    RGBColor fixtureColor(int startAddress, const FixtureProfile& profile, int universe) const;
    // The same colour write with `buffer`'s lock held, as a crossfade's writer (beginTransition
    // with targets): the fade then takes the fixture there from the frame on stage.
    static void setFixtureColorLocked(DMXUniverseBuffer& buffer, int startAddress, RGBColor color,
                                      const FixtureProfile& profile, const FixtureSettingsContainer* settings,
                                      float intensity);
    // Speed outside 0...1 is clamped (NaN counts as 0).
    void setFixturePanTilt(int startAddress, std::optional<float> speed, const FixtureProfile& profile,
                           const FixtureSettingsContainer* settings, int universe, float pan, float tilt);
    PanTilt fixturePanTilt(int startAddress, const FixtureProfile& profile, int universe) const;
    void setFixtureColorAndPosition(int startAddress, const FixtureProfile& profile, RGBColor color, int universe,
                                    float intensity);
    // The channel of a feature (zoom, gobo, strobe rate, ...): written through setChannel, read
    // from the frame on stage. A profile without that channel is left alone and reads as none.
    void setFeature(int startAddress, FixtureFeature feature, std::uint8_t value, const FixtureProfile& profile,
                    int universe);
    std::optional<std::uint8_t> featureValue(int startAddress, FixtureFeature feature, const FixtureProfile& profile,
                                             int universe) const;

    // UI thread: reads the fixture records.
    void applyLightingAction(const LightingAction& action, const std::vector<PatchedFixture*>& fixtures,
                             const FixtureProfilesById& profiles, const std::vector<FixtureGroupRef>& groups);

    // The buffer of a universe after the lookup (reported once when missing); for writers that
    // work on several channels under one hold of the buffer's lock.
    std::shared_ptr<DMXUniverseBuffer> universeBuffer(int universe) const;

Q_SIGNALS:
    void isRunningChanged(bool);
    void isBlackoutChanged(bool);
    void fpsChanged(double);
    // Any published property changed.
    void changed();

private:
    struct UniverseSlot {
        explicit UniverseSlot(std::shared_ptr<MonotonicClock> clock)
            : buffer(std::make_shared<DMXUniverseBuffer>(std::move(clock))) {}
        std::shared_ptr<DMXUniverseBuffer> buffer;
        std::shared_ptr<DMXVisualizationPublisher> publisher = std::make_shared<DMXVisualizationPublisher>();
        // Scratch of the tick: the output frame.
        DMXFrame output;
    };
    using SlotList = std::vector<std::shared_ptr<UniverseSlot>>;

    std::shared_ptr<const SlotList> universeSlots() const;
    static void applyMaster(DMXFrame& frame, const std::vector<std::uint16_t>& channels, float level);
    std::shared_ptr<const MasterChannels> masterChannels() const;
    std::shared_ptr<const MasterChannels> mutedChannels() const;
    static void applyChannelBehaviours(DMXUniverseBuffer& buffer, int universe, const MasterChannels& keepsPlace,
                                       const MasterChannels& stepped);
    void markAllDirty();
    void setBlackout(bool value);
    void updateFps();
    void outputLoop();
    void logActiveChannels(const DMXUniverseBuffer& buffer);
    int cappedUniverseCount(int count) const;
    std::optional<double> acceptedDuration(double duration) const;

    std::shared_ptr<MonotonicClock> clock_;
    std::atomic<double> lastCrossfadeBegun_ = 0;  // clock time of the last beginTransition
    double nextTransitionBegunAgo_ = 0;          // for the next one; main thread
    Logger log_{"com.velumbra", "DMXEngine"};
    PersistentLogger persistentLogger_{"DMXEngine", "com.velumbra"};
    bool isRunning_ = false;
    bool isBlackout_ = false;
    double fps_ = 0;

    // The storage lock: the universe list (copy on write) and the reported indexes.
    mutable PriorityInheritanceMutex storageLock_;
    std::shared_ptr<const SlotList> slots_;
    std::shared_ptr<const MasterChannels> masterChannels_ = std::make_shared<const MasterChannels>();
    std::shared_ptr<const MasterChannels> mutedChannels_ = std::make_shared<const MasterChannels>();
    std::shared_ptr<const MasterChannels> keepsPlace_ = std::make_shared<const MasterChannels>();
    std::shared_ptr<const MasterChannels> stepped_ = std::make_shared<const MasterChannels>();
    std::atomic<float> masterLevel_{1.0f};
    std::atomic<bool> outputHeld_{false};
    // At most kMaxLoggedOutOfRangeUniverses entries: a client walking universe numbers must not
    // grow it (or the log) without bound.
    static constexpr std::size_t kMaxLoggedOutOfRangeUniverses = 64;
    mutable std::set<int> loggedOutOfRangeUniverses_;

    UniverseOutputRegistry outputRegistry_;

    // Output thread.
    std::thread outputThread_;
    std::mutex loopMutex_;  // guards only stopRequested_ for the loop's wait
    std::condition_variable loopWake_;
    bool stopRequested_ = false;

    std::atomic<long> frameCount_{0};
    QTimer* fpsTimer_ = nullptr;
    double lastFPSUpdate_;
    double lastDebugLogTime_ = 0;  // main thread: the active-channels line rides on the fps timer
};

}  // namespace velumbra
