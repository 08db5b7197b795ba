// The assistant's console layout on a real application state: widgets resolved against saved
// scene programs and fixture groups, sized and placed on the grid, saved into the show's console
// document, and the console brought to the front.

#include "show/console/virtual_console_store.h"
#include "state/navigation.h"
#include "state/testing/assistant_show_fixture.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace assistant_console_edits_test {

using A = SceneEditAction;

// Sets only the type and position and leaves the other optional fields unset, so each test adds
// just what it exercises. Passing x alone leaves y unset, which is how the test below makes half a
// position.
VCWidgetSpec spec(std::string type, std::optional<std::int64_t> x = std::nullopt, std::optional<std::int64_t> y = std::nullopt) {
    VCWidgetSpec widget;
    widget.type = std::move(type);
    widget.x = x;
    widget.y = y;
    return widget;
}

class AssistantConsoleEdits : public testing::ShowEditFixture {
protected:
    void SetUp() override {
        // The program gets an id and a different display name, so a test can ask for it by name
        // and then check that the saved button holds the id.
        SceneConfig warm = testing::parProgram("program-warm", {testing::rawStep("on", 0, 1000, {{"dimmer", 255}})});
        warm.name = "Warm Wash";
        addProgram(warm);
        movers = state->addGroup("Movers", {"spot-1"})->id();
        // The console store loads in the background, so set-up waits for it; otherwise a test
        // could send its first edit before the stored layout is there.
        ASSERT_TRUE(testing::waitUntil([&] { return state->virtualConsoleStore().isLoaded(); }));
    }
    ActionResult console(bool replace, std::vector<VCWidgetSpec> widgets) {
        return apply(A{A::ConfigureVirtualConsole{replace, std::move(widgets)}});
    }
    // A reference to the live layout in the store, not a copy, to be compared with what storedWith
    // reads back from the database.
    const VirtualConsoleLayout& shown() { return state->virtualConsoleStore().layout(); }
    // The console document as stored, once it holds `count` widgets.
    VirtualConsoleLayout storedWith(std::size_t count) {
        // Returns the last layout that was read even when the count is never reached: the
        // expectation then fails but the test runs on, so callers that index into the result need
        // their own size check.
        VirtualConsoleLayout layout;
        EXPECT_TRUE(testing::waitUntil([&] {
            settle();
            // Moves the scheduler on by one minimum write interval per poll, so that a save held
            // back by that interval falls due. Without this step the wait would depend on the save
            // having gone out already.
            scheduler->advance(VirtualConsoleStore::minWriteInterval);
            const auto snapshot = testing::getAndWait(*database, VirtualConsoleStore::consoleDocument("show-1"));
            if (!snapshot.exists)
                return false;
            layout = snapshot.data.at("layout").get<VirtualConsoleLayout>();
            return layout.widgets.size() == count;
        }));
        return layout;
    }
    // Reduces a layout to x, y, width and height in widget order, so placement can be compared
    // without labels, tints or actions.
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>> cells(const VirtualConsoleLayout& layout) {
        std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>> out;
        for (const auto& widget : layout.widgets)
            out.emplace_back(widget.x, widget.y, widget.w, widget.h);
        return out;
    }
    std::string movers;
};

TEST_F(AssistantConsoleEdits, BuildsSkipsAndSavesTheConsole) {
    const std::string lists = "Saved scenes: \"Warm Wash\". Fixture groups: \"Movers\".";
    // With no widgets requested nothing can be placed, so the edit fails even with replace set.
    // The text still lists the scenes and groups that could be named.
    EXPECT_EQ(console(true, {}),
              (ActionResult{false, "No widgets could be placed — see warnings. " + lists, std::nullopt, {}, {}, {}}));
    // Starts from another sidebar section, so the change to the console section checked below can
    // only come from the edit.
    state->selectionManager().setActiveSection(SidebarSection::scenes);

    VCWidgetSpec scene = spec("button");
    scene.buttonAction = "activateScene";
    // Differs from the saved name only in letter case, as the group name "movers" does, so both
    // look-ups have to ignore case. The second pad passes the group's id instead.
    scene.scene = "WARM wash";
    VCWidgetSpec pad = spec("xyPad");
    pad.group = "movers";
    VCWidgetSpec padById = spec("xyPad");
    padById.group = movers;
    padById.label = "Aim";
    EXPECT_EQ(console(true, {pad, padById, scene}),
              (ActionResult{true, "Built the Virtual Console — placed 3 widgets (3 total): XY Pad, Aim, Activate Scene.",
                            std::nullopt, {}, {}, {}}));
    EXPECT_EQ(state->selectionManager().controlMode(), ControlMode::console);
    EXPECT_EQ(state->selectionManager().activeSection(), SidebarSection::virtualConsole);

    const VirtualConsoleLayout built = storedWith(3);
    ASSERT_EQ(built.pages.size(), 1u);
    EXPECT_EQ(std::tuple(built.pages[0].name, built.pages[0].columns, built.pages[0].rows), std::tuple("Page 1", 12, 8));
    // Widgets without a position fill the top row from the left in request order: two 3×3 pads at
    // columns 0 and 3, then the 2×1 button at column 6.
    EXPECT_EQ(cells(built), (decltype(cells(built)){{0, 0, 3, 3}, {3, 0, 3, 3}, {6, 0, 2, 1}}));
    // The saved actions hold the ids of the group and the program, not the names that were asked
    // for.
    EXPECT_EQ(built.widgets[0].action, VCWidgetAction::xyPad(VCXYTarget{movers}));
    EXPECT_EQ(built.widgets[2].action, VCWidgetAction::button(VCButtonAction::activateScene("program-warm")));
    EXPECT_EQ(shown(), built);

    // Added to the page: defaults, clamping, the cut to the grid and every kind of skip.
    VCWidgetSpec far = spec("button", 20, 2);
    // Column 20 lies off the 12-column grid. A button is 2 wide, so x is clamped to 12 - 2 = 10,
    // while y stays 2.
    far.label = "Far";
    VCWidgetSpec onlyX = spec("button", 5);
    // With x but no y the position isn't used: the button goes to the first free place, column 10
    // of row 0, and not to column 5.
    onlyX.buttonAction = "cueGo";
    VCWidgetSpec wide = spec("slider", 0, 6);
    // Width 20 is cut to the 12 columns. The slider is 3 high, so row 6 moves up to 8 - 3 = 5 to
    // fit the 8 rows.
    wide.w = 20;
    wide.sliderTarget = "sceneSpeed";
    wide.tintHex = "not checked";
    VCWidgetSpec badTarget = spec("slider");
    badTarget.sliderTarget = "volume";
    VCWidgetSpec badAction = spec("button");
    badAction.buttonAction = "go";
    VCWidgetSpec noScene = spec("button");
    noScene.buttonAction = "activateScene";
    VCWidgetSpec ghostScene = noScene;
    ghostScene.scene = "Ghost";
    VCWidgetSpec noGroup = spec("xyPad");
    VCWidgetSpec ghostGroup = spec("xyPad");
    ghostGroup.group = "Ghosts";
    ghostGroup.label = "Ghost pad";
    // Skipped widgets are numbered by their place in the request, counting from 1 and including
    // the placed ones, so the first bad one is widget 5. A widget with a label is named by it
    // instead. Types are matched with their case, so "Button" is unknown.
    EXPECT_EQ(console(false, {spec("slider"), far, onlyX, wide, spec("Button"), badTarget, badAction, noScene, ghostScene,
                              noGroup, ghostGroup}),
              (ActionResult{true,
                            "Added to the Virtual Console — placed 4 widgets (7 total): Master Intensity, Far, Cue GO, "
                            "Scene Speed.",
                            std::nullopt,
                            {"Skipped widget 5: unknown type \"Button\" (use button, slider, or xyPad).",
                             "Skipped widget 6: unknown slider_target \"volume\" (use masterIntensity or sceneSpeed).",
                             "Skipped widget 7: unknown button_action \"go\" (use activateScene, cueGo, cueBack, "
                             "toggleBlackout).",
                             "Skipped widget 8: activateScene needs a `scene` (name or id).",
                             "Skipped widget 9: no saved scene matches \"Ghost\". Saved scenes: \"Warm Wash\".",
                             "Skipped widget 10: xyPad needs a `group` (fixture-group name or id).",
                             "Skipped Ghost pad: no fixture group matches \"Ghosts\". Fixture groups: \"Movers\"."},
                            {},
                            {}}));
    const VirtualConsoleLayout added = storedWith(7);
    const auto placed = cells(added);
    // Skips the three widgets that were there before, since adding without replace keeps them at
    // the front of the list.
    EXPECT_EQ(std::vector(placed.begin() + 3, placed.end()),
              (decltype(cells(added)){{8, 0, 2, 3}, {10, 2, 2, 1}, {10, 0, 2, 1}, {0, 5, 12, 3}}));
    EXPECT_EQ(added.widgets[6].tintHex, "not checked");

    // A full page: only widgets with a position still find room.
    console(true, std::vector<VCWidgetSpec>(48, spec("button")));
    // The grid has 12 × 8 = 96 cells and a default button covers 2, so 48 buttons fill it. Replace
    // has dropped the seven earlier widgets, otherwise they would be counted too.
    EXPECT_EQ(storedWith(48).widgets.size(), 48u);
    // The first button needs a search for free space and is skipped. The second names cell 3, 3
    // and is placed there over existing buttons, so one placed widget is enough for success.
    const auto full = console(false, {spec("button"), spec("button", 3, 3)});
    EXPECT_EQ(full.description, "Added to the Virtual Console — placed 1 widget (49 total): Blackout.");
    EXPECT_EQ(full.warnings, std::vector<std::string>{"Skipped widget 1: no free space on the 12×8 grid for a 2×1 widget."});
}

}  // namespace assistant_console_edits_test
}  // namespace velumbra
