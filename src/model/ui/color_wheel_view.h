#pragma once
// The round hue and saturation picker of the colour cards. Brightness is not part of it.
// The owner sets hue and saturation; a drag (or a click, a drag of length 0) writes both back,
// hue first, through hueChanged and saturationChanged.

#include <QConicalGradient>
#include <QPointF>
#include <QWidget>

namespace velumbra {

// The coloured disc: a conic gradient through the seven hues 0, 1/6 ... 1 at full saturation
// and brightness, starting straight up and running clockwise.
namespace ColorWheelGradient {
QConicalGradient gradient(QPointF center);
}

class ColorWheelView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double hue READ hue WRITE setHue NOTIFY hueChanged)
    Q_PROPERTY(double saturation READ saturation WRITE setSaturation NOTIFY saturationChanged)
    Q_PROPERTY(double selectorScale READ selectorScale WRITE setSelectorScale)
public:
    // Full saturation lies at nine tenths of the radius.
    static constexpr double kScale = 0.9;
    // Room around the wheel's square for its shadow and a selector at the rim.
    static constexpr int kOverflow = 16;

    explicit ColorWheelView(double size = 120.0, double selectorSize = 24.0, QWidget* parent = nullptr);

    double hue() const { return hue_; }
    double saturation() const { return saturation_; }
    void setHue(double hue);
    void setSaturation(double saturation);
    bool isDragging() const { return isDragging_; }
    double size() const { return size_; }
    double selectorSize() const { return selectorSize_; }

    // The square the wheel is laid out in (the widget less its overflow margin), and the
    // geometry computed from it.
    QRectF wheelFrame() const;
    QPointF wheelCenter() const;
    double wheelRadius() const;
    QPointF selectorCenter() const;
    QColor currentColor() const;

    double selectorScale() const { return selectorScale_; }
    void setSelectorScale(double scale);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void hueChanged(double hue);
    void saturationChanged(double saturation);
    void isDraggingChanged(bool dragging);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void dragTo(QPointF position);
    void setDragging(bool dragging);

    double size_;
    double selectorSize_;
    double hue_ = 0.0;
    double saturation_ = 0.0;
    bool isDragging_ = false;
    double selectorScale_ = 1.0;
};

}  // namespace velumbra
