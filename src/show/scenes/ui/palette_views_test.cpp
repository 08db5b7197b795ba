// The palette link bar and the palettes panel; the panel over a palette store on a real
// embedded document database file.

#include "show/scenes/ui/palette_link_bar.h"
#include "show/scenes/ui/palettes_panel_view.h"

#include "ui/ui_test_support.h"
#include "platform/document_database_embedded.h"
#include "show/programs/model/scene_program_catalog.h"
#include "show/scenes/current_show_source.h"
#include "show/scenes/palette_store.h"
#include "test_environment.h"
#include "view_snapshot.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using testing::waitUntil;

// Only colour palettes get a colour; the other kinds leave the field empty, as the bar reads it
// for colour alone.
Palette palette(std::string id, PaletteKind kind, std::string name, bool builtIn = false) {
    Palette p;
    p.id = std::move(id);
    p.kind = kind;
    p.name = std::move(name);
    if (kind == PaletteKind::color)
        p.color = RGBColor{10, 20, 30};
    p.isBuiltIn = builtIn;
    return p;
}

// Flattens a menu into comparable texts: "---" for a separator, and a tick in front of the linked
// entry, taken from the "linked" property that the bar sets on its actions.
QStringList menuTexts(QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("---")
                                        : (action->property("linked").toBool() ? QStringLiteral("\u2713 ") : QString()) +
                                              action->text());
    return texts;
}

// Records what the bar asks of its owner without carrying it out, so a test can tell a request
// from a change in the bar.
struct PaletteLinkBarTest : ViewTest {
    std::vector<std::string> assigned;
    std::vector<std::string> saved;
    std::function<void(const Palette&)> onAssign = [this](const Palette& p) { assigned.push_back(p.id); };
    std::function<void(const std::string&)> onSave = [this](const std::string& name) { saved.push_back(name); };
};

TEST_F(PaletteLinkBarTest, MenuItemsAndTheLinkState) {
    const std::vector<Palette> colors{palette("r", PaletteKind::color, "Red"), palette("b", PaletteKind::color, "Blue")};
    PaletteLinkBar bar(PaletteKind::color, colors, std::string("b"), onAssign, onSave);
    EXPECT_EQ(bar.stateText(), "Blue");
    EXPECT_FALSE(bar.unlinkButton()->isHidden());
    EXPECT_EQ(menuTexts(bar.menu()), (QStringList{"Red", "\u2713 Blue", "---", "Save current as palette\u2026"}));
    // Picking the palette already linked still reaches the owner; the bar does not filter it out.
    bar.menu()->actions()[1]->trigger();  // the linked one again
    EXPECT_EQ(assigned, (std::vector<std::string>{"b"}));
    EXPECT_EQ(bar.linkedId(), "b");  // linking is the owner's
    velumbra::testing::snapshotView(bar, "velumbra_palette_link_bar", QSize(260, 30));

    // Unlinking writes none and calls neither action.
    std::optional<std::string> written = "unchanged";
    QObject::connect(&bar, &PaletteLinkBar::linkedIdChanged, [&](const auto& id) { written = id; });
    bar.unlinkButton()->click();
    EXPECT_EQ(written, std::nullopt);
    EXPECT_EQ(bar.stateText(), "No palette");
    EXPECT_EQ(assigned.size(), 1u);
    EXPECT_TRUE(saved.empty());

    // A linked id that names no candidate looks unlinked.
    bar.setLinkedId(std::string("gone"));
    EXPECT_EQ(bar.stateText(), "No palette");
    EXPECT_EQ(menuTexts(bar.menu()), (QStringList{"Red", "Blue", "---", "Save current as palette\u2026"}));

    // No save function is given, so the hint is the menu's only entry, with no separator after it.
    PaletteLinkBar empty(PaletteKind::position, {}, std::nullopt, onAssign);
    EXPECT_EQ(menuTexts(empty.menu()), (QStringList{"No position palettes yet"}));
}

TEST_F(PaletteLinkBarTest, SavingUsesTheTrimmedNameOrTheDefault) {
    PaletteLinkBar gobo(PaletteKind::gobo, {}, std::nullopt, onAssign, onSave);
    gobo.beginSave();
    EXPECT_TRUE(gobo.isSaveOpen());
    EXPECT_EQ(gobo.draftName(), "Gobo 1");
    EXPECT_EQ(gobo.savePopover()->findChild<QLabel*>("saveTitle")->text(), "New gobo palette");
    // Space, tab and no-break space all count as blank, so the name falls back to the default
    // "Gobo 1".
    gobo.setDraftName(QStringLiteral(" \t\u00A0 "));
    gobo.commitSave();
    EXPECT_FALSE(gobo.isSaveOpen());

    const std::vector<Palette> colors{palette("r", PaletteKind::color, "Red"), palette("b", PaletteKind::color, "Blue")};
    PaletteLinkBar color(PaletteKind::color, colors, std::nullopt, onAssign, onSave);
    color.beginSave();
    EXPECT_EQ(color.draftName(), "Color 3");
    // An em space in front and a tab behind are both trimmed, leaving "Sunset".
    color.setDraftName(QStringLiteral("\u2003 Sunset\t "));
    color.commitSave();
    color.beginSave();
    color.setDraftName("Ignored");
    // Cancelling discards the draft, which is why "Ignored" is missing from the saved names below.
    color.cancelSave();
    EXPECT_EQ(saved, (std::vector<std::string>{"Gobo 1", "Sunset"}));
    EXPECT_TRUE(assigned.empty());
    EXPECT_EQ(trimmedSpacesAndTabs(QStringLiteral(" a\n ")), QStringLiteral("a\n"));
}

// A user who is always signed in and never changes: listeners are accepted but not called. Asking
// for a token fails at once with notSignedIn, and signInAnonymously never calls back, so a test
// must not wait for it.
class SignedInAuth : public AuthClient {
public:
    std::optional<AuthUser> currentUser() const override { return AuthUser{"user-1", false}; }
    int addStateListener(AuthStateListener) override { return 0; }
    void removeStateListener(int) override {}
    void getIdToken(bool, std::function<void(std::optional<std::string>, std::optional<AuthClientError>)> done) override {
        done(std::nullopt, AuthClientError{AuthClientErrorCode::notSignedIn, "no"});
    }
    void signInAnonymously(std::function<void(std::optional<AuthUser>, std::optional<AuthClientError>)>) override {}
    std::optional<AuthClientError> signOut() override { return std::nullopt; }
};

struct PalettesPanelTest : ViewTest {
    // Comes first because the database opens its file in this folder, and so the folder is removed
    // after the store and database are gone.
    QTemporaryDir folder;
    std::shared_ptr<DocumentDatabase> db =
        std::make_shared<EmbeddedDocumentDatabase>(EmbeddedDocumentDatabaseOptions{folder.filePath("documents.sqlite"), {}, 50});
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    PaletteStore store{PaletteStore::Dependencies{db, std::make_shared<SignedInAuth>(), scheduler, {}}};
    CurrentShowSource show;
    SettableSceneProgramCatalog catalog;

    void attach() {
        // The store learns of the show through the source it observes. Loading finishes later,
        // hence the wait; 17 is the number of palettes present before a test adds its own.
        show.publish(std::string("show-1"));
        store.observeCurrentShow(&show);
        // Read: edits are taken only then.
        ASSERT_TRUE(waitUntil([&] { return store.hasLoaded() && store.collection().palettes.size() >= 17; }));
    }

    // Upserts and waits until the store shows it.
    void add(Palette p) {
        // The flag is captured by reference, so the wait below also keeps it alive until the
        // callback has run.
        bool done = false;
        store.upsert(std::move(p), [&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }

    // Builds a program from nested lists: the outer one holds steps, the inner one the values of
    // slot0, slot1 and so on. Steps get their position as id, and the program's id is also its
    // name.
    static SceneConfig usingPalettes(std::string id, std::vector<std::vector<StepSlotValues>> steps) {
        SceneConfig config;
        config.id = id;
        config.name = id;
        int n = 0;
        for (auto& slotList : steps) {
            SceneStep step;
            step.id = std::to_string(n++);
            int s = 0;
            for (auto& values : slotList)
                step.values["slot" + std::to_string(s++)] = values;
            config.steps.push_back(step);
        }
        return config;
    }
    // Names only the arguments the tests need; the rest of StepSlotValues stays unset.
    static StepSlotValues refs(std::optional<std::string> color, std::optional<std::string> gobo = std::nullopt) {
        return StepSlotValues(std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt, color, std::nullopt, gobo);
    }
};

TEST_F(PalettesPanelTest, UsageCountsProgramsOnceWhateverTheField) {
    // Program A refers to "p" in two slots of three steps, six times in all, yet counts once. B
    // refers to it through the gobo field and counts as well, which makes 2.
    const auto one = refs(std::string("p"));
    const auto table = PalettesPanelView::usageTable(
        {usingPalettes("A", {{one, one}, {one, one}, {one, one}}), usingPalettes("B", {{refs(std::nullopt, std::string("p"))}}),
         usingPalettes("C", {{refs(std::string("q")), refs(std::string(""))}})});
    EXPECT_EQ(table, (std::map<std::string, int>{{"p", 2}, {"q", 1}}));
}

TEST_F(PalettesPanelTest, RowsBadgesRenameRecolourAndDelete) {
    attach();
    add(palette("mine", PaletteKind::color, "Mine"));
    add(palette("spare", PaletteKind::color, "Spare"));
    add(palette("pos", PaletteKind::position, "Front"));
    // "mine" is used by two programs and "pos" by one, which gives the plural and the singular
    // help text; "spare" is used by none and shows no badge. "pos" is a position palette named in
    // the colour field, and still counts.
    catalog.setSceneConfigs({usingPalettes("A", {{refs(std::string("mine"))}}),
                             usingPalettes("B", {{refs(std::string("mine")), refs(std::string("pos"))}})});
    PalettesPanelView panel(store, catalog, true);
    panel.resize(360, 600);
    EXPECT_EQ(panel.sectionTexts(), (QStringList{"COLOR", "POSITION", "GOBO",
                                                 "Create from a fixture's gobo controls in the scene editor (Save as palette)."}));
    auto* mine = panel.row("mine");
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->badgeText(), "2");
    EXPECT_EQ(mine->badgeHelp(), "Used in 2 scenes");
    EXPECT_EQ(panel.row("pos")->badgeHelp(), "Used in 1 scene");
    EXPECT_EQ(panel.row("spare")->badgeText(), "");
    // Built-in palettes have no delete button at all, rather than a disabled one.
    EXPECT_FALSE(panel.row("builtin-color-red")->deleteButton());
    velumbra::testing::snapshotView(panel, "velumbra_palettes_panel", QSize(360, 600));
    mine = panel.row("mine");  // the rows were redrawn for each appearance

    // Rename: trimmed; only spaces change nothing.
    mine->nameField()->setText("  Mine Two\t");
    mine->submitName();
    ASSERT_TRUE(waitUntil([&] { return store.collection().palette("mine")->name == "Mine Two"; }));
    // The row is fetched again, since the panel may have rebuilt its rows after the store changed.
    EXPECT_EQ(panel.row("mine")->nameField()->text(), "Mine Two");
    panel.row("mine")->nameField()->setText("   ");
    panel.row("mine")->submitName();
    EXPECT_EQ(store.collection().palette("mine")->name, "Mine Two");

    // A built-in palette can be recoloured: cut, not rounded.
    panel.row("builtin-color-red")->chooseColor(QColor::fromRgbF(0.999f, 0.5f, 0.0f));
    EXPECT_EQ(store.collection().palette("builtin-color-red")->color, (RGBColor{254, 127, 0}));

    // Unused: deleted at once; used: asks first, with the singular for one program.
    panel.row("spare")->requestDelete();
    ASSERT_TRUE(waitUntil([&] { return store.collection().palette("spare") == nullptr; }));
    EXPECT_FALSE(panel.row("spare"));
    auto* pos = panel.row("pos");
    pos->requestDelete();
    // requestDelete() returns while the question is still open, so the test can read the box and
    // answer it.
    ASSERT_TRUE(pos->confirmation());
    EXPECT_EQ(pos->confirmation()->text(), "Delete \u201CFront\u201D?");
    EXPECT_EQ(pos->confirmation()->informativeText(), "Used in 1 scene. They'll fall back to each step's own values.");
    // button() gives null when the box has no standard Cancel button; reject() then closes it with
    // the same meaning.
    pos->confirmation()->button(QMessageBox::Cancel) ? pos->confirmation()->button(QMessageBox::Cancel)->click()
                                                     : pos->confirmation()->reject();
    EXPECT_TRUE(store.collection().palette("pos"));
    panel.row("pos")->requestDelete();
    // Finds the button by its text, so the test does not depend on which role or standard button
    // it was added as.
    for (QAbstractButton* button : panel.row("pos")->confirmation()->buttons())
        if (button->text() == "Delete")
            button->click();
    ASSERT_TRUE(waitUntil([&] { return store.collection().palette("pos") == nullptr; }));
    // With its last palette gone, the POSITION section keeps its heading and shows the hint on how
    // to create one.
    EXPECT_EQ(panel.sectionTexts().mid(0, 3),
              (QStringList{"COLOR", "POSITION", "Create from a fixture's position controls in the scene editor (Save as palette)."}));
}

TEST_F(PalettesPanelTest, NewColourPaletteIsNumberedAfterTheListedOnes) {
    attach();
    PalettesPanelView panel(store, catalog, false);
    panel.addColorPalette();
    // 17 colour palettes are listed before, so the new one is the 18th and takes that number in
    // its name.
    ASSERT_TRUE(waitUntil([&] { return store.collection().palettesOfKind(PaletteKind::color).size() == 18; }));
    const Palette added = store.collection().palettesOfKind(PaletteKind::color).back();
    EXPECT_EQ(added.name, "Color 18");
    EXPECT_EQ(added.color, RGBColor::white);
    EXPECT_FALSE(added.isBuiltIn);
}

TEST_F(PalettesPanelTest, WithoutAShowTheListStaysAndTheMessageShows) {
    // attach() is left out, so the store has no show to write to.
    PalettesPanelView panel(store, catalog, true);
    const auto before = store.collection();
    panel.addColorPalette();
    // Waits for the error before comparing, so the collection is checked after the edit has been
    // refused and not while it is still pending.
    ASSERT_TRUE(waitUntil([&] { return store.lastError().has_value(); }));
    EXPECT_EQ(store.collection(), before);
    EXPECT_EQ(panel.errorText(), "No active show \u2014 palettes won't sync");
}

}  // namespace
}  // namespace velumbra
