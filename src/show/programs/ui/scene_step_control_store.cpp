/*
 * Reads and writes the values of one slot at one step of a scene program for the fixture controls.
 * A read lays the step's own values over the inherited ones and then fills in what the fixture
 * profile can derive, so the controls see a fuller picture than the document stores. A write
 * compares the edited picture with the one shown before and with the presented inheritance, and
 * stores only the slot's own differences. The field setters pair such a read and write through
 * edit(). The profile is cached, so setCell() or documentChanged() must follow a change of cell or
 * document.
 */
#include "show/programs/ui/scene_step_control_store.h"

#include "fixtures/library/channel_name_resolver.h"
#include "fixtures/library/fixture_manager.h"
#include "show/programs/playback/scene_editor_preview_coordinator.h"
#include "show/programs/semantic/slot_value_resolution.h"
#include "state/app_state.h"
#include "state/scene_config_sync_service.h"

#include <set>

namespace velumbra {

namespace stepslot {

// Single fields are replaced whole, while channels and features merge key by key. Base channels
// red 10 and green 20 under an overlay of green 50 give red 10 and green 50. An unset overlay
// field keeps the base value, so an overlay can add or replace but not clear.
StepSlotValues mergeValues(const StepSlotValues& base, const StepSlotValues& overlay) {
    StepSlotValues merged = base;
    if (overlay.color)
        merged.color = overlay.color;
    if (overlay.intensity)
        merged.intensity = overlay.intensity;
    if (overlay.aim)
        merged.aim = overlay.aim;
    if (overlay.colorPaletteId)
        merged.colorPaletteId = overlay.colorPaletteId;
    if (overlay.positionPaletteId)
        merged.positionPaletteId = overlay.positionPaletteId;
    if (overlay.goboPaletteId)
        merged.goboPaletteId = overlay.goboPaletteId;
    for (const auto& [key, byte] : overlay.channels)
        merged.channels[key] = byte;
    if (overlay.features) {
        auto features = base.features.value_or(std::map<std::string, FeatureValue>{});
        for (const auto& [key, value] : *overlay.features)
            features[key] = value;
        merged.features = std::move(features);
    }
    return merged;
}

// Fills gaps in a fixed order: stored values, then bytes resolved from them, then colour and
// intensity read back from the bytes, then resting bytes. Each stage adds only what is still
// absent. Without a profile, channel indices have no names, so the values return unchanged.
StepSlotValues presentedValues(StepSlotValues values, const FixtureProfile* profile, const FixturePosition* position,
                               const StageConfiguration* stage) {
    if (!profile)
        return values;
    const auto resolved = resolveSlotValues(values, *profile, position, stage);
    std::map<std::int64_t, std::string> keys;
    for (const auto& entry : ChannelNameResolver::availableChannelNames(*profile))
        keys.emplace(entry.index, entry.name);
    // Resolved bytes are keyed by channel index but stored ones by name; an index the profile has
    // no name for is skipped.
    for (const auto& [index, byte] : resolved) {
        const auto key = keys.find(index);
        if (key != keys.end())
            values.channels.emplace(key->second, byte);  // stored bytes win over resolved ones
    }
    // This must come before the resting bytes are added, or a dimmer at rest would look like a
    // chosen intensity. A dimmer byte of 51 gives 51 / 255 = 0.2.
    if (!values.intensity)
        if (const auto dimmer = values.channels.find("dimmer"); dimmer != values.channels.end())
            values.intensity = float(dimmer->second) / 255.0f;
    if (!values.color) {
        // Each component looks for its plain channel first and takes the laser one only if that is
        // absent.
        const auto component = [&](const char* plain, const char* laser) -> std::optional<std::uint8_t> {
            if (const auto found = values.channels.find(plain); found != values.channels.end())
                return found->second;
            if (const auto found = values.channels.find(laser); found != values.channels.end())
                return found->second;
            return std::nullopt;
        };
        const auto r = component("red", "laserRed");
        const auto g = component("green", "laserGreen");
        const auto b = component("blue", "laserBlue");
        // All three components are needed; with red and green but no blue the colour stays unset.
        if (r && g && b)
            values.color = RGBColor{*r, *g, *b};
    }
    // The channels the slot leaves unset show the bytes they go out at: the resting ones, as
    // the editor's preview and playback send them.
    const auto rest = profile->restingValues();
    for (const auto& [index, key] : keys)
        if (index >= 0 && std::size_t(index) < rest.size())
            values.channels.emplace(key, rest[std::size_t(index)]);
    return values;
}

namespace {

template <typename T>
std::optional<T> differing(const std::optional<T>& value, const std::optional<T>& baseline) {
    // Gives the value only if it is set and departs from the baseline: 0.5 against 0.8 or against
    // nothing gives 0.5, while 0.5 against 0.5 gives nothing.
    return value && (!baseline || !(*value == *baseline)) ? value : std::nullopt;
}

// What `after` sets anew compared with `before` lands in `own`; what it cleared leaves `own`.
template <typename T>
void carryEdit(std::optional<T>& own, const std::optional<T>& before, const std::optional<T>& after) {
    // A value equal before and after leaves `own` alone. That keeps an inherited or derived value,
    // which was merely on show, from being copied into the step.
    if (!after)
        own.reset();
    else if (!before || !(*after == *before))
        own = after;
}

}  // namespace

// Reduces values to what must be stored on top of the baseline. A field that is unset here but set
// in the baseline leaves no trace, so the baseline's value shows through again.
StepSlotValues differingValues(const StepSlotValues& value, const StepSlotValues& baseline) {
    StepSlotValues own;
    own.color = differing(value.color, baseline.color);
    own.intensity = differing(value.intensity, baseline.intensity);
    own.aim = differing(value.aim, baseline.aim);
    own.colorPaletteId = differing(value.colorPaletteId, baseline.colorPaletteId);
    own.positionPaletteId = differing(value.positionPaletteId, baseline.positionPaletteId);
    own.goboPaletteId = differing(value.goboPaletteId, baseline.goboPaletteId);
    for (const auto& [key, byte] : value.channels) {
        const auto found = baseline.channels.find(key);
        if (found == baseline.channels.end() || found->second != byte)
            own.channels[key] = byte;
    }
    if (value.features) {
        std::map<std::string, FeatureValue> features;
        for (const auto& [key, feature] : *value.features) {
            // The blank iterator merely gives both branches one type. The test below checks
            // baseline.features first, so it is never compared.
            const auto found = baseline.features ? baseline.features->find(key) : decltype(baseline.features->end()){};
            if (!baseline.features || found == baseline.features->end() || !(found->second == feature))
                features[key] = feature;
        }
        // With nothing differing, features stay unset instead of becoming an empty map, so they do
        // not count as content of the slot.
        if (!features.empty())
            own.features = std::move(features);
    }
    return own;
}

// Turns an edit of the presented picture into the slot's new stored values. Say dimmer 100 is
// inherited and nothing is stored: an edit to 150 differs from `before` and is stored. An edit
// back to 100 is carried over too, but equals the baseline and is dropped, so the slot inherits
// again.
StepSlotValues editedOwnValues(const StepSlotValues& own, const StepSlotValues& before, const StepSlotValues& after,
                               const StepSlotValues& baseline) {
    StepSlotValues next = own;
    carryEdit(next.color, before.color, after.color);
    carryEdit(next.intensity, before.intensity, after.intensity);
    carryEdit(next.aim, before.aim, after.aim);
    carryEdit(next.colorPaletteId, before.colorPaletteId, after.colorPaletteId);
    carryEdit(next.positionPaletteId, before.positionPaletteId, after.positionPaletteId);
    carryEdit(next.goboPaletteId, before.goboPaletteId, after.goboPaletteId);
    // A key that was on show and is now gone was removed by the edit, so the slot's own byte goes
    // as well.
    for (const auto& [key, byte] : before.channels)
        if (!after.channels.count(key))
            next.channels.erase(key);
    // Bytes that did not change are passed over, which keeps the many derived and resting bytes
    // out of the step.
    for (const auto& [key, byte] : after.channels) {
        const auto found = before.channels.find(key);
        if (found == before.channels.end() || found->second != byte)
            next.channels[key] = byte;
    }
    // Clearing the features as a whole drops all the slot's own ones; otherwise removals and
    // changes are carried key by key, as for channels.
    if (!after.features) {
        next.features.reset();
    } else {
        auto features = next.features.value_or(std::map<std::string, FeatureValue>{});
        if (before.features)
            for (const auto& [key, value] : *before.features)
                if (!after.features->count(key))
                    features.erase(key);
        for (const auto& [key, value] : *after.features) {
            const auto found = before.features ? before.features->find(key) : decltype(before.features->end()){};
            if (!before.features || found == before.features->end() || !(found->second == value))
                features[key] = value;
        }
        next.features = features.empty() ? std::nullopt : std::optional(std::move(features));
    }
    // The final pass also drops own values that were stored earlier and now match the baseline.
    return differingValues(next, baseline);
}

namespace {

// Only the first id bound to the slot is considered. If it is not among the fixtures, or is
// disabled where that matters, the first enabled fixture with the slot's profile stands in. The
// result is null if the program lacks the slot or no fixture fits.
PatchedFixturePtr slotFixture(const SceneConfig& config, const std::string& slotName, const SceneBinding* binding,
                              const std::vector<PatchedFixturePtr>& fixtures, bool boundMayBeDisabled) {
    const auto slot = config.fixtures.find(slotName);
    if (slot == config.fixtures.end())
        return nullptr;
    if (binding) {
        const auto list = binding->slotBindings.find(slotName);
        if (list != binding->slotBindings.end() && !list->second.empty())
            for (const auto& fixture : fixtures)
                if (fixture->id() == list->second.front() && (boundMayBeDisabled || fixture->isEnabled()))
                    return fixture;
    }
    for (const auto& fixture : fixtures)
        if (fixture->profileId() == slot->second.profileId && fixture->isEnabled())
            return fixture;
    return nullptr;
}

}  // namespace

// A disabled bound fixture is passed over here in favour of an enabled one with the same profile.
PatchedFixturePtr boundFixture(const SceneConfig& config, const std::string& slotName, const SceneBinding* binding,
                               const std::vector<PatchedFixturePtr>& fixtures) {
    return slotFixture(config, slotName, binding, fixtures, false);
}

// Unlike boundFixture(), this keeps to the bound fixture even when it is disabled.
PatchedFixturePtr rawFaderFixture(const SceneConfig& config, const std::string& slotName, const SceneBinding* binding,
                                  const std::vector<PatchedFixturePtr>& fixtures) {
    return slotFixture(config, slotName, binding, fixtures, true);
}

}  // namespace stepslot

// The document is held by reference and must outlive the store. slotProfile() reads state_, doc_
// and slotName_, so profile_ has to be declared after them in the class.
SceneStepControlStore::SceneStepControlStore(AppState& state, matrix::GridDocument& document, int stepIndex,
                                             std::string slotName, Callbacks callbacks, QObject* parent)
    : FixtureControlStore(parent),
      state_(state),
      doc_(document),
      stepIndex_(stepIndex),
      slotName_(std::move(slotName)),
      callbacks_(std::move(callbacks)),
      profile_(slotProfile()) {}

void SceneStepControlStore::setCell(int stepIndex, std::string slotName) {
    stepIndex_ = stepIndex;
    slotName_ = std::move(slotName);
    documentChanged();
}

// The slot may have gained another profile or mode, so the cached profile is looked up again
// before listeners hear of the change and read values through it.
void SceneStepControlStore::documentChanged() {
    profile_ = slotProfile();
    emit changed();
}

// Returns a copy with the slot's mode applied, or nothing if the slot or its profile id is
// unknown. In that case present() passes values through unfilled.
std::optional<FixtureProfile> SceneStepControlStore::slotProfile() const {
    const auto slot = doc_.config.fixtures.find(slotName_);
    if (slot == doc_.config.fixtures.end())
        return std::nullopt;
    const auto& profiles = state_.fixtureManager().profiles();
    const auto found = profiles.find(slot->second.profileId);
    if (found == profiles.end())
        return std::nullopt;
    return found->second.applyingMode(slot->second.modeId);
}

StepSlotValues SceneStepControlStore::inheritedValues() const {
    return doc_.config.inheritedValues(slotName_, stepIndex_).value_or(StepSlotValues());
}

StepSlotValues SceneStepControlStore::present(const StepSlotValues& values) const {
    if (!profile_)
        return values;
    const auto fixture = stepslot::boundFixture(doc_.config, slotName_,
                                                state_.sceneConfigSyncManager().binding(doc_.config.id),
                                                state_.fixtures());
    // The layout is kept in a local because the position and the stage configuration are passed on
    // as pointers into it.
    const StageLayout layout = state_.activeStageLayout();
    const FixturePosition* position = nullptr;
    if (fixture)
        if (const auto found = layout.fixturePositions.find(fixture->id()); found != layout.fixturePositions.end())
            position = &found->second;
    return stepslot::presentedValues(values, &*profile_, position, &layout.stageConfig);
}

// Merging comes before presenting. If the own values were presented first, their resting bytes
// would cover the inherited ones. A step index out of range gives empty values.
StepSlotValues SceneStepControlStore::slotValues() const {
    if (stepIndex_ < 0 || stepIndex_ >= int(doc_.config.steps.size()))
        return StepSlotValues();
    const auto& values = doc_.config.steps[std::size_t(stepIndex_)].values;
    const auto own = values.find(slotName_);
    return present(stepslot::mergeValues(inheritedValues(), own == values.end() ? StepSlotValues() : own->second));
}

void SceneStepControlStore::setSlotValues(const StepSlotValues& value) {
    if (stepIndex_ < 0 || stepIndex_ >= int(doc_.config.steps.size()))
        return;
    // The inherited values are presented in the same way as the edited ones, so a byte that
    // inheritance alone already yields compares equal and is not stored.
    const StepSlotValues baseline = present(inheritedValues());
    // Taken before the document is written, since both the comparison and the preview loop below
    // need the old picture.
    const StepSlotValues before = slotValues();
    auto& values = doc_.config.steps[std::size_t(stepIndex_)].values;
    const auto found = values.find(slotName_);
    const StepSlotValues own = stepslot::editedOwnValues(found == values.end() ? StepSlotValues() : found->second,
                                                         before, value, baseline);
    // A slot with nothing of its own gets no entry in the step and purely inherits.
    if (own.isEmpty())
        values.erase(slotName_);
    else
        values[slotName_] = own;
    if (callbacks_.onDirty)
        callbacks_.onDirty();
    // The document already holds the edit here. Only new or changed bytes are sent; a removed key,
    // or a colour change that touches no byte, is left to the refresh callback.
    for (const auto& [key, byte] : value.channels) {
        const auto old = before.channels.find(key);
        if (old == before.channels.end() || old->second != byte)
            state_.editorPreview().previewChannel(doc_.config, slotName_, key, byte);
    }
    if (callbacks_.onRefreshPreview)
        callbacks_.onRefreshPreview();
    emit changed();
}

// Runs the change once, at once, on a fresh read, which is why setters may move their arguments
// inside the lambda.
template <typename Edit>
void SceneStepControlStore::edit(Edit&& change) {
    StepSlotValues value = slotValues();
    change(value);
    setSlotValues(value);
}

const ControlChannels& SceneStepControlStore::channels() const {
    // The result refers to read_, so the next call overwrites what an earlier caller still refers
    // to.
    read_ = slotValues();
    return read_.channels;
}
// Replaces the whole set: a key left out loses its own byte, and the next read may fill it again
// from inheritance or the profile.
void SceneStepControlStore::setChannels(ControlChannels channels) {
    edit([&](StepSlotValues& v) { v.channels = std::move(channels); });
}
std::optional<RGBColor> SceneStepControlStore::color() const { return slotValues().color; }
namespace {

// Channel bytes stored explicitly for the slot at the step, its own or inherited: these play
// over a colour or intensity, so a card that sets one must carry them along.
std::set<std::string> explicitChannelKeys(const SceneConfig& config, int stepIndex, const std::string& slotName) {
    // Read from the document rather than from slotValues(), where derived and resting bytes could
    // no longer be told from explicit ones.
    std::set<std::string> keys;
    if (const auto inherited = config.inheritedValues(slotName, stepIndex))
        for (const auto& [key, byte] : inherited->channels)
            keys.insert(key);
    const auto& values = config.steps[std::size_t(stepIndex)].values;
    if (const auto own = values.find(slotName); own != values.end())
        for (const auto& [key, byte] : own->second.channels)
            keys.insert(key);
    return keys;
}

// A colour or intensity picked on a card rules the channel bytes it drives: explicit bytes
// for them (a new slot's white and dimmer 200, say) follow it, or go with it when it is
// cleared, so they cannot play over what the card shows, here or in the steps that inherit.
// Bytes the presentation merely derived stay out of the step.
void alignChannels(StepSlotValues& values, const FixtureProfile& profile, const ChannelValues& driven, bool cleared,
                   const std::set<std::string>& explicitKeys) {
    for (const auto& entry : ChannelNameResolver::availableChannelNames(profile)) {
        // `driven` is keyed by index and the explicit keys by name, so walking the profile's names
        // joins them. With white and dimmer explicit and only the dimmer driven, the dimmer
        // changes and white stays.
        const auto value = driven.find(entry.index);
        if (value == driven.end() || !explicitKeys.count(entry.name))
            continue;
        if (cleared)
            values.channels.erase(entry.name);
        else
            values.channels[entry.name] = value->second;
    }
}

}  // namespace

void SceneStepControlStore::setColor(std::optional<RGBColor> color) {
    edit([&](StepSlotValues& v) {
        v.color = color;
        // When the colour is cleared, black merely supplies the channels to look at; their bytes
        // are erased, not set to 0. Without a profile only the colour field changes.
        if (profile_)
            alignChannels(v, *profile_, ChannelNameResolver::colorValues(*profile_, color.value_or(RGBColor{0, 0, 0})), !color,
                          explicitChannelKeys(doc_.config, stepIndex_, slotName_));
    });
}
std::optional<float> SceneStepControlStore::intensity() const { return slotValues().intensity; }
void SceneStepControlStore::setIntensity(std::optional<float> intensity) {
    edit([&](StepSlotValues& v) {
        // The clamped value is what gets stored, and the channel bytes below are worked out from
        // it, so the two agree.
        v.intensity = intensity ? std::optional(clampedUnitIntensity(*intensity)) : std::nullopt;
        if (profile_)
            alignChannels(v, *profile_, ChannelNameResolver::intensityValues(*profile_, v.intensity.value_or(0.0f)), !v.intensity,
                          explicitChannelKeys(doc_.config, stepIndex_, slotName_));
    });
}
std::optional<ControlFeatures> SceneStepControlStore::features() const { return slotValues().features; }
void SceneStepControlStore::setFeatures(std::optional<ControlFeatures> features) {
    edit([&](StepSlotValues& v) { v.features = std::move(features); });
}
PaletteStore* SceneStepControlStore::paletteStore() const { return &state_.paletteStore(); }
std::optional<std::string> SceneStepControlStore::colorPaletteId() const { return slotValues().colorPaletteId; }
// Passing nothing drops the slot's own palette, and an inherited one shows again. The position and
// gobo setters work alike.
void SceneStepControlStore::setColorPaletteId(std::optional<std::string> id) {
    edit([&](StepSlotValues& v) { v.colorPaletteId = std::move(id); });
}
std::optional<std::string> SceneStepControlStore::positionPaletteId() const { return slotValues().positionPaletteId; }
void SceneStepControlStore::setPositionPaletteId(std::optional<std::string> id) {
    edit([&](StepSlotValues& v) { v.positionPaletteId = std::move(id); });
}
std::optional<std::string> SceneStepControlStore::goboPaletteId() const { return slotValues().goboPaletteId; }
void SceneStepControlStore::setGoboPaletteId(std::optional<std::string> id) {
    edit([&](StepSlotValues& v) { v.goboPaletteId = std::move(id); });
}

}  // namespace velumbra
