#pragma once
// Small building blocks of the settings views: a label that keeps one brand colour and font
// across appearance changes, a one-pixel divider, and a symbol drawn in one colour.

#include "ui/brand_palette.h"

#include <QLabel>
#include <QWidget>

#include <optional>

namespace velumbra {

class ThemedLabel : public QLabel {
    Q_OBJECT
public:
    ThemedLabel(const QString& text, FontToken font, ColorToken color, QWidget* parent = nullptr);

    ColorToken colorToken() const { return color_; }
    void setColorToken(ColorToken color);
    // The colour the text is drawn in right now.
    QColor textColor() const;
    // One line that ends in "…" where it is narrower than its text, instead of being cut.
    void setElided(bool elided);
    bool isElided() const { return elided_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColor();
    ColorToken color_;
    bool elided_ = false;
};

// A horizontal rule of one pixel, in the divider colour unless told otherwise.
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(QWidget* parent = nullptr);
    explicit Divider(ColorToken color, QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(1, 1); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ColorToken color_ = ColorToken::divider;
};

// A rounded panel filled with one brand colour; holds a layout like any widget.
class RoundedPanel : public QWidget {
    Q_OBJECT
public:
    RoundedPanel(ColorToken fill, double radius, QWidget* parent = nullptr);
    void setBorder(std::optional<ColorToken> border);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ColorToken fill_;
    double radius_;
    std::optional<ColorToken> border_;
};

// A symbol of the icon table in one brand colour, `size` pixels square.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(const QString& symbol, int size, ColorToken color, QWidget* parent = nullptr);
    QString symbol() const { return symbol_; }
    void setColorToken(ColorToken color);
    QSize sizeHint() const override { return QSize(size_, size_); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    int size_;
    ColorToken color_;
};

}  // namespace velumbra

class QBoxLayout;

namespace velumbra {

// Enables or disables `widget` and draws it at half opacity while disabled (for controls whose
// painting does not show the disabled state itself).
void setEnabledDimmed(QWidget* widget, bool enabled);

// Adds `widget` to the vertical `column`, centred, as wide as the column or its maximum width
// allows. Unlike an item aligned in the column, it is given the height for the width it is
// drawn at, so a word-wrapped text in it keeps all its lines.
void addHorizontallyCentred(QBoxLayout* column, QWidget* widget);

}  // namespace velumbra
