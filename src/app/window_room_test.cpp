// The room each region gets in the running window, at 900 x 700 (the default) and 1440 x 900,
// with each drawer, the scene editor, the controllers (operate and edit), the timeline, the
// semantic test and the fixture inspector, with and without the assistant: the stage keeps its
// floor, no region lies over another, every control is inside its region and clear of its
// neighbours, and every text is whole. Runs on a private X server whose screen has room for the
// window to grow; a second one, on a narrow screen, checks the folds instead. With
// VELUMBRA_WINDOW_SHOTS set to a folder, each state is saved there as a PNG.

#include "app/drawer_container_view.h"
#include "app/fixture_inspector_overlay.h"
#include "app/main_window.h"
#include "app/stage_area_view.h"
#include "app/window_test_support.h"
#include "show/programs/ui/semantic_test_fixture_list_view.h"
#include "show/console/ui/controllers_section_view.h"
#include "show/console/ui/vc_stage_preview.h"
#include "show/programs/ui/semantic_test_widgets.h"
#include "show/console/virtual_console_store.h"
#include "show/scenes/cue_list_coordinator.h"
#include "show/scenes/show_record_store.h"
#include "state/app_state.h"
#include "state/navigation.h"
#include "state/selection_manager.h"
#include "ui/segmented_control.h"
#include "ui/theme.h"
#include "ui/themed_label.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <gtest/gtest.h>

namespace velumbra {
namespace {
namespace room {

constexpr const char* kInner = "VELUMBRA_TEST_WINDOW_ROOM";

// True inside the run on the private X server; otherwise runs this test there and gives false.
bool onOwnScreen(const char* screen) {
    return window_test::onOwnScreen(screen, kInner);
}

// Under a scroll area's viewport a widget may lie outside on purpose (scrolled away).
bool scrolls(QWidget* widget, QWidget* region) {
    for (QWidget* w = widget->parentWidget(); w && w != region; w = w->parentWidget())
        if (qobject_cast<QAbstractScrollArea*>(w))
            return true;
    return false;
}

bool shownWithin(QWidget* widget, QWidget* region) {
    for (QWidget* w = widget; w && w != region; w = w->parentWidget())
        if (w->isHidden())
            return false;
    return true;
}

class WindowRoomTest : public window_test::RunningWindowTest {
protected:
    struct Region {
        std::string name;
        QWidget* widget;
    };
    // The drawer's regions on screen now.
    std::vector<Region> regions() const {
        std::vector<Region> shown;
        const auto add = [&](const char* name, QWidget* widget) {
            if (widget && widget->isVisible() && widget->width() > 0)
                shown.push_back({name, widget});
        };
        add("the rail", drawer->rail());
        if (QWidget* l1 = drawer->levelOneContent())
            add("the first level", l1->parentWidget());
        if (QWidget* l2 = drawer->levelTwoContent())
            add("the second level", l2->parentWidget());
        add("the stage", drawer->stageArea());
        add("the assistant", drawer->assistantPanel());
        add("the assistant's strip", drawer->assistantStrip());
        return shown;
    }
    QRect rectIn(QWidget* widget, QWidget* in) const { return QRect(widget->mapTo(in, QPoint(0, 0)), widget->size()); }

    void expectRoom(const std::string& where) {
        settle();
        const QRect screen = window->screen()->availableGeometry();
        EXPECT_LE(window->width(), screen.width()) << where;
        EXPECT_LE(window->frameGeometry().right(), screen.right()) << where << ": the window runs off the screen";

        // The stage's floor.
        QWidget* stage = drawer->stageArea();
        EXPECT_GE(stage->width(), int(DrawerLayout::stageMinWidth)) << where;
        EXPECT_GE(stage->width() + 1, int(drawer->stageFloor())) << where << ": the stage is under its floor";

        // No region over another; the inspector over the stage alone.
        const auto shown = regions();
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const QRect a = rectIn(shown[i].widget, drawer);
            EXPECT_GE(a.left(), 0) << where << ": " << shown[i].name;
            EXPECT_LE(a.right(), drawer->width() - 1) << where << ": " << shown[i].name << " runs off the window";
            for (std::size_t j = i + 1; j < shown.size(); ++j)
                EXPECT_FALSE(a.intersects(rectIn(shown[j].widget, drawer)))
                    << where << ": " << shown[i].name << " and " << shown[j].name << " overlap";
        }
        if (drawer->inspector()->isVisible()) {
            const QRect inspector = rectIn(drawer->inspector(), drawer);
            EXPECT_TRUE(rectIn(stage, drawer).contains(inspector))
                << where << ": the inspector lies beyond the stage";
        }

        for (const Region& region : shown) {
            if (region.name == "the rail")
                continue;
            expectControlsInside(region, where);
            expectTextsWhole(region, where);
        }
        if (drawer->inspector()->isVisible()) {
            expectControlsInside({"the inspector", drawer->inspector()}, where);
            expectTextsWhole({"the inspector", drawer->inspector()}, where);
        }
    }

    // Every control of the region lies inside it, and none a layout places lies over another.
    void expectControlsInside(const Region& region, const std::string& where) {
        std::vector<QWidget*> controls;
        for (QAbstractButton* button : region.widget->findChildren<QAbstractButton*>())
            controls.push_back(button);
        for (SegmentedControl* control : region.widget->findChildren<SegmentedControl*>())
            controls.push_back(control);
        for (QWidget* control : controls) {
            if (!shownWithin(control, region.widget) || scrolls(control, region.widget) || control->width() <= 0)
                continue;
            const QRect box = rectIn(control, region.widget);
            EXPECT_TRUE(region.widget->rect().contains(box))
                << where << ": in " << region.name << ", " << control->metaObject()->className() << " \""
                << control->objectName().toStdString() << "\" " << control->toolTip().toStdString() << " lies at "
                << box.x() << "+" << box.width() << " of " << region.widget->width();
            QWidget* parent = control->parentWidget();
            if (!parent || !parent->layout() || parent->layout()->indexOf(control) < 0)
                continue;
            for (QWidget* other : controls) {
                if (other == control || other->parentWidget() != parent || parent->layout()->indexOf(other) < 0 ||
                    !shownWithin(other, region.widget) || other->width() <= 0 || other < control)
                    continue;
                EXPECT_FALSE(control->geometry().intersects(other->geometry()))
                    << where << ": in " << region.name << ", \"" << control->toolTip().toStdString() << "\" and \""
                    << other->toolTip().toStdString() << "\" overlap";
            }
        }
    }

    // One-line texts as wide as they are, wrapped ones as tall as their lines, segments and
    // button faces whole at the size they are drawn. Texts that end in "…" on purpose may.
    void expectTextsWhole(const Region& region, const std::string& where) {
        for (QLabel* label : region.widget->findChildren<QLabel*>()) {
            if (!shownWithin(label, region.widget) || label->text().isEmpty() ||
                label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text()))
                continue;
            if (auto* themed = qobject_cast<ThemedLabel*>(label); themed && themed->isElided())
                continue;
            // The conversation's messages size themselves (their heights are the chat's own).
            if (region.widget == drawer->assistantPanel() && scrolls(label, region.widget))
                continue;
            if (label->wordWrap()) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                    << where << ": in " << region.name << ", \"" << label->text().toStdString() << "\" is cut";
                continue;
            }
            const int needed =
                label->fontMetrics().boundingRect(QRect(0, 0, 10000, 10000), 0, label->text()).width();
            EXPECT_LE(needed, label->contentsRect().width() + 1)
                << where << ": in " << region.name << ", \"" << label->text().toStdString() << "\" needs " << needed
                << ", has " << label->contentsRect().width();
        }
        for (SegmentedControl* control : region.widget->findChildren<SegmentedControl*>()) {
            if (!shownWithin(control, region.widget))
                continue;
            for (int i = 0; i < control->segments().size(); ++i) {
                const QString text = control->segments()[i];
                const int width = control->segmentRect(i).width() - 4;
                const QFont drawn = fittedFont(themeFont(FontToken::body), text, width);
                EXPECT_LE(QFontMetrics(drawn).horizontalAdvance(text), width)
                    << where << ": segment \"" << text.toStdString() << "\" is cut";
            }
        }
        for (QAbstractButton* button : region.widget->findChildren<QAbstractButton*>()) {
            if (!shownWithin(button, region.widget) || button->text().isEmpty() || button->width() <= 0)
                continue;
            const int needed = button->fontMetrics().horizontalAdvance(button->text().remove(QLatin1Char('&')));
            EXPECT_LE(needed, button->width())
                << where << ": in " << region.name << ", the button \"" << button->text().toStdString()
                << "\" is cut at " << button->width();
        }
    }

    void shoot(const std::string& name) {
        const QString folder = qEnvironmentVariable("VELUMBRA_WINDOW_SHOTS");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        window->grab().save(QDir(folder).filePath(QStringLiteral("room-%1-%2x%3.png")
                                                      .arg(QString::fromStdString(name))
                                                      .arg(window->width())
                                                      .arg(window->height())));
    }

    void patch(const std::string& name, const std::string& profile, std::int64_t address) {
        state().addFixture(name, profile, address, std::nullopt, std::nullopt, 1);
        state().modelContext().save();
        state().refreshFixtures();
    }
    std::string patchedId(const std::string& name) {
        for (const auto& fixture : state().fixtures())
            if (fixture->name() == name)
                return fixture->id();
        return {};
    }

    struct State {
        const char* name;
        std::function<void()> open;
    };
    std::vector<State> states() {
        SelectionManager& s = state().selectionManager();
        const auto section = [&s, this](SidebarSection which) {
            return [&s, this, which] {
                s.setActiveSection(which);
                settle();
            };
        };
        return {
            {"nothing open", [] {}},
            {"the scenes list", section(SidebarSection::scenes)},
            {"the cue lists", section(SidebarSection::cues)},
            {"the fixtures", section(SidebarSection::fixtures)},
            {"the fixture library", section(SidebarSection::fixtureLibrary)},
            {"the scene editor",
             [&s, this] {
                 s.setActiveSection(SidebarSection::scenes);
                 s.openLevelTwo(LevelTwoContent::sceneEditor(
                     state().sceneConfigSyncManager().sceneConfigs().front().id));
                 settle();
             }},
            {"the controllers, operating",
             [&s, this] {
                 state().virtualConsoleStore().setEditMode(false);
                 s.setActiveSection(SidebarSection::virtualConsole);
                 settle();
             }},
            {"the controllers, editing",
             [&s, this] {
                 state().virtualConsoleStore().setEditMode(true);
                 s.setActiveSection(SidebarSection::virtualConsole);
                 settle();
             }},
            {"the timeline", section(SidebarSection::timeline)},
            {"the semantic test",
             [&s, this] {
                 s.setActiveSection(SidebarSection::semanticTest);
                 settle();
                 auto* list = qobject_cast<SemanticTestFixtureListView*>(drawer->levelOneContent());
                 ASSERT_NE(list, nullptr);
                 QTest::mouseClick(list->row("vireo-wash-19"), Qt::LeftButton);
                 settle();
                 ASSERT_NE(drawer->levelTwoContent(), nullptr);
             }},
            {"the inspector",
             [&s, this] {
                 s.selectFixture(patchedId("Wash"), false);
                 settle();
                 ASSERT_TRUE(drawer->inspector()->isVisible());
             }},
        };
    }
    void closeAll() {
        SelectionManager& s = state().selectionManager();
        s.clearSelection();
        s.closeLevelTwo();
        s.setActiveSection(std::nullopt);
        state().virtualConsoleStore().setEditMode(false);
        settle();
    }
};

TEST_F(WindowRoomTest, EveryStateKeepsTheStagesFloorAndEveryRegionItsControlsAndTexts) {
    if (!onOwnScreen("1920x1080x24"))
        return;
    patch("Wash", "vireo-wash-19", 1);
    patch("Par", "lumora-par-7x10-rgb", 30);
    for (const QSize size : {QSize(900, 700), QSize(1440, 900)}) {
        for (const bool assistant : {true, false}) {
            for (const State& row : states()) {
                const std::string where = std::string(row.name) + (assistant ? ", with the assistant" : "") + " at " +
                                          std::to_string(size.width());
                SCOPED_TRACE(where);
                closeAll();
                state().setFlag(AppState::Flag::showSceneAIChat, assistant);
                window->resize(size);
                ASSERT_TRUE(testing::waitUntil([&] { return window->width() == size.width(); })) << window->width();
                row.open();
                settle();
                // The window system applies a growth a moment later.
                testing::waitUntil([&] { return drawer->stageArea()->width() + 1 >= int(drawer->stageFloor()); },
                                   std::chrono::seconds(3));
                EXPECT_EQ(drawer->isAssistantShown(), assistant);
                // Room enough on this screen: nothing folds, the window grows instead.
                EXPECT_FALSE(drawer->isAssistantFolded()) << where;
                EXPECT_GE(window->width(), size.width());
                expectRoom(where);
                shoot(std::string(row.name) + (assistant ? "-assistant" : ""));
                // Everything closed, a window that grew goes back to the width it had.
                closeAll();
                testing::waitUntil([&] { return window->width() == size.width(); });
                EXPECT_EQ(window->width(), size.width()) << where;
            }
        }
    }
}

// A screen too narrow for the window to grow: beside an editor the scenes list folds first,
// then the assistant folds to its strip; the stage keeps its floor. On its own the list keeps
// its header and "+". The strip makes room for the assistant when pressed, and closing the
// editor brings the list back without covering the stage.
TEST_F(WindowRoomTest, OnANarrowScreenTheListThenTheAssistantFoldBeforeTheStageGoesUnder) {
    if (!onOwnScreen("1024x768x24"))
        return;
    window->resize(900, 700);
    state().setFlag(AppState::Flag::showSceneAIChat, true);
    SelectionManager& s = state().selectionManager();
    s.setActiveSection(SidebarSection::scenes);
    settle();
    // The window grows to the screen's width; the list stays open beside the assistant.
    testing::waitUntil([&] { return window->width() >= 1024; });
    EXPECT_FALSE(s.isSceneListCollapsed());
    EXPECT_FALSE(drawer->isAssistantFolded());
    expectRoom("the list and the assistant on a narrow screen");
    s.openLevelTwo(LevelTwoContent::sceneEditor(state().sceneConfigSyncManager().sceneConfigs().front().id));
    settle();
    EXPECT_LE(window->width(), 1024);
    EXPECT_TRUE(s.isSceneListCollapsed());
    EXPECT_TRUE(drawer->isAssistantFolded());
    expectRoom("the editor and the assistant on a narrow screen");
    shoot("narrow-editor-assistant");

    // Closing the editor: the assistant opens again and the list comes back, and still
    // nothing comes over the stage.
    s.closeLevelTwo();
    settle();
    EXPECT_FALSE(s.isSceneListCollapsed());
    EXPECT_FALSE(drawer->isAssistantFolded());
    expectRoom("the list and the assistant again on a narrow screen");
    shoot("narrow-list-assistant");
    // Without the assistant the list stays.
    state().setFlag(AppState::Flag::showSceneAIChat, false);
    settle();
    EXPECT_FALSE(s.isSceneListCollapsed());
    expectRoom("the list on a narrow screen");
    state().setFlag(AppState::Flag::showSceneAIChat, true);
    settle();

    // Pressing the strip closes the panel beside the stage: the assistant opens.
    s.openLevelTwo(LevelTwoContent::sceneEditor(state().sceneConfigSyncManager().sceneConfigs().front().id));
    settle();
    ASSERT_TRUE(drawer->isAssistantFolded());
    auto* unfold = drawer->assistantStrip()->findChild<QAbstractButton*>(QStringLiteral("unfoldAssistant"));
    ASSERT_NE(unfold, nullptr);
    QTest::mouseClick(unfold, Qt::LeftButton);
    settle();
    EXPECT_FALSE(s.activeLevelTwo().has_value());
    EXPECT_FALSE(drawer->isAssistantFolded());
    EXPECT_TRUE(drawer->assistantPanel()->isVisible());
    expectRoom("the assistant unfolded on a narrow screen");
}

TEST(MainWindowFrame, AKeptFrameIsFittedIntoTheScreen) {
    const QRect screen(0, 0, 1440, 900);
    const struct {
        const char* what;
        QRect kept;
        QRect fitted;
    } cases[] = {
        {"inside: unchanged", {100, 80, 1000, 700}, {100, 80, 1000, 700}},
        {"off the trailing edge: moved back", {1200, 80, 1000, 700}, {440, 80, 1000, 700}},
        {"off the leading and top edges: moved on", {-300, -50, 900, 700}, {0, 0, 900, 700}},
        {"larger than the screen: as large as it", {0, 0, 2560, 1600}, {0, 0, 1440, 900}},
        {"on a screen no longer there: brought onto this one", {3000, 1200, 900, 700}, {540, 200, 900, 700}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MainWindow::keptFrame(c.kept, screen), c.fitted) << c.what;
    EXPECT_FALSE(MainWindow::keptFrame(QRect(), screen).isValid());
    // A screen that does not start at the origin.
    EXPECT_EQ(MainWindow::keptFrame(QRect(0, 0, 800, 600), QRect(1440, 0, 1920, 1080)), QRect(1440, 0, 800, 600));
}

// What a desktop application keeps for its next launch: the window's place and size, the
// stage's 2D/3D choice, whether the assistant was open and the selected cue list. The next
// launch is a new application over the same settings and store.
TEST_F(WindowRoomTest, TheFrameTheStagesModeTheAssistantAndTheCueListAreKeptForTheNextLaunch) {
    app.reset();
    QTemporaryDir folder;
    const QString storePath = folder.filePath(QStringLiteral("LocalStore.sqlite"));
    const auto database = testing::openDocumentFile(testing::newDocumentFile());
    const auto launch = [&] {
        VelumbraApp::Options o;
        o.openStore = [storePath] {
            return LocalObjectStore::OpenResult{LocalObjectStore::openFile(storePath, VelumbraApp::storeSchema()), {}};
        };
        o.services.defaults = defaults.get();
        o.services.shows = shows;
        o.services.database = database;
        o.services.scenePrograms = std::make_shared<SceneConfigSyncManager>(database);
        o.services.outputs = std::make_shared<PhysicalOutputProvider>(
            *defaults, std::make_shared<USBDMXInterface>(), std::make_shared<SIUDIInterface>());
        app = std::make_unique<VelumbraApp>(std::move(o));
        app->showWindows();
        window = qobject_cast<MainWindow*>(app->mainWindow());
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(window_test::signInAsGuest(*app));
        settle();
        drawer = window->contentView()->drawer();
    };

    launch();
    auto* stage = drawer->stageArea()->findChild<StageAreaView*>();
    ASSERT_NE(stage, nullptr);
    EXPECT_TRUE(state().flag(AppState::Flag::showSceneAIChat));
    state().setFlag(AppState::Flag::showSceneAIChat, false);
    stage->stageView()->setViewMode(StageViewMode::topDown2D);
    auto list = std::make_shared<CueList>("c1", "Main", std::vector<Cue>{Cue{"1", 1, "One", "none", 0, 0, std::nullopt}},
                                          false, CueListEndBehavior::holdLastScene);
    // Made as a user makes one, through the show's sync: the next launch's first sync keeps it.
    // (A record only in this computer's store reads as one the cloud had and lost: its edit
    // follows that delete.)
    state().saveCueList(list);
    state().activateCueList("c1");
    settle();
    window->resize(700, 500);
    window->move(40, 30);
    settle();
    const QRect frame(window->pos(), window->size());
    window->close();
    app.reset();
    EXPECT_EQ(defaults->string(QString::fromLatin1(MainWindow::frameKey)),
              QStringLiteral("%1,%2,700,500").arg(frame.x()).arg(frame.y()));

    launch();
    EXPECT_EQ(QRect(window->pos(), window->size()), frame);
    stage = drawer->stageArea()->findChild<StageAreaView*>();
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->stageView()->viewMode(), StageViewMode::topDown2D);
    EXPECT_FALSE(state().flag(AppState::Flag::showSceneAIChat));
    EXPECT_FALSE(drawer->isAssistantShown());
    EXPECT_TRUE(testing::waitUntil([&] { return state().cueListCoordinator().activeCueListId() == "c1"; }));

    // Stopping the list forgets it; opening the assistant is kept too.
    state().cueListCoordinator().deactivate();
    state().setFlag(AppState::Flag::showSceneAIChat, true);
    window->close();
    app.reset();
    launch();
    EXPECT_TRUE(state().flag(AppState::Flag::showSceneAIChat));
    settle();
    EXPECT_FALSE(state().cueListCoordinator().activeCueListId().has_value());

    // Ended by a signal a moment after a move: no window closes, and the move is kept all the same.
    window->resize(720, 520);
    window->move(60, 50);
    QCoreApplication::processEvents();
    const QRect moved(window->pos(), window->size());
    app->applicationWillTerminate();
    app.reset();
    EXPECT_EQ(defaults->string(QString::fromLatin1(MainWindow::frameKey)),
              QStringLiteral("%1,%2,720,520").arg(moved.x()).arg(moved.y()));
}

// Ended by a signal a moment after another program moved or resized the window, before the
// window has read of it: the next launch opens where the window stood all the same.
TEST_F(WindowRoomTest, ASignalRightAfterTheWindowSystemChangedTheWindowKeepsHowItStood) {
    if (!onOwnScreen("1024x768x24"))
        return;
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    ASSERT_FALSE(xdotool.isEmpty()) << "Needs xdotool (scripts/debian-packages.txt lists it)";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    settle();
    const QString id = QString::number(window->winId());
    // Done at the X server once the program returns; nothing is read here meanwhile.
    const auto run = [](const QString& program, QStringList arguments) {
        QProcess process;
        process.start(program, arguments);
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    };
    const auto kept = [&] { return defaults->string(QString::fromLatin1(MainWindow::frameKey)).value_or(QString()); };
    const auto frameText = [](const QRect& r) {
        return QStringLiteral("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    struct Case {
        const char* name;
        std::vector<QStringList> steps;  // xdotool's
        QRect stood;
    };
    const std::vector<Case> cases = {
        {"a move alone", {{"windowmove", id, "60", "40"}}, QRect(60, 40, window->width(), window->height())},
        {"a resize alone", {{"windowsize", id, "960", "620"}}, QRect(60, 40, 960, 620)},
        {"a resize then a move", {{"windowsize", id, "920", "660"}, {"windowmove", id, "30", "20"}}, QRect(30, 20, 920, 660)},
        {"a move then a resize", {{"windowmove", id, "100", "60"}, {"windowsize", id, "940", "600"}}, QRect(100, 60, 940, 600)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QStringList& step : c.steps)
            ASSERT_TRUE(run(xdotool, step)) << step.join(' ').toStdString();
        window->keepFrameNow();
        EXPECT_EQ(kept(), frameText(c.stood));
        // The window catches up before the next case.
        EXPECT_TRUE(testing::waitUntil([&] { return QRect(window->pos(), window->size()) == c.stood; }));
        settle();
    }
}

}  // namespace room
}  // namespace
}  // namespace velumbra
