/*
 * Sits between the fixture model and the DMX engine: it turns fixtures and profiles into channel
 * lists and addresses, and keeps the running output backends in step with the configured outputs.
 * start() brings up the engine, lasers, outputs and visualisation in that order, and shutdown()
 * takes them down again. Later changes of the outputs or the universe count go through
 * rebuildLiveBackends(), which updates both liveBackends_ and the engine's registry. Colour,
 * position and laser calls are passed on to the engine or laser service, and a timer polls the
 * engine for frames to hand to subscribers.
 */
#include "dmx/engine/dmx_state_manager.h"

#include "model/channel_behaviour.h"
#include "model/fixture_profile.h"
#include "model/fixture_settings_container.h"
#include "model/patched_fixture.h"
#include "platform/log.h"
#include "platform/main_thread.h"

#include <QTimer>

#include <algorithm>
#include <bitset>
#include <iterator>
#include <set>

namespace velumbra {
namespace {

// The logger is built on first use, so it does not depend on the order in which static objects are
// set up.
const Logger& dmxStateLog() {
    static const Logger logger("com.velumbra", "DMXStateManager");
    return logger;
}

// Holds the settings by value, and settingsPtr() points into this object. It must therefore
// outlive the engine call that takes the pointer; a fixture without settings gives null.
struct ResolvedFixture {
    int address;
    int universe;
    std::optional<FixtureSettingsContainer> settings;
    const FixtureSettingsContainer* settingsPtr() const { return settings ? &*settings : nullptr; }
};

// Address and universe are narrowed by saturating, so an oversized stored value stays out of range
// instead of wrapping onto a valid channel.
ResolvedFixture resolve(const PatchedFixture& fixture) {
    return {saturatingInt(fixture.dmxAddress()), saturatingInt(fixture.universeIndex()), fixture.settings()};
}

}  // namespace

// Null services are replaced by default-built ones, so the rest of the class uses outputs_,
// lasers_ and visualization_ without null checks.
DMXStateManager::DMXStateManager(std::shared_ptr<DMXOutputProvider> outputs, std::shared_ptr<DMXLaserService> lasers,
                                 std::shared_ptr<DMXVisualizationService> visualization,
                                 std::shared_ptr<MonotonicClock> clock, QObject* parent)
    : QObject(parent),
      engine_(std::make_unique<DMXEngine>(DMXEngine::defaultUniverseCount, std::move(clock))),
      outputs_(outputs ? std::move(outputs) : std::make_shared<DMXOutputProvider>()),
      lasers_(lasers ? std::move(lasers) : std::make_shared<DMXLaserService>()),
      visualization_(visualization ? std::move(visualization) : std::make_shared<DMXVisualizationService>()) {
    // The engine's changes reach subscribers as the manager's, on the main loop.
    connect(engine_.get(), &DMXEngine::changed, this, &DMXStateManager::changed, Qt::QueuedConnection);
    // The provider is shared and can outlive this manager, so its handler holds a guarded pointer
    // and does nothing once the manager is gone.
    QPointer<DMXStateManager> self(this);
    outputs_->setOutputsChangedHandler([self] {
        if (self)
            self->rebuildLiveBackends();
    });
}

DMXStateManager::~DMXStateManager() {
    // Cleared before the engine stops, so that a change of outputs can no longer start a rebuild
    // from here.
    outputs_->setOutputsChangedHandler({});
    // Destruction stops nothing by itself, but the engine's thread must not outlive it.
    engine_->stop();
}

void DMXStateManager::setEngineRunning(bool running) {
    if (isEngineRunning_ == running)
        return;
    // Stored before the signals go out, so a slot that asks for the state sees the new one. An
    // unchanged value has already returned and emits nothing.
    isEngineRunning_ = running;
    Q_EMIT isEngineRunningChanged(running);
    Q_EMIT changed();
}

void DMXStateManager::setGlobalColor(RGBColor color) {
    // Setting the same colour again emits nothing, which also keeps a slot that writes the colour
    // back from looping.
    if (globalColor_ == color)
        return;
    globalColor_ = color;
    Q_EMIT globalColorChanged();
    Q_EMIT changed();
}

void DMXStateManager::setMasterIntensity(float level) {
    const float before = engine_->masterLevel();
    engine_->setMasterLevel(level);
    // Read back from the engine instead of trusting the argument: signals go out only if the level
    // the engine holds has moved, and they carry that level.
    const float after = engine_->masterLevel();
    if (after == before)
        return;
    Q_EMIT masterIntensityChanged(after);
    Q_EMIT changed();
}

void DMXStateManager::setMasterFixtures(const std::vector<PatchedFixture*>& fixtures,
                                        const std::map<std::string, FixtureProfile>& profiles) {
    static constexpr ChannelType colorTypes[] = {ChannelType::red,      ChannelType::green,     ChannelType::blue,
                                                 ChannelType::white,    ChannelType::amber,     ChannelType::uv,
                                                 ChannelType::laserRed, ChannelType::laserGreen, ChannelType::laserBlue};
    // One list per engine universe, indexed by universe number; a universe without matching
    // channels passes an empty list.
    DMXEngine::MasterChannels channels(static_cast<std::size_t>(engine_->universeCount()));
    for (const PatchedFixture* fixture : fixtures) {
        if (!fixture)
            continue;
        const auto found = profiles.find(fixture->profileId());
        if (found == profiles.end())
            continue;
        const int universe = saturatingInt(fixture->universeIndex());
        // Checked before indexing, because a patch may name a universe the engine does not have;
        // such a fixture is left out.
        if (universe < 0 || universe >= static_cast<int>(channels.size()))
            continue;
        const FixtureProfile profile = found->second.applyingMode(fixture->selectedModeId());
        // A fixture with a dimmer is mastered through its dimmer channels alone. Without one, its
        // colour channels stand in, so a plain RGB fixture still follows the master.
        const bool hasDimmer = profile.channelIndex(ChannelType::dimmer).has_value();
        for (const auto& definition : profile.channels()) {
            const bool intensity =
                hasDimmer ? definition.type == ChannelType::dimmer
                          : std::find(std::begin(colorTypes), std::end(colorTypes), definition.type) != std::end(colorTypes);
            // Kept in 64 bits until the range check, since narrowing to 16 bits first could turn a
            // huge address into a valid channel. A fixture at 10 with its dimmer at index 3 gives
            // 13.
            const std::int64_t address = fixture->dmxAddress() + definition.index;
            if (intensity && address >= DMXConstants::minChannel && address <= DMXConstants::maxChannel)
                channels[static_cast<std::size_t>(universe)].push_back(static_cast<std::uint16_t>(address));
        }
    }
    for (auto& list : channels) {
        // Overlapping fixtures can name a channel twice. unique() only removes neighbours, so the
        // sort has to come first: 5, 3, 5 becomes 3, 5.
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    engine_->setMasterChannels(std::move(channels));
}

void DMXStateManager::setDisabledFixtures(const std::vector<PatchedFixture*>& fixtures,
                                          const std::map<std::string, FixtureProfile>& profiles) {
    const auto universeCount = static_cast<std::size_t>(engine_->universeCount());
    // Bit n stands for channel n, hence the extra bit; bit 0 is unused. Separate marks for
    // disabled and enabled fixtures make the result independent of fixture order.
    std::vector<std::bitset<DMXConstants::maxChannel + 1>> disabled(universeCount), enabled(universeCount);
    for (const PatchedFixture* fixture : fixtures) {
        if (!fixture)
            continue;
        const int universe = saturatingInt(fixture->universeIndex());
        if (universe < 0 || static_cast<std::size_t>(universe) >= universeCount)
            continue;
        // A fixture whose profile is not found still counts for one channel, its start address.
        std::int64_t count = 1;
        if (const auto found = profiles.find(fixture->profileId()); found != profiles.end())
            count = found->second.applyingMode(fixture->selectedModeId()).channelCount;
        auto& marks = fixture->isEnabled() ? enabled : disabled;
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t address = fixture->dmxAddress() + i;
            // Addresses only rise, so nothing after this can be valid; it also bounds the loop
            // when a profile claims a huge channel count. Addresses below 1 are merely skipped:
            // four channels from -1 mark 1 and 2.
            if (address > DMXConstants::maxChannel)
                break;
            if (address >= DMXConstants::minChannel)
                marks[static_cast<std::size_t>(universe)].set(static_cast<std::size_t>(address));
        }
    }
    // A channel is muted only if a disabled fixture covers it and no enabled one does. With a
    // disabled fixture on 1 to 4 and an enabled one from 4 on, channels 1 to 3 are muted and 4
    // stays live.
    DMXEngine::MasterChannels muted(universeCount);
    for (std::size_t u = 0; u < universeCount; ++u)
        for (int address = DMXConstants::minChannel; address <= DMXConstants::maxChannel; ++address)
            if (disabled[u].test(std::size_t(address)) && !enabled[u].test(std::size_t(address)))
                muted[u].push_back(static_cast<std::uint16_t>(address));
    engine_->setMutedChannels(std::move(muted));
}

void DMXStateManager::setChannelBehaviours(const std::vector<PatchedFixture*>& fixtures,
                                           const std::map<std::string, FixtureProfile>& profiles) {
    const auto universeCount = static_cast<std::size_t>(engine_->universeCount());
    using Marks = std::bitset<DMXConstants::maxChannel + 1>;
    // Three sets of marks are gathered over all fixtures before anything is decided, because
    // fixtures sharing a channel may disagree about it.
    std::vector<Marks> place(universeCount), light(universeCount), stepped(universeCount);
    for (const PatchedFixture* fixture : fixtures) {
        if (!fixture)
            continue;
        const int universe = saturatingInt(fixture->universeIndex());
        const auto found = profiles.find(fixture->profileId());
        // Unlike setDisabledFixtures(), a fixture without a known profile is skipped entirely,
        // since there are no behaviours to read.
        if (universe < 0 || static_cast<std::size_t>(universe) >= universeCount || found == profiles.end())
            continue;
        const auto behaviours = channelBehaviours(found->second.applyingMode(fixture->selectedModeId()));
        for (std::size_t i = 0; i < behaviours.size(); ++i) {
            // Entry i describes the channel i places after the fixture's start address.
            const std::int64_t address = fixture->dmxAddress() + std::int64_t(i);
            if (address > DMXConstants::maxChannel)
                break;
            if (address < DMXConstants::minChannel)
                continue;
            const auto u = static_cast<std::size_t>(universe);
            (behaviours[i].keepsPlace ? place : light)[u].set(static_cast<std::size_t>(address));
            if (behaviours[i].stepped)
                stepped[u].set(static_cast<std::size_t>(address));
        }
    }
    DMXEngine::MasterChannels keepsPlace(universeCount), switches(universeCount);
    for (std::size_t u = 0; u < universeCount; ++u)
        for (int address = DMXConstants::minChannel; address <= DMXConstants::maxChannel; ++address) {
            // Every fixture on the channel has to agree: if one keeps its place on channel 20 and
            // another does not, 20 is left out.
            if (place[u].test(std::size_t(address)) && !light[u].test(std::size_t(address)))
                keepsPlace[u].push_back(static_cast<std::uint16_t>(address));
            // Here a single fixture is enough, so a shared channel counts as stepped as soon as
            // one of them says so.
            if (stepped[u].test(std::size_t(address)))
                switches[u].push_back(static_cast<std::uint16_t>(address));
        }
    engine_->setChannelBehaviours(std::move(keepsPlace), std::move(switches));
}

// ---------------------------------------------------------------------------------------
// Start-up, shutdown, backends

void DMXStateManager::start(const std::vector<PatchedFixture*>& fixtures,
                            const std::map<std::string, FixtureProfile>& profiles,
                            std::function<void()> onEngineReady) {
    if (isEngineRunning_)
        return;
    outputs_->detectHardware();
    // Fixtures may be deleted before the task runs. These pointers then turn null, while the
    // profiles are captured as a copy.
    std::vector<QPointer<PatchedFixture>> kept(fixtures.begin(), fixtures.end());
    // The order inside matters: the engine starts before lasers and outputs are attached to it,
    // and onEngineReady runs before the first frames are read, so the visualisation starts from
    // the state after that callback.
    runOnMainThread(this, [this, kept = std::move(kept), profiles, onEngineReady = std::move(onEngineReady)] {
        engine_->start();
        setEngineRunning(true);
        lasers_->attachEngine(engine_.get());
        rebuildLiveBackends();
        if (onEngineReady)
            onEngineReady();
        // Filtered only after onEngineReady, so fixtures deleted by that callback are dropped as
        // well.
        std::vector<PatchedFixture*> alive;
        for (const auto& fixture : kept)
            if (fixture)
                alive.push_back(fixture.data());
        const DMXFrame first = engine_->currentFrame(0);
        visualization_->start(alive, profiles, engine_->universeCount(),
                              std::vector<std::uint8_t>(first.channels().begin(), first.channels().end()), 0);
        // The frame publisher reports a universe only when it changes: seed the others too, so
        // fixtures on a static universe are not shown dark until it next changes.
        for (int universe = 1; universe < engine_->universeCount(); ++universe) {
            const DMXFrame frame = engine_->currentFrame(universe);
            visualization_->setChannels(std::vector<std::uint8_t>(frame.channels().begin(), frame.channels().end()),
                                        universe);
        }
    });
}

// Sources stop before outputs: effects and engine first, then each backend, and the interfaces are
// closed only after the backends have stopped. Unlike in a rebuild, no last frame is sent from
// here.
void DMXStateManager::shutdown() {
    lasers_->stopEffects();
    engine_->stop();
    for (const auto& [universe, backends] : liveBackends_)
        for (const auto& backend : backends)
            backend->stop();
    liveBackends_.clear();
    engine_->outputRegistry().removeAll();
    outputs_->closeInterfaces();
    visualization_->stop();
    setEngineRunning(false);
}

// Works in three passes: build the new backends without starting them, retire every old one, then
// start and publish the new set. A new backend must still be unstarted when it takes over a
// stream, so the passes cannot be merged.
void DMXStateManager::rebuildLiveBackends() {
    const int count = engine_->universeCount();
    // The new set first: an output that stays (same universe, same id) is replaced quietly,
    // while one that goes away ends its stream as its protocol asks.
    std::map<int, std::vector<DMXOutputBackendPtr>> next;
    auto universes = outputs_->patchedUniverses();
    // Sorting makes the choice among repeated ids predictable: the lowest universe keeps the
    // stream.
    std::sort(universes.begin(), universes.end());
    // One id, one backend: patches kept from before streams were compared (or written by hand)
    // may repeat a stream; the first one sends it, the repeats are left out and logged.
    std::set<std::string> ids;
    for (const int universe : universes) {
        if (universe < 0 || universe >= count)
            continue;
        auto& made = next[universe];
        for (auto& backend : outputs_->makeBackends(universe)) {
            if (!backend)
                continue;
            // The set spans all universes, so an id repeated in another universe is caught too.
            if (!ids.insert(backend->id()).second) {
                dmxStateLog().warning(QStringLiteral("Output %1 of universe %2 repeats a stream already sent; left out")
                                          .arg(QString::fromStdString(backend->id()))
                                          .arg(universe + 1));
                continue;
            }
            made.push_back(std::move(backend));
        }
    }
    for (const auto& [universe, backends] : liveBackends_) {
        // A successor is looked for in the same universe only. An output whose id moved to another
        // universe counts as leaving here and is stopped before its new backend starts.
        const auto kept = next.find(universe);
        for (const auto& backend : backends) {
            DMXOutputBackend* successor = nullptr;
            if (kept != next.end())
                for (const auto& made : kept->second)
                    if (made->id() == backend->id())
                        successor = made.get();
            if (successor) {
                // Stopped first, so no packet of the old one follows the sequence handed on.
                backend->stopForReplacement();
                successor->continueStreamOf(*backend);
            } else {
                // Leaving (a show switch to a show without this output, the output removed): it
                // sends what the engine sends there now once more, held output or not, so a
                // receiver that keeps its last frame (an Art-Net node, a USB widget) does not
                // keep a look the stage has left. After a switch that is the next show's stage.
                backend->send(universe < count ? engine_->sentFrame(universe) : DMXFrame{}, universe);
                // This send happens outside a tick, so a packet it queued has to be flushed here,
                // before stop().
                if (DMXOutputBatch* batch = backend->outputBatch())
                    batch->flush();
                backend->stop();
            }
        }
        // Emptied even if the universe gets new backends below, so one that lost its last output
        // does not keep stopped backends in the registry. The check skips universes beyond the
        // present count.
        if (universe < count)
            engine_->outputRegistry().setBackends({}, universe);
    }
    liveBackends_.clear();

    // Each backend is started before the registry learns of it. The list must also be passed to
    // the registry before it is moved into liveBackends_, as the move would leave nothing to
    // publish.
    for (auto& [universe, started] : next) {
        for (const auto& backend : started)
            backend->start();
        engine_->outputRegistry().setBackends(started, universe);
        liveBackends_[universe] = std::move(started);
    }
    Q_EMIT changed();  // the connection status counts the live outputs
}

void DMXStateManager::showUniverseCountChanged(std::optional<int> rigTemplateUniverses) {
    // A show without a count gets the default, and 0 or a negative count is raised to 1.
    const int count = std::max(1, rigTemplateUniverses.value_or(DMXEngine::defaultUniverseCount));
    // Compared with the last count asked for by a show, not with the engine's, so a repeated count
    // does nothing even if the engine's own count has changed since.
    if (lastShowUniverseCount_ == count)
        return;
    lastShowUniverseCount_ = count;
    if (count == engine_->universeCount())
        return;
    // Must precede the rebuild, which reads the engine's count to decide which patched universes
    // still exist.
    engine_->setUniverseCount(count);
    rebuildLiveBackends();
}

// ---------------------------------------------------------------------------------------
// Output test

void DMXStateManager::runOutputTest(int universe, double duration) {
    OutputTest& test = outputTests_[universe];
    if (test.running == 0) {
        // A second test of the same universe keeps the first one's values: reading them now
        // would capture the ramp and leave the channels stuck on it after both end.
        test.saved.clear();
        for (int channel = 1; channel <= 4; ++channel)
            test.saved[channel] = engine_->getChannel(channel, universe);
    }
    // Counts overlapping tests of this universe, so that only the last one to finish restores the
    // saved values.
    ++test.running;
    // The ramp has 30 steps, so a duration of 3 puts them 0.1 apart.
    const double stepTime = duration / 30.0;
    runOnMainThread(this, [this, universe, stepTime] { outputTestStep(universe, 0, stepTime); });
}

void DMXStateManager::outputTestStep(int universe, int step, double stepTime) {
    if (step < 30) {
        // Integer steps: step 0 gives 0, step 15 gives 127 and step 29, the last one written,
        // gives 246.
        const auto value = static_cast<std::uint8_t>(std::min(255, step * 255 / 30));
        for (int channel = 1; channel <= 4; ++channel)
            engine_->setChannelLeavingMarks(channel, value, universe);
        // Each step books the next, so the chain ends by itself when step 30 falls through to the
        // restore below.
        scheduler_->schedule(stepTime, this,
                             [this, universe, step, stepTime] { outputTestStep(universe, step + 1, stepTime); });
        return;
    }
    auto found = outputTests_.find(universe);
    if (found == outputTests_.end())
        return;
    // With two tests running, the first to finish lowers the count from 2 to 1 and leaves the
    // channels to the other; the second reaches 0 and restores them.
    if (--found->second.running > 0)
        return;
    for (const auto& [channel, value] : found->second.saved)
        engine_->setChannelLeavingMarks(channel, value, universe);
    // Removing the entry lets the next test read the channel values afresh.
    outputTests_.erase(found);
}

// ---------------------------------------------------------------------------------------
// Blackout, actions, transitions

void DMXStateManager::toggleBlackout() {
    // Asks the engine each time, as no copy of the blackout state is kept here that could drift
    // from it.
    if (engine_->isBlackout())
        engine_->restoreFromBlackout();
    else
        engine_->blackout();
}

void DMXStateManager::applyLightingAction(const LightingAction& action, const std::vector<PatchedFixture*>& fixtures,
                                          const std::map<std::string, FixtureProfile>& profiles,
                                          const std::vector<FixtureGroupRef>& groups) {
    engine_->applyLightingAction(action, fixtures, profiles, groups);
    // The action's intensity is written on its fixtures' dimmers; it is not the master.
    if (action.color)
        setGlobalColor(*action.color);
}

void DMXStateManager::beginTransition(double duration) {
    engine_->beginTransition(duration);
}

// ---------------------------------------------------------------------------------------
// Fixture operations

void DMXStateManager::setFixtureColor(const PatchedFixture& fixture, RGBColor color, const FixtureProfile& profile,
                                      float intensity) {
    // Disabled fixtures ignore colour writes. The position calls below make no such check and pass
    // them on to the engine.
    if (!fixture.isEnabled())
        return;
    const auto r = resolve(fixture);
    engine_->setFixtureColor(r.address, color, profile, r.settingsPtr(), r.universe, intensity);
}

RGBColor DMXStateManager::fixtureColor(const PatchedFixture& fixture, const FixtureProfile& profile) const {
    return engine_->fixtureColor(saturatingInt(fixture.dmxAddress()), profile, saturatingInt(fixture.universeIndex()));
}

void DMXStateManager::setFixturePanTilt(const PatchedFixture& fixture, float pan, float tilt,
                                        std::optional<float> speed, const FixtureProfile& profile) {
    const auto r = resolve(fixture);
    engine_->setFixturePanTilt(r.address, speed, profile, r.settingsPtr(), r.universe, pan, tilt);
}

PanTilt DMXStateManager::fixturePanTilt(const PatchedFixture& fixture, const FixtureProfile& profile) const {
    return engine_->fixturePanTilt(saturatingInt(fixture.dmxAddress()), profile,
                                   saturatingInt(fixture.universeIndex()));
}

void DMXStateManager::setFixtureColorAndPosition(const PatchedFixture& fixture, const FixtureProfile& profile,
                                                 RGBColor color, float intensity) {
    // Passes no fixture settings, unlike setFixtureColor() and setFixturePanTilt().
    engine_->setFixtureColorAndPosition(saturatingInt(fixture.dmxAddress()), profile, color,
                                        saturatingInt(fixture.universeIndex()), intensity);
}

void DMXStateManager::setLaserState(const PatchedFixture& fixture, const FixtureProfile& profile,
                                    std::optional<std::uint8_t> pattern, std::optional<std::uint8_t> red,
                                    std::optional<std::uint8_t> green, std::optional<std::uint8_t> blue,
                                    std::optional<float> rotation, std::optional<float> size,
                                    std::optional<float> power) {
    // The laser calls hand over the whole fixture, without narrowing its address or checking
    // whether it is enabled. The service receives the engine in start().
    lasers_->setLaserState(fixture, profile, pattern, red, green, blue, rotation, size, power);
}

void DMXStateManager::setLaserPattern(const PatchedFixture& fixture, const FixtureProfile& profile,
                                      const std::string& patternId) {
    lasers_->setLaserPattern(fixture, profile, patternId);
}

void DMXStateManager::setLaserColor(const PatchedFixture& fixture, const FixtureProfile& profile, RGBColor color,
                                    std::optional<float> power) {
    lasers_->setLaserColor(fixture, profile, color, power);
}

LaserState DMXStateManager::laserState(const PatchedFixture& fixture, const FixtureProfile& profile) const {
    return lasers_->laserState(fixture, profile);
}

void DMXStateManager::laserBlackout(const PatchedFixture& fixture, const FixtureProfile& profile) {
    lasers_->laserBlackout(fixture, profile);
}

// ---------------------------------------------------------------------------------------
// Frames and visualisation

void DMXStateManager::observeFrames(std::function<void(int, const std::vector<std::uint8_t>&)> handler) {
    // An empty function is refused, since calling it from the poll would throw.
    if (!handler)
        return;
    // Handlers added this way cannot be taken out again; use subscribeFrames() for one that has to
    // end before the manager does.
    frameHandlers_.push_back(std::move(handler));
    startFrameTimer();
}

Subscription DMXStateManager::subscribeFrames(std::function<void(int, const std::vector<std::uint8_t>&)> handler) {
    if (!handler)
        return {};
    const std::uint64_t id = nextFrameHandlerId_++;
    cancellableFrameHandlers_.emplace(id, std::move(handler));
    startFrameTimer();
    // The subscription may outlive the manager, so it holds only a weak reference to alive_ and
    // looks at it before touching any member. Cancelling erases by id and leaves other handlers
    // alone.
    return Subscription([this, alive = std::weak_ptr<bool>(alive_), id] {
        if (alive.lock())
            cancellableFrameHandlers_.erase(id);
    });
}

void DMXStateManager::startFrameTimer() {
    // One timer serves both kinds of handler. It is created with the first one and, being a child
    // of this object, is deleted with it.
    if (frameTimer_)
        return;
    frameTimer_ = new QTimer(this);
    frameTimer_->setTimerType(Qt::PreciseTimer);
    connect(frameTimer_, &QTimer::timeout, this, &DMXStateManager::pollFrames);
    // One thirtieth of a second is cut to a whole 33 ms.
    frameTimer_->start(static_cast<int>(DMXConstants::visualizationInterval * 1000));
}

void DMXStateManager::pollFrames() {
    // Returns before the engine is asked, so seenFrameVersions_ is not advanced while nobody
    // listens.
    if (frameHandlers_.empty() && cancellableFrameHandlers_.empty())
        return;
    auto handlers = frameHandlers_;  // a handler may add or cancel another
    // Cancellable handlers run after the permanent ones. As copies are called, one that is
    // cancelled during this poll can still be called until the poll ends.
    for (const auto& [id, handler] : cancellableFrameHandlers_)
        handlers.push_back(handler);
    // One buffer is reused for every update, so a handler that wants to keep the bytes has to copy
    // them before it returns.
    std::vector<std::uint8_t> bytes;
    engine_->collectVisualizationFrames(seenFrameVersions_, [&](const UniverseFrameUpdate& update) {
        bytes.assign(update.frame.channels().begin(), update.frame.channels().end());
        for (const auto& handler : handlers)
            handler(update.universe, bytes);
    });
}

void DMXStateManager::updateVisualization(const std::vector<PatchedFixture*>& fixtures,
                                          const std::map<std::string, FixtureProfile>& profiles) {
    // Skipped while the visualisation is not running; start() passes it the fixtures and profiles
    // when it begins.
    if (visualization_->isRunning())
        visualization_->updateFixtures(fixtures, profiles);
}

}  // namespace velumbra
