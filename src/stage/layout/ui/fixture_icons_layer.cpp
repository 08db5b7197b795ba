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
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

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

    // The pointer interaction with one icon.
    std::optional<std::string> pressedId;
    QPointF pressPoint;
    QPointF dragOffset;
    bool dragging = false;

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

FixtureIconsLayer::FixtureIconsLayer(QWidget* parent) : QWidget(parent), d_(std::make_unique<Data>()) {
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(false);
}

FixtureIconsLayer::~FixtureIconsLayer() = default;

void FixtureIconsLayer::setFixtures(const std::vector<std::shared_ptr<PatchedFixture>>& fixtures) {
    d_->fixtures = fixtures;
    update();
}
void FixtureIconsLayer::setProfiles(const std::map<std::string, FixtureProfile>& profiles) {
    d_->profiles = profiles;
    update();
}
void FixtureIconsLayer::setPositions(const std::unordered_map<std::string, FixturePosition>& positions) {
    d_->positions = positions;
    update();
}
void FixtureIconsLayer::setSnapshot(const VisualizationSnapshot* snapshot) {
    if (snapshot)
        d_->snapshot = *snapshot;
    else
        d_->snapshot.reset();
    update();
}
void FixtureIconsLayer::setStageSize(QSizeF stageSize) {
    d_->stageSize = stageSize;
    update();
}
void FixtureIconsLayer::setEditing(bool editing) {
    d_->editing = editing;
    if (!editing && d_->dragging) {
        d_->dragging = false;
        d_->pressedId.reset();
        d_->dragOffset = {};
    }
    update();
}
void FixtureIconsLayer::setSelectedFixtureIds(const IdSet& ids) {
    d_->selected = ids;
    update();
}
void FixtureIconsLayer::setAITargetedFixtureIds(const IdSet& ids) {
    d_->targeted = ids;
    update();
}
void FixtureIconsLayer::setHoveredFixtureIds(const IdSet& ids) {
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

void FixtureIconsLayer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF stage = stageSize();
    const QPointF origin((width() - stage.width()) / 2, (height() - stage.height()) / 2);
    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    const qreal dpr = devicePixelRatioF();

    for (const Icon& icon : d_->icons()) {
        const std::string& id = icon.fixture->id();
        QPointF centre = origin + QPointF(icon.position.x * stage.width(), icon.position.y * stage.height());
        if (d_->dragging && d_->pressedId == id)
            centre += d_->dragOffset;
        const bool enabled = icon.fixture->isEnabled();
        const QColor live = FixtureIconRules::displayColor(enabled, icon.category, icon.state);

        painter.save();
        painter.translate(centre);
        painter.rotate(icon.position.rotation);  // about the icon's own centre

        if (d_->targeted.count(id)) {
            drawGlow(painter, 56, 8, SystemColor::yellow(0.2));
            drawRing(painter, 56 * 1.1, 3 * 1.1, SystemColor::yellow());
        }
        if (d_->hovered.count(id)) {
            drawRing(painter, 53, 2.5, SystemColor::green());
            drawGlow(painter, 53, 6, SystemColor::green(0.15));
        }
        if (d_->selected.count(id))
            drawRing(painter, 50, 3, SystemColor::blue());
        if (icon.state && icon.state->isEmitting()) {
            QColor glow = live;
            glow.setAlphaF(live.alphaF() * 0.4f);
            drawGlow(painter, 40, 8, glow);
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.6f));
        painter.drawEllipse(QPointF(0, 0), 18, 18);
        const QPixmap symbol = symbolPixmap(FixtureIconRules::symbolName(icon.category), live, dpr);
        if (!symbol.isNull())
            painter.drawPixmap(QRectF(-12, -12, 24, 24), symbol, QRectF(symbol.rect()));
        drawRing(painter, 36, 1, enabled ? QColor::fromRgbF(1, 1, 1, 0.5f) : SystemColor::red(0.5));

        const QString name = QString::fromStdString(icon.fixture->name());
        const QSizeF text(metrics.horizontalAdvance(name), metrics.height());
        const QRectF badge(-text.width() / 2 - 4, 30 - text.height() / 2 - 2, text.width() + 8, text.height() + 4);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.7f));
        painter.drawRoundedRect(badge, 3, 3);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(badge, Qt::AlignCenter, name);
        painter.restore();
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
    // The topmost icon (drawn last) under the pointer: its badge or its name.
    for (auto it = icons.rbegin(); it != icons.rend(); ++it) {
        const QPointF centre = origin + QPointF(it->position.x * stage.width(), it->position.y * stage.height());
        const QPointF local = point - centre;
        if (std::hypot(local.x(), local.y()) <= 20 || (std::abs(local.x()) <= 40 && local.y() >= 20 && local.y() <= 40)) {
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
    if (!d_->pressedId || !d_->editing) {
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
