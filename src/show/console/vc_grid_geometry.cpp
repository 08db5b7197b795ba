/*
 * Converts between the cells of a console page and points in its container. The space left after a
 * gap before, between and after the cells is shared evenly, and frames, hit tests and drags all
 * use the resulting pitch of cell size plus spacing. Nothing is cached, so a changed field counts
 * from the next call.
 */
#include "show/console/vc_grid_geometry.h"

#include "show/console/virtual_console_layout.h"

#include <algorithm>
#include <cmath>

namespace velumbra {

double VCGridGeometry::cellWidth() const {
    // A count below 1 is taken as 1, which keeps the division defined. With 4 columns, spacing 8
    // and width 440, five gaps take 40 and each cell gets 100.
    const double n = double(std::max<std::int64_t>(1, columns));
    return std::max(1.0, (containerSize.width - (n + 1) * spacing) / n);
}

double VCGridGeometry::cellHeight() const {
    const double n = double(std::max<std::int64_t>(1, rows));
    return std::max(1.0, (containerSize.height - (n + 1) * spacing) / n);
}

VCGridGeometry::Rect VCGridGeometry::frame(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) const {
    const double cw = cellWidth();
    const double ch = cellHeight();
    // A span includes the gaps inside it: with cells 100 wide and spacing 8, x 1 and w 2 give a
    // left edge of 116 and a width of 208.
    return Rect{spacing + double(x) * (cw + spacing), spacing + double(y) * (ch + spacing),
                double(w) * cw + double(std::max<std::int64_t>(0, w - 1)) * spacing,
                double(h) * ch + double(std::max<std::int64_t>(0, h - 1)) * spacing};
}

VCGridGeometry::Rect VCGridGeometry::frame(const VCWidget& widget) const {
    return frame(widget.x, widget.y, widget.w, widget.h);
}

VCGridGeometry::Cell VCGridGeometry::cell(double px, double py) const {
    auto axis = [&](double p, double cellSize, std::int64_t count) {
        // With a pitch of 108, p 110 gives floor(102/108) = 0, still the first cell, and p 116
        // gives 1. A point in the leading margin gives -1, which clamps to 0.
        const double index = std::floor((p - spacing) / (cellSize + spacing));
        const double last = double(std::max<std::int64_t>(1, count) - 1);
        // Clamp as a double first so a far-away point cannot overflow the conversion.
        return std::int64_t(std::clamp(std::isnan(index) ? 0.0 : index, 0.0, last));
    };
    return Cell{axis(px, cellWidth(), columns), axis(py, cellHeight(), rows)};
}

VCGridGeometry::Cell VCGridGeometry::cellDelta(double dx, double dy) const {
    // std::round rounds halves away from zero.
    return Cell{std::int64_t(std::round(dx / (cellWidth() + spacing))),
                std::int64_t(std::round(dy / (cellHeight() + spacing)))};
}

}  // namespace velumbra
