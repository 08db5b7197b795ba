/*
 * Small widgets and number helpers shared by the laser views. The painted widgets keep their
 * colour or selection in a member, and their setters ask for a repaint that reads it. The grid
 * derives everything from its width: the width gives the column count, that gives the rows and the
 * height, and place() applies the result to the items and to its own minimum height. The byte
 * helpers turn slider values into channel bytes by truncating.
 */
#include "lasers/ui/laser_view_support.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace velumbra {

LaserTintLabel::LaserTintLabel(const QString& text, FontToken font, const QColor& color, QWidget* parent)
    : QLabel(text, parent) {
    setFont(themeFont(font));
    setTextColor(color);
}

// Starts from the label's current palette and replaces only the role QLabel draws its text with,
// so the other roles stay as they were.
void LaserTintLabel::setTextColor(const QColor& color) {
    color_ = color;
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, color);
    setPalette(palette);
}

LaserSymbol::LaserSymbol(QString symbol, int size, const QColor& color, int width, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), size_(size), color_(color), width_(width) {
    setFixedSize(width_, size_);
}

void LaserSymbol::setColor(const QColor& color) {
    color_ = color;
    update();
}

void LaserSymbol::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Icons::paint(painter, symbol_, QRectF((width() - size_) / 2.0, (height() - size_) / 2.0, size_, size_), color_);
}

LaserColorBar::LaserColorBar(QWidget* parent) : QWidget(parent) {
    // The bar's 24 plus 4 above and below, where the glow is painted; the widest halo reaches 3
    // beyond the bar.
    setFixedHeight(24 + 8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LaserColorBar::setColor(const QColor& color) {
    if (color == color_)
        return;
    color_ = color;
    update();
}

void LaserColorBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel offset puts the 1-wide outline on whole pixels.
    const QRectF bar(0.5, 4.5, width() - 1.0, 23.0);
    // Painted from the widest and faintest (alpha about 0.06) to the narrowest (about 0.17). The
    // layers overlap, so the glow grows denser towards the bar.
    for (int i = 3; i >= 1; --i) {
        QColor glow = color_;
        glow.setAlphaF(0.5 / (i * 3.0));
        QPainterPath halo;
        halo.addRoundedRect(bar.adjusted(-i, -i, i, i), 6 + i, 6 + i);
        painter.fillPath(halo, glow);
    }
    QPainterPath shape;
    shape.addRoundedRect(bar, 6, 6);
    painter.fillPath(shape, color_);
    painter.strokePath(shape, QPen(themeColor(ColorToken::border), 1));
}

LaserAdaptiveGrid::LaserAdaptiveGrid(int minColumnWidth, int columnSpacing, int rowSpacing, QWidget* parent)
    : QWidget(parent), minColumnWidth_(minColumnWidth), columnSpacing_(columnSpacing), rowSpacing_(rowSpacing) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a parent layout would not ask heightForWidth(), and the grid would not get
    // taller when its columns wrap.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void LaserAdaptiveGrid::addItem(QWidget* item) {
    item->setParent(this);
    items_.push_back(item);
    // Giving a widget a new parent hides it, so it has to be shown again.
    item->show();
    place();
    updateGeometry();
}

int LaserAdaptiveGrid::columnCount(int width) const {
    // n columns need n widths but only n − 1 gaps, so one gap is added to the width before
    // dividing. With minimum 100 and gap 10, a width of 430 gives 440 / 110 = 4, an exact fit.
    // Results below 1 are raised to 1, since callers divide by the count.
    const int columns = (width + columnSpacing_) / std::max(1, minColumnWidth_ + columnSpacing_);
    return std::max(1, columns);
}

int LaserAdaptiveGrid::rowHeight() const {
    int height = 0;
    for (const QWidget* item : items_)
        height = std::max(height, item->sizeHint().height());
    return height;
}

int LaserAdaptiveGrid::heightForWidth(int width) const {
    if (items_.empty())
        return 0;
    const int columns = columnCount(width);
    // Rounds up: 5 items in 4 columns give (5 + 3) / 4 = 2 rows.
    const int rows = int((items_.size() + columns - 1) / columns);
    return rows * rowHeight() + (rows - 1) * rowSpacing_;
}

QSize LaserAdaptiveGrid::sizeHint() const {
    const int width = 4 * minColumnWidth_ + 3 * columnSpacing_;
    return {width, heightForWidth(width)};
}

QSize LaserAdaptiveGrid::minimumSizeHint() const {
    // One column is the narrowest allowed, but the height is that of the present width; before the
    // grid has a width, the hint's four columns are used.
    return {minColumnWidth_, heightForWidth(width() > 0 ? width() : sizeHint().width())};
}

void LaserAdaptiveGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void LaserAdaptiveGrid::place() {
    if (items_.empty() || width() <= 0)
        return;
    const int columns = columnCount(width());
    const double cell = (width() - (columns - 1) * columnSpacing_) / double(columns);
    const int height = rowHeight();
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const int row = int(i) / columns;
        const int column = int(i) % columns;
        // Both edges are rounded from exact positions, so rounding errors do not add up across the
        // row. A width of 101 with 3 columns and gap 5 has cells of 30.33, placed at 0, 35 and 71
        // with widths 30, 31 and 30, ending exactly at 101.
        const int x = int(std::lround(column * (cell + columnSpacing_)));
        const int w = int(std::lround((column + 1) * (cell + columnSpacing_) - columnSpacing_)) - x;
        items_[i]->setGeometry(x, row * (height + rowSpacing_), w, height);
    }
    // A new minimum height can resize the grid and lead back here through resizeEvent(); setting
    // it only when it differs ends that round.
    if (minimumHeight() != heightForWidth(width()))
        setMinimumHeight(heightForWidth(width()));
}

std::uint8_t laserFractionByte(double fraction) {
    const double value = fraction * 255.0;
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // up as 0. Otherwise 0.5 gives 127.5 and so 127.
    if (!(value >= 1.0))
        return 0;
    if (value > 255.0)
        return 255;
    return std::uint8_t(value);
}

std::uint8_t laserRawByte(double value) {
    if (!(value >= 1.0))
        return 0;
    if (value > 255.0)
        return 255;
    return std::uint8_t(value);
}

QString laserDegreesText(std::uint8_t byte, double range) {
    const double degrees = byte / 255.0 * range;
    // Checked before the cast, because converting a double that does not fit into long long is
    // undefined. An ordinary case: byte 128 over 540 is 271.06 and shows 271°.
    if (!std::isfinite(degrees) || std::abs(degrees) > 1e15)
        return QStringLiteral("0°");
    return QString::number(static_cast<long long>(degrees)) + QStringLiteral("°");
}

}  // namespace velumbra

namespace velumbra {

LaserPillButton::LaserPillButton(const QString& text, ColorToken idleText, bool fullWidth, QWidget* parent)
    : QAbstractButton(parent), idleText_(idleText) {
    setText(text);
    setFont(themeFont(FontToken::caption));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    if (fullWidth)
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LaserPillButton::setSelected(bool selected) {
    if (selected == selected_)
        return;
    selected_ = selected;
    update();
}

// Leaves 8 on each side of the text and 4 above and below it.
QSize LaserPillButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 16, metrics.height() + 8};
}

void LaserPillButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(shape, selected_ ? themeColor(ColorToken::accent) : themeColor(ColorToken::surface));
    painter.setPen(selected_ ? QColor(Qt::white) : themeColor(idleText_));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace velumbra
