/*
 * Shows a rotation block and a size block, either of which can be left out, over values that stay
 * with the owner. Each control writes through the binding's set closure and then calls refresh(),
 * which reads the value back through get, updates the widgets, and compares it with the last value
 * seen to decide whether to run the callback. The widget pointers of a block that was not built
 * stay null, and refresh() uses direction_ and sizeText_ to tell which blocks exist. A change made
 * outside these controls shows up only at the next refresh().
 */
#include "lasers/ui/laser_parameter_sliders.h"

#include "fixtures/ui/cards/gradient_slider.h"
#include "lasers/ui/laser_view_support.h"
#include "ui/plain_button.h"
#include "ui/system_colors.h"
#include "ui/theme.h"
#include "ui/themed_label.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velumbra {

namespace {

constexpr double kLaserCounterClockwiseBelow = 0.45;
constexpr double kLaserClockwiseAbove = 0.55;

struct LaserSizePreset {
    const char* label;
    double value;
};
constexpr LaserSizePreset kLaserSizePresets[] = {{"25%", 0.25}, {"50%", 0.5}, {"75%", 0.75}, {"100%", 1.0}};

QColor laserRotationDirectionColor(double rotation) {
    if (rotation < kLaserCounterClockwiseBelow)
        return SystemColor::orange();
    if (rotation > kLaserClockwiseAbove)
        return SystemColor::cyan();
    return themeColor(ColorToken::textTertiary);
}

PlainButton* laserRotationButton(const QString& symbol, QWidget* parent) {
    auto* button = new PlainButton(QString(), symbol, ColorToken::textTertiary, FontToken::caption, parent);
    button->setSymbolSize(14);
    button->setFixedSize(28, 28);
    return button;
}

}  // namespace

LaserRotationTrack::LaserRotationTrack(QWidget* parent) : QWidget(parent) {
    setFixedHeight(16);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void LaserRotationTrack::setValue(double value) {
    value_ = value;
    update();
}

// Taking the smaller of value and centre as the start makes one formula serve both sides. On a
// track 200 wide, 0.25 gives (50, 50), a fill from 50 to 100; 0.75 gives (100, 50), from 100 to
// 150; 0.5 gives an empty span at 100.
std::pair<double, double> LaserRotationTrack::fillSpan(double value, double width) {
    return {std::min(width * value, width / 2.0), std::abs(width * value - width / 2.0)};
}

void LaserRotationTrack::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double mid = height() / 2.0;
    QPainterPath track;
    track.addRoundedRect(QRectF(0, mid - 4, w, 8), 4, 4);
    painter.fillPath(track, themeColor(ColorToken::surfaceSecondary));
    painter.fillRect(QRectF(w / 2.0 - 1, mid - 6, 2, 12), themeColor(ColorToken::textTertiary, 0.3));
    const auto [x, span] = fillSpan(value_, w);
    QPainterPath fill;
    fill.addRoundedRect(QRectF(x, mid - 4, span, 8), 4, 4);
    painter.fillPath(fill, laserRotationDirectionColor(value_));
    // The travel is shortened by the thumb's diameter and shifted by its radius, so the circle
    // stays inside the widget at both ends: with w = 160 the centre runs from 7 to 153 and sits at
    // 80 for 0.5. It is drawn last to lie over fill and centre mark.
    const double thumb = std::clamp(value_, 0.0, 1.0) * (w - 14) + 7;
    painter.setPen(QPen(themeColor(ColorToken::border), 1));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(thumb, mid), 7, 7);
}

// A press is handled like a drag step, so a click anywhere on the track jumps straight to that
// point. Mouse tracking is not turned on, so later moves arrive only while a button is held.
void LaserRotationTrack::mousePressEvent(QMouseEvent* event) {
    mouseMoveEvent(event);
}

void LaserRotationTrack::mouseMoveEvent(QMouseEvent* event) {
    // The position is divided by the width below.
    if (width() <= 0)
        return;
    const double value = std::clamp(event->position().x() / width(), 0.0, 1.0);
    // setValue() itself emits nothing; only mouse input does. That lets refresh() push a value
    // into the track without starting another round of valueChanged.
    setValue(value);
    Q_EMIT valueChanged(value);
}

// The closures of a block that is left out are never called, so its binding may be empty. The
// callbacks are tested before each call and may be empty as well.
LaserParameterSliders::LaserParameterSliders(LaserValueBinding rotation, LaserValueBinding size, bool hasRotation,
                                             bool hasSize, std::function<void()> onRotationChange,
                                             std::function<void()> onSizeChange, QWidget* parent)
    : QWidget(parent), rotation_(std::move(rotation)), size_(std::move(size)),
      onRotationChange_(std::move(onRotationChange)), onSizeChange_(std::move(onSizeChange)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    if (hasRotation) {
        // Taken before the closing refresh(), so that building the widget does not count as a
        // change and run the callback.
        lastRotation_ = rotation_.get();
        auto* block = new QVBoxLayout;
        block->setSpacing(4);
        auto* header = new QHBoxLayout;
        header->addWidget(new ThemedLabel(QStringLiteral("Rotation"), FontToken::caption, ColorToken::textTertiary, this));
        header->addStretch(1);
        direction_ = new LaserTintLabel(QString(), FontToken::mono, QColor(), this);
        header->addWidget(direction_);
        block->addLayout(header);
        auto* controls = new QHBoxLayout;
        controls->setSpacing(8);
        ccw_ = laserRotationButton(QStringLiteral("arrow.counterclockwise"), this);
        track_ = new LaserRotationTrack(this);
        cw_ = laserRotationButton(QStringLiteral("arrow.clockwise"), this);
        controls->addWidget(ccw_);
        controls->addWidget(track_, 1);
        controls->addWidget(cw_);
        block->addLayout(controls);
        auto* centerRow = new QHBoxLayout;
        center_ = new PlainButton(QStringLiteral("Center"), QString(), ColorToken::accent, FontToken::caption, this);
        centerRow->addStretch(1);
        centerRow->addWidget(center_);
        centerRow->addStretch(1);
        block->addLayout(centerRow);
        column->addLayout(block);
        // Both steps start from the owner's current value, not from the track's copy, and stop at
        // the ends: 0.95 plus 0.1 gives 1.0, and 0.05 minus 0.1 gives 0.
        connect(ccw_, &QAbstractButton::clicked, this,
                [this] { pressRotation(std::max(rotation_.get() - 0.1, 0.0)); });
        connect(cw_, &QAbstractButton::clicked, this, [this] { pressRotation(std::min(rotation_.get() + 0.1, 1.0)); });
        connect(center_, &QAbstractButton::clicked, this, [this] { pressRotation(0.5); });
        // Dragging reports only through the comparison in refresh(), so one step that changes the
        // value runs the callback once, unlike a button press.
        connect(track_, &LaserRotationTrack::valueChanged, this, [this](double value) {
            rotation_.set(value);
            refresh();
        });
    }
    if (hasSize) {
        lastSize_ = size_.get();
        auto* block = new QVBoxLayout;
        block->setSpacing(4);
        auto* header = new QHBoxLayout;
        header->addWidget(new ThemedLabel(QStringLiteral("Size"), FontToken::caption, ColorToken::textTertiary, this));
        header->addStretch(1);
        sizeText_ = new ThemedLabel(QString(), FontToken::mono, ColorToken::textSecondary, this);
        header->addWidget(sizeText_);
        block->addLayout(header);
        auto* sliderRow = new QHBoxLayout;
        sliderRow->setSpacing(8);
        sliderRow->addWidget(new LaserSymbol(QStringLiteral("circle"), 10, themeColor(ColorToken::textTertiary), 10, this));
        sizeSlider_ = new GradientSlider(lastSize_,
                                         {themeColor(ColorToken::surfaceSecondary), themeColor(ColorToken::accent)},
                                         std::nullopt, false, this);
        sliderRow->addWidget(sizeSlider_, 1);
        sliderRow->addWidget(new LaserSymbol(QStringLiteral("circle"), 18, themeColor(ColorToken::textTertiary), 18, this));
        block->addLayout(sliderRow);
        auto* presetRow = new QHBoxLayout;
        presetRow->setSpacing(8);
        for (const auto& preset : kLaserSizePresets) {
            auto* button = new PlainButton(QString::fromUtf8(preset.label), QString(), ColorToken::textTertiary,
                                           FontToken::caption, this);
            presetRow->addWidget(button, 1);
            // Stored in the order of kLaserSizePresets; refresh() pairs button and preset by
            // index.
            presets_.push_back(button);
            connect(button, &QAbstractButton::clicked, this, [this, value = preset.value] { pressSize(value); });
        }
        block->addLayout(presetRow);
        column->addLayout(block);
        connect(sizeSlider_, &GradientSlider::valueChanged, this, [this](double value) {
            size_.set(value);
            refresh();
        });
    }
    // The labels were created with empty text and the preset buttons with a neutral colour; this
    // call gives them their first real state.
    refresh();
}

// The distance from 0.5 is at most 0.5 for values in 0…1, so × 200 turns it into a percentage of
// full speed, truncated: 0.25 gives "CCW 50%", 1.0 gives "CW 100%".
QString LaserParameterSliders::directionText(double rotation) {
    if (rotation < kLaserCounterClockwiseBelow)
        return QStringLiteral("CCW ") + QString::number(static_cast<int>((0.5 - rotation) * 200)) + QStringLiteral("%");
    if (rotation > kLaserClockwiseAbove)
        return QStringLiteral("CW ") + QString::number(static_cast<int>((rotation - 0.5) * 200)) + QStringLiteral("%");
    return QStringLiteral("Stopped");
}

// Decides whether "Center" can be pressed. It measures the distance from 0.5 instead of using the
// two direction limits.
bool LaserParameterSliders::isCentered(double rotation) {
    return std::abs(rotation - 0.5) < 0.05;
}

bool LaserParameterSliders::isPresetHighlighted(double size, double presetValue) {
    return std::abs(size - presetValue) < 0.05;
}

// Truncation keeps "100%" for a full value: 0.999 still reads "99%".
QString LaserParameterSliders::sizeText(double size) {
    return QString::number(static_cast<long long>(size * 100)) + QStringLiteral("%");
}

void LaserParameterSliders::refresh() {
    // The rotation widgets are created together, so this one pointer stands for all of them.
    if (direction_) {
        const double rotation = rotation_.get();
        direction_->setText(directionText(rotation));
        direction_->setTextColor(laserRotationDirectionColor(rotation));
        ccw_->setColorToken(rotation < kLaserCounterClockwiseBelow ? ColorToken::accent : ColorToken::textTertiary);
        cw_->setColorToken(rotation > kLaserClockwiseAbove ? ColorToken::accent : ColorToken::textTertiary);
        center_->setEnabled(!isCentered(rotation));
        center_->setColorToken(isCentered(rotation) ? ColorToken::textTertiary : ColorToken::accent);
        track_->setValue(rotation);
        if (rotation != lastRotation_) {
            // Stored before the callback runs, so a callback that calls refresh() again finds no
            // difference and does not recurse.
            lastRotation_ = rotation;
            if (onRotationChange_)
                onRotationChange_();
        }
    }
    if (sizeText_) {
        const double size = size_.get();
        sizeText_->setText(sizeText(size));
        // During a drag the slider keeps its own position; writing the read-back value into it
        // would work against the user's hand.
        if (!sizeSlider_->isDragging())
            sizeSlider_->setValue(size);
        for (std::size_t i = 0; i < presets_.size(); ++i)
            presets_[i]->setColorToken(isPresetHighlighted(size, kLaserSizePresets[i].value) ? ColorToken::accent
                                                                                         : ColorToken::textTertiary);
        if (size != lastSize_) {
            lastSize_ = size;
            if (onSizeChange_)
                onSizeChange_();
        }
    }
}

// The direct call after refresh() also reports a press that leaves the value where it was, such as
// clockwise at 1.0, which the comparison in refresh() would pass over.
void LaserParameterSliders::pressRotation(double value) {
    rotation_.set(value);
    refresh();
    if (onRotationChange_)
        onRotationChange_();
}

// Same order as pressRotation(): write, read back, report. Pressing the preset that is already set
// therefore still reports once.
void LaserParameterSliders::pressSize(double value) {
    size_.set(value);
    refresh();
    if (onSizeChange_)
        onSizeChange_();
}

}  // namespace velumbra
