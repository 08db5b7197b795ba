#pragma once
// A switch-style toggle. It shows the state its owner gives it and, when clicked, only asks for
// the opposite state (switchRequested); the owner applies the change and calls setOn, so the
// switch flips once the model has really changed.

#include <QAbstractButton>
#include <QColor>

#include <optional>

namespace velumbra {

class SwitchToggle : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kWidth = 34;
    static constexpr int kHeight = 20;

    explicit SwitchToggle(bool on = false, QWidget* parent = nullptr);

    bool isOn() const { return on_; }
    void setOn(bool on);
    // The track's colour while on (the accent colour when none).
    void setTint(std::optional<QColor> tint);

    QSize sizeHint() const override { return QSize(kWidth, kHeight); }
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void switchRequested(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool on_;
    std::optional<QColor> tint_;
};

}  // namespace velumbra
