/*
 * Shows the user's shows and invitations and offers the ways to open, join or create one. Signals
 * from the show manager and the auth manager lead to rebuild(), which picks one of four pages and
 * has rebuildList() make the rows anew from the manager's lists. A change of sort order first
 * tries to move the existing rows and rebuilds only if they no longer match. Creating a show is
 * asynchronous, so the callbacks hold guarded pointers and work whether or not the view still
 * exists. The quick start keeps its progress and error in two fields that refreshWelcome() puts on
 * the welcome page.
 */
#include "cloud/shows/ui/show_list_view.h"

#include "cloud/auth/auth_manager.h"
#include "cloud/shows/show_manager.h"
#include "cloud/shows/ui/join_show_sheet.h"
#include "cloud/shows/ui/show_invite_row.h"
#include "cloud/shows/ui/show_row_view.h"
#include "cloud/shows/user_cache.h"
#include "logging/error_logger.h"
#include "platform/format.h"
#include "platform/log.h"
#include "ui/button_style.h"
#include "ui/icons.h"
#include "ui/spinner_view.h"
#include "ui/theme.h"
#include "ui/themed_label.h"

#include <QAction>
#include <QDialog>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <map>

namespace velumbra {

namespace {

QPushButton* showListButton(const QString& title, const QString& symbol, VelumbraButtonStyle::Style style, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    // An empty symbol gives a button with text alone.
    if (!symbol.isEmpty()) {
        button->setIcon(Icons::icon(symbol));
        button->setIconSize(QSize(12, 12));
    }
    VelumbraButtonStyle(style).apply(button);
    return button;
}

// A page whose content sits centred in all the space there is.
QWidget* centredPage(QWidget* parent, QVBoxLayout** column, int spacing) {
    auto* page = new QWidget(parent);
    auto* outer = new QVBoxLayout(page);
    // Equal stretches above and below hold the content in the middle. The caller fills the column
    // between them, which is handed back through `column`.
    outer->addStretch(1);
    *column = new QVBoxLayout();
    (*column)->setSpacing(spacing);
    (*column)->setAlignment(Qt::AlignHCenter);
    outer->addLayout(*column);
    outer->addStretch(1);
    return page;
}

}  // namespace

// Builds every page once; later changes only switch pages, replace rows or alter texts. Without an
// auth manager in the options the show manager's own is used, and without a user cache the shared
// one. Those fallbacks read options_, since the parameter has been moved from by then, so options_
// has to be declared before the members that use it.
ShowListView::ShowListView(Options options, QWidget* parent)
    : QWidget(parent),
      options_(std::move(options)),
      manager_(options_.manager),
      auth_(options_.auth ? options_.auth : (options_.manager ? options_.manager->authManager() : nullptr)),
      users_(options_.users ? options_.users : &UserCache::shared()) {
    setMinimumSize(500, 400);
    auto* body = new QVBoxLayout(this);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);

    // Header.
    auto* header = new QHBoxLayout();
    header->setContentsMargins(16, 16, 16, 16);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(4);
    titles->addWidget(new ThemedLabel(QStringLiteral("My Shows"), FontToken::title, ColorToken::textPrimary, this));
    count_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::textSecondary, this);
    // The count (with its offline note) wraps rather than squeeze the buttons beside it.
    count_->setWordWrap(true);
    titles->addWidget(count_);
    header->addLayout(titles);
    header->addStretch(1);

    sortButton_ = new QToolButton(this);
    sortButton_->setText(QStringLiteral("Sort"));
    sortButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    sortButton_->setAutoRaise(true);
    sortButton_->setFont(themeFont(FontToken::caption));
    sortButton_->setToolTip(QStringLiteral("Sort shows"));
    sortButton_->setPopupMode(QToolButton::InstantPopup);
    sortButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    sortMenu_ = new QMenu(sortButton_);
    // updateSortMenu() finds an action's order by its position, so the menu holds nothing but
    // these actions, in this sequence.
    for (ShowSortOrder order : showlist::allSortOrders()) {
        QAction* action = sortMenu_->addAction(showlist::rawValue(order));
        action->setCheckable(true);
        connect(action, &QAction::triggered, this, [this, order] { setSortOrder(order); });
    }
    sortButton_->setMenu(sortMenu_);
    auto* actions = new QHBoxLayout();
    actions->setSpacing(8);
    actions->addWidget(sortButton_);
    headerJoin_ = showListButton(QStringLiteral("Join Show"), QStringLiteral("person.badge.plus"),
                             VelumbraButtonStyle::Style::secondary, this);
    headerNew_ = showListButton(QStringLiteral("New Show"), QStringLiteral("plus"), VelumbraButtonStyle::Style::primary, this);
    // The minimum is taken after the style has been applied, so it covers the styled caption and
    // icon. In a narrow window the count text gives way instead of the buttons.
    for (QPushButton* button : {headerJoin_, headerNew_})
        button->setMinimumWidth(button->sizeHint().width());
    actions->addWidget(headerJoin_);
    actions->addWidget(headerNew_);
    header->addLayout(actions);
    body->addLayout(header);
    body->addWidget(new Divider(this));

    // Content pages.
    pages_ = new QStackedLayout();
    // Shared by the page blocks below: each call to centredPage() points it at the new page's
    // column.
    QVBoxLayout* column = nullptr;

    unavailablePage_ = centredPage(this, &column, 12);
    column->addWidget(new ThemedLabel(QStringLiteral("Shows are not available"), FontToken::body,
                                      ColorToken::textSecondary, unavailablePage_),
                      0, Qt::AlignHCenter);
    pages_->addWidget(unavailablePage_);

    loadingPage_ = centredPage(this, &column, 12);
    column->addWidget(new SpinnerView(24, 3, themeColor(ColorToken::textSecondary), loadingPage_), 0, Qt::AlignHCenter);
    column->addWidget(new ThemedLabel(QStringLiteral("Loading shows..."), FontToken::body, ColorToken::textSecondary,
                                      loadingPage_),
                      0, Qt::AlignHCenter);
    pages_->addWidget(loadingPage_);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A bar that is always there keeps the rows at one width when the list grows past the visible
    // height.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listPage_ = new QWidget(scroll);
    listPage_->setAutoFillBackground(false);
    QWidget* viewport = scroll->viewport();
    // The palette stores a finished colour, so it has to be set again when the appearance changes.
    // The function runs once now and then for each change, with the viewport as context, so the
    // connection ends with it.
    auto paintListBackground = [viewport] {
        QPalette palette = viewport->palette();
        palette.setColor(QPalette::Window, themeColor(ColorToken::surface));
        viewport->setPalette(palette);
        viewport->setBackgroundRole(QPalette::Window);
        viewport->setAutoFillBackground(true);
    };
    paintListBackground();
    connect(&Theme::shared(), &Theme::appearanceChanged, viewport, paintListBackground);
    auto* listOuter = new QVBoxLayout(listPage_);
    listOuter->setContentsMargins(16, 16, 16, 16);
    listOuter->setSpacing(8);
    // Invitations have a column of their own above the shows, so adding or reordering show rows
    // leaves them in place.
    auto* invitations = new QVBoxLayout();
    invitations->setContentsMargins(0, 0, 0, 12);
    invitations->setSpacing(8);
    pendingHeading_ = new ThemedLabel(QStringLiteral("Pending Invites"), FontToken::caption, ColorToken::textSecondary,
                                      listPage_);
    pendingHeading_->setContentsMargins(8, 0, 8, 0);
    invitations->addWidget(pendingHeading_);
    listOuter->addLayout(invitations);
    // Holds show rows only. reorderRows() can therefore take them out and append them again
    // without disturbing the invitations above or the stretch below.
    listColumn_ = new QVBoxLayout();
    listColumn_->setSpacing(8);
    listOuter->addLayout(listColumn_);
    listOuter->addStretch(1);
    invitationsColumn_ = invitations;
    scroll->setWidget(listPage_);
    pages_->addWidget(scroll);

    welcomePage_ = centredPage(this, &column, 16);
    column->addWidget(new SymbolView(QStringLiteral("theatermasks.fill"), 48, ColorToken::textTertiary, welcomePage_), 0,
                      Qt::AlignHCenter);
    auto* greeting = new QVBoxLayout();
    greeting->setSpacing(8);
    greeting->addWidget(new ThemedLabel(QStringLiteral("Welcome to Velumbra"), FontToken::title,
                                        ColorToken::textPrimary, welcomePage_),
                        0, Qt::AlignHCenter);
    greeting->addWidget(new ThemedLabel(QStringLiteral("Get a fully-lit show in one click, or start your own"),
                                        FontToken::body, ColorToken::textSecondary, welcomePage_),
                        0, Qt::AlignHCenter);
    column->addLayout(greeting);
    getStarted_ = showListButton(QStringLiteral("Get Started"), QStringLiteral("sparkles"),
                             VelumbraButtonStyle::Style::primary, welcomePage_);
    getStarted_->setToolTip(QStringLiteral("Creates a concert rig and a looping starter scene"));
    // The spinner is a child of the button but in no layout. refreshWelcome() finds it by its
    // object name and places it by hand, so the name has to be the same in both places.
    auto* progress = new SpinnerView(12, 2, Qt::white, getStarted_);
    progress->setObjectName(QStringLiteral("quickStartProgress"));
    progress->hide();
    column->addWidget(getStarted_, 0, Qt::AlignHCenter);
    quickStartErrorLabel_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::errorText, welcomePage_);
    quickStartErrorLabel_->setWordWrap(true);
    quickStartErrorLabel_->hide();
    quickStartErrorLabel_->setAlignment(Qt::AlignHCenter);
    addHorizontallyCentred(column, quickStartErrorLabel_);
    auto* welcomeButtons = new QHBoxLayout();
    welcomeButtons->setSpacing(12);
    welcomeJoin_ = showListButton(QStringLiteral("Join Show"), QStringLiteral("person.badge.plus"),
                              VelumbraButtonStyle::Style::secondary, welcomePage_);
    welcomeNew_ = showListButton(QStringLiteral("New Show"), QStringLiteral("plus"), VelumbraButtonStyle::Style::secondary,
                             welcomePage_);
    welcomeButtons->addStretch(1);
    welcomeButtons->addWidget(welcomeJoin_);
    welcomeButtons->addWidget(welcomeNew_);
    welcomeButtons->addStretch(1);
    column->addLayout(welcomeButtons);
    pages_->addWidget(welcomePage_);
    body->addLayout(pages_, 1);

    // The header stays above all four pages, so joining and creating have one button there and
    // another on the welcome page, each pair with the same handler.
    for (QPushButton* join : {headerJoin_, welcomeJoin_})
        connect(join, &QPushButton::clicked, this, &ShowListView::showJoinSheet);
    for (QPushButton* create : {headerNew_, welcomeNew_})
        connect(create, &QPushButton::clicked, this, &ShowListView::createNewShow);
    connect(getStarted_, &QPushButton::clicked, this, &ShowListView::startQuickShow);

    // Without a manager there is nothing to listen to, and the view stays on the unavailable page.
    if (manager_) {
        connect(manager_, &ShowManager::showsChanged, this, &ShowListView::rebuild);
        connect(manager_, &ShowManager::currentShowChanged, this, &ShowListView::rebuild);
        connect(manager_, &ShowManager::isLoadingChanged, this, &ShowListView::rebuild);
        connect(manager_, &ShowManager::isOfflineChanged, this, &ShowListView::rebuild);
    }
    // The user id decides which shows count as joined and which as pending, so a change of sign-in
    // needs fresh rows as well.
    if (auth_) {
        connect(auth_.get(), &AuthManager::authStateChanged, this, &ShowListView::rebuild);
        connect(auth_.get(), &AuthManager::firebaseSDKUserIdChanged, this, &ShowListView::rebuild);
    }
    // The icon is a pixmap drawn in a fixed colour, so a change of theme needs a new one along
    // with the new text colour.
    auto styleSortButton = [this] {
        const QColor label = themeColor(ColorToken::textSecondary);
        sortButton_->setIcon(QIcon(Icons::pixmap(QStringLiteral("arrow.up.arrow.down"), 11, label, 2.0)));
        QPalette palette = sortButton_->palette();
        palette.setColor(QPalette::ButtonText, label);
        sortButton_->setPalette(palette);
    };
    styleSortButton();
    connect(&Theme::shared(), &Theme::appearanceChanged, this, [this, styleSortButton] {
        styleSortButton();
        update();
    });
    // These three put the initial state on the widgets and read nearly all of them, so they come
    // after the whole construction.
    updateSortMenu();
    refreshWelcome();
    rebuild();
}

// The join dialog belongs to the top-level window, which may outlive this view, so it is deleted
// here. A dialog that has already closed has deleted itself, and the pointer is then null.
ShowListView::~ShowListView() {
    if (joinDialog_)
        delete joinDialog_.data();
}

std::optional<std::string> ShowListView::userId() const { return auth_ ? auth_->currentUserId() : std::nullopt; }

QString ShowListView::countText() const { return count_->text(); }

// Null while no join dialog is open.
JoinShowSheet* ShowListView::joinSheet() const {
    return joinDialog_ ? joinDialog_->findChild<JoinShowSheet*>() : nullptr;
}

// The order is stored first because the steps after it read it. Choosing the order already in use
// toggles its tick off, and updateSortMenu() puts it back.
void ShowListView::setSortOrder(ShowSortOrder order) {
    sortOrder_ = order;
    updateSortMenu();
    if (!reorderRows())
        rebuildList();
}

// Puts the existing rows in the new order without making new ones. It returns false if the list
// page is not showing or the rows no longer match the manager's shows, and the caller then
// rebuilds. All checks come before the first move, so a false result leaves the layout and rows_
// as they were.
bool ShowListView::reorderRows() {
    if (!manager_ || content_ != Content::list)
        return false;
    // Ties keep the manager's order, so the rows are put in the order of its list sorted anew.
    const auto sorted = showlist::sortedShows(manager_->joinedShows(userId().value_or(std::string())), sortOrder_);
    // With equal counts, finding a row for each sorted show below is enough; a different count
    // means shows have come or gone since the rows were made.
    if (sorted.size() != rows_.size())
        return false;
    std::map<std::string, ShowRowView*> byId;
    for (ShowRowView* row : rows_)
        byId[row->show().id.value_or(std::string())] = row;
    std::vector<ShowRowView*> ordered;
    for (const FirestoreShow& show : sorted) {
        const auto found = byId.find(show.id.value_or(std::string()));
        // The same id is not enough: a show renamed since its row was made differs from the row's
        // copy, and moving that row would keep the old name on screen.
        if (found == byId.end() || !(found->second->show() == show))
            return false;
        ordered.push_back(found->second);
    }
    // Adding a widget appends it, so all rows are taken out before any goes back. With rows A, B,
    // C and the order C, A, B, the column is emptied and then filled as C, A, B. Removal from a
    // layout does not delete the widget.
    for (ShowRowView* row : ordered)
        listColumn_->removeWidget(row);
    for (ShowRowView* row : ordered)
        listColumn_->addWidget(row);
    rows_ = std::move(ordered);
    return true;
}

void ShowListView::updateSortMenu() {
    const auto actions = sortMenu_->actions();
    // Each action is set, ticked or not, so exactly the current order ends up ticked. setChecked()
    // does not emit triggered, so this does not lead back into setSortOrder().
    for (qsizetype i = 0; i < actions.size(); ++i)
        actions[i]->setChecked(showlist::allSortOrders()[std::size_t(i)] == sortOrder_);
}

// Chooses the page from the manager's state and then refreshes the count and rows. It can run at
// any time and as often as signals arrive, since nothing is carried over from the last run.
void ShowListView::rebuild() {
    if (!manager_) {
        content_ = Content::unavailable;
        count_->setText(showlist::showCountText(0));
        pages_->setCurrentWidget(unavailablePage_);
        return;
    }
    const auto& shows = manager_->shows();
    // Loading takes the page only while there are no shows. If three shows are known and a reload
    // begins, the list stays in view.
    if (manager_->isLoading() && shows.empty())
        content_ = Content::loading;
    else if (!shows.empty())
        content_ = Content::list;
    else
        content_ = Content::welcome;
    pages_->setCurrentIndex(int(content_));
    rebuildList();
}

// Updates the count for whichever page is showing, drops the old rows and makes new ones if the
// list page is current.
void ShowListView::rebuildList() {
    if (!manager_)
        return;
    // With nobody signed in the manager is asked with an empty id, while the rows below get the
    // optional itself and can tell the difference.
    const std::string user = userId().value_or(std::string());
    const std::vector<FirestoreShow> joined = manager_->joinedShows(user);
    // Without the cloud the list is this computer's kept copy, and says so.
    count_->setText(showlist::showCountText(joined.size())
                    + (manager_->isOffline() ? QStringLiteral(" \u00b7 Offline, as kept on this computer") : QString()));

    // Old rows go later: a row's own click may be what brought this rebuild.
    for (ShowRowView* row : rows_) {
        // Deletion waits for the event loop; hiding takes the row out of view and out of the
        // layout's spacing at once.
        row->hide();
        row->deleteLater();
    }
    for (ShowInviteRow* row : inviteRows_) {
        row->hide();
        row->deleteLater();
    }
    // Cleared before the early return, so neither reorderRows() nor the next rebuild meets a row
    // that is waiting to be deleted.
    rows_.clear();
    inviteRows_.clear();
    if (content_ != Content::list)
        return;

    const std::vector<FirestoreShow> pending = manager_->pendingInvitations(user);
    pendingHeading_->setVisible(!pending.empty());
    const std::optional<std::string> signedIn = userId();
    for (const FirestoreShow& show : pending) {
        auto* row = new ShowInviteRow(show, *manager_, *users_, signedIn, listPage_);
        invitationsColumn_->addWidget(row);
        inviteRows_.push_back(row);
    }
    // Read once for the whole pass, so the rows measure their relative times from the same moment.
    // A clock in the options replaces the real one.
    const double now = options_.clock ? options_.clock() : ReferenceDate::now();
    const auto& current = manager_->currentShow();
    for (const FirestoreShow& show : showlist::sortedShows(joined, sortOrder_)) {
        // While there is no current show, no row is marked as selected.
        const bool selected = current && current->id == show.id;
        // The click handler keeps a guarded manager and its own copy of the show. It refers to
        // neither the row nor this view, both of which may go before or during the request.
        QPointer<ShowManager> manager = manager_;
        auto* row = new ShowRowView(
            show, selected,
            [manager, show] {
                if (manager)
                    manager->requestShow(show);
            },
            signedIn, now, listPage_);
        listColumn_->addWidget(row);
        rows_.push_back(row);
    }
}

// Derives the welcome page from isStartingQuickShow_ and quickStartError_, so it has to be called
// after either changes. While a quick start runs, the page's three buttons are disabled.
void ShowListView::refreshWelcome() {
    getStarted_->setEnabled(!isStartingQuickShow_);
    welcomeJoin_->setEnabled(!isStartingQuickShow_);
    welcomeNew_->setEnabled(!isStartingQuickShow_);
    auto* progress = getStarted_->findChild<SpinnerView*>(QStringLiteral("quickStartProgress"));
    if (isStartingQuickShow_) {
        getStarted_->setText(QStringLiteral("Setting up your show\u2026"));
        getStarted_->setIcon(QIcon());
        getStarted_->setContentsMargins(0, 0, 0, 0);
        // The spinner sits at the left edge, centred in height: in a button 36 high, a spinner 12
        // high gets y = (36 - 12) / 2 = 12. It is placed on each start because the button's height
        // is not settled during construction.
        progress->move(8, (getStarted_->height() - progress->sizeHint().height()) / 2);
        progress->show();
    } else {
        getStarted_->setText(QStringLiteral("Get Started"));
        getStarted_->setIcon(Icons::icon(QStringLiteral("sparkles")));
        progress->hide();
    }
    quickStartErrorLabel_->setText(quickStartError_.value_or(QString()));
    quickStartErrorLabel_->setVisible(quickStartError_.has_value());
}

void ShowListView::showJoinSheet() {
    // One dialog at a time: a second press while it is open does nothing.
    if (!manager_ || joinDialog_)
        return;
    auto* dialog = new QDialog(window());
    dialog->setWindowModality(Qt::WindowModal);
    // Closing deletes the dialog, which also clears joinDialog_ and so lets the next press open a
    // new one.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Join a Show"));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    // The sheet gets a way to finish the dialog; accept() closes it, and the attribute above then
    // has it deleted.
    layout->addWidget(new JoinShowSheet(*manager_, auth_, std::nullopt, [dialog] { dialog->accept(); }, dialog));
    joinDialog_ = dialog;
    // open() returns at once, so the code after a call to this method runs while the dialog is
    // still up.
    dialog->open();
}

void ShowListView::createNewShow() {
    // A handler in the options replaces the whole built-in path below, including its check for a
    // signed-in user.
    if (options_.createNewShow) {
        options_.createNewShow();
        return;
    }
    static const Logger log("com.velumbra", "ShowListView");
    const auto owner = userId();
    if (!manager_ || !owner) {
        log.error("createNewShow: no signed-in user");
        return;
    }
    QPointer<ShowManager> manager = manager_;
    // Only the manager is captured, so the new show is still requested if the view closes in the
    // meantime. A failure goes to the error log and is not shown in the view.
    manager_->createShowWithBuiltInName(*owner, [manager](DocumentResult<FirestoreShow> created) {
        if (!created) {
            ErrorLogger::shared().logMessage(created.error().message, "sync", ErrorSeverity::error, std::nullopt,
                                             ErrorLogger::Context{{"operation", "createNewShow"}});
            return;
        }
        if (manager)
            manager->requestShow(created.value());
    });
}

// Creates a show, makes it current and then has the quick start handler fill it. The welcome page
// shows progress until the creation is answered, and an error if it fails.
void ShowListView::startQuickShow() {
    const auto owner = userId();
    // The flag keeps a second press from creating another show while the first is still being
    // made.
    if (!manager_ || !owner || isStartingQuickShow_)
        return;
    // Set before the request, so the reply finds the flag raised and can lower it, however soon it
    // comes.
    isStartingQuickShow_ = true;
    quickStartError_.reset();
    refreshWelcome();
    QPointer<ShowListView> self(this);
    QPointer<ShowManager> manager = manager_;
    // Copied out of options_, which goes with the view; the callback may still need it afterwards.
    auto quickStart = options_.quickStart;
    manager_->createShowWithBuiltInName(*owner, [self, manager, quickStart](DocumentResult<FirestoreShow> created) {
        // The message goes under the buttons, and lowering the flag lets the user try again. If
        // the view has gone, the failure ends here.
        if (!created) {
            if (self) {
                self->quickStartError_ = QString::fromStdString(created.error().message);
                self->isStartingQuickShow_ = false;
                self->refreshWelcome();
            }
            return;
        }
        // Runs to its end even when the list has gone meanwhile. The rig goes in on a later
        // turn: the window switches the state to the new show on the turn after it becomes
        // current, and the rig belongs to that show.
        if (manager) {
            QPointer<ShowManager> target = manager;
            manager->requestShow(created.value(), [target, quickStart] {
                // The manager is the context of the queued call, so the call is dropped if the
                // manager is destroyed before that turn. An empty handler is skipped, which leaves
                // the new show without a rig.
                if (target && quickStart)
                    QMetaObject::invokeMethod(target.data(), quickStart, Qt::QueuedConnection);
            });
        }
        // The progress ends once the show has been requested; it does not wait for the queued
        // fill.
        if (self) {
            self->isStartingQuickShow_ = false;
            self->refreshWelcome();
        }
    });
}

void ShowListView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The colour is looked up at each paint, so the update() on a change of appearance is enough
    // to renew the background.
    painter.fillRect(rect(), themeColor(ColorToken::surface));
}

QLabel* ShowListView::quickStartErrorLabel() const { return quickStartErrorLabel_; }

}  // namespace velumbra
