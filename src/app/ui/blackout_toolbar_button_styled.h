#pragma once
// The toolbar's blackout button: red "Blackout" while the lights are on, amber "Restore" with
// a pulsing bulb while they are blacked out. It owns no lighting state: the owner passes
// whether the rig is blacked out and the action a click runs.

#include <QAbstractButton>
#include <QColor>

#include <functional>
#include <utility>

class QVariantAnimation;

namespace velumbra {

class BlackoutToolbarButtonStyled : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(double scale READ scale WRITE setScale)
    Q_PROPERTY(double glow READ glow WRITE setGlow)
    Q_PROPERTY(double stateBlend READ stateBlend WRITE setStateBlend)
public:
    BlackoutToolbarButtonStyled(bool isBlackout, std::function<void()> action, QWidget* parent = nullptr);

    bool isBlackout() const { return isBlackout_; }
    void setBlackout(bool blackout);
    bool isPressed() const { return isPressed_; }
    bool isHovered() const { return isHovered_; }
    bool isPulsing() const;

    // Gradient from the top-leading to the bottom-trailing corner, by state and press.
    static std::pair<QColor, QColor> gradientColors(bool isBlackout, bool isPressed);
    // Amber while blacked out, red otherwise: outline and glow.
    static QColor stateColor(bool isBlackout);
    // The glow's opacity and radius, stronger and wider while hovered.
    static std::pair<double, double> glowFor(bool isHovered) { return isHovered ? std::pair{0.5, 12.0} : std::pair{0.3, 6.0}; }

    double scale() const { return scale_; }
    void setScale(double value);
    // 0 at rest .. 1 hovered: the glow between its two looks.
    double glow() const { return glow_; }
    void setGlow(double value);
    double bulbOpacity() const { return bulbOpacity_; }
    // 0 lights on .. 1 blacked out: the colours move between the two looks with the smooth spring.
    double stateBlend() const { return stateBlend_; }
    void setStateBlend(double value);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setPressed(bool pressed);
    void updatePulse();
    QRectF faceRect() const;

    bool isBlackout_;
    std::function<void()> action_;
    bool isPressed_ = false;
    bool isHovered_ = false;
    double scale_ = 1.0;
    double glow_ = 0.0;
    double stateBlend_ = 0.0;
    double bulbOpacity_ = 1.0;
    QVariantAnimation* pulse_ = nullptr;
};

}  // namespace velumbra
