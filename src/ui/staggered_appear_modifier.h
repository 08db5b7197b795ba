#pragma once

#include <QGraphicsEffect>
#include <QWidget>

namespace velumbra {

// Fades and slides a widget into place (from 20 pixels below) when it becomes visible, with a
// delay of index x 0.03 s so that list items arrive one after another. Install with
// staggeredAppear(); the widget keeps its place in its layout.
class StaggeredAppearModifier : public QGraphicsEffect {
    Q_OBJECT
    Q_PROPERTY(double progress READ progress WRITE setProgress)
public:
    StaggeredAppearModifier(int index, bool isVisible, QObject* parent = nullptr);

    int index() const { return index_; }
    bool isVisible() const { return isVisible_; }
    void setVisibleState(bool isVisible);

    double progress() const { return progress_; }  // 0 hidden .. 1 in place
    void setProgress(double value);
    double opacity() const;
    double offset() const;  // downwards, pixels

    static constexpr double kOffset = 20.0;
    static constexpr double kDelayPerIndex = 0.03;

    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    int index_;
    bool isVisible_;
    double progress_;
};

StaggeredAppearModifier* staggeredAppear(QWidget* widget, int index, bool isVisible);

}  // namespace velumbra
