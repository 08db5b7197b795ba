/*
 * Keeps the latest DMX bytes of each universe and turns them into snapshots of what the patched
 * fixtures show. New bytes or fixtures only mark the state as dirty; tick, driven by the optional
 * timer, checks whether there is work and queues at most one build on the event loop. The build
 * derives each enabled fixture's state, notes whether a strobe or effect is moving, advances
 * smoke, haze and flame, and publishes the result. Those notes and levels feed the next tick, so
 * animation goes on without new bytes and stops once everything is still.
 */
#include "stage/visualization/visualization_engine.h"

#include "platform/format.h"
#include "stage/visualization/channel_reading.h"
#include "stage/visualization/visual_state_derivation.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace velumbra {

VisualizationEngine::VisualizationEngine(bool useDisplayTimer, QObject* parent)
    : QObject(parent), useDisplayTimer_(useDisplayTimer) {}

VisualizationEngine::~VisualizationEngine() {
    // The timer is a child of this object; deleting it here removes it from the children, so the
    // QObject base does not delete it again.
    if (displayTimer_)
        delete displayTimer_.data();
}

// Null entries are dropped. The engine keeps values and not fixture pointers, so it does not
// depend on how long the fixtures live.
std::vector<PatchedFixtureAttributes> VisualizationEngine::copies(const std::vector<PatchedFixture*>& fixtures) {
    std::vector<PatchedFixtureAttributes> result;
    result.reserve(fixtures.size());
    for (const auto* fixture : fixtures)
        if (fixture)
            result.push_back(fixture->attributes());
    return result;
}

void VisualizationEngine::start(const std::vector<PatchedFixture*>& fixtures,
                                const std::map<std::string, FixtureProfile>& profiles, int universeCount,
                                const std::optional<std::vector<std::uint8_t>>& channels, int universe) {
    start(copies(fixtures), profiles, universeCount, channels, universe);
}

void VisualizationEngine::updateFixtures(const std::vector<PatchedFixture*>& fixtures,
                                         const std::map<std::string, FixtureProfile>& profiles) {
    updateFixtures(copies(fixtures), profiles);
}

// May be called while running: the data is replaced, and the existing timer carries on.
void VisualizationEngine::start(std::vector<PatchedFixtureAttributes> fixtures,
                                std::map<std::string, FixtureProfile> profiles, int universeCount,
                                const std::optional<std::vector<std::uint8_t>>& channels, int universe) {
    fixtures_ = std::move(fixtures);
    profiles_ = std::move(profiles);
    resolvedProfiles_.clear();
    // Bytes from an earlier run are dropped, and at least one universe exists even for a count of
    // 0 or less.
    channelsPerUniverse_.assign(static_cast<std::size_t>(std::max(universeCount, 1)), {});
    // Initial bytes for a universe outside the count are ignored; setChannels, in contrast, grows
    // the list.
    if (channels && !channels->empty() && universe >= 0 &&
        static_cast<std::size_t>(universe) < channelsPerUniverse_.size()) {
        channelsPerUniverse_[static_cast<std::size_t>(universe)] = *channels;
        channelsDirty_ = true;
    }
    // Going on from here would create a second timer beside the first.
    if (isRunning_)
        return;
    setRunning(true);
    if (useDisplayTimer_) {
        auto* timer = new QTimer(this);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(static_cast<int>(std::lround(1000.0 / targetFPS)));
        QPointer<VisualizationEngine> self(this);
        connect(timer, &QTimer::timeout, this, [self] {
            if (self)
                self->tick();
        });
        timer->start();
        displayTimer_ = timer;
    }
}

void VisualizationEngine::updateFixtures(std::vector<PatchedFixtureAttributes> fixtures,
                                         std::map<std::string, FixtureProfile> profiles) {
    fixtures_ = std::move(fixtures);
    profiles_ = std::move(profiles);
    // The cached profiles were resolved from the old ones, so they must go whenever the profiles
    // change.
    resolvedProfiles_.clear();
    channelsDirty_ = true;
}

void VisualizationEngine::setChannels(const std::vector<std::uint8_t>& channels, int universe) {
    // No caller passes a negative index; one would name no universe.
    if (universe < 0)
        return;
    const auto index = static_cast<std::size_t>(universe);
    // An index of 3 with one universe stored grows the list to four; the ones between stay empty
    // and read as 0.
    if (index >= channelsPerUniverse_.size())
        channelsPerUniverse_.resize(index + 1);
    auto& stored = channelsPerUniverse_[index];
    // Repeated identical bytes leave the dirty flag alone, so a steady DMX stream causes no
    // builds.
    if (stored == channels)
        return;
    stored = channels;
    channelsDirty_ = true;
}

void VisualizationEngine::stop() {
    if (displayTimer_) {
        displayTimer_->stop();
        delete displayTimer_.data();
    }
    displayTimer_ = nullptr;
    setRunning(false);
    currentSnapshot_.reset();
    Q_EMIT currentSnapshotChanged();
}

// Only the running levels are cleared; the current snapshot keeps its old values until the next
// publish.
void VisualizationEngine::resetAtmosphere() {
    accumulatedSmoke_ = 0;
    accumulatedHaze_ = 0;
    accumulatedFlame_ = 0;
}

void VisualizationEngine::setRunning(bool running) {
    isRunning_ = running;
    Q_EMIT isRunningChanged(running);
}

void VisualizationEngine::tick() {
    // Levels that are still fading and motion found by the last build count as work, even if no
    // byte has changed.
    const bool work = accumulatedHaze_ > 0.001f || accumulatedSmoke_ > 0.001f || channelsDirty_ ||
                      accumulatedFlame_ > 0.001f || strobeActive_ || effectActive_;
    if (!work || buildPending_)
        return;
    // One build waits at a time: a build slower than a frame leaves no backlog behind it.
    buildPending_ = true;
    QPointer<VisualizationEngine> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self)
                return;
            self->buildPending_ = false;
            self->updateSnapshot();
        },
        Qt::QueuedConnection);
}

void VisualizationEngine::updateSnapshot() {
    // Cleared before the build, so a change made by a receiver of the snapshot signal stays marked
    // for the next tick.
    channelsDirty_ = false;
    const bool anyBytes = std::any_of(channelsPerUniverse_.begin(), channelsPerUniverse_.end(),
                                      [](const auto& bytes) { return !bytes.empty(); });
    // Without any bytes no fixture is shown, but the atmosphere still fades and a snapshot still
    // goes out.
    if (!anyBytes) {
        strobeActive_ = false;
        effectActive_ = false;
        updateAtmosphere({});
        publish({});
        return;
    }
    std::vector<ArrayChannelProvider> providers;
    providers.reserve(channelsPerUniverse_.size());
    for (const auto& bytes : channelsPerUniverse_)
        providers.emplace_back(std::span<const std::uint8_t>(bytes));
    const ArrayChannelProvider empty;

    std::map<std::string, FixtureVisualizationState> states;
    for (const auto& fixture : fixtures_) {
        if (!fixture.isEnabled)
            continue;
        const auto profileIt = profiles_.find(fixture.profileId);
        if (profileIt == profiles_.end())
            continue;
        // Fixtures that share a profile and mode share one resolved copy, so the mode is applied
        // only once per pair.
        auto key = std::make_pair(fixture.profileId, fixture.selectedModeId);
        auto resolved = resolvedProfiles_.find(key);
        if (resolved == resolvedProfiles_.end())
            resolved =
                resolvedProfiles_.emplace(std::move(key), profileIt->second.applyingMode(fixture.selectedModeId)).first;
        const FixtureProfile& profile = resolved->second;
        // Fixture universes count from 1: universe 2 is index 1, and anything below 1 is treated
        // as the first.
        const std::int64_t universe = fixture.universe > 1 ? fixture.universe - 1 : 0;
        const DMXChannelProvider& channels =
            universe < static_cast<std::int64_t>(providers.size()) ? providers[std::size_t(universe)] : empty;
        // If two fixtures have the same id, the later one replaces the earlier.
        states.insert_or_assign(fixture.id, fixtureState(fixture, profile, channels));
    }

    bool strobe = false, effect = false;
    for (const auto& [id, s] : states) {
        strobe = strobe || s.strobeActive;
        // A NaN speed counts as moving.
        effect = effect || s.builtInEffectIndex >= 1 || s.laserRotationIsSpin || !(s.laserRotationSpeed == 0) ||
                 !(s.ledRotationSpeed == 0);
        if (s.headStates)
            for (const auto& h : *s.headStates) {
                strobe = strobe || h.strobeActive;
                effect = effect || h.laserRotationIsSpin || !(h.laserRotationSpeed == 0);
            }
    }
    strobeActive_ = strobe;
    effectActive_ = effect;
    updateAtmosphere(states);
    publish(std::move(states));
}

void VisualizationEngine::updateAtmosphere(const std::map<std::string, FixtureVisualizationState>& states) {
    float smoke = 0, haze = 0, flame = 0;
    for (const auto& [id, s] : states) {
        // Smoke and haze add up over the fixtures, while flame takes the strongest single source,
        // heads included.
        smoke += s.smokeOutput;
        haze += s.hazeOutput;
        flame = std::max(flame, s.flameOutput);
        if (s.headStates)
            for (const auto& h : *s.headStates)
                flame = std::max(flame, h.flameOutput);
    }
    // Flame rises at once and falls to 0.6 of its level per build: from 1 it drops below 0.001
    // after 14 builds.
    const float decayedFlame = accumulatedFlame_ * 0.6f;
    accumulatedFlame_ = flame >= decayedFlame ? flame : decayedFlame;
    // One fixture at full adds 0.02 before the decay, so the first build gives 0.02 * 0.985 =
    // 0.0197. Haze below builds up and fades more slowly. The steps count builds and not elapsed
    // time.
    const float s = accumulatedSmoke_ + smoke * 0.02f;
    accumulatedSmoke_ = s < 1.0f ? s * 0.985f : 0.985f;
    const float h = accumulatedHaze_ + haze * 0.01f;
    accumulatedHaze_ = h < 1.0f ? h * 0.998f : 0.998f;
    // Cutting tiny levels to 0 matches the threshold in tick, so a fading level finally stops
    // asking for builds.
    for (float* level : {&accumulatedFlame_, &accumulatedSmoke_, &accumulatedHaze_})
        if (*level < 0.001f)
            *level = 0;
}

void VisualizationEngine::publish(std::map<std::string, FixtureVisualizationState> states) {
    VisualizationSnapshot snapshot;
    snapshot.timestamp = ReferenceDate::now();
    snapshot.fixtureStates = std::move(states);
    snapshot.ambientHaze = accumulatedHaze_;
    snapshot.ambientSmoke = accumulatedSmoke_;
    snapshot.ambientFlame = accumulatedFlame_;
    // The snapshot is in place before the signal, so receivers already read the new one.
    currentSnapshot_ = std::move(snapshot);
    Q_EMIT currentSnapshotChanged();
}

}  // namespace velumbra
