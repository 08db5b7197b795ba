#pragma once
// Soft discs made once and reused: a filled circle of one colour, Gaussian-blurred, as a
// pixmap with room for the blur around it. Blurring per icon and frame would cost far more
// than drawing a cached picture. Colours are keyed at 5 bits a channel, so a live colour
// that drifts reuses nearby entries; the cache empties itself when it grows past its cap.
// Main thread only.

#include <QColor>
#include <QHash>
#include <QImage>
#include <QPixmap>

#include <vector>

namespace velumbra {

class GlowPixmapCache {
public:
    static GlowPixmapCache& shared();

    // A disc of `diameter` points in `color`, blurred by `blurRadius`, centred in the pixmap;
    // the pixmap is (diameter + 2 × padding(blurRadius)) points square at `dpr`.
    QPixmap disc(double diameter, double blurRadius, const QColor& color, qreal dpr);
    static double padding(double blurRadius) { return blurRadius * 1.5 + 2; }
    // The picture `disc` gives, drawn into a picture the caller holds (its pixels reused when
    // the size agrees) unless `heldKey` says it shows that picture already; `heldKey` follows.
    // For a glow whose colour changes every frame: nothing is cached or allocated per colour.
    void heldDisc(QImage& into, quint64& heldKey, double diameter, double blurRadius, const QColor& color, qreal dpr);

    std::size_t size() const { return std::size_t(cache_.size()); }
    static constexpr int capacity = 512;

private:
    static quint64 key(double diameter, double blurRadius, const QColor& color, qreal dpr);
    void draw(QImage& into, quint64 key, double diameter, double blurRadius, qreal dpr);
    QHash<quint64, QPixmap> cache_;
    // The blurred disc's coverage per diameter, blur and scale (the key's low 32 bits).
    QHash<quint64, std::vector<float>> coverage_;
};

}  // namespace velumbra
