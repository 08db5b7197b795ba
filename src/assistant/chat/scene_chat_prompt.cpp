// The two halves of the system prompt and the show-state sections of the dynamic half.

#include "assistant/chat/scene_chat_prompt.h"

#include "assistant/chat/prompt_template.h"
#include "model/named_colors.h"
#include "platform/format.h"

#include <fmt/format.h>

#include <algorithm>

namespace velumbra::SceneChatPrompt {

namespace {

std::string promptQuoted(const std::string& text) { return "\"" + text + "\""; }

std::string promptJoined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += separator;
        out += parts[i];
    }
    return out;
}

// Two upper-case digits per byte without a leading "#", so 255, 128, 0 gives "FF8000".
std::string hexBytes(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return fmt::format("{:02X}{:02X}{:02X}", r, g, b); }

// A profile seen through a fixture's mode, built once per (profile, mode) while one text is made.
class ModeViews {
public:
    explicit ModeViews(const ProfileMap& profiles) : profiles_(profiles) {}

    // The profile as stored, with no mode applied; null when the id is unknown. The default mode
    // is looked up on this one.
    const FixtureProfile* stored(const std::string& profileId) const {
        const auto it = profiles_.find(profileId);
        return it == profiles_.end() ? nullptr : &it->second;
    }
    // Returns the cached view, building it on first use; null when the fixture's profile is
    // unknown, and nothing is cached then.
    const FixtureProfile* through(const PatchedFixture& fixture) {
        const auto* profile = stored(fixture.profileId());
        if (!profile)
            return nullptr;
        // The mode is part of the key because two fixtures of one profile can run different modes.
        // A fixture with no chosen mode has its own key, apart from one whose mode id is an empty
        // string.
        auto key = std::make_pair(fixture.profileId(), fixture.selectedModeId());
        auto it = views_.find(key);
        if (it == views_.end()) {
            FixtureProfile view = profile->applyingMode(fixture.selectedModeId());
            // The summary has to be taken before the view is moved into the cache on the next
            // line.
            std::string summary = view.capabilitySummary();
            it = views_.emplace(std::move(key), View{std::move(view), std::move(summary)}).first;
        }
        // The pointer stays good while further views are added, since std::map does not move its
        // nodes; it ends with this object.
        return &it->second.profile;
    }
    // The fixture's profile must be known: for an unknown one through() adds no entry and at()
    // throws. Callers therefore check the result of through() for null first.
    const std::string& summary(const PatchedFixture& fixture) {
        through(fixture);
        return views_.at(std::make_pair(fixture.profileId(), fixture.selectedModeId())).summary;
    }

private:
    struct View {
        FixtureProfile profile;
        std::string summary;
    };
    // Held by reference, so the profile map must outlive this object; the functions here create
    // one as a local for the length of a call.
    const ProfileMap& profiles_;
    std::map<std::pair<std::string, std::optional<std::string>>, View> views_;
};

// The fixture's chosen mode, else its profile's default mode.
std::optional<std::string> shownModeId(const PatchedFixture& fixture, const FixtureProfile* stored) {
    if (fixture.selectedModeId())
        return fixture.selectedModeId();
    if (stored)
        if (auto mode = stored->defaultMode())
            return mode->id;
    return std::nullopt;
}

// address, channels, category, universe and mode: the part a fixture line and a group share.
std::string patchPieces(const PatchedFixture& fixture, const FixtureProfile* stored, const FixtureProfile* view) {
    // An unknown profile still yields a full line, with 0 channels and the category "unknown", so
    // the fixture's name, address and profile id reach the model.
    std::string text = fmt::format(", profile_id: {}, address: {}, {}ch, category: {}", promptQuoted(fixture.profileId()),
                                   fixture.dmxAddress(), view ? view->channelCount : 0,
                                   view ? std::string(displayName(view->category)) : std::string("unknown"));
    // Universe 1 is taken as the normal case and left unsaid, which keeps the lines of a
    // single-universe rig short.
    if (fixture.universe() != 1)
        text += fmt::format(", universe: {}", fixture.universe());
    if (const auto mode = shownModeId(fixture, stored))
        text += ", mode_id: " + promptQuoted(*mode);
    return text;
}

// The shared body behind fixtureLine and the fixture list. The caller passes the ModeViews, so a
// list of many fixtures of one type applies the mode and builds the summary once.
std::string fixtureLineWith(const PatchedFixture& fixture, ModeViews& views, const PositionMap& positions) {
    const auto* stored = views.stored(fixture.profileId());
    const auto* view = views.through(fixture);
    std::string line = "- name: " + promptQuoted(fixture.name()) + patchPieces(fixture, stored, view);
    // A fixture that has not been placed simply has no stage coordinates or zone in its line.
    if (const auto it = positions.find(fixture.id()); it != positions.end()) {
        const auto& position = it->second;
        line += ", stage_x: " + formatFixed(position.x, 2) + ", stage_y: " + formatFixed(position.y, 2) +
                ", position: " + stageZoneLabel(position.x, position.y);
        if (position.isOverhead)
            line += ", overhead";
    }
    // Both extra lines need a known profile, and this check is also what makes the call to
    // summary() valid.
    if (view) {
        if (const auto& summary = views.summary(fixture); !summary.empty())
            line += "\n  [" + summary + "]";
        // The body width is divided by 1000 to print metres, so 350 reads "0.35m"; a width of 0 or
        // less is treated as not given.
        if (view->physicalModel && view->physicalModel->body.width > 0)
            line += "\n  physical_width: " + formatFixed(view->physicalModel->body.width / 1000.0, 2) + "m";
    }
    return line;
}

// Describes fixtures that share a profile, address, mode and universe. The first member stands for
// all of them in the patch details, so members must not be empty and must agree on those four.
// Names are listed one by one, because they are what tells the members apart; positions are left
// out.
std::string groupEntry(const std::vector<const PatchedFixture*>& members, ModeViews& views) {
    const PatchedFixture& first = *members.front();
    const auto* stored = views.stored(first.profileId());
    const auto* view = views.through(first);
    // With an unknown profile the profile id takes the place of the profile's name.
    std::string entry = fmt::format("- {}\u00D7 {}", members.size(), view ? view->name : first.profileId()) +
                        patchPieces(first, stored, view);
    std::vector<std::string> names;
    for (const auto* member : members)
        names.push_back(promptQuoted(member->name()));
    entry += "\n  Names: " + promptJoined(names, ", ");
    if (view)
        if (const auto& summary = views.summary(first); !summary.empty())
            entry += "\n  [" + summary + "]";
    return entry;
}

}  // namespace

// The values handed to the template for its stage sections. Coordinates are centred on the stage,
// so a width of 12 gives "12" for stageWidth, "-6.0" for halfWidthNeg and "6.0" for halfWidthPos.
std::map<std::string, std::string> stageVariables(const StageConfiguration& stage) {
    return {
        {"stageWidth", formatFixed(stage.width, 0)},
        {"stageDepth", formatFixed(stage.depth, 0)},
        {"halfWidthNeg", formatFixed(-stage.width / 2, 1)},
        {"halfWidthPos", formatFixed(stage.width / 2, 1)},
        {"halfDepthNeg", formatFixed(-stage.depth / 2, 1)},
        {"halfDepthPos", formatFixed(stage.depth / 2, 1)},
        {"backgroundColorHex", hexBytes(stage.backgroundR, stage.backgroundG, stage.backgroundB)},
        {"floorColorHex", hexBytes(stage.floorR, stage.floorG, stage.floorB)},
    };
}

// Splits the prompt by what it depends on. The first half uses only the template, the stage
// configuration and the colour table, so it stays the same from turn to turn while those do.
// Everything that follows the scene, the rig or the show goes into the second half; putting such
// text in the first would make it change with each edit.
SplitPrompt buildSplitPrompt(const SceneConfig& scene, const ProfileMap& profiles,
                             const std::vector<PatchedFixturePtr>& fixtures, const ElementMap& stageElements,
                             const StageConfiguration& stageConfig, const PositionMap& fixturePositions,
                             const std::vector<UniverseConfig>& universes,
                             const std::vector<std::string>& playbackWarnings,
                             const std::optional<std::string>& showName, bool showNameIsAuto,
                             const std::vector<ChatSceneRef>& consoleScenes,
                             const std::vector<ChatGroupRef>& consoleGroups) {
    const PromptTemplate& prompt = PromptTemplateLoader::currentTemplate();
    const auto variables = stageVariables(stageConfig);

    // Static half: (key, filled with the stage variables); the colour table sits between.
    std::vector<std::string> parts;
    parts.push_back(prompt.section("intro", "You are a lighting design assistant."));
    for (const char* key : {"hardBoundaries", "fixtureLibrary"})
        parts.push_back(prompt.section(key));
    // The three stage sections go through render() because they take the stage variables; the
    // others are used as they stand. The order of the pushes is the order in the prompt.
    parts.push_back(prompt.render("stagePositioning", variables));
    for (const char* key : {"stageDirections", "stageElementTypes"})
        parts.push_back(prompt.section(key));
    parts.push_back(prompt.render("stageElementCoordinates", variables));
    parts.push_back(prompt.render("stageElementPlacementGuide", variables));
    parts.push_back("## COMMON COLORS\n" + CommonColors::colorListDescription());
    for (const char* key : {"responseFormat", "thinkOutLoud", "inst_semantic", "inst_sceneDesign",
                            "inst_fixtureManagement", "inst_stageSetup", "inst_resultsContract"})
        parts.push_back(prompt.section(key));
    // Empty parts are removed so that joining with blank lines leaves no gap where a section has
    // no text.
    std::erase_if(parts, [](const std::string& part) { return part.empty(); });

    // Dynamic half: an added section joins even when its text is empty.
    std::vector<std::string> sections;
    if (auto show = currentShowSection(showName, showNameIsAuto))
        sections.push_back(std::move(*show));
    // The naming instructions are sent only while the scene carries exactly this placeholder name,
    // so they disappear once it is renamed.
    if (scene.name == "New Scene")
        sections.push_back(prompt.section("sceneNaming"));
    // A scene with no slots and at most one step counts as not started and gets no block; one slot
    // or a second step is enough to bring it in.
    if (!scene.fixtures.empty() || scene.steps.size() > 1) {
        std::string block = fmt::format("## CURRENT SCENE\nName: {}\nSteps: {}\nFixture Slots: {}\nLoop: {}\n",
                                        scene.name, scene.steps.size(), scene.fixtures.size(),
                                        scene.loop ? "true" : "false");
        // The text before it ends in a line break, so the description starts on its own line
        // without a separator.
        if (scene.description)
            block += "Description: " + *scene.description;
        sections.push_back(std::move(block));
    }
    // From here the universes, fixtures, slots, step values and stage elements are stated on each
    // build, with a sentence in place of an empty list, so the model can tell "none" from "not
    // mentioned".
    sections.push_back(universesSection(universes));
    sections.push_back("## FIXTURES IN THE SHOW (patched fixtures in the current rig)\n" +
                       fixturesText(fixtures, profiles, fixturePositions) +
                       "\nWhen adding a fixture slot, prefer using a profile from an already-patched fixture above.");
    const std::string slotBlocks = slotsText(scene, profiles, slotControlSummary);
    sections.push_back("## FIXTURE SLOTS\n" + (slotBlocks.empty() ? std::string("No fixture slots defined yet.") : slotBlocks));
    const std::string steps = stepsText(scene);
    sections.push_back("## CURRENT STEP VALUES\n" + (steps.empty() ? std::string("No steps defined yet.") : steps));
    sections.push_back("## STAGE ELEMENTS ON STAGE\n" + stageElementsText(stageElements));
    if (auto targets = consoleTargetsSection(consoleScenes, consoleGroups))
        sections.push_back(std::move(*targets));
    if (!playbackWarnings.empty()) {
        std::string block = "## RECENT PLAYBACK WARNINGS\nThese warnings were produced when the last scene step was "
                            "previewed. Fix the underlying cause before declaring the scene done.\n";
        // At most the first 10 warnings are sent, with no note about the remainder: 12 warnings
        // give 10 lines.
        const std::size_t shown = std::min<std::size_t>(playbackWarnings.size(), 10);
        // The heading already ends in a line break, so only the later warnings bring their own.
        for (std::size_t i = 0; i < shown; ++i)
            block += (i ? "\n- " : "- ") + playbackWarnings[i];
        sections.push_back(std::move(block));
    }
    return {promptJoined(parts, "\n\n"), promptJoined(sections, "\n\n")};
}

// Without a show name there is no section at all. With one, the text either forbids renaming or
// asks for it, depending on whether the name was generated, which keeps the model from replacing a
// name the user chose.
std::optional<std::string> currentShowSection(const std::optional<std::string>& showName, bool isAutoNamed) {
    if (!showName || showName->empty())
        return std::nullopt;
    std::string text = "## CURRENT SHOW\nName: " + promptQuoted(*showName);
    if (!isAutoNamed)
        return text + " \u2014 named deliberately; do NOT rename it.";
    return text +
           " \u2014 an auto-generated placeholder (a random festival name); the user has NOT named this show yet.\n"
           "As soon as the conversation reveals what the show is FOR \u2014 a birthday, wedding, club night, corporate "
           "launch, a specific artist/genre, a holiday, a venue, etc. \u2014 call rename_show with a short, evocative "
           "title (1\u20134 words, no quotes, no year). Infer the name; never ask the user for it. Skip renaming for "
           "vague or purely technical requests (e.g. \"add a PAR\", \"make it blue\"). Rename at most once.";
}

// Describes the universes sorted by id and ends with a hint that depends on how many there are.
std::string universesSection(const std::vector<UniverseConfig>& universes) {
    // Works on a copy, since the list is sorted here and the caller's is const. An empty list is
    // replaced by the rig template's default universes.
    std::vector<UniverseConfig> plan = universes.empty() ? RigTemplate::defaultUniverses().universes : universes;
    std::stable_sort(plan.begin(), plan.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    std::vector<std::string> lines;
    for (const auto& universe : plan) {
        // Ids are counted from 0 and shown from 1, so id 0 reads "Universe 1", in line with the
        // 1-based range given for move_fixture_to_universe below.
        std::string line = fmt::format("- Universe {}: {}", universe.id + 1, promptQuoted(universe.name));
        if (universe.intent && !universe.intent->empty())
            line += " \u2014 " + *universe.intent;
        lines.push_back(std::move(line));
    }
    const auto n = plan.size();
    std::string text = fmt::format("## DMX UNIVERSES ({} universe{} \u2014 each holds 512 channels)\n", n,
                                   n == 1 ? "" : "s") +
                       promptJoined(lines, "\n") + "\n";
    // Moving a fixture needs a second universe, so the tool is mentioned only from two upwards.
    if (n < 2)
        return text + "This show has a single universe. To use more, add universes in DMX Output settings.";
    return text + fmt::format("Each fixture shows its `universe: N` in FIXTURES IN THE SHOW. To re-route a fixture to "
                              "a different universe, use move_fixture_to_universe (universe must be 1\u2013{}).",
                              n);
}

// Small rigs get one full entry per fixture; larger ones fold fixtures with the same patch into
// one entry. Disabled fixtures are counted but not described, and null entries are skipped without
// being counted.
std::string fixturesText(const std::vector<PatchedFixturePtr>& fixtures, const ProfileMap& profiles,
                         const PositionMap& positions) {
    if (fixtures.empty())
        return "No fixtures patched in the show.";
    std::vector<const PatchedFixture*> enabled;
    std::size_t disabled = 0;
    for (const auto& fixture : fixtures) {
        if (!fixture)
            continue;
        if (fixture->isEnabled())
            enabled.push_back(fixture.get());
        else
            ++disabled;
    }
    // Sorts by address alone, so fixtures of different universes are mixed; those with the same
    // address keep the order in which they were passed in.
    std::stable_sort(enabled.begin(), enabled.end(),
                     [](const auto* a, const auto* b) { return a->dmxAddress() < b->dmxAddress(); });

    ModeViews views(profiles);
    std::vector<std::string> lines;
    // The limit applies to enabled fixtures only: 10 enabled and 5 disabled are still listed
    // singly, while 11 enabled take the grouping path.
    if (enabled.size() <= 10) {
        for (const auto* fixture : enabled)
            lines.push_back(fixtureLineWith(*fixture, views, positions));
    } else {
        // Members in address order; a group is made at its first member, so groups come in the
        // order of their first members' addresses.
        std::vector<std::vector<const PatchedFixture*>> groups;
        std::map<std::string, std::size_t> groupByKey;
        for (const auto* fixture : enabled) {
            // The address and universe are part of the key, so only fixtures answering to the same
            // channels are folded together. Two of profile "par" without a mode at address 1 in
            // universe 1 share "par|1||u1", while a third at address 9 gets a group of its own.
            const std::string key = fmt::format("{}|{}|{}|u{}", fixture->profileId(), fixture->dmxAddress(),
                                                fixture->selectedModeId().value_or(""), fixture->universe());
            // The index offered is that of the group about to be made, and it is stored only when
            // the key is new. With two groups present, a new key maps to 2 and the vector then
            // grows to hold it.
            const auto [it, added] = groupByKey.emplace(key, groups.size());
            if (added)
                groups.emplace_back();
            groups[it->second].push_back(fixture);
        }
        // A group of one uses the full line, so an unshared fixture keeps its position and
        // physical width even in a large rig.
        for (const auto& members : groups)
            lines.push_back(members.size() == 1 ? fixtureLineWith(*members.front(), views, positions)
                                                : groupEntry(members, views));
    }
    // Also added when no fixture is enabled; a rig of 3 disabled fixtures gives just "(3 disabled
    // fixtures not shown)".
    if (disabled > 0)
        lines.push_back(fmt::format("({} disabled fixture{} not shown)", disabled, disabled == 1 ? "" : "s"));
    return promptJoined(lines, "\n");
}

std::string fixtureLine(const PatchedFixture& fixture, const ProfileMap& profiles, const PositionMap& positions) {
    ModeViews views(profiles);
    return fixtureLineWith(fixture, views, positions);
}

// Divides the stage into nine zones. Coordinates are compared as fractions from 0 to 1, with y
// growing towards the back, so 0.2, 0.8 is "back-left", 0.5, 0.1 is "front" and 0.9, 0.5 is
// "right".
std::string stageZoneLabel(double x, double y) {
    // The limits themselves belong to the middle: exactly 0.35 or 0.65 reads "center" here and
    // "mid" for the depth.
    const char* across = x < 0.35 ? "left" : x > 0.65 ? "right" : "center";
    const char* deep = y < 0.35 ? "front" : y > 0.65 ? "back" : "mid";
    const std::string horizontal = across;
    const std::string depth = deep;
    if (horizontal == "center" && depth == "mid")
        return "center-stage";
    if (horizontal == "center")
        return depth;
    if (depth == "mid")
        return horizontal;
    return depth + "-" + horizontal;
}

// The number after "Step" counts from 0, while the name made up for an unnamed step counts from 1,
// so the first one reads: Step 0 "Step 1".
std::string stepLine(std::size_t index, const SceneStep& step) {
    std::string line = fmt::format("Step {} {} \u2014 fade: {}ms, hold: {}ms", index,
                                   promptQuoted(step.name ? *step.name : fmt::format("Step {}", index + 1)),
                                   step.fadeMs, step.holdMs);
    std::vector<std::string> values;
    for (const auto& [slot, slotValues] : step.values)  // sorted by slot id
        if (auto described = slotValuesLine(slot, slotValues))
            values.push_back(std::move(*described));
    // A step whose slots have nothing set stays a single line, with no empty line after it.
    if (!values.empty())
        line += "\n" + promptJoined(values, "\n");
    return line;
}

// Up to 20 steps are listed in full; beyond that only the first and last five, to bound the size
// of the prompt. With 21 steps, indexes 0 to 4 and 16 to 20 are shown and 11 are reported as
// omitted.
std::string stepsText(const SceneConfig& scene) {
    const auto n = scene.steps.size();
    std::vector<std::string> entries;
    if (n <= 20) {
        for (std::size_t i = 0; i < n; ++i)
            entries.push_back(stepLine(i, scene.steps[i]));
    } else {
        for (std::size_t i = 0; i < 5; ++i)
            entries.push_back(stepLine(i, scene.steps[i]));
        entries.push_back(fmt::format("... ({} steps omitted \u2014 use get_fixture_details or read step values via "
                                      "tool calls) ...",
                                      n - 10));
        // Each step keeps its real index after the gap, so the model can refer to it directly.
        // More than 20 steps are certain here, so n - 5 cannot wrap and the two ends do not
        // overlap.
        for (std::size_t i = n - 5; i < n; ++i)
            entries.push_back(stepLine(i, scene.steps[i]));
    }
    return promptJoined(entries, "\n");
}

std::string stageElementsText(const ElementMap& elements) {
    if (elements.empty())
        return "No stage elements placed.";
    std::vector<const StageElement*> sorted;
    for (const auto& [id, element] : elements)
        sorted.push_back(&element);
    // The map has no order of its own: equal names fall back to the id, so the text is stable.
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
        return a->name != b->name ? a->name < b->name : a->id < b->id;
    });
    std::vector<std::string> lines;
    for (const auto* element : sorted)
        lines.push_back(stageElementLine(*element));
    return promptJoined(lines, "\n");
}

// None when there is nothing to refer to, and then the prompt gets no heading either. Otherwise
// each of the two lists appears only if it has entries.
std::optional<std::string> consoleTargetsSection(const std::vector<ChatSceneRef>& scenes,
                                                 const std::vector<ChatGroupRef>& groups) {
    if (scenes.empty() && groups.empty())
        return std::nullopt;
    std::vector<std::string> lines{"## VIRTUAL CONSOLE TARGETS",
                                   "Use configure_virtual_console to build the operator dashboard. Reference these by name:"};
    if (!scenes.empty()) {
        lines.emplace_back("Saved scenes (for activateScene buttons):");
        // Scenes are capped at 60 and groups, below, at 40. The excess is given as a count, so 63
        // scenes end in "+3 more" and the model knows the list is not complete.
        for (std::size_t i = 0; i < std::min<std::size_t>(scenes.size(), 60); ++i)
            lines.push_back("- " + promptQuoted(scenes[i].name));
        if (scenes.size() > 60)
            lines.push_back(fmt::format("- \u2026 +{} more", scenes.size() - 60));
    }
    if (!groups.empty()) {
        lines.emplace_back("Fixture groups (for xyPad widgets):");
        for (std::size_t i = 0; i < std::min<std::size_t>(groups.size(), 40); ++i)
            lines.push_back(fmt::format("- {} ({} fixture{})", promptQuoted(groups[i].name), groups[i].fixtureCount,
                                        groups[i].fixtureCount == 1 ? "" : "s"));
        if (groups.size() > 40)
            lines.push_back(fmt::format("- \u2026 +{} more", groups.size() - 40));
    }
    return promptJoined(lines, "\n");
}

// The wording of a slot is left to the describer passed in; this function only sets the order and
// the blank lines between blocks. No slots gives an empty text, which buildSplitPrompt replaces
// with a sentence.
std::string slotsText(const SceneConfig& scene, const ProfileMap& profiles, const SlotDescriber& describe) {
    std::vector<std::string> blocks;
    for (const auto& [key, slot] : scene.fixtures)  // sorted by slot id
        blocks.push_back(describe(key, slot, profiles));
    return promptJoined(blocks, "\n\n");
}

// The long form for a single profile: a header and the channel list are given in any case, then
// notes, control guide and modes where the profile has them. No mode is applied here, so the
// channels are those of the profile as passed in.
std::string fixtureDetailsText(const FixtureProfile& profile) {
    std::vector<std::string> lines;
    lines.push_back(fmt::format("{} ({}, {}ch, {})", profile.name, profile.manufacturer, profile.channelCount,
                                displayName(profile.category)));
    lines.push_back("Channels: " + channelListText(profile));
    if (profile.aiNotes && !profile.aiNotes->empty()) {
        std::vector<std::string> notes;
        for (const auto& [key, note] : *profile.aiNotes)
            notes.push_back("  [" + key + "] " + note);
        lines.push_back("FIXTURE NOTES:\n" + promptJoined(notes, "\n"));
    }
    if (profile.aiControlPrompt && !profile.aiControlPrompt->empty())
        lines.push_back("AI CONTROL GUIDE:\n  " + *profile.aiControlPrompt);
    if (profile.modes && profile.modes->size() > 1) {
        std::vector<const FixtureDMXMode*> modes;
        for (const auto& mode : *profile.modes)
            modes.push_back(&mode);
        // Sorted by id for looking a mode up, unlike the catalogue line, which sorts by channel
        // count to support choosing a size.
        std::stable_sort(modes.begin(), modes.end(), [](const auto* a, const auto* b) { return a->id < b->id; });
        std::vector<std::string> entries;
        for (const auto* mode : modes)
            entries.push_back(fmt::format("- {}: {} ({}ch)", mode->id, mode->name, mode->channelCount));
        lines.push_back("Available modes:\n" + promptJoined(entries, "\n"));
    }
    return promptJoined(lines, "\n");
}

}  // namespace velumbra::SceneChatPrompt
