// The command palette in the running application's main window over its real state and the
// shared view registry: Ctrl+K opens and closes it, Return runs a command after it closed,
// Escape and the backdrop close it without running anything; "Patch Fixture…" shows the patch
// sheet and "Sign Out" signs out as the menu does.

#include "app/command_palette_view.h"
#include "app/root_view.h"
#include "app/content_view.h"
#include "app/drawer_container_view.h"
#include "app/main_window.h"
#include "app/window_test_support.h"
#include "cloud/auth/auth_manager.h"
#include "dmx/engine/dmx_engine.h"
#include "fixtures/ui/patch/fixture_patch_sheet.h"
#include "dmx/engine/dmx_state_manager.h"
#include "state/app_state_stage.h"

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

namespace velumbra::window_test {
namespace {

class CommandPaletteWindowTest : public RunningWindowTest {
protected:
    void SetUp() override {
        RunningWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        activate();
    }

    CommandPaletteView* palette() const {
        return qobject_cast<CommandPaletteView*>(drawer->overlay(OverlayKind::commandPalette));
    }

    // Opens the palette, types `query` and presses Return.
    void run(const QString& query) {
        press(Qt::Key_K, Qt::ControlModifier);
        ASSERT_NE(palette(), nullptr);
        QTest::keyClicks(palette()->searchField(), query);
        settle();
        press(Qt::Key_Return);
        settle();
    }
};

TEST_F(CommandPaletteWindowTest, CtrlKShowsThePaletteAndReturnRunsBlackoutAfterClosing) {
    press(Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(state().flag(AppState::Flag::showCommandPalette));
    CommandPaletteView* shown = palette();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->geometry(), drawer->rect());
    EXPECT_EQ(QApplication::focusWidget(), shown->searchField());
    std::vector<std::string> ids;
    for (const auto& c : shown->results())
        ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"assistant.toggle", "scene.new", "fixture.add", "lighting.blackout",
                                             "nav.scenes", "show.new"}));

    QTest::keyClicks(shown->searchField(), QStringLiteral("blackout"));
    settle();
    press(Qt::Key_Return);
    settle();
    EXPECT_FALSE(state().flag(AppState::Flag::showCommandPalette));
    EXPECT_EQ(palette(), nullptr);
    EXPECT_TRUE(state().dmxStateManager().dmxEngine().isBlackout());
}

TEST_F(CommandPaletteWindowTest, EscapeTheBackdropAndCtrlKCloseWithoutRunning) {
    auto& engine = state().dmxStateManager().dmxEngine();
    // Escape belongs to the palette even while the stage settings panel is open.
    state().stage().setShowStageSettingsPanel(true);
    settle();
    press(Qt::Key_K, Qt::ControlModifier);
    ASSERT_NE(palette(), nullptr);
    QTest::keyClicks(palette()->searchField(), QStringLiteral("blackout"));
    press(Qt::Key_Escape);
    EXPECT_EQ(palette(), nullptr);
    EXPECT_TRUE(state().stage().showStageSettingsPanel());

    press(Qt::Key_K, Qt::ControlModifier);
    ASSERT_NE(palette(), nullptr);
    EXPECT_TRUE(palette()->query().isEmpty());
    QTest::mouseClick(palette(), Qt::LeftButton, {}, QPoint(5, palette()->height() - 5));
    settle();
    EXPECT_EQ(palette(), nullptr);

    press(Qt::Key_K, Qt::ControlModifier);
    ASSERT_NE(palette(), nullptr);
    press(Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(palette(), nullptr);
    EXPECT_FALSE(engine.isBlackout());
}

TEST_F(CommandPaletteWindowTest, FixtureCommandsOpenThePatchSheetAndTheLibrary) {
    run(QStringLiteral("Patch Fixture"));
    EXPECT_EQ(palette(), nullptr);
    EXPECT_TRUE(state().flag(AppState::Flag::showFixturePatch));
    QDialog* sheet = drawer->sheet(SheetKind::fixturePatch);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    auto* patch = sheet->findChild<FixturePatchSheet*>();
    ASSERT_NE(patch, nullptr);
    patch->closeButton()->click();
    settle();
    EXPECT_FALSE(state().flag(AppState::Flag::showFixturePatch));
    EXPECT_EQ(drawer->sheet(SheetKind::fixturePatch), nullptr);

    // A click on the row runs it just as Return does.
    press(Qt::Key_K, Qt::ControlModifier);
    ASSERT_NE(palette(), nullptr);
    QTest::keyClicks(palette()->searchField(), QStringLiteral("Add Fixture"));
    settle();
    ASSERT_FALSE(palette()->rows().empty());
    ASSERT_EQ(palette()->results().front().id, "fixture.add");
    QTest::mouseClick(palette()->rows().front(), Qt::LeftButton);
    settle();
    EXPECT_EQ(palette(), nullptr);
    EXPECT_EQ(state().selectionManager().activeSection(), SidebarSection::fixtureLibrary);
}

TEST_F(CommandPaletteWindowTest, SignOutIsEnabledWhileSignedInAndSignsOutAfterConfirm) {
    AuthManager& auth = app->authManager();
    ASSERT_TRUE(testing::waitUntil([&] { return auth.authState().isSignedIn(); }));
    press(Qt::Key_K, Qt::ControlModifier);
    ASSERT_NE(palette(), nullptr);
    // A state without a show manager (a driven show here) offers no show commands.
    const auto enabledOf = [&](const std::string& id) -> std::optional<bool> {
        for (const auto& c : palette()->results())
            if (c.id == id)
                return c.isEnabled;
        return std::nullopt;
    };
    const auto search = [&](const QString& query) {
        palette()->searchField()->clear();
        QTest::keyClicks(palette()->searchField(), query);
        settle();
    };
    for (const auto& [query, id] : std::vector<std::pair<QString, std::string>>{
             {QStringLiteral("New Show"), "show.new"},
             {QStringLiteral("Quick Start"), "system.quickStart"},
             {QStringLiteral("Delete Current Show"), "show.deleteCurrent"}}) {
        search(query);
        EXPECT_EQ(enabledOf(id), false) << id;
    }
    search(QStringLiteral("Sign Out"));
    ASSERT_FALSE(palette()->results().empty());
    ASSERT_EQ(palette()->results().front().id, "system.signOut");
    EXPECT_TRUE(palette()->results().front().isEnabled);

    press(Qt::Key_Return);
    QMessageBox* box = palette() ? palette()->confirmation() : nullptr;
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(auth.authState().isSignedIn());  // nothing runs before the confirmation
    QAbstractButton* confirm = nullptr;
    for (QAbstractButton* button : box->buttons())
        if (button->text() == QStringLiteral("Confirm"))
            confirm = button;
    ASSERT_NE(confirm, nullptr);
    confirm->click();
    settle();
    EXPECT_EQ(palette(), nullptr);
    // The session ends once presence has gone offline.
    EXPECT_TRUE(testing::waitUntil([&] { return auth.authState() == AuthState::signedOut(); }));
    EXPECT_TRUE(testing::waitUntil([&] { return !window->signOutAction()->isVisible(); }));

    // Nobody to sign out now: the window shows the sign-in screen and the command is disabled.
    ASSERT_NE(window->rootView(), nullptr);
    EXPECT_NE(window->rootView()->loginView(), nullptr);
    EXPECT_FALSE(CommandPaletteServices::shared()->canSignOut());
}

}  // namespace
}  // namespace velumbra::window_test
