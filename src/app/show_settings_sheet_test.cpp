// The show settings page in the running application's window: the toolbar gear opens it over
// the real state and its show manager on a document file; permissions follow the signed-in
// user's role, the collaborators come by the time they were added with their presence, and the
// page renames and deletes the show.

#include "app/window_test_support.h"
#include "cloud/shows/show_manager.h"
#include "cloud/shows/ui/rename_show_sheet.h"
#include "cloud/shows/ui/show_row_view.h"
#include "cloud/shows/ui/show_settings_view.h"
#include "dmx/output/ui/dmx_output_section.h"
#include "platform/format.h"
#include "show/scenes/ui/palettes_panel_view.h"
#include "state/managed_show_service.h"

#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace velumbra::window_test {
namespace {

struct SettingsSheetFixture {
    testing::ScopedAppSupportFolder support;
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<DocumentDatabase> database;
    std::shared_ptr<DocumentDatabase> seeding;
    std::shared_ptr<ShowManager> manager;
    std::unique_ptr<VelumbraApp> app;
    std::string uid;

    // Seeds show "S" with the signed-in user in `role` and two others, then opens the window.
    void start(const char* role) {
        auto client = AuthClient::shared();
        client->signInAnonymously();
        ASSERT_TRUE(testing::waitUntil([&] { return client->currentUser().has_value(); }));
        uid = client->currentUser()->uid;
        const QString file = testing::newDocumentFile();
        database = testing::openDocumentFile(file);
        seeding = testing::openDocumentFile(file);
        const Json early = Timestamp::fromSecondsSince1970(1.6e9);
        const Json middle = Timestamp::fromSecondsSince1970(1.7e9);
        const Json late = Timestamp::fromSecondsSince1970(1.8e9);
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
        ASSERT_FALSE(testing::setAndWait(*seeding, DocumentPath::fromString("shows/S/presence/bob-0123456789"),
                                         Json{{"isOnline", true},
                                              {"lastSeen", Timestamp::fromSecondsSinceReferenceDate(ReferenceDate::now())},
                                              {"deviceName", "Desk"},
                                              {"deviceType", "desktop"}}));
        defaults->setValue(QStringLiteral("dmx.physicalOutputs.S"), QStringLiteral("[]"));

        ShowManager::Options shows;
        shows.database = database;
        shows.defaults = defaults.get();
        shows.auth = AuthManager::shared();
        manager = std::make_shared<ShowManager>(std::move(shows));
        if (!manager->currentListeningUserId())
            manager->startListening(uid);
        ASSERT_TRUE(testing::waitUntil([&] { return manager->shows().size() == 1; }, std::chrono::seconds(10)));
        manager->selectShow(manager->shows().front());

        VelumbraApp::Options o;
        o.openStore = [] { return LocalObjectStore::OpenResult{LocalObjectStore::inMemory(VelumbraApp::storeSchema()), {}}; };
        o.services.defaults = defaults.get();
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
        auto* window = qobject_cast<MainWindow*>(app->mainWindow());
        return window ? window->contentView()->drawer() : nullptr;
    }

    // The gear's page.
    ShowSettingsView* openPage() {
        auto* window = qobject_cast<MainWindow*>(app->mainWindow());
        if (!window || !window->contentView()->settingsButton())
            return nullptr;
        window->contentView()->settingsButton()->click();
        DrawerContainerView* drawer = window->contentView()->drawer();
        if (!testing::waitUntil([&] { return drawer->sheet(SheetKind::settings) != nullptr; }))
            return nullptr;
        return drawer->sheet(SheetKind::settings)->findChild<ShowSettingsView*>();
    }
};

TEST(ShowSettingsSheet, TheGearOpensThePageWhoseOwnerRenamesAndDeletesTheShow) {
    Motion::setAnimationsEnabled(false);
    SettingsSheetFixture f;
    f.start("owner");
    ShowSettingsView* page = f.openPage();
    ASSERT_NE(page, nullptr);
    EXPECT_NE(page->findChild<DMXOutputSection*>(), nullptr);
    EXPECT_NE(page->findChild<PalettesPanelView*>(), nullptr);
    ASSERT_NE(page->roleBadge(), nullptr);
    EXPECT_EQ(page->roleBadge()->role(), CollaboratorRole::owner);
    EXPECT_TRUE(page->dangerZone()->isVisibleTo(page));
    EXPECT_TRUE(page->nameField()->isEnabled());

    // By the time each was added; the owner manages the others but not their own entry.
    const auto& rows = page->collaboratorRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->userId(), "bob-0123456789");
    EXPECT_EQ(rows[1]->userId(), f.uid);
    EXPECT_EQ(rows[2]->userId(), "carol-99");
    EXPECT_TRUE(rows[0]->isManageable());
    EXPECT_FALSE(rows[1]->isManageable());
    ASSERT_NE(rows[1]->roleBadge(), nullptr);
    EXPECT_TRUE(rows[2]->isManageable());
    EXPECT_EQ(rows[2]->status(), QStringLiteral("Pending invite"));
    EXPECT_EQ(rows[2]->nameText(), QStringLiteral("carol@example.com"));
    ASSERT_TRUE(testing::waitUntil([&] { return rows[0]->status() == QStringLiteral("Online"); }, std::chrono::seconds(10)));
    EXPECT_TRUE(rows[0]->showsPresenceDot());

    // "Save" shows only for a changed name and sends it as typed.
    EXPECT_FALSE(page->saveButton()->isVisibleTo(page));
    page->nameField()->setText(QString());
    EXPECT_TRUE(page->saveButton()->isVisibleTo(page));
    EXPECT_FALSE(page->saveButton()->isEnabled());
    page->nameField()->setText(QStringLiteral(" Gala Night"));
    ASSERT_TRUE(page->saveButton()->isEnabled());
    page->saveButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] {
        const auto& current = f.app->appState().showManager().currentShow();
        return current && current->name == " Gala Night" && !page->isSaving();
    }, std::chrono::seconds(10)));
    ASSERT_TRUE(testing::waitUntil([&] { return !page->saveButton()->isVisibleTo(page); }));
    EXPECT_FALSE(page->errorMessage().has_value());

    // Deleting closes the page and forgets the show's outputs.
    page->deleteButton()->click();
    auto* confirmation = page->findChild<QMessageBox*>(QStringLiteral("deleteShowConfirmation"));
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(confirmation->text(),
              QStringLiteral("This will permanently delete \" Gala Night\" and all its data. This action cannot be undone."));
    QAbstractButton* confirm = nullptr;
    for (auto* button : confirmation->buttons())
        if (button->text() == QStringLiteral("Delete"))
            confirm = button;
    ASSERT_NE(confirm, nullptr);
    confirm->click();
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
    page->nameField()->setText(QStringLiteral("Other"));
    EXPECT_FALSE(page->saveButton()->isVisibleTo(page));
    EXPECT_FALSE(page->dangerZone()->isVisibleTo(page));
    EXPECT_FALSE(page->inviteButton()->isVisibleTo(page));
    for (auto* row : page->collaboratorRows()) {
        EXPECT_FALSE(row->isManageable());
        EXPECT_NE(row->roleBadge(), nullptr);
    }
    Motion::setAnimationsEnabled(true);
}

TEST(ShowSettingsSheet, TheRenameSheetSavesATrimmedNewNameAndEscapeCancels) {
    Motion::setAnimationsEnabled(false);
    SettingsSheetFixture f;
    f.start("editor");
    DrawerContainerView* drawer = f.drawer();
    ASSERT_NE(drawer, nullptr);
    auto open = [&]() -> RenameShowSheet* {
        f.app->appState().setFlag(AppState::Flag::showRenameShowSheet, true);
        if (!testing::waitUntil([&] { return drawer->sheet(SheetKind::renameShow) != nullptr; }))
            return nullptr;
        return drawer->sheet(SheetKind::renameShow)->findChild<RenameShowSheet*>();
    };
    RenameShowSheet* sheet = open();
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    // Blank, or the present name with space around it, cannot be saved; Return then does nothing.
    for (const QString& text : {QString(), QStringLiteral("   "), QStringLiteral("\u2003Gala\u00A0")}) {
        sheet->nameField()->setText(text);
        EXPECT_FALSE(sheet->saveButton()->isEnabled()) << text.toStdString();
    }
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    EXPECT_FALSE(sheet->isSaving());
    QTest::keyClick(drawer->sheet(SheetKind::renameShow), Qt::Key_Escape);
    ASSERT_TRUE(testing::waitUntil([&] { return !f.app->appState().flag(AppState::Flag::showRenameShowSheet); }));
    EXPECT_EQ(f.app->appState().showManager().currentShow()->name, "Gala");

    // A change of letter case alone is a new name; Return saves it without the spaces.
    sheet = open();
    ASSERT_NE(sheet, nullptr);
    sheet->nameField()->setText(QStringLiteral("\u2003GALA "));
    ASSERT_TRUE(sheet->saveButton()->isEnabled());
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    EXPECT_EQ(sheet->saveButton()->text(), QStringLiteral("Saving\u2026"));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    ASSERT_TRUE(testing::waitUntil([&] { return !f.app->appState().flag(AppState::Flag::showRenameShowSheet); },
                                   std::chrono::seconds(10)));
    ASSERT_TRUE(f.app->appState().showManager().currentShow());
    EXPECT_EQ(f.app->appState().showManager().currentShow()->name, "GALA");
    Motion::setAnimationsEnabled(true);
}

}  // namespace
}  // namespace velumbra::window_test
