#pragma once
// A borderless button: an optional symbol and an optional text in one brand colour (the
// platform's plain button style). Pressing dims it.

#include "ui/brand_palette.h"

#include <QAbstractButton>

namespace velumbra {

class PlainButton : public QAbstractButton {
    Q_OBJECT
public:
    PlainButton(const QString& text, const QString& symbol, ColorToken color, FontToken font = FontToken::caption,
                QWidget* parent = nullptr);

    QString symbol() const { return symbol_; }
    ColorToken colorToken() const { return color_; }
    void setColorToken(ColorToken color);
    void setSymbolSize(int size);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    ColorToken color_;
    int symbolSize_;
};

}  // namespace velumbra
