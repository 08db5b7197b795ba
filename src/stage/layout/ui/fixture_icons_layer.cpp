#include "stage/layout/ui/fixture_icons_layer.h"

#include "ui/brand_palette.h"
#include "ui/icons.h"
#include "ui/system_colors.h"
#include "model/fixture_profile.h"
#include "model/patched_fixture.h"
#include "stage/layout/ui/fixture_icon_rules.h"
#include "stage/layout/ui/glow_pixmap_cache.h"
#include "stage/visualization/visualization_snapshot.h"

#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace velumbra {
namespace {

struct Icon {
    const PatchedFixture* fixture;
    FixtureCategory category;
    FixturePosition position;
    const FixtureVisualizationState* state;
};

QFont labelFont() {
    QFont font = BrandPalette::font(FontToken::caption);
    font.setPixelSize(10);
    font.setWeight(QFont::Medium);
    return font;
}

QPen outlinePen(const QColor& color, double width) {
    QPen pen(color, width);
    pen.setMiterLimit(10);
    return pen;
}

// Symbol pictures tinted in the live colour, keyed like the glows (5 bits a channel).
QPixmap symbolPixmap(const QString& name, const QColor& color, qreal dpr) {
    static QHash<QString, QPixmap> cache;
    const auto q = [](float c) { return std::clamp(int(c * 31.0f + 0.5f), 0, 31); };
    const QString key = name + QLatin1Char('/') + QString::number(q(color.redF()) << 15 | q(color.greenF()) << 10 |
                                                                  q(color.blueF()) << 5 | q(color.alphaF())) +
                        QLatin1Char('@') + QString::number(dpr);
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    if (cache.size() >= GlowPixmapCache::capacity)
        cache.clear();
    QPixmap pixmap = Icons::pixmap(name, 24, color, dpr);
    cache.insert(key, pixmap);
    return pixmap;
}

// A picture drawn about a centre, laid at whole device pixels: `origin` is where the centre
// lies in it.
struct Sprite {
    QImage image;
    QPoint origin;
};

// Lays a sprite with its centre at `centre` (rounded to whole device pixels), so the copy
// is a plain blend with no resampling.
void laySprite(QPainter& painter, const Sprite& sprite, QPointF centre, qreal dpr) {
    if (sprite.image.isNull())
        return;
    const QPoint at(int(std::lround(centre.x() * dpr)) - sprite.origin.x(),
                    int(std::lround(centre.y() * dpr)) - sprite.origin.y());
    painter.drawImage(QPointF(at) / dpr, sprite.image);
}

// An empty sprite of `extent` device pixels square (at least), centred.
Sprite blankSprite(double extent, qreal dpr) {
    const int side = int(std::ceil(extent * dpr)) + 2;
    Sprite sprite{QImage(side, side, QImage::Format_ARGB32_Premultiplied), QPoint(side / 2, side / 2)};
    sprite.image.fill(Qt::transparent);
    sprite.image.setDevicePixelRatio(dpr);
    return sprite;
}

// The sprite cut to its pixels that show (alpha above zero), its centre kept: a rotated badge
// or a ring leaves most of its square transparent, and every frame lays every sprite.
Sprite trimmed(Sprite sprite) {
    const QImage& image = sprite.image;
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (row[x] >> 24) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    }
    if (right < 0 || (left == 0 && top == 0 && right == image.width() - 1 && bottom == image.height() - 1))
        return sprite;
    Sprite cut{image.copy(left, top, right - left + 1, bottom - top + 1), sprite.origin - QPoint(left, top)};
    cut.image.setDevicePixelRatio(image.devicePixelRatio());
    return cut;
}

// A painter over a sprite with the centre at the origin, in points.
void beginAtCentre(QPainter& painter, Sprite& sprite, qreal dpr) {
    painter.begin(&sprite.image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(sprite.origin.x() / dpr, sprite.origin.y() / dpr);
}

// `into` becomes `shape` (a white picture) in `color`, as a fill in CompositionMode_SourceIn
// would make it: the colour premultiplied the painter's way, times each pixel's alpha. Reuses
// the pixels of `into` when the sizes agree.
void tintShape(const Sprite& shape, const QColor& color, Sprite& into) {
    if (into.image.size() != shape.image.size())
        into.image = QImage(shape.image.size(), QImage::Format_ARGB32_Premultiplied);
    into.image.setDevicePixelRatio(shape.image.devicePixelRatio());
    into.origin = shape.origin;
    const std::uint32_t premultiplied = color.rgba64().premultiplied().toArgb32();
    const auto byteMul = [](std::uint32_t x, std::uint32_t a) {
        std::uint32_t t = (x & 0xff00ffu) * a;
        t = (t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8;
        t &= 0xff00ffu;
        x = ((x >> 8) & 0xff00ffu) * a;
        x = x + ((x >> 8) & 0xff00ffu) + 0x800080u;
        x &= 0xff00ff00u;
        return x | t;
    };
    for (int y = 0; y < shape.image.height(); ++y) {
        const auto* in = reinterpret_cast<const std::uint32_t*>(shape.image.constScanLine(y));
        auto* out = reinterpret_cast<std::uint32_t*>(into.image.scanLine(y));
        for (int x = 0; x < shape.image.width(); ++x)
            out[x] = byteMul(premultiplied, in[x] >> 24);
    }
}

void drawGlow(QPainter& painter, double diameter, double blur, const QColor& color) {
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap glow = GlowPixmapCache::shared().disc(diameter, blur, color, dpr);
    const double extent = diameter + 2 * GlowPixmapCache::padding(blur);
    painter.drawPixmap(QRectF(-extent / 2, -extent / 2, extent, extent), glow, QRectF(glow.rect()));
}

void drawRing(QPainter& painter, double diameter, double width, const QColor& color) {
    painter.setPen(outlinePen(color, width));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(0, 0), diameter / 2, diameter / 2);
}

}  // namespace

struct FixtureIconsLayer::Data {
    std::vector<PatchedFixturePtr> fixtures;
    std::map<std::string, FixtureProfile> profiles;
    std::unordered_map<std::string, FixturePosition> positions;
    std::optional<VisualizationSnapshot> snapshot;
    QSizeF stageSize;
    bool editing = false;
    IdSet selected;
    IdSet targeted;
    IdSet hovered;
    PositionHandler onPositionChange;
    SelectHandler onFixtureSelect;
    SelectionHandler onSelectionChange;

    // Pictures reused between frames. Rings, discs and glows are round, so they are the same
    // at any rotation; the symbol's shape and the name badge turn with the icon.
    QHash<quint32, Sprite> rings;                        // under the glow: assistant, hover, selection
    QHash<quint32, Sprite> discs;                        // the dark badge and its outline
    QHash<QString, Sprite> symbolShapes;                 // white symbol by name, rotation and scale
    // By fixture: its glow, its symbol in its live colour and its name badge, each made again
    // only when what it shows changes (a program changes colours every frame: the glow and the
    // symbol are only tinted again, in place).
    struct Held {
        QString symbol;
        double rotation = 0;
        qreal dpr = 0;
        QRgb color = 0;
        Sprite shape;  // shared with symbolShapes
        Sprite tinted;
        std::string name;
        double badgeRotation = 0;
        qreal badgeDpr = 0;
        double badgeY = 0;
        QString badgeText;
        double badgeShift = 0;
        Sprite badge;
        QImage glow;
        quint64 glowKey = 0;
    };
    std::unordered_map<std::string, Held> held;

    // The pointer interaction with one icon.
    std::optional<std::string> pressedId;
    QPointF pressPoint;
    QPointF dragOffset;
    bool dragging = false;
    // Outside editing a drag moves nothing: a note where the pointer is says how to move.
    std::optional<QPointF> hintAt;
    int hintGeneration = 0;

    // What the live state shows of each icon: its colour and whether it glows.
    std::vector<std::pair<QRgb, bool>> looks() const {
        std::vector<std::pair<QRgb, bool>> result;
        for (const Icon& icon : icons())
            result.emplace_back(
                FixtureIconRules::displayColor(icon.fixture->isEnabled(), icon.category, icon.state).rgba(),
                icon.state && icon.state->isEmitting());
        return result;
    }
    std::vector<std::pair<QRgb, bool>> shownLooks;

    std::vector<Icon> icons() const {
        std::vector<Icon> result;
        result.reserve(fixtures.size());
        for (const PatchedFixturePtr& fixture : fixtures) {
            if (!fixture)
                continue;
            const auto profile = profiles.find(fixture->profileId());
            if (profile == profiles.end())
                continue;
            const auto stored = positions.find(fixture->id());
            // A mode changes channels and heads, never the category, so the profile's own serves.
            result.push_back({fixture.get(), profile->second.category,
                              stored == positions.end() ? FixturePosition() : stored->second,
                              snapshot ? snapshot->state(fixture->id()) : nullptr});
        }
        return result;
    }
};

namespace {

// Where a fixture's name badge goes, relative to its icon's centre, what it reads and its box
// in the layer.
struct BadgePlace {
    double y = 30;     // the badge's centre below (or above) the icon's
    double shift = 0;  // sideways, to keep it within the layer
    QString text;      // the name, or its start and "…" where the room is short
    QRectF box;
};

// The first `count` characters as the reader sees them (grapheme clusters).
QString leadingGraphemes(const QString& text, int count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (int taken = 0; taken < count; ++taken)
        if (finder.toNextBoundary() == -1)
            return text;
    return text.left(finder.position());
}

// Each name badge goes below its icon, or above it, or one or two badges further down or up,
// at the first of these places that is inside the layer and meets neither another badge nor
// another fixture's icon. Where all are taken it goes where it covers least and is shortened
// to the room its neighbours leave, never below its first three characters and "…".
std::unordered_map<std::string, BadgePlace> placeBadges(const std::vector<Icon>& icons, QPointF origin, QSizeF stage,
                                                        QSizeF layer, const std::optional<std::string>& dragged,
                                                        QPointF dragOffset) {
    std::unordered_map<std::string, BadgePlace> places;
    const QFontMetricsF metrics(labelFont());
    const double h = metrics.height() + 4;
    std::vector<QPointF> centres;
    centres.reserve(icons.size());
    for (const Icon& icon : icons) {
        QPointF centre = origin + QPointF(icon.position.x * stage.width(), icon.position.y * stage.height());
        if (dragged == icon.fixture->id())
            centre += dragOffset;
        centres.push_back(centre);
    }
    // The dark disc with its outline of every icon.
    const auto disc = [&](std::size_t i) { return QRectF(centres[i] - QPointF(19, 19), QSizeF(38, 38)); };
    std::vector<QRectF> placed;
    for (std::size_t i = 0; i < icons.size(); ++i) {
        const QPointF centre = centres[i];
        const QString name = QString::fromStdString(icons[i].fixture->name());
        const double w = metrics.horizontalAdvance(name) + 8;
        const auto at = [&](double y, double width) {
            return QRectF(std::clamp(centre.x() - width / 2, 0.0, std::max(0.0, layer.width() - width)),
                          centre.y() + y - h / 2, width, h);
        };
        std::vector<QRectF> others = placed;
        for (std::size_t j = 0; j < icons.size(); ++j)
            if (j != i)
                others.push_back(disc(j));
        const auto covered = [&](const QRectF& box) {
            double area = 0;
            for (const QRectF& other : others) {
                const QRectF meet = box.intersected(other);
                area += meet.isEmpty() ? 0 : meet.width() * meet.height();
            }
            return area;
        };
        const auto inside = [&](const QRectF& box) { return box.top() >= 0 && box.bottom() <= layer.height(); };
        const double step = h + 2;
        const double offsets[] = {30, -30, 30 + step, -30 - step, 30 + 2 * step, -30 - 2 * step};
        BadgePlace place;
        place.text = name;
        const double* chosen = std::find_if(std::begin(offsets), std::end(offsets), [&](double y) {
            const QRectF box = at(y, w);
            return inside(box) && covered(box) == 0;
        });
        if (chosen != std::end(offsets)) {
            place.y = *chosen;
            place.box = at(place.y, w);
        } else {
            double least = std::numeric_limits<double>::infinity();
            for (const double y : offsets)
                if (inside(at(y, w)) && covered(at(y, w)) < least) {
                    least = covered(at(y, w));
                    place.y = y;
                }
            const QRectF row = at(place.y, w);
            double half = w / 2;
            for (const QRectF& other : others)
                if (other.top() < row.bottom() && other.bottom() > row.top() && !other.contains(centre))
                    half = std::min(half, centre.x() >= other.center().x() ? centre.x() - other.right() - 2
                                                                           : other.left() - centre.x() - 2);
            // Three characters that show: a blank among them does not count.
            QString shortest = leadingGraphemes(name, 3);
            for (int count = 4; shortest != name && shortest.trimmed().size() < 3; ++count)
                shortest = leadingGraphemes(name, count);
            shortest = shortest.trimmed();
            const double floor = shortest == name ? w : metrics.horizontalAdvance(shortest + QChar(0x2026)) + 8;
            const double width = std::min(w, std::max(floor, 2 * half));
            if (width < w)
                place.text = metrics.elidedText(name, Qt::ElideRight, width - 8);
            if (width < w && place.text.size() < shortest.size() + 1)  // the font's rounding
                place.text = shortest + QChar(0x2026);
            place.box = at(place.y, std::ceil(metrics.horizontalAdvance(place.text)) + 8);
            // Two names on top of each other read as neither: with no room even for the short
            // form, this one is left out (its icon stays; selecting it names it in the inspector).
            if (std::any_of(placed.begin(), placed.end(), [&](const QRectF& other) { return other.intersects(place.box); })) {
                place.text.clear();
                place.box = QRectF();
            }
        }
        place.shift = place.box.isNull() ? 0 : place.box.center().x() - centre.x();
        places[icons[i].fixture->id()] = place;
        if (!place.box.isNull())
            placed.push_back(place.box);
    }
    return places;
}

}  // namespace

FixtureIconsLayer::FixtureIconsLayer(QWidget* parent) : QWidget(parent), d_(std::make_unique<Data>()) {
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(false);
}

FixtureIconsLayer::~FixtureIconsLayer() = default;

void FixtureIconsLayer::setFixtures(const std::vector<std::shared_ptr<PatchedFixture>>& fixtures) {
    d_->fixtures = fixtures;
    d_->held.clear();
    update();
}
void FixtureIconsLayer::setProfiles(const std::map<std::string, FixtureProfile>& profiles) {
    d_->profiles = profiles;
    update();
}
void FixtureIconsLayer::setPositions(const std::unordered_map<std::string, FixturePosition>& positions) {
    if (positions == d_->positions)
        return;
    d_->positions = positions;
    update();
}
void FixtureIconsLayer::setSnapshot(const VisualizationSnapshot* snapshot) {
    if (snapshot)
        d_->snapshot = *snapshot;
    else
        d_->snapshot.reset();
    // Only a change of an icon's colour or glow is drawn.
    auto looks = d_->looks();
    if (looks == d_->shownLooks)
        return;
    d_->shownLooks = std::move(looks);
    update();
}
void FixtureIconsLayer::setStageSize(QSizeF stageSize) {
    if (stageSize == d_->stageSize)
        return;
    d_->stageSize = stageSize;
    update();
}
void FixtureIconsLayer::setEditing(bool editing) {
    if (editing == d_->editing && !d_->dragging)
        return;
    d_->editing = editing;
    if (editing)
        d_->hintAt.reset();
    if (!editing && d_->dragging) {
        d_->dragging = false;
        d_->pressedId.reset();
        d_->dragOffset = {};
    }
    update();
}
void FixtureIconsLayer::setSelectedFixtureIds(const IdSet& ids) {
    if (ids == d_->selected)
        return;
    d_->selected = ids;
    update();
}
void FixtureIconsLayer::setAITargetedFixtureIds(const IdSet& ids) {
    if (ids == d_->targeted)
        return;
    d_->targeted = ids;
    update();
}
void FixtureIconsLayer::setHoveredFixtureIds(const IdSet& ids) {
    if (ids == d_->hovered)
        return;
    d_->hovered = ids;
    update();
}
void FixtureIconsLayer::setOnPositionChange(PositionHandler handler) { d_->onPositionChange = std::move(handler); }
void FixtureIconsLayer::setOnFixtureSelect(SelectHandler handler) { d_->onFixtureSelect = std::move(handler); }
void FixtureIconsLayer::setOnSelectionChange(SelectionHandler handler) { d_->onSelectionChange = std::move(handler); }

const FixtureIconsLayer::IdSet& FixtureIconsLayer::selectedFixtureIds() const { return d_->selected; }

QSizeF FixtureIconsLayer::stageSize() const { return d_->stageSize.isEmpty() ? QSizeF(size()) : d_->stageSize; }

std::optional<QPointF> FixtureIconsLayer::iconCenter(const std::string& fixtureId) const {
    const QSizeF stage = stageSize();
    const QPointF origin((width() - stage.width()) / 2, (height() - stage.height()) / 2);
    for (const Icon& icon : d_->icons()) {
        if (icon.fixture->id() != fixtureId)
            continue;
        QPointF centre = origin + QPointF(icon.position.x * stage.width(), icon.position.y * stage.height());
        if (d_->dragging && d_->pressedId == fixtureId)
            centre += d_->dragOffset;
        return centre;
    }
    return std::nullopt;
}

std::vector<QRectF> FixtureIconsLayer::occupiedRects() const {
    const QSizeF stage = stageSize();
    const QPointF origin((width() - stage.width()) / 2, (height() - stage.height()) / 2);
    const auto places = placeBadges(d_->icons(), origin, stage, QSizeF(size()),
                                    d_->dragging ? d_->pressedId : std::optional<std::string>(), d_->dragOffset);
    std::vector<QRectF> rects;
    for (const Icon& icon : d_->icons()) {
        const std::string& id = icon.fixture->id();
        QPointF centre = origin + QPointF(icon.position.x * stage.width(), icon.position.y * stage.height());
        if (d_->dragging && d_->pressedId == id)
            centre += d_->dragOffset;
        rects.emplace_back(centre - QPointF(20, 20), QSizeF(40, 40));  // the icon's hit circle
        if (const auto place = places.find(id); place != places.end() && !place->second.box.isNull())
            rects.push_back(place->second.box);
    }
    return rects;
}

std::optional<QString> FixtureIconsLayer::nameBadgeText(const std::string& fixtureId) const {
    const QSizeF stage = stageSize();
    const QPointF origin((width() - stage.width()) / 2, (height() - stage.height()) / 2);
    const auto places = placeBadges(d_->icons(), origin, stage, QSizeF(size()),
                                    d_->dragging ? d_->pressedId : std::optional<std::string>(), d_->dragOffset);
    const auto it = places.find(fixtureId);
    return it != places.end() ? std::optional(it->second.text) : std::nullopt;
}

QString FixtureIconsLayer::dragHintText() { return QStringLiteral("Open \u201CStage\u201D to move fixtures"); }

std::optional<QString> FixtureIconsLayer::dragHint() const {
    return d_->hintAt ? std::optional(dragHintText()) : std::nullopt;
}

std::optional<QRectF> FixtureIconsLayer::nameBadgeRect(const std::string& fixtureId) const {
    const QSizeF stage = stageSize();
    const QPointF origin((width() - stage.width()) / 2, (height() - stage.height()) / 2);
    const auto places = placeBadges(d_->icons(), origin, stage, QSizeF(size()),
                                    d_->dragging ? d_->pressedId : std::optional<std::string>(), d_->dragOffset);
    const auto it = places.find(fixtureId);
    return it != places.end() && !it->second.box.isNull() ? std::optional(it->second.box) : std::nullopt;
}

void FixtureIconsLayer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QSizeF stage = stageSize();
    const QPointF origin((width() - stage.width()) / 2, (height() - stage.height()) / 2);
    const qreal dpr = devicePixelRatioF();
    Data& d = *d_;
    if (d.symbolShapes.size() >= 256) {
        d.symbolShapes.clear();
        for (auto& [id, held] : d.held)
            held.shape = Sprite{};
    }

    const auto places = placeBadges(d.icons(), origin, stage, QSizeF(size()),
                                    d.dragging ? d.pressedId : std::optional<std::string>(), d.dragOffset);

    for (const Icon& icon : d.icons()) {
        const std::string& id = icon.fixture->id();
        Data::Held& held = d.held[id];
        QPointF centre = origin + QPointF(icon.position.x * stage.width(), icon.position.y * stage.height());
        if (d.dragging && d.pressedId == id)
            centre += d.dragOffset;
        const bool enabled = icon.fixture->isEnabled();
        const QColor live = FixtureIconRules::displayColor(enabled, icon.category, icon.state);

        const bool targeted = d.targeted.count(id), hovered = d.hovered.count(id), selected = d.selected.count(id);
        if (targeted || hovered || selected) {
            const quint32 key = quint32(targeted) | quint32(hovered) << 1 | quint32(selected) << 2;
            auto ring = d.rings.find(key);
            if (ring == d.rings.end()) {
                Sprite sprite = blankSprite(100, dpr);
                QPainter p;
                beginAtCentre(p, sprite, dpr);
                if (targeted) {
                    drawGlow(p, 56, 8, SystemColor::yellow(0.2));
                    drawRing(p, 56 * 1.1, 3 * 1.1, SystemColor::yellow());
                }
                if (hovered) {
                    drawRing(p, 53, 2.5, SystemColor::green());
                    drawGlow(p, 53, 6, SystemColor::green(0.15));
                }
                if (selected)
                    drawRing(p, 50, 3, SystemColor::blue());
                p.end();
                ring = d.rings.insert(key, trimmed(std::move(sprite)));
            }
            laySprite(painter, *ring, centre, dpr);
        }
        if (icon.state && icon.state->isEmitting()) {
            QColor glow = live;
            glow.setAlphaF(live.alphaF() * 0.4f);
            GlowPixmapCache::shared().heldDisc(held.glow, held.glowKey, 40, 8, glow, dpr);
            laySprite(painter, Sprite{held.glow, QPoint(held.glow.width() / 2, held.glow.height() / 2)}, centre, dpr);
        }
        auto disc = d.discs.find(quint32(enabled));
        if (disc == d.discs.end()) {
            Sprite sprite = blankSprite(40, dpr);
            QPainter p;
            beginAtCentre(p, sprite, dpr);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgbF(0, 0, 0, 0.6f));
            p.drawEllipse(QPointF(0, 0), 18, 18);
            drawRing(p, 36, 1, enabled ? QColor::fromRgbF(1, 1, 1, 0.5f) : SystemColor::red(0.5));
            p.end();
            disc = d.discs.insert(quint32(enabled), trimmed(std::move(sprite)));
        }
        laySprite(painter, *disc, centre, dpr);

        // The symbol's shape turned with the icon, tinted in the live colour.
        const QString symbol = FixtureIconRules::symbolName(icon.category);
        const double rotation = icon.position.rotation;
        if (held.shape.image.isNull() || held.symbol != symbol || held.rotation != rotation || held.dpr != dpr) {
            const QString shapeKey = symbol + QLatin1Char('/') + QString::number(rotation) + QLatin1Char('@') +
                                     QString::number(dpr);
            auto shape = d.symbolShapes.find(shapeKey);
            if (shape == d.symbolShapes.end()) {
                Sprite sprite = blankSprite(24 * M_SQRT2, dpr);
                const QPixmap white = symbolPixmap(symbol, Qt::white, dpr);
                if (!white.isNull()) {
                    QPainter p;
                    beginAtCentre(p, sprite, dpr);
                    p.rotate(rotation);
                    p.drawPixmap(QRectF(-12, -12, 24, 24), white, QRectF(white.rect()));
                    p.end();
                }
                shape = d.symbolShapes.insert(shapeKey, trimmed(std::move(sprite)));
            }
            held.symbol = symbol;
            held.rotation = rotation;
            held.dpr = dpr;
            held.shape = *shape;
            held.tinted = Sprite{};
        }
        if (held.tinted.image.isNull() || held.color != live.rgba()) {
            tintShape(held.shape, live, held.tinted);
            held.color = live.rgba();
        }
        laySprite(painter, held.tinted, centre, dpr);
    }

    // The names last, over every icon: a neighbour's icon never hides one.
    for (const Icon& icon : d.icons()) {
        const std::string& id = icon.fixture->id();
        Data::Held& held = d.held[id];
        const BadgePlace& place = places.at(id);
        QPointF centre = origin + QPointF(icon.position.x * stage.width(), icon.position.y * stage.height());
        if (d.dragging && d.pressedId == id)
            centre += d.dragOffset;
        const double rotation = icon.position.rotation;
        // The name on its badge below (or above), turned with the icon.
        if (held.badge.image.isNull() || held.name != icon.fixture->name() || held.badgeRotation != rotation ||
            held.badgeDpr != dpr || held.badgeY != place.y || held.badgeText != place.text ||
            held.badgeShift != place.shift) {
            const QFont font = labelFont();
            const QFontMetricsF metrics(font);
            const QString name = place.text;
            const QSizeF text(metrics.horizontalAdvance(name), metrics.height());
            const double y = place.y;
            const QRectF box(place.shift - text.width() / 2 - 4, y - text.height() / 2 - 2, text.width() + 8,
                             text.height() + 4);
            // Room for the badge at any turn: its farthest corner from the centre.
            const double reach = std::hypot(std::max(std::abs(box.left()), std::abs(box.right())),
                                            std::max(std::abs(box.top()), std::abs(box.bottom())));
            Sprite sprite = blankSprite(2 * reach + 2, dpr);
            QPainter p;
            beginAtCentre(p, sprite, dpr);
            p.rotate(rotation);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgbF(0, 0, 0, 0.7f));
            p.drawRoundedRect(box, 3, 3);
            p.setFont(font);
            p.setPen(Qt::white);
            p.drawText(box, Qt::AlignCenter, name);
            p.end();
            held.badge = trimmed(std::move(sprite));
            held.name = icon.fixture->name();
            held.badgeRotation = rotation;
            held.badgeDpr = dpr;
            held.badgeY = place.y;
            held.badgeText = place.text;
            held.badgeShift = place.shift;
        }
        if (!place.text.isEmpty())
            laySprite(painter, held.badge, centre, dpr);
    }

    if (d.hintAt) {
        QFont font = labelFont();
        font.setPixelSize(12);
        const QFontMetricsF metrics(font);
        const QString text = dragHintText();
        const QSizeF box(metrics.horizontalAdvance(text) + 20, metrics.height() + 10);
        // Above the pointer, kept inside the layer.
        const double x = std::clamp(d.hintAt->x() - box.width() / 2, 4.0, std::max(4.0, width() - box.width() - 4));
        const double y = std::clamp(d.hintAt->y() - 28 - box.height(), 4.0, std::max(4.0, height() - box.height() - 4));
        const QRectF bubble(QPointF(x, y), box);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.8f));
        painter.drawRoundedRect(bubble, 6, 6);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(bubble, Qt::AlignCenter, text);
    }
}

void FixtureIconsLayer::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QSizeF stage = stageSize();
    const QPointF origin((width() - stage.width()) / 2, (height() - stage.height()) / 2);
    const QPointF point = event->position();
    const auto icons = d_->icons();
    const auto places = placeBadges(icons, origin, stage, QSizeF(size()), std::nullopt, {});
    // The topmost icon (drawn last) under the pointer: its disc or its name where it is placed.
    for (auto it = icons.rbegin(); it != icons.rend(); ++it) {
        const QPointF centre = origin + QPointF(it->position.x * stage.width(), it->position.y * stage.height());
        const QPointF local = point - centre;
        if (std::hypot(local.x(), local.y()) <= 20 || places.at(it->fixture->id()).box.contains(point)) {
            d_->pressedId = it->fixture->id();
            d_->pressPoint = point;
            d_->dragOffset = {};
            d_->dragging = false;
            event->accept();
            return;
        }
    }
    event->ignore();
}

void FixtureIconsLayer::mouseMoveEvent(QMouseEvent* event) {
    if (d_->pressedId && !d_->editing) {
        if (FixtureIconRules::isDrag(event->position() - d_->pressPoint)) {
            d_->hintAt = event->position();
            ++d_->hintGeneration;
            update();
        }
        event->accept();
        return;
    }
    if (!d_->pressedId) {
        event->ignore();
        return;
    }
    const QPointF translation = event->position() - d_->pressPoint;
    if (!d_->dragging && !FixtureIconRules::isDrag(translation))
        return;
    d_->dragging = true;
    d_->dragOffset = translation;
    update();
}

void FixtureIconsLayer::mouseReleaseEvent(QMouseEvent* event) {
    if (!d_->pressedId || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const std::string id = *d_->pressedId;
    const QPointF translation = event->position() - d_->pressPoint;
    if (d_->hintAt) {
        // The note stays a moment after the drag, long enough to read.
        const int generation = d_->hintGeneration;
        QTimer::singleShot(2500, this, [this, generation] {
            if (generation == d_->hintGeneration && d_->hintAt) {
                d_->hintAt.reset();
                update();
            }
        });
    }
    const bool wasDragging = d_->dragging || (d_->editing && FixtureIconRules::isDrag(translation));
    d_->pressedId.reset();
    d_->dragging = false;
    d_->dragOffset = {};
    update();
    if (wasDragging) {
        const auto stored = d_->positions.find(id);
        const FixturePosition start = stored == d_->positions.end() ? FixturePosition() : stored->second;
        if (auto moved = FixtureIconRules::dragEndPosition(start, translation, stageSize()); moved && d_->onPositionChange)
            d_->onPositionChange(id, *moved);
        return;
    }
    if (FixtureIconRules::isDrag(translation))
        return;  // outside editing an icon has no drag, and a long movement is no click
    const bool extend = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
    if (d_->editing) {
        d_->selected = FixtureIconRules::selectionAfterClick(d_->selected, id, extend);
        if (d_->onSelectionChange)
            d_->onSelectionChange(d_->selected);
        return;
    }
    if (d_->onFixtureSelect)
        d_->onFixtureSelect(id, extend);
}

}  // namespace velumbra
