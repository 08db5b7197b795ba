#pragma once
// Rotation (a signed speed around 0.5: below turns counter-clockwise, above clockwise) and size
// (0…1 with quick presets) over two bound values. Every change of a value, whoever made it, is
// reported through its callback once the owner calls refresh(); a button press reports its
// change once more directly, so a press that moves the value reports twice.

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;

namespace velumbra {

class GradientSlider;
class LaserTintLabel;
class PlainButton;

// A value the owner keeps: read and written through two closures.
struct LaserValueBinding {
    std::function<double()> get;
    std::function<void(double)> set;
};

// The track between the two rotation buttons: a fill from the centre to the value, and a
// slider over 0…1 on top.
class LaserRotationTrack : public QWidget {
    Q_OBJECT
public:
    explicit LaserRotationTrack(QWidget* parent = nullptr);
    double value() const { return value_; }
    void setValue(double value);
    // The fill's span (x, width) on a track `width` wide: from the centre to the value.
    static std::pair<double, double> fillSpan(double value, double width);
    QSize sizeHint() const override { return {160, 16}; }

Q_SIGNALS:
    void valueChanged(double value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    double value_ = 0.5;
};

class LaserParameterSliders : public QWidget {
    Q_OBJECT
public:
    LaserParameterSliders(LaserValueBinding rotation, LaserValueBinding size, bool hasRotation, bool hasSize,
                          std::function<void()> onRotationChange = {}, std::function<void()> onSizeChange = {},
                          QWidget* parent = nullptr);

    // Reads both values again, redraws, and reports the ones that changed.
    void refresh();

    // "CCW 40%", "CW 10%" or "Stopped".
    static QString directionText(double rotation);
    static bool isCentered(double rotation);
    static bool isPresetHighlighted(double size, double presetValue);
    // "<truncated size × 100>%".
    static QString sizeText(double size);

    LaserTintLabel* directionLabel() const { return direction_; }
    PlainButton* counterClockwiseButton() const { return ccw_; }
    PlainButton* clockwiseButton() const { return cw_; }
    PlainButton* centerButton() const { return center_; }
    LaserRotationTrack* rotationTrack() const { return track_; }
    QLabel* sizeLabel() const { return sizeText_; }
    GradientSlider* sizeSlider() const { return sizeSlider_; }
    const std::vector<PlainButton*>& sizePresetButtons() const { return presets_; }

private:
    void pressRotation(double value);
    void pressSize(double value);

    LaserValueBinding rotation_;
    LaserValueBinding size_;
    std::function<void()> onRotationChange_;
    std::function<void()> onSizeChange_;
    double lastRotation_ = 0;
    double lastSize_ = 0;
    LaserTintLabel* direction_ = nullptr;
    PlainButton* ccw_ = nullptr;
    PlainButton* cw_ = nullptr;
    PlainButton* center_ = nullptr;
    LaserRotationTrack* track_ = nullptr;
    QLabel* sizeText_ = nullptr;
    GradientSlider* sizeSlider_ = nullptr;
    std::vector<PlainButton*> presets_;
};

}  // namespace velumbra
