// The rename celebration's frames: its timing curves, how the name is fitted, the ranges of its
// random beams and sparks, and frames that depend on the elapsed time alone.

#include "cloud/shows/ui/show_rename_celebration_view.h"
#include "platform/delayed_task_scheduler.h"
#include "view_snapshot.h"

#include <QDir>
#include <QPainter>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cmath>

namespace velumbra {
namespace {

using View = ShowRenameCelebrationView;

// The whole picture fades in over the first 0.15 s (0.075 gives 0.5, 0.1 gives 2/3), holds until
// 2.5 s and is gone at 3.0 s. The label comes in between 0.1 and 0.3 s and fades early in the
// flight. Times outside the run give 0, not a negative value.
TEST(ShowRenameCelebrationCurves, OpacitiesFollowTheirTables) {
    struct Case {
        double t, overall, label;
    };
    const double quarterFlight = View::holdUntil + View::flightDuration * 0.125;  // c = 0.125: label at half
    const Case cases[] = {
        {-0.2, 0.0, 0.0}, {0.0, 0.0, 0.0},   {0.075, 0.5, 0.0},         {0.1, 2.0 / 3, 0.0},
        {0.2, 1.0, 0.5},  {0.3, 1.0, 1.0},   {View::holdUntil, 1.0, 1.0}, {quarterFlight, 1.0, 0.5},
        {1.5875, 1.0, 0}, {2.5, 1.0, 0.0},   {2.75, 0.5, 0.0},          {3.0, 0.0, 0.0},
        {3.4, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(View::overallOpacity(c.t), c.overall, 1e-9) << c.t;
        EXPECT_NEAR(View::labelOpacity(c.t), c.label, 1e-9) << c.t;
    }
    // The four trail copies, once the name has faded in.
    const double trail[] = {0.25, 0.18, 0.11, 0.04};
    // Copies are numbered from 1, hence i - 1 into the table. Each is 0.07 fainter than the one
    // before, and at 0.06 s each has half its value, as the name is still fading in.
    for (int i = 1; i <= 4; ++i) {
        EXPECT_NEAR(View::trailOpacity(i, 2.0), trail[i - 1], 1e-9) << i;
        EXPECT_NEAR(View::trailOpacity(i, 0.06), trail[i - 1] / 2, 1e-9) << i;
    }
    // The two times lie 2 ms apart around the moment the trail appears, which avoids testing the
    // exact limit, where rounding could decide.
    EXPECT_FALSE(View::trailShown(1.368));
    EXPECT_TRUE(View::trailShown(1.370));
}

TEST(ShowRenameCelebrationCurves, TheNamePopsInFliesAndShrinksToItsCorner) {
    // Back-eased pop: from 0 over 1.1 near 0.26 s to 1 at 0.45 s.
    EXPECT_NEAR(View::nameScale(0), 0, 1e-9);
    // Scans the pop in steps of 1 ms, so the tolerances must leave room for a peak between two
    // samples.
    double peak = 0;
    double peakAt = 0;
    for (double t = 0; t <= 0.45; t += 0.001)
        if (View::nameScale(t) > peak) {
            peak = View::nameScale(t);
            peakAt = t;
        }
    EXPECT_NEAR(peak, 1.1, 0.005);
    EXPECT_NEAR(peakAt, 0.26, 0.015);
    const QSizeF window(1200, 800);
    // The burst sits at half the width and 0.26 of the height: 1200 / 2 = 600 and 800 * 0.26 =
    // 208.
    const QPointF burst(600, 208);
    struct Case {
        double t, scale;
        QPointF position;
    };
    // Halfway, the easing gives 0.5, so the scale is 1 - 0.66 * 0.5 = 0.67 and the name is midway
    // between burst and corner, at (364, 119).
    const double midFlight = View::holdUntil + View::flightDuration / 2;
    const Case cases[] = {
        {0.45, 1.0, burst},
        {1.0, 1.0, burst},
        {View::holdUntil, 1.0, burst},
        {midFlight, 1 - 0.66 * 0.5, (burst + QPointF(128, 30)) / 2},
        {2.30, 0.34, QPointF(128, 30)},
        {2.9, 0.34, QPointF(128, 30)},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(View::nameScale(c.t), c.scale, 1e-9) << c.t;
        const QPointF at = View::namePosition(c.t, window);
        EXPECT_NEAR(at.x(), c.position.x(), 1e-6) << c.t;
        EXPECT_NEAR(at.y(), c.position.y(), 1e-6) << c.t;
    }
    // Eased: slow at both ends of the flight.
    EXPECT_LT(View::easedFlight(View::holdUntil + 0.1 * View::flightDuration), 0.01);
    EXPECT_GT(View::easedFlight(View::holdUntil + 0.9 * View::flightDuration), 0.99);
}

TEST(ShowRenameCelebrationCurves, ALongNameShrinksToItsLimitThenIsCutOnOneLine) {
    const QFont font = View::roundedFont(View::nameFontSize, QFont::Black);
    const auto shortName = View::layoutName(QStringLiteral("Gala"), 1200, font);
    EXPECT_EQ(shortName.fontSize, View::nameFontSize);
    EXPECT_EQ(shortName.text, QStringLiteral("Gala"));
    // The frame leaves 48 of the window's width free: 1200 - 48 = 1152.
    EXPECT_EQ(shortName.frameWidth, 1152);

    const QString longer = QStringLiteral("The Grand Midsummer Lighting Night");
    // Too wide at full size but not at the smallest, so the size drops and the text stays whole.
    const auto shrunk = View::layoutName(longer, 600, font);
    EXPECT_LT(shrunk.fontSize, View::nameFontSize);
    EXPECT_GE(shrunk.fontSize, View::nameFontSize * View::minimumNameScale);
    EXPECT_EQ(shrunk.text, longer);

    // Six copies do not fit even at the smallest size, so shrinking stops there and the text is
    // cut with an ellipsis.
    const QString endless = longer.repeated(6);
    const auto cut = View::layoutName(endless, 600, font);
    EXPECT_DOUBLE_EQ(cut.fontSize, View::nameFontSize * View::minimumNameScale);
    EXPECT_TRUE(cut.text.endsWith(QChar(0x2026)));
    EXPECT_FALSE(cut.text.contains(QLatin1Char('\n')));

    // A window narrower than 168 keeps a frame 120 wide.
    EXPECT_EQ(View::layoutName(QStringLiteral("Gala"), 100, font).frameWidth, 120);
}

TEST(ShowRenameCelebrationParticles, BeamsAndSparksStayInTheirRanges) {
    // The fixed seed draws the same values in each run, so a failure can be repeated.
    QRandomGenerator random(86);
    constexpr double pi = 3.14159265358979323846;
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < View::laserCount; ++i) {
            const auto laser = View::makeLaser(i, random);
            // Beams stand 2 pi / 20, about 0.314, apart and stray by at most 0.12 to either side,
            // so neighbours keep at least 0.074 between them. The 1e-12 absorbs rounding.
            EXPECT_LE(std::abs(laser.angle - i / 20.0 * 2 * pi), 0.12 + 1e-12);
            EXPECT_TRUE(laser.hue >= 0 && laser.hue <= 1);
            EXPECT_TRUE(laser.maxLength >= 240 && laser.maxLength <= 520);
            EXPECT_TRUE(laser.thickness >= 2 && laser.thickness <= 5);
            EXPECT_TRUE(laser.delay >= 0 && laser.delay <= 0.3);
            EXPECT_TRUE(laser.life >= 0.9 && laser.life <= 1.5);
        }
        const auto s = View::makeSparkle(random);
        EXPECT_TRUE(s.angle >= 0 && s.angle <= 2 * pi);
        EXPECT_TRUE(s.speed >= 130 && s.speed <= 460);
        EXPECT_TRUE(s.size >= 3 && s.size <= 9);
        EXPECT_TRUE(s.delay >= 0 && s.delay <= 0.55);
        EXPECT_TRUE(s.life >= 0.8 && s.life <= 1.9);
        EXPECT_TRUE(s.spin >= -3.5 && s.spin <= 3.5);
        EXPECT_TRUE(s.twinkleRate >= 6 && s.twinkleRate <= 15);
    }
}

// Samples every second pixel both ways, 480 * 300 = 144000 points for 960 x 600. It counts alpha
// above zero, so it suits frames on a transparent ground, not filled ones.
int litPixels(const QImage& image) {
    int lit = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            lit += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    return lit;
}

TEST(ShowRenameCelebrationFrames, EachFrameDependsOnTheTimeAloneAndTheLastIsEmpty) {
    auto scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    int completed = 0;
    View view(ShowRenameCelebration{QUuid::createUuid(), "Neon Nights", std::string("Gala")}, [&] { ++completed; }, scheduler);
    EXPECT_EQ(view.lasers().size(), 20u);
    EXPECT_EQ(view.sparkles().size(), 110u);
    EXPECT_TRUE(view.testAttribute(Qt::WA_TransparentForMouseEvents));

    const QSize size(960, 600);
    const QImage early = view.renderFrame(0.3, size);
    // Equal images show that the random beams and sparks are not drawn anew for each frame.
    EXPECT_EQ(view.renderFrame(0.3, size), early);
    EXPECT_GT(litPixels(early), 1000);
    // The burst and the name at the upper middle; at 2.4 s the name sits near the top-left.
    EXPECT_GT(qAlpha(early.pixel(480, 156)), 0);
    // In this window the burst is at (480, 156), as 600 * 0.26 = 156, while the corner (128, 30)
    // is the same as for 1200 x 800.
    const QImage late = view.renderFrame(2.4, size);
    EXPECT_GT(qAlpha(late.pixel(128, 30)), 0);
    EXPECT_EQ(litPixels(view.renderFrame(3.0, size)), 0);
    EXPECT_EQ(litPixels(view.renderFrame(-0.5, size)), 0);

    // Completion comes once, 3 s after the start, on the scheduler.
    scheduler->advance(2.99);
    EXPECT_EQ(completed, 0);
    scheduler->advance(0.02);
    EXPECT_EQ(completed, 1);

    // Saves three frames for viewing, over an opaque dark ground because renderFrame() leaves it
    // transparent; 1.5 s becomes celebration-1500ms.png.
    const QString folder = testing::testOutputFolder(QStringLiteral("show-rename-celebration"));
    QDir().mkpath(folder);
    for (const double t : {0.3, 1.5, 2.4}) {
        QImage frame(size, QImage::Format_ARGB32_Premultiplied);
        frame.fill(QColor(28, 28, 30));
        QPainter painter(&frame);
        view.paintFrame(painter, t, size);
        painter.end();
        EXPECT_TRUE(frame.save(QDir(folder).filePath(QStringLiteral("celebration-%1ms.png").arg(int(t * 1000)))));
    }
}

}  // namespace
}  // namespace velumbra
