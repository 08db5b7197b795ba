#pragma once
// Building blocks of the semantic test tool's lists and panels: a chrome-less row button whose
// whole rectangle takes clicks and which carries the accent fill while selected, a filled
// colour dot, a label in the system font at a given size, and the labelled slider row.

#include "ui/theme.h"
#include "ui/themed_label.h"

#include <QAbstractButton>

#include <functional>

class QHBoxLayout;

namespace velumbra {

class ContinuousSlider;

class SemanticTestRow : public QAbstractButton {
    Q_OBJECT
public:
    explicit SemanticTestRow(QWidget* parent = nullptr);
    // The row's content; its children let clicks through to the row.
    QHBoxLayout* content() const { return layout_; }
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    // Makes every child added so far transparent for the mouse.
    void passClicksThrough();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QHBoxLayout* layout_;
    bool selected_ = false;
};

class ColorDot : public QWidget {
    Q_OBJECT
public:
    ColorDot(const QColor& color, int diameter, QWidget* parent = nullptr);
    QColor color() const { return color_; }
    QSize sizeHint() const override { return QSize(diameter_, diameter_); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
    int diameter_;
};

// The system font (monospaced when asked) at `size` pixels.
QFont semanticTestFont(int size, QFont::Weight weight = QFont::Normal, bool mono = false);
ThemedLabel* semanticTestLabel(const QString& text, int size, ColorToken color, QWidget* parent,
                               QFont::Weight weight = QFont::Normal, bool mono = false);

// A label, a slider over a range and the value printed with a printf-style format.
class SemanticTestSlider : public QWidget {
    Q_OBJECT
public:
    SemanticTestSlider(const QString& label, double value, double lower, double upper, std::string format,
                       std::function<void(double)> onChange, QWidget* parent = nullptr);
    ContinuousSlider* slider() const { return slider_; }
    QString valueText() const;
    // What a drag to `value` does.
    void setValueFromUser(double value);

private:
    ContinuousSlider* slider_;
    ThemedLabel* value_;
    std::string format_;
    std::function<void(double)> onChange_;
};

// The value as printf would write it with `format` (one double), in the C locale.
QString formatSliderValue(const std::string& format, double value);

}  // namespace velumbra
