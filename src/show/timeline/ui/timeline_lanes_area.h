#pragma once
// The scrolling part of the timeline dock: the time ruler over one lane of clips per track,
// with the playhead across both. Everything is painted from the scroll area's viewport at the
// horizontal scroll offset, so no widget is as wide as the timeline (long shows at high zoom
// pass Qt's widget size limit). Presses on the ruler seek; clips are selected, moved and
// resized on the lanes; scene programs dropped as plain text become clips.

#include "show/timeline/show_timeline.h"
#include "show/timeline/ui/timeline_view_source.h"

#include <QAbstractScrollArea>
#include <QPointer>

#include <functional>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

class QMimeData;

namespace velumbra {

class ShowRunner;
class ShowTimelineStore;

// The ruler's rules.
struct TimelineRulerView {
    // The time under x: truncated to whole ms, below 1 gives 0; no upper bound.
    static std::int64_t seekMs(double x, double pxPerSecond);
    // Ticks and labels for the content span [fromX, toX), drawn `offsetX` to the left.
    static void paint(QPainter& painter, double height, std::int64_t durationMs, double pxPerSecond, double fromX,
                      double toX, double offsetX);
};

// The lane's rules.
struct TrackLaneView {
    static constexpr double minClipWidth = 24;
    static constexpr double resizeGripWidth = 8;
    static constexpr std::int64_t droppedClipDurationMs = 5000;

    // To the nearest grid step, halves away from zero; the grid is at least 1 ms.
    static std::int64_t snap(std::int64_t ms, std::int64_t snapGridMs);
    static std::int64_t msForOffset(double x, double pxPerSecond);
    static double clipWidth(const TimelineClip& clip, double pxPerSecond);
    static QString label(const TimelineClip& clip, const std::map<std::string, std::string>& sceneNames);
};

class TimelineLanesArea : public QAbstractScrollArea {
    Q_OBJECT

public:
    static constexpr double rulerHeight = 22;
    static constexpr double laneHeight = 56;
    static constexpr double minContentWidth = 400;

    TimelineLanesArea(ShowTimelineStore* store, ShowRunner* runner, QWidget* parent = nullptr);
    // What a press does to the runner acts through this (unset: at once).
    void setActOnStage(std::function<void(std::function<void()>)> actOnStage) { actOnStage_ = std::move(actOnStage); }
    // The playhead of a timeline on its way back stands where it comes back.
    void setPlayheadOnItsWay(std::function<std::optional<TimelineViewSource::Playhead>()> playhead) {
        playheadOnItsWay_ = std::move(playhead);
        repaintPlayhead();
    }
    void repaintPlayhead();

    double pxPerSecond() const { return pxPerSecond_; }
    void setPxPerSecond(double value);
    void setSceneNames(std::map<std::string, std::string> names);
    const std::map<std::string, std::string>& sceneNames() const { return sceneNames_; }
    double contentWidth() const;
    // Height of the ruler and every lane.
    int contentHeight() const;

    // Takes a drop of plain text at `x` (content coordinates) on the track's lane; an empty
    // payload is refused, a payload without text is taken and adds nothing.
    bool handleDrop(const QMimeData* mime, const QUuid& trackId, double x);
    std::optional<QUuid> dropTargetTrack() const { return dropTarget_; }

signals:
    void contentHeightChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void seek(std::int64_t ms);
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct Hit {
        QUuid trackId;
        TimelineClip clip;
    };
    double offsetX() const;
    std::optional<QUuid> trackAt(double y) const;
    std::optional<Hit> clipAt(QPointF viewportPos) const;
    void updateScrollRange();
    QRect playheadRect(std::int64_t positionMs) const;
    void dragChanged(double translationX);
    void dragEnded();
    void paintLane(QPainter& painter, const TimelineTrack& track, double top, double fromX, double toX);

    QPointer<ShowTimelineStore> store_;
    QPointer<ShowRunner> runner_;
    std::function<void(std::function<void()>)> actOnStage_;
    std::function<std::optional<TimelineViewSource::Playhead>()> playheadOnItsWay_;
    std::int64_t playheadMs() const;
    double pxPerSecond_ = 60;
    std::map<std::string, std::string> sceneNames_;
    std::int64_t paintedPositionMs_ = 0;

    // Pointer state: a press on the ruler scrubs; a press on a clip taps or drags it.
    enum class Press { none, ruler, clip };
    Press press_ = Press::none;
    QPointF pressPos_;
    std::optional<Hit> pressed_;
    double pressClipX_ = 0;  // where in the clip the press landed
    bool dragging_ = false;

    std::optional<QUuid> dragClipId_;
    std::int64_t dragStartMs_ = 0;
    std::int64_t dragStartDuration_ = 0;
    bool isResizing_ = false;
    std::optional<QUuid> dropTarget_;
};

}  // namespace velumbra
