#include "app/main_window.h"

#include "app/content_view.h"
#include "app/root_view.h"
#include "cloud/auth/auth_manager.h"
#include "cloud/shows/ui/show_rename_celebration_view.h"
#include "state/app_state.h"
#include "state/scene_edit_discard_question.h"

#include "platform/app_notifications.h"
#include "platform/native_window_frame.h"
#include "stage/visualization/ui/software_webgl.h"

#include "platform/user_defaults.h"

#include <QAction>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <utility>
#include <QApplication>
#include <QTimer>
#include <QWindow>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QPointer>
#include <QMenuBar>

namespace velumbra {

MainWindow::MainWindow(AppState& state, Actions actions, DrawerServices services, QWidget* parent)
    : QMainWindow(parent), state_(state), actions_(std::move(actions)) {
    setWindowTitle(QStringLiteral("Velumbra"));
    // The application's settings: the state's, unless the window is given others.
    defaults_ = services.defaults ? services.defaults : &state.defaults();
    resize(900, 700);
    restoreFrame();
    frameSave_ = new QTimer(this);
    frameSave_->setSingleShot(true);
    frameSave_->setInterval(400);
    connect(frameSave_, &QTimer::timeout, this, [this] { saveFrame(); });

    QMenu* appMenu = menuBar()->addMenu(QStringLiteral("Velumbra"));
    QAction* settings = appMenu->addAction(QStringLiteral("Settings…"));
    settings->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    connect(settings, &QAction::triggered, this, [this] {
        if (actions_.openSettings)
            actions_.openSettings();
    });
    auto auth = services.auth ? services.auth : AuthManager::shared();
    content_ = new ContentView(state_, std::move(services), nullptr, this);
    installRenameCelebration(content_, state_);
    root_ = new RootView(state_, content_, std::move(auth), actions_.pendingInvite, this);
    setCentralWidget(root_);
    // One action for the menu and the toolbar button: the same undo state, push and toast.
    appMenu->addAction(content_->blackoutAction());
    appMenu->addSeparator();
    signOutAction_ = appMenu->addAction(QStringLiteral("Sign Out"));
    connect(signOutAction_, &QAction::triggered, this, [this] {
        if (actions_.signOut)
            actions_.signOut();
    });
    appMenu->addSeparator();
    quitAction_ = appMenu->addAction(QStringLiteral("Quit Velumbra"));
    quitAction_->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    quitAction_->setShortcutContext(Qt::ApplicationShortcut);
    quitAction_->setMenuRole(QAction::QuitRole);
    // The window closes first, so an unsaved edit is asked about; the application then ends
    // through its normal path, where the termination save runs.
    connect(quitAction_, &QAction::triggered, this, [this] {
        quitting_ = true;
        if (close())
            QCoreApplication::quit();
    });
    refreshMenus();

    // Once the web view is gone (and what it left for later deletion with it).
    compositionCheck_ = new QTimer(this);
    compositionCheck_->setSingleShot(true);
    compositionCheck_->setInterval(250);
    connect(compositionCheck_, &QTimer::timeout, this, [this] { leaveOpenGLCompositionIfUnused(); });
    connect(&AppNotifications::shared(), &AppNotifications::posted, this, [this](const QString& name, const QVariant&) {
        if (name == AppNotifications::stageWebViewReleased)
            compositionCheck_->start();
    });
}

bool MainWindow::leaveOpenGLCompositionIfUnused() {
    // With a GPU, composition is cheap and a new native window would only flicker.
    if (!SoftwareWebGL::rendersInSoftware() || !isVisible())
        return false;
    QWindow* handle = windowHandle();
    if (!handle || handle->surfaceType() != QSurface::OpenGLSurface || QApplication::activeModalWidget())
        return false;
    for (QWidget* child : findChildren<QWidget*>()) {
        if (child->inherits("QQuickWidget") || child->inherits("QOpenGLWidget"))
            return false;
        // A native child would lose its window with ours.
        if (!child->isWindow() && child->internalWinId())
            return false;
    }
    const Qt::WindowStates states = windowState();
    // Maximised or full screen, the new native window is given the frame it had before, then
    // the state: given the screen-sized one, the window manager would keep that as the frame
    // to come back to.
    const bool sized = states & (Qt::WindowMaximized | Qt::WindowFullScreen);
    const QRect frame = sized && normalGeometry().isValid() ? normalGeometry() : geometry();
    const bool active = isActiveWindow();
    QPointer<QWidget> focus = QApplication::focusWidget();
    destroy(true, false);
    create();
    // The toolkit still counts the window as having held an OpenGL-drawn view, and answers an
    // expose (a dialog closed over it, a window moved off it) by flushing nothing: the uncovered
    // part kept the picture that lay over it until the next repaint. A repaint on each expose
    // (rare: a dialog or another window going) puts it back.
    if (QWindow* raster = windowHandle())
        raster->installEventFilter(this);
    setGeometry(frame);
    setWindowState(states);
    show();
    if (active) {
        activateWindow();
        if (focus && isAncestorOf(focus))
            focus->setFocus();
    }
    return true;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (nativeWindowReplaced_ && watched == windowHandle()
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress))
        nativeWindowReplaced_ = false;
    if (event->type() == QEvent::Expose && watched == windowHandle() &&
        windowHandle()->surfaceType() == QSurface::RasterSurface && windowHandle()->isExposed())
        update();
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    const bool quitting = std::exchange(quitting_, false);
    if (!std::exchange(discardConfirmed_, false)) {
        QPointer<MainWindow> self(this);
        const bool nothingAtStake = SceneEditDiscardQuestion::of(state_).ask([self, quitting](bool discard) {
            if (!self || !discard)
                return;
            self->discardConfirmed_ = true;
            self->close();
            if (quitting)
                QCoreApplication::quit();
        });
        if (!nothingAtStake) {
            event->ignore();
            return;
        }
    }
    saveFrame();
    QMainWindow::closeEvent(event);
}

QRect MainWindow::keptFrame(const QRect& kept, const QRect& screen) {
    // Within the screen: no larger than it, moved onto it.
    if (!kept.isValid() || !screen.isValid())
        return {};
    const int width = std::min(kept.width(), screen.width());
    const int height = std::min(kept.height(), screen.height());
    const int x = std::clamp(kept.x(), screen.left(), screen.left() + screen.width() - width);
    const int y = std::clamp(kept.y(), screen.top(), screen.top() + screen.height() - height);
    return QRect(x, y, width, height);
}

void MainWindow::restoreFrame() {
    // Maximised comes back over the unmaximised frame, or over none when none was ever kept.
    keptMaximized_ = defaults_->boolValue(QLatin1String(maximizedKey), false);
    struct Maximize {
        MainWindow* window;
        ~Maximize() {
            if (window->keptMaximized_)
                window->setWindowState(window->windowState() | Qt::WindowMaximized);
        }
    } maximize{this};
    const auto kept = defaults_->string(QLatin1String(frameKey));
    if (!kept)
        return;
    const QStringList parts = kept->split(QLatin1Char(','));
    if (parts.size() != 4)
        return;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].trimmed().toInt(&ok);
        if (!ok)
            return;
    }
    const QRect frame(values[0], values[1], values[2], values[3]);
    QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect fitted = keptFrame(frame, screen->availableGeometry());
    if (!fitted.isValid())
        return;
    resize(fitted.size());
    move(fitted.topLeft());
    // The window system adds its frame once the window shows: the frame, not only the
    // content, must then fit the screen.
    fitFrameOnShow_ = true;
}

void MainWindow::fitFrameOnScreen() {
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
        return;
    QScreen* shown = screen();
    if (!shown)
        return;
    const QRect area = shown->availableGeometry();
    const QRect frame = frameGeometry();
    const QRect fitted = keptFrame(frame, area);
    if (!fitted.isValid() || fitted == frame)
        return;
    // The frame's own margins stay; the content gives up what the frame needs.
    resize(std::max(1, width() - (frame.width() - fitted.width())), std::max(1, height() - (frame.height() - fitted.height())));
    move(fitted.topLeft());
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isVisible()
        || (windowState() & (Qt::WindowMinimized | Qt::WindowFullScreen)))
        return;
    const bool maximized = windowState() & Qt::WindowMaximized;
    // Only the window system reports a new native window's state; a state set here is meant.
    const bool replaced = std::exchange(nativeWindowReplaced_, false);
    if (replaced && event->spontaneous() && keptMaximized_ && !maximized) {
        QTimer::singleShot(0, this, [this] {
            if (keptMaximized_ && !(windowState() & Qt::WindowMaximized))
                setWindowState(windowState() | Qt::WindowMaximized);
        });
        return;
    }
    if (maximized == keptMaximized_)
        return;
    keptMaximized_ = maximized;
    defaults_->setValue(QLatin1String(maximizedKey), maximized);
}

bool MainWindow::event(QEvent* event) {
    if (event->type() == QEvent::WinIdChange && keptMaximized_) {
        nativeWindowReplaced_ = true;
        // The user's first press in the new window ends the doubt: what follows is theirs.
        if (QWindow* handle = windowHandle())
            handle->installEventFilter(this);
    }
    return QMainWindow::event(event);
}

void MainWindow::keepFrameNow() {
    const bool pending = frameSave_ && frameSave_->isActive();
    if (frameSave_)
        frameSave_->stop();
    // A signal ends the run outside the window system's order: a move, resize or (un)maximise it
    // has already made may still wait in the queue, unread. Asked directly, it answers without
    // anything else in the queue running (timers, the show's work) this late.
    const std::optional<NativeWindowFrame> native =
        isVisible() && windowHandle() ? nativeWindowFrame(*windowHandle()) : std::nullopt;
    if (!native) {
        if (pending)
            saveFrame();
        return;
    }
    Qt::WindowStates states = windowState();
    // A new native window's first unmaximised state is not the user's (changeEvent).
    if (native->states && !nativeWindowReplaced_) {
        states = *native->states;
        const bool maximized = states & Qt::WindowMaximized;
        if (!(states & (Qt::WindowMinimized | Qt::WindowFullScreen)) && maximized != keptMaximized_) {
            keptMaximized_ = maximized;
            defaults_->setValue(QLatin1String(maximizedKey), maximized);
        }
    }
    if (states & (Qt::WindowMinimized | Qt::WindowFullScreen | Qt::WindowMaximized))
        return;
    // The frame's margins stay the window's own; only its place and size can have changed.
    const QPoint at = native->content.topLeft() - (geometry().topLeft() - pos());
    if (pending || at != pos() || native->content.size() != size())
        keepFrame(at, native->content.size());
}

void MainWindow::saveFrame() {
    if (!isVisible() || (windowState() & (Qt::WindowMinimized | Qt::WindowFullScreen)))
        return;
    // Maximised: kept as such (changeEvent), over the last frame the user gave it unmaximised.
    if (windowState() & Qt::WindowMaximized)
        return;
    keepFrame(pos(), size());
}

void MainWindow::keepFrame(QPoint at, QSize size) {
    // The width and place the user gave it, not the width it grew to for a panel of this
    // session nor the place that growth pushed it to; a width or place the window system gave
    // it since is the user's.
    int width = size.width();
    if (content_ && content_->drawer()) {
        if (width == this->width())
            width = content_->drawer()->windowWidthBeforeGrowth().value_or(width);
        if (at == pos())
            at = content_->drawer()->windowPosBeforeGrowth().value_or(at);
    }
    defaults_->setValue(QLatin1String(frameKey),
                        QStringLiteral("%1,%2,%3,%4").arg(at.x()).arg(at.y()).arg(width).arg(size.height()));
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (frameSave_ && isVisible())
        frameSave_->start();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (fitFrameOnShow_)
        QTimer::singleShot(0, this, [this] { fitFrameOnScreen(); });
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // The window system places the frame around a restored window a moment after it shows.
    if (fitFrameOnShow_ && isVisible() && frameGeometry() != geometry()) {
        fitFrameOnShow_ = false;
        fitFrameOnScreen();
    }
    if (frameSave_ && isVisible())
        frameSave_->start();
}

MainWindow::~MainWindow() {
    // Views deleted with the window post their web view's release: no check for a window going.
    disconnect(&AppNotifications::shared(), nullptr, this, nullptr);
}

QAction* MainWindow::blackoutAction() const { return content_->blackoutAction(); }

void MainWindow::refreshMenus() {
    signOutAction_->setVisible(actions_.isSignedIn && actions_.isSignedIn());
}

}  // namespace velumbra
