// The Google mark: each arc's colour at its middle angle, the bar beside the centre, and the
// mark as a centred square of the smaller side.

#include "cloud/auth/ui/google_logo_view.h"

#include "view_snapshot.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace velumbra {
namespace {

QImage renderGoogleMark(QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    GoogleLogoView::paintMark(painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

TEST(GoogleLogo, ArcsSitOnTheirSidesAndTheBarRightOfCentre) {
    const QImage image = renderGoogleMark(QSize(100, 60));
    const QPointF centre(50, 30);
    const double radius = 24;  // 0.4 of the 60-pixel mark
    struct Probe {
        double angle;  // y-down degrees
        QRgb colour;
    };
    for (const Probe& p : {Probe{0, 0x4285F4}, Probe{90, 0x34A853}, Probe{180, 0xFBBC05}, Probe{270, 0xEA4335}}) {
        const double a = p.angle * std::numbers::pi / 180;
        const QPoint at = (centre + QPointF(radius * std::cos(a), radius * std::sin(a))).toPoint();
        EXPECT_EQ(image.pixel(at) & 0xFFFFFF, p.colour) << p.angle;
        EXPECT_EQ(qAlpha(image.pixel(at)), 255) << p.angle;
    }
    // The bar, 21 by 9, centred 6 right of the mark's centre; nothing left of it at the centre row.
    EXPECT_EQ(image.pixel(QPoint(56, 30)) & 0xFFFFFF, 0x4285F4u);
    EXPECT_EQ(qAlpha(image.pixel(QPoint(44, 30))), 0);
    EXPECT_EQ(qAlpha(image.pixel(QPoint(56, 36))), 0);
    // Outside the 60 by 60 square nothing is drawn.
    EXPECT_EQ(qAlpha(image.pixel(QPoint(10, 30))), 0);
    EXPECT_EQ(qAlpha(image.pixel(QPoint(90, 30))), 0);

    const QImage small = renderGoogleMark(QSize(24, 24));
    EXPECT_EQ(small.pixel(QPoint(12, 2)) & 0xFFFFFF, 0xEA4335u);
}

TEST(GoogleLogo, Snapshots) {
    GoogleLogoView view;
    testing::snapshotView(view, QStringLiteral("google-logo-100x60"), QSize(100, 60));
    testing::snapshotView(view, QStringLiteral("google-logo-24"), QSize(24, 24));
}

}  // namespace
}  // namespace velumbra
