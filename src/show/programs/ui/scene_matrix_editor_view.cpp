/*
 * Builds the scene editor: a header, the step matrix and an inspector for the selected cell, all
 * working on one shared document. An edit changes the document first, then marks it dirty, which
 * also passes it to the linked conversation, and then refreshes the views and the stage preview.
 * Programs also arrive from outside, from the conversation or from the show's stored copy, and
 * these replace the document or are merged into it. Stage preview, chat link and dirty flag are
 * shared application state, so an editor that goes away gives back only what is still its own.
 */
#include "show/programs/ui/scene_matrix_editor_view.h"

#include "fixtures/library/fixture_manager.h"
#include "fixtures/ui/profile_picker_sheet.h"
#include "show/programs/model/program_merge.h"
#include "inputs/midi_manager.h"
#include "inputs/midi_mapping_store.h"
#include "platform/user_defaults.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/programs/playback/scene_editor_preview_coordinator.h"
#include "show/programs/ui/matrix_rules.h"
#include "show/programs/ui/matrix_grid_edits.h"
#include "show/programs/ui/scene_step_slot_inspector.h"
#include "state/app_state.h"
#include "state/navigation.h"
#include "state/scene_chat_view_model.h"
#include "state/scene_config_sync_service.h"
#include "state/scene_edit_discard_question.h"
#include "state/selection_manager.h"
#include "ui/alert_box.h"
#include "ui/icons.h"
#include "ui/plain_button.h"
#include "ui/theme.h"
#include "ui/themed_label.h"
#include "ui/toggle_chip.h"
#include "ui/view_factories.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>

namespace velumbra {

namespace {

// The editor that was made last: an older one deleted later leaves the shared flags alone.
SceneMatrixEditorView* newestEditor = nullptr;

// The conversation's callback while an editor is linked; a typed one, so that an editor
// going away clears only its own link, never a newer editor's.
struct EditorChatLink {
    // Becomes null when the editor is destroyed, so a callback left behind in the conversation
    // does nothing.
    QPointer<SceneMatrixEditorView> editor;
    void operator()(const SceneConfig& config) const {
        if (editor)
            editor->adoptConfig(config);
    }
};

// A rounded chip of an optional symbol and text in one colour on a fill (MIDI pad, the
// display-mode segments, the assistant and close buttons).
class EditorChip final : public QAbstractButton {
public:
    EditorChip(QString symbol, int symbolSize, QWidget* parent)
        : QAbstractButton(parent), symbol_(std::move(symbol)), symbolSize_(symbolSize) {
        setCursor(Qt::PointingHandCursor);
        setFont(themeFont(FontToken::caption));
    }
    // Without a fill no background is painted and only the symbol and text show; the opacity
    // applies to the fill alone.
    void setLook(ColorToken foreground, std::optional<ColorToken> fill, double fillOpacity = 1.0) {
        foreground_ = foreground;
        fill_ = fill;
        fillOpacity_ = fillOpacity;
        update();
    }
    void setFixed(QSize size) {
        fixed_ = size;
        setFixedSize(size);
    }
    ColorToken foreground() const { return foreground_; }
    // A fixed size wins. Otherwise the width is 8 pixels of margin, the symbol, a gap of 3 and the
    // text if there is one, and 8 again: a 10 pixel symbol with 40 pixels of text gives 69. The
    // paint code relies on the same numbers.
    QSize sizeHint() const override {
        if (fixed_.isValid())
            return fixed_;
        const int textWidth = text().isEmpty() ? 0 : fontMetrics().horizontalAdvance(text()) + 3;
        return QSize(8 + symbolSize_ + textWidth + 8, 4 + std::max(symbolSize_, fontMetrics().height()) + 4);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (fill_) {
            p.setPen(Qt::NoPen);
            p.setBrush(themeColor(*fill_, fillOpacity_));
            p.drawRoundedRect(QRectF(rect()), 6, 6);
        }
        const QColor colour = themeColor(foreground_);
        // A chip without text centres its symbol, which suits the fixed-size buttons that are
        // larger than their symbol.
        if (text().isEmpty()) {
            Icons::paint(p, symbol_, QRectF((width() - symbolSize_) / 2.0, (height() - symbolSize_) / 2.0, symbolSize_,
                                            symbolSize_),
                         colour);
            return;
        }
        Icons::paint(p, symbol_, QRectF(8, (height() - symbolSize_) / 2.0, symbolSize_, symbolSize_), colour);
        p.setPen(colour);
        // The 19 is the left margin 8, the gap 3 and the right margin 8. At the hinted width of 69
        // with a 10 pixel symbol, the text gets 69 - 10 - 19 = 40 pixels, just its own width.
        p.drawText(QRect(8 + symbolSize_ + 3, 0, width() - symbolSize_ - 19, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   text());
    }

private:
    QString symbol_;
    int symbolSize_;
    ColorToken foreground_ = ColorToken::textTertiary;
    std::optional<ColorToken> fill_;
    double fillOpacity_ = 1.0;
    QSize fixed_;
};

// The strip between grid and inspector: dragging it up makes the inspector taller.
class InspectorResizeHandle final : public QWidget {
public:
    explicit InspectorResizeHandle(SceneMatrixEditorView& editor, QWidget* parent) : QWidget(parent), editor_(editor) {
        setFixedHeight(8);
        setCursor(Qt::SizeVerCursor);
        setObjectName(QStringLiteral("inspectorResizeHandle"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The strip is 8 pixels high to be easy to grab, but only one pixel row in the middle is
        // drawn.
        p.fillRect(QRect(0, height() / 2, width(), 1), themeColor(ColorToken::divider));
    }
    void mousePressEvent(QMouseEvent* event) override {
        // Measured in global coordinates, because the strip itself moves as the inspector grows;
        // local positions would move along with it and distort the distance.
        start_ = event->globalPosition().y();
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        // Passes the whole distance since the press, not the step since the last move. The editor
        // subtracts it from the height at the start of the drag, so rounding doesn't add up.
        if (start_)
            editor_.dragInspectorHandle(event->globalPosition().y() - *start_);
    }
    void mouseReleaseEvent(QMouseEvent*) override {
        start_.reset();
        editor_.endInspectorDrag();
    }

private:
    SceneMatrixEditorView& editor_;
    std::optional<double> start_;
};

// The first slot in display order, or nothing for a program without slots; used wherever the
// cursor needs a new slot to stand on.
std::optional<std::string> firstSlotName(const SceneConfig& config) {
    const auto order = matrix::slotOrder(config);
    return order.empty() ? std::nullopt : std::optional(order.front());
}

// Returns the first mapping that activates this program, or null. The pointer goes into the given
// list, so it must be used before the mappings change.
const MIDIMapping* programMapping(const std::vector<MIDIMapping>& mappings, const std::string& configId) {
    const auto wanted = MIDIMappingAction::activateSceneConfig(configId);
    for (const auto& mapping : mappings)
        if (mapping.action == wanted)
            return &mapping;
    return nullptr;
}

// The same program apart from when it was made and saved.
bool sameProgram(SceneConfig a, SceneConfig b) {
    // Both programs are taken by value, so clearing the times here leaves the callers' copies
    // untouched.
    a.createdAt = b.createdAt = a.updatedAt = b.updatedAt = 0;
    return a == b;
}

}  // namespace

// Chooses the document first, since the widgets below are filled from it, then builds the layout,
// connects the signals and ends with the refreshes, which need the widgets in place. Setting up
// the cursor slot, the coach marks and the chat link waits for the first show.
SceneMatrixEditorView::SceneMatrixEditorView(AppState& state, const std::optional<std::string>& configId,
                                             std::shared_ptr<SceneChatViewModel> chatViewModel, QWidget* parent)
    : QWidget(parent), state_(state) {
    newestEditor = this;
    if (!chatViewModel)
        chatViewModel = state.sceneChatViewModel();
    chat_ = chatViewModel;
    // The stored copy comes first, even when the conversation holds a program with the same id.
    const SceneConfig* stored = configId ? state.sceneConfigSyncManager().config(*configId) : nullptr;
    if (stored) {
        doc_.config = *stored;
        // The last known stored state, against which later changes from elsewhere are compared. It
        // stays empty for a program that was never stored, until the first save or stored copy
        // sets it.
        base_ = *stored;
    } else if (configId && chatViewModel && chatViewModel->workingConfig()
               && chatViewModel->workingConfig()->id == *configId) {
        // The conversation's program, not saved yet. "New Scene" (an id nothing has) is always
        // new, also while the conversation holds a look.
        doc_.config = *chatViewModel->workingConfig();
    } else {
        // A given id is kept even though nothing has it yet, so the new program is saved under the
        // id the caller already uses. The flag makes the save stamp the creation time.
        isNewConfig_ = true;
        doc_.config.id = configId ? *configId : newSceneProgramId();
        doc_.config.name = "New Scene";
        doc_.config.createdAt = doc_.config.updatedAt = state.now();
    }
    // The cursor and playhead need a step to stand on. Adopting a program and merging a stored
    // change make the same guarantee after replacing the document.
    if (doc_.config.steps.empty())
        doc_.config.steps.push_back(firstSceneStep());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: name, Save, close; then the option bar.
    auto* header = new QVBoxLayout;
    header->setContentsMargins(12, 8, 12, 8);
    header->setSpacing(6);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("programName"));
    name_->setPlaceholderText(QStringLiteral("Scene Name"));
    name_->setFrame(false);
    name_->setFont(themeFont(FontToken::title));
    name_->setText(QString::fromStdString(doc_.config.name));
    // This signal comes only from typing, not from setText, so refreshing the header cannot mark
    // the program as edited.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
        doc_.config.name = text.toStdString();
        setDirty(true);
    });
    first->addWidget(name_, 1);
    save_ = new PlainButton(QStringLiteral("Save"), QString(), ColorToken::accent, FontToken::body, this);
    save_->setObjectName(QStringLiteral("saveProgram"));
    connect(save_, &QAbstractButton::clicked, this, [this] { save(); });
    first->addWidget(save_);
    auto* close = new EditorChip(QStringLiteral("xmark"), 12, this);
    close->setObjectName(QStringLiteral("closeEditor"));
    close->setLook(ColorToken::textSecondary, ColorToken::surfaceTertiary);
    close->setFixed(QSize(28, 28));
    close->setToolTip(QStringLiteral("Close Editor"));
    connect(close, &QAbstractButton::clicked, this, [this] { requestClose(); });
    close_ = close;
    first->addWidget(close);
    header->addLayout(first);

    auto* options = new QHBoxLayout;
    options->setSpacing(8);
    loop_ = new ToggleChip(doc_.config.loop, QStringLiteral("Loop"), this);
    loop_->setObjectName(QStringLiteral("loopChip"));
    // A toggle that merely matches the document is not an edit and must not make the program
    // dirty.
    connect(loop_, &QAbstractButton::toggled, this, [this](bool on) {
        if (doc_.config.loop == on)
            return;
        doc_.config.loop = on;
        setDirty(true);
    });
    options->addWidget(loop_);
    hold_ = new ToggleChip(doc_.config.holdLastStep, QStringLiteral("Hold"), this);
    hold_->setObjectName(QStringLiteral("holdChip"));
    hold_->setToolTip(QStringLiteral("Stay on the last step instead of deactivating"));
    connect(hold_, &QAbstractButton::toggled, this, [this](bool on) {
        if (doc_.config.holdLastStep == on)
            return;
        doc_.config.holdLastStep = on;
        setDirty(true);
    });
    options->addWidget(hold_);
    // How the program ends when played, so a look that goes dark says so before ▶.
    end_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::textTertiary, this);
    end_->setObjectName(QStringLiteral("programEnd"));
    options->addWidget(end_);
    options->addStretch(1);
    auto* midi = new EditorChip(QStringLiteral("pianokeys"), 10, this);
    midi->setObjectName(QStringLiteral("midiChip"));
    connect(midi, &QAbstractButton::clicked, this, [this] { pressMidiChip(); });
    midi_ = midi;
    options->addWidget(midi);
    auto* segments = new RoundedPanel(ColorToken::surfaceSecondary, 6, this);
    segments->setBorder(ColorToken::border);
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    // The click handler copies the mode, because it runs long after this constructor's locals are
    // gone.
    const auto addSegment = [&](const QString& symbol, const QString& title, MatrixGridView::DisplayMode mode) {
        auto* segment = new EditorChip(symbol, 9, segments);
        segment->setText(title);
        segment->setToolTip(title + QStringLiteral(" cell rendering"));
        connect(segment, &QAbstractButton::clicked, this, [this, mode] { setDisplayMode(mode); });
        segmentRow->addWidget(segment);
        return segment;
    };
    visual_ = addSegment(QStringLiteral("paintpalette"), QStringLiteral("Visual"), MatrixGridView::DisplayMode::visual);
    visual_->setObjectName(QStringLiteral("visualMode"));
    raw_ = addSegment(QStringLiteral("slider.horizontal.3"), QStringLiteral("Raw"), MatrixGridView::DisplayMode::raw);
    raw_->setObjectName(QStringLiteral("rawMode"));
    options->addWidget(segments);
    auto* assistant = new EditorChip(QStringLiteral("sparkles"), 12, this);
    assistant->setObjectName(QStringLiteral("openAssistant"));
    assistant->setLook(ColorToken::accent, ColorToken::surfaceSecondary);
    assistant->setFixed(QSize(26, 24));
    assistant->setToolTip(QStringLiteral("Open Assistant"));
    // Only raises the flag. The handler for state changes further down sees it turn on and links
    // the conversation.
    connect(assistant, &QAbstractButton::clicked, this,
            [this] { state_.setFlag(AppState::Flag::showSceneAIChat, true); });
    assistant_ = assistant;
    options->addWidget(assistant);
    header->addLayout(options);
    previewNotice_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::warning, this);
    previewNotice_->setObjectName(QStringLiteral("previewNotice"));
    previewNotice_->setWordWrap(true);
    header->addWidget(previewNotice_);
    column->addLayout(header);
    column->addWidget(new Divider(this));

    body_ = new QVBoxLayout;
    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(0);
    column->addLayout(body_, 1);

    emptyState_ = new MatrixEmptyState([this] { showAddSlotSheet(); },
                                       [this](MatrixEmptyState::Template chosen) { applyTemplate(chosen); }, this);
    body_->addWidget(emptyState_, 1);
    MatrixGridView::Callbacks callbacks;
    // The grid has already changed the document when it calls this, so the dirty mark can hand the
    // new content to the conversation before the header, grid and inspector are redrawn.
    callbacks.onDirty = [this] {
        setDirty(true);
        documentChanged();
    };
    callbacks.onRefreshPreview = [this] { refreshPreview(); };
    callbacks.onAddSlot = [this] { showAddSlotSheet(); };
    callbacks.onCursorChanged = [this] { cursorChanged(); };
    grid_ = new MatrixGridView(state, doc_, std::move(callbacks), this);
    body_->addWidget(grid_, 1);
    handle_ = new InspectorResizeHandle(*this, this);
    body_->addWidget(handle_);

    connect(&state_.sceneConfigPlayback(), &SceneConfigPlaybackCoordinator::activeConfigIdChanged, this,
            [this] { refreshPreviewNotice(); });
    refreshPreviewNotice();
    connect(&state_.midiManager(), &MIDIManager::pendingActionBindChanged, this, [this] { refreshMidiChip(); });
    connect(&state_.midiMappingStore(), &MIDIMappingStore::mappingsChanged, this, [this] { refreshMidiChip(); });
    // Remembers the starting value, so an assistant that is already open is not taken for one that
    // has just been opened.
    chatShown_ = state_.flag(AppState::Flag::showSceneAIChat);
    // The conversation in use is settled first, so that the program is loaded into the current
    // one. The exchange stores the new flag and the condition holds only on the change from hidden
    // to shown; other state changes pass through without reloading.
    connect(&state_, &AppState::changed, this, [this] {
        followChat();
        const bool shown = state_.flag(AppState::Flag::showSceneAIChat);
        if (std::exchange(chatShown_, shown) != shown && shown && shownOnce_)
            linkChat();
    });

    // A collaborator's change of this program, or the show's copy after a save it refused.
    connect(&state_.sceneConfigSyncManager(), &SceneProgramCatalog::sceneConfigsChanged, this, [this] {
        takeStoredChange();
        refreshPreviewNotice();
    });

    // Recorded once, here, so that the editor counts as closed later only if the navigation held
    // it to begin with. An editor opened some other way keeps following the conversation.
    openedByNavigation_ = navigationHoldsEditor();
    // Lets the rest of the application ask this editor before its edits are lost, through the same
    // alert as the close button. The destructor takes it out again, as the callback holds this.
    SceneEditDiscardQuestion::of(state_).install(
        this, [this](std::function<void(bool discard)> answer) { askDiscard(std::move(answer)); });

    refreshHeader();
    refreshMidiChip();
    updateBody();
}

// What refers to this object is undone at once: the discard question, the chat link and the
// newest-editor mark. The stage and the shared flags are cleared in a queued call that works on
// copies.
SceneMatrixEditorView::~SceneMatrixEditorView() {
    SceneEditDiscardQuestion::of(state_).remove(this);
    unlinkChat();
    // Must be read before the pointer is cleared, because the queued call needs to know whether
    // this was the newest editor.
    const bool newest = newestEditor == this;
    if (newest)
        newestEditor = nullptr;
    // The inspector is a child widget and is destroyed only after this body, so its solo state can
    // still be read here, but no longer in the queued call.
    std::optional<std::string> soloSlot;
    if (inspector_ && inspector_->soloActive())
        soloSlot = inspector_->slotName();
    // Later, on the state: the window may be tearing down around this editor, and the state's
    // signals must not reach it. Gone with the state, nothing runs.
    QPointer<AppState> state(&state_);
    // The application object is the context, not this editor, because a queued call bound to a
    // dying object would be dropped. The document is captured by value for the same reason.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [state, config = doc_.config, soloSlot, newest] {
            if (!state)
                return;
            if (soloSlot) {
                // By the time this runs another slot may have been soloed, so the shared solo is
                // reset only if it still names this program and slot.
                const auto& solo = state->soloPreviewSlot();
                if (solo && solo->configId == config.id && solo->slotName == *soloSlot)
                    state->setSoloPreviewSlot(std::nullopt);
                state->editorPreview().clearSlot(config, *soloSlot);
            }
            state->editorPreview().clearPreview(config);
            // The first test was settled in the destructor, the second is read now. An editor
            // created in between therefore also counts as newer, as when one scene is opened
            // directly from another.
            if (!newest || newestEditor) {
                // A newer editor owns the stage and the shared flags now: what this one gave
                // back must not leave its step dark.
                if (newestEditor)
                    newestEditor->refreshPreview();
                return;
            }
            state->setPreviewingSceneStep(false);
            state->selectionManager().setSceneEditorDirty(false);
            state->setHoveredFixtureIds({});
        },
        Qt::QueuedConnection);
}

// The work below is done on the first show only; later shows return early, so hiding and showing
// again does not reload the conversation.
void SceneMatrixEditorView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (std::exchange(shownOnce_, true))
        return;
    if (!state_.defaults().boolValue(QLatin1String(kCoachKey), false) && !coach_) {
        coach_ = new MatrixCoachMarks(
            [this] {
                // The setting is written on dismissal, not on display, so coach marks that were
                // never dismissed come back with the next editor.
                state_.defaults().setValue(QLatin1String(kCoachKey), true);
                if (coach_)
                    coach_->deleteLater();
                coach_ = nullptr;
            },
            this);
        coach_->setObjectName(QStringLiteral("coachMarks"));
        coach_->setGeometry(rect());
        coach_->show();
        coach_->raise();
    }
    // The cursor needs a slot before the body is updated at the end, or the inspector would not
    // open with the editor.
    firstSlotIfNone();
    state_.setPreviewingSceneStep(true);
    linkChat();
    updateBody();
}

void SceneMatrixEditorView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (coach_)
        coach_->setGeometry(rect());
}

void SceneMatrixEditorView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), themeColor(ColorToken::surface));
}

void SceneMatrixEditorView::firstSlotIfNone() {
    if (!doc_.editCursorSlot)
        doc_.editCursorSlot = firstSlotName(doc_.config);
}

// Loads this program into the conversation and takes over its callback, replacing the link of an
// earlier editor. If the conversation no longer exists, nothing is linked.
void SceneMatrixEditorView::linkChat() {
    const auto chat = chat_.lock();
    if (!chat)
        return;
    chat->loadConfig(doc_.config);
    chat->onConfigChanged = EditorChatLink{this};
    chatLinked_ = true;
}

void SceneMatrixEditorView::unlinkChat() {
    const auto chat = chat_.lock();
    if (chat) {
        // Gives null when the callback is empty or of another type. Together with the editor
        // comparison this clears the callback only if it is this editor's own. The destructor must
        // call this in its own body, as the guarded pointer turns null once the base class is
        // destroyed.
        const auto* link = chat->onConfigChanged.target<EditorChatLink>();
        if (link && link->editor == this)
            chat->onConfigChanged = nullptr;
    }
    chatLinked_ = false;
}

// Asks only whether some scene editor is open at level two, not which program it shows.
bool SceneMatrixEditorView::navigationHoldsEditor() const {
    const auto& levelTwo = state_.selectionManager().activeLevelTwo();
    return levelTwo && std::holds_alternative<LevelTwoContent::SceneEditor>(levelTwo->value);
}

void SceneMatrixEditorView::followChat() {
    // The window makes, drops and replaces the conversation after the editor was built; the
    // state names the one in use. None named keeps the current link.
    // An editor the navigation has already closed (its removal waits for the drawer) takes
    // no new conversation: a show switch starts one for the next show.
    if (openedByNavigation_ && !navigationHoldsEditor()) {
        unlinkChat();
        return;
    }
    const auto current = state_.sceneChatViewModel();
    if (!current || current == chat_.lock())
        return;
    // Must come before the new conversation is stored: unlinking works on the current one, and the
    // old callback would otherwise stay behind.
    unlinkChat();
    chat_ = current;
    if (shownOnce_)
        linkChat();
}

// Keeps the conversation's copy in step with edits made here. If it has moved on to a program with
// another id, that one is not overwritten.
void SceneMatrixEditorView::shareWithChat() {
    if (!chatLinked_)
        return;
    if (const auto chat = chat_.lock(); chat && chat->config().id == doc_.config.id)
        chat->loadConfig(doc_.config);
}

// Call it after changing the document, since marking it dirty sends the current content to the
// conversation. That happens on repeated calls too, so later edits also arrive. Clearing the mark
// sends nothing.
void SceneMatrixEditorView::setDirty(bool dirty) {
    if (dirty)
        shareWithChat();
    isDirty_ = dirty;
    state_.selectionManager().setSceneEditorDirty(dirty);
    save_->setVisible(dirty);
    refreshEnd();
}

// Derived from the document each time, because steps, Loop and Hold can all change how the program
// ends.
void SceneMatrixEditorView::refreshEnd() {
    if (!end_)
        return;
    const matrix::ProgramEnd end = matrix::programEnd(doc_.config);
    end_->setText(end.text);
    end_->setColorToken(end.goesDark ? ColorToken::warning : ColorToken::textTertiary);
    end_->setToolTip(end.goesDark ? QStringLiteral("Turn on Hold to keep the last step's look") : QString());
}

QString SceneMatrixEditorView::endText() const { return end_->text(); }

// Follows the playback's active program, which can be another one or the one being edited. With
// none active the notice is hidden and takes no room.
void SceneMatrixEditorView::refreshPreviewNotice() {
    const SceneConfigPlaybackCoordinator& playback = state_.sceneConfigPlayback();
    if (!playback.activeConfigId()) {
        previewNotice_->hide();
        previewNotice_->clear();
        return;
    }
    // The program as it is called now (renamed here or elsewhere while it plays).
    const SceneConfig* playing = state_.sceneConfigSyncManager().config(*playback.activeConfigId());
    // A program that is playing but no longer stored is shown under the name the playback kept, or
    // an empty one.
    const std::string name = playing ? playing->name : playback.activeConfigName().value_or("");
    previewNotice_->setText(QStringLiteral("Not previewed on stage while \u201C%1\u201D plays. Stop it to see this scene.")
                                .arg(QString::fromStdString(name)));
    previewNotice_->show();
}

// The mode is kept here as well, because the inspector comes and goes and a new one has to start
// in the mode of the grid.
void SceneMatrixEditorView::setDisplayMode(MatrixGridView::DisplayMode mode) {
    mode_ = mode;
    grid_->setDisplayMode(mode);
    if (inspector_)
        inspector_->setDisplayMode(mode);
    refreshHeader();
}

void SceneMatrixEditorView::refreshHeader() {
    save_->setVisible(isDirty_);
    // Set only when it differs. Setting the same text again while the operator types would throw
    // the text cursor to the end.
    if (name_->text().toStdString() != doc_.config.name)
        name_->setText(QString::fromStdString(doc_.config.name));
    {
        // The chips are only brought in line with the document here; their handlers, which treat a
        // toggle as an edit, must not run.
        const QSignalBlocker blockLoop(loop_);
        const QSignalBlocker blockHold(hold_);
        loop_->setOn(doc_.config.loop);
        hold_->setOn(doc_.config.holdLastStep);
    }
    refreshEnd();
    const auto look = [this](QAbstractButton* segment, MatrixGridView::DisplayMode mode) {
        const bool on = mode_ == mode;
        static_cast<EditorChip*>(segment)->setLook(on ? ColorToken::accent : ColorToken::textTertiary,
                                                   on ? std::optional(ColorToken::surfaceActive) : std::nullopt);
    };
    look(visual_, MatrixGridView::DisplayMode::visual);
    look(raw_, MatrixGridView::DisplayMode::raw);
}

// Waiting for a pad wins over an existing binding, so the chip offers to cancel first. A wait
// started for another program does not count.
SceneMatrixEditorView::MidiChipState SceneMatrixEditorView::midiChipState() const {
    const auto& pending = state_.midiManager().pendingActionBind();
    if (pending && pending->action == MIDIMappingAction::activateSceneConfig(doc_.config.id))
        return MidiChipState::awaiting;
    return programMapping(state_.midiMappingStore().mappings(), doc_.config.id) ? MidiChipState::bound
                                                                                 : MidiChipState::unbound;
}

QString SceneMatrixEditorView::midiChipText() const {
    switch (midiChipState()) {
    case MidiChipState::awaiting: return QStringLiteral("Press a pad…");
    case MidiChipState::bound: {
        const auto* mapping = programMapping(state_.midiMappingStore().mappings(), doc_.config.id);
        // A trigger may have no label of its own; the chip then shows the general text, and only
        // its colour tells that it is bound.
        const auto label = mapping->trigger.displayLabel();
        return label ? QString::fromStdString(*label) : QStringLiteral("MIDI");
    }
    case MidiChipState::unbound: break;
    }
    return QStringLiteral("MIDI");
}

void SceneMatrixEditorView::refreshMidiChip() {
    auto* chip = static_cast<EditorChip*>(midi_);
    chip->setText(midiChipText());
    switch (midiChipState()) {
    case MidiChipState::awaiting:
        chip->setLook(ColorToken::warning, ColorToken::warning, 0.18);
        chip->setToolTip(QStringLiteral("Cancel — press a pad on your MIDI controller to bind it to this scene"));
        break;
    case MidiChipState::bound:
        chip->setLook(ColorToken::accent, ColorToken::accent, 0.15);
        chip->setToolTip(QStringLiteral("Remove MIDI pad binding"));
        break;
    case MidiChipState::unbound:
        chip->setLook(ColorToken::textTertiary, ColorToken::surfaceSecondary);
        chip->setToolTip(QStringLiteral("Bind a MIDI pad to activate this scene"));
        break;
    }
    // The text changes the preferred width, for example from MIDI to the longer prompt, so the
    // layout has to ask for it again.
    chip->updateGeometry();
}

// One button for three actions, chosen by the state at the moment of the press: cancel the wait,
// remove the binding, or start waiting for a pad.
void SceneMatrixEditorView::pressMidiChip() {
    switch (midiChipState()) {
    case MidiChipState::awaiting:
        state_.midiManager().setPendingActionBind(std::nullopt);
        break;
    case MidiChipState::bound: {
        // Not null here, since the bound state was decided by this same lookup just before.
        const auto* mapping = programMapping(state_.midiMappingStore().mappings(), doc_.config.id);
        state_.midiMappingStore().removeMapping(mapping->id);
        break;
    }
    case MidiChipState::unbound:
        // Nothing is stored yet. The binding only waits, under this program's id and its present
        // name, until a pad is pressed.
        state_.midiManager().setPendingActionBind(
            PendingActionBind{MIDIMappingAction::activateSceneConfig(doc_.config.id), doc_.config.name});
        break;
    }
    refreshMidiChip();
}

// Does nothing when the playhead is off the steps: with two steps, only 0 and 1 reach the stage.
void SceneMatrixEditorView::refreshPreview() {
    if (doc_.playheadStep < 0 || doc_.playheadStep >= int(doc_.config.steps.size()))
        return;
    state_.editorPreview().previewStep(doc_.config, doc_.playheadStep, 0);
}

// Stamps the document, treats it as saved straight away and lets the result correct that later.
// The stamps come first, so that the conversation, the comparison base and the saved copy are
// identical.
void SceneMatrixEditorView::save() {
    const double now = state_.now();
    doc_.config.updatedAt = now;
    // Saving an example turns it into an own program.
    doc_.config.isBuiltIn = false;
    // A refused save must not fix the creation time, so each attempt stamps it anew until one has
    // succeeded.
    if (isNewConfig_ && !createdAtSaved_)
        doc_.config.createdAt = now;
    // Save hides at once; a refused save (also one refused before the call returns) makes the
    // editor dirty again, so closing still asks.
    setDirty(false);
    // Clearing the dirty mark does not share the document, so the new times are passed on here.
    shareWithChat();
    // Set before the save is handed over: when the show reports the stored program back, possibly
    // during the call, it equals the base and is not taken for somebody else's change.
    base_ = doc_.config;
    QPointer<SceneMatrixEditorView> self(this);
    // The answer may come after the editor is closed, hence the guarded pointer. Success does not
    // clear the dirty mark, because edits made while the save was under way are still unsaved.
    state_.saveSceneConfig(doc_.config, [self](std::optional<std::string> error) {
        if (!self)
            return;
        if (error)
            self->setDirty(true);
        else
            self->createdAtSaved_ = true;
    });
}

// Closes at once when nothing is unsaved; otherwise only a confirmed discard closes, and
// cancelling leaves everything as it was.
void SceneMatrixEditorView::requestClose() {
    if (!isDirty_) {
        closeEditor();
        return;
    }
    askDiscard([this](bool discard) {
        if (discard)
            closeEditor();
    });
}

void SceneMatrixEditorView::askDiscard(std::function<void(bool discard)> answer) {
    // One question at a time; whoever asked while it is shown gets the same answer.
    discardAnswers_.push_back(std::move(answer));
    if (discardAlert_)
        return;
    const DiscardQuestion question = makeDiscardQuestion(this);
    QMessageBox* box = question.box;
    QAbstractButton* discard = question.discard;
    connect(box, &QMessageBox::finished, this, [this, box, discard] {
        // Only the discard button counts as consent; closing the box in another way keeps the
        // edits.
        const bool discarded = box->clickedButton() == discard;
        // The list is emptied before the answers run, so one that asks again does not add to the
        // list being walked.
        for (auto& answer : std::exchange(discardAnswers_, {}))
            answer(discarded);
    });
    discardAlert_ = box;
    // Returns immediately, so callers must continue in their answer callback and not after the
    // call.
    box->open();
}

void SceneMatrixEditorView::closeEditor() {
    // The edits are given up: the navigation's own question has nothing left to ask.
    setDirty(false);
    state_.selectionManager().closeLevelTwo();
}

// A second request while the sheet is up is ignored. The sheet gets the known profiles plus the
// ids of those used by the show's fixtures.
void SceneMatrixEditorView::showAddSlotSheet() {
    if (addSlotSheet_)
        return;
    std::vector<FixtureProfile> profiles;
    for (const auto& [id, profile] : state_.fixtureManager().profiles())
        profiles.push_back(profile);
    std::set<std::string> patched;
    for (const auto& fixture : state_.fixtures())
        patched.insert(fixture->profileId());
    QPointer<SceneMatrixEditorView> self(this);
    auto* sheet = new ProfilePickerSheet(std::move(profiles), std::move(patched),
                                         [self](const FixtureProfile& profile) {
                                             if (!self)
                                                 return;
                                             self->addSlot(profile);
                                             // The slot is added first and the sheet closed
                                             // afterwards. The check is repeated because adding a
                                             // slot runs a good deal of code in between.
                                             if (self->addSlotSheet_)
                                                 self->addSlotSheet_->close();
                                         },
                                         this);
    sheet->setObjectName(QStringLiteral("addSlotSheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    addSlotSheet_ = sheet;
    sheet->open();
}

// Adds the slot to the program and to all its steps, so that each step has values for it. The name
// is adapted if needed, so two slots of one profile can stand side by side.
void SceneMatrixEditorView::addSlot(const FixtureProfile& profile) {
    const std::string name = freeSlotName(doc_.config, profile.name);
    doc_.config.fixtures[name] = SceneFixtureSlot(profile.id, std::nullopt, 1);
    for (auto& step : doc_.config.steps) {
        // A step can still hold values under this name although the slot is new; these go into the
        // seeding, otherwise it starts from blank values.
        const StepSlotValues values = step.values.count(name) ? step.values[name] : StepSlotValues();
        step.values[name] = matrix::seededSlotValues(values, profile);
    }
    // Moves the cursor to the new slot before the refresh, which then opens the inspector on it.
    doc_.editCursorSlot = name;
    setDirty(true);
    documentChanged();
    refreshPreview();
}

// Takes over slots, steps and loop only; id, name, times and the Hold setting stay those of this
// program. If no template can be built for the rig, nothing changes.
void SceneMatrixEditorView::applyTemplate(MatrixEmptyState::Template chosen) {
    const auto built = buildTemplateConfig(doc_.config.name, state_.rigProfiles(), chosen, state_.now());
    if (!built)
        return;
    doc_.config.fixtures = built->fixtures;
    doc_.config.steps = built->steps;
    doc_.config.loop = built->loop;
    doc_.editCursorSlot = firstSlotName(doc_.config);
    setDirty(true);
    documentChanged();
    refreshPreview();
}

// Replaces the document with a given program, as sent by the conversation or found in the show.
// The same id replaces it even with unsaved edits; a different id asks first if there are any.
void SceneMatrixEditorView::adoptConfig(const SceneConfig& config) {
    if (config.id != doc_.config.id && isDirty_) {
        // The unsaved edits would leave this scene with the new one: asked first. Cancel keeps
        // them here, and the conversation comes back to this scene.
        QPointer<SceneMatrixEditorView> self(this);
        askDiscard([self, config](bool discard) {
            if (!self)
                return;
            if (discard) {
                // Cleared before the second call, which would otherwise find the edits still
                // unsaved and ask again.
                self->setDirty(false);
                self->adoptConfig(config);
            } else {
                // Loads this editor's program back into the conversation, which has already moved
                // to the other one.
                self->linkChat();
            }
        });
        return;
    }
    // The turn made a scene of its own: the editor follows it, and the navigation names it, so
    // the list marks it and opening the earlier scene opens that one.
    if (config.id != doc_.config.id) {
        QPointer<AppState> state(&state_);
        // Queued, so the navigation changes only after the program has been adopted here. If the
        // editor is destroyed before that, the call is dropped.
        QMetaObject::invokeMethod(
            this,
            [state, id = config.id] {
                if (state)
                    state->selectionManager().setActiveLevelTwo(LevelTwoContent::sceneEditor(id));
            },
            Qt::QueuedConnection);
    }
    doc_.config = config;
    if (doc_.config.steps.empty())
        doc_.config.steps.push_back(firstSceneStep());
    // The adopted program counts as unedited. It also isn't shared from here, so one that came
    // from the conversation is not sent straight back.
    setDirty(false);
    // The cursor stays where it is if its slot exists in the new program too, and moves to the
    // first slot otherwise.
    if (!doc_.editCursorSlot || !doc_.config.fixtures.count(*doc_.editCursorSlot))
        doc_.editCursorSlot = firstSlotName(doc_.config);
    documentChanged();
    refreshPreview();
}

// Runs on each change of the stored programs, so it first sorts out the calls that don't concern
// this one: no stored copy, an example, or the content already known as the base.
void SceneMatrixEditorView::takeStoredChange() {
    const SceneConfig* stored = state_.sceneConfigSyncManager().config(doc_.config.id);
    if (!stored || stored->isBuiltIn || (base_ && sameProgram(*stored, *base_)))
        return;
    const SceneConfig theirs = *stored;
    // The base moves on to the new copy even when there are local edits, so the next change from
    // elsewhere is compared with this one. The old base is kept for the merge.
    const std::optional<SceneConfig> base = std::exchange(base_, theirs);
    if (sameProgram(theirs, doc_.config))
        return;
    // Nothing changed here: the show's copy is the editor's.
    if (!isDirty_) {
        adoptConfig(theirs);
        // Adopting does not inform the conversation, so it is told separately.
        shareWithChat();
        return;
    }
    // Edited here too: what only the other changed is taken, what both changed stays as edited
    // here, and the operator is told, so Save puts nothing back unannounced.
    std::vector<std::string> kept;
    SceneConfig merged = mergedProgramParts(doc_.config, base, theirs, &kept);
    doc_.config = std::move(merged);
    if (doc_.config.steps.empty())
        doc_.config.steps.push_back(firstSceneStep());
    // The merge can shorten the program: a playhead on step 5 of a program that now has three
    // steps moves to 2, the last one.
    doc_.playheadStep = std::clamp(doc_.playheadStep, 0, int(doc_.config.steps.size()) - 1);
    if (!doc_.editCursorSlot || !doc_.config.fixtures.count(*doc_.editCursorSlot))
        doc_.editCursorSlot = firstSlotName(doc_.config);
    // The dirty mark is left set, because the merged document still differs from the stored one by
    // the edits made here.
    documentChanged();
    shareWithChat();
    if (!kept.empty()) {
        // Joins the parts that were kept with commas; two entries x and y read as x, y.
        std::string list;
        for (const auto& what : kept)
            list += (list.empty() ? "" : ", ") + what;
        state_.setLastSyncError("\u201c" + theirs.name + "\u201d was changed elsewhere while you edited it; Save keeps your "
                                + list + ".");
    }
}

void SceneMatrixEditorView::cursorChanged() {
    updateBody();
}

// Call it after the document changed as a whole. The inspector is told before the body is updated,
// since that last step may remove it if its slot is gone.
void SceneMatrixEditorView::documentChanged() {
    refreshHeader();
    refreshMidiChip();
    grid_->documentChanged();
    if (inspector_)
        inspector_->documentChanged();
    updateBody();
}

// Starts at 288 when nothing is stored, and brings a stored height outside the limits back into
// them.
double SceneMatrixEditorView::inspectorHeight() const {
    return std::clamp(state_.defaults().doubleValue(QLatin1String(kInspectorHeightKey)).value_or(288.0),
                      kMinInspectorHeight, kMaxInspectorHeight);
}

// Upward movement is negative, so it adds height: from 288, dragging 40 pixels up gives 288 -
// (-40) = 328, within the limits. The start height is taken on the first move and held until the
// release.
void SceneMatrixEditorView::dragInspectorHandle(double translation) {
    if (!dragStartHeight_) {
        dragStartHeight_ = inspectorHeight();
        grid_->setSuppressHoverPreview(true);
    }
    const double height = std::clamp(*dragStartHeight_ - translation, kMinInspectorHeight, kMaxInspectorHeight);
    // Stored on each move, so an inspector created later opens at this height and the release has
    // nothing left to save.
    state_.defaults().setValue(QLatin1String(kInspectorHeightKey), height);
    if (inspector_)
        inspector_->setFixedHeight(int(height));
}

// Also runs after a press without movement, when there is no start height to forget.
void SceneMatrixEditorView::endInspectorDrag() {
    dragStartHeight_.reset();
    grid_->setSuppressHoverPreview(false);
}

// Brings the visible parts in line with the document and cursor: the empty state without slots,
// else the grid, and the inspector as well when the cursor stands on an existing slot and step.
void SceneMatrixEditorView::updateBody() {
    const bool empty = doc_.config.fixtures.empty();
    emptyState_->setVisible(empty);
    grid_->setVisible(!empty);
    const bool inspect = !empty && doc_.editCursorSlot && doc_.config.fixtures.count(*doc_.editCursorSlot)
                         && doc_.editCursorStep >= 0 && doc_.editCursorStep < int(doc_.config.steps.size());
    handle_->setVisible(inspect);
    if (!inspect) {
        if (inspector_)
            inspector_->removed();
        // Deleted at once, not later, so this function must not run from inside one of the
        // inspector's own callbacks.
        delete inspector_;
        inspector_ = nullptr;
        return;
    }
    if (inspector_) {
        // The existing inspector is kept and only told about the new cell, which preserves its
        // height and state.
        inspector_->cursorChanged();
        return;
    }
    SceneStepSlotInspector::Callbacks callbacks;
    // Unlike an edit in the grid, this redraws the grid but does not call the inspector back in
    // the middle of its own edit.
    callbacks.onDirty = [this] {
        setDirty(true);
        grid_->documentChanged();
    };
    callbacks.onRefreshPreview = [this] { refreshPreview(); };
    // Clearing the cursor slot is what closes the inspector. The update that deletes it is queued,
    // because this callback still runs inside it.
    callbacks.onClose = [this] {
        doc_.editCursorSlot.reset();
        grid_->documentChanged();
        QMetaObject::invokeMethod(this, [this] { updateBody(); }, Qt::QueuedConnection);
    };
    inspector_ = new SceneStepSlotInspector(state_, doc_, mode_, std::move(callbacks), this);
    inspector_->setObjectName(QStringLiteral("stepSlotInspector"));
    inspector_->setFixedHeight(int(inspectorHeight()));
    body_->addWidget(inspector_);
    // A newly created child lies above its siblings and would otherwise cover the coach marks.
    if (coach_)
        coach_->raise();
}

}  // namespace velumbra

// Registers the editor for the navigation's second level. The payload is the program id; without
// one, or with an id that nothing has, the editor starts a new program.
VELUMBRA_REGISTER_VIEWS([](velumbra::ViewFactories& f) {
    f.registerLevelTwo(velumbra::LevelTwoKind::sceneEditor,
                       [](velumbra::AppState& state, const velumbra::LevelTwoArguments& arguments, QWidget* parent) -> QWidget* {
                           return new velumbra::SceneMatrixEditorView(state, arguments.payload, arguments.chatViewModel,
                                                                      parent);
                       });
});
