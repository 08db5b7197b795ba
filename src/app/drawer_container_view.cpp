#include "app/drawer_container_view.h"
#include "state/app_state_stage.h"

#include "app/fixture_inspector_overlay.h"
#include "app/keyboard_shortcut_monitor.h"
#include "app/resizable_l1_region.h"
#include "app/scene_chat_view_model_holder.h"
#include "app/sidebar_navigation_view.h"
#include "stage/visualization/ui/stage_visualization_view.h"
#include "ui/widget_stacking.h"
#include "ui/icons.h"
#include "ui/motion.h"
#include "ui/theme.h"
#include "platform/user_defaults.h"
#include "show/console/virtual_console_store.h"
#include "state/app_state.h"

#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QScreen>
#include <QHideEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace velumbra {

namespace {

// Room kept for a sheet's title bar before the window system has added it.
constexpr int kSheetTitleReserve = 40;

// A column that holds one content view: the panel background behind it (none when empty) and
// a divider on its trailing edge, or on its leading edge for the assistant.
class PanelHost : public QWidget {
public:
    enum class Divider { trailing, leading };
    PanelHost(Divider divider, QWidget* parent) : QWidget(parent), divider_(divider) {}

    QWidget* content() const { return content_; }
    // Gives up the content without deleting it (it moves to another host).
    void releaseContent() { content_ = nullptr; }
    void setContent(QWidget* content) {
        if (content_ == content)
            return;
        if (content_)
            content_->deleteLater();
        content_ = content;
        if (content_) {
            content_->setParent(this);
            content_->show();
        }
        resizeEvent(nullptr);
        update();
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        if (!content_)
            return;
        if (divider_ == Divider::trailing)
            content_->setGeometry(0, 0, std::max(0, width() - 1), height());
        else
            content_->setGeometry(1, 0, std::max(0, width() - 1), height());
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (content_)
            painter.fillRect(rect(), themeColor(ColorToken::surface));
        const int x = divider_ == Divider::trailing ? width() - 1 : 0;
        painter.fillRect(QRect(x, 0, 1, height()), themeColor(ColorToken::divider));
    }

private:
    Divider divider_;
    QPointer<QWidget> content_;
};

// Clips a sliding region to the space it takes while it moves in or out.
class ClipHost : public QWidget {
public:
    using QWidget::QWidget;
};

// The assistant folded beside the stage: its symbol, which makes room for it when pressed.
class AssistantStrip : public QWidget {
public:
    AssistantStrip(std::function<void()> unfold, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("assistantStrip"));
        button_ = new QToolButton(this);
        button_->setObjectName(QStringLiteral("unfoldAssistant"));
        button_->setAutoRaise(true);
        button_->setIconSize(QSize(16, 16));
        button_->setToolTip(tr("Open Assistant (closes the panel beside the stage)"));
        button_->setAccessibleName(tr("Open Assistant"));
        connect(button_, &QToolButton::clicked, this, std::move(unfold));
        connect(&Theme::shared(), &Theme::appearanceChanged, this, [this] { restyle(); });
        restyle();
    }
    QToolButton* button() const { return button_; }

protected:
    void resizeEvent(QResizeEvent*) override { button_->setGeometry(1 + (width() - 1 - 26) / 2, 10, 26, 26); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), themeColor(ColorToken::surface));
        painter.fillRect(QRect(0, 0, 1, height()), themeColor(ColorToken::divider));
    }

private:
    void restyle() {
        button_->setIcon(QIcon(Icons::pixmap(QStringLiteral("sparkles"), 16, themeColor(ColorToken::accent),
                                             devicePixelRatioF())));
        button_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
        update();
    }
    QToolButton* button_ = nullptr;
};

bool isConversationSheet(SheetKind kind) {
    return kind == SheetKind::renameShow || kind == SheetKind::invite || kind == SheetKind::settings;
}

AppState::Flag flagOf(SheetKind kind) {
    switch (kind) {
    case SheetKind::fixturePatch:
        return AppState::Flag::showFixturePatch;
    case SheetKind::showList:
        return AppState::Flag::showShowListSheet;
    case SheetKind::renameShow:
        return AppState::Flag::showRenameShowSheet;
    case SheetKind::invite:
        return AppState::Flag::showInviteSheet;
    case SheetKind::settings:
        return AppState::Flag::showSettingsSheet;
    }
    return AppState::Flag::showSettingsSheet;
}

AppState::Flag flagOf(OverlayKind kind) {
    return kind == OverlayKind::keyboardShortcuts ? AppState::Flag::showKeyboardShortcuts
                                                   : AppState::Flag::showCommandPalette;
}

}  // namespace

DrawerContainerView::DrawerContainerView(AppState& state, DrawerServices services, ViewFactories* factories,
                                         QWidget* parent)
    : QWidget(parent),
      state_(state),
      services_(std::move(services)),
      factories_(factories ? *factories : ViewFactories::shared()),
      defaults_(services_.defaults ? *services_.defaults : UserDefaults::standard()) {
    // The state's own console and timeline stores unless the host gives others.
    if (!services_.consoleEditMode)
        services_.consoleEditMode = [&state] { return state.virtualConsoleStore().isEditMode(); };
    if (!services_.timelineStore)
        services_.timelineStore = [&state] { return &state.showTimelineStore(); };
    setFocusPolicy(Qt::ClickFocus);
    rail_ = new SidebarNavigationView(state_, services_.auth, &defaults_, this, &factories_);

    levelOneHost_ = new ClipHost(this);
    region_ = new ResizableL1Region([this] { return l1ExpandedWidth(); },
                                    [this](double width) { defaults_.setValue(QLatin1String(DrawerLayout::l1DrawerWidthKey), width); },
                                    levelOneHost_);
    connect(region_, &ResizableL1Region::widthChanged, this, &DrawerContainerView::relayout);
    collapsedHost_ = new PanelHost(PanelHost::Divider::trailing, levelOneHost_);
    levelOneHost_->hide();

    levelTwoHost_ = new PanelHost(PanelHost::Divider::trailing, this);
    levelTwoHost_->hide();

    stageHost_ = new QWidget(this);
    stageHost_->setObjectName(QStringLiteral("stageArea"));
    if (const auto* factory = factories_.stageArea()) {
        stageContent_ = (*factory)(state_, stageHost_);
        if (stageContent_) {
            auto* layout = new QVBoxLayout(stageHost_);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(stageContent_);
        }
    }

    inspector_ = new FixtureInspectorOverlay(state_, factories_, this);
    inspector_->hide();

    assistantHost_ = new PanelHost(PanelHost::Divider::leading, this);
    assistantHost_->hide();
    assistantStrip_ = new AssistantStrip([this] {
        // The assistant takes the room of the panel beside it.
        auto& selection = state_.selectionManager();
        if (levelTwoShown_)
            selection.closeLevelTwo();
        else if (levelOneShown_)
            selection.setActiveSection(std::nullopt);
    }, this);
    assistantStrip_->hide();
    // The stage's content asks for more room (the controllers, the timeline): lay out again.
    stageHost_->installEventFilter(this);

    holder_ = std::make_unique<SceneChatViewModelHolder>(state_, [this] {
        const auto n = navigation();
        SceneChatViewModelHolder::EditorState editor;
        editor.active = DrawerLayout::isSceneEditorActive(n);
        if (editor.active)
            editor.configId = std::get<LevelTwoContent::SceneEditor>(n.levelTwo->value).configId;
        return editor;
    });
    connect(holder_.get(), &SceneChatViewModelHolder::viewModelChanged, this, &DrawerContainerView::scheduleRefresh);

    KeyboardShortcutMonitor::Context keys;
    keys.timelineStore = services_.timelineStore;
    QPointer<DrawerContainerView> self(this);
    keys.pasted = [self](const FixtureClipboardManager::PasteResult& result) {
        if (!self || result.skippedFullUniverse.empty() || !self->services_.showToast)
            return;
        QStringList names;
        for (const auto& name : result.skippedFullUniverse)
            names << QString::fromStdString(name);
        self->services_.showToast(ToastData::make(QStringLiteral("No free DMX address in the universe of %1").arg(names.join(QStringLiteral(", "))),
                                                  QStringLiteral("exclamationmark.triangle.fill"), ToastView::Style::warning, 3));
    };
    monitor_ = std::make_unique<KeyboardShortcutMonitor>(state_, std::move(keys));
    connect(&state_.stage(), &AppStageState::noFreeAddress, this, [self](const QString& name, qint64 universe) {
        if (self && self->services_.showToast)
            self->services_.showToast(ToastData::make(QStringLiteral("No free DMX address in universe %1 for %2").arg(universe).arg(name),
                                                      QStringLiteral("exclamationmark.triangle.fill"), ToastView::Style::warning, 3));
    });

    seenChatShown_ = state_.flag(AppState::Flag::showSceneAIChat);
    seenGeneration_ = state_.chatViewModelReplacedGeneration();
    seenEditorActive_ = DrawerLayout::isSceneEditorActive(navigation());

    connect(&state_, &AppState::changed, this, &DrawerContainerView::refresh);
    connect(&state_.selectionManager(), &SelectionManager::changed, this, &DrawerContainerView::refresh);
    connect(&defaults_, &UserDefaults::changed, this, [this](const QString& key) {
        if (key == QLatin1String(DrawerLayout::l1DrawerWidthKey))
            relayout();
    });
    connect(&Theme::shared(), &Theme::appearanceChanged, this, [this] { update(); });
    refresh();
}

DrawerContainerView::~DrawerContainerView() {
    monitor_->remove();
    for (auto& [kind, dialog] : sheets_)
        if (dialog)
            delete dialog.data();
}

DrawerLayout::Navigation DrawerContainerView::navigation() const {
    const auto& selection = state_.selectionManager();
    DrawerLayout::Navigation n;
    n.section = selection.activeSection();
    n.levelTwo = selection.activeLevelTwo();
    n.controlMode = selection.controlMode();
    n.consoleEditMode = services_.consoleEditMode && services_.consoleEditMode();
    n.sceneListCollapsed = selection.isSceneListCollapsed();
    return n;
}

double DrawerContainerView::l1ExpandedWidth() const {
    const auto stored = defaults_.doubleValue(QLatin1String(DrawerLayout::l1DrawerWidthKey));
    return stored && std::isfinite(*stored) ? *stored : DrawerLayout::l1DefaultWidth;
}

QWidget* DrawerContainerView::levelOneContent() const {
    return levelOneContent_;
}

QWidget* DrawerContainerView::overlay(OverlayKind kind) const {
    auto it = overlays_.find(kind);
    return it != overlays_.end() ? it->second.data() : nullptr;
}

QDialog* DrawerContainerView::sheet(SheetKind kind) const {
    auto it = sheets_.find(kind);
    return it != sheets_.end() ? it->second.data() : nullptr;
}

int DrawerContainerView::levelOneWidth() const {
    return levelOneHost_->isVisible() || levelOneShown_ ? levelOneHost_->width() : 0;
}

int DrawerContainerView::levelTwoWidth() const {
    return levelTwoShown_ ? levelTwoHost_->width() : 0;
}

int DrawerContainerView::assistantWidth() const {
    return assistantShown_ ? assistantHost_->width() : 0;
}

bool DrawerContainerView::isCueListPanelShown() const {
    return levelOneShown_ && levelOneSection_ == SidebarSection::cues && levelOneContent_;
}

void DrawerContainerView::scheduleRefresh() {
    if (refreshQueued_)
        return;
    refreshQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        refreshQueued_ = false;
        refresh();
    });
}

void DrawerContainerView::refresh() {
    const auto n = navigation();
    updateLevelOne(n);
    updateLevelTwo(n);
    updateInspector(n);
    runHolderRules(n);
    updateAssistant();
    updateOverlays();
    updateSheets();
    relayout();
}

void DrawerContainerView::updateLevelOne(const DrawerLayout::Navigation& n) {
    // A section whose view is not registered (or gives none) opens no drawer.
    const bool wanted = DrawerLayout::isLevelOneVisible(n);
    const bool collapsed = DrawerLayout::isLevelOneCollapsed(n);
    if (!wanted) {
        if (levelOneContent_)
            levelOneContent_->deleteLater();
        levelOneContent_ = nullptr;
        region_->setContent(nullptr);
        static_cast<PanelHost*>(collapsedHost_)->setContent(nullptr);
        levelOneSection_.reset();
    } else if (levelOneSection_ != n.section) {
        if (levelOneContent_)
            levelOneContent_->deleteLater();
        levelOneContent_ = nullptr;
        region_->setContent(nullptr);
        static_cast<PanelHost*>(collapsedHost_)->setContent(nullptr);
        levelOneSection_ = n.section;
        if (const auto* factory = factories_.section(*n.section))
            levelOneContent_ = (*factory)(state_, levelOneHost_);
        levelOneCollapsed_ = !collapsed;  // places the new content below
    }
    const bool visible = wanted && levelOneContent_;
    if (visible && levelOneCollapsed_ != collapsed) {
        // The same content moves between the collapsed strip and the resizable drawer.
        // Released, not cleared: clearing a host deletes what it holds.
        if (collapsed) {
            if (region_->content() == levelOneContent_)
                region_->releaseContent();
            static_cast<PanelHost*>(collapsedHost_)->setContent(levelOneContent_);
        } else {
            auto* strip = static_cast<PanelHost*>(collapsedHost_);
            if (strip->content() == levelOneContent_)
                strip->releaseContent();
            region_->setContent(levelOneContent_);
        }
    }
    if (visible)
        levelOneCollapsed_ = collapsed;
    region_->setVisible(visible && !collapsed);
    collapsedHost_->setVisible(visible && collapsed);
    if (visible != levelOneShown_) {
        levelOneShown_ = visible;
        animatePresence("levelOnePresence", visible, false);
    }
}

void DrawerContainerView::updateLevelTwo(const DrawerLayout::Navigation& n) {
    auto* host = static_cast<PanelHost*>(levelTwoHost_);
    const bool wanted = DrawerLayout::isLevelTwoVisible(n);
    if (!wanted) {
        host->setContent(nullptr);
        levelTwoContent_ = nullptr;
        levelTwoKey_.reset();
    } else if (levelTwoKey_ != n.levelTwo) {
        // A different program (or case) rebuilds the view; the same program keeps it.
        levelTwoKey_ = n.levelTwo;
        LevelTwoArguments arguments;
        arguments.chatViewModel = holder_->viewModel();
        std::optional<LevelTwoKind> kind;
        if (const auto* editor = std::get_if<LevelTwoContent::SceneEditor>(&n.levelTwo->value)) {
            kind = LevelTwoKind::sceneEditor;
            arguments.payload = editor->configId;
        } else if (const auto* detail = std::get_if<LevelTwoContent::SemanticTestDetail>(&n.levelTwo->value)) {
            kind = LevelTwoKind::semanticTestDetail;
            arguments.payload = detail->name;
        } else if (n.levelTwo->isElementInspector()) {
            kind = LevelTwoKind::elementInspector;
        }
        QWidget* content = nullptr;
        if (kind)
            if (const auto* factory = factories_.levelTwo(*kind))
                content = (*factory)(state_, arguments, host);
        host->setContent(content);
        levelTwoContent_ = content;
        if (content)
            levelTwoTargetWidth_ = DrawerLayout::levelTwoWidth(n);
    }
    // Without a registered view the second level opens no column.
    const bool visible = wanted && levelTwoContent_;
    if (visible != levelTwoShown_) {
        levelTwoShown_ = visible;
        animatePresence("levelTwoPresence", visible, false);
    }
}

void DrawerContainerView::updateInspector(const DrawerLayout::Navigation& n) {
    const bool visible = DrawerLayout::isFixtureInspectorActive(n) && !state_.selectedFixtureIds().empty();
    if (visible)
        inspector_->refresh();
    if (visible != inspectorShown_) {
        inspectorShown_ = visible;
        animatePresence("inspectorPresence", visible, false);
    }
}

void DrawerContainerView::runHolderRules(const DrawerLayout::Navigation& n) {
    // Each rule runs after the change that triggered it, in the order of the triggers.
    QPointer<DrawerContainerView> self(this);
    const bool chatShown = state_.flag(AppState::Flag::showSceneAIChat);
    if (seenChatShown_ != chatShown) {
        seenChatShown_ = chatShown;
        QTimer::singleShot(0, this, [this, chatShown] { holder_->chatShownChanged(chatShown); });
    }
    const int generation = state_.chatViewModelReplacedGeneration();
    if (seenGeneration_ != generation) {
        seenGeneration_ = generation;
        QTimer::singleShot(0, this, [this] { holder_->replacedGenerationChanged(); });
    }
    const bool editorActive = DrawerLayout::isSceneEditorActive(n);
    if (seenEditorActive_ != editorActive) {
        seenEditorActive_ = editorActive;
        QTimer::singleShot(0, this, [this, editorActive] { holder_->sceneEditorActiveChanged(editorActive); });
    }
}

void DrawerContainerView::updateAssistant() {
    auto* host = static_cast<PanelHost*>(assistantHost_);
    const auto& viewModel = holder_->viewModel();
    const auto* factory = factories_.chatPanel();
    // The column opens only with a chat panel to show in it.
    const bool wanted = state_.flag(AppState::Flag::showSceneAIChat) && viewModel && factory;
    if (!wanted) {
        host->setContent(nullptr);
        chatPanel_ = nullptr;
        chatPanelModel_.reset();
    } else if (chatPanelModel_ != viewModel) {
        chatPanelModel_ = viewModel;
        ChatPanelActions actions;
        actions.onNewChat = [this] { state_.startNewSceneChat(); };
        actions.onClose = [this] { state_.setFlag(AppState::Flag::showSceneAIChat, false); };
        QWidget* panel = (*factory)(state_, viewModel, std::move(actions), host);
        host->setContent(panel);
        chatPanel_ = panel;
    }
    const bool visible = wanted && chatPanel_;
    if (visible != assistantShown_) {
        assistantShown_ = visible;
        animatePresence("assistantPresence", visible, true);
    }
}

void DrawerContainerView::updateOverlays() {
    for (OverlayKind kind : {OverlayKind::keyboardShortcuts, OverlayKind::commandPalette}) {
        const AppState::Flag flag = flagOf(kind);
        const bool shown = state_.flag(flag);
        auto& widget = overlays_[kind];
        if (!shown) {
            if (widget)
                widget->deleteLater();
            widget = nullptr;
            continue;
        }
        if (widget)
            continue;
        if (const auto* factory = factories_.overlay(kind)) {
            widget = (*factory)(state_, [this, flag] { state_.setFlag(flag, false); }, this);
            if (widget) {
                widget->show();
                widget->raise();
            }
        }
    }
}

QDialog* DrawerContainerView::openSheet(SheetKind kind) {
    const AppState::Flag flag = flagOf(kind);
    auto* dialog = new QDialog(window());
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(QString::fromLatin1(sheetTitle(kind)));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* content = nullptr;
    if (const auto* factory = factories_.sheet(kind))
        content = (*factory)(state_, [dialog] { dialog->accept(); }, dialog);
    if (content)
        layout->addWidget(content);
    // No taller than the screen leaves room for, title bar included (what can scroll, does).
    if (const QScreen* on = window()->screen(); on && on->availableGeometry().isValid()) {
        const int room = on->availableGeometry().height() - kSheetTitleReserve;
        const QSize wanted = dialog->sizeHint();
        if (wanted.height() > room)
            dialog->resize(wanted.width(), std::max(dialog->minimumSizeHint().height(), room));
    }
    connect(dialog, &QDialog::finished, this, [this, flag, kind] {
        if (auto it = sheets_.find(kind); it != sheets_.end() && it->second) {
            it->second->deleteLater();
            it->second = nullptr;
        }
        state_.setFlag(flag, false);
    });
    dialog->open();
    return dialog;
}

void DrawerContainerView::updateSheets() {
    for (SheetKind kind :
         {SheetKind::fixturePatch, SheetKind::showList, SheetKind::renameShow, SheetKind::invite, SheetKind::settings}) {
        const AppState::Flag flag = flagOf(kind);
        auto& dialog = sheets_[kind];
        if (!state_.flag(flag)) {
            if (dialog) {
                QDialog* closing = dialog;
                dialog = nullptr;
                closing->reject();
            }
            continue;
        }
        if (dialog)
            continue;
        const bool hasView = factories_.sheet(kind) != nullptr;
        if (!hasView || (isConversationSheet(kind) && !state_.showManager().currentShow())) {
            // Nothing to show (no view registered, or no show): the sheet closes at once.
            QTimer::singleShot(0, this, [this, flag] { state_.setFlag(flag, false); });
            continue;
        }
        dialog = openSheet(kind);
    }
}

void DrawerContainerView::animatePresence(const char* property, bool shown, bool smooth) {
    Motion::animate(this, property, shown ? 1.0 : 0.0, smooth ? MotionPreset::smooth : MotionPreset::snappy);
}

void DrawerContainerView::setLevelOnePresence(double value) {
    levelOnePresence_ = value;
    relayout();
}
void DrawerContainerView::setLevelTwoPresence(double value) {
    levelTwoPresence_ = value;
    if (value <= 0 && !levelTwoShown_)
        levelTwoTargetWidth_ = 0;
    relayout();
}
void DrawerContainerView::setInspectorPresence(double value) {
    inspectorPresence_ = value;
    relayout();
}
void DrawerContainerView::setAssistantPresence(double value) {
    assistantPresence_ = value;
    relayout();
}

double DrawerContainerView::l1ExpandedWidthNow() const {
    return DrawerLayout::effectiveWidth(l1ExpandedWidth(), region_->liveWidth(), DrawerLayout::l1MinWidth,
                                        DrawerLayout::l1MaxWidth);
}

double DrawerContainerView::assistantLeast(bool levelTwoShown) const {
    // Its minimum, or more when its own header needs more.
    const double header = chatPanel_ ? chatPanel_->minimumSizeHint().width() + 1 : 0;
    return std::max(DrawerLayout::assistantPanelMinWidth(levelTwoShown), header);
}

double DrawerContainerView::stageFloor() const {
    // The stage's floor, raised to what the stage shows needs (the controllers' header, the
    // timeline's transport, the stage settings panel) and for the inspector that lies over it.
    double floor = DrawerLayout::stageMinWidth;
    if (stageContent_)
        floor = std::max(floor, double(stageContent_->minimumSizeHint().width()));
    // The inspector lies over the stage's leading edge: the stage beside it keeps the floor.
    if (inspectorShown_)
        floor = std::max(floor, FixtureInspectorOverlay::panelWidth + DrawerLayout::stageMinWidth);
    return floor;
}

int DrawerContainerView::windowWidthNeeded(const DrawerLayout::Navigation& n) const {
    const QWidget* top = window();
    const int around = top == this ? 0 : std::max(0, top->width() - width());
    // A list folded for room counts unfolded: the window grows to give it back.
    double levelOne = 0;
    if (levelOneShown_)
        levelOne = DrawerLayout::isLevelOneCollapsed(n) && !foldedForRoom_ ? DrawerLayout::l1CollapsedWidth
                                                                            : l1ExpandedWidthNow();
    const double assistant = assistantShown_ ? assistantLeast(levelTwoShown_) : 0;
    int required = int(std::ceil(DrawerLayout::roomyWidth(n, levelOne, levelTwoShown_, assistant, stageFloor()))) +
                   around;
    if (const QScreen* shown = top->screen(); shown && shown->availableGeometry().isValid())
        required = std::min(required, shown->availableGeometry().width());
    return required;
}

void DrawerContainerView::scheduleWindowFit() {
    // On a later turn: resizing the window lays out every view in it, which must not happen
    // in the middle of this view's own refresh.
    if (windowFitQueued_)
        return;
    windowFitQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        windowFitQueued_ = false;
        // Only while this view is the window's content: the show list and the sign-in screens
        // keep the window as the user left it.
        if (isVisible())
            holdShownRegions(navigation());
    });
}

void DrawerContainerView::holdShownRegions(const DrawerLayout::Navigation& n) {
    // When what is shown comes to need more width (the stage at its floor, nothing folded) than
    // the window has, the window grows as far as the screen allows (and moves back onto it);
    // when the need passes, a window that grew returns to the width and place it had, unless the
    // user resized or moved it in between. The user's size wins: no minimum is set, a narrower
    // window folds the regions, and a maximised window is never grown.
    QWidget* top = window();
    const int required = windowWidthNeeded(n);
    const bool needRose = required > heldNeed_;
    heldNeed_ = required;
    QRect screen;
    if (QScreen* shown = top->screen())
        screen = shown->availableGeometry();
    // A window system may apply a resize later: until then the window still has its old width.
    if (grownTo_ && top->width() != *grownTo_ && top->width() != *grownFrom_)
        forgetGrowth();  // resized by the user since it grew: that width is the user's now
    if (pushedTo_ && top->pos() != *pushedTo_)
        pushedTo_.reset();  // moved since: that place is the user's
    if (top->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
        forgetGrowth();
        return;
    }
    if (needRose && top->width() < required) {
        if (!grownFrom_) {
            grownFrom_ = top->width();
            grownFromPos_ = top->pos();
        }
        const QRect frame = top->frameGeometry();
        const int frameWidth = frame.width() - top->width();
        top->resize(required, top->height());
        grownTo_ = required;
        if (screen.isValid() && top->isVisible()) {
            // Growing may have pushed the trailing edge off the screen: move back onto it.
            const int overhang = frame.left() + required + frameWidth - 1 - screen.right();
            if (overhang > 0) {
                top->move(std::max(screen.left(), frame.left() - overhang), frame.top());
                pushedTo_ = top->pos();
            }
        }
    }
    if (top->minimumWidth() != 0)
        top->setMinimumWidth(0);
    if (grownFrom_ && top->width() > required && top->width() == *grownTo_) {
        const int back = std::max(required, *grownFrom_);
        top->resize(back, top->height());
        if (back <= *grownFrom_) {
            if (pushedTo_ && grownFromPos_ && top->pos() == *pushedTo_)
                top->move(*grownFromPos_);
            forgetGrowth();
        } else {
            grownTo_ = back;
        }
    }
}

int DrawerContainerView::windowWidthAboutToBe(int required) const {
    // Grows on the next fit only when the need rises, and never while maximised; a growth the
    // window system has not applied yet counts as done.
    const QWidget* top = window();
    if (top->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return top->width();
    if (required > heldNeed_)
        return std::max(top->width(), required);
    const bool pending = grownTo_ && grownFrom_ && top->width() == *grownFrom_;
    return pending ? std::max(top->width(), *grownTo_) : top->width();
}

void DrawerContainerView::forgetGrowth() {
    grownFrom_.reset();
    grownTo_.reset();
    grownFromPos_.reset();
    pushedTo_.reset();
}

std::optional<QPoint> DrawerContainerView::windowPosBeforeGrowth() const {
    if (!pushedTo_ || !grownFromPos_ || window()->pos() != *pushedTo_)
        return std::nullopt;
    return grownFromPos_;
}

bool DrawerContainerView::followFold(bool needed) {
    // The list folds when the room runs short and unfolds when it comes back, if it was folded
    // for room; a user's own fold or unfold in between stands.
    auto& selection = state_.selectionManager();
    if (foldedForRoom_ && !selection.isSceneListCollapsed())
        foldedForRoom_ = false;
    if (needed == foldNeeded_)
        return false;
    foldNeeded_ = needed;
    if (needed && !selection.isSceneListCollapsed()) {
        foldedForRoom_ = true;
        selection.setSceneListCollapsed(true);
        return true;
    }
    if (!needed && std::exchange(foldedForRoom_, false)) {
        selection.setSceneListCollapsed(false);
        return true;
    }
    return false;
}

void DrawerContainerView::relayout() {
    const int W = width();
    const int H = height();
    const auto n = navigation();
    // Only regions that are on screen count in the width budget.
    const double l2Target = levelTwoShown_ ? DrawerLayout::levelTwoWidth(n) : 0;
    scheduleWindowFit();
    const bool collapsed = DrawerLayout::isLevelOneCollapsed(n);
    const double floor = stageFloor();

    // The columns as they fit: asked for with the list unfolded first, to learn whether it
    // must fold. A fold changes the state, whose refresh has laid everything out again.
    const bool assistantOn = assistantShown_ || assistantPresence_ > 0;
    double l1ForBudget = 0;
    if (levelOneShown_)
        l1ForBudget = collapsed ? DrawerLayout::l1CollapsedWidth : l1ExpandedWidth();
    region_->setBounds(DrawerLayout::l1MinWidth, DrawerLayout::l1MaxWidth);
    DrawerLayout::ColumnRequest request;
    request.width = W;
    request.levelOne = levelOneShown_ ? region_->effectiveWidth() : 0;
    request.levelOneFoldable = levelOneShown_ && DrawerLayout::isLevelOneFoldable(n);
    request.levelTwo = levelTwoShown_ ? l2Target : levelTwoTargetWidth_;
    request.levelTwoMin = levelTwoShown_ ? DrawerLayout::levelTwoMinWidth(n) : request.levelTwo;
    request.assistant = assistantOn ? DrawerLayout::assistantColumnWidth(W, l1ForBudget, l2Target) : 0;
    request.assistantFoldable = assistantShown_;
    // Never narrower than the chat panel's own header needs.
    request.assistantFloor = std::max(DrawerLayout::assistantPanelFloorWidth,
                                      chatPanel_ ? chatPanel_->minimumSizeHint().width() + 1.0 : 0.0);
    if (request.assistant > 0)
        request.assistant = std::max(request.assistant, request.assistantFloor);
    request.stageFloor = floor;
    // Whether the list must fold is judged at the width the window is about to grow to.
    // Regions on their way out count for nothing: their leaving must not fold the list.
    DrawerLayout::ColumnRequest planned = request;
    if (!levelTwoShown_)
        planned.levelTwo = planned.levelTwoMin = 0;
    if (!assistantShown_)
        planned.assistant = 0;
    const QWidget* top = window();
    if (top != this)
        planned.width = std::max(double(W), double(windowWidthAboutToBe(windowWidthNeeded(n)) - std::max(0, top->width() - W)));
    if (isVisible() && followFold(DrawerLayout::fitColumns(planned).levelOneFolded))
        return;
    if (collapsed)
        request.levelOne = DrawerLayout::l1CollapsedWidth;
    request.levelOneFoldable = false;
    const DrawerLayout::Columns columns = DrawerLayout::fitColumns(request);
    // The drawer narrows to what fits; a drag may widen it into the stage's room above its floor.
    if (levelOneShown_ && !collapsed)
        region_->setBounds(DrawerLayout::l1MinWidth,
                           std::max(DrawerLayout::l1MinWidth,
                                    std::min(DrawerLayout::l1MaxWidth,
                                             columns.levelOne + std::max(0.0, columns.stage - floor))));
    setAssistantFolded(assistantShown_ && columns.assistantFolded);

    rail_->setGeometry(0, 0, DrawerLayout::railWidth, H);
    int x = int(DrawerLayout::railWidth) + 1;  // and the rail's divider

    // First level.
    const int l1Full = collapsed ? int(DrawerLayout::l1CollapsedWidth) + 1 : region_->regionWidth();
    const int l1 = int(std::lround(l1Full * levelOnePresence_));
    levelOneHost_->setVisible(l1 > 0);
    levelOneHost_->setGeometry(x, 0, l1, H);
    (collapsed ? static_cast<QWidget*>(collapsedHost_) : region_)->setGeometry(l1 - l1Full, 0, l1Full, H);
    x += l1;

    // Second level, narrowed when the window is short of room.
    const int l2Full = int(std::lround(columns.levelTwo)) + 1;
    const int l2 = levelTwoTargetWidth_ > 0 ? int(std::lround(l2Full * levelTwoPresence_)) : 0;
    levelTwoHost_->setVisible(l2 > 0);
    levelTwoHost_->setGeometry(x, 0, l2, H);
    x += l2;

    // Assistant, from the trailing edge; never past it.
    const int room = std::max(0, W - x);
    const int aFull = std::min(int(std::lround(columns.assistant)) + 1, room);
    const int a = assistantShown_ || assistantPresence_ > 0 ? int(std::lround(aFull * assistantPresence_)) : 0;

    // Stage: what remains.
    const int stageWidth = std::max(0, room - a);
    stageHost_->setGeometry(x, 0, stageWidth, H);

    assistantHost_->setVisible(a > 0 && !assistantFolded_);
    assistantHost_->setGeometry(x + stageWidth, 0, aFull, H);
    assistantStrip_->setVisible(a > 0 && assistantFolded_);
    assistantStrip_->setGeometry(x + stageWidth, 0, aFull, H);

    // The inspector floats over the stage's leading edge, never past the stage's trailing edge.
    const int inspectorWidth = std::min(FixtureInspectorOverlay::panelWidth, stageWidth);
    const int inspectorOffset = int(std::lround((inspectorPresence_ - 1.0) * inspectorWidth));
    inspector_->setVisible(inspectorPresence_ > 0 && inspectorWidth > 0);
    inspector_->setGeometry(x + inspectorOffset, 0, inspectorWidth, H);
    // The stage's 2D canvas fits beside the inspector, not under it.
    if (auto* view = stageHost_->findChild<StageVisualizationView*>()) {
        const int covered = inspector_->isVisibleTo(this) ? x + inspectorOffset + inspectorWidth : 0;
        view->setCoveredLeading(covered > 0 ? covered - view->mapTo(this, QPoint(0, 0)).x() : 0);
    }

    auto* shortcuts = overlay(OverlayKind::keyboardShortcuts);
    if (shortcuts) {
        // The shortcut panel spans the drawer's full width at its bottom edge.
        const int height = std::min(shortcuts->sizeHint().height(), H);
        shortcuts->setGeometry(0, H - height, W, height);
    }
    auto* palette = overlay(OverlayKind::commandPalette);
    if (palette) {
        // The palette's backdrop covers the whole drawer; it places its panel itself.
        palette->setGeometry(0, 0, W, H);
    }
    raiseInOrder({inspector_, shortcuts, palette});
    // No update() here: this view paints only its size and the theme, and children that move
    // repaint what they uncover. A repaint of the whole drawer on every state change is a flush
    // of the whole window, which software OpenGL composition pays for in full.
    Q_EMIT layoutChanged();
}

void DrawerContainerView::resizeEvent(QResizeEvent*) {
    relayout();
}

bool DrawerContainerView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == stageHost_ && event->type() == QEvent::LayoutRequest)
        scheduleRefresh();
    return QWidget::eventFilter(watched, event);
}

void DrawerContainerView::setAssistantFolded(bool folded) {
    if (assistantFolded_ == folded)
        return;
    assistantFolded_ = folded;
    // The chat stays in its column (hidden) so that the conversation's view keeps its state.
    assistantHost_->setVisible(!folded && assistantShown_);
}

void DrawerContainerView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    scheduleWindowFit();
    QTimer::singleShot(0, this, [this] { holder_->drawerShown(); });
    monitor_->install();
}

void DrawerContainerView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    monitor_->remove();
    // Another screen takes the window: it gets back the width it had before this view grew it,
    // and no minimum of this view's.
    if (QWidget* top = window(); top != this && !event->spontaneous() && top->isVisible()) {
        if (grownFrom_ && grownTo_ && top->width() == *grownTo_) {
            top->resize(*grownFrom_, top->height());
            if (const auto back = windowPosBeforeGrowth())
                top->move(*back);
        }
        forgetGrowth();
        heldNeed_ = 0;
    }
}

void DrawerContainerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), themeColor(ColorToken::background));
    painter.fillRect(QRect(int(DrawerLayout::railWidth), 0, 1, height()), themeColor(ColorToken::divider));
}

}  // namespace velumbra
