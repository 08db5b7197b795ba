/*
 * Shows the scene programs either as a full list with sections, details and a player footer or as
 * a narrow rail of names, and turns clicks, menu entries and keys into playback, editing,
 * duplication and deletion. Programs, selection, open editor, sort order and playback state all
 * sit behind AppState. Actions write there, and the change signals that follow queue one rebuild,
 * which replaces the rows with fresh snapshots. While the full layout is visible, an
 * application-wide event filter handles the list keys. A switch away from unsaved edits is parked
 * until the discard question is answered.
 */
#include "show/programs/ui/scene_config_list_view.h"

#include "platform/user_defaults.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/programs/ui/scene_config_player_view.h"
#include "show/programs/model/scene_config.h"
#include "show/programs/ui/scene_list_rules.h"
#include "state/app_state.h"
#include "state/navigation.h"
#include "state/scene_config_sync_service.h"
#include "state/selection_manager.h"
#include "ui/alert_box.h"
#include "ui/icons.h"
#include "ui/key_focus.h"
#include "ui/plain_button.h"
#include "ui/wording.h"
#include "ui/theme.h"
#include "ui/themed_label.h"
#include "ui/view_factories.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

namespace velumbra {

namespace {

QString listText(const std::string& text) { return QString::fromStdString(text); }

// The token supplies the typeface; its own size and weight are overridden here, so callers choose
// both in pixels and weight steps.
QFont listFont(FontToken token, int pixels, QFont::Weight weight = QFont::Normal) {
    QFont font = BrandPalette::font(token);
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

ThemedLabel* listLabel(const QString& text, ColorToken color, int pixels, QWidget* parent,
                       QFont::Weight weight = QFont::Normal) {
    auto* label = new ThemedLabel(text, FontToken::body, color, parent);
    label->setFont(listFont(FontToken::body, pixels, weight));
    return label;
}

// The content must already have its layout when it comes in, since QScrollArea expects that before
// setWidget. From then on the scroll area owns the content. With the widget resizable and the
// horizontal bar off, rows take the width of the viewport and long lists scroll vertically.
QScrollArea* listScroll(QWidget* content, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    content->setParent(scroll);
    scroll->setWidget(content);
    return scroll;
}

bool listIsTextView(const QWidget* widget) {
    return KeyFocus::isTextEntry(widget);
}

// One program in the expanded list: name, status or summary and date, play/stop.
class ProgramRow : public QWidget {
public:
    // The three state flags are fixed at construction, so a row does not follow later changes. A
    // change of selection, editor or playback reaches the screen by a rebuild that makes a new
    // row.
    ProgramRow(SceneConfigListView& list, SceneConfig config, bool isExample, bool selected, bool active, bool running,
               QWidget* parent)
        : QWidget(parent), list_(list), config_(std::move(config)), isExample_(isExample), selected_(selected),
          active_(active), running_(running) {
        setObjectName(listText(config_.id));
        setAttribute(Qt::WA_Hover);
    }
    const SceneConfig& config() const { return config_; }
    bool isExample() const { return isExample_; }
    // The part of the row that reacts to a left click. rebuildExpanded() sets it after
    // construction, so it is null until then and mousePressEvent() has to check it.
    QWidget* left = nullptr;

protected:
    // A press counts as a tap only inside the left part; the margins and the gap before the play
    // button fall through to the default handling. The tap may change the selection or open an
    // editor, but the rebuild this causes waits for the event loop, so the row and its config_ are
    // still alive when the event is accepted.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && left && left->geometry().contains(event->position().toPoint())) {
            list_.handleRowTap(config_, isExample_, event->modifiers());
            event->accept();
            return;
        }
        QWidget::mousePressEvent(event);
    }
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // A one pixel pen is centred on its path, so the half pixel inset keeps the outline inside
        // the widget and on whole pixels.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        // One fill is drawn, in the order selected, active, running. A row that is both selected
        // and running gets the selection fill; its accent-coloured name and stop button still show
        // that it runs.
        if (selected_)
            p.fillPath(shape, themeColor(ColorToken::accent, 0.15));
        else if (active_)
            p.fillPath(shape, themeColor(ColorToken::accent, 0.10));
        else if (running_)
            p.fillPath(shape, themeColor(ColorToken::surfaceActive));
        if (selected_) {
            p.setPen(QPen(themeColor(ColorToken::accent, 0.4), 1));
            p.drawPath(shape);
        }
    }

private:
    // Rows sit inside the list view as its descendants, so the reference stays valid for the life
    // of a row.
    SceneConfigListView& list_;
    // A copy, because the catalog can change between a signal and the queued rebuild while this
    // row still takes clicks.
    SceneConfig config_;
    bool isExample_, selected_, active_, running_;
};

// One name in the collapsed rail.
class RailItem : public QWidget {
public:
    RailItem(SceneConfig config, bool active, bool running, bool hovered, std::function<void()> onClick,
             std::function<void(bool)> onHover, QWidget* parent)
        : QWidget(parent), config_(std::move(config)), active_(active), running_(running), hovered_(hovered),
          onClick_(std::move(onClick)), onHover_(std::move(onHover)) {
        setObjectName(listText(config_.id));
        setToolTip(listText(config_.name));
        setFont(listFont(FontToken::body, 9, active_ ? QFont::DemiBold : QFont::Normal));
        // The 8 pixels are the 4 above and 4 below the text that paintEvent() takes off again, so
        // a 12 pixel font height gives a 20 pixel item.
        setFixedHeight(QFontMetrics(font()).height() + 8);
    }
    QString text() const { return listText(config_.name); }

protected:
    void enterEvent(QEnterEvent*) override { onHover_(true); }
    void leaveEvent(QEvent*) override { onHover_(false); }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            auto click = onClick_;  // the click may rebuild the rail
            click();
        }
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(4, 0, -4, 0);
        QPainterPath shape;
        shape.addRoundedRect(box, 4, 4);
        if (active_)
            p.fillPath(shape, themeColor(ColorToken::accent, 0.10));
        else if (hovered_)
            p.fillPath(shape, themeColor(ColorToken::surfaceTertiary));
        // Text colour ranks running before active, while the fill above ranks active first. A
        // program that is both gets the active fill with accent text, and one that only runs is
        // marked by its text colour.
        p.setPen(running_  ? themeColor(ColorToken::accent)
                 : active_ ? themeColor(ColorToken::textPrimary)
                           : themeColor(ColorToken::textSecondary));
        p.setFont(font());
        // A rail 100 pixels wide leaves a box of 92 and 80 for the text. Longer names are cut with
        // an ellipsis at that width, and the tooltip holds the full name.
        const QRectF textBox = box.adjusted(6, 4, -6, -4);
        p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(font()).elidedText(text(), Qt::ElideRight, int(textBox.width())));
    }

private:
    SceneConfig config_;
    bool active_, running_, hovered_;
    std::function<void()> onClick_;
    std::function<void(bool)> onHover_;
};

}  // namespace

// ---------------------------------------------------------------------------------------

SceneConfigListView::SceneConfigListView(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
    // Both pages are built once here and stay. rebuild() picks the page and refills only list_ or
    // rail_, so the header, the player and the scroll areas survive every refresh.
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);

    // Expanded layout.
    expanded_ = new QWidget(this);
    auto* column = new QVBoxLayout(expanded_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 8, 12, 8);
    header->addWidget(listLabel(QStringLiteral("Scene Configs"), ColorToken::textPrimary, 14, expanded_, QFont::DemiBold));
    header->addStretch(1);
    auto* sort = new QToolButton(expanded_);
    sort->setObjectName(QStringLiteral("sortMenu"));
    sort->setAutoRaise(true);
    sort->setPopupMode(QToolButton::InstantPopup);
    sort->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    sort->setIcon(Icons::icon(QStringLiteral("arrow.up.arrow.down")));
    sort->setToolTip(QStringLiteral("Sort scenes"));
    auto* sortMenu = new QMenu(sort);
    // The menu is filled each time it opens, so the check mark matches the order stored at that
    // moment. clear() also deletes the old actions, which the menu owns, along with their
    // connections.
    connect(sortMenu, &QMenu::aboutToShow, this, [this, sortMenu] {
        sortMenu->clear();
        const auto current = scenelist::sortOrderFromRaw(sortOrder());
        for (auto order : scenelist::allSortOrders()) {
            QAction* action = sortMenu->addAction(scenelist::rawValue(order));
            action->setCheckable(true);
            action->setChecked(order == current);
            connect(action, &QAction::triggered, this, [this, order] { setSortOrder(scenelist::rawValue(order)); });
        }
    });
    sort->setMenu(sortMenu);
    header->addWidget(sort);
    auto* collapse = new PlainButton(QString(), QStringLiteral("sidebar.left"), ColorToken::textSecondary,
                                     FontToken::caption, expanded_);
    collapse->setSymbolSize(12);
    collapse->setToolTip(QStringLiteral("Collapse scene list"));
    connect(collapse, &QAbstractButton::clicked, this, [this] { setSceneListCollapsed(true); });
    collapseButton_ = collapse;
    header->addWidget(collapse);
    auto* add = new PlainButton(QString(), QStringLiteral("plus"), ColorToken::accent, FontToken::caption, expanded_);
    add->setSymbolSize(12);
    add->setToolTip(QStringLiteral("New Scene"));
    connect(add, &QAbstractButton::clicked, this, [this] { startNewScene(); });
    header->addWidget(add);
    column->addLayout(header);
    column->addWidget(new Divider(expanded_));
    // Made without a parent because listScroll() gives it one; the layout is set first, as
    // listScroll() needs. rail_ below follows the same steps.
    list_ = new QWidget;
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(8, 4, 8, 4);
    listLayout_->setSpacing(4);
    column->addWidget(listScroll(list_, expanded_), 1);
    // Holds the divider and the player together, so followPlayback() can show or hide both with
    // one call.
    foot_ = new QWidget(expanded_);
    auto* footLayout = new QVBoxLayout(foot_);
    footLayout->setContentsMargins(0, 0, 0, 0);
    footLayout->setSpacing(0);
    footLayout->addWidget(new Divider(foot_));
    auto* playerHost = new QWidget(foot_);
    auto* playerLayout = new QVBoxLayout(playerHost);
    playerLayout->setContentsMargins(8, 8, 8, 8);
    // The player's callbacks keep this plain pointer without checking its lifetime, so the
    // AppState has to outlive the view, as the state_ reference requires too.
    AppState* s = &state;
    player_ = new SceneConfigPlayerView(state.sceneConfigPlayback(), &state.lightingCoordinator(),
                                        [s] { s->pushLiveStateToCloud(); }, playerHost);
    player_->setActOnStage([s](std::function<void()> act) { s->whenStageIsBack(std::move(act)); });
    playerLayout->addWidget(player_);
    footLayout->addWidget(playerHost);
    column->addWidget(foot_);
    stack_->addWidget(expanded_);

    // Collapsed layout.
    collapsed_ = new QWidget(this);
    auto* railColumn = new QVBoxLayout(collapsed_);
    railColumn->setContentsMargins(0, 0, 0, 0);
    railColumn->setSpacing(0);
    auto* expand = new PlainButton(QString(), QStringLiteral("sidebar.left"), ColorToken::textSecondary,
                                   FontToken::caption, collapsed_);
    expand->setSymbolSize(12);
    expand->setFixedSize(28, 28);
    expand->setToolTip(QStringLiteral("Expand scene list"));
    connect(expand, &QAbstractButton::clicked, this, [this] { setSceneListCollapsed(false); });
    expandButton_ = expand;
    auto* expandRow = new QHBoxLayout;
    expandRow->setContentsMargins(0, 6, 0, 2);
    expandRow->addWidget(expand, 0, Qt::AlignHCenter);
    railColumn->addLayout(expandRow);
    railColumn->addWidget(new Divider(collapsed_));
    rail_ = new QWidget;
    railLayout_ = new QVBoxLayout(rail_);
    railLayout_->setContentsMargins(0, 4, 0, 4);
    railLayout_->setSpacing(2);
    railColumn->addWidget(listScroll(rail_, collapsed_), 1);
    stack_->addWidget(collapsed_);

    // Folds a burst of signals into one rebuild: if the active program, the step and the playing
    // flag change in one go, the first queues the timer and the others return early. The delay
    // also keeps a row's button from being replaced inside its own click handler. The flag is
    // cleared before rebuild(), so a signal raised during it queues another pass. With this view
    // as context, a pending call is dropped when the view goes.
    const auto queue = [this] {
        if (rebuildQueued_)
            return;
        rebuildQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            rebuildQueued_ = false;
            rebuild();
        });
    };
    connect(&state.sceneConfigSyncManager(), &SceneProgramCatalog::sceneConfigsChanged, this, queue);
    connect(&state.sceneConfigPlayback(), &SceneConfigPlaybackCoordinator::activeConfigIdChanged, this, queue);
    connect(&state.sceneConfigPlayback(), &SceneConfigPlaybackCoordinator::currentStepIndexChanged, this, queue);
    // The footer switches at once, while the rows wait for the queued rebuild.
    connect(&state.sceneConfigPlayback(), &SceneConfigPlaybackCoordinator::isPlayingChanged, this, [this, queue] {
        followPlayback();
        queue();
    });
    // Only the fields the list shows rebuild it (the selection manager also carries hovers).
    connect(&state.selectionManager(), &SelectionManager::changed, this, [this, queue] {
        // Packs what the list shows into one string to compare with the last one. With the full
        // layout, programs a and b selected and the editor on b, it starts "e|a|b#b", followed by
        // the section name or "-" for none. A new field that rows depend on has to be added here,
        // or its changes will not refresh them.
        const auto& sm = state_.selectionManager();
        std::string key = sm.isSceneListCollapsed() ? "c" : "e";
        for (const auto& id : sm.selectedSceneIds())
            key += "|" + id;
        if (const auto& l2 = sm.activeLevelTwo())
            if (const auto* editor = std::get_if<LevelTwoContent::SceneEditor>(&l2->value))
                key += "#" + editor->configId.value_or("(new)");
        key += sm.activeSection() ? rawValue(*sm.activeSection()) : "-";
        if (seenSelectionKey_ != key) {
            seenSelectionKey_ = key;
            queue();
        }
        // Runs on every change, also when the key is the same. It returns early if nothing
        // differs, and a collapse takes the key filter away without waiting for the queued
        // rebuild.
        updateKeyMonitor();
    });
    // The defaults report changes of other settings too, so only the sort key leads to a rebuild.
    connect(&state.defaults(), &UserDefaults::changed, this, [queue](const QString& key) {
        if (key == QLatin1String(scenelist::kSortOrderKey))
            queue();
    });
    connect(&Theme::shared(), &Theme::appearanceChanged, this, [this] { update(); });
    // The first fill happens directly, because no signal has fired yet to queue it.
    rebuild();
    followPlayback();
}

SceneConfigListView::~SceneConfigListView() {
    if (keyMonitorInstalled_)
        qApp->removeEventFilter(this);
}

// The stored value is the raw string that the sort menu also shows as its text. Changing that
// wording therefore changes the stored format, and values saved earlier would no longer match an
// order.
QString SceneConfigListView::sortOrder() const {
    return state_.defaults().string(QLatin1String(scenelist::kSortOrderKey)).value_or(QStringLiteral("Last Edited"));
}

// Only stores the value. The changed signal of the defaults queues the rebuild, so a change made
// elsewhere refreshes the list in the same way.
void SceneConfigListView::setSortOrder(const QString& raw) {
    state_.defaults().setValue(QLatin1String(scenelist::kSortOrderKey), raw);
}

// Compares the whole open panel with a scene editor for this id, so another kind of panel, no
// panel, or an editor on a new id not yet in the list marks no row.
bool SceneConfigListView::isActive(const SceneConfig& config) const {
    return state_.selectionManager().activeLevelTwo() == LevelTwoContent::sceneEditor(config.id);
}

// Means that the program is activated, which is not the same as playing. It can be true while
// isPlaying() is false, and then the row is marked but the footer stays hidden.
bool SceneConfigListView::isRunning(const SceneConfig& config) const {
    return state_.sceneConfigPlayback().activeConfigId() == config.id;
}

// The ids of the user's own programs in the order the "My Scenes" section shows them.
// handleRowTap() passes them on for Shift and Ctrl clicks, so this must filter and sort as
// rebuildExpanded() does, or a click would be worked out against an order the user does not see.
std::vector<std::string> SceneConfigListView::ownOrder() const {
    std::vector<SceneConfig> own;
    for (const auto& config : state_.sceneConfigSyncManager().sceneConfigs())
        if (!config.isBuiltIn)
            own.push_back(config);
    std::vector<std::string> ids;
    for (const auto& config : scenelist::sortedConfigs(std::move(own), sortOrder()))
        ids.push_back(config.id);
    return ids;
}

bool SceneConfigListView::isCollapsedLayout() const { return state_.selectionManager().isSceneListCollapsed(); }

// Asks whether the footer would show if the full page did, so the answer holds also while the rail
// is in front or the window is hidden.
bool SceneConfigListView::isPlayerShown() const { return foot_->isVisibleTo(expanded_); }

// Only the page in front is refilled; the other keeps its old widgets until it is shown again,
// since a change of layout comes through here as well.
void SceneConfigListView::rebuild() {
    const bool collapsed = isCollapsedLayout();
    stack_->setCurrentWidget(collapsed ? collapsed_ : expanded_);
    if (collapsed)
        rebuildCollapsed();
    else
        rebuildExpanded();
    updateKeyMonitor();
}

void SceneConfigListView::rebuildExpanded() {
    // takeAt() hands over the layout item, so it is deleted here. The widget is a separate object:
    // deleteLater() lets its running event handlers finish, and hide() keeps it from being painted
    // over the new rows until then. The stretch at the end has no widget, hence the check.
    while (QLayoutItem* item = listLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater(), widget->hide();
        delete item;
    }
    const auto& configs = state_.sceneConfigSyncManager().sceneConfigs();
    std::vector<SceneConfig> examples, mine;
    for (const auto& config : configs)
        (config.isBuiltIn ? examples : mine).push_back(config);
    const QString order = sortOrder();
    const auto& selected = state_.selectionManager().selectedSceneIds();
    const auto& playback = state_.sceneConfigPlayback();
    // An empty section adds nothing, not even its header. Rows are sorted within their section, so
    // examples stay above the user's programs in every sort order.
    const auto addSection = [&](const QString& title, const std::vector<SceneConfig>& section, bool isExample) {
        if (section.empty())
            return;
        auto* header = listLabel(title.toUpper(), ColorToken::textTertiary, 11, list_, QFont::DemiBold);
        header->setObjectName(QStringLiteral("sectionHeader"));
        header->setContentsMargins(4, 8, 4, 2);
        listLayout_->addWidget(header);
        for (const SceneConfig& config : scenelist::sortedConfigs(section, order)) {
            const bool running = isRunning(config);
            auto* row = new ProgramRow(*this, config, isExample, selected.count(config.id) > 0, isActive(config), running, list_);
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(8, 6, 8, 6);
            layout->setSpacing(8);
            // Covers the name and detail lines but not the play button, so pressing the button
            // neither selects the row nor opens the editor.
            row->left = new QWidget(row);
            auto* lines = new QVBoxLayout(row->left);
            lines->setContentsMargins(0, 0, 0, 0);
            lines->setSpacing(2);
            auto* name = listLabel(listText(config.name), running ? ColorToken::accent : ColorToken::textPrimary, 13, row->left);
            name->setObjectName(QStringLiteral("name"));
            lines->addWidget(name);
            const auto addDetail = [&](const QString& text, ColorToken color) {
                auto* label = listLabel(text, color, 11, row->left);
                label->setObjectName(QStringLiteral("detail"));
                lines->addWidget(label);
            };
            if (running) {
                if (const SceneStep* step = playback.currentStep()) {
                    // The step index counts from zero and the text from one: index 0 of 5 steps
                    // reads "Step 1/5", and with a step named Intro "Step 1/5 · Intro".
                    QString text = QStringLiteral("Step %1/%2").arg(playback.currentStepIndex() + 1).arg(config.steps.size());
                    if (step->name && !step->name->empty())
                        text += QStringLiteral(" · ") + listText(*step->name);
                    addDetail(text, ColorToken::accent);
                } else {
                    // The program is activated but has no current step.
                    addDetail(QStringLiteral("Ready — press GO"), ColorToken::textSecondary);
                }
            } else {
                addDetail(countedNoun(qsizetype(config.steps.size()), QStringLiteral("step"), QStringLiteral("steps")) +
                              QStringLiteral(" · ") +
                              countedNoun(qsizetype(config.fixtures.size()), QStringLiteral("fixture"),
                                          QStringLiteral("fixtures")),
                          ColorToken::textTertiary);
                // The date follows the sort order: sorting by creation shows createdAt, and any
                // other order shows updatedAt.
                const double date = order == scenelist::rawValue(scenelist::SortOrder::created) ? config.createdAt
                                                                                                 : config.updatedAt;
                addDetail(scenelist::dateLabelPrefix(order) + scenelist::relativeTime(date, state_.now()),
                          ColorToken::textTertiary);
            }
            layout->addWidget(row->left, 1);
            auto* play = new PlainButton(QString(), running ? QStringLiteral("stop.fill") : QStringLiteral("play.fill"),
                                         running ? ColorToken::danger : ColorToken::success, FontToken::caption, row);
            play->setObjectName(QStringLiteral("playButton"));
            play->setSymbolSize(10);
            play->setFixedSize(28, 28);
            const std::string id = config.id;
            // The click captures the id and not the config, which is gone once the loop ends. The
            // running flag is the state the button was drawn with, so the click does what the icon
            // promised.
            connect(play, &QAbstractButton::clicked, this, [this, id, running] {
                // Looks the program up again so that playback uses its latest content, and passes
                // a copy because the action may change the catalog the pointer leads into. If the
                // program has been removed meanwhile, a stop still works and a play does nothing.
                if (const SceneConfig* c = state_.sceneConfigSyncManager().config(id))
                    togglePlayback(SceneConfig(*c), running);
                else if (running)
                    stopPlayback();
            });
            layout->addWidget(play);
            listLayout_->addWidget(row);
        }
    };
    addSection(QStringLiteral("Examples"), examples, true);
    addSection(QStringLiteral("My Scenes"), mine, false);
    // Tests the full set, so a user with examples but no programs of their own sees the examples
    // and no message.
    if (configs.empty()) {
        auto* empty = new QWidget(list_);
        auto* emptyLayout = new QVBoxLayout(empty);
        emptyLayout->setContentsMargins(0, 40, 0, 40);
        emptyLayout->setSpacing(8);
        auto* symbol = new QLabel(empty);
        symbol->setPixmap(Icons::pixmap(QStringLiteral("theatermasks"), 24, themeColor(ColorToken::textTertiary),
                                        devicePixelRatioF()));
        symbol->setAlignment(Qt::AlignCenter);
        emptyLayout->addWidget(symbol);
        auto* text = listLabel(QStringLiteral("No scene configs yet"), ColorToken::textTertiary, 11, empty);
        text->setObjectName(QStringLiteral("emptyState"));
        text->setAlignment(Qt::AlignCenter);
        emptyLayout->addWidget(text);
        listLayout_->addWidget(empty);
    }
    // Takes up the spare height so that a short list stays at the top.
    listLayout_->addStretch(1);
}

void SceneConfigListView::rebuildCollapsed() {
    while (QLayoutItem* item = railLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater(), widget->hide();
        delete item;
    }
    // The rail keeps the order of the catalog, without sections and without the chosen sort order.
    for (const SceneConfig& config : state_.sceneConfigSyncManager().sceneConfigs()) {
        const std::string id = config.id;
        // As with the play button, the click keeps only the id and looks the program up again; one
        // that has been removed opens nothing.
        auto* item = new RailItem(
            config, isActive(config), isRunning(config), hoveredConfigId_ == id,
            [this, id] {
                if (const SceneConfig* c = state_.sceneConfigSyncManager().config(id))
                    openConfig(SceneConfig(*c));
            },
            [this, id](bool inside) {
                hoveredConfigId_ = inside ? std::optional<std::string>(id) : std::nullopt;
                for (auto* other : rail_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                    other->update();
            },
            rail_);
        railLayout_->addWidget(item);
    }
    railLayout_->addStretch(1);
}

// Reads the widgets and not the catalog, so it gives what the last rebuild put on screen; a change
// still waiting in the queue is not in it.
QStringList SceneConfigListView::listedTexts() const {
    QStringList texts;
    if (isCollapsedLayout()) {
        for (int i = 0; i < railLayout_->count(); ++i)
            if (auto* item = dynamic_cast<RailItem*>(railLayout_->itemAt(i)->widget()))
                texts << item->text();
        return texts;
    }
    for (int i = 0; i < listLayout_->count(); ++i) {
        QWidget* widget = listLayout_->itemAt(i)->widget();
        if (!widget)
            continue;
        // The order of the tests matters by widget kind: section headers are labels placed
        // directly in the layout, rows hold a child called "name", and the empty message is a
        // child of its own box. Headers come out in capitals, such as "MY SCENES".
        if (auto* label = qobject_cast<QLabel*>(widget))
            texts << label->text();
        else if (auto* name = widget->findChild<QLabel*>(QStringLiteral("name")))
            texts << name->text();
        else if (auto* empty = widget->findChild<QLabel*>(QStringLiteral("emptyState")))
            texts << empty->text();
    }
    return texts;
}

// Searches the layout and not the child widgets, because rows replaced by a rebuild can remain
// children until their delayed deletion. The result is valid until the next rebuild; null means
// there is no such row.
QWidget* SceneConfigListView::rowWidget(const std::string& configId) const {
    for (int i = 0; i < listLayout_->count(); ++i)
        if (auto* row = dynamic_cast<ProgramRow*>(listLayout_->itemAt(i)->widget()); row && row->config().id == configId)
            return row;
    return nullptr;
}

// Matches the object name, which the RailItem constructor sets to the program id.
QWidget* SceneConfigListView::railItem(const std::string& configId) const {
    for (int i = 0; i < railLayout_->count(); ++i)
        if (QWidget* w = railLayout_->itemAt(i)->widget(); w && w->objectName() == listText(configId))
            return w;
    return nullptr;
}

// A running program gives one text, its step or the ready message. Any other gives two, the counts
// and then the date. An unknown id gives an empty list.
QStringList SceneConfigListView::rowDetailTexts(const std::string& configId) const {
    QStringList texts;
    if (QWidget* row = rowWidget(configId))
        for (auto* label : row->findChildren<QLabel*>(QStringLiteral("detail")))
            texts << label->text();
    return texts;
}

// contextMenuEvent() takes its delete entry from here but adds the first three itself, so those
// three have to stay the same in both places.
QStringList SceneConfigListView::contextMenuTexts(const std::string& configId) const {
    auto* row = dynamic_cast<ProgramRow*>(rowWidget(configId));
    if (!row)
        return {};
    QStringList texts{QStringLiteral("Play"), QStringLiteral("Edit"), QStringLiteral("Duplicate")};
    // No title means that the menu has no delete entry for this row.
    if (auto title = scenelist::deleteMenuTitle(state_.selectionManager().selectedSceneIds(), configId, row->isExample()))
        texts << *title;
    return texts;
}

void ProgramRow::contextMenuEvent(QContextMenuEvent* event) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The actions hold the view and a copy of the config, with the view as receiver, so they do
    // not touch the row when they run.
    SceneConfigListView* list = &list_;
    const SceneConfig config = config_;
    QObject::connect(menu->addAction(QStringLiteral("Play")), &QAction::triggered, list, [list, config] { list->playConfig(config); });
    QObject::connect(menu->addAction(QStringLiteral("Edit")), &QAction::triggered, list, [list, config] { list->openConfig(config); });
    QObject::connect(menu->addAction(QStringLiteral("Duplicate")), &QAction::triggered, list,
                     [list, config] { list->duplicateConfig(config); });
    const QStringList texts = list->contextMenuTexts(config.id);
    // Three texts are the fixed entries; a fourth is the delete title.
    if (texts.size() > 3) {
        menu->addSeparator();
        // A plain "Delete" is for this row alone. Any other title speaks for the selection, and
        // requestDelete() then leaves the selection as it is.
        const bool countForm = texts.back() != QLatin1String("Delete");
        QObject::connect(menu->addAction(texts.back()), &QAction::triggered, list, [list, config, countForm] {
            list->requestDelete(config.id, countForm);
        });
    }
    // popup() returns at once, so the menu cannot live on the stack; it deletes itself when it
    // closes.
    menu->popup(event->globalPos());
}

// The confirmation and the deletion both work on the selection. To delete a single row, that row
// must first become the selection, or the programs selected before would be deleted in its place.
void SceneConfigListView::requestDelete(const std::string& configId, bool wholeSelection) {
    if (!wholeSelection)
        state_.selectionManager().setSelectedSceneIds({configId});
    showDeleteConfirmation();
}

void SceneConfigListView::openLevelTwo(std::optional<std::string> configId) {
    // The drawer moves the panel in with the snappy spring.
    state_.selectionManager().setActiveLevelTwo(LevelTwoContent::sceneEditor(std::move(configId)));
}

void SceneConfigListView::openConfig(const SceneConfig& config) {
    if (isActive(config))
        return;
    // Opening a program to edit it leaves the show alone: a running program or cue plays on,
    // and the editor says that its preview waits for it.
    if (state_.selectionManager().isSceneEditorDirty()) {
        // An optional inside an optional: the outer one says that a switch is waiting, the inner
        // one names the program to open. The explicit inner type keeps the two levels apart.
        pendingSwitch_ = std::optional<std::string>(config.id);
        showDiscardAlert();
        return;
    }
    openLevelTwo(config.id);
}

void SceneConfigListView::startNewScene() {
    // An id of its own, so a new scene opens also while the editor shows one "+" opened.
    const std::string fresh = newSceneProgramId();
    if (state_.selectionManager().isSceneEditorDirty()) {
        pendingSwitch_ = std::optional<std::string>(fresh);
        showDiscardAlert();
        return;
    }
    openLevelTwo(fresh);
}

// Only writes the shared state. The page changes when the selection manager reports it, so a
// collapse set from elsewhere takes the same path.
void SceneConfigListView::setSceneListCollapsed(bool collapsed) {
    state_.selectionManager().setSceneListCollapsed(collapsed);
}

// One question at a time. If another switch is requested while the box is open, the caller has
// already replaced pendingSwitch_, so confirming goes to the latest target. open() does not block;
// the answer arrives through buttonClicked.
void SceneConfigListView::showDiscardAlert() {
    if (discardAlert_)
        return;
    const DiscardQuestion question = makeDiscardQuestion(this);
    QMessageBox* box = question.box;
    QAbstractButton* discard = question.discard;
    // Any button other than discard keeps the edits and drops the waiting switch.
    connect(box, &QMessageBox::buttonClicked, this, [this, discard](QAbstractButton* button) {
        if (button == discard)
            confirmDiscardAndSwitch();
        else
            cancelPendingSwitch();
    });
    discardAlert_ = box;
    box->open();
}

void SceneConfigListView::confirmDiscardAndSwitch() {
    // Removes the outer level: a waiting id comes out as that id, and nothing waiting comes out as
    // no id.
    const auto pending = pendingSwitch_.value_or(std::nullopt);
    // The edits are given up here, so the flag goes before the switch. While it is set,
    // openConfig() and startNewScene() ask again.
    state_.selectionManager().setSceneEditorDirty(false);
    openLevelTwo(pending);
    pendingSwitch_.reset();
}

void SceneConfigListView::cancelPendingSwitch() { pendingSwitch_.reset(); }

// The stop may have to wait until the stage is back, so the callback holds a QPointer and does
// nothing if the state has gone by then. The cloud push goes through the event loop once more, so
// it runs after the handlers that deactivate() calls directly and sends the state they leave
// behind.
void SceneConfigListView::stopPlayback() {
    QPointer<AppState> target(&state_);
    state_.whenStageIsBack([target] {
        if (!target)
            return;
        target->sceneConfigPlayback().deactivate();
        QMetaObject::invokeMethod(
            target.data(),
            [target] {
                if (target)
                    target->pushLiveStateToCloud();
            },
            Qt::QueuedConnection);
    });
}

void SceneConfigListView::handleRowTap(const SceneConfig& config, bool isExample, Qt::KeyboardModifiers modifiers) {
    auto& sm = state_.selectionManager();
    // rowTap() decides without changing anything: from the old selection, the last clicked id, the
    // modifiers and the visible order it returns the new selection, the new anchor and whether to
    // open the editor.
    const auto result = scenelist::rowTap({sm.selectedSceneIds(), sm.lastClickedSceneId()}, config.id, isExample,
                                          modifiers.testFlag(Qt::ShiftModifier), modifiers.testFlag(Qt::ControlModifier),
                                          ownOrder());
    sm.setLastClickedSceneId(result.selection.anchor);
    sm.setSelectedSceneIds(result.selection.ids);
    // Opening comes last, so the new selection stands even if openConfig() stops to ask about
    // unsaved edits.
    if (result.open)
        openConfig(config);
}

void SceneConfigListView::togglePlayback(const SceneConfig& config, bool running) {
    if (running)
        stopPlayback();
    else
        playConfig(config);
}

void SceneConfigListView::playConfig(const SceneConfig& config) {
    // Activation plays the first step itself; a GO here would start at the second. The undo
    // state is the look it replaces, so only a program that will play takes one. A press made
    // while a relaunch or a switch brings the show's look back plays once its owner is back,
    // as every stage action of the window does: played first, the restore would paint over it.
    if (!state_.showProgram(config.id))
        return;
    QPointer<AppState> target(&state_);
    state_.playPickedProgramWhenStageIsBack(config.id, config.name, [target] {
        if (target)
            target->lightingCoordinator().saveUndoState();
    });
}

void SceneConfigListView::duplicateConfig(const SceneConfig& config) {
    // The copy gets a new UUID in capitals and without braces, so saving it adds a program and
    // does not overwrite the source.
    const auto copy = scenelist::duplicated(config, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(),
                                            state_.now());
    QPointer<AppState> target(&state_);
    // Saves from the event loop, after the menu action has returned. The copy is captured by
    // value, so later changes to the source do not affect it.
    QMetaObject::invokeMethod(
        &state_,
        [target, copy] {
            if (target)
                target->saveSceneConfig(copy);
        },
        Qt::QueuedConnection);
}

void SceneConfigListView::deleteConfigs(const std::set<std::string>& ids) {
    auto& playback = state_.sceneConfigPlayback();
    // A program that is active is deactivated before its deletion is requested, so playback does
    // not go on with a program that is being removed.
    for (const auto& id : ids) {
        if (playback.activeConfigId() == id)
            playback.deactivate();
        state_.deleteSceneConfig(id);  // runs later on the main thread
    }
    auto& sm = state_.selectionManager();
    // Closes the editor if it shows one of the deleted programs. An editor without an id, or on
    // another program, stays open.
    if (const auto& l2 = sm.activeLevelTwo())
        if (const auto* editor = std::get_if<LevelTwoContent::SceneEditor>(&l2->value))
            if (editor->configId && ids.count(*editor->configId))
                sm.setActiveLevelTwo(std::nullopt);
    // Has to stay last: the confirmation passes the selection itself as ids, so clearing it
    // earlier could empty the set while it is still being read.
    sm.setSelectedSceneIds({});
}

void SceneConfigListView::showDeleteConfirmation() {
    // Does nothing while a confirmation is open or the rail is shown, where the selection is not
    // visible. The second test matters because the key path calls this through a timer, and the
    // layout may have changed by then.
    if (deleteConfirmation_ || isCollapsedLayout())
        return;
    const auto& selected = state_.selectionManager().selectedSceneIds();
    const Confirmation question =
        makeConfirmation(this, scenelist::deleteConfirmationTitle(selected.size()),
                         scenelist::deleteConfirmationMessage(selected, state_.sceneConfigSyncManager().sceneConfigs()),
                         QStringLiteral("Delete"), QMessageBox::NoIcon);
    QMessageBox* box = question.box;
    QAbstractButton* confirm = question.confirm;
    box->setObjectName(QStringLiteral("deleteConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton* button) {
        if (button == confirm)
            deleteConfigs(state_.selectionManager().selectedSceneIds());
    });
    deleteConfirmation_ = box;
    box->open();
}

// Follows isPlaying() and not the active program, so a program that is ready but not started shows
// no footer.
void SceneConfigListView::followPlayback() { foot_->setVisible(state_.sceneConfigPlayback().isPlaying()); }

// Key events go to the widget with the focus, which may be anywhere in the window, so the filter
// sits on the application. It is installed only while the full list is visible, so Delete cannot
// act on a list the user does not see. The flag keeps installing and removing in pairs, however
// often this is called.
void SceneConfigListView::updateKeyMonitor() {
    const bool wanted = isVisible() && !isCollapsedLayout();
    if (wanted == keyMonitorInstalled_)
        return;
    if (wanted)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
    keyMonitorInstalled_ = wanted;
}

// Visibility has already changed when the show and hide events arrive, so updateKeyMonitor() can
// rely on isVisible() in both.
void SceneConfigListView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateKeyMonitor();
}

void SceneConfigListView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateKeyMonitor();
}

// Qt sends a key first as ShortcutOverride and then as KeyPress, and both pass the same tests
// here. Returning false lets the event go on to its widget; returning true ends it.
bool SceneConfigListView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // Keys belong to a text field, a modal dialog or an open menu first; otherwise Delete in a
    // name field would ask to delete programs.
    if (listIsTextView(KeyFocus::keyTarget(watched)) || QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return false;
    if (state_.selectionManager().activeSection() != SidebarSection::scenes)
        return false;
    scenelist::ListKey which = scenelist::ListKey::other;
    // Keys on the number pad carry their own modifier. Without removing it, Delete on the pad
    // would fail the test for no modifiers.
    const auto mods = key->modifiers() & ~Qt::KeypadModifier;
    // Delete and Escape need bare keys, so Ctrl+Delete stays "other". Ctrl+A only tests for Ctrl,
    // so it also matches with Shift held. Escape is left alone while the stage settings panel is
    // open.
    if ((key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete) && mods == Qt::NoModifier)
        which = scenelist::ListKey::deleteKey;
    else if (key->key() == Qt::Key_A && mods.testFlag(Qt::ControlModifier))
        which = scenelist::ListKey::selectAll;
    else if (key->key() == Qt::Key_Escape && mods == Qt::NoModifier &&
             !state_.flag(AppState::Flag::showStageSettingsPanel))
        which = scenelist::ListKey::escape;
    const auto result = scenelist::handleListKey(which, state_.selectionManager().selectedSceneIds(),
                                                 state_.sceneConfigSyncManager().sceneConfigs());
    if (!result.consumed)
        return false;
    // The key is only claimed at this stage. The selection and the confirmation wait for the key
    // press that follows, so one stroke does not act twice.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();  // keeps the key from any shortcut, so it arrives as a key press
        return true;
    }
    if (result.selection)
        state_.selectionManager().setSelectedSceneIds(*result.selection);
    // Waits for the event loop, so the filter has returned before the dialog opens.
    if (result.confirmDelete)
        QTimer::singleShot(0, this, [this] { showDeleteConfirmation(); });
    return true;
}

void SceneConfigListView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), themeColor(ColorToken::surface));
}

}  // namespace velumbra

// Makes this view the page of the scenes section. The factory returns a new view on each call, and
// the parent it is given owns it.
VELUMBRA_REGISTER_VIEWS([](velumbra::ViewFactories& f) {
    f.registerSection(velumbra::SidebarSection::scenes, [](velumbra::AppState& state, QWidget* parent) -> QWidget* {
        return new velumbra::SceneConfigListView(state, parent);
    });
});
