// The semantic-test routes: a lone virtual fixture of a chosen profile, semantic values applied
// to it and read back as channel bytes and head aim, the fixture moved on the stage, and preset
// step sequences generated and applied step by step. Live: the virtual fixture is never part of
// the show.

#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_replies.h"
#include "bridge/mcp_route_table.h"
#include "fixtures/library/fixture_manager.h"
#include "lasers/movement/preset_sequence_library.h"
#include "model/named_colors.h"
#include "state/app_state.h"
#include "state/app_state_stage.h"
#include "state/selection_manager.h"
#include "state/semantic_test_state.h"

#include <fmt/format.h>

#include <QString>

#include <algorithm>
#include <cmath>
#include <vector>

namespace velumbra::MCPBridgeHandlers {

namespace {

using namespace MCPBridgeParams;
using MCPBridgeReplies::okResponse;

// Drives a single test fixture held in the stage's SemanticTestState and registers the routes that
// select, run, move and sequence it. Request values or a stored step become StepSlotValues, which
// the state resolves against the fixture's profile into a map of channel index to byte; that map
// is written to the fixture and also reported to the client. selectProfile has to come first,
// since the other actions refuse without a profile. generateSequence has to precede
// applySequenceStep, which indexes the stored steps, and runPreset stores its values so that
// setPosition can apply them again. A refusal is thrown as MCPHandlerError before the action
// changes anything.
constexpr const char* kNoFixtureLong = "No fixture selected. Call /semantic-test/selectProfile first.";

// Lowered through QString rather than byte by byte, so letters outside ASCII in UTF-8 text are
// handled too.
std::string lowerCased(const std::string& text) {
    return QString::fromStdString(text).toLower().toStdString();
}

// The lookup key is lower-cased first, so "Red" and "RED" both look for "red"; a key added to the
// table with a capital letter would not be found. The two callers treat a missing name
// differently: runValues falls back to white, stepValues leaves the colour unset.
std::optional<RGBColor> namedColor(const std::string& name) {
    const auto& table = CommonColors::colors();
    const auto found = table.find(lowerCased(name));
    if (found == table.end())
        return std::nullopt;
    return found->second;
}

// Leaves out rotation, tilt and mounting, which the position route resets instead of taking from
// the client.
Json positionJson(const FixturePosition& position) {
    return Json{{"x", position.x}, {"y", position.y}, {"height", position.height}, {"isOverhead", position.isOverhead}};
}

// An absent text becomes an explicit null, so the key stays in the reply.
Json optionalText(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

// Channel index to its semantic name or name; a later channel of the same index wins.
std::map<std::int64_t, std::string> channelNames(const FixtureProfile& profile) {
    std::map<std::int64_t, std::string> names;
    // The semantic name is preferred and the plain channel name used only where there is none.
    for (const auto& channel : profile.channels())
        names[channel.index] = channel.semanticName ? *channel.semanticName : channel.name;
    return names;
}

// Lists just the channels the resolver produced, in ascending index order because the map is
// sorted; profile channels it left alone do not appear.
Json writtenChannels(const std::map<int, std::uint8_t>& resolved, const FixtureProfile& profile) {
    const auto names = channelNames(profile);
    Json list = Json::array();
    for (const auto& [index, value] : resolved) {
        // A resolved index that the profile does not describe is still reported, under a made-up
        // name: index 7 becomes "ch7".
        const auto name = names.find(index);
        list.push_back(Json{{"channel", index},
                            {"name", name != names.end() ? name->second : "ch" + std::to_string(index)},
                            {"value", value}});
    }
    return list;
}

// The short form of a profile used in the list of available profiles. A profile without modes
// gives an empty array, not null.
Json profileSummary(const FixtureProfile& profile) {
    const FixtureCapabilities capabilities = profile.capabilities();
    Json modes = Json::array();
    if (profile.modes)
        for (const auto& mode : *profile.modes)
            modes.push_back(Json{{"id", mode.id}, {"name", mode.name}, {"channelCount", mode.channelCount}});
    Json summary{{"id", profile.id},
                 {"name", profile.name},
                 {"manufacturer", profile.manufacturer},
                 {"hasMotion", capabilities.hasMotion},
                 {"hasColor", capabilities.colorMode != FixtureCapabilities::ColorMode::none},
                 {"hasLaserPatterns", capabilities.hasLaserPatterns},
                 {"modes", std::move(modes)}};
    // Added only when the physical model names an axis, so a client has to expect the key to be
    // missing.
    if (profile.physicalModel && profile.physicalModel->bodyPanAxis)
        summary["bodyPanAxis"] = *profile.physicalModel->bodyPanAxis;
    return summary;
}

// Where the resolved pan and tilt bytes point; none without a pan or a tilt channel.
std::optional<Json> panTiltReport(const std::map<int, std::uint8_t>& resolved, const FixtureProfile& profile) {
    const auto pan = profile.channelIndex(ChannelType::pan);
    const auto tilt = profile.channelIndex(ChannelType::tilt);
    if (!pan && !tilt)
        return std::nullopt;
    // Gives the resolved byte of a channel, or nothing both when the profile lacks the channel and
    // when the resolver wrote no value for it, so each caller's default covers both cases.
    const auto byteAt = [&resolved](std::optional<std::int64_t> index) -> std::optional<double> {
        if (!index)
            return std::nullopt;
        const auto found = resolved.find(int(*index));
        return found == resolved.end() ? std::nullopt : std::optional<double>(found->second);
    };
    // 127.5 is the exact middle of 0 to 255. A fixture with only one of the two axes, or with an
    // axis left unwritten, therefore reports 0.5 and 0 degrees for the other, provided no fine
    // byte is resolved for it.
    const double panCoarse = byteAt(pan).value_or(127.5);
    const double tiltCoarse = byteAt(tilt).value_or(127.5);
    // The fine byte counts in 256ths of a coarse step (0.00390625 is 1/256). Coarse 191 with fine
    // 64 gives 191.25, which is 0.75 of 255; with the default pan range of 540 degrees that is 540
    // * 0.25 = 135 degrees from the centre.
    const double panFine = byteAt(profile.channelIndex(ChannelType::panFine)).value_or(0) * 0.00390625;
    const double tiltFine = byteAt(profile.channelIndex(ChannelType::tiltFine)).value_or(0) * 0.00390625;
    const double panNormalized = (panCoarse + panFine) / 255;
    const double tiltNormalized = (tiltCoarse + tiltFine) / 255;
    // Reports the coarse value alone as a whole number. The 127.5 default is cut to 127, so an
    // axis without a byte shows as 127 here although its normalized value is computed from 127.5.
    const auto dmx = [](double coarse) { return std::clamp<std::int64_t>(std::int64_t(std::trunc(coarse)), 0, 255); };
    return Json{{"panNormalized", panNormalized},
                {"tiltNormalized", tiltNormalized},
                {"panDegrees", profile.panRange.value_or(540) * (panNormalized - 0.5)},
                {"tiltDegrees", profile.tiltRange.value_or(270) * (tiltNormalized - 0.5)},
                {"panDMX", dmx(panCoarse)},
                {"tiltDMX", dmx(tiltCoarse)}};
}

// Shortest text that reads back as the same float, always with a digit after the point.
std::string featureNumberText(float value) {
    // A whole number prints without a point, so 1 gets ".0" and becomes "1.0". Text with any other
    // character, such as "0.5" or "1e+20", is left as it is.
    std::string text = fmt::format("{}", value);
    if (text.find_first_not_of("-0123456789") == std::string::npos)
        text += ".0";
    return text;
}

// Writes only the slots the step sets, so a missing key means that the step leaves that slot
// alone. A colour comes out as a plain string when named and as an r/g/b object otherwise.
Json presetStepDictionary(const PresetSequenceLibrary::PresetStep& step, std::size_t index) {
    Json out{{"index", index}, {"fadeMs", step.fadeMs}, {"holdMs", step.holdMs}};
    if (step.name)
        out["name"] = *step.name;
    const SemanticSlotValues& values = step.slotValues;
    if (values.color) {
        if (const auto* named = values.color->asNamed())
            out["color"] = named->name;
        else if (const auto* rgb = values.color->asRGB())
            out["color"] = Json{{"r", rgb->r}, {"g", rgb->g}, {"b", rgb->b}};
    }
    if (values.intensity)
        out["intensity"] = shortestFloatJson(*values.intensity, "intensity");
    if (values.channels) {
        Json channels = Json::object();
        for (const auto& [key, byte] : *values.channels)
            channels[key] = byte;
        out["channels"] = std::move(channels);
    }
    if (values.features) {
        Json features = Json::object();
        // Semantic and numeric inputs both end up as strings here. An input without a semantic
        // word is read as a number without a further check, so it must hold one of the two.
        for (const auto& [key, input] : *values.features)
            features[key] = input.asSemantic() ? *input.asSemantic() : featureNumberText(*input.asNumeric());
        out["features"] = std::move(features);
    }
    return out;
}

// Reads a run request into slot values. Where a slot can be given in two ways, the named form
// wins: colorName over r, g, b and aimPreset over aimX, aimY.
StepSlotValues runValues(const Json& params) {
    StepSlotValues values;
    if (const auto name = optionalString("colorName", params)) {
        // An unknown colour name lights the fixture white instead of refusing the request.
        values.color = namedColor(*name).value_or(RGBColor{255, 255, 255});
    } else {
        // The three components count only together; with one missing, no colour is set at all.
        // Each is clamped before it is narrowed to a byte, so 300 becomes 255 and not 44.
        const auto r = optionalWhole("r", params);
        const auto g = optionalWhole("g", params);
        const auto b = optionalWhole("b", params);
        const auto byte = [](std::int64_t v) { return std::uint8_t(std::clamp<std::int64_t>(v, 0, 255)); };
        if (r && g && b)
            values.color = RGBColor{byte(*r), byte(*g), byte(*b)};
    }
    // Kept as given: the resolver decides what an intensity outside 0...1 means.
    values.intensity = optionalFloat("intensity", params);
    if (const auto preset = optionalString("aimPreset", params)) {
        values.aim = AimTarget::preset(*preset);
    } else {
        // Both coordinates are needed for an aim; the height alone may be left out and is then 0.
        const auto x = optionalDouble("aimX", params);
        const auto y = optionalDouble("aimY", params);
        if (x && y)
            values.aim = AimTarget::coordinates(*x, *y, optionalDouble("aimHeight", params).value_or(0));
    }
    // The slot stays unset when none of the four words is given, which keeps "no features" apart
    // from an empty set of them.
    std::map<std::string, FeatureValue> features;
    for (const char* key : {"zoom", "pattern", "gobo", "goboRotation"})
        if (const auto word = optionalString(key, params))
            features.emplace(key, FeatureValue::semantic(*word));
    if (!features.empty())
        values.features = std::move(features);
    return values;
}

// Converts a generated step into the same type a run request produces, so both go through the same
// resolve and write calls. The aim is passed as nullopt: a step sets its channels directly and
// carries no target.
StepSlotValues stepValues(const SemanticSlotValues& step) {
    // Stays empty when the step has no colour and also when its colour name is not in the table;
    // no white is put in its place as in runValues.
    std::optional<RGBColor> color;
    if (step.color) {
        if (const auto* rgb = step.color->asRGB())
            color = *rgb;
        else if (const auto* named = step.color->asNamed())
            color = namedColor(named->name);
    }
    std::optional<std::map<std::string, FeatureValue>> features;
    if (step.features) {
        features.emplace();
        for (const auto& [key, input] : *step.features)
            features->emplace(key, input.asSemantic() ? FeatureValue::semantic(*input.asSemantic())
                                                      : FeatureValue::numeric(*input.asNumeric()));
    }
    // The constructor clamps the intensity into 0...1.
    return StepSlotValues(color, step.intensity, step.channels.value_or(std::map<std::string, std::uint8_t>{}),
                          std::nullopt, std::move(features));
}

// A profile without a heads list, or with an empty one, counts as one head, so the sequence
// generator is never given zero.
std::int64_t headCountOf(const FixtureProfile& profile) {
    return profile.heads && !profile.heads->empty() ? std::int64_t(profile.heads->size()) : 1;
}

}  // namespace

// Also passed to the ProfileLibraryText below, which uses it to produce the list's text.
std::string semanticProfileSummaries(const std::map<std::string, FixtureProfile>& profiles) {
    std::vector<const FixtureProfile*> ordered;
    // Sorts pointers to avoid copying whole profiles; they point into the caller's map and are
    // used only within this call. The map is walked in id order and the sort is stable, so
    // profiles with equal names stay ordered by id.
    ordered.reserve(profiles.size());
    for (const auto& [id, profile] : profiles)
        ordered.push_back(&profile);
    // Code-point order of the UTF-8 bytes, no locale rules.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const FixtureProfile* a, const FixtureProfile* b) { return a->name < b->name; });
    Json list = Json::array();
    for (const FixtureProfile* profile : ordered)
        list.push_back(profileSummary(*profile));
    return MCPBridgeReplies::writeJson(list);
}

void registerSemanticTestHandlers(MCPRouteTable& table) {
    // Wraps a body that returns plain Json into a synchronous handler whose result goes through
    // okResponse. The table is captured by reference only for use during registration; the stored
    // handler owns its body.
    auto route = [&table](std::string_view key, std::function<Json(const Json&, AppState&)> body) {
        table.registerHandler(key, MCPRoute::sync([body = std::move(body)](const Json& params, AppState& state) {
            return okResponse(body(params, state));
        }));
    };

    // Held by shared pointer so that copies of the handler share one kept text.
    auto summaries = std::make_shared<ProfileLibraryText>(semanticProfileSummaries);
    table.registerHandler("GET /state/semantic-test", MCPRoute::read([summaries](AppState& state) {
        // This route builds its response by hand instead of through okResponse, which is why "ok"
        // and the status are set explicitly below.
        const SemanticTestState& test = state.stage().semanticTestState();
        Json out{{"isActive", bool(test.virtualFixture())},
                 {"selectedProfileId", optionalText(test.selectedProfileId())},
                 {"selectedModeId", optionalText(test.selectedModeId())},
                 {"availableProfiles", nullptr}};
        if (test.virtualFixture())
            out["position"] = positionJson(test.localPosition());
        // The kept list goes in as written text: parsing it back would cost what keeping it saves.
        out["ok"] = true;
        std::string text = MCPBridgeReplies::writeJson(out);
        const std::string slot = R"("availableProfiles":null)";
        // Replaces the null written as a placeholder above. The search text has no space after the
        // colon and must match what writeJson produces: if it were not found, replace would throw
        // std::out_of_range. Quotes inside string values are escaped in JSON, so a profile id
        // cannot be mistaken for the placeholder.
        text.replace(text.find(slot), slot.size(), R"("availableProfiles":)" + summaries->text(state.fixtureManager()));
        HTTPResponse response;
        response.status = 200;
        response.jsonData = std::move(text);
        return response;
    }));

    route("POST /semantic-test/selectProfile", [](const Json& params, AppState& state) {
        const auto profileId = requireString("profileId", params);
        const auto& profiles = state.fixtureManager().profiles();
        const auto found = profiles.find(profileId);
        if (found == profiles.end())
            throw MCPHandlerError("Profile not found: " + profileId);
        // Copied, so that the name used in the reply does not depend on the library entry staying
        // in place during the calls below.
        const FixtureProfile profile = found->second;
        SemanticTestState& test = state.stage().semanticTestState();
        // Comes before the reply is built, because the mode and position reported there are read
        // back from the state after the selection.
        test.selectProfile(profile, state);
        // Opens the Test section when it is closed and leaves it open otherwise, so that a
        // second selection does not close the list. Headless there is nothing to animate;
        // windowed views animate their own changes.
        SelectionManager& selection = state.selectionManager();
        if (selection.activeSection() != SidebarSection::semanticTest)
            selection.toggleSection(SidebarSection::semanticTest);
        selection.openLevelTwo(LevelTwoContent::semanticTestDetail(profileId));
        return Json{{"profileId", profileId},
                    {"profileName", profile.name},
                    {"selectedModeId", optionalText(test.selectedModeId())},
                    {"position", positionJson(test.localPosition())}};
    });

    route("POST /semantic-test/runPreset", [](const Json& params, AppState& state) {
        SemanticTestState& test = state.stage().semanticTestState();
        // Both are required: a fixture on the stage and a profile for it. Either one missing gives
        // the same refusal.
        const auto profile = test.virtualFixture() ? test.testProfile(state) : std::nullopt;
        if (!profile)
            throw MCPHandlerError(kNoFixtureLong);
        const StepSlotValues values = runValues(params);
        // Stored so that setPosition can repeat this run after a move.
        test.setLastRunSlotValues(values);
        const FixturePosition position = test.localPosition();
        const auto resolved = test.resolve(values, *profile, state);
        test.writeVirtualFixture(resolved, *profile, state);
        // channelCount is the number of channels resolved for this run, not the channel count of
        // the profile or mode.
        Json out{{"dmxValues", writtenChannels(resolved, *profile)},
                 {"channelCount", resolved.size()},
                 {"position", positionJson(position)}};
        // Pan and tilt are reported only if the request contained an aim, even when the resolver
        // wrote bytes to those channels for another reason.
        if (values.aim)
            if (auto report = panTiltReport(resolved, *profile))
                out["panTilt"] = std::move(*report);
        return out;
    });

    route("POST /semantic-test/setPosition", [](const Json& params, AppState& state) {
        SemanticTestState& test = state.stage().semanticTestState();
        if (!test.virtualFixture())
            throw MCPHandlerError(kNoFixtureLong);
        // A reference to the state's own position, so it must be read before setLocalPosition
        // replaces the value.
        const FixturePosition& current = test.localPosition();
        // Rotation, tilt and mount start afresh: only these four are the client's to set.
        FixturePosition position;
        // A field that is not sent keeps its value: with only x given, y, height and isOverhead
        // stay as they were.
        position.x = optionalDouble("x", params).value_or(current.x);
        position.y = optionalDouble("y", params).value_or(current.y);
        position.height = optionalDouble("height", params).value_or(current.height);
        position.isOverhead = optionalBoolean("isOverhead", params).value_or(current.isOverhead);
        position.rotation = 0;
        position.tilt = 0;
        position.mountedOnElementId.reset();
        position.mountOffset.reset();
        test.setLocalPosition(position);
        // Has to follow setLocalPosition, so that the last run is applied with the fixture at its
        // new place.
        test.reapplyLastRun(state);
        return Json{{"position", positionJson(position)}};
    });

    route("POST /semantic-test/generateSequence", [](const Json& params, AppState& state) {
        SemanticTestState& test = state.stage().semanticTestState();
        // Needs only a profile, not a fixture on the stage, since generating writes no channels.
        const auto profile = test.testProfile(state);
        if (!profile)
            throw MCPHandlerError(kNoFixtureLong);
        const auto preset = requireString("preset", params);
        std::optional<PresetSequenceLibrary::PresetType> type;
        // Matched against the snake-case name of each preset type, with upper and lower case kept
        // distinct.
        for (const auto candidate : PresetSequenceLibrary::allPresetTypes())
            if (PresetSequenceLibrary::snakeCaseName(candidate) == preset)
                type = candidate;
        if (!type)
            throw MCPHandlerError("Unknown preset: " + preset);

        PresetSequenceLibrary::Parameters parameters;
        // An absent or unrecognised speed means medium, and likewise an unrecognised direction
        // means forward; neither is refused, unlike an unknown preset.
        const auto speed = optionalString("speed", params);
        parameters.speed = speed == "slow"   ? PresetSequenceLibrary::Speed::slow()
                           : speed == "fast" ? PresetSequenceLibrary::Speed::fast()
                                             : PresetSequenceLibrary::Speed::medium();
        const auto direction = optionalString("direction", params);
        parameters.direction = direction == "reverse"    ? PresetSequenceLibrary::Direction::reverse
                               : direction == "pingPong" ? PresetSequenceLibrary::Direction::pingPong
                                                         : PresetSequenceLibrary::Direction::forward;
        // Colour names are not checked here. They stay names in the parameters, and a name that
        // reaches a step is looked up in stepValues when that step is applied.
        for (auto& name : optionalStringArray("colors", params).value_or(std::vector<std::string>{}))
            parameters.colors.push_back(ColorInput::named(std::move(name)));
        parameters.intensity = optionalFloat("intensity", params);
        parameters.headSelection = PresetSequenceLibrary::HeadSelection::all();

        const std::int64_t headCount = headCountOf(*profile);
        auto steps = PresetSequenceLibrary::generate(*type, parameters, headCount);
        Json list = Json::array();
        for (std::size_t i = 0; i < steps.size(); ++i)
            list.push_back(presetStepDictionary(steps[i], i));
        // Taken before the steps are moved into the state, as the moved-from vector can no longer
        // be relied on for its size. The reply's list is built earlier for the same reason.
        const std::size_t count = steps.size();
        test.setGeneratedSequenceSteps(std::move(steps));
        return Json{{"preset", preset}, {"stepCount", count}, {"headCount", headCount}, {"steps", std::move(list)}};
    });

    route("POST /semantic-test/applySequenceStep", [](const Json& params, AppState& state) {
        SemanticTestState& test = state.stage().semanticTestState();
        const auto profile = test.virtualFixture() ? test.testProfile(state) : std::nullopt;
        if (!profile)
            throw MCPHandlerError("No fixture selected.");
        const std::int64_t index = requireInt("stepIndex", params);
        // The steps of the last generateSequence call. With none stored, every index is refused;
        // with four, the accepted ones are 0 to 3.
        const auto& steps = test.generatedSequenceSteps();
        if (index < 0 || std::uint64_t(index) >= steps.size())
            throw MCPHandlerError(fmt::format("stepIndex {} out of range (0..<{})", index, steps.size()));
        // Copied out of the stored list, because the reply still needs the step after the fixture
        // has been written.
        const PresetSequenceLibrary::PresetStep step = steps[std::size_t(index)];
        // Only resolved and written: the step is not recorded through setLastRunSlotValues, which
        // this file calls for runPreset alone.
        const auto resolved = test.resolve(stepValues(step.slotValues), *profile, state);
        test.writeVirtualFixture(resolved, *profile, state);

        Json heads = Json::array();
        if (profile->heads)
            for (const auto& head : *profile->heads) {
                // Heads are counted from 0 in the profile and from 1 in the channel keys, so
                // headIndex 0 reads "head1Red", "head1Green" and "head1Blue".
                const std::int64_t n = head.headIndex + 1;
                Json entry{{"head", n}};
                // The colours come from the step's own channel values, not from the resolved
                // bytes. A component the step does not name counts as 0; if the step has no
                // channels at all, the entry holds only the head number.
                if (const auto& channels = step.slotValues.channels) {
                    const auto byte = [&channels, n](const char* component) {
                        const auto found = channels->find("head" + std::to_string(n) + component);
                        return found == channels->end() ? 0 : int(found->second);
                    };
                    entry["r"] = byte("Red");
                    entry["g"] = byte("Green");
                    entry["b"] = byte("Blue");
                }
                heads.push_back(std::move(entry));
            }
        return Json{{"stepIndex", index},
                    {"stepName", optionalText(step.name)},
                    {"fadeMs", step.fadeMs},
                    {"holdMs", step.holdMs},
                    {"headColors", std::move(heads)},
                    {"dmxValues", writtenChannels(resolved, *profile)},
                    {"channelCount", resolved.size()}};
    });
}

}  // namespace velumbra::MCPBridgeHandlers
