#include "app/root_view.h"

#include "app/content_view.h"
#include "app/root_screens.h"
#include "cloud/auth/auth_manager.h"
#include "cloud/auth/ui/login_view.h"
#include "cloud/shows/pending_invite.h"
#include "cloud/shows/show_manager.h"
#include "cloud/shows/ui/join_show_sheet.h"
#include "cloud/shows/ui/show_list_view.h"
#include "platform/log.h"
#include "state/app_state.h"
#include "state/app_state_seams.h"
#include "ui/theme.h"
#include "ui/themed_label.h"

#include <QDialog>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QVBoxLayout>

namespace velumbra {

namespace {

const Logger& rootViewLog() {
    static const Logger logger("com.velumbra", "RootView");
    return logger;
}

const char* screenLogName(RootScreen screen) {
    switch (screen) {
    case RootScreen::loading:
        return "loading";
    case RootScreen::login:
        return "login";
    case RootScreen::showRestoration:
        return "showRestoration";
    case RootScreen::showList:
        return "showList";
    case RootScreen::content:
        return "content";
    }
    return "";
}

// The brand background under the no-show layout.
class RootBackground : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), themeColor(ColorToken::background)); }
};

// Clips its one child to a rounded rectangle of radius 10.
class RoundedClip : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 10, 10);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
};

}  // namespace

RootView::RootView(AppState& state, ContentView* content, std::shared_ptr<AuthManager> auth, PendingInvite* invite,
                   QWidget* parent)
    : QStackedWidget(parent), state_(state), content_(content), auth_(std::move(auth)), invite_(invite) {
    setObjectName(QStringLiteral("rootView"));
    addWidget(content_);
    loading_ = new LoadingView(64, this);
    addWidget(loading_);
    restoration_ = new ShowRestorationLoadingView(this);
    addWidget(restoration_);
    buildNoShowLayout();

    switcher_ = new ShowSwitcherButton(state_, [this](QWidget* parent) { return makeShowList(parent); });
    content_->addToolbarLeadingItem(switcher_);
    pill_ = new GuestAccountPill;
    content_->addToolbarTrailingItem(pill_);

    ShowService& shows = state_.showManager();
    connect(&shows, &ShowService::currentShowChanged, this, [this] {
        handleCurrentShowChange(false);
        evaluate();
    });
    if (ShowManager* manager = shows.manager()) {
        connect(manager, &ShowManager::initialLoadCompletedChanged, this, &RootView::evaluate);
        connect(manager, &ShowManager::cloudPreferenceResolvedChanged, this, &RootView::evaluate);
        // Renames and other edits of the current show's record reach the switcher.
        connect(manager, &ShowManager::currentShowChanged, this, &RootView::evaluate);
    }
    connect(auth_.get(), &AuthManager::authStateChanged, this, [this] {
        handleAuthStateChange();
        evaluate();
    });
    connect(auth_.get(), &AuthManager::realtimeSyncDegradedChanged, this, &RootView::evaluate);
    connect(&state_, &AppState::changed, this, &RootView::evaluate);
    if (invite_)
        connect(invite_, &PendingInvite::codeChanged, this, &RootView::handlePendingInviteCode);
    const AuthState& now = auth_->authState();
    seenAuth_.emplace(int(now.kind()), now.user() ? now.user()->id : std::string());
    evaluate();
}

RootView::~RootView() = default;

LoginView* RootView::loginView() const { return login_.data(); }

JoinShowSheet* RootView::joinSheet() const {
    return joinDialog_ ? joinDialog_->findChild<JoinShowSheet*>() : nullptr;
}

void RootView::buildNoShowLayout() {
    noShow_ = new RootBackground(this);
    noShow_->setObjectName(QStringLiteral("noShowLayout"));
    // A centred column at most 600 wide: its children take the column's width, so the banner's
    // and the error's text wrap inside it at their full height and push the list down.
    auto* row = new QHBoxLayout(noShow_);
    row->setContentsMargins(24, 24, 24, 24);
    row->addStretch(1);
    auto* host = new QWidget(noShow_);
    host->setMaximumWidth(600);
    host->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(host, 4);
    row->addStretch(1);
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addStretch(1);

    banner_ = new RealtimeSyncDegradedBanner(
        [auth = std::weak_ptr<AuthManager>(auth_)] {
            if (auto manager = auth.lock())
                (void)manager->requestSignOut();
        },
        host);
    column->addWidget(banner_);
    // The sync's own trouble (a document store kept in memory, a failed write), above the list.
    syncError_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::errorText, host);
    syncError_->setObjectName(QStringLiteral("rootSyncError"));
    syncError_->setWordWrap(true);
    syncError_->setAlignment(Qt::AlignHCenter);
    column->addWidget(syncError_);

    auto* clip = new RoundedClip;
    auto* clipLayout = new QVBoxLayout(clip);
    clipLayout->setContentsMargins(0, 0, 0, 0);
    showList_ = static_cast<ShowListView*>(makeShowList(clip));
    clipLayout->addWidget(showList_);
    auto* frame = new QWidget(host);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->addWidget(clip);
    frame->setMaximumHeight(500);
    frame->setMinimumHeight(360);
    frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* shadow = new QGraphicsDropShadowEffect(frame);
    shadow->setBlurRadius(30);
    shadow->setOffset(0, 10);
    shadow->setColor(QColor(0, 0, 0, 128));
    frame->setGraphicsEffect(shadow);
    // The list takes its full 500 before the stretches around the column share the rest.
    column->addWidget(frame, 100);
    column->addStretch(1);
    addWidget(noShow_);
}

QWidget* RootView::makeShowList(QWidget* parent) {
    ShowListView::Options options;
    options.manager = state_.showManager().manager();
    options.auth = auth_;
    QPointer<AppState> state(&state_);
    options.quickStart = [state] {
        if (state)
            state->quickStart();
    };
    options.createNewShow = [state] {
        if (state)
            state->createNewShow();
    };
    return new ShowListView(std::move(options), parent);
}

void RootView::showEvent(QShowEvent* event) {
    QStackedWidget::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    // A show already current when the window first shows is synchronised too, without
    // resetting the navigation it was opened with.
    handleCurrentShowChange(true);
}

void RootView::evaluate() {
    const RootScreen previous = screen_;
    screen_ = rootScreen(rootGateInputs(state_, *auth_));
    const AuthState& authState = auth_->authState();
    const auto& user = authState.user();
    pill_->setVisible(authState.isSignedIn() && user && user->isAnonymous);
    banner_->setVisible(auth_->realtimeSyncDegraded());
    const auto& error = state_.lastSyncError();
    syncError_->setText(error ? QString::fromStdString(*error) : QString());
    syncError_->setVisible(error.has_value());

    if (const auto& current = state_.showManager().currentShow()) {
        FirestoreShow show;
        if (ShowManager* manager = state_.showManager().manager(); manager && manager->currentShow())
            show = *manager->currentShow();
        else
            show.id = current->id, show.name = current->name, show.nameIsAuto = current->nameIsAuto;
        if (!(show == switcher_->show()))
            switcher_->setShow(show);
    }

    QWidget* page = nullptr;
    switch (screen_) {
    case RootScreen::loading:
        page = loading_;
        break;
    case RootScreen::login:
        if (!login_) {
            login_ = new LoginView(this);
            addWidget(login_);
        }
        page = login_;
        break;
    case RootScreen::showRestoration:
        page = restoration_;
        break;
    case RootScreen::showList:
        page = noShow_;
        break;
    case RootScreen::content:
        page = content_;
        break;
    }
    content_->setSyncErrorToastsEnabled(page == content_);
    if (currentWidget() != page)
        setCurrentWidget(page);
    if (login_ && page != login_) {
        // Its sheets and pending completions go with it; a later sign-out builds it anew.
        removeWidget(login_);
        login_->hide();
        login_->deleteLater();
        login_ = nullptr;
    }
    if (previous != screen_ || !evaluated_) {
        evaluated_ = true;
        rootViewLog().info(QStringLiteral("[RootView] Screen: %1").arg(QLatin1String(screenLogName(screen_))));
        Q_EMIT screenChanged(screen_);
    }
}

void RootView::handleCurrentShowChange(bool initial) {
    const auto& show = state_.showManager().currentShow();
    const AuthState& authState = auth_->authState();
    if (show && !show->id.empty() && authState.isSignedIn() && authState.user()) {
        // Another field of the same show (its name, collaborators, times) changes nothing here.
        if (lastSyncedShowId_.value_or(std::string()) == show->id)
            return;
        lastSyncedShowId_ = show->id;
        QPointer<AppState> state(&state_);
        QMetaObject::invokeMethod(
            this,
            [state, id = show->id, uid = authState.user()->id, initial] {
                if (!state)
                    return;
                SelectionManager& selection = state->selectionManager();
                if (selection.preserveNavigationOnShowSwitch()) {
                    selection.setPreserveNavigationOnShowSwitch(false);
                    // The rest of the navigation stays, but an editor of the last show's
                    // program never does: its Save would write into this show.
                    const auto& levelTwo = selection.activeLevelTwo();
                    if (levelTwo && std::holds_alternative<LevelTwoContent::SceneEditor>(levelTwo->value)) {
                        selection.setSceneEditorDirty(false);
                        selection.closeLevelTwo();
                    }
                } else if (!initial) {
                    // The show is already another one: an editor of the last show's program
                    // cannot stay open over it.
                    selection.setSceneEditorDirty(false);
                    selection.closeAll();
                    // A fresh conversation for the new show; the assistant stays open or closed.
                    state->restartSceneChat();
                }
                state->switchToShow(id, uid);
            },
            Qt::QueuedConnection);
        return;
    }
    if (initial)
        return;
    // The show went away (deleted here or by a collaborator, left, signed out): its editor,
    // second level and the assistant's link to its program go with it, so nothing of it guards
    // or leaks into the next show.
    if (lastSyncedShowId_) {
        SelectionManager& selection = state_.selectionManager();
        selection.setPreserveNavigationOnShowSwitch(false);
        selection.setSceneEditorDirty(false);
        selection.closeAll();
        state_.restartSceneChat();
    }
    state_.stopShowSync();
    lastSyncedShowId_.reset();
}

void RootView::handleAuthStateChange() {
    const AuthState& now = auth_->authState();
    const std::pair<int, std::string> seen(int(now.kind()), now.user() ? now.user()->id : std::string());
    if (seenAuth_ == seen)
        return;
    seenAuth_ = seen;
    if (now.isSignedIn()) {
        // A show that was already current before the sign-in is synchronised as well.
        handleCurrentShowChange(true);
        // An invite that came while nobody was signed in is opened now instead of being lost.
        handlePendingInviteCode();
        return;
    }
    QPointer<AppState> state(&state_);
    QMetaObject::invokeMethod(
        this,
        [state] {
            if (!state)
                return;
            if (ShowManager* manager = state->showManager().manager()) {
                manager->stopListening();
                manager->selectShow(std::nullopt);
            }
            state->stopShowSync();
        },
        Qt::QueuedConnection);
}

void RootView::handlePendingInviteCode() {
    if (!invite_ || !invite_->code() || !auth_->authState().isSignedIn())
        return;
    const std::string code = *invite_->code();
    QPointer<RootView> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, code] {
            if (!self)
                return;
            self->pendingInviteCode_ = code;
            self->presentJoinSheet();
        },
        Qt::QueuedConnection);
    invite_->clear();
}

void RootView::presentJoinSheet() {
    ShowManager* manager = state_.showManager().manager();
    if (!manager)
        return;
    // A newer invite replaces the sheet that shows.
    if (joinDialog_)
        joinDialog_->close();
    auto* dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("rootJoinShowSheet"));
    dialog->setWindowTitle(QStringLiteral("Join a Show"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    const std::optional<QString> code =
        pendingInviteCode_ ? std::optional(QString::fromStdString(*pendingInviteCode_)) : std::nullopt;
    layout->addWidget(new JoinShowSheet(*manager, auth_, code, [dialog] { dialog->accept(); }, dialog));
    joinDialog_ = dialog;
    dialog->open();
}

}  // namespace velumbra
