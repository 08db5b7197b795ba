#pragma once
// The help card of the timeline panel: how tracks, clips and the transport work. Static.

#include <QScrollArea>

namespace velumbra {

class TimelineHelpView : public QScrollArea {
    Q_OBJECT

public:
    static constexpr int cardWidth = 340;
    static constexpr int cardHeight = 460;

    explicit TimelineHelpView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace velumbra
