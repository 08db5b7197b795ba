// The operator's work and choices in the running window, on private X screens of 1024 x 768 and
// 1366 x 768: every way out of a scene editor with unsaved edits asks first; every shortcut the
// command palette or the shortcut panel shows acts from the window; in the stage's editing mode
// a press anywhere on a fixture's icon selects and drags it, also under the editing bar's row;
// the size, place and maximised state the user gave the window survive panels and a relaunch,
// and so does a closed assistant.

#include "app/command_catalogue.h"
#include "app/command_palette_view.h"
#include "app/drawer_container_view.h"
#include "app/main_window.h"
#include "app/root_view.h"
#include "app/sidebar_navigation_view.h"
#include "app/stage_area_view.h"
#include "app/window_test_support.h"
#include "dmx/engine/dmx_state_manager.h"
#include "show/programs/ui/matrix_grid_view.h"
#include "show/programs/ui/scene_config_list_view.h"
#include "show/programs/ui/scene_matrix_editor_view.h"
#include "show/scenes/lighting_coordinator.h"
#include "stage/layout/layout_coordinator.h"
#include "stage/layout/ui/fixture_icons_layer.h"
#include "stage/visualization/ui/stage_canvas_layers.h"
#include "stage/visualization/orbit_camera.h"
#include "stage/visualization/ui/stage_visualization_view.h"
#include "state/app_state.h"
#include "state/app_state_stage.h"
#include "state/fixture_clipboard_manager.h"
#include "state/selection_manager.h"
#include "ui/help_menu_overlay.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace velumbra {
namespace {

constexpr const char* kOperatorInner = "VELUMBRA_TEST_WINDOW_OPERATOR";

class OperatorWindowTest : public window_test::RunningWindowTest, public ::testing::WithParamInterface<const char*> {
protected:
    // The application runs only on the private screen; the outer run only starts it there.
    void SetUp() override {
        if (qEnvironmentVariableIsSet(kOperatorInner))
            RunningWindowTest::SetUp();
    }
    bool onScreen() {
        if (!window_test::onOwnScreen(GetParam(), kOperatorInner))
            return false;
        const QSize expected(QString::fromLatin1(GetParam()).section(QLatin1Char('x'), 0, 0).toInt(),
                             QString::fromLatin1(GetParam()).section(QLatin1Char('x'), 1, 1).toInt());
        EXPECT_EQ(window->screen()->geometry().size(), expected);
        return true;
    }

    SelectionManager& selection() { return state().selectionManager(); }
    StageVisualizationView* stage() {
        auto* area = window->findChild<StageAreaView*>();
        return area ? area->stageView() : nullptr;
    }
    FixtureIconsLayer* icons() {
        auto* layers = dynamic_cast<StageCanvasLayers*>(stage()->canvasWidget());
        return layers ? layers->iconsLayer() : nullptr;
    }
    // A point of the fixture's icon, in the window.
    QPoint onIcon(const std::string& id, QPoint offset = {}) {
        const auto centre = icons()->iconCenter(id);
        EXPECT_TRUE(centre.has_value());
        return icons()->mapTo(window, centre.value_or(QPointF()).toPoint() + offset);
    }
    // Mouse input as the window system delivers it: to whatever lies at the point.
    void click(QPoint at) {
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
        settle();
    }
    void drag(QPoint from, QPoint by) {
        QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, from);
        QTest::mouseMove(window->windowHandle(), from + by / 2);
        QTest::mouseMove(window->windowHandle(), from + by);
        QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, from + by);
        settle();
    }

    PatchedFixturePtr placedFixture(const char* name, double x, double y) {
        auto fixture = state().addFixture(name, "vireo-wash-19", 1, std::nullopt, std::nullopt, 1);
        state().syncManager().save();
        state().refreshFixtures();
        state().stage().layoutCoordinator().setFixturePosition(FixturePosition(x, y, 0, 0, 3, true), fixture->id());
        settle();
        return fixture;
    }

    SceneMatrixEditorView* openChangedEditor() {
        if (selection().activeSection() != SidebarSection::scenes)
            selection().setActiveSection(SidebarSection::scenes);
        selection().openLevelTwo(LevelTwoContent::sceneEditor("red-wash"));
        settle();
        auto* editor = qobject_cast<SceneMatrixEditorView*>(drawer->levelTwoContent());
        EXPECT_NE(editor, nullptr);
        if (!editor || !editor->grid())
            return nullptr;
        editor->grid()->addStep();
        settle();
        EXPECT_TRUE(selection().isSceneEditorDirty());
        return editor;
    }
    static QMessageBox* discardQuestion() { return window_test::discardQuestion(); }
    void answer(QMessageBox* question, const QString& text) {
        for (QAbstractButton* button : question->buttons())
            if (button->text() == text) {
                button->click();
                settle();
                // The window has the keyboard again, as a window manager gives it back.
                activate();
                return;
            }
        ADD_FAILURE() << "no button " << text.toStdString();
    }

    // A new application over the same settings. `showLater`: the show arrives after the window
    // is up, as it does at a real launch (restored once the sign-in is known).
    void relaunch(bool showLater) {
        window->close();
        app.reset();
        if (showLater)
            shows->publish(std::nullopt);
        VelumbraApp::Options o;
        o.openStore = [] { return LocalObjectStore::OpenResult{LocalObjectStore::inMemory(VelumbraApp::storeSchema()), {}}; };
        o.services.defaults = defaults.get();
        o.services.shows = shows;
        o.services.database = testing::openDocumentFile(testing::newDocumentFile());
        o.services.scenePrograms = std::make_shared<SceneConfigSyncManager>(o.services.database);
        o.services.outputs = std::make_shared<PhysicalOutputProvider>(
            *defaults, std::make_shared<USBDMXInterface>(), std::make_shared<SIUDIInterface>());
        app = std::make_unique<VelumbraApp>(std::move(o));
        app->showWindows();
        window = qobject_cast<MainWindow*>(app->mainWindow());
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(window_test::signInAsGuest(*app));
        settle();
        drawer = window->contentView()->drawer();
        if (showLater) {
            shows->publish(CurrentShow{"show-1", "Show", std::nullopt});
            ASSERT_TRUE(testing::waitUntil([&] { return window->rootView()->lastSyncedShowId() == "show-1"; }));
        }
        settle();
    }
};

TEST_P(OperatorWindowTest, EveryWayOutOfAChangedEditorAsksFirst) {
    if (!onScreen())
        return;
    activate();
    state().stage().layoutCoordinator().createLayout("Main");
    const auto wash = placedFixture("Wash", 0.5, 0.5);
    stage()->setViewMode(StageViewMode::topDown2D);
    state().setFlag(AppState::Flag::showSceneAIChat, true);
    const auto& programs = state().sceneConfigSyncManager().sceneConfigs();
    const auto other = std::find_if(programs.begin(), programs.end(), [](const SceneConfig& c) { return c.id != "red-wash"; });
    ASSERT_NE(other, programs.end());
    const std::string otherId = other->id;

    struct Way {
        const char* name;
        std::function<void()> prepare;
        std::function<void()> take;
        std::function<bool()> taken;
    };
    SelectionManager& s = selection();
    const auto editorGone = [&] { return !s.activeLevelTwo().has_value(); };
    const std::vector<Way> ways = {
        {"the rail's Cues button", {}, [&] { drawer->rail()->sectionButton(SidebarSection::cues)->click(); },
         [&] { return s.activeSection() == SidebarSection::cues && editorGone(); }},
        {"Ctrl+Shift+S, closing the scenes section", {}, [&] { press(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier); },
         [&] { return !s.activeSection() && editorGone(); }},
        {"the folded assistant's strip",
         [&] {
             // The user narrows the window until the assistant folds beside the editor.
             window->resize(1000, window->height());
             ASSERT_TRUE(testing::waitUntil([&] { return drawer->isAssistantFolded(); }));
         },
         [&] {
             auto* unfold = drawer->assistantStrip()->findChild<QAbstractButton*>(QStringLiteral("unfoldAssistant"));
             ASSERT_NE(unfold, nullptr);
             click(unfold->mapTo(window, unfold->rect().center()));
         },
         [&] { return editorGone() && drawer->isAssistantShown() && !drawer->isAssistantFolded(); }},
        {"a fixture clicked on the stage", {}, [&] { click(onIcon(wash->id())); },
         [&] { return s.selectedFixtureIds() == SelectionManager::IdSet{wash->id()} && s.activeLevelTwo() &&
                      s.activeLevelTwo()->isFixtureInspector(); }},
        {"the palette's \"Go to Cues\"", {},
         [&] {
             for (const PaletteCommand& command : CommandCatalogue::fixedCommands(state(), std::make_shared<CommandPaletteServices>()))
                 if (command.id == "nav.cues")
                     command.action();
             settle();
         },
         [&] { return s.activeSection() == SidebarSection::cues && editorGone(); }},
        {"the editor's close button", {},
         [&] {
             auto* editor = qobject_cast<SceneMatrixEditorView*>(drawer->levelTwoContent());
             ASSERT_NE(editor, nullptr);
             editor->closeButton()->click();
             settle();
         },
         editorGone},
        {"another program opened from the list", {},
         [&] {
             auto* list = window->findChild<SceneConfigListView*>();
             ASSERT_NE(list, nullptr);
             list->openConfig(*std::find_if(programs.begin(), programs.end(),
                                            [&](const SceneConfig& c) { return c.id == otherId; }));
             settle();
         },
         [&] { return s.activeLevelTwo() == LevelTwoContent::sceneEditor(otherId); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        SceneMatrixEditorView* editor = openChangedEditor();
        ASSERT_NE(editor, nullptr);
        if (way.prepare)
            way.prepare();
        way.take();
        QMessageBox* question = discardQuestion();
        ASSERT_NE(question, nullptr) << "left the edit without asking";
        EXPECT_EQ(drawer->levelTwoContent(), editor);
        answer(question, QStringLiteral("Cancel"));
        EXPECT_EQ(drawer->levelTwoContent(), editor);
        EXPECT_TRUE(s.isSceneEditorDirty());

        way.take();
        question = discardQuestion();
        ASSERT_NE(question, nullptr);
        answer(question, QStringLiteral("Discard"));
        EXPECT_TRUE(testing::waitUntil(way.taken));
        EXPECT_FALSE(s.isSceneEditorDirty());
        EXPECT_EQ(discardQuestion(), nullptr) << "asked twice";

        s.clearSelection();
        s.closeAll();
        settle();
    }
}

// The keys the palette shows beside its commands and the shortcut panel lists with Ctrl.
std::vector<QString> listedShortcuts(AppState& state) {
    std::vector<QString> keys;
    const auto add = [&](const QString& key) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            keys.push_back(key);
    };
    for (const PaletteCommand& command : CommandCatalogue::fixedCommands(state, std::make_shared<CommandPaletteServices>()))
        if (command.shortcutHint)
            add(*command.shortcutHint);
    for (const ShortcutSection& section : HelpMenuOverlay::sections())
        for (const ShortcutRow& row : section.rows) {
            if (row.keys.empty() || row.keys.front() != QStringLiteral("Ctrl"))
                continue;
            QStringList parts = row.keys;
            const QString last = parts.takeLast();
            for (const QString& key : last.split(QStringLiteral(" / ")))
                add(parts.join(QLatin1Char('+')) + QLatin1Char('+') + key);
        }
    return keys;
}

TEST_P(OperatorWindowTest, EachShortcutThePaletteOrTheShortcutPanelShowsActsFromTheWindow) {
    if (!onScreen())
        return;
    activate();
    state().stage().layoutCoordinator().createLayout("Main");
    const auto wash = placedFixture("Wash", 0.5, 0.5);
    SelectionManager& s = selection();
    DMXStateManager& dmx = state().dmxStateManager();
    std::size_t fixtures = 0;

    struct Act {
        std::function<void()> prepare;
        std::function<bool()> acted;
    };
    const auto section = [&](SidebarSection which) {
        return Act{[&] { s.closeAll(); }, [&, which] { return s.activeSection() == which; }};
    };
    const auto flag = [&](AppState::Flag which) {
        return Act{[&, which] { state().setFlag(which, false); }, [&, which] { return state().flag(which); }};
    };
    const auto mode = [&](StageViewMode from, StageViewMode to) {
        return Act{[&, from] { stage()->setViewMode(from); }, [&, to] { return stage()->viewMode() == to; }};
    };
    std::map<QString, Act> acts = {
        {"Ctrl+Shift+S", section(SidebarSection::scenes)},
        {"Ctrl+Shift+Q", section(SidebarSection::cues)},
        {"Ctrl+Shift+F", section(SidebarSection::fixtures)},
        {"Ctrl+Shift+L", section(SidebarSection::fixtureLibrary)},
        {"Ctrl+Shift+V", {[&] { s.closeAll(); },
                          [&] { return s.activeSection() == SidebarSection::virtualConsole && s.controlMode() == ControlMode::console; }}},
        {"Ctrl+Shift+G", flag(AppState::Flag::showStageSettingsPanel)},
        {"Ctrl+H", flag(AppState::Flag::showKeyboardShortcuts)},
        {"Ctrl+2", mode(StageViewMode::scene3D, StageViewMode::topDown2D)},
        {"Ctrl+3", mode(StageViewMode::topDown2D, StageViewMode::scene3D)},
        {"Ctrl+Shift+B", {[&] { if (dmx.isBlackout()) dmx.toggleBlackout(); }, [&] { return dmx.isBlackout(); }}},
        {"Ctrl+Z", {[&] {
                        if (dmx.isBlackout())
                            dmx.toggleBlackout();
                        state().lightingCoordinator().saveUndoState();
                        dmx.toggleBlackout();
                    },
                    [&] { return !dmx.isBlackout(); }}},
        {"Ctrl+C", {[&] { s.selectFixture(wash->id(), false); },
                    [&] { return !state().fixtureClipboard().entries().empty(); }}},
        {"Ctrl+V", {[&] {
                        s.selectFixture(wash->id(), false);
                        state().fixtureClipboard().copy(state());
                        fixtures = state().fixtures().size();
                    },
                    [&] { return state().fixtures().size() == fixtures + 1; }}},
    };

    const std::vector<QString> listed = listedShortcuts(state());
    EXPECT_TRUE(std::find(listed.begin(), listed.end(), QStringLiteral("Ctrl+Z")) != listed.end());
    for (const QString& shortcut : listed) {
        SCOPED_TRACE(shortcut.toStdString());
        const auto act = acts.find(shortcut);
        if (act == acts.end()) {
            ADD_FAILURE() << "no check for this listed shortcut";
            continue;
        }
        state().setFlag(AppState::Flag::showKeyboardShortcuts, false);
        stage()->setViewMode(StageViewMode::topDown2D);
        settle();
        act->second.prepare();
        settle();
        ASSERT_FALSE(act->second.acted()) << "already so before the key";
        // The operator works on the stage (text entry keeps some keys; see below for undo).
        stage()->setFocus();
        const QKeyCombination key = QKeySequence(shortcut)[0];
        press(key.key(), key.keyboardModifiers());
        EXPECT_TRUE(testing::waitUntil(act->second.acted))
            << "the key did nothing; focus "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none") << " "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "");
        s.clearSelection();
        s.closeAll();
        state().setFlag(AppState::Flag::showStageSettingsPanel, false);
        state().setEditingLayout(false);
        settle();
    }
    stage()->setViewMode(StageViewMode::topDown2D);

    // The assistant's input, empty and focused as it is when the assistant opens, lets the
    // window's undo through; once it holds typing of its own, Ctrl+Z undoes that instead.
    state().setFlag(AppState::Flag::showSceneAIChat, true);
    settle();
    auto* input = qobject_cast<QPlainTextEdit*>(drawer->assistantPanel()->findChild<QWidget*>(QStringLiteral("chatInputEditor")));
    ASSERT_NE(input, nullptr);
    input->setFocus();
    acts.at(QStringLiteral("Ctrl+Z")).prepare();
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(testing::waitUntil([&] { return !dmx.isBlackout(); }));
    acts.at(QStringLiteral("Ctrl+Z")).prepare();
    input->setFocus();
    QTest::keyClicks(input, QStringLiteral("red"));
    press(Qt::Key_Z, Qt::ControlModifier);
    settle();
    EXPECT_TRUE(dmx.isBlackout());
    EXPECT_NE(input->toPlainText(), QStringLiteral("red"));

    // The same empty input, as right after launch, lets Ctrl+2 and Ctrl+3 through; an input
    // holding text keeps them.
    input->clear();
    input->setFocus();
    for (const auto& [key, mode] : {std::pair(Qt::Key_2, StageViewMode::topDown2D), std::pair(Qt::Key_3, StageViewMode::scene3D),
                                    std::pair(Qt::Key_2, StageViewMode::topDown2D)}) {
        press(key, Qt::ControlModifier);
        EXPECT_EQ(stage()->viewMode(), mode) << "Ctrl+" << (key == Qt::Key_2 ? 2 : 3) << " with the empty input focused";
    }
    QTest::keyClicks(input, QStringLiteral("red"));
    press(Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(stage()->viewMode(), StageViewMode::topDown2D);
}

// The keys the shortcut panel lists for the 3D camera, each with what it does to the camera:
// presets by number, moves of the point it circles, zoom and orbit.
TEST_P(OperatorWindowTest, EachCameraKeyTheShortcutPanelListsMovesThe3DCamera) {
    if (!onScreen())
        return;
    activate();
    state().stage().layoutCoordinator().createLayout("Main");
    press(Qt::Key_3, Qt::ControlModifier);
    ASSERT_EQ(stage()->viewMode(), StageViewMode::scene3D);
    OrbitCameraController& camera = stage()->orbitCameraController();
    const StageConfiguration stageConfig = state().stage().layoutCoordinator().activeLayout().stageConfig;

    using Check = std::function<bool(const OrbitCameraState& before, const OrbitCameraState& after)>;
    const auto preset = [&](CameraPreset wanted) {
        return Check([&, wanted](const OrbitCameraState&, const OrbitCameraState& after) {
            return stage()->cameraPreset() == wanted && after == OrbitCameraState::preset(wanted, camera.stageConfig());
        });
    };
    struct KeyAct {
        Qt::Key key;
        Check check;
        // Pressed first, from the start: the audience view stands at the lowest elevation, so
        // Down is tried after a step up.
        std::optional<Qt::Key> first = std::nullopt;
    };
    const std::map<QString, std::vector<KeyAct>> acts = {
        {"1", {{Qt::Key_1, preset(CameraPreset::audience)}}},
        {"2", {{Qt::Key_2, preset(CameraPreset::topDown)}}},
        {"3", {{Qt::Key_3, preset(CameraPreset::stageLeft)}}},
        {"4", {{Qt::Key_4, preset(CameraPreset::stageRight)}}},
        {"5", {{Qt::Key_5, preset(CameraPreset::backstage)}}},
        // From the audience (azimuth 0): forward is towards -z, right towards +x.
        {"W", {{Qt::Key_W, [](auto& b, auto& a) { return a.pivot.z < b.pivot.z; }}}},
        {"S", {{Qt::Key_S, [](auto& b, auto& a) { return a.pivot.z > b.pivot.z; }}}},
        {"A", {{Qt::Key_A, [](auto& b, auto& a) { return a.pivot.x < b.pivot.x; }}}},
        {"D", {{Qt::Key_D, [](auto& b, auto& a) { return a.pivot.x > b.pivot.x; }}}},
        {"Q", {{Qt::Key_Q, [](auto& b, auto& a) { return a.pivot.y < b.pivot.y; }}}},
        {"E", {{Qt::Key_E, [](auto& b, auto& a) { return a.pivot.y > b.pivot.y; }}}},
        {"+", {{Qt::Key_Plus, [](auto& b, auto& a) { return a.radius < b.radius; }}}},
        {"-", {{Qt::Key_Minus, [](auto& b, auto& a) { return a.radius > b.radius; }}}},
        {"Arrow Keys",
         // The azimuth wraps round (0 less a step is just under a full turn): compared as a turn.
         {{Qt::Key_Left, [](auto& b, auto& a) { return std::remainder(a.azimuth - b.azimuth, 2 * M_PI) < 0; }},
          {Qt::Key_Right, [](auto& b, auto& a) { return std::remainder(a.azimuth - b.azimuth, 2 * M_PI) > 0; }},
          {Qt::Key_Up, [](auto& b, auto& a) { return a.elevation > b.elevation; }},
          {Qt::Key_Down, [](auto& b, auto& a) { return a.elevation < b.elevation; }, Qt::Key_Up}}},
    };
    for (const ShortcutSection& section : HelpMenuOverlay::sections()) {
        if (!section.title.startsWith(QStringLiteral("Camera")))
            continue;
        for (const ShortcutRow& row : section.rows)
            for (const QString& label : row.keys) {
                // Modifiers and the mouse are no keys of their own.
                if (label == QStringLiteral("Shift") || label == QStringLiteral("Space") ||
                    label == QStringLiteral("Drag") || label == QStringLiteral("Scroll"))
                    continue;
                SCOPED_TRACE(label.toStdString());
                const auto act = acts.find(label);
                if (act == acts.end()) {
                    ADD_FAILURE() << "no check for this listed key";
                    continue;
                }
                for (const KeyAct& keyAct : act->second) {
                    // From the audience, a little off the ground, on the stage the operator works on.
                    stage()->setCameraPreset(CameraPreset::stageRight);
                    camera.initializeFromPreset(CameraPreset::audience, stageConfig);
                    stage()->setFocus();
                    if (keyAct.first)
                        press(*keyAct.first);
                    const OrbitCameraState before = camera.targetState();
                    press(keyAct.key);
                    const OrbitCameraState after = camera.targetState();
                    EXPECT_TRUE(keyAct.check(before, after))
                        << "key " << QKeySequence(keyAct.key).toString().toStdString() << " did nothing: azimuth "
                        << before.azimuth << " -> " << after.azimuth << ", elevation " << before.elevation << " -> "
                        << after.elevation << ", focus "
                        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
                }
            }
    }

    // Shift makes a step three times as long; a text entry keeps the letters.
    camera.initializeFromPreset(CameraPreset::audience, stageConfig);
    stage()->setFocus();
    const double start = camera.targetState().pivot.z;
    press(Qt::Key_W);
    const double step = start - camera.targetState().pivot.z;
    press(Qt::Key_W, Qt::ShiftModifier);
    EXPECT_NEAR(start - camera.targetState().pivot.z, 4 * step, 1e-4);
    state().setFlag(AppState::Flag::showSceneAIChat, true);
    settle();
    auto* input = drawer->assistantPanel()->findChild<QWidget*>(QStringLiteral("chatInputEditor"));
    ASSERT_NE(input, nullptr);
    input->setFocus();
    const OrbitCameraState before = camera.targetState();
    press(Qt::Key_W);
    EXPECT_EQ(camera.targetState(), before);
}

// With the 3D view showing, every camera key typed into a text field is typed: into the
// palette's search and the assistant's input, as the window system delivers it, whether or not
// the application counts the window as active.
TEST_P(OperatorWindowTest, TextFieldsGetTheCameraKeysTypedIntoThem) {
    if (!onScreen())
        return;
    activate();
    state().stage().layoutCoordinator().createLayout("Main");
    press(Qt::Key_3, Qt::ControlModifier);
    ASSERT_EQ(stage()->viewMode(), StageViewMode::scene3D);
    OrbitCameraController& camera = stage()->orbitCameraController();
    const QString typed = QStringLiteral("wasdqe12345+- ");

    struct Field {
        const char* name;
        std::function<QWidget*()> open;
        std::function<QString(QWidget*)> text;
    };
    const auto lineText = [](QWidget* w) { return qobject_cast<QLineEdit*>(w)->text(); };
    const std::vector<Field> fields = {
        {"the palette's search",
         [&]() -> QWidget* {
             state().setFlag(AppState::Flag::showCommandPalette, true);
             settle();
             auto* palette = window->findChild<CommandPaletteView*>();
             return palette && palette->isVisible() ? palette->searchField() : nullptr;
         },
         lineText},
        {"the assistant's input",
         [&]() -> QWidget* {
             state().setFlag(AppState::Flag::showCommandPalette, false);
             state().setFlag(AppState::Flag::showSceneAIChat, true);
             settle();
             return drawer->assistantPanel()->findChild<QWidget*>(QStringLiteral("chatInputEditor"));
         },
         [](QWidget* w) { return qobject_cast<QPlainTextEdit*>(w)->toPlainText(); }},
    };
    for (const Field& field : fields) {
        for (const bool active : {true, false}) {
            SCOPED_TRACE(std::string(field.name) + (active ? ", window active" : ", window not active"));
            activate();
            QWidget* input = field.open();
            ASSERT_NE(input, nullptr);
            input->setFocus();
            settle();
            if (auto* line = qobject_cast<QLineEdit*>(input))
                line->clear();
            else if (auto* plain = qobject_cast<QPlainTextEdit*>(input))
                plain->clear();
            if (!active)
                QApplication::setActiveWindow(nullptr);
            ASSERT_EQ(window->focusWidget(), input);
            const OrbitCameraState before = camera.targetState();
            const CameraPreset preset = stage()->cameraPreset();
            for (const QChar c : typed)
                QTest::keyClick(window->windowHandle(), c.toLatin1());
            settle();
            EXPECT_EQ(field.text(input), typed);
            EXPECT_EQ(camera.targetState(), before) << "a camera key moved the camera";
            EXPECT_EQ(stage()->cameraPreset(), preset);
        }
    }
}

// The scenes list opened on its own, with the assistant beside it, keeps its header and "+":
// only an editor beside it folds it.
TEST_P(OperatorWindowTest, TheScenesListOpensWithItsNewSceneButton) {
    if (!onScreen())
        return;
    activate();
    state().setFlag(AppState::Flag::showSceneAIChat, true);
    press(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(selection().activeSection(), SidebarSection::scenes);
    auto* list = window->findChild<SceneConfigListView*>();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(testing::waitUntil([&] {
        settle();
        return !list->isCollapsedLayout();
    })) << "the list opened folded";
    QAbstractButton* add = nullptr;
    for (auto* button : list->findChildren<QAbstractButton*>())
        if (button->toolTip() == QStringLiteral("New Scene") && button->isVisible())
            add = button;
    ASSERT_NE(add, nullptr);
    EXPECT_TRUE(QRect(QPoint(0, 0), window->size()).contains(QRect(add->mapTo(window, QPoint(0, 0)), add->size())));
}

// With a sheet in front, the window's keys stay with the sheet: nothing opens behind it.
TEST_P(OperatorWindowTest, TheWindowsKeysLeaveASheetInFrontAlone) {
    if (!onScreen())
        return;
    activate();
    state().setFlag(AppState::Flag::showFixturePatch, true);
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return drawer->sheet(SheetKind::fixturePatch) && drawer->sheet(SheetKind::fixturePatch)->isVisible();
    }));
    QDialog* sheet = drawer->sheet(SheetKind::fixturePatch);
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    for (const auto& [key, flag] : {std::pair(Qt::Key_K, AppState::Flag::showCommandPalette),
                                    std::pair(Qt::Key_H, AppState::Flag::showKeyboardShortcuts)}) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : sheet, key, Qt::ControlModifier);
        settle();
        EXPECT_FALSE(state().flag(flag)) << "opened behind the sheet";
    }
    EXPECT_TRUE(sheet->isVisible());
}

TEST_P(OperatorWindowTest, InEditingModeAPressAnywhereOnAFixtureIconSelectsAndDragsIt) {
    if (!onScreen())
        return;
    activate();
    state().stage().layoutCoordinator().createLayout("Main");
    window->resize(900, 700);
    settle();
    const auto par = placedFixture("PAR 2", 0.4, 0.5);
    ASSERT_NE(stage(), nullptr);
    stage()->setViewMode(StageViewMode::topDown2D);
    press(Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(state().isEditingLayout());
    // The settings panel closed, the mode stays: the stage is free.
    state().setFlag(AppState::Flag::showStageSettingsPanel, false);
    settle();
    ASSERT_TRUE(state().isEditingLayout());
    QWidget* bar = stage()->editingBar();
    ASSERT_TRUE(bar->isVisible());
    const QRect barRect(bar->mapTo(window, QPoint(0, 0)), bar->size());

    // Up into the editing bar's row, where the quick-start row of pars stands on a small stage.
    auto& layouts = state().stage().layoutCoordinator();
    for (double y = 0.5; y >= 0 && onIcon(par->id()).y() > barRect.center().y(); y -= 0.01) {
        layouts.setFixturePosition(FixturePosition(0.4, y, 0, 0, 3, true), par->id());
        settle();
    }
    ASSERT_TRUE(barRect.contains(onIcon(par->id()))) << "the icon is not under the bar's row";

    double x = layouts.activeLayout().position(par->id()).x;
    int direction = 1;
    for (const QPoint offset : {QPoint(0, 0), QPoint(-12, -12), QPoint(12, -12), QPoint(-12, 12), QPoint(12, 12),
                                QPoint(0, -16), QPoint(16, 0)}) {
        SCOPED_TRACE(::testing::Message() << "pressed at " << offset.x() << "," << offset.y() << " from the centre");
        selection().setSelectedFixtureIds({});
        settle();
        click(onIcon(par->id(), offset));
        EXPECT_EQ(selection().selectedFixtureIds(), SelectionManager::IdSet{par->id()});
        drag(onIcon(par->id(), offset), QPoint(40 * direction, 0));
        const double now = layouts.activeLayout().position(par->id()).x;
        EXPECT_EQ(now > x, direction > 0) << "not dragged: " << x << " -> " << now;
        x = now;
        direction = -direction;
    }
    // Done still leaves the mode.
    auto* done = bar->findChild<QAbstractButton*>(QStringLiteral("editingDone"));
    ASSERT_NE(done, nullptr);
    click(done->mapTo(window, done->rect().center()));
    EXPECT_FALSE(state().isEditingLayout());
}

// A row of pars along the stage's front on a narrow stage: the editing bar covers none of them,
// and with the inspector open the whole rig shows beside it, the selected fixture included.
TEST_P(OperatorWindowTest, TheEditingBarAndTheInspectorLeaveTheRigInSight) {
    if (!onScreen())
        return;
    activate();
    state().stage().layoutCoordinator().createLayout("Main");
    window->resize(900, 700);
    state().setFlag(AppState::Flag::showSceneAIChat, true);
    settle();
    std::vector<PatchedFixturePtr> pars;
    for (int i = 0; i < 4; ++i)
        pars.push_back(placedFixture(("PAR " + std::to_string(i + 1)).c_str(), 0.15 + 0.23 * i, 0.07));
    pars.push_back(placedFixture("PAR 5", 0.95, 0.95));
    stage()->setViewMode(StageViewMode::topDown2D);
    settle();
    const auto occupied = [&] {
        std::vector<QRect> rects;
        for (const QRectF& r : icons()->occupiedRects())
            rects.emplace_back(icons()->mapTo(window, r.toAlignedRect().topLeft()), r.toAlignedRect().size());
        return rects;
    };
    const auto inWindow = [&](QWidget* w) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); };

    press(Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
    state().setFlag(AppState::Flag::showStageSettingsPanel, false);
    settle();
    ASSERT_TRUE(state().isEditingLayout());
    QWidget* bar = stage()->editingBar();
    ASSERT_TRUE(bar->isVisible());
    auto* done = bar->findChild<QAbstractButton*>(QStringLiteral("editingDone"));
    auto* badge = stage()->findChild<QWidget*>(QStringLiteral("editingBadge"));
    ASSERT_NE(done, nullptr);
    ASSERT_NE(badge, nullptr);
    const QRect stageRect = inWindow(stage());
    for (QWidget* part : {static_cast<QWidget*>(done), badge}) {
        SCOPED_TRACE(part->objectName().toStdString());
        EXPECT_TRUE(stageRect.contains(inWindow(part))) << "outside the stage";
        for (const QRect& r : occupied())
            EXPECT_FALSE(r.intersects(inWindow(part))) << "over a fixture";
    }
    click(done->mapTo(window, done->rect().center()));
    EXPECT_FALSE(state().isEditingLayout());

    // The inspector floats over the stage's leading edge: the canvas fits beside it.
    selection().selectFixtures({pars.front()->id()});
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return drawer->inspector()->isVisible() && drawer->inspector()->x() >= drawer->stageArea()->x();
    }));
    testing::waitUntil([&] {
        settle();
        return stage()->coveredLeading() > 0 &&
               stage()->shownCanvasRect().left() >= stage()->coveredLeading() + 0.0;
    });
    const QRect inspector = inWindow(drawer->inspector());
    const QRect stageNow = inWindow(stage());  // the fixtures list opened beside it
    for (const auto& par : pars) {
        SCOPED_TRACE(par->name());
        const QPoint centre = onIcon(par->id());
        EXPECT_TRUE(stageNow.contains(centre)) << "off the stage";
        EXPECT_FALSE(inspector.contains(centre)) << "under the inspector";
    }
    selection().selectFixtures({});
    selection().closeLevelTwo();
    EXPECT_TRUE(testing::waitUntil([&] {
        settle();
        return stage()->coveredLeading() == 0;
    })) << "the canvas stays beside a closed inspector";
}

TEST_P(OperatorWindowTest, TheUsersSizePlaceAndMaximisedStateSurvivePanelsAndARelaunch) {
    if (!onScreen())
        return;
    const QRect area = window->screen()->availableGeometry();
    // The state is a new one after each relaunch: reached afresh each time.
    const auto openPanels = [&] {
        state().setFlag(AppState::Flag::showSceneAIChat, true);
        selection().setActiveSection(SidebarSection::scenes);
        selection().openLevelTwo(LevelTwoContent::sceneEditor("red-wash"));
        settle();
    };
    const auto closePanels = [&] {
        selection().closeAll();
        state().setFlag(AppState::Flag::showSceneAIChat, false);
        settle();
    };
    const auto frame = [&] { return QRect(window->pos(), window->size()); };
    closePanels();

    // Near the screen's trailing edge, narrower than the editor and the assistant need.
    window->resize(900, 600);
    window->move(area.right() + 1 - 900 - 20, area.top() + 40);
    ASSERT_TRUE(testing::waitUntil([&] { return window->width() == 900 && window->x() == area.right() + 1 - 920; }));
    QRect user = frame();

    // The window grows for them, pushed left to stay on the screen, and gives both back after.
    openPanels();
    ASSERT_TRUE(testing::waitUntil([&] { return window->width() > 900; }));
    EXPECT_LT(window->x(), user.x());
    EXPECT_LE(window->frameGeometry().right(), area.right());
    closePanels();
    EXPECT_TRUE(testing::waitUntil([&] { return frame() == user; })) << window->x() << "," << window->width();

    // While they show, the user may make the window narrower than it grew to: that stands.
    openPanels();
    ASSERT_TRUE(testing::waitUntil([&] { return window->width() > 900; }));
    window->resize(800, 600);
    ASSERT_TRUE(testing::waitUntil([&] { return window->width() == 800; }));
    settle();
    EXPECT_EQ(window->width(), 800);
    closePanels();
    EXPECT_EQ(window->width(), 800);
    window->move(area.right() + 1 - 800 - 20, area.top() + 40);
    ASSERT_TRUE(testing::waitUntil([&] { return window->x() == area.right() + 1 - 820; }));
    user = frame();

    // Kept for the next launch: the user's frame, not the grown and pushed one; and the assistant
    // left closed stays closed when the show arrives after the window.
    openPanels();
    ASSERT_TRUE(testing::waitUntil([&] { return window->width() > 800; }));
    state().setFlag(AppState::Flag::showSceneAIChat, false);
    settle();
    relaunch(true);
    EXPECT_EQ(frame(), user);
    EXPECT_FALSE(state().flag(AppState::Flag::showSceneAIChat));
    EXPECT_FALSE(drawer->isAssistantShown());

    // Maximised, the panels change nothing; unmaximised, the user's width is back; maximised
    // again, the next launch opens maximised over the user's frame.
    window->showMaximized();
    ASSERT_TRUE(testing::waitUntil([&] { return window->isMaximized(); }));
    const int maximisedWidth = window->width();
    openPanels();
    EXPECT_EQ(window->width(), maximisedWidth);
    closePanels();
    window->showNormal();
    ASSERT_TRUE(testing::waitUntil([&] { return !window->isMaximized(); }));
    EXPECT_TRUE(testing::waitUntil([&] { return window->width() == user.width(); })) << window->width();
    window->showMaximized();
    ASSERT_TRUE(testing::waitUntil([&] { return window->isMaximized(); }));
    relaunch(false);
    EXPECT_TRUE(window->isMaximized());
    window->showNormal();
    EXPECT_TRUE(testing::waitUntil([&] { return frame().size() == user.size(); }));

    // Maximised with no unmaximised frame ever kept: it opens maximised, and the kept setting
    // stays so once the window and its stage have settled.
    window->showMaximized();
    ASSERT_TRUE(testing::waitUntil([&] { return window->isMaximized(); }));
    window->close();
    defaults->remove(QLatin1String(MainWindow::frameKey));
    relaunch(false);
    EXPECT_TRUE(testing::waitUntil([&] { return window->isMaximized(); }));
    settle();
    EXPECT_TRUE(defaults->boolValue(QLatin1String(MainWindow::maximizedKey)));
    window->showNormal();
    ASSERT_TRUE(testing::waitUntil([&] { return !window->isMaximized(); }));
    EXPECT_FALSE(defaults->boolValue(QLatin1String(MainWindow::maximizedKey)));

    // A frame kept on a screen that is gone comes back whole on this one, its frame included.
    window->close();
    defaults->setValue(QLatin1String(MainWindow::frameKey), QStringLiteral("3000,1500,900,%1").arg(area.height()));
    relaunch(false);
    EXPECT_TRUE(testing::waitUntil([&] { return area.contains(window->frameGeometry()); }))
        << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
        << window->frameGeometry().width() << "x" << window->frameGeometry().height();
}

INSTANTIATE_TEST_SUITE_P(Screens, OperatorWindowTest, ::testing::Values("1024x768x24", "1366x768x24"));

}  // namespace
}  // namespace velumbra
