#pragma once
// The small views the laser cards and panels share: the head control mode, the numbered head
// dot, the square quick-effect button and the round colour-preset button. None reads or writes
// DMX: each draws what it is given and reports a click; the owner decides what it does.

#include "dmx/engine/laser_state.h"
#include "lasers/standard_laser_patterns.h"

#include <QAbstractButton>
#include <QColor>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace velumbra {

enum class LaserHeadControlMode { allHeads, individual };
// "all", "individual".
std::string_view rawValue(LaserHeadControlMode mode);
std::optional<LaserHeadControlMode> laserHeadControlModeFromRawValue(std::string_view text);
const std::vector<LaserHeadControlMode>& allLaserHeadControlModes();

// The swatch colour of a preset; without blue the blue component is dropped.
QColor laserPresetSwatchColor(LaserColorPreset preset, bool hasBlue);
// The preset's raw value with its first letter capitalised ("Red").
QString laserPresetHelpText(LaserColorPreset preset);
const std::vector<LaserColorPreset>& allLaserColorPresets();

// Base of the hover-tracking buttons: plain style, no focus, a click runs the action.
class LaserHoverButton : public QAbstractButton {
    Q_OBJECT
public:
    LaserHoverButton(std::function<void()> action, QWidget* parent);
    bool isHovered() const { return isHovered_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool isHovered_ = false;
};

class LaserColorButton : public LaserHoverButton {
    Q_OBJECT
public:
    static constexpr int kDiameter = 32;
    LaserColorButton(LaserColorPreset preset, bool isSelected, bool hasBlue, std::function<void()> action,
                     QWidget* parent = nullptr);

    LaserColorPreset preset() const { return preset_; }
    bool isSelected() const { return isSelected_; }
    void setSelected(bool selected);
    QColor displayColor() const { return laserPresetSwatchColor(preset_, hasBlue_); }

    QSize sizeHint() const override { return {kDiameter + 8, kDiameter + 8}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LaserColorPreset preset_;
    bool isSelected_;
    bool hasBlue_;
};

class HeadIndicatorButton : public LaserHoverButton {
    Q_OBJECT
public:
    HeadIndicatorButton(int headIndex, LaserState state, bool isSelected, bool isInteractive,
                        std::function<void()> action, QWidget* parent = nullptr);

    int headIndex() const { return headIndex_; }
    void setState(const LaserState& state);
    void setSelected(bool selected);
    void setInteractive(bool interactive);
    bool isSelected() const { return isSelected_; }
    bool isInteractive() const { return isEnabled(); }
    // The dot's fill: the head colour while active, else the tertiary text colour.
    QColor dotColor() const;

    QSize sizeHint() const override { return {40, 56}; }
    QSize minimumSizeHint() const override { return {32, 56}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int headIndex_;
    LaserState state_;
    bool isSelected_;
};

class EffectQuickButton : public LaserHoverButton {
    Q_OBJECT
public:
    EffectQuickButton(QString name, QString iconName, QColor color, bool isActive, std::function<void()> action,
                      QWidget* parent = nullptr);

    void setActive(bool active);
    bool isActive() const { return isActive_; }
    const QString& name() const { return name_; }

    QSize sizeHint() const override { return {60, 50}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    QString iconName_;
    QColor color_;
    bool isActive_;
};

}  // namespace velumbra
