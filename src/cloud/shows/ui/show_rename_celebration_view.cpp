/*
 * Draws a short animated overlay over a host widget and creates or removes it as application state
 * changes. When the view is built it notes the scheduler's clock, draws its random beams and
 * sparkles, queues the completion callback and starts a frame timer. Each paint turns the elapsed
 * time into positions, scales and opacities, composes the effects on one cached layer, and copies
 * the touched rectangle to the window. The presenter listens to the state and the show service,
 * keeps at most one overlay, and hands it a callback that clears the state if the same celebration
 * is still current. Sprites and layer are rebuilt when size or pixel ratio changes, and they must
 * exist before a frame's bounds are measured.
 */
#include "cloud/shows/ui/show_rename_celebration_view.h"

#include "platform/delayed_task_scheduler.h"
#include "state/app_state.h"
#include "state/app_state_seams.h"

#include <QConicalGradient>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QTextLayout>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velumbra {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Room around the name's sprite for its wider glow.
constexpr double kSpriteMargin = 48;

// Maps one 32-bit draw linearly onto the range, so each call uses up exactly one value of the
// generator.
double uniform(QRandomGenerator& random, double low, double high) {
    // Both ends possible: a draw over [0, 1] inclusive.
    const double unit = double(random.generate()) / double(std::numeric_limits<quint32>::max());
    return low + (high - low) * unit;
}

// Three box passes approximate a Gaussian of `sigma` pixels, in place on an Alpha8 image.
void boxBlur(QImage& alpha, double sigma) {
    // A box of width w has variance (w*w - 1) / 12, so three passes reach sigma squared when w is
    // sqrt(4 * sigma * sigma + 1); the radius is half of w - 1. Sigma 3 gives w of about 6.08 and
    // a radius of 2.54, rounded to 3, a window of 7 pixels. The minimum of 1 keeps small sigmas
    // from doing nothing.
    const int radius = std::max(1, int(std::lround((std::sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0)));
    const int w = alpha.width();
    const int h = alpha.height();
    uchar* bits = alpha.bits();
    const qsizetype stride = alpha.bytesPerLine();
    // Holds an untouched copy of the current row or column, because the pass overwrites the pixels
    // that the sliding sum still has to subtract later. One buffer of the longer side serves both
    // directions.
    std::vector<int> line(std::max(w, h));
    const int window = 2 * radius + 1;
    auto pass = [&](bool horizontal) {
        const int length = horizontal ? w : h;
        const int lines = horizontal ? h : w;
        // Neighbours are one byte apart along a row, but a whole stride apart down a column; the
        // stride may exceed the width because scan lines are padded.
        const qsizetype step = horizontal ? 1 : stride;
        for (int l = 0; l < lines; ++l) {
            uchar* at = horizontal ? bits + l * stride : bits + l;
            for (int i = 0; i < length; ++i)
                line[i] = at[i * step];
            int sum = 0;
            // Primes the sum for pixel 0, whose window covers 0 to radius; the part left of the
            // edge counts as zero.
            for (int i = 0; i <= radius && i < length; ++i)
                sum += line[i];
            for (int i = 0; i < length; ++i) {
                // Dividing by the full window even near the edges lets the glow fade out there.
                // The sum is at most 255 * window, so the quotient fits a byte.
                at[i * step] = uchar(sum / window);
                const int out = i - radius;
                const int in = i + radius + 1;
                // Slides the window one pixel on: the value entering at the right is added, the
                // one leaving at the left is taken off. The cost per pixel is therefore the same
                // for any radius.
                sum += (in < length ? line[in] : 0) - (out >= 0 ? line[out] : 0);
            }
        }
    };
    for (int i = 0; i < 3; ++i) {
        pass(true);
        pass(false);
    }
}

// The alpha of `source` blurred; wide glows are blurred at a lower resolution (smooth either way).
QImage blurredAlpha(const QImage& source, double sigma) {
    QImage alpha = source.convertToFormat(QImage::Format_Alpha8);
    // Below half a pixel a blur would hardly show, while boxBlur would still apply its minimum
    // radius of 1, so the alpha is returned sharp.
    if (sigma < 0.5)
        return alpha;
    // Sigma 11 picks factor 4 and blurs a quarter-size image with sigma 2.75; sigma 3 picks factor
    // 2 and blurs with 1.5. Dividing sigma by the same factor keeps the glow's width after scaling
    // back up.
    const int factor = sigma >= 8 ? 4 : sigma >= 3 ? 2 : 1;
    if (factor == 1) {
        boxBlur(alpha, sigma);
        return alpha;
    }
    const QSize small(std::max(1, alpha.width() / factor), std::max(1, alpha.height() / factor));
    QImage reduced = alpha.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_Alpha8);
    boxBlur(reduced, sigma / factor);
    // Scaling back to the exact input size matters, since integer division may have dropped pixels
    // and the result must line up with the sprite it glows under.
    return reduced.scaled(alpha.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_Alpha8);
}

// The alpha mask filled with one colour at `opacity`.
QImage tinted(const QImage& alpha, const QColor& color, double opacity, qreal ratio) {
    QImage out(alpha.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    out.setDevicePixelRatio(ratio);
    QPainter p(&out);
    p.setPen(Qt::NoPen);
    QColor c = color;
    c.setAlphaF(opacity);
    p.fillRect(QRect(QPoint(0, 0), alpha.size()), c);
    // DestinationIn keeps the flat colour already painted but multiplies it by the mask's alpha,
    // so the result has the mask's shape and the colour's opacity combined.
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    // The mask is premultiplied, where no colour channel may exceed alpha, so the alpha value goes
    // into all four channels. DestinationIn reads just the alpha.
    QImage mask(alpha.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < alpha.height(); ++y) {
        const uchar* a = alpha.constScanLine(y);
        auto* m = reinterpret_cast<QRgb*>(mask.scanLine(y));
        for (int x = 0; x < alpha.width(); ++x)
            m[x] = qRgba(a[x], a[x], a[x], a[x]);
    }
    mask.setDevicePixelRatio(ratio);
    p.drawImage(QPointF(0, 0), mask);
    return out;
}

// `top` over `under`.
QImage over(const QImage& under, const QImage& top) {
    // The copy shares pixels until the painter opens on it and detaches it, so `under` stays
    // unchanged.
    QImage out = under;
    QPainter p(&out);
    p.drawImage(QPointF(0, 0), top);
    return out;
}

// The pixel size is the logical size times the ratio, and the ratio is then stored on the image,
// so painters opened on it work in logical units.
QImage emptySprite(QSizeF logical, qreal ratio) {
    QImage image((logical * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(ratio);
    return image;
}

QColor hsb(double hue, double saturation, double brightness) {
    // fromHsvF accepts hues from 0 to 1, so a value slightly outside is pulled back in rather than
    // giving an invalid colour.
    return QColor::fromHsvF(float(std::clamp(hue, 0.0, 1.0)), float(saturation), float(brightness));
}

}  // namespace

ShowRenameCelebrationView::ShowRenameCelebrationView(ShowRenameCelebration celebration, std::function<void()> onComplete,
                                                     std::shared_ptr<DelayedTaskScheduler> scheduler, QWidget* parent)
    : QWidget(parent),
      celebration_(std::move(celebration)),
      onComplete_(std::move(onComplete)),
      scheduler_(scheduler ? std::move(scheduler) : DelayedTaskScheduler::mainThread()) {
    setObjectName(QStringLiteral("showRenameCelebration"));
    // Decoration only: clicks and keys reach the window beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // No background is filled before painting, so the window shows through wherever a frame draws
    // nothing.
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    frames_ = new QTimer(this);
    frames_->setTimerType(Qt::PreciseTimer);
    // Integer division gives 16 ms. The rate affects smoothness alone, since every frame is
    // computed from the clock and not from a tick count.
    frames_->setInterval(1000 / 60);
    connect(frames_, &QTimer::timeout, this, [this] {
        update();
        // The repaint is requested before this check, so the first tick past the end still paints
        // once more, at zero overall opacity, and leaves no remains of the overlay behind.
        if (elapsed() > duration)
            frames_->stop();
    });
    start();
}

ShowRenameCelebrationView::~ShowRenameCelebrationView() = default;

// The start time is taken first, as the zero point for all the delays drawn below. The completion
// runs through the scheduler rather than the frame timer, so it does not depend on any frame being
// painted.
void ShowRenameCelebrationView::start() {
    startTime_ = scheduler_->clock().now();
    QRandomGenerator* random = QRandomGenerator::system();
    lasers_.clear();
    for (int i = 0; i < laserCount; ++i)
        lasers_.push_back(makeLaser(i, *random));
    sparkles_.clear();
    for (int i = 0; i < sparkleCount; ++i)
        sparkles_.push_back(makeSparkle(*random));
    // Not tied to the overlay: a replaced overlay's completion still runs and finds a newer id.
    scheduler_->schedule(duration, nullptr, [done = onComplete_] {
        // The callback is captured by value, so it does not reach into the view, which may be gone
        // by then; an empty one is skipped.
        if (done)
            done();
    });
    frames_->start();
}

ShowRenameCelebrationView::Laser ShowRenameCelebrationView::makeLaser(int index, QRandomGenerator& random) {
    Laser laser;
    // Twenty beams stand about 0.314 radians apart, and each is shifted by at most 0.12, so
    // neighbours stay at least about 0.07 apart and never swap places. Index 5 lies around pi / 2,
    // which points down because y grows downwards.
    laser.angle = double(index) / laserCount * 2 * kPi + uniform(random, -0.12, 0.12);
    laser.hue = uniform(random, 0, 1);
    laser.maxLength = uniform(random, 240, 520);
    laser.thickness = uniform(random, 2, 5);
    laser.delay = uniform(random, 0, 0.3);
    // The latest a beam can end is 0.3 + 1.5 = 1.8 seconds after the start.
    laser.life = uniform(random, 0.9, 1.5);
    return laser;
}

// The fields are drawn in a fixed order, so a seeded generator gives the same sparkle again;
// reordering these lines changes which value each field gets.
ShowRenameCelebrationView::Sparkle ShowRenameCelebrationView::makeSparkle(QRandomGenerator& random) {
    Sparkle s;
    s.angle = uniform(random, 0, 2 * kPi);
    s.speed = uniform(random, 130, 460);
    s.hue = uniform(random, 0, 1);
    s.size = uniform(random, 3, 9);
    s.delay = uniform(random, 0, 0.55);
    // With the longest delay and life a sparkle ends at 0.55 + 1.9 = 2.45 seconds, just before the
    // closing fade begins at 2.5.
    s.life = uniform(random, 0.8, 1.9);
    s.spin = uniform(random, -3.5, 3.5);
    s.twinkleRate = uniform(random, 6, 15);
    return s;
}

// Clamped at zero so that a clock which steps back does not feed negative times into the curves.
double ShowRenameCelebrationView::elapsed() const { return std::max(0.0, scheduler_->clock().now() - startTime_); }

bool ShowRenameCelebrationView::isPlaying() const { return frames_->isActive(); }

// MARK: - Timing

double ShowRenameCelebrationView::flightProgress(double t) {
    if (t <= holdUntil)
        return 0;
    // Linear from 0 at 1.35 to 1 at 2.30 seconds, then held at 1: t = 1.825 gives 0.5.
    return std::min((t - holdUntil) / flightDuration, 1.0);
}

// Cubic ease in and out: progress 0.25 gives 0.0625 and 0.75 gives 0.9375. Both halves meet at
// 0.5, so the motion has no jump.
double ShowRenameCelebrationView::easedFlight(double t) {
    const double c = flightProgress(t);
    return c < 0.5 ? 4 * c * c * c : 1 - std::pow(2 - 2 * c, 3) / 2;
}

// Rises over the first 0.15 seconds and falls over the last half second: 2.75 gives 0.5, and from
// 3.0 on it is 0, at which paintFrame draws nothing.
double ShowRenameCelebrationView::overallOpacity(double t) {
    if (t < 0.15)
        return std::max(t / 0.15, 0.0);
    if (t > duration - 0.5)
        return std::max(1 - 2 * (t - (duration - 0.5)), 0.0);
    return 1;
}

// Fades in between 0.1 and 0.3 seconds. Once the flight begins it fades four times as fast as the
// flight advances, so it is gone at progress 0.25, about 1.59 seconds.
double ShowRenameCelebrationView::labelOpacity(double t) {
    const double a = std::clamp((t - 0.1) / 0.2, 0.0, 1.0);
    if (t <= holdUntil)
        return a;
    return a * std::max(1 - 4 * flightProgress(t), 0.0);
}

double ShowRenameCelebrationView::nameScale(double t) {
    double s = 1;
    if (t < 0.45) {
        const double x = t / 0.45 - 1;
        // A pop with overshoot: x runs from -1 to 0, so the scale starts at 1 - 2.70158 + 1.70158
        // = 0, peaks near 1.1 at about 0.26 seconds and settles at exactly 1, where the branch
        // ends without a jump.
        s = 1 + 2.70158 * x * x * x + 1.70158 * x * x;
    }
    // The flight shrinks the name to 0.34 of its size, using the same easing as the position so
    // that both finish together.
    return s * (1 - 0.66 * easedFlight(t));
}

// The start depends on the window, the target is a fixed point near the top-left corner. In a 1000
// by 600 window the name starts at (500, 156) and is at (314, 93) halfway through the eased
// flight.
QPointF ShowRenameCelebrationView::namePosition(double t, QSizeF size) {
    const QPointF from(0.5 * size.width(), 0.26 * size.height());
    const QPointF to(128, 30);
    return from + easedFlight(t) * (to - from);
}

double ShowRenameCelebrationView::trailOpacity(int index, double t) {
    // Copies 1 to 4 get 0.25, 0.18, 0.11 and 0.04; a fifth would already be at zero.
    return std::max(0.32 - 0.07 * index, 0.0) * std::clamp(t / 0.12, 0.0, 1.0);
}

// Becomes true at about 1.369 seconds, so the copies do not pile up behind the name while it
// rests.
bool ShowRenameCelebrationView::trailShown(double t) { return flightProgress(t) > 0.02; }

QFont ShowRenameCelebrationView::roundedFont(double pixelSize, QFont::Weight weight) {
    // A rounded face where the system has one (scripts/debian-packages.txt installs it), else
    // the system font.
    static const bool hasRounded = QFontDatabase::families().contains(QStringLiteral("Comfortaa"));
    QFont font = hasRounded ? QFont(QStringLiteral("Comfortaa")) : QFont();
    // Rounded to whole pixels and kept at 1 or more, because Qt rejects a pixel size of zero or
    // less.
    font.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    font.setWeight(weight);
    return font;
}

// Measures the name at full size and scales the font down in proportion. A width of 800 gives a
// frame of 752 and room for 704: a name 880 wide gets 0.8 and font size 33.6, while one 2000 wide
// would need 0.352, so it stops at 0.4, size 16.8, and is elided.
ShowRenameCelebrationView::NameLayout ShowRenameCelebrationView::layoutName(const QString& name, double width,
                                                                             const QFont& font) {
    NameLayout layout;
    // The lower bound of 120 leaves at least 72 pixels of room, however narrow the window is.
    layout.frameWidth = std::max(width - 48, 120.0);
    const double room = layout.frameWidth - 48;
    QFont sized = font;
    sized.setPixelSize(int(nameFontSize));
    const double natural = QFontMetricsF(sized).horizontalAdvance(name);
    layout.text = name;
    // The second test covers an empty name, whose zero width would otherwise be divided by below.
    if (natural <= room || natural <= 0)
        return layout;
    const double fit = room / natural;
    if (fit >= minimumNameScale) {
        layout.fontSize = nameFontSize * fit;
        return layout;
    }
    // One line always: at the smallest size what still does not fit is cut off.
    layout.fontSize = nameFontSize * minimumNameScale;
    // Measured at the same rounded size that prepareSprites draws with, 17 pixels here, so the cut
    // falls where the drawn text needs it.
    sized.setPixelSize(int(std::lround(layout.fontSize)));
    layout.text = QFontMetricsF(sized).elidedText(name, Qt::ElideRight, room);
    return layout;
}

// MARK: - Drawing

void ShowRenameCelebrationView::prepareSprites(QSize size, qreal ratio) {
    // Blurring is costly, so the sprites are kept until size or ratio changes. The name is no part
    // of this key: code that lets celebration_ change must also reset the cached size.
    if (size == spriteSize_ && ratio == spriteRatio_)
        return;
    spriteSize_ = size;
    spriteRatio_ = ratio;

    const QFont base = roundedFont(nameFontSize, QFont::Black);
    const NameLayout layout = layoutName(QString::fromStdString(celebration_.name), size.width(), base);
    QFont font = base;
    font.setPixelSize(std::max(1, int(std::lround(layout.fontSize))));
    const QFontMetricsF metrics(font);
    const double textWidth = metrics.horizontalAdvance(layout.text);
    // The margin has to hold both glows: at ratio 1 the blur passes spread the white one about 6
    // pixels and the cyan one about 24 more, within the 48 left on each side.
    const QSizeF logical(textWidth + 2 * kSpriteMargin, metrics.height() + 2 * kSpriteMargin);
    QPainterPath path;
    // addText places the baseline, not the top, hence the ascent is added to the margin.
    path.addText(QPointF(kSpriteMargin, kSpriteMargin + metrics.ascent()), font, layout.text);

    // The name in a rainbow around its centre, with a white and a cyan glow under it.
    QImage text = emptySprite(logical, ratio);
    {
        QPainter p(&text);
        p.setRenderHint(QPainter::Antialiasing);
        // Qt turns conical gradients counter-clockwise: the stops run backwards to go clockwise.
        QConicalGradient rainbow(QPointF(logical.width() / 2, logical.height() / 2), 0);
        // Red stands at both ends so that the circle closes without a seam. The nine stops are an
        // eighth apart: orange, at index 1, lands at 0.875.
        const QColor colors[] = {Qt::red, QColor(255, 149, 0), Qt::yellow, Qt::green, Qt::cyan,
                                 Qt::blue, QColor(175, 82, 222), QColor(255, 45, 85), Qt::red};
        const int count = int(std::size(colors));
        for (int i = 0; i < count; ++i)
            rainbow.setColorAt(1.0 - double(i) / (count - 1), colors[i]);
        p.fillPath(path, rainbow);
    }
    // The blur works on device pixels, so sigma is multiplied by the ratio; otherwise the glow
    // would look thinner on a high-density screen.
    const QImage whiteGlow = tinted(blurredAlpha(text, 6 * ratio / 2), Qt::white, 0.5, ratio);
    const QImage inner = over(whiteGlow, text);
    // Blurred from the text together with its white glow, so the cyan spreads out beyond the white
    // instead of hiding beneath it.
    const QImage cyanGlow = tinted(blurredAlpha(inner, 22 * ratio / 2), hsb(0.55, 0.9, 1), 0.7, ratio);
    name_ = over(cyanGlow, inner);

    QImage white = emptySprite(logical, ratio);
    {
        QPainter p(&white);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(path, Qt::white);
    }
    trail_ = tinted(blurredAlpha(white, 0.5 * ratio), Qt::white, 1.0, ratio);

    label_ = labelSprite(tr("\u2728 YOUR SHOW IS NOW \u2728"), ratio);
}

QImage ShowRenameCelebrationView::labelSprite(const QString& text, qreal ratio) {
    QFont font = roundedFont(12, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    // Without a font that has the sparkle (no emoji font installed), small stars are drawn in
    // its place rather than empty boxes.
    constexpr char16_t sparkle = 0x2728;  // one UTF-16 unit: the replacement keeps the positions
    // The whole text is tested, so any missing glyph switches to drawn stars, not just a missing
    // sparkle.
    const bool drawnSparkles = !hasGlyphs(text, font);
    QString shown = text;
    // An em space keeps a gap for each star, and the string's length stays the same, which the
    // loop below relies on when it reads `text` and `shown` by one index.
    if (drawnSparkles)
        shown.replace(QChar(sparkle), QChar(0x2003));
    const QFontMetricsF metrics(font);
    const QSizeF size(metrics.horizontalAdvance(shown) + 8, metrics.height() + 8);
    QImage sprite = emptySprite(size, ratio);
    QPainter p(&sprite);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(0.9);
    p.setPen(Qt::white);
    p.setFont(font);
    const QRectF box(QPointF(0, 0), size);
    p.drawText(box, Qt::AlignCenter, shown);
    if (!drawnSparkles)
        return sprite;
    // Repeats the offset that AlignCenter gave the text, so the stars land in the gaps.
    const double left = (size.width() - metrics.horizontalAdvance(shown)) / 2;
    const double r = metrics.height() * 0.3;
    for (int i = 0; i < shown.size(); ++i) {
        if (text.at(i) != QChar(sparkle))
            continue;
        // The star's centre is the width of all that comes before it plus half the width of its
        // own gap.
        const double x = left + metrics.horizontalAdvance(shown.left(i)) + metrics.horizontalAdvance(shown.at(i)) / 2;
        const QPointF at(x, size.height() / 2);
        QPainterPath star;
        star.addPolygon(QPolygonF({at + QPointF(0, -r), at + QPointF(0.25 * r, 0), at + QPointF(0, r),
                                   at + QPointF(-0.25 * r, 0), at + QPointF(0, -r)}));
        star.addPolygon(QPolygonF({at + QPointF(-r, 0), at + QPointF(0, -0.25 * r), at + QPointF(r, 0),
                                   at + QPointF(0, 0.25 * r), at + QPointF(-r, 0)}));
        // The two thin diamonds overlap in the middle; the default odd-even rule would leave a
        // hole there.
        star.setFillRule(Qt::WindingFill);
        p.fillPath(star, Qt::white);
    }
    return sprite;
}

// Lays the text out the way it would be drawn and looks for glyph index 0, which fonts reserve for
// a missing character. Empty text has no glyphs and counts as covered.
bool ShowRenameCelebrationView::hasGlyphs(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns())
        for (const quint32 glyph : run.glyphIndexes())
            if (glyph == 0)
                return false;
    return true;
}

void ShowRenameCelebrationView::drawSprite(QPainter& painter, const QImage& sprite, QPointF centre, double scale,
                                           double opacity) {
    if (sprite.isNull() || scale <= 0 || opacity <= 0)
        return;
    const QSizeF logical = QSizeF(sprite.size()) / sprite.devicePixelRatio();
    painter.save();
    painter.setOpacity(opacity);
    // Moving to the centre first and scaling afterwards makes the sprite grow about its own
    // middle; the saved state keeps this from affecting later drawing.
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.drawImage(QPointF(-logical.width() / 2, -logical.height() / 2), sprite);
    painter.restore();
}

void ShowRenameCelebrationView::drawLasers(QPainter& painter, double t, QPointF centre) const {
    // Plus adds colours, so crossing beams brighten each other instead of covering one another.
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    for (const Laser& laser : lasers_) {
        const double age = t - laser.delay;
        if (age < 0)
            continue;
        const double p = std::min(age / laser.life, 1.0);
        // Brightens over the first fifth of the life, then fades evenly: 0.1 gives 0.5 and 0.6
        // gives 0.5 again. A finished beam has p held at 1, so alpha is 0 and it is skipped below.
        const double alpha = p < 0.2 ? p / 0.2 : 1 - (p - 0.2) / 0.8;
        if (alpha <= 0.01)
            continue;
        // Shoots out fast and slows down: halfway through its life a beam has 0.875 of its full
        // length. frameBounds repeats this formula.
        const double length = laser.maxLength * (1 - std::pow(1 - p, 3));
        const QLineF beam(centre, centre + length * QPointF(std::cos(laser.angle), std::sin(laser.angle)));
        QColor color = hsb(laser.hue, 0.95, 1);
        color.setAlphaF(float(0.85 * alpha));
        painter.setPen(QPen(color, laser.thickness, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(beam);
        QColor core = Qt::white;
        core.setAlphaF(float(0.5 * alpha));
        // A thinner white line over the coloured one gives the beam a bright core.
        painter.setPen(QPen(core, 0.4 * laser.thickness, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(beam);
    }
    // The sprites are drawn next with the same painter and need normal blending.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void ShowRenameCelebrationView::drawSparkles(QPainter& painter, double t, QPointF centre) const {
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    painter.setPen(Qt::NoPen);
    for (const Sparkle& spark : sparkles_) {
        const double age = t - spark.delay;
        if (age < 0)
            continue;
        const double p = age / spark.life;
        if (p >= 1)
            continue;
        const double twinkle = (std::sin(spark.twinkleRate * age) + 1) / 2;
        const double r = spark.size * (1 - 0.5 * p);
        // Twinkling moves the brightness between 0.45 and 1, and the remaining life scales it down
        // to zero, so a sparkle does not vanish abruptly.
        const double alpha = (0.45 + 0.55 * twinkle) * (1 - p);
        if (r <= 0.1 || alpha <= 0.02)
            continue;
        const double d = spark.speed * age * (1 - 0.35 * p);
        // Outward flight that slows with age, plus a fall that grows with the square of time: 150
        // pixels after one second. Any change here or to `d` must be made in frameBounds too, or
        // sparkles get clipped.
        const QPointF at(centre.x() + std::cos(spark.angle) * d, centre.y() + std::sin(spark.angle) * d + 150 * age * age);
        QColor glow = hsb(spark.hue, 0.8, 1);
        glow.setAlphaF(float(0.5 * alpha));
        painter.setBrush(glow);
        painter.drawEllipse(at, r, r);
        const double L = 2.4 * r;
        const double S = 0.32 * r;
        QPainterPath star;
        star.setFillRule(Qt::WindingFill);
        star.addPolygon(QPolygonF({QPointF(0, -L), QPointF(S, 0), QPointF(0, L), QPointF(-S, 0), QPointF(0, -L)}));
        star.addPolygon(QPolygonF({QPointF(-L, 0), QPointF(0, -S), QPointF(L, 0), QPointF(0, S), QPointF(-L, 0)}));
        QTransform turn;
        turn.translate(at.x(), at.y());
        // Qt applies the later call to the points first, so the star turns about its own centre
        // and is then moved into place.
        turn.rotateRadians(spark.spin * age);
        QColor white = Qt::white;
        white.setAlphaF(float(alpha));
        painter.fillPath(turn.map(star), white);
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void ShowRenameCelebrationView::paintFrame(QPainter& painter, double t, QSize size) {
    const double overall = overallOpacity(t);
    if (overall <= 0 || size.isEmpty())
        return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Must come before frameBounds, which reads the sizes of the sprites built here.
    prepareSprites(size, ratio);
    const QSize pixels = (QSizeF(size) * ratio).toSize();
    if (layer_.size() != pixels || layer_.devicePixelRatio() != ratio) {
        layer_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        layer_.setDevicePixelRatio(ratio);
        // A new QImage has undefined contents, so it is cleared before use.
        layer_.fill(Qt::transparent);
    }
    // Only what this frame draws is cleared and laid over the window.
    const QRect dirty = frameBounds(t, size).toAlignedRect().intersected(QRect(QPoint(0, 0), size));
    if (dirty.isEmpty())
        return;
    {
        // One layer, so the beams and sparks add up among themselves and the whole fades as one.
        QPainter p(&layer_);
        // Source mode writes the transparency itself; drawing transparent pixels with SourceOver
        // would leave the previous frame in place.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(dirty, Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        // Anything drawn outside the cleared rectangle would stay on the layer and could show up
        // in a later frame.
        p.setClipRect(dirty);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QPointF centre(0.5 * size.width(), 0.26 * size.height());
        drawLasers(p, t, centre);
        drawSparkles(p, t, centre);
        drawSprite(p, label_, centre - QPointF(0, 38), 1.0, labelOpacity(t));
        const double fadeIn = std::clamp(t / 0.12, 0.0, 1.0);
        if (trailShown(t)) {
            for (int i = 1; i <= 4; ++i) {
                // Each copy shows where the name was 45 ms earlier per step, so the fourth trails
                // by 0.18 seconds. The name is drawn after them and lies on top.
                const double tau = t - 0.045 * i;
                drawSprite(p, trail_, namePosition(tau, size), nameScale(tau), trailOpacity(i, t));
            }
        }
        drawSprite(p, name_, namePosition(t, size), nameScale(t), fadeIn);
    }
    painter.save();
    painter.setOpacity(overall);
    // The target is in logical units, but the source rectangle counts the layer's device pixels,
    // hence the multiplication by the ratio.
    painter.drawImage(QRectF(dirty), layer_, QRectF(QPointF(dirty.topLeft()) * ratio, QSizeF(dirty.size()) * ratio));
    painter.restore();
}

// Repeats the motion formulas of the drawing methods to find the rectangle they touch. It may be
// too large without harm, but whatever it misses is cut off by paintFrame's clip.
QRectF ShowRenameCelebrationView::frameBounds(double t, QSize size) const {
    const QPointF centre(0.5 * size.width(), 0.26 * size.height());
    QRectF bounds;
    // The first rectangle replaces the null one, as a union would otherwise have nothing
    // meaningful to start from.
    auto add = [&bounds](const QRectF& rect) { bounds = bounds.isNull() ? rect : bounds.united(rect); };
    for (const Laser& laser : lasers_) {
        const double age = t - laser.delay;
        if (age < 0 || age >= laser.life)
            continue;
        const double p = age / laser.life;
        const double length = laser.maxLength * (1 - std::pow(1 - p, 3));
        const QPointF end = centre + length * QPointF(std::cos(laser.angle), std::sin(laser.angle));
        // Beams may point left or up, so the rectangle is normalized before it is widened. A full
        // thickness on each side covers the half that the pen and its round cap reach beyond the
        // line.
        add(QRectF(centre, end).normalized().adjusted(-laser.thickness, -laser.thickness, laser.thickness, laser.thickness));
    }
    for (const Sparkle& spark : sparkles_) {
        const double age = t - spark.delay;
        const double p = age / spark.life;
        if (age < 0 || p >= 1)
            continue;
        const double d = spark.speed * age * (1 - 0.35 * p);
        const QPointF at(centre.x() + std::cos(spark.angle) * d, centre.y() + std::sin(spark.angle) * d + 150 * age * age);
        // The star's longest arm is 2.4 times a radius that never exceeds `size`; the extra pixel
        // leaves room for smoothed edges.
        const double reach = 2.4 * spark.size + 1;
        add(QRectF(at.x() - reach, at.y() - reach, 2 * reach, 2 * reach));
    }
    auto spriteRect = [](const QImage& sprite, QPointF at, double scale) {
        const QSizeF logical = QSizeF(sprite.size()) / std::max(sprite.devicePixelRatio(), 1.0) * std::max(scale, 0.0);
        return QRectF(at.x() - logical.width() / 2 - 1, at.y() - logical.height() / 2 - 1, logical.width() + 2,
                      logical.height() + 2);
    };
    if (labelOpacity(t) > 0)
        add(spriteRect(label_, centre - QPointF(0, 38), 1.0));
    if (trailShown(t))
        for (int i = 1; i <= 4; ++i)
            add(spriteRect(trail_, namePosition(t - 0.045 * i, size), nameScale(t - 0.045 * i)));
    add(spriteRect(name_, namePosition(t, size), nameScale(t)));
    return bounds;
}

// Takes the time from the caller instead of the clock but shares the cached sprites and layer with
// the widget, so alternating sizes or ratios rebuilds them each time.
QImage ShowRenameCelebrationView::renderFrame(double t, QSize size, qreal devicePixelRatio) {
    QImage image((QSizeF(size) * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintFrame(painter, t, size);
    return image;
}

// Reads the clock at paint time, so late or dropped frames make the animation skip ahead rather
// than run longer.
void ShowRenameCelebrationView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintFrame(painter, elapsed(), size());
}

// MARK: - Presenter

RenameCelebrationPresenter::RenameCelebrationPresenter(QWidget* host, AppState& state)
    : QObject(host), host_(host), state_(state) {
    // The filter tells the presenter about host resizes, which a child widget does not follow by
    // itself.
    host->installEventFilter(this);
    connect(&state_, &AppState::changed, this, &RenameCelebrationPresenter::update);
    connect(&state_.showManager(), &ShowService::currentShowChanged, this, &RenameCelebrationPresenter::update);
    // Picks up a celebration that was already set before the signals were connected.
    update();
}

void RenameCelebrationPresenter::update() {
    const auto& celebration = state_.showRenameCelebration();
    if (!host_ || !celebration || !state_.showManager().currentShow()) {
        // Also ends a running overlay when the show goes away. Deleting null does nothing, and the
        // QPointer resets itself once the widget is destroyed.
        delete overlay_.data();
        return;
    }
    // The connected signals can fire for unrelated changes; with the same id the overlay plays on
    // instead of starting again.
    if (overlay_ && overlay_->celebration().id == celebration->id)
        return;
    // A newer celebration starts afresh; the older one's completion finds a different id.
    delete overlay_.data();
    // The completion can run after the presenter is destroyed, so it holds a guarded pointer and a
    // copy of the id rather than references.
    QPointer<RenameCelebrationPresenter> self(this);
    const QUuid id = celebration->id;
    auto finished = [self, id] {
        if (!self)
            return;
        const auto& current = self->state_.showRenameCelebration();
        if (current && current->id == id)
            self->state_.setShowRenameCelebration(std::nullopt);
    };
    // The host is the parent and owns the overlay, so the two are destroyed together even if no
    // update follows.
    overlay_ = new ShowRenameCelebrationView(*celebration, std::move(finished), state_.scheduler(), host_);
    overlay_->setGeometry(host_->rect());
    // A child added to a window already visible stays hidden until shown; raising it puts it above
    // its siblings.
    overlay_->show();
    overlay_->raise();
}

// Keeps the overlay as large as the host; the next paint then rebuilds the sprites for the new
// size. The event is passed on, so the host still handles its own resize.
bool RenameCelebrationPresenter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == host_ && event->type() == QEvent::Resize && overlay_)
        overlay_->setGeometry(host_->rect());
    return QObject::eventFilter(watched, event);
}

// The presenter is a child of the host and is deleted with it, so the caller may ignore the
// returned pointer. `state` is held by reference and must outlive the presenter.
RenameCelebrationPresenter* installRenameCelebration(QWidget* host, AppState& state) {
    return new RenameCelebrationPresenter(host, state);
}

}  // namespace velumbra
