#pragma once
// One track's header in the dock's fixed column: mute button, name, conflict mark and
// fixture count; a press selects the track.

#include "show/timeline/show_timeline.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QToolButton;

namespace velumbra {

class ShowTimelineStore;

class TrackHeaderView : public QWidget {
    Q_OBJECT

public:
    TrackHeaderView(ShowTimelineStore* store, TimelineTrack track, bool isConflicting, QWidget* parent = nullptr);

    // "0 fixtures", "1 fixture", "12 fixtures".
    static QString fixtureCountText(std::size_t count);

    QToolButton* muteButton() const { return mute_; }
    QLabel* conflictMark() const { return conflict_; }
    QLabel* countLabel() const { return count_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QPointer<ShowTimelineStore> store_;
    TimelineTrack track_;
    QToolButton* mute_ = nullptr;
    QLabel* conflict_ = nullptr;
    QLabel* count_ = nullptr;
};

}  // namespace velumbra
