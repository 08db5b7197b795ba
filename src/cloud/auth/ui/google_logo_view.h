#pragma once
// The four-colour "G" mark of the Google sign-in button: four quarter arcs and a bar, in a
// centred square of the smaller side.

#include <QWidget>

namespace velumbra {

class GoogleLogoView : public QWidget {
    Q_OBJECT
public:
    explicit GoogleLogoView(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {24, 24}; }

    // Draws the mark into `rect` (its centred square).
    static void paintMark(QPainter& painter, const QRectF& rect);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace velumbra
