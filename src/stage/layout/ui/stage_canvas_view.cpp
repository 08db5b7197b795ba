/*
 * Draws a stage's lighting into a held image and lays that image on a transparent widget. The
 * setters copy their inputs into one shared state and end in `redraw`, which marks the image stale
 * and asks for a paint; the next paint event plans the lighting from that state and the current
 * time, and renders it. While the widget is visible and the snapshot has a strobe or laser
 * running, a timer calls `redraw` as well, so the image follows the clock.
 */
#include "stage/layout/ui/stage_canvas_view.h"

#include "platform/format.h"
#include "stage/layout/stage_layout.h"
#include "stage/layout/ui/stage_lighting_renderer.h"

#include <QImage>
#include <QPainter>
#include <QTimer>

#include <cmath>
#include <optional>

namespace velumbra {

struct StageCanvasView::Data {
    std::optional<VisualizationSnapshot> snapshot;
    std::unordered_map<std::string, FixturePosition> positions;
    std::vector<PatchedFixturePtr> fixtures;
    std::map<std::string, FixtureProfile> profiles;
    float haze = 0;
    float smoke = 0;
    std::function<double()> now = [] { return ReferenceDate::now(); };
    QImage layer;  // reused between frames
    // The layer no longer shows the inputs (or the frame time, while animating). A paint for
    // any other reason (a layer above or below changed) only lays the held layer again.
    bool stale = true;
    StageLightingPainter lighting{0.5};

    // The result points into this object, so it must be used before any setter changes the state.
    // With no snapshot held, `snapshot` is null.
    StageLightingInputs inputs() const {
        StageLightingInputs in;
        in.snapshot = snapshot ? &*snapshot : nullptr;
        in.positions = &positions;
        in.fixtures = &fixtures;
        in.profiles = &profiles;
        in.hazeLevel = haze;
        in.smokeLevel = smoke;
        return in;
    }
};

StageCanvasView::StageCanvasView(QWidget* parent)
    : QWidget(parent), d_(std::make_unique<Data>()), frameTimer_(new QTimer(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    frameTimer_->setInterval(frameIntervalMs);
    frameTimer_->setTimerType(Qt::PreciseTimer);
    connect(frameTimer_, &QTimer::timeout, this, &StageCanvasView::redraw);
}

StageCanvasView::~StageCanvasView() = default;

void StageCanvasView::setSnapshot(const VisualizationSnapshot* snapshot) {
    // On a match the earlier snapshot stays held, and neither the timer nor the layer is touched.
    if (snapshot && d_->snapshot && snapshot->sameRenderState(*d_->snapshot))
        return;
    if (!snapshot && !d_->snapshot)
        return;
    if (snapshot)
        d_->snapshot = *snapshot;
    else
        d_->snapshot.reset();
    updateTimer();
    redraw();
}

void StageCanvasView::setStageLayout(const StageLayout& layout) {
    // Only fixture positions count here; a layout that differs in anything else causes no redraw.
    if (d_->positions == layout.fixturePositions)
        return;
    d_->positions = layout.fixturePositions;
    redraw();
}

void StageCanvasView::setFixtures(const std::vector<std::shared_ptr<PatchedFixture>>& fixtures) {
    // Copies the shared pointers, not the fixtures, so comparing the lists would miss a fixture
    // edited in place; every call redraws.
    d_->fixtures = fixtures;
    redraw();
}

void StageCanvasView::setProfiles(const std::map<std::string, FixtureProfile>& profiles) {
    d_->profiles = profiles;
    redraw();
}

void StageCanvasView::setAtmosphere(float hazeLevel, float smokeLevel) {
    if (d_->haze == hazeLevel && d_->smoke == smokeLevel)
        return;
    d_->haze = hazeLevel;
    d_->smoke = smokeLevel;
    redraw();
}

// Takes effect at the next render and requests none itself. `now` must be callable, since an empty
// function throws when called.
void StageCanvasView::setTimeSource(std::function<double()> now) { d_->now = std::move(now); }

void StageCanvasView::redraw() {
    // Several calls before the next paint cost one render, as Qt merges the updates and the flag
    // is cleared once.
    d_->stale = true;
    update();
}

bool StageCanvasView::isLayerCurrent() const { return !d_->stale; }

bool StageCanvasView::isAnimating() const { return frameTimer_->isActive(); }

bool StageCanvasView::movesWithTime(const VisualizationSnapshot& snapshot) {
    for (const auto& [id, s] : snapshot.fixtureStates) {
        if (s.strobeActive || s.laserActive)
            return true;
        // A head can strobe or run a laser while its fixture's own flags are off.
        if (s.headStates)
            for (const auto& head : *s.headStates)
                if (head.strobeActive || head.laserActive)
                    return true;
    }
    return false;
}

void StageCanvasView::updateTimer() {
    const bool animate = isVisible() && d_->snapshot && movesWithTime(*d_->snapshot);
    // Starting an active timer would restart its interval, so frequent snapshots could keep
    // postponing the frame.
    if (animate && !frameTimer_->isActive())
        frameTimer_->start();
    else if (!animate)
        frameTimer_->stop();
}

// Plans and draws afresh at the current time, leaving the held layer and its stale flag alone.
void StageCanvasView::renderFrame(QPainter& painter, QSizeF size) const {
    d_->lighting.paint(painter, planLighting(d_->inputs(), size, d_->now()), size);
}

void StageCanvasView::paintEvent(QPaintEvent*) {
    if (!d_->snapshot || width() <= 0 || height() <= 0)
        return;
    const qreal dpr = devicePixelRatioF();
    // Rounds up so a fractional scale leaves no uncovered edge: 101 points at 1.5 give 151.5,
    // hence 152 pixels.
    const QSize pixels(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr)));
    if (d_->layer.size() != pixels || d_->layer.devicePixelRatio() != dpr) {
        d_->layer = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        d_->layer.setDevicePixelRatio(dpr);
        // A new QImage's pixels are uninitialised, so it must be rendered before it is shown.
        d_->stale = true;
    }
    if (d_->stale) {
        d_->stale = false;
        // Every pixel of the layer is drawn anew, straight into it.
        d_->lighting.paint(d_->layer, planLighting(d_->inputs(), QSizeF(size()), d_->now()), QSizeF(size()));
    }
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), d_->layer);
}

void StageCanvasView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateTimer();
}

void StageCanvasView::hideEvent(QHideEvent* event) {
    // Stops directly because a minimised window's widgets still report `isVisible()`, so
    // `updateTimer` could leave the timer running.
    frameTimer_->stop();
    QWidget::hideEvent(event);
}

}  // namespace velumbra
