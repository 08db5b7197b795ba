/*
 * Puts scene edits on stage by writing to the DMX engine and later takes them back. Each preview
 * call picks the fixtures of a slot, resolves values against each fixture's profile in its
 * selected mode, and turns profile offsets into addresses. Before a channel is written, its
 * current byte goes into before_, keyed by universe and address, and the clearing calls remove
 * entries from that map as they return them. A whole step is composed in a local map first and
 * reaches the engine in one go, while slot and channel previews write each channel as it is
 * resolved.
 */
#include "show/programs/playback/scene_editor_preview_coordinator.h"

#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_frame.h"
#include "fixtures/library/channel_name_resolver.h"
#include "model/patch_order.h"
#include "show/programs/model/slot_fixture_selection.h"
#include "show/programs/semantic/slot_value_resolution.h"
#include "show/scenes/palette_resolver.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velumbra {

namespace {

// Default channel resolver. An index that is negative or beyond the last DMX channel counts as
// unresolved, which also keeps the conversion to int exact.
std::optional<int> channelIndexByName(const std::string& name, const FixtureProfile& profile) {
    const auto index = ChannelNameResolver::resolveChannelName(name, profile);
    if (!index || *index < 0 || *index > DMXConstants::maxChannel)
        return std::nullopt;
    return int(*index);
}

// Offsets depend on the mode the fixture is set to, so the library profile is never used without
// applying it. None when the library lacks the profile; callers then skip that fixture and carry
// on with the others.
std::optional<FixtureProfile> workingProfile(const SceneEditorPreviewContext& context, const PatchedFixture& fixture) {
    const auto found = context.profiles().find(fixture.profileId());
    if (found == context.profiles().end())
        return std::nullopt;
    return found->second.applyingMode(fixture.selectedModeId());
}

// One write of a channel at `offset` from the fixture's start address, in its own universe.
// Addresses outside a universe are dropped here (the engine would ignore them too).
template <typename Write>
void writeAt(const PatchedFixture& fixture, std::int64_t offset, Write&& write) {
    // The sum is 64-bit because the offset is, and it is narrowed to int only after the range
    // check, so a huge offset cannot wrap round into a valid address.
    const std::int64_t address = fixture.dmxAddress() + offset;
    if (address >= DMXConstants::minChannel && address <= DMXConstants::maxChannel)
        write(int(address), saturatingInt(fixture.universeIndex()));
}

// Every channel of the working profile; a count of 0 or below writes nothing.
template <typename Write>
void zeroFixture(const PatchedFixture& fixture, const FixtureProfile& profile, Write&& write) {
    // The cap bounds the loop however large a channel count the profile claims. The callback gets
    // only addresses and decides itself what to write; the callers here use it to hand remembered
    // values back.
    const std::int64_t count = std::min<std::int64_t>(profile.channelCount, DMXConstants::maxChannel);
    for (std::int64_t i = 0; i < count; ++i)
        writeAt(fixture, i, write);
}

// The slot's values at the step with palettes folded in and the references dropped; none
// when nothing is left to show.
std::optional<StepSlotValues> slotValuesAt(const SceneConfig& config, const std::string& slotName, int stepIndex,
                                           const PaletteCollection& palettes) {
    // The order matters: the palette ids must still be set when the resolver looks them up, and
    // they are reset before the emptiness test so that a leftover reference does not count as
    // something to show.
    StepSlotValues values = PaletteResolver::resolve(config.effectiveValues(slotName, stepIndex), palettes);
    values.colorPaletteId.reset();
    values.positionPaletteId.reset();
    values.goboPaletteId.reset();
    if (values.isEmpty())
        return std::nullopt;
    return values;
}

}  // namespace

SceneEditorPreviewCoordinator::SceneEditorPreviewCoordinator()
    : resolveValues_(&resolveSlotValues), resolveChannelIndex_(&channelIndexByName) {}

// An empty function restores the default resolver, so both members stay callable; calling an empty
// std::function would throw.
void SceneEditorPreviewCoordinator::setResolvers(SlotValueResolver values, ChannelIndexResolver channelIndex) {
    resolveValues_ = values ? std::move(values) : SlotValueResolver(&resolveSlotValues);
    resolveChannelIndex_ = channelIndex ? std::move(channelIndex) : ChannelIndexResolver(&channelIndexByName);
}

// The returned pointer is strong, so the context lives until the calling operation ends. It is
// null when the context is gone, a program plays or there is no engine, which is why callers
// dereference dmxEngine() without a check of their own.
std::shared_ptr<SceneEditorPreviewContext> SceneEditorPreviewCoordinator::liveContext() const {
    auto context = context_.lock();
    if (!context || context->activePlaybackConfigId() || !context->dmxEngine())
        return nullptr;
    return context;
}

// Must run before the write it belongs to. try_emplace keeps the first entry: a channel that held
// 100 and is previewed at 50 and then at 80 still has 100 on record.
void SceneEditorPreviewCoordinator::remember(DMXEngine& engine, int address, int universe) {
    before_.try_emplace({universe, address}, engine.getChannel(address, universe));
}

// Erasing on the way out means a channel reached twice, through two overlapping fixtures for
// example, is given back once, and that the next preview write records a fresh value.
std::optional<std::uint8_t> SceneEditorPreviewCoordinator::takeRemembered(int address, int universe) {
    const auto it = before_.find({universe, address});
    if (it == before_.end())
        return std::nullopt;
    const std::uint8_t value = it->second;
    before_.erase(it);
    return value;
}

void SceneEditorPreviewCoordinator::giveBack(DMXEngine& engine,
                                             const std::map<std::pair<int, int>, std::uint8_t>& values) {
    // The engine takes the channels of one universe per call, so the flat map is regrouped by
    // universe first.
    std::map<int, std::map<int, std::uint8_t>> byUniverse;
    for (const auto& [key, value] : values)
        byUniverse[key.first][key.second] = value;
    for (const auto& [universe, channels] : byUniverse)
        engine.setChannelsImmediately(channels, universe);
}

// Builds the step in two passes, first the resting values of every selected fixture, then the
// slots' own values on top, and only then hands the result to the engine. An index outside the
// step list returns before anything is remembered or written. A fade of zero, below zero or NaN
// takes the immediate path.
void SceneEditorPreviewCoordinator::previewStep(const SceneConfig& config, int stepIndex, double fadeSeconds) {
    const auto context = liveContext();
    if (!context || stepIndex < 0 || stepIndex >= int(config.steps.size()))
        return;
    DMXEngine& engine = *context->dmxEngine();
    const auto binding = context->sceneBinding(config.id);
    // Null stands for a program without a binding. The pointer refers to the local optional above,
    // which has to stay in scope while it is used.
    const SceneBinding* bindingPtr = binding ? &*binding : nullptr;
    // universe -> address -> value: what the step puts on stage, staged whole and then shown.
    std::map<int, std::map<int, std::uint8_t>> step;
    // A later call for the same address replaces the staged value, so the order of calls decides
    // who wins a shared channel. The engine itself stays untouched until staging is complete.
    const auto stage = [&](int address, int universe, std::uint8_t value) {
        remember(engine, address, universe);
        step[universe][address] = value;
    };
    // The step's fixtures start from rest, as in playback: what the step leaves unset sits at
    // the profile's default. Each pass goes in the patch's order, as playback's does: on a
    // channel two fixtures share, the later one wins and a value beats a rest.
    const auto slotFixtures = fixturesForSlots(config, bindingPtr, context->fixtures());
    std::vector<PatchedFixturePtr> resting;
    for (const auto& fixtures : slotFixtures)
        resting.insert(resting.end(), fixtures.begin(), fixtures.end());
    // Nulls go first because the loop below dereferences each entry. A fixture that sits in two
    // slots may appear twice, which is harmless: it stages the same resting bytes again.
    std::erase(resting, nullptr);
    sortInPatchOrder(resting);
    for (const auto& fixture : resting)
        if (const auto profile = workingProfile(*context, *fixture)) {
            const auto rest = profile->restingValues();
            for (std::size_t i = 0; i < rest.size(); ++i)
                writeAt(*fixture, std::int64_t(i), [&](int address, int universe) { stage(address, universe, rest[i]); });
        }

    const PaletteCollection palettes = context->paletteCollection();
    const auto stageConfig = context->stageConfig();
    // Values are collected here rather than staged directly, because the loop below runs slot by
    // slot in name order, while shared channels are settled by patch order across all slots.
    std::vector<std::pair<PatchedFixturePtr, std::map<int, std::uint8_t>>> valued;
    // Walks in step with config.fixtures and relies on one fixture list per slot in the same
    // order. The iterator has to advance before any continue, or the slots after an empty one
    // would get their neighbour's fixtures.
    auto played = slotFixtures.begin();
    for (const auto& [slotName, slot] : config.fixtures) {
        const auto& fixtures = *played++;
        const auto values = slotValuesAt(config, slotName, stepIndex, palettes);
        if (!values)
            continue;
        for (const auto& fixture : fixtures) {
            const auto profile = workingProfile(*context, *fixture);
            if (!profile)
                continue;
            const auto position = context->fixturePosition(fixture->id());
            valued.emplace_back(fixture, resolveValues_(*values, *profile, position ? &*position : nullptr,
                                                        stageConfig ? &*stageConfig : nullptr));
        }
    }
    // The sort is stable so that a fixture used by two slots keeps the slot order for its entries,
    // and the later slot's value wins.
    std::stable_sort(valued.begin(), valued.end(), [](const auto& a, const auto& b) { return patchedBefore(*a.first, *b.first); });
    for (const auto& [fixture, channels] : valued)
        for (const auto& [offset, value] : channels)
            writeAt(*fixture, offset, [&](int address, int universe) { stage(address, universe, value); });
    // Only the step's own channels change: whatever else is on stage, a fade included, goes on.
    if (fadeSeconds > 0) {
        // The callback is handed one universe's buffer at a time. A universe the step does not
        // reach returns early, neither written nor marked dirty.
        engine.beginTransition(fadeSeconds, [&](int universe, DMXUniverseBuffer& buffer) {
            const auto found = step.find(universe);
            if (found == step.end())
                return;
            for (const auto& [address, value] : found->second)
                buffer.writeChannelLocked(address, value);
            buffer.frameDataDirty = true;
        });
        return;
    }
    for (const auto& [universe, channels] : step)
        engine.setChannelsImmediately(channels, universe);
}

// Writes just the offsets the resolver returns, at once. Unlike previewStep it puts nothing to
// rest: a slot that sets only red leaves the fixture's other channels as they are on stage.
void SceneEditorPreviewCoordinator::previewSlot(const SceneConfig& config, const std::string& slotName,
                                                int stepIndex) {
    const auto context = liveContext();
    if (!context || stepIndex < 0 || stepIndex >= int(config.steps.size()))
        return;
    const auto slot = config.fixtures.find(slotName);
    if (slot == config.fixtures.end())
        return;
    const auto values = slotValuesAt(config, slotName, stepIndex, context->paletteCollection());
    if (!values)
        return;
    DMXEngine& engine = *context->dmxEngine();
    const auto binding = context->sceneBinding(config.id);
    const auto stage = context->stageConfig();
    for (const auto& fixture : fixturesForSlot(config, slotName, binding ? &*binding : nullptr, context->fixtures())) {
        const auto profile = workingProfile(*context, *fixture);
        if (!profile)
            continue;
        const auto position = context->fixturePosition(fixture->id());
        for (const auto& [offset, value] :
             resolveValues_(*values, *profile, position ? &*position : nullptr, stage ? &*stage : nullptr))
            writeAt(*fixture, offset, [&](int address, int universe) {
                remember(engine, address, universe);
                engine.setChannelLeavingMarks(address, value, universe);
            });
    }
}

// Needs no step, as the value comes straight from the caller. The name is resolved again for each
// fixture, since its offset depends on that fixture's profile and mode; a fixture without such a
// channel is skipped.
void SceneEditorPreviewCoordinator::previewChannel(const SceneConfig& config, const std::string& slotName,
                                                   const std::string& channelName, std::uint8_t value) {
    const auto context = liveContext();
    if (!context)
        return;
    const auto slot = config.fixtures.find(slotName);
    if (slot == config.fixtures.end())
        return;
    DMXEngine& engine = *context->dmxEngine();
    const auto binding = context->sceneBinding(config.id);
    for (const auto& fixture : fixturesForSlot(config, slotName, binding ? &*binding : nullptr, context->fixtures())) {
        const auto profile = workingProfile(*context, *fixture);
        if (!profile)
            continue;
        const auto offset = resolveChannelIndex_(channelName, *profile);
        if (!offset)
            continue;
        writeAt(*fixture, *offset, [&](int address, int universe) {
            remember(engine, address, universe);
            engine.setChannelLeavingMarks(address, value, universe);
        });
    }
}

// Visits every address of the slot's fixtures as they are bound now, and takeRemembered filters
// out those the preview never wrote. Entries of a fixture that has since left the slot stay in
// before_ until a full clear.
void SceneEditorPreviewCoordinator::clearSlot(const SceneConfig& config, const std::string& slotName) {
    const auto context = liveContext();
    if (!context)
        return;
    const auto slot = config.fixtures.find(slotName);
    if (slot == config.fixtures.end())
        return;
    DMXEngine& engine = *context->dmxEngine();
    const auto binding = context->sceneBinding(config.id);
    for (const auto& fixture : fixturesForSlot(config, slotName, binding ? &*binding : nullptr, context->fixtures()))
        if (const auto profile = workingProfile(*context, *fixture))
            zeroFixture(*fixture, *profile, [&](int address, int universe) {
                if (const auto value = takeRemembered(address, universe))
                    engine.setChannelLeavingMarks(address, *value, universe);
            });
}

// Without a solo slot in this program everything goes back. With one, the other slots go back and
// the solo slot is written again, while its entries stay in before_ so that a later clear can
// still return them.
void SceneEditorPreviewCoordinator::clearPreview(const SceneConfig& config) {
    const auto context = liveContext();
    if (!context) {
        before_.clear();  // a playing program owns the stage now; what was kept is stale
        return;
    }
    const auto solo = context->soloPreviewSlot();
    // A solo that belongs to another program counts as none, so it does not hold back any slot of
    // this one.
    const std::optional<std::string> excepted =
        solo && solo->configId == config.id ? std::make_optional(solo->slotName) : std::nullopt;
    DMXEngine& engine = *context->dmxEngine();
    if (!excepted) {
        // Everything the preview took goes back, also channels no slot reaches any more (a
        // slot removed, a binding changed).
        giveBack(engine, std::exchange(before_, {}));
        return;
    }
    const auto binding = context->sceneBinding(config.id);
    const auto slotFixtures = fixturesForSlots(config, binding ? &*binding : nullptr, context->fixtures());
    std::map<std::pair<int, int>, std::uint8_t> back;
    // Same parallel walk as in previewStep: the increment comes before the solo slot is skipped.
    auto played = slotFixtures.begin();
    for (const auto& [slotName, slot] : config.fixtures) {
        const auto& fixtures = *played++;
        if (slotName == *excepted)
            continue;
        for (const auto& fixture : fixtures)
            if (const auto profile = workingProfile(*context, *fixture))
                zeroFixture(*fixture, *profile, [&](int address, int universe) {
                    if (const auto value = takeRemembered(address, universe))
                        back[{universe, address}] = *value;
                });
    }
    giveBack(engine, back);
    // Has to follow giveBack: a channel the solo slot shares with another slot has just been
    // returned, and this call records it anew and shows the solo value on it again.
    previewSlot(config, solo->slotName, solo->stepIndex);
}

// Locks the context directly instead of using liveContext, so that channels are returned even when
// a program is already marked as playing. With no context or engine left, the entries are dropped
// unwritten.
void SceneEditorPreviewCoordinator::endPreview() {
    if (before_.empty())
        return;
    const auto context = context_.lock();
    DMXEngine* engine = context ? context->dmxEngine() : nullptr;
    const auto kept = std::exchange(before_, {});
    if (engine)
        giveBack(*engine, kept);
}

// A missing context runs the callback before this returns; otherwise the callback is handed to the
// context, which decides when it runs.
void SceneEditorPreviewCoordinator::syncLiveState(std::function<void()> done) {
    const auto context = context_.lock();
    if (!context) {
        if (done)
            done();
        return;
    }
    context->pushLiveStateToCloud(std::move(done));
}

}  // namespace velumbra
