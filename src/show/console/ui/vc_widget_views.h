#pragma once
// The live faces of console widgets: a tinted button tile, a vertical fader and an XY pad.
// They know nothing of the console store or the dispatcher; the widget container feeds them
// resolved texts, the tint and the live value, and hands in the callbacks that act.

#include <QAbstractButton>
#include <QColor>
#include <QPointF>
#include <QWidget>

#include <functional>
#include <optional>

namespace velumbra {

// Black text on a tint whose luminance is above 0.6, white otherwise.
QColor vcButtonTextColor(const QColor& tint);
// The level as the fader shows it: value x 100 rounded half away from zero.
QString vcSliderLevelText(double value);

class VCButtonWidgetView : public QAbstractButton {
    Q_OBJECT
public:
    VCButtonWidgetView(QString label, QString actionLabel, QColor tint, std::function<void()> onFire,
                       QWidget* parent = nullptr);

    void setTexts(QString label, QString actionLabel);
    void setTint(QColor tint);
    QString label() const { return label_; }
    QString actionLabel() const { return actionLabel_; }
    QColor tint() const { return tint_; }
    // The lines drawn for the label (at most two) and the action (one), as cut to the width.
    QStringList labelLines() const;
    QString actionLine() const;
    // The scale the tile is drawn at now (0.96 while held).
    double pressScale() const { return pressScale_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void animatePress(bool down);
    void syncPress();

    QString label_;
    QString actionLabel_;
    QColor tint_;
    double pressScale_ = 1.0;
    double pressBrightness_ = 0.0;
    bool shownDown_ = false;
};

class VCSliderWidgetView : public QWidget {
    Q_OBJECT
public:
    VCSliderWidgetView(QString label, QString targetLabel, QColor tint, double initialValue,
                       std::function<void(double)> onChange, QWidget* parent = nullptr);

    void setTexts(QString label, QString targetLabel);
    void setTint(QColor tint);
    // The live level from outside; ignored while the operator drags.
    void setInitialValue(double value);
    double value() const { return value_; }
    bool isDragging() const { return isDragging_; }
    QString levelText() const { return vcSliderLevelText(value_); }
    QString targetLabel() const { return targetLabel_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void dragTo(double y);

    QString label_;
    QString targetLabel_;
    QColor tint_;
    std::function<void(double)> onChange_;
    double value_ = 0;
    bool isDragging_ = false;
};

class VCXYPadWidgetView : public QWidget {
    Q_OBJECT
public:
    VCXYPadWidgetView(QString label, QString groupLabel, QColor tint, std::optional<QPointF> initialValue,
                      std::function<void(double, double)> onChange, QWidget* parent = nullptr);

    void setTexts(QString label, QString groupLabel);
    void setTint(QColor tint);
    // The live position from outside; ignored while dragging and when absent.
    void setInitialValue(std::optional<QPointF> value);
    QPointF pos() const { return pos_; }
    bool isDragging() const { return isDragging_; }
    QString groupLabel() const { return groupLabel_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void dragTo(QPointF local);

    QString label_;
    QString groupLabel_;
    QColor tint_;
    std::function<void(double, double)> onChange_;
    QPointF pos_{0.5, 0.5};
    bool isDragging_ = false;
};

}  // namespace velumbra
