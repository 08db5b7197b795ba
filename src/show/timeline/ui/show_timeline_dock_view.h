#pragma once
// The timeline dock: the transport bar, then either the empty state or the track area (a
// fixed column of track headers beside the scrolling ruler and lanes). It owns the zoom.

#include "show/timeline/ui/timeline_view_source.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace velumbra {

class ShowRunner;
class ShowTimelineStore;
class TimelineLanesArea;
class TimelineTransportBar;

class ShowTimelineDockView : public QWidget {
    Q_OBJECT

public:
    static constexpr double initialPxPerSecond = 60;
    static constexpr int headerWidth = 168;

    ShowTimelineDockView(ShowTimelineStore* store, ShowRunner* runner, TimelineViewSource source = {},
                         QWidget* parent = nullptr);

    double pxPerSecond() const { return pxPerSecond_; }
    void setPxPerSecond(double value);
    // Re-reads the scene programs' names (also whenever the source reports a change).
    void refreshSceneNames();

    TimelineTransportBar* transportBar() const { return transport_; }
    TimelineLanesArea* lanesArea() const { return lanes_; }
    QPushButton* addTrackButton() const { return addTrack_; }
    bool showsEmptyState() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildEmptyState();
    void rebuildHeaders();
    void refreshLayout();

    QPointer<ShowTimelineStore> store_;
    QPointer<ShowRunner> runner_;
    TimelineViewSource source_;
    double pxPerSecond_ = initialPxPerSecond;
    TimelineTransportBar* transport_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QWidget* empty_ = nullptr;
    QScrollArea* trackArea_ = nullptr;
    QWidget* trackContent_ = nullptr;
    QWidget* headerColumn_ = nullptr;
    QVBoxLayout* headerLayout_ = nullptr;
    TimelineLanesArea* lanes_ = nullptr;
    QPushButton* addTrack_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyHint_ = nullptr;
};

}  // namespace velumbra
