// A chase that lights the rig in the order of its places on the stage (centre out, across, front
// to back), whole fixtures or head by head, built as program_scene steps: each group of stops
// lit in its colour, every other fixture of the chase dark.

#include "assistant/actions/applier_work.h"
#include "platform/text_characters.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace velumbra::applier {

// Each inner vector holds the stops lit together, and the outer order is the order of the steps.
// The stops come by value because most paths sort them in place. Mirroring changes centerOut and
// the two depth paths; the paths across the stage ignore it.
std::vector<std::vector<ChaseStop>> orderedChaseGroups(std::vector<ChaseStop> stops, PositionalChasePath path,
                                                       bool mirrored) {
    std::vector<std::vector<ChaseStop>> groups;
    auto singles = [&](const std::vector<ChaseStop>& sorted) {
        for (const auto& stop : sorted)
            groups.push_back({stop});
    };
    // Ties in x are ordered by ascending y in both directions. The comparison is exact on purpose:
    // with a tolerance, "equal" would not carry over from one pair to the next, and
    // std::stable_sort needs an ordering where it does.
    auto byXThenY = [](bool ascending) {
        return [ascending](const ChaseStop& a, const ChaseStop& b) {
            if (a.ex != b.ex)
                return ascending ? a.ex < b.ex : a.ex > b.ex;
            return a.y < b.y;
        };
    };
    auto byYThenX = [](bool ascending) {
        return [ascending](const ChaseStop& a, const ChaseStop& b) {
            if (a.y != b.y)
                return ascending ? a.y < b.y : a.y > b.y;
            return a.ex < b.ex;
        };
    };
    switch (path) {
    case PositionalChasePath::centerOut:
        if (mirrored) {
            // Stops close to the middle light first as one group, then left and right in pairs
            // going outward. For ex 0.2, 0.4, 0.5 and 0.7 the groups are {0.5}, {0.4, 0.7} and
            // {0.2}.
            std::vector<ChaseStop> left, right, centre;
            for (const auto& stop : stops)
                (stop.ex < 0.4991 ? left : stop.ex > 0.5009 ? right : centre).push_back(stop);
            // Descending on the left and ascending on the right, so index 0 is the stop nearest
            // the middle on both sides.
            std::stable_sort(left.begin(), left.end(), byXThenY(false));
            std::stable_sort(right.begin(), right.end(), byXThenY(true));
            std::stable_sort(centre.begin(), centre.end(), [](const ChaseStop& a, const ChaseStop& b) { return a.y < b.y; });
            if (!centre.empty())
                groups.push_back(centre);
            // Pairs are formed by rank, not by equal distance. Running to the longer side lets its
            // surplus stops light alone, and each round has at least one stop, so no group is
            // empty.
            for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
                std::vector<ChaseStop> pair;
                if (i < left.size())
                    pair.push_back(left[i]);
                if (i < right.size())
                    pair.push_back(right[i]);
                groups.push_back(std::move(pair));
            }
        } else if (!stops.empty()) {
            // Unmirrored, the wave starts at x 0.5 on the depth of the smallest y and spreads by
            // straight distance. Stops at (0.5, 0.2), (0.6, 0.2) and (0.5, 0.5) lie 0, 0.1 and 0.3
            // away and light in that order.
            double front = stops.front().y;
            for (const auto& stop : stops)
                front = std::min(front, stop.y);
            auto distance = [front](const ChaseStop& s) { return std::hypot(s.ex - 0.5, s.y - front); };
            std::stable_sort(stops.begin(), stops.end(),
                             [&](const ChaseStop& a, const ChaseStop& b) { return distance(a) < distance(b); });
            singles(stops);
        }
        break;
    case PositionalChasePath::leftToRight:
    case PositionalChasePath::rightToLeft:
        std::stable_sort(stops.begin(), stops.end(), byXThenY(path == PositionalChasePath::leftToRight));
        singles(stops);
        break;
    case PositionalChasePath::frontToBack:
    case PositionalChasePath::backToFront: {
        const bool ascending = path == PositionalChasePath::frontToBack;
        if (!mirrored) {
            std::stable_sort(stops.begin(), stops.end(), byYThenX(ascending));
            singles(stops);
            break;
        }
        std::stable_sort(stops.begin(), stops.end(),
                         [ascending](const ChaseStop& a, const ChaseStop& b) { return ascending ? a.y < b.y : a.y > b.y; });
        // The stops are already sorted by y, so only the latest row can take the next one. With y
        // 0.50, 0.515 and 0.53 the first two share a row; the third is 0.03 from the first and
        // opens a new one.
        for (const auto& stop : stops) {
            // Compared with the row's first stop, so a row cannot creep along the depth.
            if (!groups.empty() && std::abs(stop.y - groups.back().front().y) <= 0.02)
                groups.back().push_back(stop);
            else
                groups.push_back({stop});
        }
        // Sorting by x comes after the grouping, which needs depth order. It leaves the rows in
        // place and makes the step name list its fixtures from left to right.
        for (auto& row : groups)
            std::stable_sort(row.begin(), row.end(), [](const ChaseStop& a, const ChaseStop& b) { return a.ex < b.ex; });
        break;
    }
    }
    return groups;
}

// Heads are stored from 0 and shown from 1, so head 0 reads "H1". Length is counted in graphemes,
// not bytes, so accented letters count as one; a name over 40 is cut to 38 and gets an ellipsis.
std::string chaseStepName(const std::vector<ChaseStop>& group) {
    std::vector<std::string> labels;
    for (const auto& stop : group)
        labels.push_back(stop.head ? fmt::format("{} H{}", stop.name, *stop.head + 1) : stop.name);
    const std::string name = joined(labels, " + ");
    if (graphemeCount(QString::fromStdString(name)) <= 40)
        return name;
    return leadingCharacters(name, 38) + "…";
}

// Turns fixtures into stops, has them grouped along the path, and makes one step per group. The
// same fixture list is used again in each step, so each one names all fixtures of the chase.
std::vector<ProgramSceneStep> buildChaseSteps(const std::vector<ChaseFixtureInput>& fixtures, PositionalChasePath path,
                                              bool perHead, bool mirrored, const std::vector<ColorInput>& colors,
                                              std::int64_t fadeMs, std::int64_t holdMs) {
    std::vector<ChaseStop> stops;
    for (const auto& fixture : fixtures) {
        // Heads are spread 0.02 apart around the fixture's x: four heads at 0.5 sit at 0.47, 0.49,
        // 0.51 and 0.53. They have no places of their own in the input, and without the spread
        // they would all tie in the sort. A fixture with one head or none is a single stop.
        if (perHead && fixture.headCount > 1) {
            for (std::int64_t h = 0; h < fixture.headCount; ++h)
                stops.push_back({fixture.name, h, fixture.x + (double(h) - double(fixture.headCount - 1) * 0.5) * 0.02,
                                 fixture.y});
        } else {
            stops.push_back({fixture.name, std::nullopt, fixture.x, fixture.y});
        }
    }
    if (stops.empty())
        return {};
    // The fallback to white also keeps the palette from being empty, which the modulo below relies
    // on. Colours repeat in turn: with two colours, the third group gets the first again.
    const std::vector<ColorInput> palette = colors.empty() ? std::vector<ColorInput>{ColorInput::named("white")} : colors;
    std::vector<ProgramSceneStep> steps;
    const auto groups = orderedChaseGroups(std::move(stops), path, mirrored);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const ColorInput& color = palette[g % palette.size()];
        std::set<std::string> whole;
        std::map<std::string, std::set<std::int64_t>> heads;
        for (const auto& stop : groups[g]) {
            if (stop.head)
                heads[stop.name].insert(*stop.head);
            else
                whole.insert(stop.name);
        }
        ProgramSceneStep step;
        step.name = chaseStepName(groups[g]);
        step.fadeMs = fadeMs;
        step.holdMs = holdMs;
        step.trackingMode = StepTrackingMode::block;
        // Goes over all fixtures, not just the lit ones, so that a fixture lit in the previous
        // step is explicitly turned down in this one.
        for (const auto& fixture : fixtures) {
            SemanticSlotValues values;
            const auto lit = heads.find(fixture.name);
            if (whole.count(fixture.name)) {
                values.color = color;
                values.intensity = 1.0f;
            } else if (lit != heads.end() && fixture.headCount > 0) {
                // One entry per head, with the heads outside this group left empty. The vector is
                // sized by headCount, so the loop skips any index beyond it.
                std::vector<std::optional<ColorInput>> perHeadColors(std::size_t(fixture.headCount));
                for (const auto h : lit->second)
                    if (h < fixture.headCount)
                        perHeadColors[std::size_t(h)] = color;
                values.perHeadColors = std::move(perHeadColors);
                values.intensity = 1.0f;
            } else {
                values.intensity = 0.0f;
            }
            step.values[fixture.name] = std::move(values);
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

// Chooses the fixtures, finds their places and head counts, and hands the finished steps to
// programScene. config is only read for the summary until that call, so a failure before it leaves
// the program unchanged.
ActionResult programPositionalChase(ApplierWork& work, const PositionalChaseInput& input, SceneConfig& config) {
    if (!work.app())
        return failed("App state unavailable");
    const auto& rig = work.app()->fixtureProvider().fixtures();
    std::vector<PatchedFixturePtr> chosen;
    std::vector<std::string> skipped;
    // Fixtures asked for by name are taken whether enabled or not; without a list the chase uses
    // the enabled ones in rig order.
    if (input.fixtureNames) {
        for (const auto& name : *input.fixtureNames) {
            const auto fixture = findFixture(work, name);
            if (fixture)
                chosen.push_back(fixture);
            else
                skipped.push_back(name);
        }
    } else {
        for (const auto& fixture : rig)
            if (fixture->isEnabled())
                chosen.push_back(fixture);
    }
    auto failure = [&](std::string description) {
        return ActionResult{false, std::move(description), SceneChatActionApplier::sceneSummary(config), {}, {}, {}};
    };
    if (chosen.empty())
        return failure("No matching fixtures to chase. Use exact names from FIXTURES IN THE SHOW: [" +
                       fixtureNamesText(work) + "].");

    const auto layout = work.app()->storedActiveLayout();
    std::vector<ChaseFixtureInput> fixtures;
    for (const auto& fixture : chosen) {
        // Starts with 0 heads and the middle of the stage, which stay when no mode profile or
        // stored place is found. Fixtures that share a place keep the chosen order, because the
        // sorts are stable.
        ChaseFixtureInput entry{fixture->name(), fixture->profileId(), effectiveModeId(work, *fixture), 0, 0.5, 0.5};
        if (const ModeProfile* profile = work.modeProfile(fixture->profileId(), entry.modeId))
            entry.headCount = std::int64_t(profile->headGroups.size());
        if (layout) {
            const auto position = layout->fixturePositions.find(fixture->id());
            if (position != layout->fixturePositions.end()) {
                entry.x = position->second.x;
                entry.y = position->second.y;
            }
        }
        fixtures.push_back(std::move(entry));
    }
    auto steps = buildChaseSteps(fixtures, input.path, input.perHead, input.mirrored, input.colors, input.fadeMs,
                                 input.holdMs);
    if (steps.empty())
        return failure("Could not build any chase steps from the given fixtures.");

    ProgramSceneInput program;
    program.name = input.name;
    program.loop = input.loop;
    // The optional map has to exist before it is filled. Its keys are the fixture names, the same
    // ones the steps use for their values.
    program.fixtures.emplace();
    for (const auto& fixture : fixtures)
        (*program.fixtures)[fixture.name] = ProgramSceneFixture{fixture.profileId, fixture.modeId};
    program.steps = std::move(steps);
    ActionResult result = programScene(work, program, config);
    // Put in front of the warnings from programScene, so the names that were not found are read
    // first.
    if (!skipped.empty())
        result.warnings.insert(result.warnings.begin(), "Skipped fixtures not found in the show: " + joined(skipped));
    return result;
}

}  // namespace velumbra::applier
