// Laying out the show's virtual console in one call: each requested widget is checked, resolved
// against the saved scenes and fixture groups, sized, placed on the first page's grid and
// added; the rest are skipped with a message naming what to use instead.

#include "assistant/actions/applier_work.h"
#include "show/scenes/fixture_group.h"

#include <fmt/format.h>

#include <algorithm>

namespace velumbra::applier {

namespace {

// A place on the page's grid in whole columns and rows, counted from 0. It names the lowest column
// and row a widget covers, so a widget at x=2 with w=3 takes columns 2 to 4.
struct Cell {
    std::int64_t x;
    std::int64_t y;
};

// An exact id is tried before any name, so a text that is one scene's id never lands on another
// scene that merely bears it as a name. Among matching names the first in catalog order wins. On
// nullopt the caller skips the widget and lists the choices.
std::optional<std::string> findSavedScene(const AssistantAppContext& app, const std::string& text) {
    const auto& catalog = app.sceneConfigSyncManager();
    if (catalog.config(text))
        return text;
    for (const auto& config : catalog.sceneConfigs())
        if (sameName(config.name, text))
            return config.id;
    return std::nullopt;
}

// Two passes instead of one: all ids are compared before the first name, so a name match early in
// the list cannot hide an id match further on. The result is the group's id whichever pass found
// it.
std::optional<std::string> findFixtureGroup(const AssistantAppContext& app, const std::string& text) {
    const auto& groups = app.fixtureProvider().fixtureGroups();
    for (const auto& group : groups)
        if (group->id() == text)
            return text;
    for (const auto& group : groups)
        if (sameName(group->name(), text))
            return group->id();
    return std::nullopt;
}

std::string savedScenesList(const AssistantAppContext& app) {
    std::vector<std::string> names;
    for (const auto& config : app.sceneConfigSyncManager().sceneConfigs())
        names.push_back(applier::quoted(config.name));
    return names.empty() ? std::string("No saved scenes exist yet.") : "Saved scenes: " + joined(names) + ".";
}

std::string fixtureGroupsList(const AssistantAppContext& app) {
    std::vector<std::string> names;
    for (const auto& group : app.fixtureProvider().fixtureGroups())
        names.push_back(applier::quoted(group->name()));
    return names.empty() ? std::string("No fixture groups exist yet.") : "Fixture groups: " + joined(names) + ".";
}

// The first cell, row by row, where a w × h widget meets no widget of the page.
std::optional<Cell> findFreeCell(const std::vector<VCWidget>& widgets, const VCPage& page, std::int64_t w,
                                 std::int64_t h) {
    // With a larger widget the loop bounds below would go negative and find nothing either; this
    // ends the search before the page's widgets are collected.
    if (page.columns < w || page.rows < h)
        return std::nullopt;
    // Pointers into the caller's vector, valid because nothing is added to it during the search.
    // Widgets of other pages are left out, as their coordinates belong to another grid.
    std::vector<const VCWidget*> onPage;
    for (const auto& widget : widgets)
        if (widget.pageId == page.id)
            onPage.push_back(&widget);
    for (std::int64_t y = 0; y <= page.rows - h; ++y)
        for (std::int64_t x = 0; x <= page.columns - w; ++x) {
            const bool taken = std::any_of(onPage.begin(), onPage.end(), [&](const VCWidget* other) {
                // Two half-open rectangles meet only if they overlap on both axes. Touching edges
                // do not count: with x=2 against a neighbour at x=0, w=2, the test 2 < 0 + 2
                // fails, so the cell is free.
                return x < other->x + other->w && other->x < x + w && y < other->y + other->h && other->y < y + h;
            });
            if (!taken)
                return Cell{x, y};
        }
    return std::nullopt;
}

}  // namespace

// Works on a local layout and saves it once at the end. Until then the stored console is
// untouched, so a call in which each widget is skipped leaves it as it was, even with
// replaceExisting.
ActionResult configureVirtualConsole(ApplierWork& work, const SceneEditAction::ConfigureVirtualConsole& payload) {
    if (auto refusal = showEditRefusal(work))
        return *refusal;
    AssistantAppContext& app = *work.app();
    VirtualConsoleLayout layout;
    if (payload.replaceExisting)
        layout.pages.push_back(VCPage(QUuid::createUuid(), "Page 1", 0, 12, 8));
    else
        layout = app.consoleLayout();
    // The one page this call places on: its id goes into each new widget and its size bounds them.
    // Further pages of an existing layout are saved back as they were read.
    const VCPage page = layout.firstPage();

    std::vector<std::string> warnings;
    std::vector<std::string> placed;
    std::int64_t number = 0;
    for (const auto& spec : payload.widgets) {
        // Counted before any check, so "widget 3" in a message is the third one requested even
        // when earlier ones were skipped.
        ++number;
        const std::string display = spec.label ? *spec.label : fmt::format("widget {}", number);
        const std::string skipped = "Skipped " + display;
        VCWidgetType type = VCWidgetType::button;
        VCWidgetAction action;
        std::string placedName;
        if (spec.type == "xyPad") {
            if (!spec.group || spec.group->empty()) {
                warnings.push_back(skipped + ": xyPad needs a `group` (fixture-group name or id).");
                continue;
            }
            const auto group = findFixtureGroup(app, *spec.group);
            if (!group) {
                warnings.push_back(skipped + ": no fixture group matches " + applier::quoted(*spec.group) + ". " +
                                   fixtureGroupsList(app));
                continue;
            }
            type = VCWidgetType::xyPad;
            action = VCWidgetAction::xyPad(VCXYTarget{*group});
            placedName = "XY Pad";
        } else if (spec.type == "slider") {
            // A slider without a target controls the master intensity; only a target that was
            // given and is unknown gets the widget skipped.
            const std::string target = spec.sliderTarget.value_or("masterIntensity");
            if (target != "masterIntensity" && target != "sceneSpeed") {
                warnings.push_back(skipped + ": unknown slider_target " + applier::quoted(target) +
                                   " (use masterIntensity or sceneSpeed).");
                continue;
            }
            const bool master = target == "masterIntensity";
            type = VCWidgetType::slider;
            action = VCWidgetAction::slider(master ? VCSliderTarget::masterIntensity : VCSliderTarget::sceneSpeed);
            placedName = master ? "Master Intensity" : "Scene Speed";
        } else if (spec.type == "button") {
            // A button without an action toggles the blackout, the one kind besides the cue
            // buttons that needs no further argument.
            const std::string kind = spec.buttonAction.value_or("toggleBlackout");
            type = VCWidgetType::button;
            if (kind == "activateScene") {
                if (!spec.scene || spec.scene->empty()) {
                    warnings.push_back(skipped + ": activateScene needs a `scene` (name or id).");
                    continue;
                }
                const auto scene = findSavedScene(app, *spec.scene);
                if (!scene) {
                    warnings.push_back(skipped + ": no saved scene matches " + applier::quoted(*spec.scene) + ". " +
                                       savedScenesList(app));
                    continue;
                }
                action = VCWidgetAction::button(VCButtonAction::activateScene(*scene));
                placedName = "Activate Scene";
            } else if (kind == "cueGo") {
                action = VCWidgetAction::button(VCButtonAction::cueGo());
                placedName = "Cue GO";
            } else if (kind == "cueBack") {
                action = VCWidgetAction::button(VCButtonAction::cueBack());
                placedName = "Cue BACK";
            } else if (kind == "toggleBlackout") {
                action = VCWidgetAction::button(VCButtonAction::toggleBlackout());
                placedName = "Blackout";
            } else {
                warnings.push_back(skipped + ": unknown button_action " + applier::quoted(kind) +
                                   " (use activateScene, cueGo, cueBack, toggleBlackout).");
                continue;
            }
        } else {
            warnings.push_back(skipped + ": unknown type " + applier::quoted(spec.type) + " (use button, slider, or xyPad).");
            continue;
        }

        const auto [defaultW, defaultH] = defaultSize(type);
        // A widget larger than the page is cut to it: placed whole it would hang off the grid.
        const std::int64_t w = std::min(std::max<std::int64_t>(spec.w.value_or(defaultW), 1), page.columns);
        const std::int64_t h = std::min(std::max<std::int64_t>(spec.h.value_or(defaultH), 1), page.rows);
        Cell cell{0, 0};
        // A position counts only when both coordinates are given; with just one, the widget is
        // placed automatically. A given position is moved inside the page but not tested against
        // other widgets: on 12 columns, x=11 with w=3 becomes 9.
        if (spec.x && spec.y) {
            cell.x = std::min(std::max<std::int64_t>(*spec.x, 0), std::max<std::int64_t>(page.columns - w, 0));
            cell.y = std::min(std::max<std::int64_t>(*spec.y, 0), std::max<std::int64_t>(page.rows - h, 0));
        } else if (const auto free = findFreeCell(layout.widgets, page, w, h)) {
            cell = *free;
        } else {
            warnings.push_back(fmt::format("{}: no free space on the {}×{} grid for a {}×{} widget.", skipped,
                                           page.columns, page.rows, w, h));
            continue;
        }
        // Added at once, not after the loop, so that the search for the next widget sees this one
        // as taken.
        layout.widgets.emplace_back(QUuid::createUuid(), page.id, type, std::move(action), cell.x, cell.y, w, h,
                                    spec.label, spec.tintHex);
        placed.push_back(spec.label ? *spec.label : placedName);
    }

    // Placing nothing is a failure, and it returns before the save. Both lists of names go along
    // so the request can be repeated with names that exist.
    if (placed.empty())
        return ActionResult{false,
                            "No widgets could be placed — see warnings. " + savedScenesList(app) + " " +
                                fixtureGroupsList(app),
                            std::nullopt, std::move(warnings), {}, {}};
    // Counted before the save, because the vector is moved from there and its size could not be
    // relied on afterwards.
    const std::size_t total = layout.widgets.size();
    app.saveConsole(std::move(layout.pages), std::move(layout.widgets));
    app.showVirtualConsole();
    return ActionResult{true,
                        fmt::format("{} — placed {} widget{} ({} total): {}.",
                                    payload.replaceExisting ? "Built the Virtual Console" : "Added to the Virtual Console",
                                    placed.size(), placed.size() == 1 ? "" : "s", total, joined(placed)),
                        std::nullopt, std::move(warnings), {}, {}};
}

}  // namespace velumbra::applier
