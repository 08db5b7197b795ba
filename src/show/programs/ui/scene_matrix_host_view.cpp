/*
 * Hosts the matrix grid for one scene program as a level-two panel. The constructor copies the
 * stored program, or builds a new one, into doc_, which the grid then works on. Grid callbacks
 * come back here to set the dirty flags and to preview the playhead step from doc_. When a dirty
 * panel dies, its destructor queues a last check that may clear the shared flag. The registration
 * at the end makes the panel the view for the scene editor kind.
 */
#include "show/programs/ui/scene_matrix_host_view.h"

#include "show/programs/playback/scene_editor_preview_coordinator.h"
#include "show/programs/ui/matrix_grid_view.h"
#include "state/app_state.h"
#include "state/navigation.h"
#include "state/scene_config_sync_service.h"
#include "state/selection_manager.h"
#include "ui/plain_button.h"
#include "ui/theme.h"
#include "ui/themed_label.h"
#include "ui/view_factories.h"

#include <QPainter>
#include <QPointer>
#include <QUuid>
#include <QVBoxLayout>

namespace velumbra {

namespace {

std::string hostNewId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); }

SceneStep hostFirstStep() { return SceneStep(hostNewId(), std::string("Step 1"), 0, 2000); }

}  // namespace

SceneMatrixHostView::SceneMatrixHostView(AppState& state, const std::optional<std::string>& configId, QWidget* parent)
    : QWidget(parent), state_(state) {
    const SceneConfig* stored = configId ? state.sceneConfigSyncManager().config(*configId) : nullptr;
    if (stored) {
        // This is a full copy, so edits in the grid leave the stored program as it was.
        doc_.config = *stored;
    } else {
        isNewConfig_ = true;
        doc_.config.id = hostNewId();
        doc_.config.name = "New Scene";
        doc_.config.createdAt = doc_.config.updatedAt = state.now();
    }
    // Covers a stored program without steps as well as a new one. The added step does not mark the
    // document dirty.
    if (doc_.config.steps.empty())
        doc_.config.steps.push_back(hostFirstStep());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 8, 12, 8);
    header->setSpacing(8);
    auto* title = new ThemedLabel(QString::fromStdString(doc_.config.name), FontToken::title, ColorToken::textPrimary, this);
    title->setObjectName(QStringLiteral("programName"));
    header->addWidget(title, 1);
    auto* close = new PlainButton(QString(), QStringLiteral("xmark"), ColorToken::textSecondary, FontToken::caption, this);
    close->setObjectName(QStringLiteral("closeEditor"));
    close->setSymbolSize(12);
    close->setFixedSize(28, 28);
    close->setToolTip(QStringLiteral("Close Editor"));
    // Closing discards the edits: the shared flag is dropped before the panel is left. isDirty_
    // stays true, so the destructor still queues its own check.
    connect(close, &QAbstractButton::clicked, this, [this] {
        state_.selectionManager().setSceneEditorDirty(false);
        state_.selectionManager().setActiveLevelTwo(std::nullopt);
    });
    header->addWidget(close);
    column->addLayout(header);
    column->addWidget(new Divider(this));

    MatrixGridView::Callbacks callbacks;
    // Two flags are set: the panel's own one tells the destructor whether there is anything to
    // clear, the shared one is what the rest of the app sees.
    callbacks.onDirty = [this] {
        isDirty_ = true;
        state_.selectionManager().setSceneEditorDirty(true);
    };
    callbacks.onRefreshPreview = [this] { refreshPreview(); };
    grid_ = new MatrixGridView(state, doc_, std::move(callbacks), this);
    column->addWidget(grid_, 1);
}

SceneMatrixHostView::~SceneMatrixHostView() {
    if (!isDirty_)
        return;
    // Later: the drawer deletes this panel while it refreshes. Unsaved edits die with the panel
    // unless another editor has opened meanwhile (it keeps its own flag).
    QPointer<SelectionManager> selection(&state_.selectionManager());
    // The call is posted to the selection manager and captures nothing of this dying panel. If the
    // manager goes first, Qt drops the call.
    QMetaObject::invokeMethod(
        selection,
        [selection] {
            if (!selection)
                return;
            const auto& l2 = selection->activeLevelTwo();
            if (!l2 || !std::holds_alternative<LevelTwoContent::SceneEditor>(l2->value))
                selection->setSceneEditorDirty(false);
        },
        Qt::QueuedConnection);
}

void SceneMatrixHostView::refreshPreview() {
    state_.editorPreview().previewStep(doc_.config, doc_.playheadStep, 0);
}

void SceneMatrixHostView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), themeColor(ColorToken::surface));
}

}  // namespace velumbra

VELUMBRA_REGISTER_VIEWS([](velumbra::ViewFactories& f) {
    f.registerLevelTwo(velumbra::LevelTwoKind::sceneEditor,
                       [](velumbra::AppState& state, const velumbra::LevelTwoArguments& arguments, QWidget* parent) -> QWidget* {
                           // The payload is the program id; without one the panel starts a new
                           // program.
                           return new velumbra::SceneMatrixHostView(state, arguments.payload, parent);
                       });
});
