// Placing patched fixtures on the stage plan: one at a spot (pushed flush beside a neighbour
// when it would overlap), or several edge to edge in a row by their physical widths.

#include "assistant/actions/applier_work.h"
#include "model/text_utils.h"
#include "platform/format.h"

#include <fmt/format.h>

#include <algorithm>

namespace velumbra::applier {

// Width in metres for laying fixtures side by side. Without a physical model 0.3 is assumed; a
// model's own width is raised to at least 0.01, so that a zero width cannot put two fixtures on
// the same spot.
double fixtureFootprintWidth(const ApplierWork& work, const PatchedFixture& fixture) {
    const auto effective = work.effectiveProfile(fixture.profileId(), fixture.selectedModeId());
    if (!effective || !effective->physicalModel)
        return 0.3;
    return std::max(effective->physicalModel->bodyWidthMeters(), 0.01);
}

ActionResult updateFixturePosition(ApplierWork& work, const SceneEditAction::UpdateFixturePosition& payload) {
    if (auto refusal = showEditRefusal(work))
        return *refusal;
    AssistantAppContext& app = *work.app();
    const auto layout = app.storedActiveLayout();
    if (!layout)
        return failed(kNoStoredLayoutText);
    const auto fixture = findFixture(work, payload.fixtureName);
    if (!fixture)
        return failed("Fixture '" + payload.fixtureName + "' not found. Available fixtures: " + fixtureNamesText(work));
    const auto found = layout->fixturePositions.find(fixture->id());
    const FixturePosition* stored = found == layout->fixturePositions.end() ? nullptr : &found->second;

    // Each coordinate falls back on its own: the given value, then the stored one, then 0.5, the
    // middle. A request with only x thus keeps the stored y.
    const double x = payload.x ? *payload.x : stored ? stored->x : 0.5;
    const double y = payload.y ? *payload.y : stored ? stored->y : 0.5;
    // With nothing given or stored, the height follows the requested mounting. Comparing the
    // optional with false holds only for an explicit false, so an absent flag gives 3.0, in line
    // with the overhead default of true below.
    const double height = payload.height   ? *payload.height
                          : stored         ? stored->height
                          : payload.isOverhead == false ? 0.15
                                                        : 3.0;
    const bool overhead = payload.isOverhead ? *payload.isOverhead : stored ? stored->isOverhead : true;
    // A whole new place: a stored rotation, tilt or mount is not carried over.
    FixturePosition position(x, y, 0, 0, height, overhead);
    // Resolved before storing, so that only the corrected spot is ever written. The messages below
    // quote the resolved x and y too, which may differ from the requested ones.
    const FixturePlacement placed = app.resolveFixturePlacement(fixture->id(), position);
    position.x = placed.x;
    position.y = placed.y;
    app.setFixturePosition(position, fixture->id());

    std::vector<std::string> notes;
    if (placed.collided)
        notes.push_back(applier::quoted(fixture->name()) + " was placed flush beside its neighbour at x=" + formatFixed(placed.x, 2) +
                        ", y=" + formatFixed(placed.y, 2) + " so they touch without overlapping. This is final — no retry needed.");
    return ActionResult{true,
                        "Moved " + applier::quoted(fixture->name()) + " to x=" + formatFixed(placed.x, 2) + ", y=" +
                            formatFixed(placed.y, 2) + ", height=" + formatFixed(height, 1) + "m.",
                        std::nullopt, {}, {}, std::move(notes)};
}

// Works in two rounds: the names are first sorted into fixtures to place, mounted ones and unknown
// ones, then the row is measured and written from left to right. The row keeps the order of the
// names. Nothing is stored before the row is complete.
ActionResult arrangeFixtures(ApplierWork& work, const SceneEditAction::ArrangeFixtures& payload) {
    if (auto refusal = showEditRefusal(work))
        return *refusal;
    AssistantAppContext& app = *work.app();
    // The row is laid out from the layout as it was when the call began.
    const auto layout = app.storedActiveLayout();
    if (!layout)
        return failed(kNoStoredLayoutText);

    std::vector<std::string> warnings;
    std::vector<std::string> mounted;
    std::vector<PatchedFixturePtr> row;
    for (const auto& name : payload.fixtureNames) {
        const auto fixture = findFixture(work, name);
        if (!fixture) {
            warnings.push_back("Fixture '" + name + "' not found — skipped.");
            continue;
        }
        const auto stored = layout->fixturePositions.find(fixture->id());
        // A fixture mounted on a stage element is left where it is and named in a warning.
        if (stored != layout->fixturePositions.end() && stored->second.mountedOnElementId) {
            mounted.push_back(fixture->name());
            continue;
        }
        row.push_back(fixture);
    }
    if (!mounted.empty())
        warnings.push_back("Skipped (mounted on a stage element — unmount them first to include them in the row): " +
                           joined(mounted) + ".");
    if (row.empty())
        return failed("No free (unmounted) fixtures to arrange. Available fixtures: " + fixtureNamesText(work));

    const double gap = std::max(payload.gapMeters.value_or(0.0), 0.0);
    // The floor keeps the division by the stage width below from dividing by zero.
    const double stageWidth = std::max(layout->stageConfig.width, 0.01);
    std::vector<double> widths;
    // One gap fewer than there are fixtures. The subtraction is unsigned and relies on the check
    // above that the row is not empty.
    double length = gap * double(row.size() - 1);
    for (const auto& fixture : row) {
        widths.push_back(fixtureFootprintWidth(work, *fixture));
        length += widths.back();
    }
    // A warning only: the row is still placed, and centres that would fall off the stage are held
    // at its edge by the clamp below.
    if (length > stageWidth)
        warnings.push_back(fmt::format("These {} fixtures are {}m wide together but the stage is only {}m — the row "
                                       "won't fit edge-to-edge. Widen the stage with configure_stage or use fewer fixtures.",
                                       row.size(), formatFixed(length, 2), formatFixed(stageWidth, 1)));

    const std::string anchor = payload.anchor ? text::lowercased(*payload.anchor) : std::string("center");
    // The row's left end in metres, with 0 at the middle of the stage. On a 10 m stage a 3 m row
    // starts at -5 for left, at 2 for right and at -1.5 otherwise.
    double cursor = anchor == "left" ? -stageWidth / 2 : anchor == "right" ? stageWidth / 2 - length : -length / 2;
    const std::optional<double> rowY = payload.y ? std::optional<double>(std::clamp(*payload.y, 0.0, 1.0)) : std::nullopt;

    std::vector<std::string> placed;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const auto stored = layout->fixturePositions.find(row[i]->id());
        // Unlike a single move, this keeps what is stored, such as height and rotation; only x
        // changes, and y when one was given.
        FixturePosition position = stored != layout->fixturePositions.end() ? stored->second : FixturePosition();
        // From metres to the 0-1 scale of the layout, using the fixture's centre. Three 1 m
        // fixtures centred on a 10 m stage without gaps start at -1.5 and get 0.4, 0.5 and 0.6.
        position.x = std::clamp((cursor + widths[i] / 2) / stageWidth + 0.5, 0.0, 1.0);
        if (rowY)
            position.y = *rowY;
        // No collision rule here: neighbours in the row touch and are never pushed apart.
        app.setFixturePosition(position, row[i]->id());
        cursor += widths[i] + gap;
        placed.push_back(row[i]->name());
    }
    const std::string gapText = gap > 0 ? formatFixed(gap, 2) + "m apart" : std::string("touching");
    return ActionResult{true,
                        fmt::format("Arranged {} fixture(s) in a row ({}-anchored, {}): {}.", placed.size(), anchor,
                                    gapText, joined(placed)),
                        std::nullopt, std::move(warnings), {}, {}};
}

}  // namespace velumbra::applier
