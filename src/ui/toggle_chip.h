#pragma once
// A compact pill-shaped on/off chip with a text label.

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

namespace velumbra {

// A compact on/off pill with a label. Clicking flips isOn (emitted through toggled()).
class ToggleChip : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(double onProgress READ onProgress WRITE setOnProgress)
    Q_PROPERTY(double hoverOpacity READ hoverOpacity WRITE setHoverOpacity)
public:
    ToggleChip(bool isOn, const QString& label, QWidget* parent = nullptr);

    bool isOn() const { return isChecked(); }
    void setOn(bool on) { setChecked(on); }
    QString label() const { return text(); }
    bool isHovered() const { return isHovered_; }

    // 0 off .. 1 on; colours blend between the off and on look while it animates.
    double onProgress() const { return onProgress_; }
    void setOnProgress(double value);
    double hoverOpacity() const { return hoverOpacity_; }
    void setHoverOpacity(double value);

    QColor fillColor() const;
    QColor textColor() const;
    QColor outlineColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void checkStateSet() override;
    void nextCheckState() override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovered(bool hovered);
    void followCheckedState();

    bool isHovered_ = false;
    double onProgress_;
    double shownState_;  // the state the look is heading to
    double hoverOpacity_ = 1.0;
};

}  // namespace velumbra
