#include "show/timeline/show_runner.h"

#include "dmx/engine/dmx_engine.h"

#include "show/programs/model/slot_fixture_selection.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace velumbra {

namespace {

const ShowTimeline& defaultTimeline() {
    static const ShowTimeline timeline;
    return timeline;
}

}  // namespace

// The clock given, less the time spent paused; it stands while held.
class ShowRunner::LayerTime final : public MonotonicClock {
public:
    explicit LayerTime(std::shared_ptr<MonotonicClock> base) : base_(base ? std::move(base) : SteadyClock::shared()) {}
    double now() const override { return (heldAt_ ? *heldAt_ : base_->now()) - heldFor_; }
    void hold() {
        if (!heldAt_)
            heldAt_ = base_->now();
    }
    void release() {
        if (heldAt_)
            heldFor_ += std::max(0.0, base_->now() - *heldAt_);
        heldAt_.reset();
    }

private:
    std::shared_ptr<MonotonicClock> base_;
    std::optional<double> heldAt_;
    double heldFor_ = 0;
};

ShowRunner::ShowRunner(std::shared_ptr<DelayedTaskScheduler> scheduler, std::shared_ptr<MonotonicClock> layerClock,
                       QObject* parent)
    : QObject(parent), scheduler_(std::move(scheduler)), layerTime_(std::make_shared<LayerTime>(std::move(layerClock))) {}

ShowRunner::~ShowRunner() {
    cancelWalk();
    for (auto& [id, entry] : layersByClip_)
        entry.coordinator->deactivate();
}

ShowTimeline ShowRunner::currentTimeline() const {
    auto context = context_.lock();
    const ShowTimeline* timeline = context ? context->timeline() : nullptr;
    return timeline ? *timeline : defaultTimeline();
}

void ShowRunner::setPosition(std::int64_t ms) {
    positionMs_ = ms;
    emit positionMsChanged();
}

void ShowRunner::setPlaying(bool value) {
    isPlaying_ = value;
    emit isPlayingChanged();
}

void ShowRunner::setPaused(bool value) {
    isPaused_ = value;
    emit isPausedChanged();
}

void ShowRunner::play() {
    if (isPlaying_ && isPaused_) {
        resume();
        return;
    }
    if (isPlaying_)
        return;
    if (auto context = context_.lock()) {
        if (!context->timeline()) {
            log_.warning("Show timeline not read yet: not played");
            return;
        }
        context->stopCueAndScenePlayback();
    }
    setPlaying(true);
    setPaused(false);
    if (positionMs_ >= currentTimeline().durationMs)
        setPosition(0);
    if (compositor_)
        compositor_->start();
    startWalk();
    log_.info(fmt::format("Show timeline playing from {}ms", positionMs_));
}

void ShowRunner::pause() {
    if (!isPlaying_ || isPaused_)
        return;
    setPaused(true);
    cancelWalk();
    layerTime_->hold();
    for (auto& [id, entry] : layersByClip_)
        entry.coordinator->pause();
    if (compositor_)
        compositor_->pause();
    log_.info(fmt::format("Show timeline paused at {}ms", positionMs_));
}

void ShowRunner::resume() {
    if (!isPlaying_ || !isPaused_)
        return;
    setPaused(false);
    layerTime_->release();
    // Clips a seek while paused let go of start at the new playhead before the first frame,
    // so nothing goes dark between.
    evaluate();
    for (auto& [id, entry] : layersByClip_)
        entry.coordinator->resume();
    if (compositor_)
        compositor_->resume();
    startWalk();
}

void ShowRunner::togglePlayPause() {
    if (!isPlaying_)
        play();
    else if (isPaused_)
        resume();
    else
        pause();
}

void ShowRunner::stop() {
    setPlaying(false);
    setPaused(false);
    cancelWalk();
    stopAllClipLayers();
    layerTime_->release();
    reportedClips_.clear();
    letGoClips_.clear();
    keptUnderHand_.clear();
    if (compositor_)
        compositor_->stop();
    setPosition(0);
    log_.info("Show timeline stopped");
}

void ShowRunner::seek(std::int64_t ms) {
    setPosition(std::clamp<std::int64_t>(ms, 0, currentTimeline().durationMs));
    // A clip the playhead stays in plays on from there: it did not begin, so a hand over it stays.
    for (const auto& [id, entry] : layersByClip_)
        keptUnderHand_.insert(id);
    stopAllClipLayers();
    letGoClips_.clear();
    if (isPlaying_ && !isPaused_)
        evaluate();
    Q_EMIT seeked();
}

bool ShowRunner::resumeAt(std::int64_t ms, bool paused, const std::map<QUuid, ClipStep>& steps) {
    if (ms < 0 || ms >= currentTimeline().durationMs)
        return false;
    if (isPlaying_)
        stop();
    setPosition(ms);
    setPlaying(true);
    setPaused(paused);
    for (const auto& track : currentTimeline().tracks)
        if (const TimelineClip* clip = track.activeClip(ms))
            keptUnderHand_.insert(clip->id);
    if (!paused) {
        if (compositor_)
            compositor_->start();
        // The clips at the playhead start now, at their steps, and their look goes out at once:
        // the look put back under them (a crash's copy is older than their clocks) never shows
        // between, and their addresses count as lit, so a Stop before the next tick takes them.
        evaluate();
        if (!steps.empty())
            standClipsAt(steps, false);
        if (compositor_) {
            compositor_->tick();
            compositor_->adoptOwned();
        }
        startWalk();
    } else {
        layerTime_->hold();
        evaluate();
        standClipsAt(steps, true);
        for (auto& [id, entry] : layersByClip_)
            entry.coordinator->pause();
        if (compositor_)
            compositor_->adoptOwned();
    }
    log_.info(fmt::format("Show timeline resumed at {}ms{}", positionMs_, paused ? " (paused)" : ""));
    return true;
}

void ShowRunner::standClipsAt(const std::map<QUuid, ClipStep>& steps, bool paused) {
    std::set<std::string> emptied;
    for (auto& [id, entry] : layersByClip_) {
        const auto kept = steps.find(id);
        SceneConfigPlaybackCoordinator& program = *entry.coordinator;
        const SceneConfig* config = program.activeConfig();
        if (kept == steps.end() || !config)
            continue;
        int step = kept->second.stepIndex;
        const int count = int(config->steps.size());
        // Left without steps meanwhile: the look it stood at stays, nobody's, as a program
        // emptied leaves it, rather than the clip going dark while the timeline plays on.
        if (step >= 0 && count == 0) {
            emptied.insert(config->id);
            continue;
        }
        if (step < 0)
            continue;  // it plays from its start
        const double elapsed = std::max(0.0, kept->second.elapsed);
        // Its step edited away meanwhile, it goes on over the steps it has, as a program does: a
        // loop at the step its index comes round to, else at its last. The steps before are not
        // the ones that ran, so nothing is replayed: the look put back under the layer is where
        // the wire stood, and the step fades in from there over what its fade had left.
        if (step >= count) {
            step = config->loop ? step % count : count - 1;
            program.resumeAt(step, paused, elapsed);
            const double fade = double(program.scaledMs(config->steps[std::size_t(step)].fadeMs)) / 1000.0;
            if (compositor_ && compositor_->engine() && elapsed < fade) {
                std::map<int, DMXFrame> look;
                for (const auto& owned : entry.layer->ownedList())
                    if (!look.contains(owned.universe))
                        look.emplace(owned.universe, compositor_->engine()->currentFrame(owned.universe));
                entry.layer->standFrom(look, fade - elapsed);
            } else if (!paused) {
                // Past its fade, the step its index came round to stands as it is now.
                program.reapplyCurrentStep(0.0);
            }
            if (kept->second.stepsRun > 0)
                program.continueStepCount(kept->second.stepsRun);
            continue;
        }
        const int stepsRun = kept->second.stepsRun;
        // Inside its fade, the step fades in from where the steps before had taken it as far as
        // it had come, and goes on from there (paused: the layer's clock stands, so it goes on
        // at resume).
        SceneConfigPlaybackCoordinator::AsRun asRun;
        if (stepsRun > 0)
            asRun.stepsBefore = stepsRun - 1;
        program.writeStepAsRun(step, elapsed, asRun);
        program.resumeAt(step, paused, elapsed);
        if (stepsRun > 0)
            program.continueStepCount(stepsRun);
    }
    for (const auto& programId : emptied)
        letGoOfProgram(programId);
}

void ShowRunner::refitLayers(const std::set<std::string>& removed,
                             const std::vector<std::pair<const PatchedFixture*, const PatchedFixture*>>& moved) {
    if (layersByClip_.empty() || (removed.empty() && moved.empty()))
        return;
    auto context = context_.lock();
    const auto profiles = context ? context->profiles() : std::map<std::string, FixtureProfile>{};
    const auto modeOf = [&](const PatchedFixture& fixture) -> std::optional<FixtureProfile> {
        const auto found = profiles.find(fixture.profileId());
        if (found == profiles.end())
            return std::nullopt;
        return found->second.applyingMode(fixture.selectedModeId());
    };
    std::map<std::string, const PatchedFixture*> was;
    // Where removed or moved fixtures listened: the patch change rested them, over what a layer
    // still plays there too (one the layer let go of already, as a collaborator's removal is
    // refreshed before it is written, one it never played, or one that moved onto a place
    // another left).
    std::set<DMXAddressKey> vacated;
    const auto leftItsPlace = [&profiles](const PatchedFixture& before, const PatchedFixture* after) {
        if (!after)
            return true;
        auto then = placeOf(before, profiles);
        then.enabled = after->isEnabled();
        return then != placeOf(*after, profiles);
    };
    for (const auto& [before, after] : moved) {
        if (before && after)
            was.emplace(after->id(), before);
        if (before && leftItsPlace(*before, after))
            for (const auto& [key, htp] : PlaybackLayer::footprint(*before, profiles))
                vacated.insert(key);
    }
    std::set<DMXAddressKey> settle;
    for (auto& [id, entry] : layersByClip_) {
        SceneConfigPlaybackCoordinator& coordinator = *entry.coordinator;
        bool touched = false, reshaped = false, enabledChanged = false;
        std::set<DMXAddressKey> left;  // the removed fixtures' footprints in this layer
        std::vector<PlaybackLayer::Shift> shifts;
        std::vector<const PatchedFixture*> arrived;
        std::map<std::string, std::size_t> shiftOf;
        for (const auto& fixture : coordinator.boundFixtures()) {
            if (!fixture)
                continue;
            if (removed.contains(fixture->id())) {
                for (const auto& [key, htp] : PlaybackLayer::footprint(*fixture, profiles))
                    left.insert(key);
                touched = true;
                continue;
            }
            const auto before = was.find(fixture->id());
            if (before == was.end())
                continue;
            touched = true;
            arrived.push_back(fixture.get());
            // Enabled or disabled: the slots skip a disabled fixture, so one enabled again
            // finds an older step in the buffer.
            enabledChanged = enabledChanged || before->second->isEnabled() != fixture->isEnabled();
            const auto now = modeOf(*fixture);
            if (!now || now->channelCount <= 0)
                continue;
            PlaybackLayer::Shift shift{{saturatingInt(before->second->universeIndex()), saturatingInt(before->second->dmxAddress())},
                                       {saturatingInt(fixture->universeIndex()), saturatingInt(fixture->dmxAddress())},
                                       std::size_t(now->channelCount),
                                       {}};
            const auto then = placeOf(*before->second, profiles), place = placeOf(*fixture, profiles);
            if (then.profileId != place.profileId || then.modeId != place.modeId) {
                shift.rest = now->restingValues();
                shift.count = shift.rest.size();
                reshaped = true;
            }
            shiftOf[fixture->id()] = shifts.size();
            shifts.push_back(std::move(shift));
        }
        for (const auto& key : vacated)
            if (entry.layer->ownedAddresses().count(key))
                settle.insert(key);
        if (!touched)
            continue;
        // The slots take their fixtures in address order among those enabled: a move or an
        // enable can leave out one they played (it rests, as a removal leaves it) or take in one
        // they did not (it shows the step at once).
        std::vector<const PatchedFixture*> joined;
        if (const SceneConfig* config = coordinator.activeConfig()) {
            const auto& binding = coordinator.activeBinding();
            std::vector<PatchedFixturePtr> now;
            for (const auto& fixture : coordinator.boundFixtures())
                if (fixture && !removed.contains(fixture->id()))
                    now.push_back(fixture);
            // Measured against what it last played: a rename in the same pull counts too.
            const auto& playedThen = entry.plays;
            const auto playedNow = fixtureIdsPlayed(*config, binding ? &*binding : nullptr, now);
            for (const auto& fixture : now) {
                if (!playedThen.contains(fixture->id()) || playedNow.contains(fixture->id()))
                    continue;
                const auto mode = modeOf(*fixture);
                if (!mode || mode->channelCount <= 0)
                    continue;
                const DMXAddressKey place{saturatingInt(fixture->universeIndex()), saturatingInt(fixture->dmxAddress())};
                auto rest = mode->restingValues();
                if (const auto found = shiftOf.find(fixture->id()); found != shiftOf.end()) {
                    shifts[found->second].rest = rest;
                    shifts[found->second].count = rest.size();
                } else {
                    shifts.push_back({place, place, rest.size(), rest});
                    arrived.push_back(fixture.get());
                }
            }
            for (const auto& fixture : now)
                if (playedNow.contains(fixture->id()) && !playedThen.contains(fixture->id())) {
                    joined.push_back(fixture.get());
                    arrived.push_back(fixture.get());
                }
        }
        // Where one fixture of the layer left channels it shared with another (moved or removed),
        // the bytes there were the one that won them: each played fixture on either side goes
        // on on its own course there (where its own fade stands), not from the other's value.
        std::map<std::string, std::set<std::size_t>> sharedOffsets;
        {
            struct Then {
                const PatchedFixture* fixture;
                std::int64_t start;
                std::map<DMXAddressKey, bool> footprint;
                bool left;
            };
            std::vector<Then> then;
            for (const auto& fixture : coordinator.boundFixtures()) {
                if (!fixture)
                    continue;
                const auto before = was.find(fixture->id());
                const PatchedFixture& old = before != was.end() ? *before->second : *fixture;
                const bool left = removed.contains(fixture->id()) || (before != was.end() && leftItsPlace(old, fixture.get()));
                then.push_back({fixture.get(), old.dmxAddress(), PlaybackLayer::footprint(old, profiles), left});
            }
            for (const Then& one : then)
                for (const Then& other : then)
                    if (&one != &other && (one.left || other.left) && !removed.contains(one.fixture->id()))
                        for (const auto& [key, htp] : one.footprint)
                            if (other.footprint.count(key))
                                sharedOffsets[one.fixture->id()].insert(std::size_t(key.address - one.start));
        }
        std::set<std::string> sharing;
        for (const auto& [fixtureId, offsets] : sharedOffsets)
            sharing.insert(fixtureId);
        for (const auto& [fixtureId, course] : coordinator.ownCourseOf(sharing)) {
            std::map<std::size_t, std::pair<std::uint8_t, std::uint8_t>> own;
            for (const std::size_t offset : sharedOffsets[fixtureId])
                if (const auto now = course.now.find(int(offset)); now != course.now.end())
                    own.emplace(offset, std::make_pair(now->second, course.target.at(int(offset))));
            if (const auto shift = shiftOf.find(fixtureId); shift != shiftOf.end()) {
                if (shifts[shift->second].rest.empty())  // not one starting from its rest
                    shifts[shift->second].course = std::move(own);
            } else if (!was.contains(fixtureId)) {
                const DMXAddressKey place{course.universe, course.address};
                shifts.push_back({place, place, 0, {}, std::move(own)});
            }
        }
        // The time a fade under way has left, read before the refit retargets it.
        const double fadeLeft = entry.layer->crossfadeTimeLeft();
        coordinator.releaseFixtures(removed);
        coordinator.refreshAddresses();
        if (fadeLeft > 0)
            joinFadeUnderWay(coordinator, joined, profiles, shifts);
        std::vector<PatchedFixture*> fixtures;
        for (const auto& fixture : coordinator.boundFixtures())
            fixtures.push_back(fixture.get());
        const auto refit = entry.layer->refit(fixtures, profiles, shifts);
        settle.insert(refit.released.begin(), refit.released.end());
        settle.insert(refit.taken.begin(), refit.taken.end());
        // A fixture that stays where a removed one wrote, one that moved onto another's place,
        // or one whose channels mean something else now gets the step's values again: the
        // buffer holds another fixture's there, or its old form.
        const auto& owned = entry.layer->ownedAddresses();
        const bool overlapped = std::any_of(left.begin(), left.end(), [&](const DMXAddressKey& key) { return owned.count(key) != 0; });
        if (overlapped || !refit.taken.empty() || reshaped || enabledChanged || !joined.empty())
            coordinator.reapplyCurrentStep(fadeLeft);
        for (const auto& key : left)
            if (owned.count(key))
                settle.insert(key);
        noteFollowed(entry, profiles);
        // The patch change wrote a re-patched fixture's rest (or carried look) there: the
        // clip's look goes out over it at once.
        for (const PatchedFixture* fixture : arrived)
            for (const auto& [key, htp] : PlaybackLayer::footprint(*fixture, profiles))
                settle.insert(key);
    }
    if (compositor_)
        compositor_->retake(settle);
}

ShowRunner::ClipLayer::Place ShowRunner::placeOf(const PatchedFixture& fixture,
                                                 const std::map<std::string, FixtureProfile>& profiles) {
    const auto profile = profiles.find(fixture.profileId());
    return {fixture.universe(), fixture.dmxAddress(), fixture.profileId(),
            profile != profiles.end() ? profile->second.modeInUse(fixture.selectedModeId()) : fixture.selectedModeId(),
            fixture.isEnabled()};
}

void ShowRunner::noteFollowed(ClipLayer& entry, const std::map<std::string, FixtureProfile>& profiles) {
    entry.plays = playedBy(*entry.coordinator);
    entry.places.clear();
    for (const auto& fixture : entry.coordinator->boundFixtures())
        if (fixture)
            entry.places[fixture->id()] = placeOf(*fixture, profiles);
}

std::set<std::string> ShowRunner::playedBy(const SceneConfigPlaybackCoordinator& coordinator) {
    const SceneConfig* config = coordinator.activeConfig();
    if (!config)
        return {};
    const auto& binding = coordinator.activeBinding();
    return fixtureIdsPlayed(*config, binding ? &*binding : nullptr, coordinator.boundFixtures());
}

PlaybackLayer::Shift ShowRunner::restOf(const PatchedFixture& fixture, const std::map<std::string, FixtureProfile>& profiles) {
    const DMXAddressKey place{saturatingInt(fixture.universeIndex()), saturatingInt(fixture.dmxAddress())};
    std::vector<std::uint8_t> rest;
    if (const auto found = profiles.find(fixture.profileId()); found != profiles.end())
        rest = found->second.applyingMode(fixture.selectedModeId()).restingValues();
    return {place, place, rest.size(), rest};
}

void ShowRunner::joinFadeUnderWay(SceneConfigPlaybackCoordinator& coordinator, const std::vector<const PatchedFixture*>& joined,
                                  const std::map<std::string, FixtureProfile>& profiles, std::vector<PlaybackLayer::Shift>& shifts) {
    std::set<std::string> ids;
    for (const PatchedFixture* fixture : joined)
        ids.insert(fixture->id());
    const auto starts = coordinator.fadeStartOf(ids);
    for (const PatchedFixture* fixture : joined) {
        const auto start = starts.find(fixture->id());
        if (start == starts.end())
            continue;
        PlaybackLayer::Shift shift = restOf(*fixture, profiles);
        for (const auto& [index, value] : start->second.channels)
            if (index >= 0 && std::size_t(index) < shift.rest.size())
                shift.rest[std::size_t(index)] = value;
        // A fixture that also moved carries this start rather than its bytes from before.
        const auto same = std::find_if(shifts.begin(), shifts.end(), [&](const PlaybackLayer::Shift& s) { return s.to == shift.to; });
        if (same != shifts.end())
            *same = std::move(shift);
        else
            shifts.push_back(std::move(shift));
    }
}

void ShowRunner::followRig() {
    auto context = context_.lock();
    if (!context)
        return;
    // Paused, a clip whose track had no fixture in the rig starts once one is there (playing,
    // the next walk starts it).
    if (isPlaying_ && isPaused_)
        startWaitingClips();
    const ShowTimeline* timeline = context->timeline();
    if (!timeline)
        return;
    const auto profiles = context->profiles();
    const auto rig = context->fixtures();
    std::set<DMXAddressKey> settle, letGo;
    for (auto& [id, entry] : layersByClip_) {
        SceneConfigPlaybackCoordinator& coordinator = *entry.coordinator;
        const SceneConfig* config = coordinator.activeConfig();
        const auto track = std::find_if(timeline->tracks.begin(), timeline->tracks.end(),
                                        [&](const TimelineTrack& t) { return t.id == entry.layer->trackId(); });
        if (!config || track == timeline->tracks.end())
            continue;
        // A re-patch not yet carried (a collaborator's, refreshed before its move is written):
        // refitLayers follows it with the rest of the change, from where it listened.
        const auto& bound = coordinator.boundFixtures();
        if (std::any_of(bound.begin(), bound.end(), [&](const PatchedFixturePtr& fixture) {
                const auto seen = fixture ? entry.places.find(fixture->id()) : entry.places.end();
                return seen != entry.places.end() && !(seen->second == placeOf(*fixture, profiles));
            }))
            continue;
        // The program's slot bindings edited meanwhile: the slots take the fixtures anew.
        const auto newBinding = context->sceneBinding(config->id);
        const auto slotsOf = [](const std::optional<SceneBinding>& b) { return b ? b->slotBindings : decltype(b->slotBindings){}; };
        const bool rebound = slotsOf(newBinding) != slotsOf(coordinator.activeBinding());
        if (rebound)
            coordinator.setActiveBinding(newBinding);
        auto now = trackFixtures(*track);
        const auto& binding = coordinator.activeBinding();
        const auto playedNow = fixtureIdsPlayed(*config, binding ? &*binding : nullptr, now);
        const auto ids = [](const std::vector<PatchedFixturePtr>& fixtures) {
            std::vector<std::string> out;
            for (const auto& fixture : fixtures)
                if (fixture)
                    out.push_back(fixture->id());
            return out;
        };
        // A rename can change which of two fixtures sharing a channel is later in the patch
        // (the rig's fixtures are the ones bound, renamed in place).
        const bool reordered = coordinator.sharesInAnotherOrder();
        if (!rebound && !reordered && ids(now) == ids(bound) && playedNow == entry.plays)
            continue;
        // A fixture no longer in the rig leaves what its removal wrote there; one that stays
        // where it wrote gets the step's values again. One taken off the track but still in
        // the rig is let go of as the clip's end would (nobody else wrote it).
        const auto holds = [](const std::vector<PatchedFixturePtr>& fixtures, const std::string& id) {
            return std::any_of(fixtures.begin(), fixtures.end(), [&](const PatchedFixturePtr& f) { return f && f->id() == id; });
        };
        std::set<DMXAddressKey> left;
        for (const auto& fixture : bound)
            if (fixture && !holds(now, fixture->id()))
                for (const auto& [key, htp] : PlaybackLayer::footprint(*fixture, profiles))
                    (holds(rig, fixture->id()) ? letGo : left).insert(key);
        std::vector<PlaybackLayer::Shift> shifts;
        std::vector<const PatchedFixture*> shown;
        std::vector<const PatchedFixture*> joined;
        for (const auto& fixture : now) {
            const bool before = entry.plays.contains(fixture->id()), after = playedNow.contains(fixture->id());
            if (before && !after) {
                shifts.push_back(restOf(*fixture, profiles));
                shown.push_back(fixture.get());
            } else if (after && !before) {
                joined.push_back(fixture.get());
                shown.push_back(fixture.get());
            }
        }
        const double fadeLeft = entry.layer->crossfadeTimeLeft();
        coordinator.rebindFixtures(now);
        if (fadeLeft > 0)
            joinFadeUnderWay(coordinator, joined, profiles, shifts);
        std::vector<PatchedFixture*> fixtures;
        for (const auto& fixture : now)
            fixtures.push_back(fixture.get());
        const auto refit = entry.layer->refit(fixtures, profiles, shifts);
        settle.insert(refit.released.begin(), refit.released.end());
        settle.insert(refit.taken.begin(), refit.taken.end());
        const auto& owned = entry.layer->ownedAddresses();
        const bool overlapped = std::any_of(left.begin(), left.end(), [&](const DMXAddressKey& key) { return owned.count(key) != 0; });
        if (rebound || reordered || !joined.empty() || overlapped || !refit.taken.empty())
            coordinator.reapplyCurrentStep(fadeLeft);
        for (const auto& key : left)
            if (owned.count(key))
                settle.insert(key);
        if (reordered)
            for (const auto& fixture : now)
                shown.push_back(fixture.get());
        for (const PatchedFixture* fixture : shown)
            for (const auto& [key, htp] : PlaybackLayer::footprint(*fixture, profiles))
                settle.insert(key);
        noteFollowed(entry, profiles);
    }
    if (compositor_) {
        compositor_->letGo(letGo);
        compositor_->retake(settle);
    }
}

void ShowRunner::startWaitingClips() {
    if (!isPlaying_)
        return;
    if (!isPaused_) {
        evaluate();
        return;
    }
    std::map<QUuid, std::map<DMXAddressKey, bool>> standing;
    for (const auto& [id, entry] : layersByClip_)
        standing.emplace(id, entry.layer->ownedAddresses());
    evaluate();
    // Paused: the clip stands on its first step, shown at once; resume plays it on. One no
    // longer at the playhead (removed, moved, its track muted) lets go at once, as playing.
    std::set<DMXAddressKey> settle, letGo;
    for (auto& [id, entry] : layersByClip_) {
        if (standing.contains(id))
            continue;
        entry.coordinator->pause();
        for (const auto& [key, htp] : entry.layer->ownedAddresses())
            settle.insert(key);
    }
    for (const auto& [id, owned] : standing)
        if (!layersByClip_.contains(id))
            for (const auto& [key, htp] : owned)
                letGo.insert(key);
    if (compositor_) {
        compositor_->letGo(letGo);
        compositor_->retake(settle);
    }
}

void ShowRunner::letGoOfProgram(const std::string& sceneConfigId) {
    std::set<DMXAddressKey> left;
    bool stopped = false;
    for (auto it = layersByClip_.begin(); it != layersByClip_.end();) {
        const SceneConfig* config = it->second.coordinator->activeConfig();
        if (!config || config->id != sceneConfigId) {
            ++it;
            continue;
        }
        for (const auto& [key, htp] : it->second.layer->ownedAddresses())
            left.insert(key);
        letGoClips_[it->first] = sceneConfigId;
        auto entry = std::move(it->second);
        it = layersByClip_.erase(it);
        stopped = true;
        log_.info(fmt::format("The program {} of a clip was deleted; its look stays", sceneConfigId));
        entry.coordinator->deactivate();
    }
    if (!stopped)
        return;
    handLayersToCompositor();
    // Another layer playing there writes its merge; the rest is forgotten as it stands.
    if (compositor_)
        compositor_->retake(left);
}

std::vector<PatchedFixturePtr> ShowRunner::trackFixtures(const TimelineTrack& track) const {
    std::vector<PatchedFixturePtr> fixtures;
    auto context = context_.lock();
    if (!context)
        return fixtures;
    for (const auto& fixture : context->fixtures()) {
        if (fixture && std::find(track.fixtureIds.begin(), track.fixtureIds.end(), fixture->id()) != track.fixtureIds.end()
            && std::none_of(fixtures.begin(), fixtures.end(), [&](const auto& f) { return f->id() == fixture->id(); }))
            fixtures.push_back(fixture);
    }
    return fixtures;
}

void ShowRunner::stopAllClipLayers() {
    // Taken out first: a deactivation may call back into the runner's owner.
    auto layers = std::exchange(layersByClip_, {});
    for (auto& [id, entry] : layers)
        entry.coordinator->deactivate();
    if (compositor_)
        compositor_->activeLayers.clear();
}

void ShowRunner::startWalk() {
    cancelWalk();
    lastTickTime_ = scheduler_->clock().now();
    // The first tick runs on the next turn of the event loop, before any wait.
    scheduleWalk(lastTickTime_);
}

void ShowRunner::scheduleWalk(double deadline) {
    walkTask_ = scheduler_->scheduleAt(deadline, this, [this] {
        walkTask_ = 0;
        tick();
        // Each deadline is taken after the tick; the playhead adds measured time, so it does not drift.
        if (isPlaying_ && !isPaused_ && walkTask_ == 0)
            scheduleWalk(scheduler_->clock().now() + walkPeriod);
    });
}

void ShowRunner::cancelWalk() {
    if (walkTask_ != 0)
        scheduler_->cancel(walkTask_);
    walkTask_ = 0;
}

void ShowRunner::tick() {
    const double now = scheduler_->clock().now();
    const double elapsed = now - lastTickTime_;
    lastTickTime_ = now;
    setPosition(positionMs_ + std::llround(elapsed * 1000.0));
    const std::int64_t durationMs = currentTimeline().durationMs;
    if (positionMs_ < durationMs) {
        evaluate();
        return;
    }
    setPosition(durationMs);
    stop();
}

void ShowRunner::evaluate() {
    const std::int64_t t = positionMs_;
    auto context = context_.lock();
    const ShowTimeline* current = context ? context->timeline() : nullptr;
    const ShowTimeline& timeline = current ? *current : defaultTimeline();

    struct Wanted {
        const TimelineTrack* track;
        const TimelineClip* clip;
    };
    std::map<QUuid, Wanted> wanted;
    for (const auto& track : timeline.tracks) {
        if (track.isMuted)
            continue;
        // A covering clip without a program silences its track, even over an earlier clip.
        const TimelineClip* clip = track.activeClip(t);
        if (clip && clip->sceneConfigId)
            wanted.emplace(clip->id, Wanted{&track, clip});
    }

    std::erase_if(keptUnderHand_, [&](const QUuid& id) { return !wanted.contains(id); });
    // A clip let go of stays so while the playhead is in it with that program.
    std::erase_if(letGoClips_, [&](const auto& entry) {
        const auto w = wanted.find(entry.first);
        return w == wanted.end() || *w->second.clip->sceneConfigId != entry.second;
    });
    for (const auto& [id, program] : letGoClips_)
        wanted.erase(id);

    for (auto it = layersByClip_.begin(); it != layersByClip_.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        auto entry = std::move(it->second);
        it = layersByClip_.erase(it);
        entry.coordinator->deactivate();
    }
    std::erase_if(reportedClips_, [&](const QUuid& id) { return !wanted.count(id); });

    std::set<DMXAddressKey> taken;
    for (const auto& [id, w] : wanted) {
        auto found = layersByClip_.find(id);
        if (found == layersByClip_.end()) {
            auto started = startClipLayer(*w.track, *w.clip);
            if (!started)
                continue;
            found = layersByClip_.emplace(id, std::move(*started)).first;
            if (!keptUnderHand_.contains(id))
                for (const auto& [key, htp] : found->second.layer->ownedAddresses())
                    taken.insert(key);
        }
        found->second.layer->masterLevel = w.clip->level(t);
    }
    handLayersToCompositor();
    if (compositor_)
        compositor_->takeFromHand(taken);
}

void ShowRunner::handLayersToCompositor() {
    if (!compositor_)
        return;
    auto& layers = compositor_->activeLayers;
    layers.clear();
    for (const auto& [id, entry] : layersByClip_)
        layers.push_back(entry.layer);
}

std::optional<ShowRunner::ClipLayer> ShowRunner::startClipLayer(const TimelineTrack& track, const TimelineClip& clip) {
    auto context = context_.lock();
    if (!context || !clip.sceneConfigId)
        return std::nullopt;
    auto program = context->sceneConfig(*clip.sceneConfigId);
    if (!program)
        return std::nullopt;
    auto binding = context->sceneBinding(*clip.sceneConfigId);

    const std::vector<PatchedFixturePtr> fixtures = trackFixtures(track);
    if (fixtures.empty()) {
        // Once per clip while it stays wanted, not at every tick.
        if (reportedClips_.insert(clip.id).second)
            log_.error(fmt::format("Track '{}' has no fixtures \u2014 clip skipped", track.name));
        return std::nullopt;
    }

    auto coordinator = std::make_unique<SceneConfigPlaybackCoordinator>(scheduler_);
    SceneConfigPlaybackCoordinator* raw = coordinator.get();
    auto profiles = context->profiles();
    raw->setLayerProgram(std::move(*program), std::move(binding), fixtures, profiles, context->fixturePositions(),
                         context->stageConfig(), context->palettes());
    auto layer = PlaybackLayer::create(clip.id, track.id, std::move(coordinator), layerTime_);
    std::vector<PatchedFixture*> rawFixtures;
    for (const auto& f : fixtures)
        rawFixtures.push_back(f.get());
    layer->activateSceneConfig(rawFixtures, profiles);
    layer->masterLevel = clip.level(positionMs_);
    ClipLayer started{std::move(layer), raw};
    noteFollowed(started, profiles);
    return started;
}

}  // namespace velumbra
