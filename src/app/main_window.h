#pragma once
// The main window: the root view (loading, sign-in, show restoration, show list or the content
// view with the show switcher) and the application menu (Settings, Blackout, Sign Out, Quit).

#include "app/drawer_container_view.h"

#include <QMainWindow>

#include <functional>

class QAction;
class QTimer;

namespace velumbra {

class AppState;
class ContentView;
class PendingInvite;
class RootView;
class UserDefaults;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> openSettings;
        std::function<void()> signOut;
        std::function<bool()> isSignedIn;
        // Invite links waiting to be opened; none: links are not followed.
        PendingInvite* pendingInvite = nullptr;
    };

    // Signed in through `services.auth` (the shared auth manager when none).
    MainWindow(AppState& state, Actions actions, DrawerServices services = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The toolbar's blackout action, also the menu's "Blackout".
    QAction* blackoutAction() const;
    QAction* signOutAction() const { return signOutAction_; }
    // "Quit Velumbra" (Ctrl+Q): ends the application as a normal quit does.
    QAction* quitAction() const { return quitAction_; }
    ContentView* contentView() const { return content_; }
    // The five screens and what the window does around them.
    RootView* rootView() const { return root_; }
    // Sign-in state changed: the "Sign Out" item is shown only while someone is signed in.
    void refreshMenus();

    // On a software OpenGL rasteriser, once no view drawn by OpenGL is left (the 3D stage went
    // back to 2D), the window is given a new native window so that it is composited as plain
    // raster again; true when it did. The toolkit moves a window to OpenGL composition when such
    // a view arrives but never back, and there every repaint composites the whole window.
    bool leaveOpenGLCompositionIfUnused();

    // The window's place and size, kept across launches as "x,y,width,height".
    static constexpr const char* frameKey = "mainWindowFrame";
    // Whether the window was maximised, kept beside the frame (which stays the unmaximised one).
    static constexpr const char* maximizedKey = "mainWindowMaximized";
    // A kept frame fitted into the screen's available area: no larger, moved onto it.
    static QRect keptFrame(const QRect& kept, const QRect& screen);
    // The frame is kept now, as the window system holds it (a move, resize or (un)maximise it
    // made and the window has not yet heard of included): the end is near.
    void keepFrameNow();

protected:
    // An unsaved scene edit is not thrown away without the editor's question.
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restoreFrame();
    void saveFrame();
    // `at` (the frame's top left) and `size` (the content's) as the next launch's frame.
    void keepFrame(QPoint at, QSize size);
    // Shrinks and moves the window so that its frame, title bar included, lies on its screen.
    void fitFrameOnScreen();

    QTimer* compositionCheck_ = nullptr;
    QTimer* frameSave_ = nullptr;
    UserDefaults* defaults_ = nullptr;
    AppState& state_;
    Actions actions_;
    QAction* signOutAction_ = nullptr;
    QAction* quitAction_ = nullptr;
    bool quitting_ = false;
    bool discardConfirmed_ = false;
    bool fitFrameOnShow_ = false;
    // The kept "maximised" setting: changed by the user maximising or restoring the window, not
    // by a new native window (the 3D stage's arrival, a return to raster) coming up unmaximised.
    bool keptMaximized_ = false;
    // A new native window of a maximised window: until its state is reported or the user acts in
    // it, an unmaximised state is the new window's, and the window is maximised again.
    bool nativeWindowReplaced_ = false;
    ContentView* content_ = nullptr;
    RootView* root_ = nullptr;
};

}  // namespace velumbra
