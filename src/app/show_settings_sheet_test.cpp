// The show settings page in the running application's window: the toolbar gear opens it over
// the real state and its show manager on a document file; permissions follow the signed-in
// user's role, the collaborators come by the time they were added with their presence, and the
// page renames and deletes the show. Its "Invite" opens the share sheet, which sends e-mail
// invitations and writes invite codes that it copies to the clipboard.

#include "app/root_screens.h"
#include "app/root_view.h"
#include "app/window_test_support.h"
#include "cloud/model/firestore_path.h"
#include "cloud/shows/show_error.h"
#include "cloud/shows/show_manager.h"
#include "cloud/shows/testing/steered_document_database.h"
#include "cloud/shows/ui/rename_show_sheet.h"
#include "cloud/shows/ui/share_show_sheet.h"
#include "cloud/shows/ui/show_row_view.h"
#include "cloud/shows/ui/show_settings_view.h"
#include "dmx/output/ui/dmx_output_section.h"
#include "dmx/output/ui/physical_outputs_card.h"
#include "platform/format.h"
#include "show/scenes/palette_store.h"
#include "show/scenes/ui/palettes_panel_view.h"
#include "state/managed_show_service.h"
#include "cloud/shows/user_cache.h"
#include "ui/segmented_control.h"
#include "view_snapshot.h"

#include <QClipboard>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace velumbra::window_test {
namespace {

// Signs a guest in, seeds show "S" in a document file and runs the application's window over a
// real show manager on that file. A test makes one as a local and calls start() with the guest's
// role before using anything else, because the pointers are null until then. After that it clicks
// through the window and checks the outcome in the widgets, the app state, the defaults or the
// file itself. The member order matters: members are destroyed in reverse, so the app goes before
// the manager and the databases, and the defaults outlast them all, being handed out as a raw
// pointer.
struct SettingsSheetFixture {
    testing::ScopedAppSupportFolder support;
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<DocumentDatabase> database;
    std::shared_ptr<DocumentDatabase> seeding;
    // The show manager's way to the file; a test fails chosen writes here.
    std::shared_ptr<testing::SteeredDocumentDatabase> steered;
    std::shared_ptr<ShowManager> manager;
    std::unique_ptr<VelumbraApp> app;
    std::string uid;

    // Seeds show "S" with the signed-in user in `role` and two others, then opens the window.
    void start(const char* role) {
        // Signing in comes first because the user's id is a key in the show document seeded below.
        // start() returns void because the ASSERT macros need a void function to return from.
        auto client = AuthClient::shared();
        client->signInAnonymously();
        ASSERT_TRUE(testing::waitUntil([&] { return client->currentUser().has_value(); }));
        uid = client->currentUser()->uid;
        const QString file = testing::newDocumentFile();
        // Two connections to the same file: the application works through `database`, while the
        // tests write and read through `seeding`, as another device would.
        database = testing::openDocumentFile(file);
        seeding = testing::openDocumentFile(file);
        // The three times fix the order the collaborator rows are checked for: Bob at 1.6e9, the
        // signed-in user at 1.7e9, Carol at 1.8e9.
        const Json early = Timestamp::fromSecondsSince1970(1.6e9);
        const Json middle = Timestamp::fromSecondsSince1970(1.7e9);
        const Json late = Timestamp::fromSecondsSince1970(1.8e9);
        // The ownerId names someone else whatever `role` is, so the rights the tests expect on the
        // page have to come from the role in the user's own collaborator entry.
        ASSERT_FALSE(testing::setAndWait(
            *seeding, DocumentPath::fromString("shows/S"),
            Json{{"name", "Gala"},
                 {"ownerId", "owner-elsewhere"},
                 {"schemaVersion", 2},
                 {"createdAt", middle},
                 {"updatedAt", middle},
                 {"collaborators",
                  {{uid, {{"role", role}, {"status", "accepted"}, {"addedAt", middle}}},
                   {"bob-0123456789", {{"role", "editor"}, {"status", "accepted"}, {"addedAt", early}}},
                   {"carol-99", {{"role", "viewer"}, {"status", "pending"}, {"addedAt", late}, {"email", "carol@example.com"}}}}}}));
        // Bob alone gets a presence document, and his row is the one later expected to turn to
        // "Online".
        ASSERT_FALSE(testing::setAndWait(*seeding, DocumentPath::fromString("shows/S/presence/bob-0123456789"),
                                         Json{{"isOnline", true},
                                              {"lastSeen", Timestamp::fromSecondsSinceReferenceDate(ReferenceDate::now())},
                                              {"deviceName", "Desk"},
                                              {"deviceType", "desktop"}}));
        // A profile the share sheet's e-mail invitation finds.
        ASSERT_FALSE(testing::setAndWait(*seeding, DocumentPath::fromString("users/dave-77"),
                                         Json{{"email", "dave@example.com"}, {"displayName", "Dave"}}));
        // Stored outputs for the show, empty but present: a successful deletion has to remove this
        // key and a refused one has to leave it.
        defaults->setValue(QStringLiteral("dmx.physicalOutputs.S"), QStringLiteral("[]"));

        // The manager's traffic goes through the wrapper, while the application's other services
        // get the plain `database` below. A failure set on `steered` therefore leaves those
        // services alone.
        steered = std::make_shared<testing::SteeredDocumentDatabase>(database);
        ShowManager::Options shows;
        shows.database = steered;
        shows.defaults = defaults.get();
        shows.auth = AuthManager::shared();
        manager = std::make_shared<ShowManager>(std::move(shows));
        // The manager is given the signed-in AuthManager and may be listening already once it is
        // constructed, so listening is started by hand only if it is not.
        if (!manager->currentListeningUserId())
            manager->startListening(uid);
        // The seeded show arrives asynchronously. Waiting for exactly one show also makes the
        // front() below valid, since front() on an empty list is undefined.
        ASSERT_TRUE(testing::waitUntil([&] { return manager->shows().size() == 1; }, std::chrono::seconds(10)));
        // Chosen before the application exists, so the window starts with "S" as its current show.
        manager->selectShow(manager->shows().front());

        VelumbraApp::Options o;
        o.openStore = [] { return LocalObjectStore::OpenResult{LocalObjectStore::inMemory(VelumbraApp::storeSchema()), {}}; };
        o.services.defaults = defaults.get();
        // The window works on this same manager, which is how writes refused through `steered`
        // come to be seen on the page.
        o.services.shows = std::make_shared<ManagedShowService>(manager);
        o.services.database = database;
        o.services.scenePrograms = std::make_shared<SceneConfigSyncManager>(database);
        o.services.outputs = std::make_shared<PhysicalOutputProvider>(*defaults, std::make_shared<USBDMXInterface>(),
                                                                      std::make_shared<SIUDIInterface>());
        app = std::make_unique<VelumbraApp>(std::move(o));
        app->showWindows();
        ASSERT_TRUE(signInAsGuest(*app));
    }

    DrawerContainerView* drawer() {
        // The cast gives null if the main window is of another type, and the caller then gets null
        // instead of a drawer.
        auto* window = qobject_cast<MainWindow*>(app->mainWindow());
        return window ? window->contentView()->drawer() : nullptr;
    }

    // The gear's page.
    ShowSettingsView* openPage() {
        // Goes the user's way, by a click on the gear. It returns null if there is no window, no
        // gear or no sheet within the wait, so callers assert on the result before using it.
        auto* window = qobject_cast<MainWindow*>(app->mainWindow());
        if (!window || !window->contentView()->settingsButton())
            return nullptr;
        window->contentView()->settingsButton()->click();
        // The drawer may bring the sheet up on a later turn of the event loop, hence the wait
        // rather than a direct look.
        DrawerContainerView* drawer = window->contentView()->drawer();
        if (!testing::waitUntil([&] { return drawer->sheet(SheetKind::settings) != nullptr; }))
            return nullptr;
        // The page is a child of the sheet, so the pointer is good only as long as the sheet
        // lives.
        return drawer->sheet(SheetKind::settings)->findChild<ShowSettingsView*>();
    }
};

// The steps build on each other within one window: the palette check has to leave the theme as it
// was, and the new name saved halfway is the one the deletion alert quotes at the end.
TEST(ShowSettingsSheet, TheGearOpensThePageWhoseOwnerRenamesAndDeletesTheShow) {
    // This switch holds for the whole process, so the last line of the test turns animations on
    // again for the tests that follow.
    Motion::setAnimationsEnabled(false);
    SettingsSheetFixture f;
    f.start("owner");
    ShowSettingsView* page = f.openPage();
    ASSERT_NE(page, nullptr);
    EXPECT_NE(page->findChild<DMXOutputSection*>(), nullptr);
    ASSERT_NE(page->findChild<PalettesPanelView*>(), nullptr);
    ASSERT_NE(page->roleBadge(), nullptr);
    EXPECT_EQ(page->roleBadge()->role(), CollaboratorRole::owner);

    // A palette name being typed, with its cursor, survives a light/dark switch
    // although the rows are made anew in the new colours.
    {
        page->selectTab(ShowSettingsView::SettingsTab::palettes);
        auto* palettes = page->findChild<PalettesPanelView*>();
        ASSERT_NE(palettes->row("builtin-color-red"), nullptr);
        QLineEdit* field = palettes->row("builtin-color-red")->nameField();
        // setText() fills the field without Return or a loss of focus, so the new name is still
        // pending. The store is checked further down to hold "Red" all the while.
        field->setText(QStringLiteral("Deep Red"));
        // setText() leaves the cursor at the end, position 8 in "Deep Red". Position 4 differs
        // from that, so a field that was merely refilled would not pass the cursor check.
        field->setCursorPosition(4);
        // The theme is shared by the whole process, so the forced appearance is remembered here
        // and put back after the loop.
        const auto forced = Theme::shared().forcedAppearance();
        // Going through both appearances gives at least one real switch, whichever of the two was
        // in force before.
        for (const Appearance appearance : {Appearance::dark, Appearance::light}) {
            Theme::shared().setForcedAppearance(appearance);
            QCoreApplication::processEvents();
            // Looked up again in each round: the rows are made anew for the new colours, so a
            // pointer from before the switch may no longer be valid.
            auto* row = palettes->row("builtin-color-red");
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->nameField()->text(), QStringLiteral("Deep Red"));
            EXPECT_EQ(row->nameField()->cursorPosition(), 4);
        }
        Theme::shared().setForcedAppearance(forced);
        EXPECT_EQ(f.app->appState().paletteStore().collection().palette("builtin-color-red")->name, "Red");
        page->selectTab(ShowSettingsView::SettingsTab::general);
    }
    // isVisibleTo(page) asks whether the widget would show if the page did, so the answer does not
    // depend on the page itself being on screen.
    EXPECT_TRUE(page->dangerZone()->isVisibleTo(page));
    EXPECT_TRUE(page->nameField()->isEnabled());

    // By the time each was added; the owner manages the others but not their own entry.
    const auto& rows = page->collaboratorRows();
    // Ascending by addedAt, as seeded: 1.6e9, 1.7e9, 1.8e9.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->userId(), "bob-0123456789");
    EXPECT_EQ(rows[1]->userId(), f.uid);
    EXPECT_EQ(rows[2]->userId(), "carol-99");
    EXPECT_TRUE(rows[0]->isManageable());
    EXPECT_FALSE(rows[1]->isManageable());
    ASSERT_NE(rows[1]->roleBadge(), nullptr);
    EXPECT_TRUE(rows[2]->isManageable());
    EXPECT_EQ(rows[2]->status(), QStringLiteral("Pending invite"));
    // Carol's entry has an e-mail address and she has no document under "users", so the address
    // serves as her name.
    EXPECT_EQ(rows[2]->nameText(), QStringLiteral("carol@example.com"));
    // Presence is read separately from the show and can come after the rows, so this check waits
    // where the ones above do not.
    ASSERT_TRUE(testing::waitUntil([&] { return rows[0]->status() == QStringLiteral("Online"); }, std::chrono::seconds(10)));
    EXPECT_TRUE(rows[0]->showsPresenceDot());

    // "Save" shows only for a changed name; the name is stored without surrounding spaces.
    EXPECT_FALSE(page->saveButton()->isVisibleTo(page));
    // An empty field differs from "Gala", so "Save" appears, but an empty name cannot be stored,
    // so it stays disabled.
    page->nameField()->setText(QString());
    EXPECT_TRUE(page->saveButton()->isVisibleTo(page));
    EXPECT_FALSE(page->saveButton()->isEnabled());
    page->nameField()->setText(QStringLiteral(" Gala Night"));
    ASSERT_TRUE(page->saveButton()->isEnabled());
    page->saveButton()->click();
    // Waits for both halves of the save, the new name in the manager and the page having left its
    // saving state, so that the checks below do not run in the middle of it.
    ASSERT_TRUE(testing::waitUntil([&] {
        const auto& current = f.app->appState().showManager().currentShow();
        return current && current->name == "Gala Night" && !page->isSaving();
    }, std::chrono::seconds(10)));
    // With the new name stored, the field no longer holds a change and "Save" goes away again.
    ASSERT_TRUE(testing::waitUntil([&] { return !page->saveButton()->isVisibleTo(page); }));
    EXPECT_FALSE(page->errorMessage().has_value());

    // Deleting closes the page and forgets the show's outputs.
    page->deleteButton()->click();
    // The click returns while the alert is still open, so the test can find it by its object name
    // and answer it. An alert that blocked inside the click would hang the test here.
    auto* confirmation = page->window()->findChild<QMessageBox*>(QStringLiteral("deleteShowConfirmation"));
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(confirmation->text(), QStringLiteral("Delete Show?"));  // in the body, not only the title
    EXPECT_EQ(confirmation->informativeText(),
              QStringLiteral("This will permanently delete \"Gala Night\" and all its data. This action cannot be undone."));
    // The alert's buttons are told apart by their text. If none reads "Delete", the pointer stays
    // null and the assertion stops the test before the click.
    QAbstractButton* confirm = nullptr;
    for (auto* button : confirmation->buttons())
        if (button->text() == QStringLiteral("Delete"))
            confirm = button;
    ASSERT_NE(confirm, nullptr);
    confirm->click();
    // The deletion runs asynchronously, and the page's flag falling is the sign that it has
    // finished and closed the page.
    ASSERT_TRUE(testing::waitUntil([&] { return !f.app->appState().flag(AppState::Flag::showSettingsSheet); },
                                   std::chrono::seconds(10)));
    EXPECT_FALSE(f.defaults->contains(QStringLiteral("dmx.physicalOutputs.S")));
    Motion::setAnimationsEnabled(true);
}

TEST(ShowSettingsSheet, AViewerReadsThePageWithoutChangingAnything) {
    Motion::setAnimationsEnabled(false);
    SettingsSheetFixture f;
    f.start("viewer");
    ShowSettingsView* page = f.openPage();
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->roleBadge(), nullptr);
    EXPECT_EQ(page->roleBadge()->role(), CollaboratorRole::viewer);
    EXPECT_FALSE(page->nameField()->isEnabled());
    // A disabled field still takes text from code. This makes the field differ from the show's
    // name, so "Save" staying hidden is due to the role and not to an unchanged name.
    page->nameField()->setText(QStringLiteral("Other"));
    EXPECT_FALSE(page->saveButton()->isVisibleTo(page));
    EXPECT_FALSE(page->dangerZone()->isVisibleTo(page));
    EXPECT_FALSE(page->inviteButton()->isVisibleTo(page));
    // Where a collaborator cannot be managed, the row shows the role as a badge. For a viewer that
    // holds for every row, their own included.
    for (auto* row : page->collaboratorRows()) {
        EXPECT_FALSE(row->isManageable());
        EXPECT_NE(row->roleBadge(), nullptr);
    }
    Motion::setAnimationsEnabled(true);
}

TEST(ShowSettingsSheet, TheRenameSheetSavesATrimmedNewNameAndEscapeCancels) {
    Motion::setAnimationsEnabled(false);
    SettingsSheetFixture f;
    // An editor is enough here: renaming does not need the owner's role.
    f.start("editor");
    DrawerContainerView* drawer = f.drawer();
    ASSERT_NE(drawer, nullptr);
    // Raises the sheet through its state flag, as no button is involved in this test. It is called
    // for each opening, because the pointer from an earlier opening must not be used once that
    // sheet has closed.
    auto open = [&]() -> RenameShowSheet* {
        f.app->appState().setFlag(AppState::Flag::showRenameShowSheet, true);
        if (!testing::waitUntil([&] { return drawer->sheet(SheetKind::renameShow) != nullptr; }))
            return nullptr;
        return drawer->sheet(SheetKind::renameShow)->findChild<RenameShowSheet*>();
    };
    RenameShowSheet* sheet = open();
    ASSERT_NE(sheet, nullptr);
    // The field starts with the present name, so there is nothing to save yet.
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    // Blank, or the present name with space around it, cannot be saved; Return then does nothing.
    for (const QString& text : {QString(), QStringLiteral("   "), QStringLiteral("\u2003Gala\u00A0")}) {
        // U+2003 is an em space and U+00A0 a no-break space. The last text trims to "Gala", the
        // present name, only if the trimming covers Unicode spaces and not just the ASCII one.
        sheet->nameField()->setText(text);
        EXPECT_FALSE(sheet->saveButton()->isEnabled()) << text.toStdString();
    }
    // The field still holds the last of the texts above, so Return meets a name that cannot be
    // saved and must not start a save.
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    EXPECT_FALSE(sheet->isSaving());
    QTest::keyClick(drawer->sheet(SheetKind::renameShow), Qt::Key_Escape);
    ASSERT_TRUE(testing::waitUntil([&] { return !f.app->appState().flag(AppState::Flag::showRenameShowSheet); }));
    EXPECT_EQ(f.app->appState().showManager().currentShow()->name, "Gala");

    // A change of letter case alone is a new name; Return saves it without the spaces.
    sheet = open();
    ASSERT_NE(sheet, nullptr);
    // This trims to "GALA". It counts as new because the comparison with "Gala" minds the letter
    // case.
    sheet->nameField()->setText(QStringLiteral("\u2003GALA "));
    ASSERT_TRUE(sheet->saveButton()->isEnabled());
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    // Looked at before any wait: the sheet enters its saving state within the key press, while the
    // write is still to be answered. The disabled button keeps a second save from starting.
    EXPECT_EQ(sheet->saveButton()->text(), QStringLiteral("Saving\u2026"));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    // The sheet closes itself after a successful save by lowering its flag, so the flag stands for
    // the end of the write.
    ASSERT_TRUE(testing::waitUntil([&] { return !f.app->appState().flag(AppState::Flag::showRenameShowSheet); },
                                   std::chrono::seconds(10)));
    ASSERT_TRUE(f.app->appState().showManager().currentShow());
    EXPECT_EQ(f.app->appState().showManager().currentShow()->name, "GALA");
    Motion::setAnimationsEnabled(true);
}

// Failed writes: the page keeps the show's name in the field and says why under Details.
TEST(ShowSettingsSheet, AFailedSaveResetsTheFieldAndAFailedDeletionKeepsThePageWithItsCaption) {
    Motion::setAnimationsEnabled(false);
    SettingsSheetFixture f;
    f.start("owner");
    ShowSettingsView* page = f.openPage();
    ASSERT_NE(page, nullptr);
    // The text for the same error the hook below returns, so the page must show the reason it was
    // given and not a general message.
    const std::string refused = ShowError::message(ShowErrorCase::notAuthorized);
    // Called with each operation's name and path: an error makes the operation fail, nullopt lets
    // it through. Only updating and deleting the show document are refused, which covers the
    // rename and the deletion. Other paths keep working.
    f.steered->fail = [](const std::string& operation, const std::string& path) -> std::optional<DocumentDatabaseError> {
        if ((operation == "update" || operation == "delete") && path == "shows/S")
            return ShowError::make(ShowErrorCase::notAuthorized);
        return std::nullopt;
    };
    auto* caption = page->findChild<QLabel*>(QStringLiteral("showSettingsError"));
    ASSERT_NE(caption, nullptr);
    EXPECT_FALSE(caption->isVisibleTo(page));

    page->nameField()->setText(QStringLiteral("Never Saved"));
    page->saveButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return !page->isSaving(); }, std::chrono::seconds(10)));
    // The field goes back to the stored name. It then holds no change, which is why "Save" is
    // expected to be hidden below even though the save failed.
    EXPECT_EQ(page->nameField()->text(), QStringLiteral("Gala"));
    ASSERT_TRUE(page->errorMessage().has_value());
    EXPECT_EQ(page->errorMessage()->toStdString(), refused);
    EXPECT_TRUE(caption->isVisibleTo(page));
    EXPECT_EQ(caption->text().toStdString(), refused);
    EXPECT_FALSE(page->saveButton()->isVisibleTo(page));
    EXPECT_EQ(f.app->appState().showManager().currentShow()->name, "Gala");

    // Starts the deletion directly, past the alert that the button would open first.
    page->deleteShow();
    ASSERT_TRUE(testing::waitUntil([&] { return page->errorMessage().has_value() && caption->isVisibleTo(page); },
                                   std::chrono::seconds(10)));
    EXPECT_EQ(caption->text().toStdString(), refused);
    // The page closes and the outputs are forgotten only when the deletion succeeds. After a
    // refusal both the page's flag and the stored outputs must still be there.
    EXPECT_TRUE(f.app->appState().flag(AppState::Flag::showSettingsSheet));
    EXPECT_TRUE(f.defaults->contains(QStringLiteral("dmx.physicalOutputs.S")));
    Motion::setAnimationsEnabled(true);
}

// The show switcher's gear opens the page in a popover: collaborators joining, changing role
// and leaving reach it while it is open, and its "Delete Show" deletes after the alert although
// the popover closes when the alert takes the focus.
TEST(ShowSettingsSheet, TheSwitchersPopoverFollowsTheCollaboratorsAndDeletesAfterItsAlert) {
    Motion::setAnimationsEnabled(false);
    SettingsSheetFixture f;
    f.start("owner");
    auto* window = qobject_cast<MainWindow*>(f.app->mainWindow());
    ASSERT_NE(window, nullptr);
    ShowSwitcherButton* switcher = window->rootView()->showSwitcher();
    ASSERT_NE(switcher, nullptr);
    // The switcher may receive its show after the window is up. Its gear is used only once the
    // switcher carries "S".
    ASSERT_TRUE(testing::waitUntil([&] { return switcher->show().id == std::optional<std::string>("S"); }));
    switcher->settingsButton()->click();
    // QPointer turns null when the widget is destroyed, so the test can watch the popover and its
    // page go without touching a dead pointer.
    QPointer<QWidget> popover = switcher->settingsPopover();
    ASSERT_TRUE(popover);
    QPointer<ShowSettingsView> page = popover->findChild<ShowSettingsView*>();
    ASSERT_TRUE(page);
    // Pairs each row's user with the role in the page's copy of the show. at() throws for a user
    // the show does not have, so a row left behind by a departed collaborator would show up here
    // too.
    auto rowsOf = [&] {
        std::vector<std::pair<std::string, CollaboratorRole>> rows;
        for (auto* row : page->collaboratorRows())
            rows.emplace_back(row->userId(), page->show().collaborators.at(row->userId()).role);
        return rows;
    };
    using Rows = std::vector<std::pair<std::string, CollaboratorRole>>;
    ASSERT_EQ(rowsOf(), (Rows{{"bob-0123456789", CollaboratorRole::editor}, {f.uid, CollaboratorRole::owner},
                              {"carol-99", CollaboratorRole::viewer}}));

    // Elsewhere: Bob becomes a viewer, Carol leaves, Dave joins.
    const Json later = Timestamp::fromSecondsSince1970(1.9e9);
    bool updated = false;
    // Written through the other connection, so the page can learn of it only by the manager's
    // listening. The dotted keys reach single fields inside the document: Bob's role changes while
    // the rest of his entry stays.
    f.seeding->updateData(DocumentPath::fromString("shows/S"),
                          Json{{"collaborators.bob-0123456789.role", "viewer"},
                               {"collaborators.carol-99", FieldValue::deleteField()},
                               {"collaborators.dave-77", Json{{"role", "editor"}, {"status", "accepted"}, {"addedAt", later}}}},
                          [&](const std::optional<DocumentDatabaseError>& error) { updated = !error; });
    // `updated` turns true only when the write reports no error, so a refused write ends here as a
    // timeout.
    ASSERT_TRUE(testing::waitUntil([&] { return updated; }));
    EXPECT_TRUE(testing::waitUntil(
        [&] {
            // `page` is tested first because rowsOf() dereferences it and the popover could have
            // gone while waiting. Bob keeps his place although his role changed, since the order
            // goes by the time added.
            return page && rowsOf() == Rows{{"bob-0123456789", CollaboratorRole::viewer}, {f.uid, CollaboratorRole::owner},
                                            {"dave-77", CollaboratorRole::editor}};
        },
        std::chrono::seconds(10)));

    page->deleteButton()->click();
    // Searched for under the main window, not the page: the alert has to belong to something that
    // outlives the popover.
    QPointer<QMessageBox> confirmation = window->findChild<QMessageBox*>(QStringLiteral("deleteShowConfirmation"));
    ASSERT_TRUE(confirmation);
    // The alert takes the focus: the popover closes, and the page with it.
    popover->close();
    // Both must really be destroyed before the alert is answered, otherwise the test would not
    // show that the deletion works without the page.
    ASSERT_TRUE(testing::waitUntil([&] { return !popover && !page; }));
    ASSERT_TRUE(confirmation);
    QAbstractButton* confirm = nullptr;
    for (auto* button : confirmation->buttons())
        if (button->text() == QStringLiteral("Delete"))
            confirm = button;
    ASSERT_NE(confirm, nullptr);
    confirm->click();
    // Read through the second connection, so this sees what is stored in the file and not the
    // manager's own idea of it.
    EXPECT_TRUE(testing::waitUntil([&] { return !testing::getAndWait(*f.seeding, DocumentPath::fromString("shows/S")).exists; },
                                   std::chrono::seconds(10)));
    EXPECT_TRUE(testing::waitUntil([&] { return !f.app->appState().showManager().currentShow(); }));
    // The outputs are forgotten as well, although the page that asked for the deletion no longer
    // exists.
    EXPECT_FALSE(f.defaults->contains(QStringLiteral("dmx.physicalOutputs.S")));
    Motion::setAnimationsEnabled(true);
}

// A popover closes as soon as a sheet it opened takes the focus: every sheet of the switcher's
// settings popover stays open on the window under it, and its answer still reaches the page.
TEST(ShowSettingsSheet, SheetsOpenedFromTheSwitchersPopoverOutliveIt) {
    Motion::setAnimationsEnabled(false);
    SettingsSheetFixture f;
    f.start("owner");
    auto* window = qobject_cast<MainWindow*>(f.app->mainWindow());
    ASSERT_NE(window, nullptr);
    ShowSwitcherButton* switcher = window->rootView()->showSwitcher();
    ASSERT_NE(switcher, nullptr);
    ASSERT_TRUE(testing::waitUntil([&] { return switcher->show().id == std::optional<std::string>("S"); }));
    // Finds a button by its visible text anywhere below the given widget, or returns null if there
    // is none.
    const auto button = [](QWidget* in, const QString& text) -> QAbstractButton* {
        for (auto* b : in->findChildren<QAbstractButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    };
    // One kind of sheet and how to drive it. The loop below runs `open`, closes the popover, runs
    // `answer` and then waits for `answered`.
    struct Sheet {
        const char* name;
        std::function<void(ShowSettingsView&)> open;
        // Answers the sheet; true once its answer has reached the show.
        std::function<void(QDialog&)> answer;
        std::function<bool()> answered;
    };
    // The added output is recognised by its address in the stored outputs, which start out as an
    // empty list and so cannot contain it beforehand. Cancelling the deletion changes nothing, so
    // that entry counts as answered at once and the round checks only the lifetimes of sheet and
    // popover.
    const std::vector<Sheet> sheets = {
        {"Add output",
         [](ShowSettingsView& page) {
             // Any button whose object name begins with "add." will do. Returning after the first
             // keeps a second sheet from opening.
             for (auto* add : page.outputSection()->physicalOutputsCard()->findChildren<QAbstractButton*>())
                 if (add->objectName().startsWith(QStringLiteral("add."))) {
                     add->click();
                     return;
                 }
         },
         [&](QDialog& sheet) { button(&sheet, QStringLiteral("Add"))->click(); },
         [&] { return f.defaults->string(QStringLiteral("dmx.physicalOutputs.S")).value_or(QString()).contains(QStringLiteral("255.255.255.255")); }},
        {"Delete Show?", [](ShowSettingsView& page) { page.deleteButton()->click(); },
         [&](QDialog& sheet) { button(&sheet, QStringLiteral("Cancel"))->click(); }, [] { return true; }},
    };
    for (const Sheet& each : sheets) {
        // Names the sheet in every failure message of this round, as both rounds run the same
        // lines.
        SCOPED_TRACE(each.name);
        switcher->settingsButton()->click();
        QPointer<QWidget> popover = switcher->settingsPopover();
        ASSERT_TRUE(popover);
        QPointer<ShowSettingsView> page = popover->findChild<ShowSettingsView*>();
        ASSERT_TRUE(page);
        // The dialogs that exist before the sheet opens. The new one is then the visible dialog
        // missing from this list, looked for under both the window and the popover so that it is
        // found whichever of them is its parent.
        const QList<QDialog*> before = window->findChildren<QDialog*>() + popover->findChildren<QDialog*>();
        each.open(*page);
        QPointer<QDialog> sheet;
        for (QDialog* dialog : window->findChildren<QDialog*>() + popover->findChildren<QDialog*>())
            if (!before.contains(dialog) && !dialog->isHidden())
                sheet = dialog;
        ASSERT_TRUE(sheet);
        // What the sheet taking the focus does to the popover on a desktop.
        popover->close();
        // processEvents() by itself can leave objects waiting after deleteLater(), so their
        // deletion is delivered explicitly. Several rounds are run because handling one event may
        // post the next.
        for (int i = 0; i < 6; ++i) {
            QApplication::processEvents();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        ASSERT_TRUE(sheet);
        EXPECT_TRUE(sheet->isVisible());
        // Qt deletes children with their parent, so the sheet survives the popover only by
        // belonging to the window.
        EXPECT_EQ(sheet->parentWidget(), window);
        // While its sheet is open the popover may be either destroyed or merely hidden. That it
        // goes for good is asked only after the answer, at the end of the round.
        EXPECT_TRUE(!popover || !popover->isVisible());
        each.answer(*sheet);
        EXPECT_TRUE(testing::waitUntil(each.answered));
        // Deleted later, as the application's event loop would.
        EXPECT_TRUE(testing::waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !sheet;
        })) << "the sheet stays";
        EXPECT_TRUE(testing::waitUntil([&] { return !popover; })) << "the popover stays";
    }
    Motion::setAnimationsEnabled(true);
}

// Per role, the page as each user sees it: what may be changed, and pictures in both
// appearances under the build's test output.
TEST(ShowSettingsSheet, EachRoleSeesItsOwnPage) {
    Motion::setAnimationsEnabled(false);
    SettingsSheetFixture f;
    f.start("owner");
    ASSERT_TRUE(f.manager->currentShow());
    // The signed-in user's profile is in the cache once a page was shown.
    ShowSettingsView* opened = f.openPage();
    ASSERT_NE(opened, nullptr);
    // Exactly one entry for the signed-in user, put there by the page just opened. The pages made
    // below start with that profile at hand.
    EXPECT_EQ(UserCache::shared().users().count(f.uid), 1u);
    const QString folder = testing::testOutputFolder(QStringLiteral("show-settings"));
    // `edits` covers changing the show's name; `owns` covers inviting, managing collaborators and
    // deleting. An editor has the first without the second.
    struct Case {
        const char* role;
        bool edits, owns;
    };
    // "none" is not a stored role: it stands for a user who is missing from the show's
    // collaborators altogether.
    const Case cases[] = {{"owner", true, true}, {"editor", true, false}, {"viewer", false, false}, {"none", false, false}};
    for (const Case& c : cases) {
        // A copy, so that changing the user's role here leaves the manager's show as it is for the
        // next round.
        FirestoreShow show = *f.manager->currentShow();
        if (std::string(c.role) == "none")
            show.collaborators.erase(f.uid);
        else
            show.collaborators[f.uid].role = std::string(c.role) == "owner" ? CollaboratorRole::owner
                                             : std::string(c.role) == "editor" ? CollaboratorRole::editor
                                                                               : CollaboratorRole::viewer;
        // Built directly on the changed copy, outside the window and without being shown. The
        // checks below therefore use isVisibleTo(&page), as isVisible() would be false for every
        // widget.
        ShowSettingsView page(f.app->appState(), show, {});
        EXPECT_EQ(page.canEdit(), c.edits) << c.role;
        EXPECT_EQ(page.nameField()->isEnabled(), c.edits) << c.role;
        // A changed name is what makes "Save" appear for those who may edit, so the button can
        // tell the roles apart.
        page.nameField()->setText(QStringLiteral("Changed"));
        EXPECT_EQ(page.saveButton()->isVisibleTo(&page), c.edits) << c.role;
        // The real name goes back in so that the pictures show the page without a pending change.
        page.nameField()->setText(QString::fromStdString(show.name));
        EXPECT_EQ(page.inviteButton()->isVisibleTo(&page), c.owns) << c.role;
        EXPECT_EQ(page.dangerZone()->isVisibleTo(&page), c.owns) << c.role;
        EXPECT_EQ(page.roleBadge() != nullptr, std::string(c.role) != "none") << c.role;
        // Managing needs the owner's role, and even the owner cannot manage their own row.
        for (auto* row : page.collaboratorRows())
            EXPECT_EQ(row->isManageable(), c.owns && row->userId() != f.uid) << c.role << " " << row->userId();
        const QStringList written =
            testing::snapshotViewInto(folder, page, QStringLiteral("show-settings-%1").arg(QLatin1String(c.role)));
        // One picture for each of the two appearances.
        EXPECT_EQ(written.size(), 2) << c.role;
    }
    Motion::setAnimationsEnabled(true);
}

// Goes from the settings page to the share sheet by its "Invite" button. It accepts a null page,
// so a test can pass openPage() straight in and check just this result. It also returns null when
// the button is hidden, as it is for users who do not own the show.
ShareShowSheet* openShareSheet(SettingsSheetFixture& f, ShowSettingsView* page) {
    if (!page || !page->inviteButton()->isVisibleTo(page))
        return nullptr;
    page->inviteButton()->click();
    DrawerContainerView* drawer = f.drawer();
    if (!testing::waitUntil([&] { return drawer->sheet(SheetKind::invite) != nullptr; }))
        return nullptr;
    return drawer->sheet(SheetKind::invite)->findChild<ShareShowSheet*>();
}

TEST(ShowSettingsSheet, TheOwnersInviteSendsByEmailAndWritesANewCodeAfterGenerateNewCode) {
    Motion::setAnimationsEnabled(false);
    SettingsSheetFixture f;
    f.start("owner");
    ShareShowSheet* sheet = openShareSheet(f, f.openPage());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->inviteMethod(), ShareShowSheet::InviteMethod::email);
    EXPECT_EQ(sheet->selectedRole(), CollaboratorRole::editor);
    EXPECT_FALSE(sheet->sendButton()->isEnabled());
    // Two roles only: never the owner's.
    const auto choices = sheet->roleChoices();
    // The indices are relied on further down: 0 is the editor's choice, 1 the viewer's.
    ASSERT_EQ(choices.size(), 2);
    EXPECT_EQ(choices[0]->text(), QStringLiteral("Editor - Can edit fixtures and scenes"));
    EXPECT_EQ(choices[1]->text(), QStringLiteral("Viewer - Can only view"));
    EXPECT_TRUE(choices[0]->isChecked());

    // Nobody has the address: the failure stays with the address until the user types.
    QTest::keyClicks(sheet->emailField(), QStringLiteral("nobody@example.com"));
    ASSERT_TRUE(sheet->sendButton()->isEnabled());
    sheet->sendButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return !sheet->isSendingEmail(); }, std::chrono::seconds(10)));
    EXPECT_EQ(sheet->emailCaption().toStdString(), ShowError::message(ShowErrorCase::userNotFound));
    EXPECT_EQ(sheet->emailField()->text(), QStringLiteral("nobody@example.com"));
    // One key press is enough to take the failure away, even though the address left in the field
    // is no more valid than before.
    QTest::keyClick(sheet->emailField(), Qt::Key_Backspace);
    EXPECT_TRUE(sheet->emailCaption().isEmpty());

    // Dave is invited as a viewer, typed loosely: the text names the address the invitation
    // found and stays while the field empties.
    sheet->emailField()->selectAll();
    // Spaces around it and capitals in it: the invitation must still find Dave's seeded profile,
    // and the caption below shows the address in its stored form.
    QTest::keyClicks(sheet->emailField(), QStringLiteral("  DAVE@Example.com "));
    choices[1]->click();
    EXPECT_EQ(sheet->selectedRole(), CollaboratorRole::viewer);
    sheet->sendButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return !sheet->isSendingEmail(); }, std::chrono::seconds(10)));
    EXPECT_EQ(sheet->emailCaption(), QStringLiteral("Invitation sent to dave@example.com"));
    // The sheet empties the field itself after sending. That change must not clear the caption,
    // which goes only when the user types again.
    EXPECT_TRUE(sheet->emailField()->text().isEmpty());
    EXPECT_FALSE(sheet->sendButton()->isEnabled());
    const auto invited = testing::getAndWait(*f.seeding, DocumentPath::fromString("shows/S"));
    // The entry is stored under the user id from Dave's seeded profile, not under the address that
    // was typed.
    const auto entry = invited.data.at("collaborators").at("dave-77");
    EXPECT_EQ(entry.at("role"), "viewer");
    EXPECT_EQ(entry.at("status"), "pending");
    // Typing clears the caption, and the single letter stays in the field to be found again after
    // the visit to the code form.
    QTest::keyClicks(sheet->emailField(), QStringLiteral("e"));
    EXPECT_TRUE(sheet->emailCaption().isEmpty());

    // By code, with the same role; "Generate New Code" only forgets the code.
    sheet->methodPicker()->segmentRequested(1);
    EXPECT_TRUE(sheet->generateButton()->isVisibleTo(sheet));
    EXPECT_FALSE(sheet->sendButton()->isVisibleTo(sheet));
    // The role belongs to the sheet and not to one form, so the viewer chosen for the e-mail is
    // still chosen for the code.
    EXPECT_TRUE(sheet->roleChoices()[1]->isChecked());
    sheet->generateButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return sheet->generatedCode().has_value(); }, std::chrono::seconds(10)));
    const QString first = *sheet->generatedCode();
    EXPECT_EQ(first.size(), ShowManager::inviteCodeLength);
    EXPECT_TRUE(sheet->newCodeButton()->isVisibleTo(sheet));
    EXPECT_FALSE(sheet->generateButton()->isVisibleTo(sheet));
    // The code disappears at once and the first button returns, so a further code takes another
    // click on "Generate".
    sheet->newCodeButton()->click();
    EXPECT_FALSE(sheet->generatedCode().has_value());
    EXPECT_TRUE(sheet->generateButton()->isVisibleTo(sheet));
    sheet->generateButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return sheet->generatedCode().has_value(); }, std::chrono::seconds(10)));
    const QString second = *sheet->generatedCode();
    EXPECT_NE(second, first);
    // Both codes have their document: starting afresh in the sheet does not withdraw the
    // invitation already written for the first one.
    for (const QString& code : {first, second}) {
        const auto invitation = testing::getAndWait(*f.seeding, DocumentPath::fromString("invitations/" + code.toStdString()));
        ASSERT_TRUE(invitation.exists) << code.toStdString();
        EXPECT_EQ(invitation.data.at("role"), "viewer");
        EXPECT_EQ(invitation.data.at("showId"), "S");
    }
    // The e-mail form kept its state.
    sheet->methodPicker()->segmentRequested(0);
    EXPECT_EQ(sheet->emailField()->text(), QStringLiteral("e"));

    sheet->doneButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return !f.app->appState().flag(AppState::Flag::showInviteSheet); }));
    Motion::setAnimationsEnabled(true);
}

// The copy buttons: the clipboard holds only the text, and each copy's feedback ends 2 s later
// on the scheduler, a second copy not extending the first.
TEST(ShowSettingsSheet, CopiesPutTheCodeOrTheLinkOnTheClipboardWithTwoSecondsOfFeedback) {
    Motion::setAnimationsEnabled(false);
    SettingsSheetFixture f;
    f.start("owner");
    // The sheet is built here rather than opened from the page so that the test can give it this
    // scheduler and decide when the feedback ends.
    auto scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    ShareShowSheet sheet(*f.manager->currentShow(), *f.manager, f.manager->authManager(), scheduler, {});
    sheet.selectMethod(ShareShowSheet::InviteMethod::code);
    sheet.generateButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return sheet.generatedCode().has_value(); }, std::chrono::seconds(10)));
    const QString code = *sheet.generatedCode();
    QClipboard* clipboard = QGuiApplication::clipboard();

    sheet.copyCodeButton()->click();
    EXPECT_EQ(clipboard->text(), code);
    EXPECT_TRUE(sheet.copied());
    EXPECT_EQ(sheet.copyCodeButton()->toolTip(), QStringLiteral("Copied"));
    // The first copy is at 0 s and the second at 1 s. One more second brings the time to 2 s,
    // where the feedback ends although the second copy is only 1 s old.
    scheduler->advance(1.0);
    sheet.copyCodeButton()->click();
    scheduler->advance(1.0);
    EXPECT_FALSE(sheet.copied());
    EXPECT_EQ(sheet.copyCodeButton()->toolTip(), QStringLiteral("Copy Code"));

    sheet.copyLinkButton()->click();
    EXPECT_EQ(clipboard->text(), QStringLiteral("velumbra://invite/") + code);
    EXPECT_EQ(sheet.copyLinkButton()->text(), QStringLiteral("Link Copied"));
    // The two steps lie on either side of the 2 s limit: at 1.9 s the feedback is still there, at
    // 2.1 s it has gone.
    scheduler->advance(1.9);
    EXPECT_TRUE(sheet.copiedLink());
    scheduler->advance(0.2);
    EXPECT_EQ(sheet.copyLinkButton()->text(), QStringLiteral("Copy Shareable Link"));
    Motion::setAnimationsEnabled(true);
}

// What another program reads from the X clipboard: this test starts a private Xvfb and runs
// itself there on the xcb platform, where the copies reach the display's clipboard for xclip.
QString xclipOutput() {
    QProcess xclip;
    // "-o" makes xclip print the selection, and the clipboard is named because xclip otherwise
    // reads the primary selection.
    xclip.start(QStandardPaths::findExecutable(QStringLiteral("xclip")),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    // The event loop turns while xclip asks this process for the clipboard.
    if (!testing::waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, std::chrono::seconds(10)))
        return QStringLiteral("(xclip did not finish)");
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

// Runs in the process started on the private display, with the application's own scheduler, so the
// feedback here ends in real time. It is a function of its own returning void so that it can use
// the ASSERT macros.
void copyToTheXClipboardOnXvfb() {
    SettingsSheetFixture f;
    f.start("owner");
    ShareShowSheet* sheet = openShareSheet(f, f.openPage());
    ASSERT_NE(sheet, nullptr);
    sheet->methodPicker()->segmentRequested(1);
    sheet->generateButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return sheet->generatedCode().has_value(); }, std::chrono::seconds(10)));
    const QString code = *sheet->generatedCode();
    sheet->copyCodeButton()->click();
    // Read before the link is copied, since the second copy replaces the first on the clipboard.
    EXPECT_EQ(xclipOutput(), code);
    QElapsedTimer shown;
    sheet->copyLinkButton()->click();
    // Started just after the click, so the measured time can come out slightly under the real 2 s.
    // The lower bound of 1900 ms at the end allows for that.
    shown.start();
    EXPECT_EQ(xclipOutput(), QStringLiteral("velumbra://invite/") + code);
    EXPECT_EQ(sheet->copyLinkButton()->text(), QStringLiteral("Link Copied"));
    ASSERT_TRUE(testing::waitUntil([&] { return sheet->copyLinkButton()->text() == QStringLiteral("Copy Shareable Link"); },
                                   std::chrono::seconds(10)));
    EXPECT_GE(shown.elapsed(), 1900);
}

// Plays two parts: without the environment variable it starts the display and runs this test again
// there, and with the variable set it is that second run and does the copying.
TEST(ShareSheetXClipboard, XclipReadsTheCopiedCodeThenTheLink) {
    if (qEnvironmentVariableIsSet("VELUMBRA_TEST_XCB_CLIPBOARD")) {
        // Confirms that the second run is really on the X display. On another platform the copies
        // would not reach the clipboard xclip reads.
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        copyToTheXClipboardOnXvfb();
        // Without this return the second run would go on to start a display and a run of its own.
        return;
    }
    // findExecutable() gives an empty string for a program that is not installed, and the test is
    // then skipped instead of failing.
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
        GTEST_SKIP() << "Needs Xvfb and xclip (scripts/debian-packages.txt lists both)";
    // The filter limits the second run to this test, and the variable named here is the one
    // checked at the top.
    window_test::rerunOnPrivateXvfb(xvfb, QStringLiteral("1280x900x24"), QStringLiteral("VELUMBRA_TEST_XCB_CLIPBOARD"),
                                    QStringLiteral("ShareSheetXClipboard.*"), 120000);
}

}  // namespace
}  // namespace velumbra::window_test
