/*
 * Lays out the main content area, a toolbar above a toast layer wrapped around the drawer, and
 * registers the shortcuts that switch sections and modes. Signals from the application state, the
 * selection manager and the drawer meet in stateChanged(), which brings the blackout button, the G
 * shortcut and the sync error toast into line with the current state. The blackout button and its
 * shortcut share one action, whose work is handed to the state to run when the stage is back.
 * Showing the view requests the live services from the event loop.
 */
#include "app/content_view.h"

#include "app/connections_status_indicator.h"
#include "app/ui/blackout_toolbar_button_styled.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "dmx/engine/dmx_state_manager.h"
#include "state/app_state.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace velumbra {

namespace {

// The symbol in the secondary text colour of the appearance in force.
QIcon tinted(const QString& symbol) {
    // The colour is baked into the pixmap, so the icon has to be made again when the appearance
    // changes.
    return QIcon(Icons::pixmap(symbol, 18, themeColor(ColorToken::textSecondary), 2.0));
}

QToolButton* toolButton(const QString& symbol, const QString& tip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    // Keeps the symbol name on the button, so that the appearance handler can rebuild the icon
    // from it.
    button->setProperty("symbol", symbol);
    button->setIcon(tinted(symbol));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

}  // namespace

ContentView::ContentView(AppState& state, DrawerServices services, ViewFactories* factories, QWidget* parent,
                         std::shared_ptr<DelayedTaskScheduler> scheduler)
    : QWidget(parent), state_(state) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    toolbar_ = new QWidget(this);
    toolbar_->setObjectName(QStringLiteral("contentToolbar"));
    auto* bar = new QHBoxLayout(toolbar_);
    bar->setContentsMargins(8, 4, 8, 4);
    // The scheduler is passed as a copy here because the toast container still needs it; that last
    // use moves it.
    connections_ = new ConnectionsStatusIndicator(state_, toolbar_, scheduler);
    bar->addWidget(connections_);
    bar->addStretch(1);
    // Opens the show's settings until the show switcher offers them.
    settings_ = toolButton(QStringLiteral("gearshape"), QStringLiteral("Show Settings"), toolbar_);
    connect(settings_, &QToolButton::clicked, this, [this] { state_.setFlag(AppState::Flag::showSettingsSheet, true); });
    bar->addWidget(settings_);
    blackoutAction_ = new QAction(QStringLiteral("Blackout"), this);
    blackoutAction_->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+B")));
    // Blackout answers in every window of the application, while the shortcuts made by
    // addShortcut() answer only in their own window.
    blackoutAction_->setShortcutContext(Qt::ApplicationShortcut);
    connect(blackoutAction_, &QAction::triggered, this, [this] { toggleBlackout(); });
    addAction(blackoutAction_);
    // The button triggers the action instead of toggling by itself, so click and shortcut take the
    // same path through toggleBlackout().
    blackout_ = new BlackoutToolbarButtonStyled(state_.dmxStateManager().isBlackout(),
                                                [this] { blackoutAction_->trigger(); }, toolbar_);
    bar->addWidget(blackout_);
    layout->addWidget(toolbar_);

    QPointer<ContentView> self(this);
    // A handler supplied by the caller is kept. The default must be set before services is moved
    // into the drawer, and it holds a guarded pointer because the callback may outlive this view.
    if (!services.showToast)
        services.showToast = [self](const ToastData& toast) {
            if (self)
                self->setToast(toast);
        };
    drawer_ = new DrawerContainerView(state_, std::move(services), factories);
    toasts_ = new ToastContainer(drawer_, this, std::move(scheduler));
    layout->addWidget(toasts_, 1);

    // Calling toggle(section) changes nothing yet: it returns the action that will switch that
    // section when its shortcut fires.
    auto toggle = [this](SidebarSection section) { return [this, section] { state_.selectionManager().toggleSection(section); }; };
    addShortcut('S', toggle(SidebarSection::scenes));
    addShortcut('Q', toggle(SidebarSection::cues));
    addShortcut('F', toggle(SidebarSection::fixtures));
    addShortcut('G', [this] {
        state_.setFlag(AppState::Flag::showStageSettingsPanel, !state_.flag(AppState::Flag::showStageSettingsPanel));
    });
    addShortcut('V', [this] { state_.selectionManager().toggleControlMode(ControlMode::console); });
    addShortcut('M', [this] { state_.selectionManager().toggleControlMode(ControlMode::midi); });
    addShortcut('T', toggle(SidebarSection::timeline));
    addShortcut('L', toggle(SidebarSection::fixtureLibrary));

    // An error already present at construction counts as seen, so only a later one raises a toast.
    seenSyncError_ = state_.lastSyncError();
    connect(&state_, &AppState::changed, this, &ContentView::stateChanged);
    connect(&state_.selectionManager(), &SelectionManager::changed, this, &ContentView::stateChanged);
    // The drawer's layout decides whether the cue list panel is shown, and with it whether the G
    // shortcut may be active.
    connect(drawer_, &DrawerContainerView::layoutChanged, this, &ContentView::stateChanged);
    connect(&Theme::shared(), &Theme::appearanceChanged, this, [this] {
        settings_->setIcon(tinted(settings_->property("symbol").toString()));
        update();
    });
    stateChanged();
}

void ContentView::addShortcut(char key, std::function<void()> action) {
    auto* shortcut = new QAction(this);
    // The key 'S' becomes "Ctrl+Shift+S". The action must also be added to this widget, since a
    // QAction's shortcut works only while the action belongs to one.
    shortcut->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+%1").arg(QChar(key))));
    shortcut->setShortcutContext(Qt::WindowShortcut);
    connect(shortcut, &QAction::triggered, this, std::move(action));
    addAction(shortcut);
    shortcuts_[key] = shortcut;
}

void ContentView::addToolbarTrailingItem(QWidget* item) {
    item->setParent(toolbar_);
    // In the trailing group, before the gear: the blackout button stays last.
    auto* bar = static_cast<QHBoxLayout*>(toolbar_->layout());
    // Inserting at the gear's index pushes the gear to the right, so items added one after another
    // keep the order of the calls.
    bar->insertWidget(bar->indexOf(settings_), item);
}

void ContentView::addToolbarLeadingItem(QWidget* item) {
    item->setParent(toolbar_);
    // Index 0 each time means the newest item comes first: adding A and then B shows B, A.
    static_cast<QHBoxLayout*>(toolbar_->layout())->insertWidget(0, item);
}

void ContentView::setSyncErrorToastsEnabled(bool enabled) {
    if (syncErrorToasts_ == enabled)
        return;
    syncErrorToasts_ = enabled;
    // While toasts are off, seenSyncError_ is not updated, so an error that arrived in the
    // meantime and is still set is shown at once.
    if (enabled)
        stateChanged();
}

// Gives null for a key that was never registered, so the caller has to check the result.
QAction* ContentView::shortcutAction(char key) const {
    auto it = shortcuts_.find(key);
    return it != shortcuts_.end() ? it->second : nullptr;
}

void ContentView::setToast(std::optional<ToastData> toast) {
    toasts_->setToast(std::move(toast));
}

void ContentView::toggleBlackout() {
    // Of the stage once a relaunch's look is back; the toast tells what it did when it acts.
    AppState* s = &state_;
    QPointer<ContentView> view(this);
    // The callback may run later, so the view is held through a guarded pointer. If the view is
    // gone by then, the blackout still switches and only the toast and button update are left out.
    state_.whenStageIsBack([s, view] {
        // Saved before the toggle, so that undo has the look from before the blackout.
        s->lightingCoordinator().saveUndoState();
        // Read before the toggle and used to skip the upload, so that state being applied from a
        // remote source is not sent straight back.
        const bool applyingRemote = s->stateRestorationCoordinator().isApplyingRemoteState();
        s->dmxStateManager().toggleBlackout();
        if (!applyingRemote) {
            QPointer<AppState> state(s);
            // The upload waits for the next turn of the event loop, after the toggle and its toast
            // are done.
            QTimer::singleShot(0, s, [state] {
                if (state)
                    state->lightingCoordinator().pushCurrentStateToCloud();
            });
        }
        if (!view)
            return;
        // Read after the toggle, so the toast names the state that was actually reached.
        const bool isBlackout = s->dmxStateManager().isBlackout();
        view->setToast(isBlackout ? ToastData::make(QStringLiteral("Blackout activated"), QStringLiteral("lightbulb.slash.fill"),
                                                    ToastView::Style::warning, 2)
                                  : ToastData::make(QStringLiteral("Lights restored"), QStringLiteral("lightbulb.fill"),
                                                    ToastView::Style::success, 2));
        view->stateChanged();
    });
}

void ContentView::stateChanged() {
    blackout_->setBlackout(state_.dmxStateManager().isBlackout());
    // The cue list panel's GO owns Ctrl+Shift+G while it is shown; two live bindings of one key
    // would fire neither.
    shortcuts_.at('G')->setEnabled(!drawer_->isCueListPanelShown());

    const auto& error = state_.lastSyncError();
    if (syncErrorToasts_ && error != seenSyncError_) {
        // Stored before the error is cleared below, because clearing may lead back into this
        // method. After error "X" the cleared value differs from the stored "X" and is recorded
        // without a toast, so a second "X" counts as new.
        seenSyncError_ = error;
        if (error) {
            setToast(ToastData::make(QString::fromStdString(*error), QStringLiteral("exclamationmark.circle.fill"),
                                     ToastView::Style::error, 3));
            // Cleared, so the same text reported again shows again.
            state_.setLastSyncError(std::nullopt);
        }
    }
}

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Starts the live services once per process (the state ignores later requests).
    QPointer<AppState> state(&state_);
    // A zero timer lets the show event finish first; the services then start from the event loop.
    QTimer::singleShot(0, this, [state] {
        if (state)
            state->startServices();
    });
}

void ContentView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), themeColor(ColorToken::background));
    // QRect::bottom() is the last row inside the rectangle: a toolbar 40 high at the top puts the
    // divider at y = 39, on its own lower edge.
    painter.fillRect(QRect(0, toolbar_->geometry().bottom(), width(), 1), themeColor(ColorToken::divider));
}

}  // namespace velumbra
