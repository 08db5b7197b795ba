#pragma once
// The application's flat horizontal slider, 16 pixels high: a thin track, a tinted fill up to
// the thumb, an optional tick at a default value. A press anywhere moves the thumb there.

#include <QColor>
#include <QWidget>

#include <optional>

namespace velumbra {

class ContinuousSlider : public QWidget {
    Q_OBJECT
public:
    static constexpr double kHeight = 16.0;
    static constexpr double kThumbDiameter = 16.0;

    ContinuousSlider(double value, double lower, double upper, std::optional<double> step, const QColor& tint,
                     std::optional<double> defaultMark, QWidget* parent = nullptr);

    double value() const { return value_; }
    // The owner's value; drawn as is, also outside the range.
    void setValue(double value);
    double lower() const { return lower_; }
    double upper() const { return upper_; }
    void setRange(double lower, double upper);
    std::optional<double> step() const { return step_; }
    void setStep(std::optional<double> step) { step_ = step; }
    QColor tint() const { return tint_; }
    void setTint(const QColor& tint);
    std::optional<double> defaultMark() const { return defaultMark_; }
    void setDefaultMark(std::optional<double> mark);

    double trackWidth() const { return width() - kThumbDiameter; }
    // Fraction of the range the value stands at; not clamped; 0 for an empty range.
    double fraction() const;

    // The value written for a pointer at `x` on a slider `width` pixels wide: position on the
    // track, snapped to a multiple of `step` (from 0, halves away from zero), then clamped.
    static double valueAt(double x, double width, double lower, double upper, std::optional<double> step);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // Every drag change, also when the value did not change.
    void valueChanged(double value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void dragTo(double x);

    double value_;
    double lower_;
    double upper_;
    std::optional<double> step_;
    QColor tint_;
    std::optional<double> defaultMark_;
};

}  // namespace velumbra
