#include "cloud/auth/ui/google_logo_view.h"

#include "ui/brand_palette.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace velumbra {

GoogleLogoView::GoogleLogoView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void GoogleLogoView::paintMark(QPainter& painter, const QRectF& rect) {
    const double s = std::min(rect.width(), rect.height());
    const QPointF centre = rect.center();
    const double radius = 0.4 * s;
    const QRectF ring(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    // Angles in y-down degrees (0° right, 90° down), each arc a quarter through increasing angles.
    struct Quarter {
        double from;
        const char* hex;
    };
    static constexpr Quarter quarters[] = {{-45, "4285F4"}, {45, "34A853"}, {135, "FBBC05"}, {225, "EA4335"}};
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (const Quarter& q : quarters) {
        QPen pen(colorFromHex(QString::fromLatin1(q.hex)), 0.15 * s, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Qt counts counter-clockwise on screen, so y-down angle a is Qt angle -a; the quarter
        // from `from` to `from + 90` starts at -from and sweeps -90.
        QPainterPath path;
        path.arcMoveTo(ring, -q.from);
        path.arcTo(ring, -q.from, -90);
        painter.drawPath(path);
    }
    const QSizeF bar(0.35 * s, 0.15 * s);
    painter.fillRect(QRectF(QPointF(centre.x() + 0.1 * s - bar.width() / 2, centre.y() - bar.height() / 2), bar),
                     colorFromHex(QStringLiteral("4285F4")));
    painter.restore();
}

void GoogleLogoView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintMark(painter, QRectF(rect()));
}

}  // namespace velumbra
