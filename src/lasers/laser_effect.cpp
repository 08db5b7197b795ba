/*
 * Supplies the fixed laser effects and what is needed to show, store and compare them. An effect
 * is a list of timed steps, and a step may leave pattern, colour, rotation or size unset. The
 * built-in effects sit in one table that is created on first use and never changed; lookups by id
 * or category return copies, while the named accessors return references into the table by
 * position, so its order matters. The JSON readers and writers must use the same keys, and the
 * hashes take in the same fields as the JSON.
 */
#include "lasers/laser_effect.h"

#include "model/hashing.h"

namespace velumbra {

// The returned view points at a string literal and stays valid for the whole run. There is no
// default branch, so compilers that check switches over enums can report a category added without
// a text here.
std::string_view displayName(LaserEffectCategory category) {
    switch (category) {
    case LaserEffectCategory::beamShow: return "Beam Shows";
    case LaserEffectCategory::tunnel: return "Tunnels";
    case LaserEffectCategory::aerial: return "Aerial";
    case LaserEffectCategory::strobe: return "Strobe";
    case LaserEffectCategory::chase: return "Chase";
    case LaserEffectCategory::ambient: return "Ambient";
    case LaserEffectCategory::impact: return "Impact";
    }
    // Reached only by a value that is none of the listed categories, such as a number cast to the
    // enum; the caller then gets an empty view.
    return {};
}

std::string_view description(LaserEffectCategory category) {
    switch (category) {
    case LaserEffectCategory::beamShow: return "Dynamic rotating beam effects";
    case LaserEffectCategory::tunnel: return "Immersive tunnel patterns";
    case LaserEffectCategory::aerial: return "Wide aerial beam effects";
    case LaserEffectCategory::strobe: return "High-energy flash effects";
    case LaserEffectCategory::chase: return "Pattern chase sequences";
    case LaserEffectCategory::ambient: return "Slow atmospheric looks";
    case LaserEffectCategory::impact: return "High-impact moment effects";
    }
    return {};
}

std::string_view iconName(LaserEffectCategory category) {
    switch (category) {
    case LaserEffectCategory::beamShow: return "rays";
    case LaserEffectCategory::tunnel: return "cylinder";
    case LaserEffectCategory::aerial: return "wind";
    case LaserEffectCategory::strobe: return "bolt";
    case LaserEffectCategory::chase: return "arrow.right.circle";
    case LaserEffectCategory::ambient: return "moon.stars";
    case LaserEffectCategory::impact: return "burst";
    }
    return {};
}

// Fills every field, so the step depends on nothing set by the steps before it. The values are
// passed by position, and the neighbouring numbers convert to each other, so a changed field order
// in the struct could go wrong without an error.
LaserEffectStep LaserEffectStep::full(std::string patternId, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                      float rotation, float size, std::int64_t durationMs, std::int64_t transitionMs) {
    return {std::move(patternId), r, g, b, rotation, size, durationMs, transitionMs};
}

// Leaves pattern, rotation and size unset, which is different from setting them to 0: the step
// states a colour and says nothing about the rest. color(0, 0, 0, 100, 0) is thus a dark step of
// 100 ms that names no pattern.
LaserEffectStep LaserEffectStep::color(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::int64_t durationMs,
                                       std::int64_t transitionMs) {
    return {std::nullopt, r, g, b, std::nullopt, std::nullopt, durationMs, transitionMs};
}

// The counterpart of color: only the pattern is named and all three colour components stay unset.
LaserEffectStep LaserEffectStep::pattern(std::string patternId, std::int64_t durationMs, std::int64_t transitionMs) {
    return {std::move(patternId), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, durationMs,
            transitionMs};
}

// Length of one pass, with the transition of the last step included and looping ignored.
// "beam-sweep" has three steps of 1000 + 500 ms and gives 4500; an effect without steps gives 0.
std::int64_t LaserEffect::totalDurationMs() const {
    std::int64_t total = 0;
    for (const auto& step : steps)
        total += step.durationMs + step.transitionMs;
    return total;
}

// Unset rotation and size get no key at all, so a reader can tell "not set" from 0.
void to_json(Json& j, const LaserEffectStep& step) {
    j = Json::object();
    putOptional(j, "patternId", step.patternId);
    putOptional(j, "colorR", step.colorR);
    putOptional(j, "colorG", step.colorG);
    putOptional(j, "colorB", step.colorB);
    // Widening 0.2f to a double would make it print as 0.20000000298023224, hence the helper in
    // place of a direct assignment.
    if (step.rotation)
        j["rotation"] = shortestFloatJson(*step.rotation, "rotation");
    if (step.size)
        j["size"] = shortestFloatJson(*step.size, "size");
    // Written even when 0, because from_json requires both times.
    j["durationMs"] = step.durationMs;
    j["transitionMs"] = step.transitionMs;
}

// Reads into a local step and moves it over at the end, so an exception on the way leaves the
// caller's step as it was.
void from_json(const Json& j, LaserEffectStep& step) {
    LaserEffectStep s;
    s.patternId = optionalField<std::string>(j, "patternId");
    s.colorR = optionalField<std::uint8_t>(j, "colorR");
    s.colorG = optionalField<std::uint8_t>(j, "colorG");
    s.colorB = optionalField<std::uint8_t>(j, "colorB");
    s.rotation = optionalField<float>(j, "rotation");
    s.size = optionalField<float>(j, "size");
    // The times are required, unlike the fields above: a step may omit what it shows but not how
    // long it lasts.
    s.durationMs = requireField<std::int64_t>(j, "durationMs");
    s.transitionMs = requireField<std::int64_t>(j, "transitionMs");
    step = std::move(s);
}

// All six keys are written without condition, since the reader below requires each of them. The
// steps go through the step conversion above, one array element per step.
void to_json(Json& j, const LaserEffect& effect) {
    j = Json::object();
    j["id"] = effect.id;
    j["name"] = effect.name;
    j["category"] = effect.category;
    j["steps"] = effect.steps;
    j["isLooping"] = effect.isLooping;
    j["description"] = effect.description;
}

// Uses the same local copy as the step reader, so a failure in the middle of the step list does
// not leave an effect with a new name and old steps.
void from_json(const Json& j, LaserEffect& effect) {
    LaserEffect e;
    e.id = requireField<std::string>(j, "id");
    e.name = requireField<std::string>(j, "name");
    e.category = requireField<LaserEffectCategory>(j, "category");
    e.steps = requireField<std::vector<LaserEffectStep>>(j, "steps");
    e.isLooping = requireField<bool>(j, "isLooping");
    e.description = requireField<std::string>(j, "description");
    effect = std::move(e);
}

namespace LaserEffectsLibrary {
namespace {

using C = LaserEffectCategory;
using S = LaserEffectStep;

// Owns the built-in effects. The accessors at the end of the namespace address them by position,
// so an entry inserted or moved in the middle makes the later ones return the wrong effect;
// appending keeps them right.
struct Library {
    std::vector<LaserEffect> effects;

    Library() {
        // Only the two impact effects do not loop. "build-up" shortens its steps from 700 to 100
        // ms, 2000 in all, as its size grows from 0.2 to 1.0. The strobes get their flashes from
        // black colour steps between the lit ones, so removing those would leave steady light.
        effects = {
            {"beam-sweep", "Beam Sweep", C::beamShow,
             {S::full("fan", 255, 0, 0, 0.2f, 0.7f, 1000, 500), S::full("fan", 0, 255, 0, 0.8f, 0.7f, 1000, 500),
              S::full("fan", 0, 0, 255, 0.2f, 0.7f, 1000, 500)},
             true, "Sweeping colored beams"},
            {"fan-rotation", "Fan Rotation", C::beamShow,
             {S::full("fan", 0, 255, 0, 0.3f, 0.6f, 2000, 200), S::full("fan", 0, 255, 0, 0.7f, 0.6f, 2000, 200)},
             true, "Continuously rotating fan beams"},
            {"rainbow-beams", "Rainbow Beams", C::beamShow,
             {S::color(255, 0, 0, 400, 100), S::color(255, 127, 0, 400, 100), S::color(255, 255, 0, 400, 100),
              S::color(0, 255, 0, 400, 100), S::color(0, 255, 255, 400, 100), S::color(0, 0, 255, 400, 100),
              S::color(255, 0, 255, 400, 100)},
             true, "Cycling through rainbow colors"},
            {"tunnel-pulse", "Tunnel Pulse", C::tunnel,
             {S::full("tunnel", 0, 255, 0, 0.5f, 0.3f, 500, 300), S::full("tunnel", 0, 255, 0, 0.5f, 0.8f, 500, 300)},
             true, "Expanding and contracting tunnel"},
            {"tunnel-color", "Tunnel Color", C::tunnel,
             {S::full("tunnel", 255, 0, 0, 0.4f, 0.6f, 800, 400), S::full("tunnel", 0, 0, 255, 0.6f, 0.6f, 800, 400),
              S::full("tunnel", 0, 255, 0, 0.4f, 0.6f, 800, 400)},
             true, "Color-changing rotating tunnel"},
            {"aerial-fan", "Aerial Fan", C::aerial,
             {S::full("fan", 0, 255, 0, 0.35f, 0.9f, 3000, 500), S::full("fan", 0, 255, 0, 0.65f, 0.9f, 3000, 500)},
             true, "Wide aerial fan sweeps"},
            {"wide-sweep", "Wide Sweep", C::aerial,
             {S::full("line", 255, 255, 255, 0.1f, 1.0f, 2000, 1000),
              S::full("line", 255, 255, 255, 0.9f, 1.0f, 2000, 1000)},
             true, "Slow wide beam sweeps"},
            {"strobe-chase", "Strobe Chase", C::strobe,
             {S::full("line", 255, 255, 255, 0.5f, 0.5f, 50, 0), S::color(0, 0, 0, 100, 0),
              S::full("circle", 255, 255, 255, 0.5f, 0.5f, 50, 0), S::color(0, 0, 0, 100, 0),
              S::full("triangle", 255, 255, 255, 0.5f, 0.5f, 50, 0), S::color(0, 0, 0, 100, 0)},
             true, "Fast pattern strobing"},
            {"color-strobe", "Color Strobe", C::strobe,
             {S::color(255, 0, 0, 50, 0), S::color(0, 0, 0, 50, 0), S::color(0, 255, 0, 50, 0),
              S::color(0, 0, 0, 50, 0), S::color(0, 0, 255, 50, 0), S::color(0, 0, 0, 50, 0)},
             true, "RGB color strobing"},
            {"pattern-chase", "Pattern Chase", C::chase,
             {S::pattern("circle", 400, 50), S::pattern("triangle", 400, 50), S::pattern("square", 400, 50),
              S::pattern("star", 400, 50)},
             true, "Cycling through geometric patterns"},
            {"color-chase", "Color Chase", C::chase,
             {S::color(255, 0, 0, 300, 100), S::color(255, 255, 0, 300, 100), S::color(0, 255, 0, 300, 100),
              S::color(0, 255, 255, 300, 100), S::color(0, 0, 255, 300, 100), S::color(255, 0, 255, 300, 100)},
             true, "Fast color cycling"},
            {"slow-wave", "Slow Wave", C::ambient,
             {S::full("wave", 0, 100, 255, 0.4f, 0.5f, 3000, 1500), S::full("wave", 0, 150, 200, 0.6f, 0.6f, 3000, 1500)},
             true, "Gentle wave movement"},
            {"ambient-pulse", "Ambient Pulse", C::ambient,
             {S::full("circle", 0, 50, 100, 0.5f, 0.3f, 2000, 2000),
              S::full("circle", 0, 100, 150, 0.5f, 0.6f, 2000, 2000)},
             true, "Slow breathing effect"},
            {"build-up", "Build Up", C::impact,
             {S::full("circle", 0, 100, 0, 0.5f, 0.2f, 500, 200), S::full("circle", 0, 150, 0, 0.5f, 0.4f, 400, 150),
              S::full("circle", 0, 200, 0, 0.5f, 0.6f, 300, 100), S::full("circle", 0, 255, 0, 0.5f, 0.8f, 200, 50),
              S::full("fan", 255, 255, 255, 0.5f, 1.0f, 100, 0)},
             false, "Building intensity to climax"},
            {"impact-flash", "Impact Flash", C::impact,
             {S::full("fan", 255, 255, 255, 0.5f, 1.0f, 50, 0), S::full("fan", 255, 255, 255, 0.5f, 0.8f, 50, 0),
              S::full("circle", 255, 255, 255, 0.5f, 0.6f, 100, 50),
              S::full("circle", 200, 200, 200, 0.5f, 0.4f, 200, 100), S::color(0, 0, 0, 500, 300)},
             false, "High-energy flash and decay"},
        };
    }
};

// Built once, safely, on first use.
const Library& library() {
    // The table is const and lives until the program ends, so references to its effects stay valid
    // after the call that returned them.
    static const Library instance;
    return instance;
}

// The index is not checked. It must be below 15, the number of table entries, which holds for the
// fixed numbers passed below.
const LaserEffect& at(std::size_t i) {
    return library().effects[i];
}

}  // namespace

const std::vector<LaserEffect>& allEffects() {
    return library().effects;
}

// The ids come in table order, and each call builds a new vector of copies.
std::vector<std::string> allEffectIds() {
    std::vector<std::string> ids;
    for (const auto& e : allEffects())
        ids.push_back(e.id);
    return ids;
}

// Compares the whole id with case, so "Beam-Sweep" finds nothing and gives nullopt. The result is
// a copy, which the caller may change without affecting the table.
std::optional<LaserEffect> effect(std::string_view id) {
    for (const auto& e : allEffects())
        if (e.id == id)
            return e;
    return std::nullopt;
}

// Keeps table order within the category: chase gives "pattern-chase", then "color-chase". A value
// outside the enum gives an empty vector.
std::vector<LaserEffect> effects(LaserEffectCategory category) {
    std::vector<LaserEffect> out;
    for (const auto& e : allEffects())
        if (e.category == category)
            out.push_back(e);
    return out;
}

// Each number is the effect's position in the table, from 0 for "beam-sweep" to 14 for
// "impact-flash", and has to change along with it.
const LaserEffect& beamSweep() { return at(0); }
const LaserEffect& fanRotation() { return at(1); }
const LaserEffect& rainbowBeams() { return at(2); }
const LaserEffect& tunnelPulse() { return at(3); }
const LaserEffect& tunnelColor() { return at(4); }
const LaserEffect& aerialFan() { return at(5); }
const LaserEffect& wideSweep() { return at(6); }
const LaserEffect& strobeChase() { return at(7); }
const LaserEffect& colorStrobe() { return at(8); }
const LaserEffect& patternChase() { return at(9); }
const LaserEffect& colorChase() { return at(10); }
const LaserEffect& slowWave() { return at(11); }
const LaserEffect& ambientPulse() { return at(12); }
const LaserEffect& buildUp() { return at(13); }
const LaserEffect& impactFlash() { return at(14); }

}  // namespace LaserEffectsLibrary

}  // namespace velumbra

// Defined outside the namespace because a member of a std template specialisation cannot be
// defined inside velumbra. A field added to the step's equality may be left out here at the cost
// of more collisions, but a field that equality ignores must not be hashed, or equal steps could
// differ in hash.
std::size_t std::hash<velumbra::LaserEffectStep>::operator()(const velumbra::LaserEffectStep& step) const noexcept {
    std::size_t seed = 0;
    velumbra::hashCombine(seed, step.patternId);
    velumbra::hashCombine(seed, step.colorR);
    velumbra::hashCombine(seed, step.colorG);
    velumbra::hashCombine(seed, step.colorB);
    velumbra::hashCombine(seed, step.rotation);
    velumbra::hashCombine(seed, step.size);
    velumbra::hashCombine(seed, step.durationMs);
    velumbra::hashCombine(seed, step.transitionMs);
    return seed;
}

// The category goes in by its name, so renumbering the enum does not alter what is hashed. As the
// function is noexcept, an exception from any call in it would end the program.
std::size_t std::hash<velumbra::LaserEffect>::operator()(const velumbra::LaserEffect& effect) const noexcept {
    std::size_t seed = 0;
    velumbra::hashCombine(seed, effect.id);
    velumbra::hashCombine(seed, effect.name);
    velumbra::hashCombine(seed, velumbra::enumName(effect.category));
    // Steps are folded in one after another on the running seed, so their order counts as well as
    // their content; an effect without steps adds nothing here.
    for (const auto& step : effect.steps)
        velumbra::hashCombine(seed, step);
    velumbra::hashCombine(seed, effect.isLooping);
    velumbra::hashCombine(seed, effect.description);
    return seed;
}
