#pragma once
// Several scene programs at once: each running clip is a playback layer whose own coordinator
// renders into the layer's own universe buffers. 44 times a second, on the UI thread, the
// compositor advances every layer's crossfades, merges the layers channel by channel and
// writes the result into the engine: highest value wins for intensity and colour channels
// (scaled by the layer's level), the later layer wins for every other channel, and addresses
// no layer owns any more drop to 0.

#include "dmx/engine/dmx_universe_buffer.h"
#include "platform/clock.h"
#include "platform/log.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <bitset>

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace velumbra {

class DMXEngine;
class FixtureProfile;
class PatchedFixture;

struct DMXAddressKey {
    int universe = 0;  // 0-based
    int address = 0;   // 1...512
    auto operator<=>(const DMXAddressKey&) const = default;
};

// What a playback layer needs of the scene-program coordinator that plays its clip; the scene
// programs side implements it. The layer installs the callbacks.
class PlaybackLayerCoordinator {
public:
    struct FixtureSpan {
        int address = 0;
        int universe = 0;
        int channelCount = 0;
    };
    using ApplyChannels =
        std::function<void(const std::string& fixtureId, int startAddress, int universe,
                           const std::map<int, std::uint8_t>& valuesByChannelIndex, double fadeSeconds)>;

    virtual ~PlaybackLayerCoordinator() = default;

    // Called for each bound fixture of an executed step, then onCommitTransition once.
    ApplyChannels onApplyChannels;
    std::function<void(double fadeSeconds)> onCommitTransition;
    std::function<void(const std::vector<FixtureSpan>&)> onDeactivate;
    // The next commit's crossfade began this long ago (a step put back some way into its fade).
    std::function<void(double seconds)> onBeginNextFadeAgo;
    // The crossfade under way stops where it stands now and stays there: a step put back as
    // far as its fade had come when the next one began.
    std::function<void()> onSettleFade;

    // Sets up the coordinator for the layer's program (queue-driven off, hold the last step,
    // playing from before step 0) with these addresses as the ones it drives, logs the
    // activation and executes step 0 (GO).
    virtual void startLayerPlayback(const std::set<int>& activeSceneAddresses) = 0;
};

class PlaybackLayer : public std::enable_shared_from_this<PlaybackLayer> {
public:
    // Binds the coordinator's callbacks to the new layer.
    static std::shared_ptr<PlaybackLayer> create(QUuid id, QUuid trackId,
                                                 std::unique_ptr<PlaybackLayerCoordinator> coordinator,
                                                 std::shared_ptr<MonotonicClock> clock = SteadyClock::shared());

    const QUuid& id() const { return id_; }
    const QUuid& trackId() const { return trackId_; }
    PlaybackLayerCoordinator& coordinator() { return *coordinator_; }

    float masterLevel = 1.0f;

    // Address -> merged highest-takes-precedence (true) or latest-takes-precedence (false).
    const std::map<DMXAddressKey, bool>& ownedAddresses() const { return ownedAddresses_; }
    // The same as a flat list in key order, for the tick.
    struct OwnedAddress {
        int universe;
        int address;
        bool htp;
    };
    const std::vector<OwnedAddress>& ownedList() const { return ownedList_; }

    // Computes the owned addresses and buffers of the fixtures (those whose profile is known,
    // in their selected mode) and starts the coordinator.
    void activateSceneConfig(const std::vector<PatchedFixture*>& fixtures,
                             const std::map<std::string, FixtureProfile>& profiles);
    // The owned addresses taken again from the fixtures the layer plays now (one removed or
    // re-patched while the clip plays). Addresses no longer owned are dark in the buffers;
    // returned with those newly owned, so the compositor can settle both at once.
    struct Refit {
        std::set<DMXAddressKey> released, taken;
    };
    // One fixture re-patched under the layer: its bytes in the buffers go from `from` to `to`
    // (the frame on stage and the target alike, so a fade under way runs on there), or, when
    // `rest` is given (its channels mean something else now), it starts there from that rest.
    // `course`: channels (by offset from `to`) that go on on the fixture's own course instead,
    // where it stands and where it goes: on a channel it shared, the bytes were the other's.
    struct Shift {
        DMXAddressKey from, to;
        std::size_t count = 0;
        std::vector<std::uint8_t> rest;
        std::map<std::size_t, std::pair<std::uint8_t, std::uint8_t>> course;
    };
    Refit refit(const std::vector<PatchedFixture*>& fixtures, const std::map<std::string, FixtureProfile>& profiles,
                const std::vector<Shift>& shifts = {});
    // The longest time a crossfade of the layer's buffers has left (0 with none).
    double crossfadeTimeLeft() const;
    // The owned addresses stand where `look` (by universe) has them and go on to their
    // targets over `fadeLeft` (at once for none): a clip taken up over a look it did not write.
    void standFrom(const std::map<int, DMXFrame>& look, double fadeLeft);
    // The next crossfade the program commits began this long ago: a clip put back inside a
    // step's fade goes on from where the fade stood, not from its start.
    void beginNextFadeAgo(double seconds) { nextFadeBegunAgo_ = std::max(0.0, seconds); }
    // The addresses one fixture covers, each with its merge rule (none when its profile is unknown).
    static std::map<DMXAddressKey, bool> footprint(const PatchedFixture& fixture,
                                                   const std::map<std::string, FixtureProfile>& profiles);
    // Advances every buffer's crossfade to `time`; copies of the current frames by universe.
    std::map<int, DMXFrame> renderFrames(double time);
    // The same at the layer's own clock, which stands while its player is paused.
    std::map<int, DMXFrame> renderFrames() { return renderFrames(clock_->now()); }
    DMXUniverseBuffer& bufferForUniverse(int universe);
    bool hasBuffer(int universe) const { return buffers_.count(universe) != 0; }

private:
    PlaybackLayer(QUuid id, QUuid trackId, std::unique_ptr<PlaybackLayerCoordinator> coordinator,
                  std::shared_ptr<MonotonicClock> clock);
    void bindCoordinator();
    void setOwned(std::map<DMXAddressKey, bool> owned);

    QUuid id_;
    QUuid trackId_;
    std::unique_ptr<PlaybackLayerCoordinator> coordinator_;
    std::shared_ptr<MonotonicClock> clock_;
    std::map<DMXAddressKey, bool> ownedAddresses_;
    std::vector<OwnedAddress> ownedList_;
    std::map<int, std::unique_ptr<DMXUniverseBuffer>> buffers_;
    double nextFadeBegunAgo_ = 0;
};

class PlaybackCompositor : public QObject {
    Q_OBJECT

public:
    explicit PlaybackCompositor(std::shared_ptr<MonotonicClock> clock = SteadyClock::shared(),
                                QObject* parent = nullptr);

    // Held weakly; while none, ticks merge but write nothing.
    void setEngine(DMXEngine* engine);
    DMXEngine* engine() const;

    // In merge order: a later entry is a later layer. The show runner replaces the list.
    std::vector<std::shared_ptr<PlaybackLayer>> activeLayers;
    // The addresses written by the last tick.
    std::set<DMXAddressKey> previouslyOwned() const;
    bool isTicking() const { return ticking_; }

    void start();
    void stop();
    void pause();
    void resume();
    // One merge pass; the tick timer calls it, tests call it by hand.
    void tick();
    // How long ago (on its clock) the last pass wrote the layers' look; none before the first.
    std::optional<double> sinceLastPass() const;
    void releaseAddresses(const std::set<DMXAddressKey>& keys);
    // After a layer let go of these addresses or took new ones (a fixture left the patch or
    // moved): writes the layers' merge at those still owned at once, paused too, and forgets
    // the others without writing them: whoever vacated the footprint already wrote what stays
    // there (dark, or the rest of a fixture that still listens).
    void retake(const std::set<DMXAddressKey>& keys);
    // A layer let go of these addresses while what listens there stays (a fixture taken off a
    // clip's track, a clip gone while paused): those no layer plays now drop to 0 at once, paused
    // too, as a clip's end lets them go (in a blackout, in what Restore brings back too), but
    // for channels set by hand; those a layer still plays get the merge.
    void letGo(const std::set<DMXAddressKey>& keys);
    // A clip beginning takes these addresses as a GO takes the stage: no longer set by hand,
    // the next pass writes the layers' merge there.
    void takeFromHand(const std::set<DMXAddressKey>& keys);
    // The layers' addresses count as written by the last pass, without writing them: a
    // timeline stood paused over the look put back leaves it, and its Stop still takes them.
    void adoptOwned();
    // Addresses by universe that count as written by the last pass too, without writing them:
    // a look put back that the timeline made. The next pass lets go of those no layer plays
    // (as a clip that ended), and Stop takes them.
    void adoptAddresses(const std::map<int, std::bitset<513>>& addresses);

private:
    // Merges every layer's owned addresses into merge_, each rendered at its own clock.
    void mergeLayers();
    void startTicking();
    void scheduleNextTick();

    std::shared_ptr<MonotonicClock> clock_;
    QPointer<DMXEngine> engine_;
    using AddressMask = std::bitset<513>;  // bit n = address n
    struct Merge {
        DMXFrame values;
        AddressMask owned;
    };
    std::map<int, AddressMask> previouslyOwned_;
    // Of those, the ones adopted from a look put back and not played by a layer since: a hand
    // set on them since keeps them from a Stop.
    std::map<int, AddressMask> adopted_;
    std::map<int, Merge> merge_;  // scratch of the tick, reused
    QTimer timer_;
    bool ticking_ = false;
    std::optional<double> lastPassAt_;
    Logger log_{"com.velumbra", "PlaybackCompositor"};
};

}  // namespace velumbra
