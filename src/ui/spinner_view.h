#pragma once

#include <QColor>
#include <QWidget>

class QPropertyAnimation;

namespace velumbra {

// A 70 % arc turning clockwise once a second for as long as it is shown; hidden, it rests.
class SpinnerView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double angle READ angle WRITE setAngle)
public:
    SpinnerView(double size, double lineWidth, const QColor& color, QWidget* parent = nullptr);

    bool isRotating() const { return isRotating_; }
    double angle() const { return angle_; }
    void setAngle(double degrees);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double size_;
    double lineWidth_;
    QColor color_;
    bool isRotating_ = false;
    double angle_ = 0.0;
    QPropertyAnimation* animation_ = nullptr;
};

}  // namespace velumbra
