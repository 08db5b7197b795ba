// The command palette's show commands in the running application over the real show manager:
// "New Show…" makes a show with a built-in name and opens it, "Switch to …" opens another,
// "Delete Current Show…" (after its confirmation) removes it and closes it; signing out closes
// the open show.

#include "app/command_palette_view.h"
#include "app/root_view.h"
#include "app/window_test_support.h"
#include "cloud/shows/show_manager.h"
#include "model/festival_names.h"
#include "show/scenes/current_show_source.h"
#include "state/managed_show_service.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace velumbra::window_test {
namespace {

class ShowPaletteWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        Motion::setAnimationsEnabled(false);
        auto client = AuthClient::shared();
        client->signInAnonymously();
        ASSERT_TRUE(testing::waitUntil([&] { return client->currentUser().has_value(); }));
        ShowManager::Options options;
        options.defaults = defaults.get();
        manager = std::make_shared<ShowManager>(std::move(options));
        VelumbraApp::Options o;
        o.openStore = [] { return LocalObjectStore::OpenResult{LocalObjectStore::inMemory(VelumbraApp::storeSchema()), {}}; };
        o.services.defaults = defaults.get();
        o.services.shows = std::make_shared<ManagedShowService>(manager);
        o.services.outputs = std::make_shared<PhysicalOutputProvider>(
            *defaults, std::make_shared<USBDMXInterface>(), std::make_shared<SIUDIInterface>());
        app = std::make_unique<VelumbraApp>(std::move(o));
        app->showWindows();
        window = qobject_cast<MainWindow*>(app->mainWindow());
        ASSERT_NE(window, nullptr);
        drawer = window->contentView()->drawer();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        ASSERT_TRUE(signInAsGuest(*app));
        ASSERT_TRUE(testing::waitUntil([&] { return manager->currentListeningUserId() && manager->initialLoadCompleted(); }));
        // The palette lives in a show's content: one show current first.
        if (!manager->currentShow())
            app->appState().createNewShow();
        ASSERT_TRUE(testing::waitUntil([&] { return window->rootView()->screen() == RootScreen::content; }));
        settle();
    }
    void TearDown() override { Motion::setAnimationsEnabled(true); }

    static void settle() {
        for (int i = 0; i < 6; ++i) {
            QApplication::processEvents();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    CommandPaletteView* palette() const {
        return qobject_cast<CommandPaletteView*>(drawer->overlay(OverlayKind::commandPalette));
    }
    // Opens the palette, types `query` and runs the first result; false when it is disabled.
    bool run(const QString& query) {
        QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier);
        settle();
        if (!palette())
            return false;
        QTest::keyClicks(palette()->searchField(), query);
        settle();
        if (palette()->results().empty() || !palette()->results().front().isEnabled)
            return false;
        QTest::keyClick(palette()->searchField(), Qt::Key_Return);
        settle();
        return true;
    }
    std::optional<std::string> openShowId() { return app->appState().currentShowSource().currentShowId(); }

    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<ShowManager> manager;
    std::unique_ptr<VelumbraApp> app;
    MainWindow* window = nullptr;
    DrawerContainerView* drawer = nullptr;
};

TEST_F(ShowPaletteWindowTest, NewSwitchAndDeleteRunOverTheShowManager) {
    const std::size_t before = manager->shows().size();
    ASSERT_TRUE(run(QStringLiteral("New Show")));
    ASSERT_TRUE(testing::waitUntil([&] { return manager->currentShow() && manager->shows().size() == before + 1; }));
    const FirestoreShow first = *manager->currentShow();
    EXPECT_EQ(openShowId(), first.id);
    EXPECT_EQ(first.nameIsAuto, true);
    const auto& names = FestivalNames::names();
    EXPECT_NE(std::find(names.begin(), names.end(), first.name), names.end());

    ASSERT_TRUE(run(QStringLiteral("New Show")));
    ASSERT_TRUE(testing::waitUntil([&] { return manager->shows().size() == before + 2 && openShowId() != first.id; }));
    EXPECT_NE(manager->currentShow()->name, first.name);

    ASSERT_TRUE(run(QString::fromStdString("Switch to " + first.name)));
    EXPECT_EQ(openShowId(), first.id);
    EXPECT_EQ(defaults->string(QStringLiteral("currentShowId")), QString::fromStdString(*first.id));

    ASSERT_TRUE(run(QStringLiteral("Delete Current Show")));
    QMessageBox* box = palette() ? palette()->confirmation() : nullptr;
    ASSERT_NE(box, nullptr);
    for (QAbstractButton* button : box->buttons())
        if (button->text() == QStringLiteral("Confirm"))
            button->click();
    ASSERT_TRUE(testing::waitUntil([&] { return !openShowId() && manager->shows().size() == before + 1; }));
    for (const FirestoreShow& show : manager->shows())
        EXPECT_NE(show.id, first.id);

    // Signing out closes the open show and forgets it on this machine.
    // With no show current the window shows the show list; a show chosen there brings the
    // content (and the palette) back.
    ASSERT_TRUE(testing::waitUntil([&] { return window->rootView()->screen() == RootScreen::showList; }));
    const FirestoreShow second = manager->shows().back();
    manager->selectShow(second);
    ASSERT_TRUE(testing::waitUntil([&] { return window->rootView()->screen() == RootScreen::content; }));
    settle();
    ASSERT_EQ(openShowId(), second.id);
    ASSERT_TRUE(run(QStringLiteral("Sign Out")));
    box = palette() ? palette()->confirmation() : nullptr;
    ASSERT_NE(box, nullptr);
    for (QAbstractButton* button : box->buttons())
        if (button->text() == QStringLiteral("Confirm"))
            button->click();
    // The session ends once presence has gone offline.
    EXPECT_TRUE(testing::waitUntil([&] { return !openShowId() && !manager->currentListeningUserId(); }));
    EXPECT_FALSE(defaults->contains(QStringLiteral("currentShowId")));
}

}  // namespace
}  // namespace velumbra::window_test
