#pragma once
// The laser patterns as a grid of tiles: the tile whose id equals the owner's selection is
// highlighted in the accent colour, a click writes the id through the selection setter and then
// reports it. The grid keeps no selection: refresh() reads it again.

#include "lasers/standard_laser_patterns.h"
#include "lasers/ui/laser_components.h"
#include "lasers/ui/laser_view_support.h"

#include <QColor>

#include <functional>
#include <string>
#include <vector>

namespace velumbra {

class PatternTile : public LaserHoverButton {
    Q_OBJECT
public:
    PatternTile(LaserPatternDefinition pattern, bool isSelected, QColor accentColor, std::function<void()> action,
                QWidget* parent = nullptr);

    const LaserPatternDefinition& pattern() const { return pattern_; }
    bool isSelected() const { return isSelected_; }
    void setSelected(bool selected);
    void setAccentColor(const QColor& color);
    QColor accentColor() const { return accent_; }
    // The colour of the icon and the name: the accent while selected.
    QColor inkColor() const;
    double scale() const { return isDown() ? 0.95 : 1.0; }

    QSize sizeHint() const override { return {86, 86}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LaserPatternDefinition pattern_;
    bool isSelected_;
    QColor accent_;
};

class PatternSelectorGrid : public LaserAdaptiveGrid {
    Q_OBJECT
public:
    struct Selection {
        std::function<std::string()> get;
        std::function<void(const std::string&)> set;
    };

    PatternSelectorGrid(std::vector<LaserPatternDefinition> patterns, Selection selectedPatternId,
                        QColor accentColor, std::function<void(const std::string&)> onPatternSelected,
                        int minColumnWidth = 70, int spacing = 8, QWidget* parent = nullptr);

    // Writes the id through the selection, then reports it.
    void select(const std::string& id);
    // Reads the selection again and redraws the tiles.
    void refresh();
    void setAccentColor(const QColor& color);

    const std::vector<PatternTile*>& tiles() const { return tiles_; }
    PatternTile* tile(const std::string& id) const;

private:
    Selection selection_;
    QColor accent_;
    std::function<void(const std::string&)> onPatternSelected_;
    std::vector<PatternTile*> tiles_;
};

}  // namespace velumbra
