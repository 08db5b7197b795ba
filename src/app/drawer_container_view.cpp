#include "app/drawer_container_view.h"
#include "state/app_state_stage.h"

#include "app/fixture_inspector_overlay.h"
#include "app/keyboard_shortcut_monitor.h"
#include "app/resizable_l1_region.h"
#include "app/scene_chat_view_model_holder.h"
#include "app/sidebar_navigation_view.h"
#include "ui/widget_stacking.h"
#include "ui/motion.h"
#include "ui/theme.h"
#include "platform/user_defaults.h"
#include "show/console/virtual_console_store.h"
#include "state/app_state.h"

#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace velumbra {

namespace {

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

void DrawerContainerView::holdShownRegions(const DrawerLayout::Navigation& n) {
    // What is shown, once it has yielded, sets the window's minimum width, as far as the screen
    // allows; a window narrower than that grows. Set on the window itself: the views between it
    // and the drawer would lay a wider drawer out past the window's edge instead.
    QWidget* top = window();
    const int around = top == this ? 0 : std::max(0, top->width() - width());
    int required = int(std::ceil(DrawerLayout::minimumWidth(n, levelOneShown_, levelTwoShown_, assistantShown_))) + around;
    if (QScreen* shown = top->screen())
        required = std::min(required, shown->availableGeometry().width());
    if (top->minimumWidth() != required)
        top->setMinimumWidth(required);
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
    holdShownRegions(n);
    region_->setBounds(DrawerLayout::l1MinWidth, DrawerLayout::levelOneMaxWidth(W, l2Target, assistantShown_));
    const bool collapsed = DrawerLayout::isLevelOneCollapsed(n);

    // The columns as they fit: asked for with the list unfolded first, to learn whether it
    // must fold. A fold changes the state, whose refresh has laid everything out again.
    const bool assistantOn = assistantShown_ || assistantPresence_ > 0;
    double l1ForBudget = 0;
    if (levelOneShown_)
        l1ForBudget = collapsed ? DrawerLayout::l1CollapsedWidth : l1ExpandedWidth();
    DrawerLayout::ColumnRequest request;
    request.width = W;
    request.levelOne = levelOneShown_ ? region_->effectiveWidth() : 0;
    request.levelOneFoldable = levelOneShown_ && DrawerLayout::isLevelOneFoldable(n);
    request.levelTwo = levelTwoShown_ ? l2Target : levelTwoTargetWidth_;
    request.levelTwoMin = levelTwoShown_ ? DrawerLayout::levelTwoMinWidth(n) : request.levelTwo;
    request.assistant = assistantOn ? DrawerLayout::assistantColumnWidth(W, l1ForBudget, l2Target) : 0;
    if (isVisible() && followFold(DrawerLayout::fitColumns(request).levelOneFolded))
        return;
    if (collapsed)
        request.levelOne = DrawerLayout::l1CollapsedWidth;
    request.levelOneFoldable = false;
    const DrawerLayout::Columns columns = DrawerLayout::fitColumns(request);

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

    assistantHost_->setVisible(a > 0);
    assistantHost_->setGeometry(x + stageWidth, 0, aFull, H);

    // The inspector floats over the stage's leading edge.
    const int inspectorOffset = int(std::lround((inspectorPresence_ - 1.0) * FixtureInspectorOverlay::panelWidth));
    inspector_->setVisible(inspectorPresence_ > 0);
    inspector_->setGeometry(x + inspectorOffset, 0, FixtureInspectorOverlay::panelWidth, H);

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

void DrawerContainerView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QTimer::singleShot(0, this, [this] { holder_->drawerShown(); });
    monitor_->install();
}

void DrawerContainerView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    monitor_->remove();
}

void DrawerContainerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), themeColor(ColorToken::background));
    painter.fillRect(QRect(int(DrawerLayout::railWidth), 0, 1, height()), themeColor(ColorToken::divider));
}

}  // namespace velumbra
