#pragma once
// The application's square checkbox: an 18-pixel box, accent blue with a white check mark when
// on, a neutral box with a thin border when off. Hover and press give scale feedback. It has
// no text; the owner places any label beside it.

#include <QAbstractButton>
#include <QColor>

namespace velumbra {

class CheckboxToggle : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(double onProgress READ onProgress WRITE setOnProgress)
    Q_PROPERTY(double scale READ scale WRITE setScale)
public:
    static constexpr double kBoxSize = 18.0;
    static constexpr double kCornerRadius = 4.0;

    explicit CheckboxToggle(bool isOn, QWidget* parent = nullptr);

    bool isOn() const { return isChecked(); }
    void setOn(bool on) { setChecked(on); }
    bool isHovered() const { return isHovered_; }
    bool isPressed() const { return isPressed_; }

    // The scale the state asks for: 0.9 pressed, else 1.05 hovered, else 1.0.
    double targetScale() const;
    double scale() const { return scale_; }
    void setScale(double value);
    // 0 off .. 1 on: colours blend and the check mark scales and fades in with it.
    double onProgress() const { return onProgress_; }
    void setOnProgress(double value);

    QColor fillColor() const;
    QColor strokeColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void updateScale();

    bool isHovered_ = false;
    bool isPressed_ = false;
    double scale_ = 1.0;
    double onProgress_;
};

}  // namespace velumbra
