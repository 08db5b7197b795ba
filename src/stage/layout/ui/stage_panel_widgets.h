#pragma once
// Small pieces shared by the stage panels: their text styles, a symbol-and-text button with a
// rounded fill, and a symbol on a rounded tile. Colours are read at paint time, so they follow
// the appearance.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>

#include <functional>

class QLabel;

namespace velumbra {

enum class ColorToken;

namespace StagePanelStyle {
// title 14 semibold, body 13 regular, caption 11 regular, label 11 semibold.
QFont title();
QFont body();
QFont caption();
QFont label();
// A label in one of those fonts and a brand colour that follows the appearance.
QLabel* text(const QString& text, const QFont& font, ColorToken color, QWidget* parent = nullptr);
}  // namespace StagePanelStyle

class StageActionButton : public QAbstractButton {
    Q_OBJECT
public:
    using ColorSource = std::function<QColor()>;

    StageActionButton(const QString& symbol, const QString& text, QFont font, ColorSource foreground,
                      ColorSource background = {}, QWidget* parent = nullptr);

    void setSymbolSize(int size) { symbolSize_ = size; updateGeometry(); }
    void setPadding(int horizontal, int vertical);
    void setCornerRadius(double radius) { radius_ = radius; update(); }
    // A fixed square (the close buttons); the fill becomes a circle when `circle`.
    void setFixedSquare(int side, bool circle);

    QString symbol() const { return symbol_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    QFont font_;
    ColorSource foreground_;
    ColorSource background_;
    int symbolSize_ = 13;
    int padH_ = 0;
    int padV_ = 0;
    double radius_ = 0;
    int square_ = 0;
    bool circle_ = false;
};

// A symbol centred on a tile of `side` points with rounded corners.
class SymbolTile : public QWidget {
    Q_OBJECT
public:
    using ColorSource = std::function<QColor()>;
    SymbolTile(const QString& symbol, int symbolSize, int side, double radius, ColorSource symbolColor,
               ColorSource fill = {}, QWidget* parent = nullptr);
    void setSymbolColor(ColorSource color) { symbolColor_ = std::move(color); update(); }
    QString symbol() const { return symbol_; }
    QColor symbolColor() const { return symbolColor_ ? symbolColor_() : QColor(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    int symbolSize_;
    double radius_;
    ColorSource symbolColor_;
    ColorSource fill_;
};

}  // namespace velumbra
