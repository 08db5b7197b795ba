#pragma once
// For process tests that click through another process's sign-in screen: an application of
// the test's own (in-memory settings and store, a document file of its own) signed out in a
// 900 × 700 main window, from whose real views the click positions are read.

#include "app/root_view.h"
#include "app/window_test_support.h"
#include "cloud/auth/ui/login_view.h"
#include "cloud/shows/show_manager.h"
#include "cloud/shows/ui/show_list_view.h"
#include "state/managed_show_service.h"

#include <memory>
#include <optional>

namespace velumbra::window_test {

class SignedOutApp {
public:
    SignedOutApp() {
        ShowManager::Options shows;
        shows.database = database_;
        shows.defaults = defaults_.get();
        VelumbraApp::Options o;
        o.openStore = [] {
            return LocalObjectStore::OpenResult{LocalObjectStore::inMemory(VelumbraApp::storeSchema()), {}};
        };
        o.services.defaults = defaults_.get();
        o.services.database = database_;
        o.services.scenePrograms = std::make_shared<SceneConfigSyncManager>(database_);
        o.services.shows = std::make_shared<ManagedShowService>(std::make_shared<ShowManager>(std::move(shows)));
        o.services.outputs = std::make_shared<PhysicalOutputProvider>(*defaults_, std::make_shared<USBDMXInterface>(),
                                                                      std::make_shared<SIUDIInterface>());
        app_ = std::make_unique<VelumbraApp>(std::move(o));
        app_->showWindows();
        window_ = qobject_cast<MainWindow*>(app_->mainWindow());
        if (!window_)
            return;
        window_->resize(900, 700);
        RootView* root = window_->rootView();
        testing::waitUntil([&] { return app_->authManager().authState().kind() != AuthState::Case::unknown; });
        if (app_->authManager().authState().isSignedIn())
            (void)app_->authManager().signOut();
        if (!testing::waitUntil([&] { return root->loginView() != nullptr; }))
            return;
        QApplication::processEvents();
        root_ = root;
    }

    // The root view once the sign-in screen shows; null when it never did.
    RootView* root() const { return root_; }
    // Clicks the guest button and waits for the welcome show list; where the click landed, or
    // none when the list never came.
    std::optional<QPoint> enterAsGuest() {
        auto* guest = root_->loginView()->guestButton();
        const QPoint at = centreOf(guest);
        guest->click();
        if (!testing::waitUntil([&] { return root_->screen() == RootScreen::showList; }, std::chrono::seconds(10)))
            return std::nullopt;
        testing::waitUntil([&] { return root_->showList()->content() == ShowListView::Content::welcome; });
        QApplication::processEvents();
        return at;
    }
    // Where a click on `widget`'s centre lands in the main window.
    QPoint centreOf(const QWidget* widget) const { return widget->mapTo(window_, widget->rect().center()); }

private:
    testing::ScopedAppSupportFolder support_;
    std::unique_ptr<UserDefaults> defaults_ = UserDefaults::inMemory();
    std::shared_ptr<EmbeddedDocumentDatabase> database_ = testing::openDocumentFile(testing::newDocumentFile());
    std::unique_ptr<VelumbraApp> app_;
    MainWindow* window_ = nullptr;
    RootView* root_ = nullptr;
};

}  // namespace velumbra::window_test
