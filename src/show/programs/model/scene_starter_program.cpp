/*
 * Builds ready-made programs and fits existing ones to a rig. Slots come first, each name checked
 * against those already in the program; then the steps get their values by walking the slots, so
 * that order must stay. Without a usable profile the builders give no program rather than an empty
 * one. Profiles are picked by category and, within one, by the map's key order, which makes the
 * choice repeatable.
 */
#include "show/programs/model/scene_config.h"

#include <QString>
#include <QTextBoundaryFinder>
#include <QUuid>

#include <algorithm>

namespace velumbra {

namespace {

// The first `count` characters as the user sees them (grapheme clusters), not bytes.
QString firstGraphemes(const QString& text, int count) {
    // A letter built from several code units counts as one, so the cut doesn't split it. A text
    // with fewer than count comes back whole.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int taken = 0;
    while (taken < count && finder.toNextBoundary() != -1)
        ++taken;
    return taken < count ? text : text.left(finder.position());
}

const FixtureProfile* starterProfile(const std::map<std::string, FixtureProfile>& profiles) {
    // Category outranks key order: a par light is taken even if an LED bar comes earlier in the
    // map. With neither, the first profile of the map serves.
    for (const FixtureCategory wanted : {FixtureCategory::parLight, FixtureCategory::ledBar})
        for (const auto& [id, profile] : profiles)
            if (profile.category == wanted)
                return &profile;
    return profiles.empty() ? nullptr : &profiles.begin()->second;
}

const FixtureProfile* firstOfCategory(const std::map<std::string, FixtureProfile>& profiles, FixtureCategory wanted) {
    for (const auto& [id, profile] : profiles)
        if (profile.category == wanted)
            return &profile;
    return nullptr;
}

StepSlotValues starterValues(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return StepSlotValues(RGBColor{r, g, b}, 1.0f);
}

SceneStep starterStep(int number, std::int64_t fadeMs, std::int64_t holdMs, StepTrackingMode mode) {
    return SceneStep(newSceneProgramId(), "Step " + std::to_string(number), fadeMs, holdMs, {}, mode);
}

}  // namespace

// Steps get their ids here too. Merging two edits matches steps by id, so each step needs its own.
std::string newSceneProgramId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

SceneStep firstSceneStep() {
    return SceneStep(newSceneProgramId(), std::string("Step 1"), 0, 2000);
}

// “LED Par” gives “ledpar”, then “ledpar2” and “ledpar3” once the earlier ones are taken. Nothing
// is reserved: the caller must add the slot before asking for another name.
std::string freeSlotName(const SceneConfig& config, const std::string& profileName) {
    QString base = QString::fromStdString(profileName).toLower();
    base.remove(QLatin1Char(' '));
    const std::string name = firstGraphemes(base, 20).toStdString();
    if (!config.fixtures.count(name))
        return name;
    // The number goes on after the cut, so a name can be longer than 20 characters.
    for (int suffix = 2;; ++suffix) {
        std::string candidate = name + std::to_string(suffix);
        if (!config.fixtures.count(candidate))
            return candidate;
    }
}

SceneConfig SceneConfig::fittedToRig(const std::map<std::string, FixtureProfile>& library,
                                     const std::map<std::string, FixtureProfile>& rig) const {
    SceneConfig fitted = *this;
    if (rig.empty())
        return fitted;
    for (auto& [name, slot] : fitted.fixtures) {
        if (rig.count(slot.profileId))
            continue;
        const FixtureProfile* chosen = nullptr;
        // A profile missing from the library has no known category, so its slot goes straight to
        // the fallbacks below.
        if (const auto own = library.find(slot.profileId); own != library.end())
            chosen = firstOfCategory(rig, own->second.category);
        for (const FixtureCategory fallback : {FixtureCategory::parLight, FixtureCategory::ledBar})
            if (!chosen)
                chosen = firstOfCategory(rig, fallback);
        // With no match the slot keeps its profile and mode, and the other slots are still fitted.
        if (!chosen)
            continue;
        slot.profileId = chosen->id;
        slot.modeId.reset();  // a mode of the old profile means nothing to the new one
    }
    return fitted;
}

std::optional<SceneConfig> SceneConfig::starterProgram(const std::string& name,
                                                       const std::map<std::string, FixtureProfile>& profiles,
                                                       StarterPattern pattern, double now) {
    const FixtureProfile* profile = starterProfile(profiles);
    if (!profile)
        return std::nullopt;
    SceneConfig config;
    config.id = newSceneProgramId();
    config.name = name;
    config.steps = {firstSceneStep()};
    config.createdAt = config.updatedAt = now;
    const int slotCount = pattern == StarterPattern::solid ? 1 : pattern == StarterPattern::colorCycle ? 2 : 3;
    // The name is worked out before the new entry exists, so each round sees the slots of the
    // rounds before and moves on to the next free number.
    for (int i = 0; i < slotCount; ++i)
        config.fixtures[freeSlotName(config, profile->name)] = SceneFixtureSlot(profile->id, std::nullopt, 1);

    switch (pattern) {
    case StarterPattern::solid:
        config.steps[0].values[config.fixtures.begin()->first] = starterValues(255, 0, 0);
        break;
    case StarterPattern::colorCycle: {
        // The first step is there already, so this adds steps 2, 3 and 4.
        while (config.steps.size() < 4)
            config.steps.push_back(starterStep(int(config.steps.size()) + 1, 1000, 1000, StepTrackingMode::track));
        const StepSlotValues cycle[] = {starterValues(255, 0, 0), starterValues(0, 255, 0), starterValues(0, 0, 255),
                                        starterValues(255, 255, 0)};
        for (std::size_t step = 0; step < 4; ++step)
            for (const auto& [slot, unused] : config.fixtures)
                config.steps[step].values[slot] = cycle[step];
        config.loop = true;
        break;
    }
    case StarterPattern::chase: {
        // One step for each slot, so the walk below can't run past the last step.
        while (config.steps.size() < config.fixtures.size())
            config.steps.push_back(starterStep(int(config.steps.size()) + 1, 100, 300, StepTrackingMode::block));
        std::size_t step = 0;
        for (const auto& [slot, unused] : config.fixtures) {  // std::map: ascending by character code
            // Block keeps the white of the slot before from tracking on, so each step lights its
            // own slot alone. The added steps have this mode already; the first one gets it here.
            config.steps[step].trackingMode = StepTrackingMode::block;
            config.steps[step].values = {{slot, starterValues(255, 255, 255)}};
            ++step;
        }
        config.loop = true;
        break;
    }
    }
    return config;
}

std::optional<SceneConfig> SceneConfig::rigColorCycle(const std::string& name,
                                                      const std::map<std::string, FixtureProfile>& profiles,
                                                      const std::map<std::string, std::int64_t>& rigCounts,
                                                      double now) {
    SceneConfig config;
    config.id = newSceneProgramId();
    config.name = name;
    config.createdAt = config.updatedAt = now;
    // One slot for each profile, standing for all its fixtures: a count of 6 gives one slot with
    // count 6. Unknown profiles and counts below 1 are passed over.
    for (const auto& [profileId, count] : rigCounts) {
        const auto profile = profiles.find(profileId);
        if (profile == profiles.end() || count < 1)
            continue;
        config.fixtures[freeSlotName(config, profile->second.name)] = SceneFixtureSlot(profileId, std::nullopt, count);
    }
    if (config.fixtures.empty())
        return std::nullopt;
    config.steps = {firstSceneStep()};
    while (config.steps.size() < 4)
        config.steps.push_back(starterStep(int(config.steps.size()) + 1, 1000, 1000, StepTrackingMode::track));
    const StepSlotValues cycle[] = {starterValues(255, 0, 0), starterValues(0, 255, 0), starterValues(0, 0, 255),
                                    starterValues(255, 255, 0)};
    // The slots were made from profiles found in the map, so at() below finds each of them.
    for (const auto& [slot, fixtureSlot] : config.fixtures) {
        // A fixture without colour mixing (a white LED strobe, a dimmer) shows its white
        // channels full in every step: a colour it cannot mix would leave it dark.
        const FixtureProfile profile = profiles.at(fixtureSlot.profileId).applyingMode(std::nullopt);
        const bool mixes = profile.capabilities().colorMode != FixtureCapabilities::ColorMode::none;
        // Stays empty for a fixture without white channels, which then gets just the white colour
        // at full intensity.
        std::map<std::string, std::uint8_t> whites;
        for (const ChannelDefinition& channel : profile.channels())
            if (channel.type == ChannelType::white)
                whites[channel.name] = 255;
        // whites is used only for fixtures that don't mix; they get the same values in all four
        // steps, while the others go through red, green, blue and yellow.
        for (std::size_t step = 0; step < 4; ++step)
            config.steps[step].values[slot] = mixes ? cycle[step] : StepSlotValues(RGBColor{255, 255, 255}, 1.0f, whites);
    }
    config.loop = true;
    return config;
}

}  // namespace velumbra
