#pragma once
// Building blocks of the laser views: a label and a symbol in a fixed (non-brand) colour, a
// colour bar with a glow, and a grid of adaptive columns (as many columns of at least the
// minimum width as fit, sharing the width) that gives its height for a width.

#include "ui/brand_palette.h"

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QWidget>

#include <cstdint>
#include <vector>

namespace velumbra {

// A label drawn in one colour; the colour can change later.
class LaserTintLabel : public QLabel {
    Q_OBJECT
public:
    LaserTintLabel(const QString& text, FontToken font, const QColor& color, QWidget* parent = nullptr);
    void setTextColor(const QColor& color);
    QColor textColor() const { return color_; }

private:
    QColor color_;
};

// A symbol of the icon table in one colour, centred in a box `width` wide.
class LaserSymbol : public QWidget {
    Q_OBJECT
public:
    LaserSymbol(QString symbol, int size, const QColor& color, int width = 20, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QSize sizeHint() const override { return {width_, size_}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    int size_;
    QColor color_;
    int width_;
};

// A full-width rounded bar (radius 6, 24 high) in one colour, outlined, with a soft glow.
class LaserColorBar : public QWidget {
    Q_OBJECT
public:
    explicit LaserColorBar(QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QColor color() const { return color_; }
    QSize sizeHint() const override { return {160, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_ = Qt::black;
};

class LaserAdaptiveGrid : public QWidget {
    Q_OBJECT
public:
    LaserAdaptiveGrid(int minColumnWidth, int columnSpacing, int rowSpacing, QWidget* parent = nullptr);
    // Takes the item as a child, placed after the others.
    void addItem(QWidget* item);
    const std::vector<QWidget*>& items() const { return items_; }
    int columnCount(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int rowHeight() const;
    void place();

    int minColumnWidth_;
    int columnSpacing_;
    int rowSpacing_;
    std::vector<QWidget*> items_;
};

// The byte a slider's fraction writes: × 255 truncated, kept within 0…255 (NaN gives 0).
std::uint8_t laserFractionByte(double fraction);
// The byte a raw 0…255 slider writes: truncated, kept within 0…255 (NaN gives 0).
std::uint8_t laserRawByte(double value);
// "<degrees>°" for byte / 255 × range, truncated; a product that is not finite shows 0°.
QString laserDegreesText(std::uint8_t byte, double range);

}  // namespace velumbra

namespace velumbra {

// A rounded text button: selected, white text on the accent; otherwise `idleText` on the card
// colour. Stretches when `fullWidth`.
class LaserPillButton : public QAbstractButton {
    Q_OBJECT
public:
    LaserPillButton(const QString& text, ColorToken idleText, bool fullWidth, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ColorToken idleText_;
    bool selected_ = false;
};

}  // namespace velumbra
