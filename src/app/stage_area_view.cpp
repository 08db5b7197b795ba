/*
 * Stacks the stage, a timeline dock, the console and a one-fixture test stage in one area and
 * decides which of them show. State, selection and test signals run refresh(), which derives
 * content_ from the navigation, builds the dock and console on first need, sets visibility and
 * lays out the children. refreshStageInputs() gives the stage its values and the callbacks that
 * write back to the state, while engine snapshots take a throttled path of their own through
 * followSnapshot(). The settings panel follows a state flag: buttons and the event monitor change
 * the flag, and updatePanel() creates or deletes the panel.
 */
#include "app/stage_area_view.h"

#include "app/drawer_layout.h"
#include "app/stage_scene_content.h"
#include "ui/widget_stacking.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/view_factories.h"
#include "platform/change_throttle.h"
#include "platform/user_defaults.h"
#include "stage/layout/layout_coordinator.h"
#include "stage/layout/ui/stage_settings_floating_panel.h"
#include "stage/visualization/visualization_engine.h"
#include "show/console/ui/console_view_context.h"
#include "show/console/ui/controllers_section_view.h"
#include "show/console/ui/vc_stage_preview.h"
#include "show/timeline/ui/show_timeline_dock_view.h"
#include "state/app_state.h"
#include "state/app_state_stage.h"
#include "state/navigation.h"
#include "state/semantic_test_state.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

namespace velumbra {

namespace {

// One factory for the whole process, built on first use, so it can be set before any view exists.
// An empty function means the built-in dock.
std::function<QWidget*(AppState&, QWidget*)>& timelineDockFactory() {
    static std::function<QWidget*(AppState&, QWidget*)> factory;
    return factory;
}

// Alpha is written on QColor's 0 to 255 scale, as in rgba(0,0,0,128) for a half-transparent black.
QString rgba(const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// The Stage button (filled while its panel is open) and the Assistant pill.
void styleControls(QPushButton* stageButton, QPushButton* pill, bool open) {
    const Theme& theme = Theme::shared();
    const QColor fill = open ? theme.color(ColorToken::surfaceActive) : theme.color(ColorToken::surface, 0.88);
    const QColor text = theme.color(open ? ColorToken::textPrimary : ColorToken::textSecondary);
    const QString border = rgba(theme.color(ColorToken::border));
    stageButton->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; "
                                              "border-radius: 8px; padding: 7px 10px; font-size: 11pt; font-weight: 600; }")
                                   .arg(rgba(fill), rgba(text), border));
    // The icon is a pixmap drawn in a fixed colour and doesn't follow the style sheet, so it has
    // to be drawn again whenever the panel opens or closes or the theme changes.
    stageButton->setIcon(QIcon(Icons::pixmap(QStringLiteral("slider.horizontal.3"), 12, text, stageButton->devicePixelRatioF())));
    const QColor primary = theme.color(ColorToken::textPrimary);
    pill->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; "
                                       "border-radius: 15px; padding: 8px 12px; font-size: 11pt; font-weight: 600; }")
                            .arg(rgba(theme.color(ColorToken::surface, 0.92)), rgba(primary), border));
    pill->setIcon(QIcon(Icons::pixmap(QStringLiteral("sparkles"), 12, primary, pill->devicePixelRatioF())));
}

// Presses in such windows, for example a menu or dialog opened from the panel, don't count as
// presses outside it.
bool isPanelTypeWindow(const QWidget* window) {
    const Qt::WindowType type = window->windowType();
    return type == Qt::Tool || type == Qt::Dialog || type == Qt::Popup;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Hit regions and the monitor

void StageSettingsHitRegions::add(QWidget* view) {
    // Dropping dead entries first keeps the list from growing as panels come and go. A view
    // already in the list is not added twice.
    prune();
    if (std::find(boxes_.begin(), boxes_.end(), view) == boxes_.end())
        boxes_.emplace_back(view);
}

void StageSettingsHitRegions::prune() {
    boxes_.erase(std::remove_if(boxes_.begin(), boxes_.end(), [](const QPointer<QWidget>& v) { return v.isNull(); }),
                 boxes_.end());
}

// A region counts only while it is visible and in the window that was pressed. The point is mapped
// into the view's own coordinates: for a view whose corner is at (100, 500) on screen, a press at
// (120, 510) becomes (20, 10) and is tested against its rect.
bool StageSettingsHitRegions::contains(QWidget* window, QPoint globalPoint) const {
    for (const auto& view : boxes_) {
        if (!view || !view->isVisible() || view->window() != window)
            continue;
        if (view->rect().contains(view->mapFromGlobal(globalPoint)))
            return true;
    }
    return false;
}

StageSettingsMonitor::StageSettingsMonitor(const StageSettingsHitRegions& regions, std::function<void()> close,
                                           QObject* parent, std::function<bool()> escapeTaken)
    : QObject(parent), regions_(regions), close_(std::move(close)), escapeTaken_(std::move(escapeTaken)) {}

StageSettingsMonitor::~StageSettingsMonitor() {
    remove();
}

void StageSettingsMonitor::install() {
    // Removing first makes a repeated call harmless, and puts the filter in front again, since Qt
    // asks the most recently installed filter first.
    remove();
    qApp->installEventFilter(this);
    installed_ = true;
}

void StageSettingsMonitor::remove() {
    if (!installed_)
        return;
    qApp->removeEventFilter(this);
    installed_ = false;
}

// Returning true swallows the event and false lets it go on. A handled Escape is swallowed, while
// a mouse press always goes on to its widget, even when it closes the panel.
bool StageSettingsMonitor::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        // Once per key: the application filter sees the event for every receiver it passes.
        if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape)
            return false;
        // Something above the panel wants this Escape, here the shortcut overlay or the command
        // palette. The key passes through and the panel stays open.
        if (escapeTaken_ && escapeTaken_())
            return false;
        // Closing clears the panel flag, and updatePanel() then calls remove(), so the filter may
        // already be uninstalled when this call returns. Nothing after it relies on installed_.
        close_();
        return true;
    }
    if (event->type() != QEvent::MouseButtonPress)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton && mouse->button() != Qt::RightButton)
        return false;
    // Only the press as it reaches a widget (not its window handle).
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget)
        return false;
    QWidget* window = widget->window();
    if (!window || isPanelTypeWindow(window))
        return false;
    // A press inside a registered region belongs to the panel or its button. Without this test the
    // Stage button's press would close the panel and its click would open it again.
    if (regions_.contains(window, mouse->globalPosition().toPoint()))
        return false;
    close_();
    return false;
}

// ---------------------------------------------------------------------------------------
// The stage area

void StageAreaView::setTimelineDockFactory(std::function<QWidget*(AppState&, QWidget*)> factory) {
    // Read when a view first needs its dock, so a view that already has one keeps it. Setting an
    // empty function brings the built-in dock back for later ones.
    timelineDockFactory() = std::move(factory);
}

StageAreaView::StageAreaView(AppState& state, UserDefaults* defaults, QWidget* parent, StageSceneFactory sceneFactory,
                             std::shared_ptr<DelayedTaskScheduler> scheduler)
    : QWidget(parent), state_(state), defaults_(defaults ? *defaults : UserDefaults::standard()),
      sceneFactory_(sceneFactory) {
    setObjectName(QStringLiteral("stageAreaView"));
    AppStageState& stage = state_.stage();

    // A missing or unrecognised stored value leaves initialViewMode at its default.
    StageVisualizationInputs inputs;
    // The 2D/3D choice of the last session.
    if (const auto kept = defaults_.string(QString::fromLatin1(viewModeKey)))
        if (const auto mode = StageViewModes::fromRawValue(kept->toStdString()))
            inputs.initialViewMode = *mode;
    // Moving the parameter is fine here because sceneFactory_ was copied from it in the
    // initialiser list; refreshTestStage() needs that copy for each test stage it builds.
    stageView_ = new StageVisualizationView(std::move(inputs), this, {}, std::move(sceneFactory));
    connect(stageView_, &StageVisualizationView::viewModeChosen, this, [this](StageViewMode mode) {
        defaults_.setValue(QString::fromLatin1(viewModeKey), QString::fromLatin1(StageViewModes::rawValue(mode)));
    });
    refreshStageInputs();
    // While the output is held, the stage is shown without its rig. refresh() brings the rig in
    // once the hold ends.
    awaitingLook_ = state_.isOutputHeld();
    stageView_->setRigShown(!awaitingLook_);

    dockHandle_ = new QWidget(this);
    dockHandle_->setObjectName(QStringLiteral("timelineDockHandle"));
    dockHandle_->setCursor(Qt::SizeVerCursor);
    // The handle is a plain widget without mouse handling of its own; the drag is followed in this
    // view's eventFilter().
    dockHandle_->installEventFilter(this);
    dockHost_ = new QWidget(this);
    dockHost_->setObjectName(QStringLiteral("timelineDock"));

    emptyTestLabel_ = new QLabel(QStringLiteral("Select a fixture to test"), this);
    emptyTestLabel_->setAlignment(Qt::AlignCenter);
    QFont font = emptyTestLabel_->font();
    font.setPointSizeF(14);
    font.setWeight(QFont::DemiBold);
    emptyTestLabel_->setFont(font);

    stageButton_ = new QPushButton(QStringLiteral("Stage"), this);
    stageButton_->setObjectName(QStringLiteral("stageSettingsButton"));
    stageButton_->setFlat(true);
    // The click changes only the flag in the state. The panel follows through
    // stageSettingsPanelChanged, the same way as when the flag is changed elsewhere.
    connect(stageButton_, &QPushButton::clicked, this,
            [this] { state_.stage().setShowStageSettingsPanel(!state_.stage().showStageSettingsPanel()); });
    // The button carries a hit marker: with the panel open its press passes the monitor and
    // its own action closes the panel once.
    regions_.add(stageButton_);

    pill_ = new QPushButton(QStringLiteral("Assistant"), this);
    pill_->setObjectName(QStringLiteral("openAssistantPill"));
    pill_->setToolTip(QStringLiteral("Open Assistant"));
    connect(pill_, &QPushButton::clicked, this, [this] { state_.setFlag(AppState::Flag::showSceneAIChat, true); });

    monitorOwner_ = new QObject(this);
    monitor_ = new StageSettingsMonitor(regions_, [this] { closePanel(); }, monitorOwner_,
                                        [this] {
                                            return state_.flag(AppState::Flag::showKeyboardShortcuts) ||
                                                   state_.flag(AppState::Flag::showCommandPalette);
                                        });

    connect(&stage, &StageEditingContext::stageSettingsPanelChanged, this, &StageAreaView::updatePanel);
    connect(&Theme::shared(), &Theme::appearanceChanged, this, &StageAreaView::updatePanel);
    onStageContentChanged(state_, this, [this] { refreshStageInputs(); });
    connect(&stage, &StageEditingContext::selectionChanged, this, &StageAreaView::refreshStageInputs);
    // This signal also covers changes that don't concern the stage, so refresh() compares
    // stateInputs() with the last set before it rebuilds the inputs.
    connect(&state_, &AppState::changed, this, &StageAreaView::refresh);
    connect(&stage.semanticTestState(), &SemanticTestState::changed, this, &StageAreaView::refresh);
    connect(&state_.selectionManager(), &SelectionManager::changed, this, &StageAreaView::refresh);

    // Published snapshots, paced to the display and to at most 30 a second: beams, icon colours,
    // haze and strobes are live in 2D (the 3D view follows the engine itself). Each frame is a
    // flush of the whole window, which on a software OpenGL compositor (once the 3D view has been
    // shown) costs far more than the stage's own painting.
    const QScreen* display = screen();
    // A missing screen or a reported rate below 10 Hz counts as 60 Hz. The cap then applies: 60 Hz
    // gives min(60, 30) = 30 and about 33 ms between snapshots, while a 24 Hz display keeps 24 and
    // about 42 ms.
    const double hz = display ? display->refreshRate() : 0;
    snapshotInterval_ = 1.0 / std::min(hz >= 10 ? hz : 60.0, 30.0);
    snapshotThrottle_ = std::make_unique<ChangeThrottle>(snapshotInterval_, [this] { followSnapshot(); }, this,
                                                         scheduler ? std::move(scheduler) : DelayedTaskScheduler::mainThread());
    connect(&state_.visualizationEngine(), &VisualizationEngine::currentSnapshotChanged, this,
            [this] { snapshotThrottle_->trigger(); });
    // refresh() settles content_, which updatePanel() reads. The second call is still needed,
    // because refresh() updates the panel only when the content changes, and the buttons need
    // their first styling whatever the content.
    refresh();
    updatePanel();
}

StageAreaView::~StageAreaView() {
    // The filter sits on the application and its callbacks reach into this view. The monitor
    // object itself is a child, destroyed only after this class's members, so it has to be taken
    // off before regions_ and the rest go.
    monitor_->remove();
}

void StageAreaView::followSnapshot() {
    const auto& snapshot = state_.visualizationEngine().currentSnapshot();
    stageView_->setSnapshot(snapshot);
    if (testStageView_)
        testStageView_->setSnapshot(snapshot);
}

// The values that refresh() compares to notice a change the stage must be told about. A further
// input that is read from the state's flags has to be added here as well, or its changes won't
// reach the stage through refresh().
StageAreaView::StateInputs StageAreaView::stateInputs() const {
    return {state_.isSwitchingShow(), state_.isEditingLayout(), state_.hoveredFixtureIds(),
            state_.selectionManager().aiTargetedFixtureIds()};
}

void StageAreaView::refreshStageInputs() {
    // Recorded before the inputs are built, so that a refresh() arriving during the update finds
    // nothing changed and doesn't start another one.
    lastStateInputs_ = stateInputs();
    StageVisualizationInputs in;
    fillStageContent(state_, in);
    // The callbacks below capture the state and not this view. They can run for as long as the
    // stage view holds them, so the AppState must outlive it.
    AppState* state = &state_;
    // The editing bar's Done leaves the stage builder: edit mode and its settings panel.
    in.isEditing = {[state] { return state->isEditingLayout(); },
                    [state](const bool& v) {
                        state->setEditingLayout(v);
                        if (!v)
                            state->stage().setShowStageSettingsPanel(false);
                    }};
    // Pairs like this one hold a getter and a setter: the stage reads the live selection and
    // writes its changes back to the selection manager.
    in.selectedFixtureIds = {[state] { return state->selectionManager().selectedFixtureIds(); },
                             [state](const IdSet& ids) { state->selectionManager().setSelectedFixtureIds(ids); }};
    in.aiTargetedFixtureIds = state_.selectionManager().aiTargetedFixtureIds();
    in.hoveredFixtureIds = state_.hoveredFixtureIds();
    in.onPositionChange = [state](const std::string& id, const FixturePosition& proposed) {
        // A drag past the stage edge (the 3D page reports where the pointer met the floor)
        // stays on the stage.
        FixturePosition position = proposed;
        // Clamped twice, since resolving a placement can move the fixture again. A drag to x = 1.2
        // is resolved from 1.0, and if the answer were 1.05 it would be stored as 1.0. The other
        // fields of the proposed position are kept.
        position.x = std::clamp(proposed.x, 0.0, 1.0);
        position.y = std::clamp(proposed.y, 0.0, 1.0);
        const FixturePlacement placed = state->stage().resolveFixturePlacement(id, position);
        position.x = std::clamp(placed.x, 0.0, 1.0);
        position.y = std::clamp(placed.y, 0.0, 1.0);
        state->stage().layoutCoordinator().setFixturePosition(position, id);
    };
    in.onFixtureDrop = [state](const FixtureDragData& drag, const FixturePosition& position) {
        state->stage().addFixtureFromProfile(drag.profileId, position, std::nullopt, 1);
    };
    in.onResolveDropPreview = [state](const std::string& profileId, const FixturePosition& proposed) {
        const FixturePlacement placed = state->stage().suggestedPlacement(profileId, proposed);
        // Only x and y come from the suggestion; the rest of the proposed position passes through.
        // Nothing is added to the stage by a preview.
        FixturePosition position = proposed;
        position.x = placed.x;
        position.y = placed.y;
        return position;
    };
    in.onFixtureSelect = [state](const std::string& id, bool additive) {
        state->selectionManager().selectFixture(id, additive);
    };
    in.onAddFixture = [state] { state->selectionManager().toggleSection(SidebarSection::fixtureLibrary); };
    in.onOpenAIChat = [state] { state->setFlag(AppState::Flag::showSceneAIChat, true); };
    in.isSwitchingShow = state_.isSwitchingShow();
    in.selectedElementIds = {[state] { return state->selectionManager().selectedElementIds(); },
                             [state](const IdSet& ids) { state->selectionManager().setSelectedElementIds(ids); }};
    in.onElementSelect = [state](const std::string& id, bool additive) {
        state->selectionManager().selectElement(id, additive);
    };
    in.onElementPositionChange = [state](const std::string&, const StageElement& element) {
        state->stage().upsertStageElement(element);
    };
    in.onElementDrop = [state](StageElementType type, Simd3 position) { state->stage().addStageElement(type, position); };
    in.onFixtureMount = [state](const std::string& fixtureId, const std::string& elementId, Simd3 offset) {
        state->stage().mountFixture(fixtureId, elementId, offset);
    };
    in.enableDebugLabels = false;
    stageView_->setInputs(std::move(in));
}

void StageAreaView::refreshTestStage() {
    SemanticTestState& test = state_.stage().semanticTestState();
    // Without a virtual fixture, or outside the test, there is no test stage: the view is deleted
    // rather than hidden, and refresh() shows the hint label in its place if the test is active.
    const PatchedFixturePtr fixture = content_ == Content::semanticTest ? test.virtualFixture() : nullptr;
    if (!fixture) {
        delete testStageView_;
        testStageView_ = nullptr;
        testStageIdentity_.clear();
        return;
    }
    // A change of profile or mode makes a new view.
    const std::string identity = fixture->profileId() + test.selectedModeId().value_or("");
    if (testStageView_ && identity != testStageIdentity_) {
        delete testStageView_;
        testStageView_ = nullptr;
    }
    AppState* state = &state_;
    StageVisualizationInputs in;
    fillStageContent(state_, in);
    // The virtual fixture alone, where the test puts it, on the bare stage.
    in.layout.fixturePositions = {{fixture->id(), test.localPosition()}};
    in.layout.stageElements.clear();
    in.fixtures = {fixture->attributes()};
    // Always in edit mode so that the fixture can be dragged. The empty setters here and for the
    // selections mean that the test stage can't change the real edit mode or selection.
    in.isEditing = {[] { return true; }, {}};
    const std::string id = fixture->id();
    in.selectedFixtureIds = {[id] { return IdSet{id}; }, {}};
    // The id is ignored because there is just one fixture. Moving it changes only the test's
    // position, and the last run is then applied again for the new place.
    in.onPositionChange = [state](const std::string&, const FixturePosition& position) {
        SemanticTestState& test = state->stage().semanticTestState();
        test.setLocalPosition(position);
        test.reapplyLastRun(*state);
    };
    in.onFixtureSelect = [](const std::string&, bool) {};
    in.selectedElementIds = {[] { return IdSet{}; }, {}};
    in.enableDebugLabels = true;
    in.isAppStage = false;
    if (!testStageView_) {
        testStageView_ = new StageVisualizationView(std::move(in), this, {}, sceneFactory_);
        testStageView_->setObjectName(QStringLiteral("semanticTestStage"));
        testStageIdentity_ = identity;
        // A child created while its parent is already visible stays hidden until shown, and
        // waiting for the next layout would let it appear at a wrong size first.
        testStageView_->setGeometry(rect());
        testStageView_->show();
    } else {
        testStageView_->setInputs(std::move(in));
    }
}

void StageAreaView::refresh() {
    // The look is back (or the hold gave up waiting): the rig shows with it, not a frame later.
    if (awaitingLook_ && !state_.isOutputHeld()) {
        awaitingLook_ = false;
        followSnapshot();
        stageView_->setRigShown(true);
    }
    // The state's flags reach the stage when they change (a show switch ending clears the
    // loading card).
    if (stateInputs() != lastStateInputs_)
        refreshStageInputs();
    // The navigation is tested in a fixed order: console, test detail, timeline, and the plain
    // stage for everything else.
    const SelectionManager& selection = state_.selectionManager();
    DrawerLayout::Navigation navigation;
    navigation.section = selection.activeSection();
    navigation.levelTwo = selection.activeLevelTwo();
    Content content = Content::plainStage;
    if (DrawerLayout::isVirtualConsoleSection(navigation))
        content = Content::console;
    else if (DrawerLayout::isSemanticTestDetailActive(navigation))
        content = Content::semanticTest;
    else if (DrawerLayout::isTimelineSection(navigation))
        content = Content::timeline;
    const bool changed = content != content_;
    content_ = content;

    // Leaving the test gives the visualisation the real rig back.
    SemanticTestState& test = state_.stage().semanticTestState();
    const bool detailActive = DrawerLayout::isSemanticTestDetailActive(navigation);
    // Both tests compare with the values of the previous refresh, so they must come before those
    // are overwritten below. Going from the test detail straight to another section can make both
    // true, yet the visualisation is restored once.
    const bool leftDetail = semanticDetailWasActive_ && !detailActive;
    const bool leftSection = lastSection_ != navigation.section && navigation.section != SidebarSection::semanticTest &&
                             test.virtualFixture();
    semanticDetailWasActive_ = detailActive;
    lastSection_ = navigation.section;
    if (leftDetail || leftSection)
        test.restoreVisualization();
    // Needs the content_ set above, and must come before the hint label's visibility is decided,
    // which depends on whether a test stage exists.
    refreshTestStage();

    // Built at the first visit to the timeline and kept from then on, hidden with its host, so the
    // dock's own state survives a change of section. If the factory returns null, the next refresh
    // in the timeline asks again.
    if (content_ == Content::timeline && !dock_) {
        dock_ = timelineDockFactory() ? timelineDockFactory()(state_, dockHost_)
                                      : new ShowTimelineDockView(&state_.showTimelineStore(), &state_.showRunner(),
                                                                 TimelineViewSource::of(state_), dockHost_);
        if (dock_)
            dock_->show();
    }
    // Also built once and kept. Without a console context for this state it stays null, the area
    // remains empty, and a later refresh tries again.
    if (content_ == Content::console && !console_) {
        if (ConsoleViewContext* context = ConsoleViewContext::forState(state_))
            console_ = new ControllersSectionView(*context, defaults_, this);
    }
    if (console_)
        console_->setVisible(content_ == Content::console);
    // The main stage gives way to the console and to the semantic test, which has its own stage
    // view or the hint label.
    stageView_->setVisible(content_ == Content::timeline || content_ == Content::plainStage);
    dockHandle_->setVisible(content_ == Content::timeline);
    dockHost_->setVisible(content_ == Content::timeline);
    emptyTestLabel_->setVisible(content_ == Content::semanticTest && !testStageView_);
    stageButton_->setVisible(content_ == Content::plainStage);
    pill_->setVisible(!state_.flag(AppState::Flag::showSceneAIChat));
    if (changed)
        updatePanel();
    layoutChildren();
    noteMinimumWidth();
}

void StageAreaView::noteMinimumWidth() {
    // The parent layout is told only when the width really changed, since this runs at the end of
    // every refresh and most of those don't affect it.
    if (const int least = minimumSizeHint().width(); least != minimumWidthShown_) {
        minimumWidthShown_ = least;
        updateGeometry();
    }
}

// Only the width is constrained, by whatever is showing now; content that hasn't been built counts
// as 0. The 24 added to the panel's width leaves 12 on either side of it.
QSize StageAreaView::minimumSizeHint() const {
    int least = 0;
    if (content_ == Content::console && console_)
        least = console_->minimumSizeHint().width();
    else if (content_ == Content::timeline && dock_)
        least = dock_->minimumSizeHint().width();
    else if (content_ == Content::plainStage && settingsPanel_)
        least = StageSettingsFloatingPanel::panelWidth + 24;
    return QSize(least, 0);
}

void StageAreaView::updatePanel() {
    // The flag alone isn't enough: in another section the panel is deleted while the flag stays
    // set, so the panel comes back on return to the plain stage.
    const bool open = state_.stage().showStageSettingsPanel() && content_ == Content::plainStage;
    stageButton_->setToolTip(open ? QStringLiteral("Close stage settings") : QStringLiteral("Stage settings"));
    styleControls(stageButton_, pill_, open);
    if (open && !settingsPanel_) {
        // Opening the stage builder (its button, Ctrl+Shift+G, the palette) puts the stage in edit
        // mode; closing only the panel keeps it, so fixtures stay draggable until Done.
        state_.setEditingLayout(true);
        settingsPanel_ = new StageSettingsFloatingPanel(state_.stage(), height() - 78, [this] { closePanel(); }, this);
        // Registered so that presses inside the panel don't count as outside ones and close it.
        regions_.add(settingsPanel_);
        settingsPanel_->show();
        settingsPanel_->raise();
    } else if (!open && settingsPanel_) {
        delete settingsPanel_;
        settingsPanel_ = nullptr;
        // Deleting the panel has already turned its QPointer null, so pruning removes the entry.
        regions_.prune();
    }
    if (open && !monitor_->isInstalled())
        monitor_->install();
    else if (!open)
        monitor_->remove();
    layoutChildren();
    noteMinimumWidth();
}

void StageAreaView::closePanel() {
    // Only clears the flag; the panel and the monitor go when updatePanel() answers the change.
    // The edit mode isn't touched.
    state_.stage().setShowStageSettingsPanel(false);
}

double StageAreaView::dockHeight() const {
    return defaults_.doubleValue(QLatin1String(dockHeightKey)).value_or(280.0);
}

// The translation is measured from the press, not from the last move, so the height at the start
// of the drag is kept and the moves don't add up. Up is negative: from 280, a translation of -50
// asks for 330, which is then held between the two limits. The result goes to the defaults at
// once, where layoutChildren() reads it back.
void StageAreaView::dragDock(double translation) {
    if (!dockDragStartHeight_)
        dockDragStartHeight_ = dockHeight();
    const double height = std::min(std::max(*dockDragStartHeight_ - translation, minimumDockHeight), maximumDockHeight);
    defaults_.setValue(QLatin1String(dockHeightKey), height);
    layoutChildren();
}

bool StageAreaView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == dockHandle_) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            dockPressY_ = static_cast<QMouseEvent*>(event)->globalPosition().y();
            return true;
        case QEvent::MouseMove:
            if (dockPressY_) {
                const double t = static_cast<QMouseEvent*>(event)->globalPosition().y() - *dockPressY_;
                // Movement under one pixel doesn't start a drag, so a plain click leaves the
                // stored height alone. Once a drag runs, small values count too, otherwise the
                // dock couldn't be brought back exactly to where it started.
                if (std::abs(t) >= 1 || dockDragStartHeight_)
                    dragDock(t);
            }
            return true;
        case QEvent::MouseButtonRelease:
            dockPressY_.reset();
            endDockDrag();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void StageAreaView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The limit is updated before the layout below, which sizes the panel for the same new height.
    if (settingsPanel_)
        settingsPanel_->setMaxHeight(height() - 78);
    layoutChildren();
}

void StageAreaView::layoutChildren() {
    const QRect area = rect();
    if (content_ == Content::timeline) {
        const int dock = int(std::round(dockHeight()));
        // The dock keeps its height and the stage takes what is left, down to 0 when the window is
        // too low for both.
        const int stageHeight = std::max(0, area.height() - dock - int(dockHandleHeight));
        stageView_->setGeometry(0, 0, area.width(), stageHeight);
        dockHandle_->setGeometry(0, stageHeight, area.width(), int(dockHandleHeight));
        dockHost_->setGeometry(0, stageHeight + int(dockHandleHeight), area.width(), dock);
        if (dock_)
            dock_->setGeometry(dockHost_->rect());
    } else {
        stageView_->setGeometry(area);
    }
    emptyTestLabel_->setGeometry(area);
    if (console_)
        console_->setGeometry(area);
    if (testStageView_)
        testStageView_->setGeometry(area);
    const QSize button = stageButton_->sizeHint();
    stageButton_->setGeometry(12, area.height() - 12 - button.height(), button.width(), button.height());
    if (settingsPanel_) {
        // The panel's bottom edge lies 54 above the area's, clear of the Stage button. With an
        // area 700 high it may use 700 - 78 = 622, and a panel that does so starts at 700 - 54 -
        // 622 = 24.
        const int panelHeight = StageSettingsFloatingPanel::panelHeight(area.height() - 78);
        settingsPanel_->setGeometry(12, area.height() - 54 - panelHeight, StageSettingsFloatingPanel::panelWidth,
                                    panelHeight);
    }
    // The pill is placed before the console's covered width is worked out from its x. In an area
    // 1000 wide, a pill 110 wide sits at 1000 - 16 - 110 = 874, so the console leaves 1000 - 874 +
    // 8 = 134 free; with the pill hidden it leaves nothing.
    const QSize pill = pill_->sizeHint();
    pill_->setGeometry(area.width() - 16 - pill.width(), (area.height() - pill.height()) / 2, pill.width(), pill.height());
    // The console's pads and grid end before the pill while it shows.
    if (console_)
        if (auto* section = qobject_cast<ControllersSectionView*>(console_))
            section->setCoveredTrailing(pill_->isVisibleTo(this) ? area.width() - pill_->x() + 8 : 0);
    // Repeated at each layout because the dock, console and test stage may be created after these
    // controls, and Qt puts a new child above its older siblings. The panel's entry is null while
    // it is closed.
    raiseInOrder({stageButton_, settingsPanel_, pill_});
}

}  // namespace velumbra

VELUMBRA_REGISTER_VIEWS([](velumbra::ViewFactories& f) {
    // Callers of the registry supply just a state and a parent, so the scene factory and scheduler
    // keep their defaults. A test that needs a scene of its own constructs the view directly.
    f.registerStageArea([](velumbra::AppState& state, QWidget* parent) -> QWidget* {
        // The state's defaults: the standard ones in the application, a test's own in tests.
        return new velumbra::StageAreaView(state, &state.defaults(), parent);
    });
});
