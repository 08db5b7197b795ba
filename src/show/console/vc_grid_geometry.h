#pragma once
// The arithmetic between a console page's cells and points on screen, shared by the grid and
// the widget containers so that drawing, dropping, moving and resizing agree.

#include <cstdint>

namespace velumbra {

struct VCWidget;

struct VCGridGeometry {
    struct Size {
        double width = 0;
        double height = 0;
    };
    struct Rect {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
        bool operator==(const Rect&) const = default;
    };
    struct Cell {
        std::int64_t column = 0;
        std::int64_t row = 0;
        bool operator==(const Cell&) const = default;
    };

    std::int64_t columns = 1;
    std::int64_t rows = 1;
    Size containerSize;
    double spacing = 8;

    // Never below one point, however small the container.
    double cellWidth() const;
    double cellHeight() const;

    Rect frame(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) const;
    Rect frame(const VCWidget& widget) const;
    // The cell under a point, clamped to the grid; a gap belongs to the cell before it.
    Cell cell(double px, double py) const;
    // Whole cells covered by a drag, each rounded half away from zero.
    Cell cellDelta(double dx, double dy) const;
};

}  // namespace velumbra
