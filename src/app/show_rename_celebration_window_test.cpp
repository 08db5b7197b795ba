// The rename celebration in the running application's window: the state's celebration lays the
// overlay over the content, clicks pass through it, a newer celebration replaces an older one
// and outlives the older one's end, and a withdrawn celebration goes at once. The state runs on
// a scheduler moved by hand.

#include "app/window_test_support.h"
#include "cloud/shows/ui/show_rename_celebration_view.h"

#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace velumbra::window_test {
namespace {

class RenameCelebrationWindow : public ::testing::Test {
protected:
    void SetUp() override {
        Motion::setAnimationsEnabled(false);
        auto auth = AuthClient::shared();
        auth->signInAnonymously();
        ASSERT_TRUE(testing::waitUntil([&] { return auth->currentUser().has_value(); }));
        shows->publish(CurrentShow{"show-1", "Show", std::nullopt});
        VelumbraApp::Options o;
        o.openStore = [] { return LocalObjectStore::OpenResult{LocalObjectStore::inMemory(VelumbraApp::storeSchema()), {}}; };
        o.services.defaults = defaults.get();
        o.services.shows = shows;
        o.services.scheduler = scheduler;
        o.services.database = testing::openDocumentFile(testing::newDocumentFile());
        o.services.scenePrograms = std::make_shared<SceneConfigSyncManager>(o.services.database);
        o.services.outputs = std::make_shared<PhysicalOutputProvider>(
            *defaults, std::make_shared<USBDMXInterface>(), std::make_shared<SIUDIInterface>());
        app = std::make_unique<VelumbraApp>(std::move(o));
        app->showWindows();
        window = qobject_cast<MainWindow*>(app->mainWindow());
        ASSERT_NE(window, nullptr);
        window->resize(1200, 800);
        ASSERT_TRUE(signInAsGuest(*app));
        ASSERT_TRUE(testing::waitUntil([&] {
            scheduler->runDue();
            return app->authManager().authState().isSignedIn() && window->contentView()->isVisible();
        }));
    }
    void TearDown() override { Motion::setAnimationsEnabled(true); }

    ShowRenameCelebrationView* overlay() const {
        return window->contentView()->findChild<ShowRenameCelebrationView*>(QString(), Qt::FindDirectChildrenOnly);
    }
    ShowRenameCelebration raise(const std::string& name) {
        ShowRenameCelebration celebration{QUuid::createUuid(), name, std::string("Show")};
        app->appState().setShowRenameCelebration(celebration);
        return celebration;
    }

    testing::ScopedAppSupportFolder support;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<DrivenShows> shows = std::make_shared<DrivenShows>();
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    std::unique_ptr<VelumbraApp> app;
    MainWindow* window = nullptr;
};

TEST_F(RenameCelebrationWindow, TheOverlayCoversTheContentAndClicksReachTheControlsBeneath) {
    EXPECT_EQ(overlay(), nullptr);
    raise("Neon Nights");
    ShowRenameCelebrationView* shown = overlay();
    ASSERT_NE(shown, nullptr);
    ContentView* content = window->contentView();
    EXPECT_EQ(shown->geometry(), content->rect());
    EXPECT_TRUE(shown->isVisible());
    window->resize(1000, 700);
    QApplication::processEvents();
    EXPECT_EQ(shown->geometry(), content->rect());

    // A click on the gear, through the overlay, opens the settings sheet.
    QToolButton* gear = content->settingsButton();
    ASSERT_NE(gear, nullptr);
    const QPoint inWindow = gear->mapTo(window, gear->rect().center());
    ASSERT_NE(window->windowHandle(), nullptr);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, inWindow);
    EXPECT_TRUE(app->appState().flag(AppState::Flag::showSettingsSheet));
    app->appState().setFlag(AppState::Flag::showSettingsSheet, false);

    // Withdrawn (the rename failed in the cloud): gone at once.
    app->appState().setShowRenameCelebration(std::nullopt);
    EXPECT_EQ(overlay(), nullptr);
}

TEST_F(RenameCelebrationWindow, ANewerCelebrationRestartsAndOutlivesTheOlderOnesEnd) {
    raise("First Name");
    QPointer<ShowRenameCelebrationView> first = overlay();
    ASSERT_TRUE(first);
    scheduler->advance(1.0);
    EXPECT_NEAR(first->elapsed(), 1.0, 1e-9);
    const ShowRenameCelebration second = raise("Second Name");
    QPointer<ShowRenameCelebrationView> replacing = overlay();
    ASSERT_TRUE(replacing);
    EXPECT_FALSE(first);
    EXPECT_EQ(replacing->celebration().name, "Second Name");
    EXPECT_EQ(replacing->elapsed(), 0.0);

    // The first one's end passes: the second stays.
    scheduler->advance(2.5);
    ASSERT_TRUE(app->appState().showRenameCelebration());
    EXPECT_EQ(app->appState().showRenameCelebration()->id, second.id);
    EXPECT_EQ(overlay(), replacing.data());
    // Its own end clears the state and the overlay.
    scheduler->advance(0.6);
    EXPECT_FALSE(app->appState().showRenameCelebration());
    EXPECT_EQ(overlay(), nullptr);
}

}  // namespace
}  // namespace velumbra::window_test
