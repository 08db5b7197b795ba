/*
 * Shows the stage either as a flat 2D canvas or as a 3D scene, with a mode switcher, an editing
 * bar and cards floating above. Data enters through setInputs() or, for live frames,
 * setSnapshot(); it is stored in in_, and refresh() passes it to the stage that is showing, then
 * styles the overlays and lays everything out. Zoom, pan offset and the covered strip decide where
 * the 2D stage lies, and drawing, drop positions and the editing bar follow from that. Keys are
 * caught by a filter on the application while the view is shown.
 */
#include "stage/visualization/ui/stage_visualization_view.h"

#include "ui/icons.h"
#include "ui/motion.h"
#include "ui/spinner_view.h"
#include "ui/theme.h"
#include "ui/widget_stacking.h"
#include "fixtures/ui/atmospheric_layer.h"
#include "platform/app_notifications.h"
#include "stage/visualization/ui/babylon_stage_view.h"
#include "stage/visualization/ui/stage_canvas_layers.h"
#include "ui/key_focus.h"

#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QDragEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QComboBox>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QWindow>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include <cmath>

namespace velumbra {

namespace StageViewModes {

// fromRawValue() is the inverse and must change together with this; buildSwitcher() also shows
// these strings as the button labels.
std::string_view rawValue(StageViewMode mode) {
    return mode == StageViewMode::topDown2D ? "2D" : "3D";
}

std::optional<StageViewMode> fromRawValue(std::string_view text) {
    if (text == "2D")
        return StageViewMode::topDown2D;
    if (text == "3D")
        return StageViewMode::scene3D;
    return std::nullopt;
}

std::string_view symbol(StageViewMode mode) {
    return mode == StageViewMode::topDown2D ? "square.grid.2x2" : "cube";
}

}  // namespace StageViewModes

namespace {

const QString kDropJsonType = QStringLiteral("application/json");
// A static inside the function is built on first use, so it does not depend on the order in which
// globals are built. A replacement affects views made afterwards, since the constructor copies it.
StageCanvasFactory& defaultCanvasFactory() {
    static StageCanvasFactory factory = [](QWidget* parent) -> StageCanvasWidget* {
        return new StageCanvasLayers(parent);
    };
    return factory;
}

// The overlays' colours: light / dark.
enum class Tone { surface, selectedSegment, textPrimary, textSecondary, border, borderSubtle, neutralButton, accent, confirm };

// The colour is looked up for the appearance at the moment of the call. Anything that keeps it,
// such as a style sheet or an icon pixmap, has to be made again when the appearance changes;
// updateOverlays() is where the style sheets are remade. Accent and confirm are the same in both
// appearances.
QColor tone(Tone t) {
    const bool dark = Theme::shared().appearance() == Appearance::dark;
    switch (t) {
    case Tone::surface: return QColor(dark ? "#121214" : "#FFFFFF");
    case Tone::selectedSegment: return QColor(dark ? "#2A2A30" : "#DDDDE3");
    case Tone::textPrimary: return QColor(dark ? "#F4F4F5" : "#1C1C1E");
    case Tone::textSecondary: return QColor(dark ? "#A1A1AA" : "#6B6B73");
    case Tone::border: return QColor(dark ? "#27272A" : "#D4D4D8");
    case Tone::borderSubtle: return QColor(dark ? "#1F1F23" : "#E4E4E8");
    case Tone::neutralButton: return QColor(dark ? "#242428" : "#E8E8EC");
    case Tone::accent: return QColor("#2563EB");
    case Tone::confirm: return QColor("#22C55E");
    }
    return {};
}

// Gives the colour in style sheet form, with opacity from 0 to 1: white at 0.88 becomes
// rgba(255,255,255,0.88). The colour's own alpha is not used.
QString rgba(const QColor& c, double opacity = 1.0) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(opacity);
}

QFont systemFont(double points, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPixelSize(int(std::lround(points)));  // design points are logical pixels
    font.setWeight(weight);
    return font;
}

// The 2D canvas when a factory makes none: draws nothing.
class EmptyCanvas : public StageCanvasWidget {
public:
    using StageCanvasWidget::StageCanvasWidget;
    void setInputs(const StageCanvasInputs&) override {}
    void setSnapshot(const std::optional<VisualizationSnapshot>&) override {}
};

// Adapts the Babylon view to the scene interface. Calls go down to the view or its coordinator;
// what comes back up is webGLUnavailable, forwarded as reportUnavailable().
class BabylonSceneWidget : public StageSceneWidget {
public:
    BabylonSceneWidget(BabylonStageInputs inputs, QWidget* parent) : StageSceneWidget(parent) {
        view_ = new BabylonStageView(std::move(inputs), this);
        connect(&view_->coordinator(), &BabylonStageCoordinator::webGLUnavailable, this, [this] { reportUnavailable(); });
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view_);
    }
    void setInputs(BabylonStageInputs inputs) override { view_->setInputs(std::move(inputs)); }
    void goToCameraPreset(CameraPreset preset) override { view_->coordinator().goToCameraPreset(preset); }
    void stepCamera(OrbitKey key, double delta) override { view_->coordinator().stepCamera(key, delta); }

private:
    BabylonStageView* view_;
};

// The green dashed frame shown while a fixture drag hovers over the 2D area.
class DropHighlight : public QWidget {
public:
    explicit DropHighlight(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(20, 20, -20, -20);
        QColor fill = tone(Tone::confirm);
        fill.setAlphaF(0.1f);
        QPen pen(tone(Tone::confirm), 3);
        // Dash lengths count in pen widths: with a pen of 3 this gives dashes of 10 and gaps of 5.
        pen.setDashPattern({10.0 / 3, 5.0 / 3});
        p.setPen(pen);
        p.setBrush(fill);
        p.drawRoundedRect(r, 8, 8);
    }
};

// Decodes the first fixture of a drag: one FixtureDragData object, or an array of them.
std::optional<FixtureDragData> firstDraggedFixture(const QMimeData* mime) {
    // Foreign formats, malformed JSON, an empty array and a first entry that cannot be converted
    // all end as no fixture. dragEnterEvent() refuses a drag on that, and dropEvent() decodes the
    // data again.
    if (!mime || !mime->hasFormat(kDropJsonType))
        return std::nullopt;
    try {
        // The byte array must stay alive through the parse, because the string view only points
        // into it.
        const QByteArray bytes = mime->data(kDropJsonType);
        Json j = parseJson(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        if (j.is_array()) {
            if (j.empty())
                return std::nullopt;
            j = j.front();
        }
        return j.get<FixtureDragData>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// GridLayer

GridLayer::GridLayer(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
}

void GridLayer::setStageConfig(const StageConfiguration& config) {
    // Only these three fields change the lines. Others, such as the background colour or showGrid,
    // are used by the owner, so a change in them must not cost a new picture.
    if (config.width == config_.width && config.depth == config_.depth && config.gridSize == config_.gridSize)
        return;
    config_ = config;
    // An empty image no longer matches the size paintEvent() expects, which makes it draw the
    // lines anew.
    drawn_ = QImage();
    update();
}

// Spreads the cell borders evenly over the given size. A partial cell counts as a whole one: a
// width of 10 with a grid size of 3 gives 4 columns, and on 400 pixels the lines fall at 0, 100,
// 200, 300 and 400, both edges included.
GridLayer::Lines GridLayer::lines(const StageConfiguration& config, QSizeF size) {
    Lines out;
    // Written as a negated comparison so that a grid size that is not a number is refused along
    // with zero and negative ones.
    if (!(config.gridSize > 0) || !std::isfinite(config.width) || !std::isfinite(config.depth) || config.width < 0 ||
        config.depth < 0)
        return out;
    // Counts stay floating point until they have passed the limit below, because converting a huge
    // value to int would be undefined.
    const double columns = std::ceil(config.width / config.gridSize);
    const double rows = std::ceil(config.depth / config.gridSize);
    // A stage of thousands of cells would only paint the canvas solid.
    if (!(columns >= 1) || !(rows >= 1) || columns > 2000 || rows > 2000)
        return out;
    const double dx = size.width() / columns, dy = size.height() / rows;
    for (int i = 0; i <= int(columns); ++i)
        out.xs.push_back(i * dx);
    for (int j = 0; j <= int(rows); ++j)
        out.ys.push_back(j * dy);
    return out;
}

void GridLayer::paintEvent(QPaintEvent*) {
    // The lines are drawn once per size and stage; the live light above repaints this layer
    // every frame, which then only lays the held picture.
    const qreal dpr = devicePixelRatioF();
    // Rounded up so that a fractional scale leaves no bare strip: 101 wide at 1.5 is 151.5 and
    // becomes 152 pixels.
    const QSize pixels(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr)));
    if (drawn_.size() != pixels || drawn_.devicePixelRatio() != dpr) {
        drawn_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        // With the ratio set on the image, the painter works in widget coordinates and
        // paintLines() needs no scaling of its own.
        drawn_.setDevicePixelRatio(dpr);
        drawn_.fill(Qt::transparent);
        QPainter p(&drawn_);
        paintLines(p);
    }
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), drawn_);
}

// Draws the inner lines faintly and the stage's outline stronger on top. The outline is drawn even
// when lines() returns nothing, so a stage without a usable grid size still shows its edge.
void GridLayer::paintLines(QPainter& p) const {
    const QSizeF size = this->size();
    const Lines l = lines(config_, size);
    QPainterPath path;
    for (double x : l.xs) {
        path.moveTo(x, 0);
        path.lineTo(x, size.height());
    }
    for (double y : l.ys) {
        path.moveTo(0, y);
        path.lineTo(size.width(), y);
    }
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.15f), 1));
    p.drawPath(path);
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.3f), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(QPointF(0, 0), size));
}

// ---------------------------------------------------------------------------------------
// StageVisualizationView

void StageVisualizationView::setDefaultCanvasFactory(StageCanvasFactory factory) {
    defaultCanvasFactory() = std::move(factory);
}

StageVisualizationView::StageVisualizationView(StageVisualizationInputs inputs, QWidget* parent,
                                               StageCanvasFactory canvasFactory, StageSceneFactory sceneFactory)
    : QWidget(parent),
      in_(std::move(inputs)),
      canvasFactory_(canvasFactory ? std::move(canvasFactory) : defaultCanvasFactory()),
      sceneFactory_(sceneFactory ? std::move(sceneFactory) : [](BabylonStageInputs in, QWidget* p) -> StageSceneWidget* {
          return new BabylonSceneWidget(std::move(in), p);
      }) {
    orbitCameraController_ = new OrbitCameraController(12, 0, 0.3, {0, 2, 0}, nullptr, this);
    viewMode_ = in_.initialViewMode;
    setAcceptDrops(true);
    setAttribute(Qt::WA_AcceptTouchEvents);

    canvasGroup_ = new QWidget(this);
    canvasGroup_->setAttribute(Qt::WA_TranslucentBackground);
    grid_ = new GridLayer(canvasGroup_);
    atmosphere_ = new AtmosphericLayer(canvasGroup_);
    // The canvas comes from the caller's factory or the default one; when that is empty or returns
    // null, EmptyCanvas takes its place, so the code below can use canvas_ without a check.
    canvas_ = canvasFactory_ ? canvasFactory_(canvasGroup_) : nullptr;
    if (!canvas_)
        canvas_ = new EmptyCanvas(canvasGroup_);
    canvas_->setParent(canvasGroup_);
    buildEditingBar();
    dropHighlight_ = new DropHighlight(this);
    dropHighlight_->hide();
    buildSwitcher();
    buildCards();

    connect(&AppNotifications::shared(), &AppNotifications::posted, this,
            [this](const QString& name, const QVariant& object) {
                // The type is checked as well as the name, because value() on a variant of an
                // unrelated type would quietly give a default mode.
                if (name == AppNotifications::stageViewModeRequested &&
                    object.metaType() == QMetaType::fromType<StageViewMode>())
                    setViewMode(object.value<StageViewMode>());
            });

    connect(&Theme::shared(), &Theme::appearanceChanged, this, [this] { updateOverlays(); });

    // This comes last: it calls refresh(), which touches the canvas, bar, switcher and cards built
    // above.
    rebuildStage();
}

StageVisualizationView::~StageVisualizationView() {
    // A view destroyed while shown may not have gone through hideEvent(), so the filter is taken
    // off here too.
    if (keyFilterInstalled_)
        qApp->removeEventFilter(this);
}

void StageVisualizationView::buildSwitcher() {
    switcher_ = new QWidget(this);
    switcher_->setObjectName(QStringLiteral("stageModeSwitcher"));
    switcher_->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(switcher_);
    row->setContentsMargins(3, 3, 3, 3);
    row->setSpacing(2);
    for (StageViewMode mode : {StageViewMode::topDown2D, StageViewMode::scene3D}) {
        auto* button = new QToolButton(switcher_);
        const QString raw = QString::fromLatin1(StageViewModes::rawValue(mode));
        button->setText(raw);
        button->setToolTip(QStringLiteral("Switch to ") + raw + QStringLiteral(" view"));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setFont(systemFont(11, QFont::DemiBold));
        button->setAutoRaise(true);
        connect(button, &QToolButton::clicked, this, [this, mode] { setViewMode(mode); });
        row->addWidget(button);
        // Slot 0 is 2D and slot 1 is 3D; updateOverlays() and sceneBecameUnavailable() rely on
        // this order.
        switcherButtons_[mode == StageViewMode::topDown2D ? 0 : 1] = button;
    }
}

void StageVisualizationView::buildEditingBar() {
    // The bar keeps clear of the fixtures where it can (see layoutEditingBar); where it cannot,
    // only its Done button takes presses (the bar is masked to it), and the badge lets them
    // through to the canvas.
    editingBar_ = new QWidget(this);
    // The badge is a child of the view, not of the bar, because the bar's mask covers only the
    // Done button and would cut the badge away. layoutEditingBar() keeps the two lined up.
    editingBadge_ = new QToolButton(this);
    editingBadge_->setObjectName(QStringLiteral("editingBadge"));
    editingBadge_->setText(QStringLiteral("Editing"));
    editingBadge_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    editingBadge_->setFont(systemFont(11, QFont::DemiBold));
    editingBadge_->setFocusPolicy(Qt::NoFocus);
    editingBadge_->setAttribute(Qt::WA_TransparentForMouseEvents);
    editingDone_ = new QToolButton(editingBar_);
    editingDone_->setObjectName(QStringLiteral("editingDone"));
    editingDone_->setToolTip(QStringLiteral("Done"));
    editingDone_->setFixedSize(30, 30);
    editingDone_->setIcon(Icons::pixmap(QStringLiteral("checkmark"), 14, Qt::white, devicePixelRatioF()));
    // The binding is written first, since refresh() reads it back to decide whether the bar still
    // shows.
    connect(editingDone_, &QToolButton::clicked, this, [this] { in_.isEditing.assign(false); refresh(); });
    editingBar_->hide();
    editingBadge_->hide();
}

void StageVisualizationView::buildCards() {
    emptyCard_ = new QWidget(this);
    emptyCard_->setObjectName(QStringLiteral("emptyRigCard"));
    emptyCard_->setAttribute(Qt::WA_StyledBackground);
    emptyCard_->setMaximumWidth(360);
    auto* column = new QVBoxLayout(emptyCard_);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(10);
    auto* tile = new QLabel(emptyCard_);
    tile->setObjectName(QStringLiteral("emptyRigTile"));
    tile->setFixedSize(54, 54);
    tile->setAlignment(Qt::AlignCenter);
    tile->setPixmap(Icons::pixmap(QStringLiteral("lightbulb.led.wide"), 26, tone(Tone::accent), devicePixelRatioF()));
    column->addWidget(tile, 0, Qt::AlignHCenter);
    auto* title = new QLabel(QStringLiteral("Build the rig"), emptyCard_);
    title->setObjectName(QStringLiteral("emptyRigTitle"));
    title->setFont(systemFont(20, QFont::DemiBold));
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto* note = new QLabel(QStringLiteral("Add fixtures or ask the Assistant to start."), emptyCard_);
    note->setObjectName(QStringLiteral("emptyRigNote"));
    note->setFont(systemFont(11, QFont::Normal));
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    column->addWidget(note);
    auto* buttons = new QBoxLayout(QBoxLayout::LeftToRight);
    emptyCardButtons_ = buttons;
    buttons->setSpacing(8);
    addFixtureButton_ = new QPushButton(QStringLiteral("Add Fixture"), emptyCard_);
    addFixtureButton_->setObjectName(QStringLiteral("addFixture"));
    addFixtureButton_->setIcon(Icons::pixmap(QStringLiteral("plus"), 14, tone(Tone::textPrimary), devicePixelRatioF()));
    connect(addFixtureButton_, &QPushButton::clicked, this, [this] {
        // The callback is looked up at click time, so new inputs take effect without connecting
        // again. updateOverlays() hides the button while there is no callback.
        if (in_.onAddFixture)
            in_.onAddFixture();
    });
    askAssistantButton_ = new QPushButton(QStringLiteral("Ask Assistant"), emptyCard_);
    askAssistantButton_->setObjectName(QStringLiteral("askAssistant"));
    askAssistantButton_->setIcon(Icons::pixmap(QStringLiteral("sparkles"), 14, Qt::white, devicePixelRatioF()));
    connect(askAssistantButton_, &QPushButton::clicked, this, [this] {
        if (in_.onOpenAIChat)
            in_.onOpenAIChat();
    });
    for (auto* b : {addFixtureButton_, askAssistantButton_}) {
        b->setFont(systemFont(14, QFont::DemiBold));
        buttons->addWidget(b);
    }
    column->addLayout(buttons);
    // The dismiss button is in no layout; layoutChildren() finds it by object name and places it
    // in the card's top right corner once the card has its size.
    auto* dismiss = new QToolButton(emptyCard_);
    dismiss->setObjectName(QStringLiteral("dismissEmptyRig"));
    dismiss->setToolTip(QStringLiteral("Dismiss"));
    dismiss->setFixedSize(24, 24);
    dismiss->setIcon(Icons::pixmap(QStringLiteral("xmark"), 10, tone(Tone::textSecondary), devicePixelRatioF()));
    connect(dismiss, &QToolButton::clicked, this, [this] {
        isEmptyHintDismissed_ = true;
        updateOverlays();
    });
    auto* shadow = new QGraphicsDropShadowEffect(emptyCard_);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 60));
    emptyCard_->setGraphicsEffect(shadow);

    loadingCard_ = new QWidget(this);
    loadingCard_->setObjectName(QStringLiteral("loadingCard"));
    loadingCard_->setAttribute(Qt::WA_StyledBackground);
    auto* loadingRow = new QHBoxLayout(loadingCard_);
    loadingRow->setContentsMargins(16, 12, 16, 12);
    loadingRow->addWidget(new SpinnerView(16, 2, tone(Tone::textSecondary), loadingCard_));
    auto* loadingText = new QLabel(QStringLiteral("Loading show..."), loadingCard_);
    loadingText->setFont(systemFont(11, QFont::Normal));
    loadingRow->addWidget(loadingText);
    loadingCard_->hide();

    unavailableNote_ = new QLabel(QStringLiteral("WebGL is not available here, so the stage shows in 2D"), this);
    unavailableNote_->setObjectName(QStringLiteral("sceneUnavailableNote"));
    unavailableNote_->setFont(systemFont(11, QFont::Normal));
    unavailableNote_->setAttribute(Qt::WA_TransparentForMouseEvents);
    unavailableNote_->hide();
}

// The old and new inputs are compared before they are swapped, because both resets of the hint
// need the previous state. When fixtures appear in an empty rig, an earlier dismissal is
// forgotten, so the hint returns if the rig is emptied later; the start of a show switch does the
// same.
void StageVisualizationView::setInputs(StageVisualizationInputs inputs) {
    if (in_.fixtures.empty() && !inputs.fixtures.empty())
        isEmptyHintDismissed_ = false;
    if (!in_.isSwitchingShow && inputs.isSwitchingShow)
        isEmptyHintDismissed_ = false;
    in_ = std::move(inputs);
    refresh();
}

// The quick path for live frames: it stores the snapshot and updates just the tint and the canvas,
// with no layout or restyling. Two absent snapshots, or two with the same render state, change
// nothing. In 3D the snapshot is only stored, and the next refresh() hands it on with the other
// inputs.
void StageVisualizationView::setSnapshot(const std::optional<VisualizationSnapshot>& snapshot) {
    if (snapshot.has_value() == in_.snapshot.has_value() && (!snapshot || snapshot->sameRenderState(*in_.snapshot)))
        return;
    in_.snapshot = snapshot;
    if (viewMode_ != StageViewMode::topDown2D)
        return;
    const auto& s = in_.snapshot;
    // Same thresholds as in refresh(); keep the two alike, or the tint would differ between live
    // frames and full updates.
    atmosphere_->setVisible(s && (s->ambientHaze > 0.01f || s->ambientSmoke > 0.01f || s->ambientFlame > 0.01f));
    atmosphere_->setLevels(s ? s->ambientHaze : 0, s ? s->ambientSmoke : 0);
    canvas_->setSnapshot(in_.snapshot);
}

void StageVisualizationView::setViewMode(StageViewMode mode) {
    // Without WebGL the 3D view would stay blank: 2D it is.
    if (sceneUnavailable_ && mode == StageViewMode::scene3D)
        return;
    if (mode == viewMode_)
        return;
    // The mode is set before rebuildStage(), which reads it, and the signal goes out last, when
    // the new stage stands. The fallback in sceneBecameUnavailable() bypasses this method, so it
    // emits nothing.
    viewMode_ = mode;
    rebuildStage();
    Q_EMIT viewModeChosen(mode);
}

void StageVisualizationView::sceneBecameUnavailable() {
    // A repeated report is ignored; once the flag is set, setViewMode() refuses 3D.
    if (sceneUnavailable_)
        return;
    sceneUnavailable_ = true;
    switcherButtons_[1]->setEnabled(false);
    switcherButtons_[1]->setToolTip(unavailableNote_->text());
    // The report comes from within the 3D view: it is removed on a later turn.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // By the time this runs the view may already have been switched to 2D, which removed
            // the scene; then only the note has to appear and be placed.
            if (viewMode_ == StageViewMode::topDown2D) {
                updateOverlays();
                layoutChildren();
                return;
            }
            viewMode_ = StageViewMode::topDown2D;
            rebuildStage();
        },
        Qt::QueuedConnection);
}

void StageVisualizationView::setCameraPreset(CameraPreset preset) {
    cameraPreset_ = preset;
    refresh();
}

QWidget* StageVisualizationView::sceneWidget() const {
    return scene_;
}

BabylonStageInputs StageVisualizationView::sceneInputs() const {
    BabylonStageInputs s;
    s.snapshot = in_.snapshot;
    s.layout = in_.layout;
    s.fixtures = in_.fixtures;
    s.profiles = in_.profiles;
    s.selectedFixtureIds = in_.selectedFixtureIds;
    // The camera preset is a two-way binding, so the scene must be able to write cameraPreset_
    // although this method is const. The binding holds a bare pointer and must not be used after
    // this view is gone.
    auto* self = const_cast<StageVisualizationView*>(this);
    s.cameraPreset = {[self] { return self->cameraPreset_; }, [self](const CameraPreset& p) { self->cameraPreset_ = p; }};
    s.aiTargetedFixtureIds = in_.aiTargetedFixtureIds;
    s.hoveredFixtureIds = in_.hoveredFixtureIds;
    s.visualizationEngine = in_.visualizationEngine;
    s.onPositionChange = in_.onPositionChange;
    s.orbitCameraController = orbitCameraController_;
    s.onFixtureSelect = in_.onFixtureSelect;
    s.onFixtureDrop = in_.onFixtureDrop;
    s.onResolveDropPreview = in_.onResolveDropPreview;
    s.selectedElementIds = in_.selectedElementIds;
    s.onElementSelect = in_.onElementSelect;
    s.onElementPositionChange = in_.onElementPositionChange;
    s.onElementDrop = in_.onElementDrop;
    s.onFixtureMount = in_.onFixtureMount;
    s.enableDebugLabels = in_.enableDebugLabels;
    s.cameraControlOnly = false;
    s.isAppStage = in_.isAppStage;
    return s;
}

StageCanvasInputs StageVisualizationView::canvasInputs() const {
    StageCanvasInputs c;
    c.snapshot = in_.snapshot;
    c.layout = in_.layout;
    c.fixtures = in_.fixtures;
    c.profiles = in_.profiles;
    c.stageSize = canvasRect().size();
    c.hazeLevel = in_.snapshot ? in_.snapshot->ambientHaze : 0;
    c.smokeLevel = in_.snapshot ? in_.snapshot->ambientSmoke : 0;
    c.isEditing = in_.isEditing.value();
    c.selectedFixtureIds = in_.selectedFixtureIds;
    c.aiTargetedFixtureIds = in_.aiTargetedFixtureIds;
    c.hoveredFixtureIds = in_.hoveredFixtureIds;
    c.onPositionChange = in_.onPositionChange;
    c.onFixtureSelect = in_.onFixtureSelect;
    return c;
}

// Fits the stage's proportions into the area less 20 on each side. An area of 840 by 640 leaves
// 800 by 600; a stage of 10 by 5 has an aspect of 2, its height at full width would be 400, which
// fits, so the result is 800 by 400. A stage of 10 by 20 has an aspect of 0.5, would need a height
// of 1600, and is fitted by height to 300 by 600.
QSizeF StageVisualizationView::fitCanvas(QSizeF area, const StageConfiguration& stage) {
    const double availW = area.width() - 40, availH = area.height() - 40;
    const double aspect = stage.width / stage.depth;
    // A depth of zero gives an infinite or undefined aspect; the whole remaining area is used
    // then, with negative sides raised to zero.
    if (!std::isfinite(aspect) || aspect <= 0 || availW <= 0 || availH <= 0)
        return QSizeF(std::max(availW, 0.0), std::max(availH, 0.0));
    if (availH >= availW / aspect)
        return QSizeF(availW, availW / aspect);
    return QSizeF(aspect * availH, availH);
}

QSizeF StageVisualizationView::canvasSize() const {
    return fitCanvas(QSize(std::max(0, width() - coveredLeading_), height()), in_.layout.stageConfig);
}

QPointF StageVisualizationView::areaCentre() const {
    return QPointF(coveredLeading_ + (width() - coveredLeading_) / 2.0, height() / 2.0);
}

void StageVisualizationView::setCoveredLeading(int width) {
    if (std::exchange(coveredLeading_, std::max(0, width)) != coveredLeading_)
        refresh();
}

// The fitted size is scaled about the centre of the free area and then moved by the pan offset.
// dropPosition() undoes these same steps, so a change here needs its counterpart there.
QRectF StageVisualizationView::canvasRect() const {
    const QSizeF fit = canvasSize();
    const QSizeF shown(fit.width() * scale_, fit.height() * scale_);
    const QPointF centre = areaCentre() + offset_;
    return QRectF(centre - QPointF(shown.width() / 2, shown.height() / 2), shown);
}

FixturePosition StageVisualizationView::dropPosition(QPointF point) const {
    const QSizeF fit = canvasSize();
    // The canvas is scaled about its centre and then moved: undo both, so the fixture lands
    // under the pointer at any zoom and pan.
    const QPointF centre = areaCentre();
    // With a fit of 800 by 400 centred at (420, 320), a zoom of 2 and no offset, a point at (620,
    // 320) gives 200 / 2 + 400 = 500 across and 0 / 2 + 200 = 200 down, or 0.625 and 0.5 of the
    // stage.
    const double ux = (point.x() - centre.x() - offset_.x()) / scale_ + fit.width() / 2;
    const double uy = (point.y() - centre.y() - offset_.y()) / scale_ + fit.height() / 2;
    // Clamped so that a drop outside the stage still lands on it, at least a twentieth in from the
    // edge. A canvas without size gives the middle and avoids a division by zero.
    const double x = fit.width() > 0 ? std::clamp(ux / fit.width(), 0.05, 0.95) : 0.5;
    const double y = fit.height() > 0 ? std::clamp(uy / fit.height(), 0.05, 0.95) : 0.5;
    return FixturePosition(x, y, 0, 0, 3.0, true);
}

void StageVisualizationView::pinch(double factorFromStart) {
    scale_ = std::clamp(factorFromStart, 0.5, 3.0);
    refresh();
}

void StageVisualizationView::setOffset(QPointF offset) {
    offset_ = offset;
    // A lighter update than refresh(): a pan moves the canvas but leaves styles and the 3D scene
    // alone, and this runs on every step of a pan.
    layoutChildren();
    if (canvas_ && viewMode_ == StageViewMode::topDown2D)
        canvas_->setInputs(canvasInputs());
}

// Brings the widgets in line with viewMode_, which the caller sets first. Entering 3D builds the
// scene if there is none and hides the 2D group; leaving it deletes the scene at once, so this
// must not run from inside a call made by the scene itself. That is why sceneBecameUnavailable()
// defers it.
void StageVisualizationView::rebuildStage() {
    // In 2D this view fills itself with the stage's colour, so a stage frame repaints only the
    // stage and what floats over it, not every view behind it up to the window.
    setAttribute(Qt::WA_OpaquePaintEvent, viewMode_ == StageViewMode::topDown2D);
    if (viewMode_ == StageViewMode::scene3D) {
        if (!scene_) {
            scene_ = sceneFactory_(sceneInputs(), this);
            scene_->setOnUnavailable([this] { sceneBecameUnavailable(); });
            // The scene is created after the overlays and would cover them, so it goes to the
            // bottom.
            scene_->lower();
            scene_->show();
        }
        canvasGroup_->hide();
    } else {
        // Leaving 3D removes the web view; coming back builds it again.
        if (scene_) {
            delete scene_;
            scene_ = nullptr;
        }
        canvasGroup_->setVisible(rigShown_);
    }
    refresh();
}

void StageVisualizationView::setRigShown(bool shown) {
    if (rigShown_ == shown)
        return;
    rigShown_ = shown;
    if (viewMode_ == StageViewMode::topDown2D)
        canvasGroup_->setVisible(shown);
}

// Pushes the stored inputs to the stage being shown and then to the overlays. updateOverlays()
// must run before layoutChildren(), because styles, icons and hidden buttons change the sizes the
// layout measures.
void StageVisualizationView::refresh() {
    if (scene_)
        scene_->setInputs(sceneInputs());
    if (viewMode_ == StageViewMode::topDown2D) {
        grid_->setStageConfig(in_.layout.stageConfig);
        grid_->setVisible(in_.layout.stageConfig.showGrid);
        const auto& s = in_.snapshot;
        atmosphere_->setVisible(s && (s->ambientHaze > 0.01f || s->ambientSmoke > 0.01f || s->ambientFlame > 0.01f));
        atmosphere_->setLevels(s ? s->ambientHaze : 0, s ? s->ambientSmoke : 0);
        canvas_->setInputs(canvasInputs());
    }
    // 2D only: the bar lies over the view, not in the canvas group that leaves with the mode.
    const bool editing = viewMode_ == StageViewMode::topDown2D && in_.isEditing.value();
    editingBar_->setVisible(editing);
    editingBadge_->setVisible(editing);
    updateOverlays();
    layoutChildren();
    update();
}

void StageVisualizationView::updateOverlays() {
    for (int i = 0; i < 2; ++i) {
        // True for the button of the current mode: in 3D, slot 0 compares true with false and slot
        // 1 compares false with false.
        const bool current = (i == 0) == (viewMode_ == StageViewMode::topDown2D);
        auto* b = switcherButtons_[i];
        const StageViewMode mode = i == 0 ? StageViewMode::topDown2D : StageViewMode::scene3D;
        const QColor text = tone(current ? Tone::textPrimary : Tone::textSecondary);
        b->setIcon(Icons::pixmap(QString::fromLatin1(StageViewModes::symbol(mode)), 11, text, devicePixelRatioF()));
        b->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 6px; padding: 3px 8px; color: %1; "
                                        "background: %2; }")
                             .arg(rgba(text), current ? rgba(tone(Tone::selectedSegment)) : QStringLiteral("transparent")));
    }
    switcher_->setStyleSheet(QStringLiteral("#stageModeSwitcher { background: %1; border: 1px solid %2; border-radius: 8px; }")
                                 .arg(rgba(tone(Tone::surface), 0.88), rgba(tone(Tone::borderSubtle))));
    emptyCard_->setStyleSheet(
        QStringLiteral("#emptyRigCard { background: %1; border: 1px solid %2; border-radius: 8px; }"
                       "#emptyRigTile { background: %3; border-radius: 12px; }"
                       "#emptyRigTitle { color: %4; } #emptyRigNote { color: %5; }"
                       "#addFixture { background: %6; color: %4; border: none; border-radius: 8px; padding: 8px 14px; }"
                       "#askAssistant { background: %7; color: white; border: none; border-radius: 8px; padding: 8px 14px; }"
                       "#dismissEmptyRig { border: none; border-radius: 12px; background: %6; }")
            .arg(rgba(tone(Tone::surface), 0.92), rgba(tone(Tone::borderSubtle)), rgba(tone(Tone::accent), 0.1),
                 rgba(tone(Tone::textPrimary)), rgba(tone(Tone::textSecondary)), rgba(tone(Tone::neutralButton)),
                 rgba(tone(Tone::accent))));
    loadingCard_->setStyleSheet(QStringLiteral("#loadingCard { background: %1; border: 1px solid %2; border-radius: 8px; }"
                                               "QLabel { color: %3; }")
                                    .arg(rgba(tone(Tone::surface), 0.85), rgba(tone(Tone::border)),
                                         rgba(tone(Tone::textSecondary))));
    editingBadge_->setIcon(Icons::pixmap(QStringLiteral("point.3.connected.trianglepath.dotted"), 11,
                                         tone(Tone::textPrimary), devicePixelRatioF()));
    const QString editingStyle = (QStringLiteral("#editingBadge { color: %1; background: %2; border: 1px solid %3; "
                                              "border-radius: 11px; padding: 3px 10px; }"
                                              "#editingDone { background: %4; border: none; border-radius: 6px; }")
                                   .arg(rgba(tone(Tone::textPrimary)), rgba(tone(Tone::surface), 0.9),
                                        rgba(tone(Tone::borderSubtle)), rgba(tone(Tone::confirm))));
    editingBadge_->setStyleSheet(editingStyle);
    editingBar_->setStyleSheet(editingStyle);

    addFixtureButton_->setIcon(Icons::pixmap(QStringLiteral("plus"), 14, tone(Tone::textPrimary), devicePixelRatioF()));
    if (auto* dismiss = emptyCard_->findChild<QToolButton*>(QStringLiteral("dismissEmptyRig")))
        dismiss->setIcon(Icons::pixmap(QStringLiteral("xmark"), 10, tone(Tone::textSecondary), devicePixelRatioF()));
    addFixtureButton_->setVisible(bool(in_.onAddFixture));
    askAssistantButton_->setVisible(bool(in_.onOpenAIChat));
    emptyCard_->setVisible(in_.fixtures.empty() && !in_.isSwitchingShow && !isEmptyHintDismissed_);
    loadingCard_->setVisible(in_.isSwitchingShow);
    unavailableNote_->setStyleSheet(QStringLiteral("#sceneUnavailableNote { background: %1; color: %2; border: 1px solid %3; "
                                                   "border-radius: 8px; padding: 4px 10px; }")
                                        .arg(rgba(tone(Tone::surface), 0.88), rgba(tone(Tone::textSecondary)),
                                             rgba(tone(Tone::borderSubtle))));
    unavailableNote_->setVisible(sceneUnavailable_);
    dropHighlight_->setVisible(isDropTargeted_ && viewMode_ == StageViewMode::topDown2D);
}

void StageVisualizationView::layoutChildren() {
    const QRect area = rect();
    if (scene_)
        scene_->setGeometry(area);
    // The group reaches past the stage by an icon's radius: a fixture on the stage's edge shows
    // its whole icon. The grid and the tint cover the stage alone; the canvas centres its
    // drawing on the stage and lays the icons over the whole group.
    const QRect stage = canvasRect().toAlignedRect();
    canvasGroup_->setGeometry(stage.adjusted(-kIconRoom, -kIconRoom, kIconRoom, kIconRoom));
    // In the group's own coordinates the stage starts kIconRoom in, so grid and tint land exactly
    // on the stage rectangle again.
    const QRect inner(QPoint(kIconRoom, kIconRoom), stage.size());
    grid_->setGeometry(inner);
    atmosphere_->setGeometry(inner);
    canvas_->setGeometry(QRect(QPoint(0, 0), canvasGroup_->size()));
    dropHighlight_->setGeometry(area);

    switcher_->adjustSize();
    switcher_->move(width() - switcher_->width() - 12, 12);
    // Beside the switcher whose 3D button it explains.
    unavailableNote_->adjustSize();
    unavailableNote_->move(std::max(12, switcher_->x() - 8 - unavailableNote_->width()),
                           12 + (switcher_->height() - unavailableNote_->height()) / 2);
    raiseInOrder({grid_, atmosphere_, canvas_});
    layoutEditingBar(stage);
    // The card's two buttons side by side where the stage has room for them whole, else stacked.
    int sideBySide = 8 + 48;
    for (QPushButton* b : {addFixtureButton_, askAssistantButton_})
        if (!b->isHidden())
            sideBySide += b->sizeHint().width();
    emptyCardButtons_->setDirection(width() - 24 >= sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    const auto centre = [&](QWidget* w) {
        w->adjustSize();
        // Never wider than the stage less a margin: a narrow stage keeps the card's buttons.
        if (const int room = std::max(0, width() - 24); w->width() > room) {
            // The note wraps, so a narrower card grows taller; without asking for that height its
            // text could be cut off.
            const int tall = w->hasHeightForWidth() ? w->heightForWidth(room) : w->height();
            w->resize(room, std::max(tall, w->height()));
        }
        w->move((width() - w->width()) / 2, (height() - w->height()) / 2);
    };
    centre(emptyCard_);
    if (auto* dismiss = emptyCard_->findChild<QToolButton*>(QStringLiteral("dismissEmptyRig"))) {
        dismiss->move(emptyCard_->width() - dismiss->width() - 8, 8);
        raiseInOrder({dismiss});
    }
    centre(loadingCard_);
    raiseInOrder({editingBadge_, editingBar_, dropHighlight_, switcher_, unavailableNote_, emptyCard_, loadingCard_});
}

// The bar lies along the stage's top, 12 in from its edges, unless a fixture's icon or name is
// there: then it goes above the stage where the view has room, else below it, else along the
// stage's bottom; where every row covers a fixture it keeps the top. The switcher (and its note)
// sits over the view's top right: where the bar meets it, the bar ends short of it, or drops
// below it when too little is left.
void StageVisualizationView::layoutEditingBar(const QRect& stage) {
    editingBadge_->adjustSize();
    const QSize badge = editingBadge_->size();
    const int doneWidth = editingDone_->width();
    const int least = badge.width() + 8 + doneWidth;
    constexpr int rowHeight = 30;
    QRect taken = switcher_->geometry();
    // isVisibleTo() answers for the note itself even while this view is not yet on screen, where
    // isVisible() would be false.
    if (unavailableNote_->isVisibleTo(this))
        taken |= unavailableNote_->geometry();
    taken.adjust(-8, 0, 0, 8);
    // Builds the row for a given top edge and moves it clear of the switcher. If enough width for
    // the badge and the button remains to the left, the bar is cut short there; otherwise it keeps
    // its width and drops just below the switcher, so the top of the result can differ from the
    // one asked for.
    const auto rowAt = [&](int top) {
        QRect bar(stage.left() + 12, top, std::max(stage.width() - 24, 0), rowHeight);
        if (bar.intersects(taken)) {
            if (taken.left() - bar.left() >= least)
                bar.setRight(taken.left() - 1);
            else
                bar.moveTop(taken.bottom() + 1);
        }
        return bar;
    };
    std::vector<QRectF> occupied;
    if (StageCanvasWidget* drawn = canvas_) {
        // The canvas reports rectangles in its own coordinates, and it reaches past the stage;
        // mapping brings them to the view's, in which the rows are built.
        const QPointF at = drawn->mapTo(this, QPoint(0, 0));
        for (const QRectF& rect : drawn->occupiedRects())
            occupied.push_back(rect.translated(at));
    }
    // Only the badge at the left and the Done button at the right can hide a fixture; the stretch
    // between them is masked out and shows nothing, so an icon there is no obstacle.
    const auto coversAFixture = [&](const QRect& bar) {
        const QRectF badgeBox(bar.left(), bar.top() + (rowHeight - badge.height()) / 2, badge.width(), badge.height());
        const QRectF doneBox(bar.left() + std::max(0, bar.width() - doneWidth), bar.top(), doneWidth, rowHeight);
        return std::any_of(occupied.begin(), occupied.end(),
                           [&](const QRectF& r) { return r.intersects(badgeBox) || r.intersects(doneBox); });
    };
    const auto inView = [&](const QRect& bar) { return bar.top() >= 0 && bar.bottom() < height(); };
    QRect bar = rowAt(stage.top() + 12);
    // For a stage with top 100 and height 400 the candidates are 112 (inside the top), 62 (above),
    // 508 (below) and 458 (inside the bottom). The first that lies in the view and covers no
    // fixture wins.
    for (const int top : {stage.top() + 12, stage.top() - 8 - rowHeight, stage.bottom() + 1 + 8,
                          stage.bottom() + 1 - 12 - rowHeight}) {
        const QRect row = rowAt(top);
        if (inView(row) && !coversAFixture(row)) {
            bar = row;
            break;
        }
    }
    editingBar_->setGeometry(bar);
    editingDone_->move(std::max(0, bar.width() - doneWidth), 0);
    // The mask is read from the button's geometry, so the button has to be moved first.
    editingBar_->setMask(QRegion(editingDone_->geometry()));
    editingBadge_->move(bar.left(), bar.top() + (bar.height() - badge.height()) / 2);
}

void StageVisualizationView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refresh();
}

void StageVisualizationView::paintEvent(QPaintEvent*) {
    if (viewMode_ != StageViewMode::topDown2D)
        return;
    QPainter p(this);
    const auto& c = in_.layout.stageConfig;
    // rebuildStage() declares this view opaque in 2D, which obliges it to paint its whole
    // rectangle; unpainted parts could keep stale pixels.
    p.fillRect(rect(), QColor(c.backgroundR, c.backgroundG, c.backgroundB));
}

void StageVisualizationView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The filter sits on the application, since keys go to whichever widget has the focus. It is
    // there only while the view is shown, and the flag keeps installing and removing paired.
    if (!keyFilterInstalled_) {
        qApp->installEventFilter(this);
        keyFilterInstalled_ = true;
    }
}

void StageVisualizationView::hideEvent(QHideEvent* event) {
    if (keyFilterInstalled_) {
        qApp->removeEventFilter(this);
        keyFilterInstalled_ = false;
    }
    QWidget::hideEvent(event);
}

namespace {

// Fields that KeyFocus does not recognise are still caught by these parts of their class name.
bool isTextEntry(const QWidget* focus) {
    const QString className = QString::fromLatin1(focus->metaObject()->className());
    return KeyFocus::isTextEntry(focus) || className.contains(QLatin1String("TextField")) ||
           className.contains(QLatin1String("SearchField"));
}

// An empty text entry has nothing a key could change, so it keeps no window key: right after
// launch the assistant's empty input has the focus.
bool textEntryHoldsText(const QWidget* focus) {
    if (const auto* line = qobject_cast<const QLineEdit*>(focus))
        return !line->text().isEmpty();
    if (const auto* text = qobject_cast<const QTextEdit*>(focus))
        return !text->document()->isEmpty();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(focus))
        return !plain->document()->isEmpty();
    // Other text entries cannot be asked for their text here, so they count as holding some; a
    // widget that is no text entry gives false.
    return isTextEntry(focus);
}

// Widgets that use plain letters, digits or arrows themselves.
bool usesPlainKeys(const QWidget* focus) {
    // Unlike the test above, an empty text entry counts here: the first digit typed into it
    // belongs to the text.
    return isTextEntry(focus) || qobject_cast<const QAbstractItemView*>(focus) ||
           qobject_cast<const QAbstractSlider*>(focus) || qobject_cast<const QComboBox*>(focus);
}

std::optional<CameraPreset> presetForKey(OrbitKey key) {
    switch (key) {
    case OrbitKey::digit1: return CameraPreset::audience;
    case OrbitKey::digit2: return CameraPreset::topDown;
    case OrbitKey::digit3: return CameraPreset::stageLeft;
    case OrbitKey::digit4: return CameraPreset::stageRight;
    case OrbitKey::digit5: return CameraPreset::backstage;
    default: return std::nullopt;
    }
}

}  // namespace

bool StageVisualizationView::isKeyForThisWindow(QObject* receiver) const {
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return false;
    // An application filter can see the same key twice, first on its way to the native window and
    // then at the widget, so both kinds of receiver are matched to this window.
    if (auto* widget = qobject_cast<QWidget*>(receiver))
        return widget->window() == window();
    if (auto* handle = qobject_cast<QWindow*>(receiver))
        return handle == window()->windowHandle();
    return false;
}

// Watches key events of the whole application. Returning true consumes a key and false lets it
// travel on. Ctrl+2 and Ctrl+3 switch the mode; other keys go to handleCameraKey(). Before a
// press, Qt sends ShortcutOverride: accepting that makes Qt deliver the key as a normal press, and
// only the press then acts.
bool StageVisualizationView::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride && type != QEvent::KeyRelease)
        return QWidget::eventFilter(watched, event);
    if (!isVisible() || !isKeyForThisWindow(watched))
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // The widget the key reaches, not the application's idea of the focus, which is empty while
    // the window is not active.
    const QWidget* focus = KeyFocus::keyTarget(watched);
    if (type != QEvent::KeyRelease && (key->modifiers() & Qt::ControlModifier) &&
        (key->key() == Qt::Key_2 || key->key() == Qt::Key_3)) {
        // Text entry keeps its keys while it holds text.
        if (focus && textEntryHoldsText(focus))
            return false;
        if (type == QEvent::ShortcutOverride) {
            event->accept();  // claim it, so no shortcut takes it first
            return true;
        }
        setViewMode(key->key() == Qt::Key_2 ? StageViewMode::topDown2D : StageViewMode::scene3D);
        return true;
    }
    return handleCameraKey(key, type, focus);
}

bool StageVisualizationView::handleCameraKey(QKeyEvent* key, QEvent::Type type, const QWidget* focus) {
    // The camera keys move the 3D view while it shows; Ctrl, Alt and Meta belong to other keys.
    if (!scene_ || viewMode_ != StageViewMode::scene3D)
        return false;
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const std::optional<OrbitKey> orbitKey = orbitKeyForQtKey(key->key());
    // digit6 is a known key without a preset; without this exclusion it could go on to be treated
    // as a camera step.
    if (!orbitKey || *orbitKey == OrbitKey::digit6 || (focus && usesPlainKeys(focus)))
        return false;
    if (type == QEvent::ShortcutOverride) {
        // Claimed, so no shortcut takes it first.
        key->accept();
        return true;
    }
    if (type == QEvent::KeyRelease) {
        // A held key can send releases between its repeats; passing those on would look as if the
        // key had been let go. The release is not consumed, so other widgets see it too.
        if (!key->isAutoRepeat())
            orbitCameraController_->handleKeyUp(key->key());
        return false;
    }
    if (!orbitCameraController_->handleKeyDown(key->key(), key->modifiers()))
        return false;
    if (const auto preset = presetForKey(*orbitKey)) {
        cameraPreset_ = *preset;
        refresh();
        scene_->goToCameraPreset(*preset);
    } else {
        scene_->stepCamera(*orbitKey, key->modifiers() & Qt::ShiftModifier ? 3 : 1);
    }
    return true;
}

bool StageVisualizationView::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture && viewMode_ == StageViewMode::topDown2D) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture: pinchFactor_ = 1.0; break;
        case Qt::ZoomNativeGesture:
            // Each event carries a relative change, so they are multiplied up: two of 0.1 give 1.1
            // * 1.1 = 1.21.
            pinchFactor_ *= 1.0 + gesture->value();
            // Steps that change the shown zoom by less than a hundredth skip the costly refresh.
            // They are not lost, since pinchFactor_ goes on accumulating until the difference is
            // large enough.
            if (std::fabs(std::clamp(pinchFactor_, 0.5, 3.0) - scale_) >= 0.01)
                pinch(pinchFactor_);
            break;
        default: break;
        }
        return true;
    }
    return QWidget::event(event);
}

void StageVisualizationView::setDropTargeted(bool targeted) {
    if (isDropTargeted_ == targeted)
        return;
    isDropTargeted_ = targeted;
    updateOverlays();
}

void StageVisualizationView::dragEnterEvent(QDragEnterEvent* event) {
    // Data that yields no fixture is refused at entry, so the green frame appears only for a drag
    // that carries one.
    if (viewMode_ != StageViewMode::topDown2D || !firstDraggedFixture(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    setDropTargeted(true);
}

void StageVisualizationView::dragMoveEvent(QDragMoveEvent* event) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void StageVisualizationView::dragLeaveEvent(QDragLeaveEvent* event) {
    setDropTargeted(false);
    event->accept();
}

void StageVisualizationView::dropEvent(QDropEvent* event) {
    // A drop is not followed by a leave event, so the frame has to be taken away here, whatever
    // the outcome.
    setDropTargeted(false);
    const auto item = firstDraggedFixture(event->mimeData());
    if (viewMode_ != StageViewMode::topDown2D || !item) {
        event->ignore();
        return;
    }
    const FixturePosition position = dropPosition(event->position());
    if (in_.onFixtureDrop)
        in_.onFixtureDrop(*item, position);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void StageVisualizationView::mousePressEvent(QMouseEvent* event) {
    if (viewMode_ == StageViewMode::topDown2D && event->button() == Qt::LeftButton) {
        // Remembered as the origin of a possible pan; a running spring-back is stopped so that it
        // does not pull against the drag.
        pressPoint_ = event->position();
        panning_ = false;
        Motion::stop(this, "panOffset");
    }
    QWidget::mousePressEvent(event);
}

void StageVisualizationView::mouseMoveEvent(QMouseEvent* event) {
    if (pressPoint_ && !in_.isEditing.value()) {
        const QPointF translation = event->position() - *pressPoint_;
        // Small movements stay a click: (3, 4) is 5 away and ignored, (6, 8) is 10 and starts the
        // pan. Once started, the pan goes on even when the pointer comes back near the press
        // point.
        if (!panning_ && std::hypot(translation.x(), translation.y()) >= 10)
            panning_ = true;
        if (panning_)
            setOffset(translation);
    }
    QWidget::mouseMoveEvent(event);
}

void StageVisualizationView::mouseReleaseEvent(QMouseEvent* event) {
    // When Motion does not take on the animation, the offset is set to zero directly.
    if (pressPoint_ && panning_ && !in_.isEditing.value()) {
        // The canvas springs back to the centre.
        if (!Motion::animate(this, "panOffset", QPointF(0, 0), MotionPreset::smooth))
            setOffset(QPointF(0, 0));
    }
    pressPoint_.reset();
    panning_ = false;
    QWidget::mouseReleaseEvent(event);
}

}  // namespace velumbra
