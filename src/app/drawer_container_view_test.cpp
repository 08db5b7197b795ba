#include "app/drawer_container_view.h"

#include "app/content_view.h"
#include "app/fixture_inspector_overlay.h"
#include "app/resizable_l1_region.h"
#include "app/scene_chat_view_model_holder.h"
#include "app/sidebar_navigation_view.h"
#include "ui/motion.h"
#include "app/window_test_support.h"
#include "state/scene_config_sync_service.h"
#include "view_snapshot.h"

#include <QAbstractButton>
#include <QLabel>

#include <gtest/gtest.h>

namespace velumbra::window_test {
namespace {

// The factories and services capture this, so the drawer must not outlive the test object. Each
// test holds its drawer in a local variable, which is destroyed before these members.
class DrawerTest : public WindowTest {
protected:
    // Dereferences state, so makeState has to run first. The default width of 1600 leaves room for
    // a 281 list and a 641 editor beside the rail: 49 + 281 + 641 is 971, with 629 left for the
    // stage.
    std::unique_ptr<DrawerContainerView> makeDrawer(int width = 1600, int height = 800) {
        DrawerServices services;
        services.defaults = defaults.get();
        // Reads the member when called, not when the drawer is built, so a test can flip
        // consoleEditing later. A plain bool announces nothing, which is why such a test must also
        // call refresh().
        services.consoleEditMode = [this] { return consoleEditing; };
        auto drawer = std::make_unique<DrawerContainerView>(*state, std::move(services), &factories);
        drawer->resize(width, height);
        drawer->show();
        settle();
        return drawer;
    }

    // Every section and second-level case gets a labelled view.
    void registerLabels() {
        for (SidebarSection section : allSidebarSections()) {
            // With no view for these two, EachSectionOpensItsContent can check that such a section
            // leaves the drawer shut.
            if (section == SidebarSection::stageBuilder || section == SidebarSection::midi)
                continue;
            // The section is captured by value because the factory runs long after this loop has
            // moved on.
            factories.registerSection(section, [section](AppState&, QWidget* parent) {
                auto* label = new QLabel(QString::fromLatin1(rawValue(section)), parent);
                // Tests recognise the opened view by this object name, so it must stay equal to
                // the section's raw value.
                label->setObjectName(QString::fromLatin1(rawValue(section)));
                return label;
            });
        }
        // The scene editor is the one second-level case with a factory here. The element inspector
        // stays without one, and the first test relies on that.
        factories.registerLevelTwo(LevelTwoKind::sceneEditor,
                                   [this](AppState&, const LevelTwoArguments& arguments, QWidget* parent) {
                                       ++editorsBuilt;
                                       // Records which conversation each editor was handed, so
                                       // that a test can compare it with the one the holder has.
                                       // The stored pointer also keeps that conversation alive
                                       // after the holder lets it go.
                                       editorModels.push_back(arguments.chatViewModel);
                                       auto* label = new QLabel(parent);
                                       // Gives "editor:p1" for the payload "p1", and "editor:new"
                                       // when there is no payload.
                                       label->setObjectName(
                                           QStringLiteral("editor:%1").arg(QString::fromStdString(arguments.payload.value_or("new"))));
                                       return label;
                                   });
        factories.registerChatPanel([](AppState&, SceneChatViewModelPtr, ChatPanelActions, QWidget* parent) {
            auto* label = new QLabel(QStringLiteral("chat"), parent);
            label->setObjectName(QStringLiteral("chat"));
            return label;
        });
    }

    bool consoleEditing = false;
    int editorsBuilt = 0;
    std::vector<SceneChatViewModelPtr> editorModels;
};

TEST_F(DrawerTest, EachSectionOpensItsContent) {
    registerLabels();
    makeState();
    auto drawer = makeDrawer();
    auto& selection = state->selectionManager();
    EXPECT_FALSE(drawer->isLevelOneShown());

    for (SidebarSection section : {SidebarSection::scenes, SidebarSection::cues, SidebarSection::fixtures,
                                   SidebarSection::fixtureLibrary, SidebarSection::timeline, SidebarSection::semanticTest}) {
        // Sections are switched without closing the previous one, so each pass also checks that
        // the old content is replaced.
        selection.setActiveSection(section);
        settle();
        ASSERT_TRUE(drawer->isLevelOneShown()) << rawValue(section);
        // ASSERT rather than EXPECT, because the next checks dereference the content.
        ASSERT_NE(drawer->levelOneContent(), nullptr) << rawValue(section);
        EXPECT_EQ(drawer->levelOneContent()->objectName(), QString::fromLatin1(rawValue(section)));
        // This test stores no l1DrawerWidth, so 280 is the width the drawer falls back to.
        EXPECT_EQ(drawer->levelOneContent()->width(), 280);
    }
    // Sections without a view of their own open no drawer: the stage keeps the width.
    for (SidebarSection section : {SidebarSection::stageBuilder, SidebarSection::midi}) {
        selection.setActiveSection(section);
        settle();
        EXPECT_FALSE(drawer->isLevelOneShown()) << rawValue(section);
        EXPECT_EQ(drawer->levelOneContent(), nullptr);
        EXPECT_EQ(drawer->levelOneWidth(), 0);
        // 49 is the rail with its divider: the stage begins directly after it when no column is
        // open.
        EXPECT_EQ(drawer->stageArea()->x(), 49);
    }
    // Nor does a second-level case or the assistant without a view.
    selection.openLevelTwo(LevelTwoContent::elementInspector());
    settle();
    EXPECT_FALSE(drawer->isLevelTwoShown());
    EXPECT_EQ(drawer->levelTwoWidth(), 0);
    // Both drawers below watch the same state, so the second level is closed before the plain one
    // is built.
    selection.closeLevelTwo();
    // Declared before the drawer that points to it, so it is destroyed after that drawer.
    ViewFactories bare;
    // One flag reaches both drawers. The one with a chat factory shows its assistant and the one
    // with empty factories shows none, so the difference comes from the factories alone.
    state->setFlag(AppState::Flag::showSceneAIChat, true);
    DrawerServices services;
    services.defaults = defaults.get();
    DrawerContainerView plain(*state, std::move(services), &bare);
    plain.resize(900, 700);
    plain.show();
    settle();
    EXPECT_FALSE(plain.isAssistantShown());
    EXPECT_EQ(plain.assistantWidth(), 0);
    // The active section is still midi, which opens no drawer, so the stage gets the whole 900
    // less the rail's 49, which is 851.
    EXPECT_EQ(plain.stageArea()->width(), 900 - 49);
    EXPECT_TRUE(drawer->isAssistantShown());  // the chat panel registered with the labels
    // The console section shows a drawer only while it edits the console.
    selection.setActiveSection(SidebarSection::virtualConsole);
    settle();
    EXPECT_FALSE(drawer->isLevelOneShown());
    consoleEditing = true;
    // Needed because nothing signals the change of consoleEditing; without it the drawer would
    // keep its earlier answer.
    drawer->refresh();
    settle();
    EXPECT_TRUE(drawer->isLevelOneShown());
    EXPECT_EQ(drawer->levelOneContent()->objectName(), QStringLiteral("virtualConsole"));

    // A collapsed scene list is a 40-point strip.
    selection.setActiveSection(SidebarSection::scenes);
    selection.setSceneListCollapsed(true);
    settle();
    // The strip of 40 plus one for the divider; the content itself is checked at 40 below.
    EXPECT_EQ(drawer->levelOneWidth(), 41);
    EXPECT_EQ(drawer->levelOneContent()->width(), 40);
    selection.setActiveSection(std::nullopt);
    settle();
    EXPECT_FALSE(drawer->isLevelOneShown());
    EXPECT_EQ(drawer->levelOneContent(), nullptr);
}

TEST_F(DrawerTest, WidthsFollowTheWindowAndTheStoredDrawerWidth) {
    registerLabels();
    makeState();
    defaults->setValue(QStringLiteral("l1DrawerWidth"), 600.0);
    state->setFlag(AppState::Flag::showSceneAIChat, false);
    // The assistant flag is cleared before the drawer is built, so no assistant column competes
    // with the list for width.
    auto drawer = makeDrawer(1600);
    state->selectionManager().setActiveSection(SidebarSection::scenes);
    settle();
    // A stored 600 shows as 480 and is not rewritten.
    EXPECT_EQ(drawer->levelOneRegion()->effectiveWidth(), 480.0);
    EXPECT_EQ(drawer->levelOneContent()->width(), 480);
    // The limit applies when the width is read. Writing 480 back here would lose the user's stored
    // value.
    EXPECT_EQ(defaults->doubleValue(QStringLiteral("l1DrawerWidth")), 600.0);

    // 1,000 points with the assistant: the scenes list alone keeps its header (it folds only
    // beside an editor); the assistant narrows towards its floor so that the stage keeps its own.
    defaults->setValue(QStringLiteral("l1DrawerWidth"), 280.0);
    state->setFlag(AppState::Flag::showSceneAIChat, true);
    // The assistant alone asks for at least 520. With a list of 280, a stage of 320 and the rail's
    // 49 that makes 1,169, more than the window's 1,000, so columns have to give way.
    drawer->resize(1000, 800);
    settle();
    EXPECT_FALSE(state->selectionManager().isSceneListCollapsed());
    EXPECT_GT(drawer->levelOneContent()->width(), 40);
    ASSERT_TRUE(drawer->isAssistantShown());
    // A range instead of an exact width: the assistant may sit anywhere from its floor of 340 up
    // to its usual minimum of 520.
    EXPECT_GE(drawer->assistantWidth(), 340);
    EXPECT_LT(drawer->assistantWidth(), 521);
    EXPECT_GE(drawer->stageArea()->width(), 320);

    // A drag writes the width once, when it ends.
    drawer->resize(1600, 800);
    state->setFlag(AppState::Flag::showSceneAIChat, false);
    settle();
    // 280 + 3.4 is 283.4, which is rounded to a whole 283. The content follows at once, without
    // settle().
    drawer->levelOneRegion()->dragChanged(3.4);
    EXPECT_EQ(drawer->levelOneContent()->width(), 283);
    // During the drag the new width is only live; the stored value still holds the 280 from
    // before.
    EXPECT_EQ(defaults->doubleValue(QStringLiteral("l1DrawerWidth")), 280.0);
    drawer->levelOneRegion()->dragEnded();
    EXPECT_EQ(defaults->doubleValue(QStringLiteral("l1DrawerWidth")), 283.0);

    // The fixture inspector floats over the stage and takes no column.
    storeFixture("a", "A", 1);
    // The fixture was stored after makeState, so the state has to reload before it can be
    // selected.
    state->refreshFixtures();
    // Taken before the selection, so the later comparison shows that the inspector did not push
    // the stage aside.
    const int stageX = drawer->stageArea()->x();
    state->selectionManager().selectFixtures({"a"});
    settle();
    EXPECT_EQ(state->selectionManager().activeLevelTwo(), LevelTwoContent::fixtureInspector());
    // The fixture inspector is the active second level and yet not a column, so code that needs to
    // know about a column must ask isLevelTwoShown, not activeLevelTwo.
    EXPECT_FALSE(drawer->isLevelTwoShown());
    EXPECT_EQ(drawer->stageArea()->x(), stageX);
    EXPECT_TRUE(drawer->inspector()->isVisible());
    EXPECT_EQ(drawer->inspector()->x(), stageX);
    EXPECT_EQ(drawer->inspector()->width(), 360);
}

// Goes through three situations in order: no show, a show but no registered view, and a show with
// a view. Only the last may leave a sheet open, and the order matters because the published show
// and the registered view both stay for the later steps.
TEST_F(DrawerTest, SheetsForTheShowCloseAtOnceWithoutOne) {
    makeState();
    auto drawer = makeDrawer();
    for (auto flag : {AppState::Flag::showRenameShowSheet, AppState::Flag::showInviteSheet, AppState::Flag::showSettingsSheet})
        state->setFlag(flag, true);
    // The flags are read back only after the drawer has had a chance to react; before this they
    // would still be true.
    settle();
    for (auto flag : {AppState::Flag::showRenameShowSheet, AppState::Flag::showInviteSheet, AppState::Flag::showSettingsSheet})
        EXPECT_FALSE(state->flag(flag));
    for (auto kind : {SheetKind::renameShow, SheetKind::invite, SheetKind::settings})
        EXPECT_EQ(drawer->sheet(kind), nullptr);

    // A sheet without a registered view opens no blank dialog: its flag clears at once.
    shows->publish(CurrentShow{"show-1", "Show", std::nullopt});
    // A show now exists, so the rename sheet is refused for want of a view and no longer for want
    // of a show.
    for (auto flag : {AppState::Flag::showFixturePatch, AppState::Flag::showShowListSheet, AppState::Flag::showRenameShowSheet})
        state->setFlag(flag, true);
    settle();
    for (auto flag : {AppState::Flag::showFixturePatch, AppState::Flag::showShowListSheet, AppState::Flag::showRenameShowSheet})
        EXPECT_FALSE(state->flag(flag));
    for (auto kind : {SheetKind::fixturePatch, SheetKind::showList, SheetKind::renameShow})
        EXPECT_EQ(drawer->sheet(kind), nullptr);

    // With a show and a registered view, the sheet stays until the flag is cleared.
    factories.registerSheet(SheetKind::settings, [](AppState&, std::function<void()>, QWidget* parent) {
        return new QLabel(QStringLiteral("Settings"), parent);
    });
    // The view was registered after the drawer was built and is still found, so the drawer has to
    // look up sheet factories when a flag is raised, not once at construction.
    state->setFlag(AppState::Flag::showSettingsSheet, true);
    settle();
    ASSERT_NE(drawer->sheet(SheetKind::settings), nullptr);
    state->setFlag(AppState::Flag::showSettingsSheet, false);
    settle();
    EXPECT_EQ(drawer->sheet(SheetKind::settings), nullptr);
    // Closing the sheet clears its flag.
    state->setFlag(AppState::Flag::showSettingsSheet, true);
    settle();
    // Guards the next line, which dereferences the sheet.
    ASSERT_NE(drawer->sheet(SheetKind::settings), nullptr);
    // Starts from the dialog instead of the flag; reject() is also what a QDialog does on Escape.
    // If the flag stayed set, setting it again would be no change and the sheet could not be
    // reopened that way.
    drawer->sheet(SheetKind::settings)->reject();
    settle();
    EXPECT_FALSE(state->flag(AppState::Flag::showSettingsSheet));
}

// The rule under test is that a conversation lives while the chat or the scene editor is open and
// is dropped when both are closed. The steps build on each other, so the flags and second level
// left by one block are the starting point of the next.
TEST_F(DrawerTest, TheHolderKeepsOneConversationForTheChatAndTheEditor) {
    registerLabels();
    makeState();
    auto drawer = makeDrawer();
    auto& holder = drawer->chatHolder();
    auto& selection = state->selectionManager();

    // Shown with the chat open (the default): a conversation is made on the next turn.
    ASSERT_NE(holder.viewModel(), nullptr);
    EXPECT_EQ(state->sceneChatViewModel(), holder.viewModel());
    EXPECT_TRUE(drawer->isAssistantShown());
    const auto first = holder.viewModel();
    int cancelled = 0;
    // Counts cancellations of the running task. The count has to be exactly one once the
    // conversation is dropped, so a drop may neither leave the task running nor cancel it twice.
    first->setActiveTask([&] { ++cancelled; });

    // The editor opens on a program: it shares the conversation, which keeps its program.
    selection.openLevelTwo(LevelTwoContent::sceneEditor("p1"));
    settle();
    EXPECT_EQ(holder.viewModel(), first);
    ASSERT_EQ(editorModels.size(), 1u);
    EXPECT_EQ(editorModels[0], first);
    // The conversation began without an editor and so has no program. Opening the editor on p1
    // does not attach one to it.
    EXPECT_EQ(first->configId(), std::nullopt);

    // Closing the chat while the editor is open keeps it; closing the editor then drops it.
    state->setFlag(AppState::Flag::showSceneAIChat, false);
    settle();
    EXPECT_EQ(holder.viewModel(), first);
    EXPECT_FALSE(drawer->isAssistantShown());
    // Set before the editor closes, so the check below can tell an untouched preview from one that
    // was ended.
    state->setPreviewingSceneStep(true);
    selection.closeLevelTwo();
    settle();
    EXPECT_EQ(holder.viewModel(), nullptr);
    // The local pointer and editorModels still hold the old conversation, so null here means the
    // holder and the state let go of it, not that it was destroyed.
    EXPECT_EQ(state->sceneChatViewModel(), nullptr);
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(state->isPreviewingSceneStep());  // the editor's rule leaves the preview alone

    // A conversation made while the editor is open starts on (a copy of) its stored program.
    SceneConfig stored;
    stored.id = "p2";
    stored.name = "P2";
    stored.steps.emplace_back();
    // Syncing is started before the save, so that the saved program turns up in the sync manager's
    // list.
    state->sceneConfigSyncManager().startSync("show-1", "user");
    state->saveSceneConfig(stored);
    // The stored program arrives asynchronously, so the test polls for it. The editor must not
    // open earlier, or the new conversation would find no p2 to start on.
    ASSERT_TRUE(testing::waitUntil([&] { return state->sceneConfigSyncManager().config("p2") != nullptr; }));
    selection.openLevelTwo(LevelTwoContent::sceneEditor("p2"));
    settle();
    ASSERT_NE(holder.viewModel(), nullptr);
    // Unlike the p1 case, no conversation existed when this editor opened, so the new one takes
    // the editor's program.
    EXPECT_EQ(holder.viewModel()->configId(), std::optional<std::string>("p2"));
    selection.closeLevelTwo();
    settle();
    EXPECT_EQ(holder.viewModel(), nullptr);

    // Closing the chat without the editor drops the conversation and ends a step preview.
    state->setFlag(AppState::Flag::showSceneAIChat, true);
    settle();
    ASSERT_NE(holder.viewModel(), nullptr);
    // The same preview flag as in the editor case, with the opposite outcome: closing the chat
    // ends the preview, closing the editor does not.
    state->setPreviewingSceneStep(true);
    state->setFlag(AppState::Flag::showSceneAIChat, false);
    settle();
    EXPECT_EQ(holder.viewModel(), nullptr);
    EXPECT_FALSE(state->isPreviewingSceneStep());

    // A hand-over is adopted; a generation change without a replacement changes nothing.
    auto handedOver = std::make_shared<SceneChatViewModel>();
    // Chat and editor are both closed at this point, so adopting a handed-over conversation does
    // not depend on either being open.
    state->replaceSceneChatViewModel(handedOver);
    settle();
    EXPECT_EQ(holder.viewModel(), handedOver);
    // Adoption empties the hand-over slot, so the same replacement cannot be taken a second time.
    EXPECT_EQ(state->chatViewModelReplacementVM(), nullptr);
    // Called directly with the slot empty. Treating that as a replacement by null would drop the
    // current conversation.
    holder.replacedGenerationChanged();
    EXPECT_EQ(holder.viewModel(), handedOver);
    handedOver.reset();
    EXPECT_NE(state->sceneChatViewModel(), nullptr);  // the holder keeps it alive

    // A new chat opens the panel with a fresh conversation.
    state->startNewSceneChat();
    settle();
    EXPECT_TRUE(drawer->isAssistantShown());
    EXPECT_NE(holder.viewModel(), nullptr);
    EXPECT_EQ(holder.viewModel(), state->sceneChatViewModel());
}

TEST_F(DrawerTest, TheRailShowsItsSectionsDimmedUntilThereAreFixtures) {
    makeState();
    auto drawer = makeDrawer();
    auto* rail = drawer->rail();
    // Compares whole vectors, so the order of the rail's buttons is checked along with their
    // presence. No views are registered in this test; the rail lists its sections without them.
    EXPECT_EQ(rail->visibleSections(), (std::vector<SidebarSection>{SidebarSection::scenes, SidebarSection::cues,
                                                                    SidebarSection::fixtures, SidebarSection::virtualConsole,
                                                                    SidebarSection::timeline}));
    // A hidden section has no button at all, so callers of sectionButton must expect null.
    for (auto hidden : {SidebarSection::fixtureLibrary, SidebarSection::stageBuilder, SidebarSection::midi,
                        SidebarSection::semanticTest})
        EXPECT_EQ(rail->sectionButton(hidden), nullptr);
    // The developer account is a setting; without an address from the sign-in no one is it.
    defaults->setValue(QString::fromLatin1(SidebarNavigationView::developerAccountKey), QStringLiteral("dev@example.org"));
    EXPECT_EQ(rail->sectionButton(SidebarSection::semanticTest), nullptr);

    // One row for each visible section: whether its button is dimmed while there are no fixtures,
    // and the exact tooltip it then has.
    struct Expect {
        SidebarSection section;
        bool dimmed;
        const char* tip;
    };
    // Only scenes and cues depend on fixtures. While dimmed, their tooltip gives the reason
    // instead of the section's name.
    for (const Expect e : {Expect{SidebarSection::scenes, true, "Add fixtures first to create scenes"},
                           Expect{SidebarSection::cues, true, "Add fixtures first to create cues"},
                           Expect{SidebarSection::fixtures, false, "Fixtures"},
                           Expect{SidebarSection::virtualConsole, false, "Controllers"},
                           Expect{SidebarSection::timeline, false, "Timeline"}}) {
        EXPECT_EQ(rail->sectionButton(e.section)->isDimmed(), e.dimmed) << e.tip;
        EXPECT_EQ(rail->sectionButton(e.section)->toolTip(), QString::fromLatin1(e.tip));
    }
    // A dimmed button still opens its section; clicking it again closes it and the second level.
    state->selectionManager().openLevelTwo(LevelTwoContent::elementInspector());
    // The element inspector opened just above is already gone after this first click, so opening a
    // section also clears the second level.
    rail->sectionButton(SidebarSection::scenes)->click();
    settle();
    EXPECT_EQ(state->selectionManager().activeSection(), SidebarSection::scenes);
    EXPECT_EQ(state->selectionManager().activeLevelTwo(), std::nullopt);
    EXPECT_TRUE(rail->sectionButton(SidebarSection::scenes)->isActive());
    rail->sectionButton(SidebarSection::scenes)->click();
    settle();
    EXPECT_EQ(state->selectionManager().activeSection(), std::nullopt);

    storeFixture("a", "A", 1);
    // Reloading is what lets the rail learn of the new fixture; the dimming and the tooltip then
    // change together.
    state->refreshFixtures();
    settle();
    EXPECT_FALSE(rail->sectionButton(SidebarSection::scenes)->isDimmed());
    EXPECT_EQ(rail->sectionButton(SidebarSection::scenes)->toolTip(), QStringLiteral("Scenes"));

    // The assistant and help buttons follow their flags however they change.
    EXPECT_EQ(rail->assistantButton()->toolTip(), QStringLiteral("Hide Assistant"));
    // Set from outside the rail, so the tooltip has to follow the flag and not the rail's own
    // clicks.
    state->setFlag(AppState::Flag::showSceneAIChat, false);
    settle();
    EXPECT_EQ(rail->assistantButton()->toolTip(), QStringLiteral("Open Assistant"));
    rail->assistantButton()->click();
    // Read without settle(): the click writes the flag directly, and only the view's reaction may
    // come later.
    EXPECT_TRUE(state->flag(AppState::Flag::showSceneAIChat));
    EXPECT_EQ(rail->helpButton()->toolTip(), QStringLiteral("Keyboard Shortcuts (Ctrl+H)"));
    rail->helpButton()->click();
    settle();
    EXPECT_TRUE(state->flag(AppState::Flag::showKeyboardShortcuts));
    EXPECT_TRUE(rail->helpButton()->isActive());
}

// The selection drives the inspector: it decides visibility and title, and the close button works
// by emptying the selection, not by hiding the frame.
TEST_F(DrawerTest, TheInspectorTitlesTheSelectionAndItsCloseButtonEmptiesIt) {
    // The third argument becomes 1, 21 and 41, so the three fixtures differ. They are stored
    // before makeState, so no refreshFixtures call is needed.
    for (const char* id : {"a", "b", "c"})
        storeFixture(id, id, 1 + 20 * (id[0] - 'a'));
    makeState();
    auto drawer = makeDrawer();
    auto* inspector = drawer->inspector();
    // The inspector case with nothing selected covers nothing.
    state->selectionManager().setActiveLevelTwo(LevelTwoContent::fixtureInspector());
    settle();
    EXPECT_FALSE(inspector->isVisible());

    state->selectionManager().selectFixture("a", false);
    settle();
    ASSERT_TRUE(inspector->isVisible());
    EXPECT_EQ(inspector->title(), QStringLiteral("Fixture Inspector"));
    // Passing true adds to the selection, which is how the count reaches three; the call with
    // false above selects a alone.
    state->selectionManager().selectFixture("b", true);
    state->selectionManager().selectFixture("c", true);
    settle();
    EXPECT_EQ(inspector->title(), QStringLiteral("3 Fixtures"));
    EXPECT_EQ(drawer->inspector(), inspector);  // the frame stays
    EXPECT_EQ(inspector->closeButton()->toolTip(), QStringLiteral("Close Inspector"));
    inspector->closeButton()->click();
    settle();
    // Checked before visibility because the empty selection is the cause and the hidden frame its
    // effect.
    EXPECT_TRUE(state->selectedFixtureIds().empty());
    EXPECT_FALSE(inspector->isVisible());
}

TEST_F(DrawerTest, AnimatedRegionsSettleInPlace) {
    registerLabels();
    makeState();
    auto drawer = makeDrawer(1600);
    // Turned on only after the drawer has been built and settled, so just the changes below are
    // animated.
    Motion::setAnimationsEnabled(true);
    auto& selection = state->selectionManager();
    selection.setActiveSection(SidebarSection::scenes);
    selection.openLevelTwo(LevelTwoContent::sceneEditor("p1"));
    state->setFlag(AppState::Flag::showSceneAIChat, false);
    // The assistant panel slides out on its own animation, which can end after the drawers'
    // (on a loaded machine, noticeably later): the stage area's right edge follows it.
    const auto settledAt = [&](double presence, int x) {
        return drawer->levelOnePresence() == presence && drawer->levelTwoPresence() == presence
            && drawer->stageArea()->x() == x && drawer->stageArea()->width() == 1600 - x;
    };
    // The stage should start at 49 + 281 + 641 = 971 and be 629 wide. On a timeout the message
    // prints where it stopped.
    EXPECT_TRUE(testing::waitUntil([&] { return settledAt(1.0, 49 + 281 + 641); }))
        << drawer->stageArea()->x() << " + " << drawer->stageArea()->width();
    EXPECT_EQ(drawer->levelOneWidth(), 281);
    EXPECT_EQ(drawer->levelTwoWidth(), 641);

    // With both drawers gone the stage returns to 49 and is 1,551 wide; the assistant stays closed
    // from before.
    selection.closeAll();
    EXPECT_TRUE(testing::waitUntil([&] { return settledAt(0.0, 49); }))
        << drawer->stageArea()->x() << " + " << drawer->stageArea()->width();
}

TEST_F(DrawerTest, Snapshots) {
    // Writes images for a person to look at and compares nothing, so without an output folder
    // there is no work to do.
    if (testing::viewSnapshotFolder().isEmpty())
        GTEST_SKIP() << "VELUMBRA_VIEW_SNAPSHOTS is not set";
    for (const char* id : {"a", "b"})
        storeFixture(id, id, 1 + 20 * (id[0] - 'a'));
    makeState();
    // Uses the whole ContentView rather than a bare drawer. The lambda is called on the spot to
    // build the services in one expression, and it leaves consoleEditMode unset.
    ContentView content(*state, [this] {
        DrawerServices services;
        services.defaults = defaults.get();
        return services;
    }(), &factories);
    content.resize(1280, 760);
    content.show();
    settle();
    testing::snapshotView(content, QStringLiteral("main-window-no-section"), QSize(1280, 760));
    state->selectionManager().setActiveSection(SidebarSection::scenes);
    settle();
    testing::snapshotView(content, QStringLiteral("main-window-scenes"), QSize(1280, 760));
    state->selectionManager().selectFixtures({"a", "b"});
    settle();
    testing::snapshotView(content, QStringLiteral("main-window-inspector"), QSize(1280, 760));
}

}  // namespace
}  // namespace velumbra::window_test
