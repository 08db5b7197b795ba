#pragma once
// On/off status in one colour language: success green for active, danger red for inactive.

#include <QString>
#include <QWidget>

namespace velumbra {

// A filled dot of `size` pixels with a soft green glow while active. The widget reserves room
// for the glow (half the size on every side) so that it is not clipped.
class StatusDot : public QWidget {
    Q_OBJECT
public:
    StatusDot(bool isActive, double size, QWidget* parent = nullptr);

    bool isActive() const { return isActive_; }
    void setActive(bool isActive);
    double dotSize() const { return size_; }
    double glowRadius() const { return size_ * 0.5; }

    QSize sizeHint() const override;

    // Draws a dot of `size` centred at `center` (used by StatusIndicatorStyled as well).
    static void paintDot(QPainter& painter, QPointF center, double size, double glowRadius, bool isActive);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isActive_;
    double size_;
};

// A status pill: an 8-pixel dot, an optional ring pulsing around it while active, and a label,
// in an outlined capsule.
class StatusIndicatorStyled : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double pulsePhase READ pulsePhase WRITE setPulsePhase)
public:
    StatusIndicatorStyled(bool isActive, const QString& label, bool showPulse, QWidget* parent = nullptr);

    bool isActive() const { return isActive_; }
    void setActive(bool isActive);
    QString label() const { return label_; }
    void setLabel(const QString& label);
    bool showPulse() const { return showPulse_; }
    void setShowPulse(bool showPulse);

    bool isPulsing() const { return isPulsing_; }
    bool isRingShown() const { return isActive_ && showPulse_; }
    // 0: ring at scale 1.0 and opacity 0.6; 1: scale 1.5 and opacity 0.
    double pulsePhase() const { return pulsePhase_; }
    void setPulsePhase(double phase);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void startPulse();
    void stopPulse();

    bool isActive_;
    QString label_;
    bool showPulse_;
    bool isPulsing_ = false;
    bool appeared_ = false;
    double pulsePhase_ = 0.0;
};

}  // namespace velumbra
