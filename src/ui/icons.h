#pragma once
// Symbol names used by the views ("checkmark.circle.fill", "xmark", ...) mapped to the
// symbolic SVG icons of the Adwaita icon theme (Debian package adwaita-icon-theme). A name
// without an entry, or an icon file that is not installed, gives an empty icon.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <string_view>
#include <utility>
#include <vector>

class QPainter;
class QRectF;

namespace velumbra::Icons {

// The icon file of a symbol ("" when unmapped or not installed).
QString filePath(const QString& symbolName);

// The icon as it is (symbolic icons are drawn in a neutral dark grey).
QIcon icon(const QString& symbolName);

// The icon drawn in one colour at `size` logical pixels; null pixmap when missing.
QPixmap pixmap(const QString& symbolName, int size, const QColor& color, qreal devicePixelRatio = 1.0);

// Paints the symbol in `color` into `rect`; does nothing when missing.
void paint(QPainter& painter, const QString& symbolName, const QRectF& rect, const QColor& color);

// The table: symbol name -> path below the theme's "scalable" folder.
const std::vector<std::pair<std::string_view, std::string_view>>& table();

}  // namespace velumbra::Icons
