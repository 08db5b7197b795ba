#pragma once
// The three-second overlay that plays when the assistant renames the show: laser beams and
// sparkles burst from the upper middle, the label and the new name pop in there, the name flies
// to the top-left corner trailed by faint copies, and everything fades. Decoration only: it
// takes no clicks or keys. Its random values are drawn once, when it starts, so every frame is
// a pure function of the elapsed time and the window's size.

#include "cloud/shows/show_rename_celebration.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QRandomGenerator;
class QTimer;

namespace velumbra {

class AppState;
class DelayedTaskScheduler;

class ShowRenameCelebrationView : public QWidget {
    Q_OBJECT
public:
    static constexpr double duration = 3.0;
    static constexpr double holdUntil = 1.35;
    static constexpr double flightDuration = 0.95;
    static constexpr int laserCount = 20;
    static constexpr int sparkleCount = 110;
    static constexpr double nameFontSize = 42;
    static constexpr double minimumNameScale = 0.4;

    struct Laser {
        double angle = 0, hue = 0, maxLength = 0, thickness = 0, delay = 0, life = 0;
    };
    struct Sparkle {
        double angle = 0, speed = 0, hue = 0, size = 0, delay = 0, life = 0, spin = 0, twinkleRate = 0;
    };
    // How the name is set in a window `width` wide: its font size and the text drawn (elided
    // when even the smallest size does not fit), and the frame it is centred in.
    struct NameLayout {
        double fontSize = nameFontSize;
        QString text;
        double frameWidth = 0;
    };

    // The scheduler gives the clock and runs the completion (the main thread's when null).
    ShowRenameCelebrationView(ShowRenameCelebration celebration, std::function<void()> onComplete,
                              std::shared_ptr<DelayedTaskScheduler> scheduler, QWidget* parent = nullptr);
    ~ShowRenameCelebrationView() override;

    // Pure functions of the elapsed time t (seconds) and the overlay's size.
    static double flightProgress(double t);
    static double easedFlight(double t);
    static double overallOpacity(double t);
    static double labelOpacity(double t);
    static double nameScale(double t);
    static QPointF namePosition(double t, QSizeF size);
    // Opacity of trail copy i (1 to 4) at t; the copies show only while the flight has begun.
    static double trailOpacity(int index, double t);
    static bool trailShown(double t);
    static NameLayout layoutName(const QString& name, double width, const QFont& font);
    static QFont roundedFont(double pixelSize, QFont::Weight weight);
    // Whether the font (with its fallbacks) draws every character of the text.
    static bool hasGlyphs(const QString& text, const QFont& font);
    // The label "✨ YOUR SHOW IS NOW ✨" in white at 0.9.
    static QImage labelSprite(const QString& text, qreal devicePixelRatio);

    static Laser makeLaser(int index, QRandomGenerator& random);
    static Sparkle makeSparkle(QRandomGenerator& random);

    const ShowRenameCelebration& celebration() const { return celebration_; }
    const std::vector<Laser>& lasers() const { return lasers_; }
    const std::vector<Sparkle>& sparkles() const { return sparkles_; }
    // Seconds since the overlay started (negative never: before the start it is 0).
    double elapsed() const;
    bool isPlaying() const;

    // Draws the frame at t over a transparent `size` area.
    void paintFrame(QPainter& painter, double t, QSize size);
    // The frame at t as an image (tests and the benchmark).
    QImage renderFrame(double t, QSize size, qreal devicePixelRatio = 1.0);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Sprite {
        QImage image;  // centred on the name's centre
        double scaleFromFont = 1;
    };
    void start();
    void prepareSprites(QSize size, qreal devicePixelRatio);
    // What the frame at t covers (the sprites must be prepared).
    QRectF frameBounds(double t, QSize size) const;
    void drawLasers(QPainter& painter, double t, QPointF centre) const;
    void drawSparkles(QPainter& painter, double t, QPointF centre) const;
    static void drawSprite(QPainter& painter, const QImage& sprite, QPointF centre, double scale, double opacity);

    ShowRenameCelebration celebration_;
    std::function<void()> onComplete_;
    std::shared_ptr<DelayedTaskScheduler> scheduler_;
    double startTime_ = 0;
    std::vector<Laser> lasers_;
    std::vector<Sparkle> sparkles_;
    QTimer* frames_ = nullptr;
    // Built once per size: the glowing name, its white trail copy and the label.
    QSize spriteSize_;
    qreal spriteRatio_ = 0;
    QImage name_;
    QImage trail_;
    QImage label_;
    QImage layer_;
};

// Lays the celebration the state raises over `host` (the main window's content) while a show is
// current, one overlay per celebration; a finished overlay clears the state's celebration unless
// a newer one has replaced it.
class RenameCelebrationPresenter : public QObject {
    Q_OBJECT
public:
    RenameCelebrationPresenter(QWidget* host, AppState& state);
    ShowRenameCelebrationView* overlay() const { return overlay_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void update();

    QPointer<QWidget> host_;
    AppState& state_;
    QPointer<ShowRenameCelebrationView> overlay_;
};

// The main window's one call: places the celebration over `host`.
RenameCelebrationPresenter* installRenameCelebration(QWidget* host, AppState& state);

}  // namespace velumbra
