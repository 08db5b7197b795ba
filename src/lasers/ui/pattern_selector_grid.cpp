/*
 * Shows laser patterns as clickable tiles whose highlight follows a selection owned outside the
 * grid. The constructor makes one tile per pattern and gives it an action that calls select() with
 * that pattern's id. select() passes the id to the setter and the callback, and refresh() then
 * asks the getter which id is current and pushes the answer and the accent colour into the tiles.
 * A tile's selected flag is thus only a copy, and a change made by the owner shows after the next
 * refresh().
 */
#include "lasers/ui/pattern_selector_grid.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>

namespace velumbra {

PatternTile::PatternTile(LaserPatternDefinition pattern, bool isSelected, QColor accentColor,
                         std::function<void()> action, QWidget* parent)
    : LaserHoverButton(std::move(action), parent), pattern_(std::move(pattern)), isSelected_(isSelected),
      accent_(accentColor) {
    setAccessibleName(QString::fromStdString(pattern_.name));
    setToolTip(QString::fromStdString(pattern_.name));
}

void PatternTile::setSelected(bool selected) {
    // refresh() calls this for every tile, so the early return limits repainting to tiles whose
    // state really changes, normally the old and the new selection.
    if (selected == isSelected_)
        return;
    isSelected_ = selected;
    update();
}

void PatternTile::setAccentColor(const QColor& color) {
    if (color == accent_)
        return;
    accent_ = color;
    update();
}

QColor PatternTile::inkColor() const {
    return isSelected_ ? accent_ : themeColor(ColorToken::textSecondary);
}

void PatternTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Scaling works from the origin, so the centre is moved there and back to make a pressed tile
    // shrink evenly. At 0.95 the left edge of an 86 pixel tile moves from 0 to 2.15.
    const QPointF centre = QRectF(rect()).center();
    painter.translate(centre);
    painter.scale(scale(), scale());
    painter.translate(-centre);

    // The stroke is centred on the path, so the inset of 1 keeps the 2 pixel selected border
    // inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath shape;
    shape.addRoundedRect(frame, 8, 8);
    QColor fill = isSelected_ ? accent_ : themeColor(isHovered() ? ColorToken::surfaceTertiary : ColorToken::surfaceSecondary);
    if (isSelected_)
        fill.setAlphaF(0.2);
    painter.fillPath(shape, fill);
    if (isSelected_)
        painter.strokePath(shape, QPen(accent_, 2));
    else
        painter.strokePath(shape, QPen(themeColor(ColorToken::border, isHovered() ? 0.8 : 0.5), 1));

    const QFont& baseFont = themeFont(FontToken::caption);
    const double textHeight = QFontMetricsF(baseFont).height();
    // Icon area, gap and one text line are centred as a block. With a text height of 14 in an 86
    // pixel tile the block is 54 high, top is 16 and the name starts at 56.
    const double contentHeight = 36 + 4 + textHeight;
    const double top = (height() - contentHeight) / 2.0;
    const QRectF iconArea(0, top, width(), 36);
    if (isSelected_) {
        QColor glow = accent_;
        glow.setAlphaF(0.15);
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawEllipse(iconArea.center(), 22, 22);
        // The smaller disc is painted over the larger one, so their opacities add up to about 0.32
        // in the middle against 0.15 at the rim.
        glow.setAlphaF(0.2);
        painter.setBrush(glow);
        painter.drawEllipse(iconArea.center(), 16, 16);
    }
    Icons::paint(painter, QString::fromStdString(pattern_.iconName),
                 QRectF(iconArea.center().x() - 12, iconArea.center().y() - 12, 24, 24), inkColor());

    // One line, shrunk down to 80 % before it is cut.
    QFont font = baseFont;
    const QString name = QString::fromStdString(pattern_.name);
    const double room = width() - 16.0;
    double size = baseFont.pointSizeF();
    // Steps down by half a point and stops at the floor: 11 points goes through 10.5, 10, 9.5 and
    // 9 to 8.8. The 0.01 margin ends the loop at the floor despite rounding.
    while (QFontMetricsF(font).horizontalAdvance(name) > room && font.pointSizeF() > size * 0.8 + 0.01)
        font.setPointSizeF(std::max(size * 0.8, font.pointSizeF() - 0.5));
    painter.setFont(font);
    painter.setPen(inkColor());
    const QString shown = QFontMetricsF(font).elidedText(name, Qt::ElideRight, room);
    painter.drawText(QRectF(8, top + 40, room, textHeight), Qt::AlignCenter, shown);
}

PatternSelectorGrid::PatternSelectorGrid(std::vector<LaserPatternDefinition> patterns, Selection selectedPatternId,
                                         QColor accentColor, std::function<void(const std::string&)> onPatternSelected,
                                         int minColumnWidth, int spacing, QWidget* parent)
    : LaserAdaptiveGrid(minColumnWidth + 16, spacing, 8, parent), selection_(std::move(selectedPatternId)),
      accent_(accentColor), onPatternSelected_(std::move(onPatternSelected)) {
    const std::string selected = selection_.get ? selection_.get() : std::string();
    for (auto& pattern : patterns) {
        // Copied before the pattern is moved into the tile, because the comparison and the click
        // action both need the id.
        const std::string id = pattern.id;
        auto* tile = new PatternTile(std::move(pattern), id == selected, accent_, [this, id] { select(id); });
        tiles_.push_back(tile);
        addItem(tile);
    }
}

// The highlight comes from the getter, not from the clicked id, so a setter that refuses the id
// leaves the old tile lit. Refreshing last also picks up a selection changed by the callback.
void PatternSelectorGrid::select(const std::string& id) {
    if (selection_.set)
        selection_.set(id);
    if (onPatternSelected_)
        onPatternSelected_(id);
    refresh();
}

void PatternSelectorGrid::refresh() {
    const std::string selected = selection_.get ? selection_.get() : std::string();
    for (PatternTile* tile : tiles_) {
        tile->setSelected(tile->pattern().id == selected);
        tile->setAccentColor(accent_);
    }
}

void PatternSelectorGrid::setAccentColor(const QColor& color) {
    accent_ = color;
    refresh();
}

// Returns the first match when ids repeat, and null for an unknown id.
PatternTile* PatternSelectorGrid::tile(const std::string& id) const {
    for (PatternTile* tile : tiles_)
        if (tile->pattern().id == id)
            return tile;
    return nullptr;
}

}  // namespace velumbra
