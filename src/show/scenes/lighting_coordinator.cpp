/*
 * Puts looks on the rig through the DMX state manager and engine, and reads the rig back into
 * snapshots for undo, storage and the live-state push. Fixture writes and reads go through the
 * provider's list: the profile is looked up, its selected mode applied, and a fixture without a
 * known profile skipped. Restores write channel values first and the by-hand marks after them, so
 * a restored look keeps the marks it was saved with. Pushes are merged into one pending record and
 * spaced by minPushInterval; the look is read when the write goes out, not when it was asked for.
 * Without a provider the fixture writes do nothing and the collectors return no value.
 */
#include "show/scenes/lighting_coordinator.h"

#include "dmx/engine/dmx_frame.h"
#include "dmx/engine/dmx_state_manager.h"
#include "lasers/standard_laser_patterns.h"
#include "show/scenes/stored_record.h"

#include <QPointer>
#include <QScopeGuard>
#include <algorithm>
#include <cmath>

namespace velumbra {

namespace {

// A fraction 0...1 as a byte, truncated; out-of-range and NaN values are clamped first.
std::uint8_t coordinatorUnitByte(float value) {
    // NaN is tested apart because std::clamp would hand it back unchanged, and converting NaN to
    // an integer is undefined. By truncation 0.5 becomes 127 (from 127.5), and only a full 1.0
    // reaches 255.
    const float v = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
    return static_cast<std::uint8_t>(v * 255.0f);
}

// The mode has to be applied before channel indexes or channelCount are used, since the provider
// hands out profiles without one. None means the profile id is unknown, and callers then skip the
// fixture.
std::optional<FixtureProfile> workingProfile(const FixtureProvider& provider, const PatchedFixture& fixture) {
    const auto found = provider.profiles().find(fixture.profileId());
    if (found == provider.profiles().end())
        return std::nullopt;
    return found->second.applyingMode(fixture.selectedModeId());
}

// The channels of a fixture's footprint that lie in its universe, from its start address.
std::int64_t footprintLength(const PatchedFixture& fixture, const FixtureProfile& profile) {
    // The address is checked before the subtraction below, so a result above 0 also tells callers
    // that the start is a valid channel and that start + length - 1 still fits the universe. 0
    // means no channels to touch.
    const std::int64_t start = fixture.dmxAddress();
    if (start < DMXConstants::minChannel || start > DMXConstants::maxChannel || profile.channelCount <= 0)
        return 0;
    // With a maxChannel of 512, a fixture of 8 channels at address 510 gets 512 - 510 + 1 = 3.
    return std::min<std::int64_t>(profile.channelCount, DMXConstants::maxChannel - start + 1);
}

// A linear search where the first match wins. The pointer belongs to the provider's list, so use
// it at once and don't keep it over a change of the patch.
const PatchedFixture* fixtureById(const FixtureProvider& provider, const std::string& id) {
    for (const auto& fixture : provider.fixtures())
        if (fixture && fixture->id() == id)
            return fixture.get();
    return nullptr;
}

}  // namespace

// A missing sink or scheduler is replaced here, which is why the rest of the class uses both
// without a null check.
LightingCoordinator::LightingCoordinator(DMXStateManager& dmxStateManager, std::shared_ptr<LiveStateSink> sink,
                                         std::shared_ptr<DelayedTaskScheduler> scheduler, QObject* parent)
    : QObject(parent),
      manager_(dmxStateManager),
      sink_(sink ? std::move(sink) : std::make_shared<LiveStateSink>()),
      scheduler_(scheduler ? std::move(scheduler) : DelayedTaskScheduler::mainThread()) {}

// The scheduled write captures this, so it is cancelled before the members go. A push still
// waiting is not sent here; flushPendingPush is what sends it ahead of time.
LightingCoordinator::~LightingCoordinator() {
    scheduler_->cancel(pushTask_);
}

// ---------------------------------------------------------------------------------------
// Undo

void LightingCoordinator::saveUndoState() {
    // With no recordsUndo hook set, each call records a step.
    if (recordsUndo && !recordsUndo())
        return;
    // Measured before the push: once the stack holds maxUndoSteps, the new step goes in at the
    // back and the oldest leaves at the front, so the size stays the same.
    const bool full = undoStack_.size() >= maxUndoSteps;
    const DMXEngine& engine = manager_.dmxEngine();
    LightingState state{manager_.globalColor(), manager_.globalIntensity(), engine.isBlackout(), {}, {}, std::nullopt};
    if (lookOwner)
        state.owner = lookOwner();
    // The hook sees the state with colour, intensity, blackout and owner filled in, but with looks
    // and byHand still empty.
    if (keepOwnerCourse)
        keepOwnerCourse(state);
    const int count = engine.universeCount();
    state.looks.reserve(std::size_t(count));
    state.byHand.reserve(std::size_t(count));
    // The position in both vectors is the universe index. undo and vacateInUndoHistory rely on
    // that, so no universe may be skipped here.
    for (int universe = 0; universe < count; ++universe) {
        state.looks.push_back(engine.lookFrame(universe));
        state.byHand.push_back(engine.lookByHandChannels(universe));
    }
    undoStack_.push_back(std::move(state));
    if (full)
        undoStack_.pop_front();
    Q_EMIT changed();
}

// Takes the newest step off the stack and puts it back in a fixed order: owner, global values,
// blackout, channels with their marks, then the lookPutBack hook and the push. The undone look is
// not kept, so there is no redo from here.
void LightingCoordinator::undo() {
    if (undoStack_.empty())
        return;
    // Copied, because pop_back destroys the element. The step is gone before the hooks run, and
    // listeners of changed() see the shorter history while the old look is still on stage.
    const LightingState state = undoStack_.back();
    undoStack_.pop_back();
    Q_EMIT changed();
    // The owner's change and the look put back go out as one: a frame the output thread sent
    // between them would show a stopped program's fixtures dark before the look comes back.
    DMXEngine& engine = manager_.dmxEngine();
    // A caller may already hold the output. In that case the guard leaves it held, so that this
    // undo does not end the caller's hold early; otherwise it releases on the way out, after the
    // final push.
    const bool outputWasHeld = engine.isOutputHeld();
    engine.holdOutput();
    const auto sendAgain = qScopeGuard([&] {
        if (!outputWasHeld)
            engine.releaseOutput();
    });
    // The owner first: what it stops or stands up writes nothing over the look put back below.
    if (restoreLookOwner)
        restoreLookOwner(state);
    manager_.setGlobalColor(state.color);
    manager_.setGlobalIntensity(state.intensity);
    // The blackout first: a dark look goes back into what Restore brings back.
    if (state.isBlackout != engine.isBlackout())
        manager_.toggleBlackout();
    // The stage as it was, whole: a crossfade under way ends where it stands and is put over.
    engine.holdSentFrames();
    // The universe count may differ from the time of saving. With 4 saved and 2 present, the first
    // 2 are restored; with 2 saved and 4 present, the last 2 keep what they have.
    const int count = std::min(engine.universeCount(), int(state.looks.size()));
    for (int universe = 0; universe < count; ++universe) {
        engine.restoreChannels(DMXConstants::minChannel, state.looks[std::size_t(universe)].channels(), universe);
        // What the undone write set by hand goes back to the program beneath.
        engine.setByHandChannels(universe < int(state.byHand.size()) ? state.byHand[std::size_t(universe)]
                                                                     : DMXEngine::ChannelMask(),
                                 universe);
    }
    if (lookPutBack)
        lookPutBack(state);
    pushCurrentStateToCloud();
}

// Rewrites one channel in the saved steps, so that a later undo puts `value` there instead of what
// the channel held when the step was saved, and no longer marks it as set by hand. The current
// output is untouched, and changed() is not emitted because the number of steps stays the same.
void LightingCoordinator::vacateInUndoHistory(int universe, int address, std::uint8_t value) {
    // Checked once up front, since the address is used below as a bit position in the marks. A
    // universe beyond what a step saved is skipped for that step.
    if (universe < 0 || address < DMXConstants::minChannel || address > DMXConstants::maxChannel)
        return;
    for (LightingState& state : undoStack_) {
        if (universe < int(state.looks.size()))
            state.looks[std::size_t(universe)].setChannel(address, value);
        if (universe < int(state.byHand.size()))
            state.byHand[std::size_t(universe)].reset(std::size_t(address));
    }
}

// Runs the callback once per saved step, oldest first, on the stored vectors themselves. The
// callback must keep each position equal to its universe index; a byHand shorter than looks is
// read by undo as no marks for the universes it lacks.
void LightingCoordinator::editUndoHistory(
    const std::function<void(std::vector<DMXFrame>&, std::vector<std::bitset<DMXConstants::maxChannel + 1>>&)>& edit) {
    for (LightingState& state : undoStack_)
        edit(state.looks, state.byHand);
}

void LightingCoordinator::clearUndoHistory() {
    if (undoStack_.empty())
        return;
    undoStack_.clear();
    Q_EMIT changed();
}

// ---------------------------------------------------------------------------------------
// The global look

void LightingCoordinator::setColor(RGBColor color, bool pushToCloud) {
    // The global colour is kept even when there is no provider or no enabled fixture to write. The
    // push comes last, so that it follows the fixture writes.
    manager_.setGlobalColor(color);
    applyColorToAllFixtures(color);
    if (pushToCloud)
        pushCurrentStateToCloud();
}

// Unlike setColor this writes no fixtures from here; the value goes to the manager alone.
void LightingCoordinator::setIntensity(float intensity, bool pushToCloud) {
    manager_.setGlobalIntensity(intensity);
    if (pushToCloud)
        pushCurrentStateToCloud();
}

void LightingCoordinator::toggleBlackout(bool pushToCloud) {
    manager_.toggleBlackout();
    if (pushToCloud)
        pushCurrentStateToCloud();
}

// Asks for a state rather than a flip, so repeated calls with the same value do nothing. It does
// not push, in contrast to toggleBlackout.
void LightingCoordinator::setBlackout(bool value) {
    if (value != manager_.dmxEngine().isBlackout())
        manager_.toggleBlackout();
}

// The shared loop of the colour writes. `pick` fills in colour and intensity for a fixture, or
// returns false to leave that fixture as it is; it is asked only about enabled fixtures with a
// known profile.
template <typename Pick>
void LightingCoordinator::writeColors(Pick&& pick) {
    if (!fixtureProvider_)
        return;
    for (const auto& fixture : fixtureProvider_->fixtures()) {
        if (!fixture || !fixture->isEnabled())
            continue;
        const auto profile = workingProfile(*fixtureProvider_, *fixture);
        if (!profile)
            continue;
        RGBColor color;
        float intensity = 1;
        if (!pick(*fixture, color, intensity))
            continue;
        manager_.setFixtureColor(*fixture, color, *profile, intensity);
    }
}

void LightingCoordinator::applyColorToAllFixtures(RGBColor color) {
    applyColorAndIntensityToAllFixtures(color, 1.0f);
}

void LightingCoordinator::applyColorAndIntensityToAllFixtures(RGBColor color, float intensity) {
    writeColors([&](const PatchedFixture&, RGBColor& c, float& i) {
        c = color;
        i = intensity;
        return true;
    });
}

// The loop runs over the rig and not over the ids, so an id that is not patched is ignored without
// notice. Without an intensity the colour goes out at full. Neither the global colour nor the
// cloud state is touched.
void LightingCoordinator::applyColor(RGBColor color, const std::set<std::string>& fixtureIds,
                                     std::optional<float> intensity) {
    writeColors([&](const PatchedFixture& fixture, RGBColor& c, float& i) {
        if (!fixtureIds.count(fixture.id()))
            return false;
        c = color;
        i = intensity.value_or(1.0f);
        return true;
    });
}

// These snapshots carry no channels, so restoreFixtureLooks takes its colour-only path for them.
// Enabled fixtures missing from the map get the fallback colour.
void LightingCoordinator::restoreFixtureColors(const std::map<std::string, RGBColor>& colors, RGBColor fallback) {
    std::vector<FixtureColorSnapshot> snapshots;
    for (const auto& [id, color] : colors)
        snapshots.push_back({id, color.r, color.g, color.b});
    restoreFixtureLooks(snapshots, fallback);
}

namespace {

// The moment a kept crossfade's clock stood at: `stoodAt`, never before the channels were kept
// (a quit keeps them last), or now when the fade's clock ran on meanwhile.
double fadeStoodAt(const FixtureColorSnapshot& snapshot, std::optional<double> stoodAt, double now) {
    // With channels kept at 100, a stoodAt of 98 gives 100 and a stoodAt of 103 gives 103. Without
    // a stoodAt the fade counts as having run on until now.
    if (!stoodAt)
        return now;
    return snapshot.fadeKeptAt ? std::max(*stoodAt, *snapshot.fadeKeptAt) : *stoodAt;
}

// Where a kept crossfade stands by `now` (it runs straight from "channels" to "fadingTo"): a
// relaunch some time after the look was kept goes on from there, not from the older frame.
std::vector<std::uint8_t> fadeReached(const FixtureColorSnapshot& snapshot, double now) {
    // The caller must have checked that channels, fadingTo and fadeEndsAt are present and that
    // both lists have the same size; nothing here tests it again.
    std::vector<std::uint8_t> values = *snapshot.channels;
    // Without a start time or a positive span there is no line to follow, and the division below
    // would have no valid divisor. The values are then returned as kept.
    if (!snapshot.fadeKeptAt || !(*snapshot.fadeEndsAt > *snapshot.fadeKeptAt))
        return values;
    // Kept at 100, ending at 110 and asked for 104 gives 0.4, so a channel going from 50 to 200
    // stands at 50 + 150 * 0.4 = 110. The clamp holds times before the start at the kept values
    // and times past the end at the target.
    const double done = std::clamp((now - *snapshot.fadeKeptAt) / (*snapshot.fadeEndsAt - *snapshot.fadeKeptAt), 0.0, 1.0);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = std::uint8_t(std::lround(double(values[i]) + (double((*snapshot.fadingTo)[i]) - double(values[i])) * done));
    return values;
}

}  // namespace

// Works in three passes: channels or colours per fixture, then the by-hand marks per universe,
// then the remaining fades. The result names the fixtures whose channels were put back whole;
// those that only got a colour or the fallback are not in it. `only`, when given, leaves the other
// fixtures untouched.
std::set<std::string> LightingCoordinator::restoreFixtureLooks(const std::vector<FixtureColorSnapshot>& snapshots,
                                                               RGBColor fallback, std::optional<double> stoodAt,
                                                               const std::set<std::string>* only) {
    std::set<std::string> restored;
    if (!fixtureProvider_)
        return restored;
    // Points into `snapshots`, which outlives the map. If a fixture id occurs twice, the later
    // snapshot wins.
    std::map<std::string, const FixtureColorSnapshot*> byId;
    for (const auto& snapshot : snapshots)
        byId[snapshot.fixtureId] = &snapshot;
    DMXEngine& engine = manager_.dmxEngine();
    // Crossfades the kept look was in, per universe: the channels' targets and the longest
    // time left.
    struct Fade {
        std::vector<std::pair<int, std::vector<std::uint8_t>>> targets;
        double remaining = 0;
    };
    std::map<int, Fade> fades;
    // Putting a look back is no write by hand: each fixture's channels are by hand as kept.
    std::map<int, DMXEngine::ChannelMask> marks;
    // A universe's marks are read from the engine on first use, before its first channel restore,
    // so channels outside the restored fixtures keep the marks they have.
    const auto marksOf = [&](int universe) -> DMXEngine::ChannelMask& {
        auto found = marks.find(universe);
        if (found == marks.end())
            found = marks.emplace(universe, engine.byHandChannels(universe)).first;
        return found->second;
    };
    // Has to be the same clock that collectColorSnapshots stamps fadeKeptAt and fadeEndsAt with,
    // otherwise the time left comes out wrong.
    const double now = recordClock ? recordClock() : storedRecordNow();
    for (const auto& fixture : fixtureProvider_->fixtures()) {
        if (!fixture || !fixture->isEnabled() || (only && !only->count(fixture->id())))
            continue;
        const auto profile = workingProfile(*fixtureProvider_, *fixture);
        if (!profile)
            continue;
        const auto found = byId.find(fixture->id());
        const FixtureColorSnapshot* snapshot = found != byId.end() ? found->second : nullptr;
        const std::int64_t length = footprintLength(*fixture, *profile);
        const int start = saturatingInt(fixture->dmxAddress());
        const int universe = saturatingInt(fixture->universeIndex());
        if (length > 0) {
            auto& mask = marksOf(universe);
            // The whole footprint is cleared first, also for a fixture without a usable snapshot,
            // so marks from before the restore don't survive on it.
            for (std::int64_t i = 0; i < length; ++i)
                mask.reset(std::size_t(start + i));
            // The kept offsets count from the fixture's start and mean something only for the same
            // footprint. If 8 channels were kept and the mode now has 6, offset 5 could be another
            // function, so no marks are taken over.
            if (snapshot && snapshot->byHand && snapshot->channels && std::int64_t(snapshot->channels->size()) == length)
                for (const auto offset : *snapshot->byHand)
                    if (offset < length)
                        mask.set(std::size_t(start + offset));
        }
        // The same size test guards the raw values. A fixture whose footprint has changed since
        // falls through to the colour path below instead of getting bytes on the wrong channels.
        if (snapshot && snapshot->channels && length > 0 && std::int64_t(snapshot->channels->size()) == length) {
            const bool fading = snapshot->fadingTo && snapshot->fadeEndsAt
                                && snapshot->fadingTo->size() == snapshot->channels->size();
            const double at = fading ? fadeStoodAt(*snapshot, stoodAt, now) : now;
            // The start point is written directly, even for a fade; the transition to the target
            // begins only after the loop.
            engine.restoreChannels(start, fading ? fadeReached(*snapshot, at) : *snapshot->channels, universe);
            if (fading) {
                Fade& fade = fades[universe];
                fade.targets.emplace_back(start, *snapshot->fadingTo);
                // A universe gets a single transition, so its fixtures share the longest time:
                // with 2 and 5 seconds left, both finish after 5.
                fade.remaining = std::max(fade.remaining, *snapshot->fadeEndsAt - at);
            }
            restored.insert(fixture->id());
            continue;
        }
        // Only the colour is known: black is a dark fixture, not a dimmer at full.
        const RGBColor color = snapshot ? RGBColor{snapshot->r, snapshot->g, snapshot->b} : fallback;
        manager_.setFixtureColor(*fixture, color, *profile, color == RGBColor{0, 0, 0} ? 0.0f : 1.0f);
    }
    // Set after the fixture writes, so that the marks collected above are what stands at the end.
    for (const auto& [universe, mask] : marks)
        engine.setByHandChannels(mask, universe);
    // The fade goes on from where it stood for the time it had left; one whose time has passed
    // meanwhile (a crash, a slow relaunch) lands on its target at once.
    for (const auto& [universe, fade] : fades) {
        // With an end at 110 and the fade standing at 115, the time left stays 0 and the target is
        // written at once. During a blackout the target is written directly as well and no
        // transition is started.
        if (fade.remaining <= 0 || engine.isBlackout()) {
            for (const auto& [start, target] : fade.targets)
                engine.restoreChannels(start, target, universe);
            continue;
        }
        // The lambda refers to the targets inside `fades`, which live until this method returns.
        // The duration is capped at what the engine allows for a transition.
        engine.beginTransition(universe, std::min(fade.remaining, DMXEngine::maxTransitionDuration),
                               [&targets = fade.targets](DMXUniverseBuffer& buffer) {
                                   for (const auto& [start, target] : targets)
                                       for (std::size_t i = 0; i < target.size(); ++i)
                                           buffer.writeChannelLocked(start + int(i), target[i]);
                               });
    }
    return restored;
}

// ---------------------------------------------------------------------------------------
// Restores and snapshots

namespace {

// Keeps the engine's marks of channels set by hand as they are over a restore's writes.
class ByHandKept {
public:
    // Must be created before the first write it is to cover. It copies the marks of the universes
    // the engine has at that moment.
    explicit ByHandKept(DMXEngine& engine) : engine_(engine) {
        for (int universe = 0; universe < engine.universeCount(); ++universe)
            kept_.push_back(engine.byHandChannels(universe));
    }
    // Runs when the restoring method leaves its scope, early returns included, and overwrites
    // whatever marks the writes in between have set.
    ~ByHandKept() {
        for (std::size_t universe = 0; universe < kept_.size(); ++universe)
            engine_.setByHandChannels(kept_[universe], int(universe));
    }

private:
    DMXEngine& engine_;
    std::vector<DMXEngine::ChannelMask> kept_;
};

}  // namespace

// Moves the fixtures named in the snapshots and leaves the others where they are. An id that is no
// longer patched is skipped.
void LightingCoordinator::restorePanTilt(const std::vector<FixturePanTiltSnapshot>& snapshots) {
    if (!fixtureProvider_ || snapshots.empty())
        return;
    const ByHandKept kept(manager_.dmxEngine());
    for (const auto& snapshot : snapshots) {
        const PatchedFixture* fixture = fixtureById(*fixtureProvider_, snapshot.fixtureId);
        if (!fixture)
            continue;
        const auto profile = workingProfile(*fixtureProvider_, *fixture);
        // Both axes are required, the same test collectPanTiltSnapshots uses, so a fixture that
        // has lost one of them in its present mode is left alone.
        if (!profile || !profile->channelIndex(ChannelType::pan) || !profile->channelIndex(ChannelType::tilt))
            continue;
        manager_.setFixturePanTilt(*fixture, snapshot.pan, snapshot.tilt, std::nullopt, *profile);
    }
}

// Written where the laser controller writes the same channels live: the fixture's own
// universe. Power, rotation and size are clamped into 0...1 before the byte conversion, so a
// power setting above 100 % cannot wrap a colour byte.
void LightingCoordinator::restoreLaserStates(const std::vector<FixtureLaserSnapshot>& snapshots) {
    if (!fixtureProvider_ || snapshots.empty())
        return;
    DMXEngine& engine = manager_.dmxEngine();
    const ByHandKept kept(engine);
    for (const auto& snapshot : snapshots) {
        const PatchedFixture* fixture = fixtureById(*fixtureProvider_, snapshot.fixtureId);
        if (!fixture)
            continue;
        const auto profile = workingProfile(*fixtureProvider_, *fixture);
        if (!profile || profile->category != FixtureCategory::laser)
            continue;
        const auto pattern = StandardLaserPatterns::pattern(snapshot.patternId);
        if (!manager_.isEngineRunning()) {
            // The laser controller gets the engine when the output starts.
            persistentLogger_.osLogger().error("[LaserController] DMX engine not configured");
            continue;
        }
        // Full power applies when the fixture has no laser settings. A maxPowerPercent of 150
        // gives 1.5 and is clamped to 1; NaN becomes 0, which writes the colours dark.
        float power = 1.0f;
        if (const auto settings = fixture->settings())
            if (const auto* laser = std::get_if<LaserSettings>(&settings->payload()))
                power = laser->maxPowerPercent / 100.0f;
        power = std::isnan(power) ? 0.0f : std::clamp(power, 0.0f, 1.0f);

        const int universe = saturatingInt(fixture->universeIndex());
        const std::int64_t start = fixture->dmxAddress();
        // Writes to the first listed type the profile has and stops there, so a dedicated laser
        // colour channel is preferred over the plain one. If the profile has none of them, nothing
        // is written.
        const auto write = [&](std::initializer_list<ChannelType> types, std::uint8_t value) {
            for (ChannelType type : types)
                if (const auto index = profile->channelIndex(type)) {
                    // The index counts from the start address: start 101 and index 2 give channel
                    // 103.
                    engine.setChannel(saturatingInt(start + *index), value, universe);
                    return;
                }
        };
        // Power scales the three colours only; pattern, rotation and size go out unscaled. 200 at
        // a power of 0.5 becomes 100.
        const auto scaled = [&](std::uint8_t value) { return static_cast<std::uint8_t>(float(value) * power); };
        // An unknown pattern id leaves the pattern channel as it is, while the colours, rotation
        // and size are still written.
        if (pattern)
            write({ChannelType::laserPattern}, pattern->centerValue());
        write({ChannelType::laserRed, ChannelType::red}, scaled(snapshot.colorR));
        write({ChannelType::laserGreen, ChannelType::green}, scaled(snapshot.colorG));
        write({ChannelType::laserBlue, ChannelType::blue}, scaled(snapshot.colorB));
        write({ChannelType::laserRotation}, coordinatorUnitByte(snapshot.rotation));
        write({ChannelType::laserSize}, coordinatorUnitByte(snapshot.size));
    }
}

// Disabled fixtures are included, as they are in the other collectors. No value, rather than an
// empty list, stands for nothing to keep.
std::optional<std::vector<FixturePanTiltSnapshot>> LightingCoordinator::collectPanTiltSnapshots() const {
    if (!fixtureProvider_)
        return std::nullopt;
    std::vector<FixturePanTiltSnapshot> out;
    for (const auto& fixture : fixtureProvider_->fixtures()) {
        const auto profile = fixture ? workingProfile(*fixtureProvider_, *fixture) : std::nullopt;
        if (!profile || !profile->channelIndex(ChannelType::pan) || !profile->channelIndex(ChannelType::tilt))
            continue;
        const PanTilt position = manager_.fixturePanTilt(*fixture, *profile);
        out.push_back({fixture->id(), position.pan, position.tilt});
    }
    return out.empty() ? std::nullopt : std::make_optional(std::move(out));
}

// Keeps each fixture's colour, its raw channels, its by-hand marks and, during a crossfade, where
// it is heading. The colour is stored beside the channels as the fallback restoreFixtureLooks
// needs when the footprint no longer matches.
std::optional<std::vector<FixtureColorSnapshot>> LightingCoordinator::collectColorSnapshots() const {
    if (!fixtureProvider_)
        return std::nullopt;
    std::vector<FixtureColorSnapshot> out;
    std::map<int, DMXFrame> looks;
    std::map<int, std::optional<DMXEngine::CrossfadeCourse>> courses;
    std::map<int, DMXEngine::ChannelMask> marks;
    const DMXEngine& engine = manager_.dmxEngine();
    const double now = recordClock ? recordClock() : storedRecordNow();
    for (const auto& fixture : fixtureProvider_->fixtures()) {
        const auto profile = fixture ? workingProfile(*fixtureProvider_, *fixture) : std::nullopt;
        if (!profile)
            continue;
        const int universe = saturatingInt(fixture->universeIndex());
        auto look = looks.find(universe);
        // Frame, crossfade and marks are read once per universe and filled in together, so
        // fixtures sharing a universe are cut from the same reading and the lookups in the other
        // two maps find their entry.
        if (look == looks.end()) {
            look = looks.emplace(universe, engine.lookFrame(universe)).first;
            courses.emplace(universe, engine.crossfadeCourse(universe));
            marks.emplace(universe, engine.lookByHandChannels(universe));
        }
        const DMXFrame& frame = look->second;
        const auto& course = courses[universe];
        const std::int64_t start = fixture->dmxAddress();
        // A colour the profile has no channel for reads as 0.
        const auto at = [&](ChannelType type) -> std::uint8_t {
            const auto index = profile->channelIndex(type);
            return index ? frame.channel(saturatingInt(start + *index)) : 0;
        };
        FixtureColorSnapshot snapshot{fixture->id(), at(ChannelType::red), at(ChannelType::green), at(ChannelType::blue)};
        const std::int64_t length = footprintLength(*fixture, *profile);
        if (length > 0) {
            // The first element of channels() belongs to minChannel, so with a minChannel of 1 the
            // address 101 starts at position 100.
            const auto first = frame.channels().begin() + (start - DMXConstants::minChannel);
            snapshot.channels = std::vector<std::uint8_t>(first, first + length);
            std::vector<std::uint16_t> byHand;
            // Stored as offsets from the fixture's start, not as addresses, so the marks still fit
            // after the fixture is moved to another address.
            for (std::int64_t i = 0; i < length; ++i)
                if (marks[universe].test(std::size_t(start + i)))
                    byHand.push_back(std::uint16_t(i));
            if (!byHand.empty())
                snapshot.byHand = std::move(byHand);
            if (course) {
                const auto to = course->target.channels().begin() + (start - DMXConstants::minChannel);
                std::vector<std::uint8_t> target(to, to + length);
                // A fixture whose channels already equal the target gets no fade fields, even
                // while others in its universe are still moving.
                if (target != *snapshot.channels) {
                    snapshot.fadingTo = std::move(target);
                    // Stored as a point in time, not as a duration: 4 seconds left at 100 gives an
                    // end of 104 and a kept time of 100, from which a restore can tell how far the
                    // fade has got.
                    snapshot.fadeEndsAt = now + course->remaining;
                    snapshot.fadeKeptAt = now;
                }
            }
        }
        out.push_back(std::move(snapshot));
    }
    return out.empty() ? std::nullopt : std::make_optional(std::move(out));
}

namespace {

// Per universe index, the channels some fixture with a known profile listens to.
std::map<int, DMXEngine::ChannelMask> listenedChannels(const FixtureProvider& provider) {
    // Disabled fixtures count too, so their channels are not treated as unpatched. Overlapping
    // footprints simply merge in the mask.
    std::map<int, DMXEngine::ChannelMask> listened;
    for (const auto& fixture : provider.fixtures()) {
        const auto profile = fixture ? workingProfile(provider, *fixture) : std::nullopt;
        if (!profile)
            continue;
        const std::int64_t length = footprintLength(*fixture, *profile);
        auto& mask = listened[saturatingInt(fixture->universeIndex())];
        for (std::int64_t i = 0; i < length; ++i)
            mask.set(std::size_t(fixture->dmxAddress() + i));
    }
    return listened;
}

}  // namespace

// Covers what the fixture snapshots leave out: channels that no known footprint contains but that
// carry a value or a by-hand mark.
std::optional<std::vector<UnpatchedChannels>> LightingCoordinator::collectUnpatchedChannels() const {
    if (!fixtureProvider_)
        return std::nullopt;
    const auto listened = listenedChannels(*fixtureProvider_);
    const DMXEngine& engine = manager_.dmxEngine();
    std::vector<UnpatchedChannels> out;
    for (int universe = 0; universe < engine.universeCount(); ++universe) {
        const auto found = listened.find(universe);
        const DMXEngine::ChannelMask taken = found != listened.end() ? found->second : DMXEngine::ChannelMask();
        const auto course = engine.crossfadeCourse(universe);
        // During a crossfade the target is kept and not the point in between, because these
        // records have no fields for a fade's timing.
        const DMXFrame look = course ? course->target : engine.lookFrame(universe);
        const DMXEngine::ChannelMask marks = engine.lookByHandChannels(universe);
        UnpatchedChannels kept{universe, {}, {}, {}};
        for (int channel = DMXConstants::minChannel; channel <= DMXConstants::maxChannel; ++channel) {
            const auto bit = std::size_t(channel);
            // A plain 0 is left out as the resting value, but a 0 set by hand is kept, since its
            // mark would be lost otherwise.
            if (taken.test(bit) || (look.channel(channel) == 0 && !marks.test(bit)))
                continue;
            kept.addresses.push_back(std::uint16_t(channel));
            kept.values.push_back(look.channel(channel));
            // Full addresses here, in contrast to the offsets in the colour snapshots.
            if (marks.test(bit))
                kept.byHand.push_back(std::uint16_t(channel));
        }
        if (!kept.addresses.empty())
            out.push_back(std::move(kept));
    }
    return out.empty() ? std::nullopt : std::make_optional(std::move(out));
}

// Changes just the channels the records list; a channel that was left out for being 0 is not set
// back to 0.
void LightingCoordinator::restoreUnpatchedChannels(const std::vector<UnpatchedChannels>& kept) {
    if (!fixtureProvider_ || kept.empty())
        return;
    const auto listened = listenedChannels(*fixtureProvider_);
    DMXEngine& engine = manager_.dmxEngine();
    for (const auto& record : kept) {
        // Values pair with addresses by position, so a record of unequal lengths is skipped whole,
        // as is one for a universe the engine does not have.
        if (record.universe < 0 || record.universe >= engine.universeCount() || record.values.size() != record.addresses.size())
            continue;
        const auto found = listened.find(record.universe);
        const DMXEngine::ChannelMask taken = found != listened.end() ? found->second : DMXEngine::ChannelMask();
        DMXEngine::ChannelMask marks = engine.byHandChannels(record.universe);
        for (std::size_t i = 0; i < record.addresses.size(); ++i) {
            const int channel = record.addresses[i];
            // Tested against the rig as it is now: a channel patched since the record was kept
            // belongs to its fixture and is left to it.
            if (channel < DMXConstants::minChannel || channel > DMXConstants::maxChannel || taken.test(std::size_t(channel)))
                continue;
            const std::uint8_t value = record.values[i];
            engine.restoreChannels(channel, std::span<const std::uint8_t>(&value, 1), record.universe);
            // Sets or clears the mark as recorded. Channels not in the record keep the mark read
            // from the engine above.
            marks.set(std::size_t(channel),
                      std::find(record.byHand.begin(), record.byHand.end(), record.addresses[i]) != record.byHand.end());
        }
        engine.setByHandChannels(marks, record.universe);
    }
}

// The category is read after the mode is applied, by the same test restoreLaserStates uses, so
// both deal with the same kind of fixture.
std::optional<std::vector<FixtureLaserSnapshot>> LightingCoordinator::collectLaserSnapshots() const {
    if (!fixtureProvider_)
        return std::nullopt;
    std::vector<FixtureLaserSnapshot> out;
    for (const auto& fixture : fixtureProvider_->fixtures()) {
        const auto profile = fixture ? workingProfile(*fixtureProvider_, *fixture) : std::nullopt;
        if (!profile || profile->category != FixtureCategory::laser)
            continue;
        out.emplace_back(manager_.laserState(*fixture, *profile), fixture->id());
    }
    return out.empty() ? std::nullopt : std::make_optional(std::move(out));
}

// ---------------------------------------------------------------------------------------
// Live-state push

void LightingCoordinator::pushStateToCloud(std::optional<FirestoreCueState> cueState,
                                           std::optional<FirestoreSceneConfigState> sceneConfigState,
                                           std::function<void()> done) {
    // `done` is called on the paths that write nothing as well, so a caller waiting for it is not
    // left hanging.
    if (pushesEnded_) {
        if (done)
            done();
        return;
    }
    persistentLogger_.info("Pushing state to cloud", LogMetadata{{"isBlackout", AnyCodable(manager_.isBlackout())}});
    if (!sink_->currentShowId()) {
        if (done)
            done();
        return;
    }
    if (!pending_)
        pending_.emplace();
    // The latest call wins outright: passing no cue or scene state clears the one an earlier
    // waiting call brought. The done callbacks are collected instead, and run together after the
    // one write.
    pending_->cueState = std::move(cueState);
    pending_->sceneConfigState = std::move(sceneConfigState);
    if (done)
        pending_->done.push_back(std::move(done));
    if (pushTask_)
        return;  // the scheduled write carries this call
    const double now = scheduler_->clock().now();
    // The first push goes out at once. With an interval of 1 second and a last push at 10.0, a
    // call at 10.3 is scheduled for 11.0, and a call at 10.5 joins it.
    if (!lastPushTime_ || now - *lastPushTime_ >= minPushInterval) {
        writePendingPush();
        return;
    }
    pushTask_ = scheduler_->scheduleAt(*lastPushTime_ + minPushInterval, this, [this] {
        // Cleared before the write, as 0 means nothing is scheduled; a push requested from inside
        // the write can then schedule its own.
        pushTask_ = 0;
        writePendingPush();
    });
}

// Sends the waiting push now, without regard to the interval. The write still stamps
// lastPushTime_, so later pushes are spaced from it.
void LightingCoordinator::flushPendingPush() {
    if (!pending_)
        return;
    scheduler_->cancel(pushTask_);
    pushTask_ = 0;
    writePendingPush();
}

void LightingCoordinator::dropPendingPush() {
    if (!pending_)
        return;
    scheduler_->cancel(std::exchange(pushTask_, 0));
    // Taken out and the pending record reset before the callbacks run, so a callback that pushes
    // again starts a fresh record and does not disturb this loop.
    auto done = std::move(pending_->done);
    pending_.reset();
    for (auto& callback : done)
        callback();
}

// Both the scheduled and the immediate pushes end here. The pending record is moved out first, so
// requests made by the hooks and callbacks below go into a new one.
void LightingCoordinator::writePendingPush() {
    if (!pending_)
        return;
    PendingPush push = std::move(*pending_);
    pending_.reset();
    // Stamped before the checks below, so an attempt that writes nothing also counts for the
    // interval.
    lastPushTime_ = scheduler_->clock().now();
    const auto showId = sink_->currentShowId();
    // The show is looked up again because it may have changed while the push waited. With no show,
    // or while a preview is held, the push is dropped and not kept for later, but its callbacks
    // still run.
    if (!showId || (holdsPreview && holdsPreview())) {
        for (auto& done : push.done)
            done();
        return;
    }
    if (onLiveStateWritten)
        onLiveStateWritten();
    // Look and snapshots are read only now, after the hook above, so merged calls send the newest
    // look; just the cue and scene states come from the calls themselves.
    FirestoreLiveState state(manager_.globalColor(), manager_.globalIntensity(), manager_.dmxEngine().isBlackout(),
                             sink_->currentUserId(), sink_->deviceId(), collectPanTiltSnapshots(),
                             collectColorSnapshots(), collectLaserSnapshots(), std::move(push.cueState),
                             std::move(push.sceneConfigState));
    // The completion may arrive after the sink or this object is gone, so it holds neither alive
    // and checks each before use. The done callbacks are called in either case.
    std::weak_ptr<LiveStateSink> weakSink = sink_;
    QPointer<LightingCoordinator> self(this);
    // Counted before the hand-over, so that a sink that completes within the call finds its push
    // in the count.
    ++pushesOnTheirWay_;
    sink_->pushLiveState(state, *showId, [weakSink, self, done = std::move(push.done)] {
        if (const auto sink = weakSink.lock())
            sink->setLastSyncTime(storedRecordNow());
        for (const auto& callback : done)
            callback();
        // Checked after the callbacks, since one of them may have destroyed the coordinator.
        if (self)
            self->pushWritten();
    });
}

void LightingCoordinator::pushWritten() {
    // With two pushes under way the first completion brings the count to 1 and returns; the second
    // brings it to 0 and lets the waiters run. The test for 0 keeps the count from going below it.
    if (pushesOnTheirWay_ == 0 || --pushesOnTheirWay_ > 0)
        return;
    // The list is swapped out first, so a waiter that registers another one does not change the
    // list being walked.
    for (const auto& waiter : std::exchange(pushesWrittenWaiters_, {}))
        waiter();
}

// Waits for pushes already handed to the sink. One still held back by the interval is not counted,
// so call flushPendingPush first to include it. With nothing under way, `done` runs before this
// returns.
void LightingCoordinator::whenPushesWritten(std::function<void()> done) {
    if (!done)
        return;
    if (pushesOnTheirWay_ == 0) {
        done();
        return;
    }
    pushesWrittenWaiters_.push_back(std::move(done));
}

}  // namespace velumbra
