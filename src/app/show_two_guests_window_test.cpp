// Two application instances on one document file, each with its own local guest, settings and
// show manager, their windows on a private Xvfb display: A shares a code from the gear's page,
// B joins with it in the join sheet, A's page lists B online, and A's rename reaches B's switcher.

#include "app/root_screens.h"
#include "app/root_view.h"
#include "app/window_test_support.h"
#include "cloud/shows/show_manager.h"
#include "cloud/shows/ui/join_show_sheet.h"
#include "cloud/shows/ui/share_show_sheet.h"
#include "cloud/shows/ui/show_list_view.h"
#include "cloud/shows/ui/show_settings_view.h"
#include "platform/auth_client_local.h"
#include "state/managed_show_service.h"
#include "ui/segmented_control.h"

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>

#include <gtest/gtest.h>

namespace velumbra::window_test {
namespace {

// One instance: its own guest (its own settings), its own handle on the shared document file.
struct TwoGuestsInstance {
    // Members are destroyed in reverse order: app goes first, then manager, and defaults only
    // after both. The manager and the app's services are given defaults as a raw pointer, so it
    // has to stay above them.
    testing::ScopedAppSupportFolder support;
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<AuthManager> auth;
    std::shared_ptr<DocumentDatabase> database;
    std::shared_ptr<ShowManager> manager;
    std::unique_ptr<VelumbraApp> app;

    // Gives the show manager and the app the same database, auth manager and defaults, so both see
    // one user and one set of documents. A failed assertion leaves only this function; the
    // caller's uid checks then stop a run without a user.
    void start(const QString& file) {
        AuthManager::Options signIn;
        signIn.client = std::make_shared<LocalAuthClient>(*defaults);
        auth = std::make_shared<AuthManager>(std::move(signIn));
        database = testing::openDocumentFile(file);
        ShowManager::Options shows;
        shows.database = database;
        shows.defaults = defaults.get();
        shows.auth = auth;
        manager = std::make_shared<ShowManager>(std::move(shows));
        VelumbraApp::Options o;
        o.auth = auth;
        // The object store lives in memory and is made anew by each call, so what A and B have in
        // common must pass through the document file.
        o.openStore = [] { return LocalObjectStore::OpenResult{LocalObjectStore::inMemory(VelumbraApp::storeSchema()), {}}; };
        o.services.defaults = defaults.get();
        o.services.database = database;
        o.services.scenePrograms = std::make_shared<SceneConfigSyncManager>(database);
        o.services.shows = std::make_shared<ManagedShowService>(manager);
        o.services.outputs = std::make_shared<PhysicalOutputProvider>(*defaults, std::make_shared<USBDMXInterface>(),
                                                                      std::make_shared<SIUDIInterface>());
        app = std::make_unique<VelumbraApp>(std::move(o));
        app->showWindows();
        ASSERT_TRUE(signInAsGuest(*app));
    }
    MainWindow* window() { return qobject_cast<MainWindow*>(app->mainWindow()); }
    RootView* root() { return window() ? window()->rootView() : nullptr; }
    std::string uid() { return auth->currentUserId().value_or(""); }
};

// Plays the whole exchange in order. Changes reach the widgets and the other instance with a
// delay, so each wait sets up the step after it.
void twoGuestsOnXvfb() {
    const QString file = testing::newDocumentFile();
    TwoGuestsInstance a;
    a.start(file);
    TwoGuestsInstance b;
    b.start(file);
    ASSERT_FALSE(a.uid().empty());
    ASSERT_FALSE(b.uid().empty());
    // With equal ids B would already own the show, and the later search for B's row could find
    // A's.
    ASSERT_NE(a.uid(), b.uid());

    // A's own show, in the shared file.
    const Json added = Timestamp::fromSecondsSince1970(1.7e9);
    // The record names only A as a collaborator, so B's access has to come from the share code. A
    // true result from setAndWait counts as a failed write.
    ASSERT_FALSE(testing::setAndWait(*a.database, DocumentPath::fromString("shows/T"),
                                     Json{{"name", "Tour"},
                                          {"ownerId", a.uid()},
                                          {"schemaVersion", 2},
                                          {"createdAt", added},
                                          {"updatedAt", added},
                                          {"collaborators", {{a.uid(), {{"role", "owner"}, {"status", "accepted"}, {"addedAt", added}}}}}}));
    // The list fills some time after the write, and front() on an empty list would be undefined.
    ASSERT_TRUE(testing::waitUntil([&] { return a.manager->shows().size() == 1; }, std::chrono::seconds(10)));
    a.manager->selectShow(a.manager->shows().front());
    ASSERT_TRUE(testing::waitUntil([&] { return a.root()->screen() == RootScreen::content; }, std::chrono::seconds(10)));

    // A: the gear's page, its "Invite", a code.
    a.window()->contentView()->settingsButton()->click();
    DrawerContainerView* drawer = a.window()->contentView()->drawer();
    ASSERT_TRUE(testing::waitUntil([&] { return drawer->sheet(SheetKind::settings) != nullptr; }));
    // Kept for the rest of the test: the presence and rename steps use this same widget after the
    // invite sheet has opened.
    ShowSettingsView* page = drawer->sheet(SheetKind::settings)->findChild<ShowSettingsView*>();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->inviteButton()->isVisibleTo(page));
    page->inviteButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return drawer->sheet(SheetKind::invite) != nullptr; }));
    auto* share = drawer->sheet(SheetKind::invite)->findChild<ShareShowSheet*>();
    ASSERT_NE(share, nullptr);
    // Emits the picker's signal directly in place of a mouse click.
    share->methodPicker()->segmentRequested(1);
    share->generateButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return share->generatedCode().has_value(); }, std::chrono::seconds(10)));
    const QString code = *share->generatedCode();

    // B: "Join Show" on its list, the code, "Join".
    ASSERT_TRUE(testing::waitUntil([&] { return b.root()->screen() == RootScreen::showList; }, std::chrono::seconds(10)));
    // The list has two join buttons. The header's is taken when it is visible within the list,
    // otherwise the welcome one.
    QPushButton* join = b.root()->showList()->headerJoinButton()->isVisibleTo(b.root()->showList())
                            ? b.root()->showList()->headerJoinButton()
                            : b.root()->showList()->welcomeJoinButton();
    // click() does nothing on a disabled button, so an early click would be lost and the sheet
    // would not open.
    ASSERT_TRUE(testing::waitUntil([&] { return join->isEnabled(); }));
    join->click();
    ShowListView* list = b.root()->showList();
    ASSERT_TRUE(testing::waitUntil([&] { return list->joinSheet() != nullptr; }));
    list->joinSheet()->codeField()->setText(code);
    // Tested without a wait: the button has to become enabled within the setText call itself.
    ASSERT_TRUE(list->joinSheet()->joinButton()->isEnabled());
    list->joinSheet()->joinButton()->click();
    // Nothing here calls selectShow on B, so joining must itself make T current and bring up the
    // content screen.
    ASSERT_TRUE(testing::waitUntil([&] {
        const auto& current = b.manager->currentShow();
        return current && current->id == "T" && b.root()->screen() == RootScreen::content;
    }, std::chrono::seconds(20)));

    // A's page lists B online, with the dot.
    ASSERT_TRUE(testing::waitUntil([&] {
        // A row that is there but not yet online ends this pass with false, as a missing row does,
        // and waitUntil tries again.
        for (auto* row : page->collaboratorRows())
            if (row->userId() == b.uid())
                return row->status() == QStringLiteral("Online") && row->showsPresenceDot();
        return false;
    }, std::chrono::seconds(20)));

    // A renames; B's switcher follows.
    page->nameField()->setText(QStringLiteral("Tour Finale"));
    ASSERT_TRUE(page->saveButton()->isEnabled());
    page->saveButton()->click();
    // Reads the name from B's switcher, not just from its manager. On failure the message prints
    // the name at A, at B and in B's list, which shows how far the rename got.
    ASSERT_TRUE(testing::waitUntil([&] {
        return b.root()->showSwitcher()->show().name == "Tour Finale";
    }, std::chrono::seconds(20))) << "A: " << (a.manager->currentShow() ? a.manager->currentShow()->name : "-")
                                  << " B: " << (b.manager->currentShow() ? b.manager->currentShow()->name : "-")
                                  << " B listed: " << (b.manager->shows().empty() ? "-" : b.manager->shows().front().name)
                                  << " error: " << page->errorMessage().value_or(QString()).toStdString();
}

TEST(ShowTwoGuestsXvfb, AShareCodeJoinedByBListsBOnlineAndARenameReachesBsSwitcher) {
    // The test has two roles. With the variable set it plays the exchange on the private display;
    // without it, it looks for Xvfb and has itself run again there.
    if (qEnvironmentVariableIsSet("VELUMBRA_TEST_XCB_TWO_GUESTS")) {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        Motion::setAnimationsEnabled(false);
        twoGuestsOnXvfb();
        // Reached even when an assertion fails in twoGuestsOnXvfb, because that returns only from
        // the helper.
        Motion::setAnimationsEnabled(true);
        return;
    }
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "Needs Xvfb (scripts/debian-packages.txt lists it)";
    window_test::rerunOnPrivateXvfb(xvfb, QStringLiteral("1440x900x24"), QStringLiteral("VELUMBRA_TEST_XCB_TWO_GUESTS"),
                                    QStringLiteral("ShowTwoGuestsXvfb.*"), 150000);
}

}  // namespace
}  // namespace velumbra::window_test
