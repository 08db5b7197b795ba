/*
 * Paints the ruler, lanes and playhead from the store and the runner, and turns mouse and drop
 * input into seeks and timeline edits. Viewport x plus the scroll offset gives content x, and
 * content x divided by the zoom gives time; painting and hit testing must use the same conversion.
 * A press records what it hit, moves edit a copy of the whole timeline and hand it to the store,
 * and the release persists the result. The store's change signal then refreshes the scroll range
 * and repaints. Store and runner are held weakly and may be null, so they are checked before use.
 */
#include "show/timeline/ui/timeline_lanes_area.h"

#include "ui/brand_palette.h"
#include "show/timeline/show_runner.h"
#include "show/timeline/show_timeline_store.h"
#include "show/timeline/ui/timeline_palette.h"
#include "show/timeline/ui/timeline_transport_bar.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velumbra {

namespace {

// Pixels the pointer must travel before a press on a clip becomes a drag; a shorter movement still
// counts as a click.
constexpr double kDragThreshold = 2;

// Whole milliseconds of a pixel offset, or none when no integer can be formed.
std::optional<std::int64_t> truncatedMs(double x, double pxPerSecond) {
    // Written as a negated comparison so that a NaN zoom is rejected along with zero and negative
    // ones.
    if (!(pxPerSecond > 0) || !std::isfinite(pxPerSecond) || !std::isfinite(x))
        return std::nullopt;
    // Truncation is toward zero: at 60 pixels per second, 90 pixels give 1500 ms and -1 pixel
    // gives -16 ms.
    const double ms = std::trunc(x / pxPerSecond * 1000.0);
    // The limit lies just under 2^53, so accepted values are exact whole numbers in a double and
    // the cast below cannot overflow. An infinite quotient is caught here too.
    if (std::fabs(ms) >= 9.0e15)
        return std::nullopt;
    return static_cast<std::int64_t>(ms);
}

// The pointer leads into the timeline passed in, so it is good only while that object lives and
// its track and clip lists are not resized. Null means the clip is no longer there.
TimelineClip* findClip(ShowTimeline& timeline, const QUuid& id) {
    for (auto& track : timeline.tracks)
        for (auto& clip : track.clips)
            if (clip.id == id)
                return &clip;
    return nullptr;
}

}  // namespace

std::int64_t TimelineRulerView::seekMs(double x, double pxPerSecond) {
    const auto ms = truncatedMs(x, pxPerSecond).value_or(0);
    return ms < 1 ? 0 : ms;
}

void TimelineRulerView::paint(QPainter& painter, double height, std::int64_t durationMs, double pxPerSecond,
                              double fromX, double toX, double offsetX) {
    if (durationMs < 0 || !(pxPerSecond > 0))
        return;
    // Rounds up to whole seconds, so a show of 1500 ms still gets a tick at second 2.
    const std::int64_t seconds = (durationMs + 999) / 1000;
    // Only the seconds in view are drawn, so a paint costs the same on any length of show.
    const auto first = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(fromX / pxPerSecond)) - 1);
    // One second is added on either side and the result kept within the show. At 60 pixels per
    // second a span from 600 to 900 covers ticks 9 to 16.
    const auto last = std::min<std::int64_t>(seconds, static_cast<std::int64_t>(std::ceil(toX / pxPerSecond)) + 1);
    const QColor major = TimelinePalette::tertiaryText(0.8);
    const QColor minor = TimelinePalette::tertiaryText(0.4);
    painter.setFont([] {
        QFont font = themeFont(FontToken::caption);
        font.setPixelSize(9);
        return font;
    }());
    for (std::int64_t i = first; i <= last; ++i) {
        const double x = static_cast<double>(i) * pxPerSecond - offsetX;
        // Every fifth second gets a full-height line with a label, the others a short tick rising
        // from the bottom edge.
        if (i % 5 == 0) {
            painter.setPen(QPen(major, 1));
            painter.drawLine(QPointF(x, 0), QPointF(x, height));
            painter.setPen(TimelinePalette::tertiaryText());
            const QString label = TimelineTransportBar::formatTime(i * 1000);
            const QFontMetricsF metrics(painter.font());
            // Centres the text on y = 7: with an ascent of 8 and a descent of 2 the baseline falls
            // at 10, and the glyphs span 2 to 12.
            painter.drawText(QPointF(x + 3, 7 + (metrics.ascent() - metrics.descent()) / 2), label);
        } else {
            painter.setPen(QPen(minor, 1));
            painter.drawLine(QPointF(x, height - 0.45 * height), QPointF(x, height));
        }
    }
}

std::int64_t TrackLaneView::snap(std::int64_t ms, std::int64_t snapGridMs) {
    // A zero or negative grid becomes 1, which avoids dividing by zero. With a grid of 500, 740
    // gives 500 and 750 gives 1000.
    const std::int64_t grid = std::max<std::int64_t>(snapGridMs, 1);
    return grid * static_cast<std::int64_t>(std::llround(static_cast<double>(ms) / static_cast<double>(grid)));
}

// Unlike seekMs, this keeps negative offsets negative: -30 pixels at 60 pixels per second give
// -500. An offset that yields no integer gives 0.
std::int64_t TrackLaneView::msForOffset(double x, double pxPerSecond) {
    return truncatedMs(x, pxPerSecond).value_or(0);
}

// Painting, hit testing and the resize zone share this width, so a very short clip can be grabbed
// wherever it is drawn. At 60 pixels per second a 200 ms clip would be 12 pixels wide and gets 24.
double TrackLaneView::clipWidth(const TimelineClip& clip, double pxPerSecond) {
    return std::max(static_cast<double>(clip.durationMs) / 1000.0 * pxPerSecond, minClipWidth);
}

// Falls back to a generic name both when the clip has no scene id and when the id is not in the
// map.
QString TrackLaneView::label(const TimelineClip& clip, const std::map<std::string, std::string>& sceneNames) {
    if (clip.sceneConfigId)
        if (auto it = sceneNames.find(*clip.sceneConfigId); it != sceneNames.end())
            return QString::fromStdString(it->second);
    return "Scene";
}

TimelineLanesArea::TimelineLanesArea(ShowTimelineStore* store, ShowRunner* runner, QWidget* parent)
    : QAbstractScrollArea(parent), store_(store), runner_(runner) {
    setObjectName("TimelineLanesArea");
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // Without tracking, move events arrive only while a button is held, which suits the press,
    // move and release sequence below.
    viewport()->setMouseTracking(false);
    if (store_) {
        // An edit may change the duration or the number of tracks, so the range is corrected
        // before the repaint reads the scroll offset. The height signal goes out on each timeline
        // change, even if the height stayed the same.
        connect(store_, &ShowTimelineStore::timelineChanged, this, [this] {
            updateScrollRange();
            emit contentHeightChanged();
            viewport()->update();
        });
        // Selection alters colours but not geometry, so a repaint is enough.
        connect(store_, &ShowTimelineStore::selectedClipIdChanged, viewport(), qOverload<>(&QWidget::update));
        connect(store_, &ShowTimelineStore::selectedTrackIdChanged, viewport(), qOverload<>(&QWidget::update));
    }
    if (runner_)
        connect(runner_, &ShowRunner::positionMsChanged, this, &TimelineLanesArea::repaintPlayhead);
    updateScrollRange();
}

// The scroll offset is kept in pixels, not time, unless the new range clips it. An offset of 600
// shows second 10 at the left edge at 60 pixels per second, and second 5 at 120.
void TimelineLanesArea::setPxPerSecond(double value) {
    if (value == pxPerSecond_)
        return;
    pxPerSecond_ = value;
    updateScrollRange();
    viewport()->update();
}

void TimelineLanesArea::setSceneNames(std::map<std::string, std::string> names) {
    if (names == sceneNames_)
        return;
    sceneNames_ = std::move(names);
    viewport()->update();
}

double TimelineLanesArea::contentWidth() const {
    const double duration = store_ ? static_cast<double>(store_->timeline().durationMs) : ShowTimeline::defaultDurationMs;
    // A 60000 ms show at 60 pixels per second is 3600 pixels wide; short shows are padded to the
    // minimum width.
    return std::max(duration / 1000.0 * pxPerSecond_, minContentWidth);
}

int TimelineLanesArea::contentHeight() const {
    const std::size_t tracks = store_ ? store_->timeline().tracks.size() : 0;
    return static_cast<int>(rulerHeight + laneHeight * static_cast<double>(tracks));
}

double TimelineLanesArea::offsetX() const {
    return horizontalScrollBar()->value();
}

void TimelineLanesArea::updateScrollRange() {
    // Content of 3600 pixels in a 1000 pixel viewport scrolls up to 2600. Narrower content gives a
    // negative overflow, clamped to 0, and the upper clamp keeps the cast within int.
    const double overflow = std::ceil(contentWidth()) - viewport()->width();
    const int maximum = static_cast<int>(std::clamp(overflow, 0.0, double(std::numeric_limits<int>::max())));
    horizontalScrollBar()->setRange(0, maximum);
    horizontalScrollBar()->setPageStep(std::max(1, viewport()->width()));
    horizontalScrollBar()->setSingleStep(20);
}

void TimelineLanesArea::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
}

void TimelineLanesArea::scrollContentsBy(int, int) {
    // No pixels are shifted here; the next paint places everything from the new offset.
    viewport()->update();
}

QRect TimelineLanesArea::playheadRect(std::int64_t positionMs) const {
    const double x = static_cast<double>(positionMs) / 1000.0 * pxPerSecond_ - offsetX();
    // The strip is wider than the 2 pixel playhead to cover fractional positions. For x = 100.7
    // the line spans 100.7 to 102.7 and the strip covers pixels 99 to 103.
    return QRect(static_cast<int>(std::floor(x)) - 1, 0, 5, contentHeight());
}

// A position supplied by the callback takes precedence over the runner's, and without either the
// playhead stands at 0.
std::int64_t TimelineLanesArea::playheadMs() const {
    if (const auto coming = playheadOnItsWay_ ? playheadOnItsWay_() : std::nullopt)
        return coming->positionMs;
    return runner_ ? runner_->positionMs() : 0;
}

void TimelineLanesArea::repaintPlayhead() {
    // A tick repaints the strip the playhead leaves and the one it enters, nothing else.
    const std::int64_t now = playheadMs();
    if (now == paintedPositionMs_)
        return;
    // The old strip has to be requested before the stored position is overwritten, or the line
    // would remain on screen where it was.
    viewport()->update(playheadRect(paintedPositionMs_));
    viewport()->update(playheadRect(now));
    paintedPositionMs_ = now;
}

// Layers go from back to front: background, ruler, lanes, then the playhead over all of them. The
// span from fromX to toX is the dirty area in content coordinates, used to skip ticks and clips
// outside it.
void TimelineLanesArea::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QRect dirty = event->rect();
    const double offset = offsetX();
    const double fromX = dirty.left() + offset;
    // QRect::right() is the last pixel inside the rectangle, so one is added to get the exclusive
    // edge.
    const double toX = dirty.right() + 1 + offset;
    const double contentRight = contentWidth() - offset;
    painter.fillRect(dirty, TimelinePalette::background());

    // Ruler.
    const QRectF ruler(0, 0, std::min<double>(viewport()->width(), contentRight), rulerHeight);
    if (dirty.intersects(ruler.toAlignedRect())) {
        painter.fillRect(ruler, TimelinePalette::surface(0.6));
        const std::int64_t duration = store_ ? store_->timeline().durationMs : ShowTimeline::defaultDurationMs;
        TimelineRulerView::paint(painter, rulerHeight, duration, pxPerSecond_, fromX, toX, offset);
        painter.fillRect(QRectF(0, rulerHeight - 1, ruler.width(), 1), TimelinePalette::border());
    }

    // Lanes.
    if (store_) {
        double top = rulerHeight;
        for (const auto& track : store_->timeline().tracks) {
            // Lane tops only increase, so the first lane below the dirty area ends the loop.
            if (top > dirty.bottom() + 1)
                break;
            if (top + laneHeight >= dirty.top())
                paintLane(painter, track, top, fromX, toX);
            top += laneHeight;
        }
    }

    // Playhead: takes no input, presses reach the ruler and lanes below it.
    const std::int64_t position = playheadMs();
    paintedPositionMs_ = position;
    const double x = static_cast<double>(position) / 1000.0 * pxPerSecond_ - offset;
    painter.fillRect(QRectF(x, 0, 2, contentHeight()), TimelinePalette::accent());
}

// Uses the store without a check, so the caller must have made sure it is there.
void TimelineLanesArea::paintLane(QPainter& painter, const TimelineTrack& track, double top, double fromX, double toX) {
    const double offset = offsetX();
    const double width = std::min<double>(viewport()->width(), contentWidth() - offset);
    const QRectF lane(0, top, width, laneHeight);
    // An empty drop target equals no id, so nothing is tinted outside a drag. A lane that is both
    // target and selected gets both tints.
    if (dropTarget_ == track.id)
        painter.fillRect(lane, TimelinePalette::accent(0.1));
    if (store_->selectedTrackId() == track.id)
        painter.fillRect(lane, TimelinePalette::accent(0.04));
    painter.fillRect(QRectF(0, top + laneHeight - 1, width, 1), TimelinePalette::border());

    painter.setRenderHint(QPainter::Antialiasing, true);
    const QFont labelFont = themeFont(FontToken::caption);
    // Clips are painted in stored order, so later ones cover earlier ones; clipAt searches in
    // reverse to match.
    for (const auto& clip : track.clips) {
        // This x is in content coordinates, as fromX and toX are; the scroll offset comes off only
        // when the box is built.
        const double x = static_cast<double>(clip.startMs) / 1000.0 * pxPerSecond_;
        const double w = TrackLaneView::clipWidth(clip, pxPerSecond_);
        if (x > toX || x + w < fromX)
            continue;
        // Leaves 5 pixels free above and below the clip. clipAt repeats this margin, so a change
        // here has to be made there as well.
        const QRectF box(x - offset, top + 5, w, laneHeight - 10);
        QPainterPath path;
        path.addRoundedRect(box, 5, 5);
        QColor fill = colorFromHex(QString::fromStdString(clip.colorHex));
        fill.setAlphaF(0.85f);
        painter.fillPath(path, fill);
        painter.setFont(labelFont);
        painter.setPen(Qt::white);
        // The text is inset by 6 pixels on each side, hence the 12 taken off the width used for
        // eliding.
        painter.drawText(box.adjusted(6, 0, -6, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(TrackLaneView::label(clip, sceneNames_), Qt::ElideRight,
                                                          std::max(0, int(box.width()) - 12)));
        const bool selected = store_->selectedClipId() == clip.id;
        painter.setPen(selected ? QPen(Qt::white, 2) : QPen(QColor(0, 0, 0, 64), 1));
        painter.drawPath(path);
        QColor grip = Qt::white;
        grip.setAlphaF(selected ? 0.5f : 0.2f);
        // The drawn bar is only a hint, 3 pixels wide and set in from the edge; the zone that
        // starts a resize is resizeGripWidth.
        painter.fillRect(QRectF(box.right() - 2 - 3, box.top() + 6, 3, box.height() - 12), grip);
    }
    // Smoothing is switched off again so that the straight fills of the next lane and the playhead
    // do not inherit it.
    painter.setRenderHint(QPainter::Antialiasing, false);
}

// There is no vertical scrolling, so viewport y serves directly. For y = 80, (80 - 22) / 56 is
// about 1.04, which gives index 1, the second track. Points above the lanes are rejected before
// the cast to an unsigned index.
std::optional<QUuid> TimelineLanesArea::trackAt(double y) const {
    if (!store_ || y < rulerHeight)
        return std::nullopt;
    const auto index = static_cast<std::size_t>((y - rulerHeight) / laneHeight);
    const auto& tracks = store_->timeline().tracks;
    if (index >= tracks.size())
        return std::nullopt;
    return tracks[index].id;
}

// Returns a copy of the clip, so a press keeps the values from before the drag while the store's
// timeline changes under it.
std::optional<TimelineLanesArea::Hit> TimelineLanesArea::clipAt(QPointF pos) const {
    const auto trackId = trackAt(pos.y());
    if (!trackId)
        return std::nullopt;
    const TimelineTrack* track = store_->timeline().track(*trackId);
    // For y = 80 this gives 22 + 56 * 1 = 78, the top of the second lane.
    const double laneTop = rulerHeight + laneHeight * std::floor((pos.y() - rulerHeight) / laneHeight);
    if (pos.y() < laneTop + 5 || pos.y() > laneTop + laneHeight - 5)
        return std::nullopt;
    const double x = pos.x() + offsetX();
    // The clip drawn on top wins: later clips are drawn over earlier ones.
    for (auto it = track->clips.rbegin(); it != track->clips.rend(); ++it) {
        const double left = static_cast<double>(it->startMs) / 1000.0 * pxPerSecond_;
        // The right edge is exclusive, so of two clips that touch, the point where they meet
        // belongs to the second.
        if (x >= left && x < left + TrackLaneView::clipWidth(*it, pxPerSecond_))
            return Hit{track->id, *it};
    }
    return std::nullopt;
}

void TimelineLanesArea::seek(std::int64_t ms) {
    // A seek is a transport press: it waits for a relaunch's look as the others do.
    auto act = [runner = runner_, ms] {
        if (runner)
            runner->seek(ms);
    };
    if (actOnStage_)
        actOnStage_(std::move(act));
    else
        act();
}

void TimelineLanesArea::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    pressPos_ = event->position();
    dragging_ = false;
    if (pressPos_.y() < rulerHeight) {
        press_ = Press::ruler;
        seek(TimelineRulerView::seekMs(pressPos_.x() + offsetX(), pxPerSecond_));
        return;
    }
    pressed_ = clipAt(pressPos_);
    press_ = pressed_ ? Press::clip : Press::none;
    // Distance from the clip's left edge to the press. A clip at 2000 ms starts at x = 120 at 60
    // pixels per second, so a press at content x 250 gives 130.
    if (pressed_)
        pressClipX_ = pressPos_.x() + offsetX() - static_cast<double>(pressed_->clip.startMs) / 1000.0 * pxPerSecond_;
}

void TimelineLanesArea::mouseMoveEvent(QMouseEvent* event) {
    if (press_ == Press::ruler) {
        seek(TimelineRulerView::seekMs(event->position().x() + offsetX(), pxPerSecond_));
        return;
    }
    if (press_ != Press::clip)
        return;
    const double dx = event->position().x() - pressPos_.x();
    const double dy = event->position().y() - pressPos_.y();
    // The threshold applies only until the drag begins; coming back close to the press point does
    // not turn it into a click again. Vertical travel counts toward the threshold, but just dx is
    // passed on, so a clip stays on its track.
    if (!dragging_ && std::hypot(dx, dy) < kDragThreshold)
        return;
    dragging_ = true;
    dragChanged(dx);
}

// A finished drag is persisted, whereas a press that never became a drag selects the clip and its
// track.
void TimelineLanesArea::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    if (press_ == Press::clip && store_) {
        if (dragging_) {
            dragEnded();
        } else if (pressed_) {
            store_->setSelectedClipId(pressed_->clip.id);
            store_->setSelectedTrackId(pressed_->trackId);
        }
    }
    press_ = Press::none;
    pressed_.reset();
    dragging_ = false;
}

// The translation is the total since the press, not the step since the last move. Adding it to the
// latched start values keeps snapping from building up rounding errors.
void TimelineLanesArea::dragChanged(double translationX) {
    if (!store_ || !pressed_)
        return;
    const TimelineClip& clip = pressed_->clip;
    // Runs on the first move of a drag. Move or resize is settled here from where the press
    // landed, so it cannot switch as the clip's width changes.
    if (dragClipId_ != clip.id) {
        dragClipId_ = clip.id;
        dragStartMs_ = clip.startMs;
        dragStartDuration_ = clip.durationMs;
        isResizing_ = pressClipX_ >= TrackLaneView::clipWidth(clip, pxPerSecond_) - TrackLaneView::resizeGripWidth;
        store_->setSelectedClipId(clip.id);
    }
    const auto delta = truncatedMs(translationX, pxPerSecond_);
    if (!delta)
        return;
    ShowTimeline next = store_->timeline();
    const std::int64_t grid = next.snapGridMs;
    if (TimelineClip* target = findClip(next, clip.id)) {
        if (isResizing_) {
            // A resize leaves at least one grid step: with a grid of 500 and a starting duration
            // of 2000, a delta of -1900 leaves 100, which snaps to 0 and is raised to 500.
            const std::int64_t d = std::max(TrackLaneView::snap(dragStartDuration_ + *delta, grid), grid);
            target->durationMs = std::max<std::int64_t>(d, 1);
        } else {
            // Clamped at 0 before snapping. With a grid of 500, a start of 1000 and a delta of
            // 1300 make 2300, which snaps to 2500.
            const std::int64_t s = TrackLaneView::snap(std::max<std::int64_t>(dragStartMs_ + *delta, 0), grid);
            target->startMs = std::max<std::int64_t>(s, 0);
        }
        // Dragging past the end lengthens the show; dragging back does not shorten it.
        next.durationMs = std::max(next.durationMs, target->endMs());
    }
    store_->persistDebounced(std::move(next));
}

void TimelineLanesArea::dragEnded() {
    if (dragClipId_ && store_) {
        // Starts from the store's timeline, because pressed_ still holds the clip as it was before
        // the drag. If the clip has gone in the meantime, nothing is persisted.
        ShowTimeline next = store_->timeline();
        if (TimelineClip* clip = findClip(next, *dragClipId_)) {
            clip->startMs = std::max<std::int64_t>(clip->startMs, 0);
            clip->durationMs = std::max<std::int64_t>(clip->durationMs, 1);
            next.durationMs = std::max(next.durationMs, clip->endMs());
            store_->persist(std::move(next));
        }
    }
    // Clearing the id makes the next drag latch fresh start values, even when it is on the same
    // clip.
    dragClipId_.reset();
    isResizing_ = false;
}

// The result says whether the payload was taken, not whether a clip was added: an unusable offset,
// an absent store or an unknown track also return true.
bool TimelineLanesArea::handleDrop(const QMimeData* mime, const QUuid& trackId, double x) {
    if (!mime || mime->formats().isEmpty())
        return false;
    const auto ms = truncatedMs(x, pxPerSecond_);
    if (!ms || !store_)
        return true;
    // At 60 pixels per second and a grid of 500, a drop at x = 130 is 2166 ms and starts the clip
    // at 2000.
    const std::int64_t start = TrackLaneView::snap(std::max<std::int64_t>(*ms, 0), store_->timeline().snapGridMs);
    if (!mime->hasText())
        return true;
    const std::string sceneId = mime->text().toStdString();
    const auto& tracks = store_->timeline().tracks;
    const auto it = std::find_if(tracks.begin(), tracks.end(), [&](const TimelineTrack& t) { return t.id == trackId; });
    if (it == tracks.end())
        return true;
    // The track's position in the list picks the clip's colour, so clips dropped on the same track
    // match as long as the track keeps its place.
    const auto index = static_cast<std::size_t>(it - tracks.begin());
    TimelineClip clip(QUuid::createUuid(), sceneId, std::max<std::int64_t>(start, 0), TrackLaneView::droppedClipDurationMs,
                      0, 0, TimelineClip::clipColor(index));
    store_->addClip(trackId, std::move(clip));
    return true;
}

void TimelineLanesArea::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    // Taken wherever it comes in (a pointer from the panel enters over the ruler or below the
    // last lane): an enter turned away turns away the rest of the drag over this view, so each
    // move decides whether its point is a lane.
    event->acceptProposedAction();
    dropTarget_ = trackAt(event->position().y());
    viewport()->update();
}

void TimelineLanesArea::dragMoveEvent(QDragMoveEvent* event) {
    const auto target = trackAt(event->position().y());
    if (!event->mimeData()->hasText() || !target) {
        event->ignore();
    } else {
        event->acceptProposedAction();
    }
    // Repaints only when the target changes, not on each pointer move within a lane.
    if (target != dropTarget_) {
        dropTarget_ = target;
        viewport()->update();
    }
}

void TimelineLanesArea::dragLeaveEvent(QDragLeaveEvent*) {
    dropTarget_.reset();
    viewport()->update();
}

void TimelineLanesArea::dropEvent(QDropEvent* event) {
    // The lane is worked out again from the drop point, and the highlight is cleared before any
    // outcome, so a refused drop leaves no tint behind.
    const auto target = trackAt(event->position().y());
    dropTarget_.reset();
    viewport()->update();
    if (!target) {
        event->ignore();
        return;
    }
    if (handleDrop(event->mimeData(), *target, event->position().x() + offsetX()))
        event->acceptProposedAction();
    else
        event->ignore();
}

}  // namespace velumbra
