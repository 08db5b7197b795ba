/*
 * Turns a symbol name into a file of the installed icon theme and draws that file in a requested
 * colour. A name is looked up in a fixed table, then on disk, and the answer is remembered, so
 * later calls skip both searches. Painting goes through the pixmap function, which renders the SVG
 * once per file and pixel size and tints a copy for the caller. Both caches are function-local
 * statics without a lock, so calls must stay on one thread. A failure at any stage travels up as
 * an empty path, a null icon or a null pixmap.
 */
#include "ui/icons.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QStandardPaths>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

namespace velumbra::Icons {

namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// The right side is a folder and file name without the "-symbolic.svg" ending, which the lookup
// adds. An empty right side marks a name that is known but has no icon. Several names may share
// one file, but a name should appear once on the left, since the search stops at the first match.
// The views point at string literals, so they stay valid for the whole run.
const std::vector<Entry> kTable{
    {"apple.logo", ""},
    {"aqi.medium", "status/weather-fog"},
    {"arrow.clockwise", "actions/view-refresh"},
    {"arrow.counterclockwise", "actions/edit-undo"},
    {"arrow.down.circle", "actions/go-down"},
    {"arrow.down.right", "actions/go-jump"},
    {"arrow.down.right.and.arrow.up.left", "actions/view-restore"},
    {"arrow.left.and.right", "actions/object-flip-horizontal"},
    {"arrow.left.and.right.square", "actions/object-flip-horizontal"},
    {"arrow.right", "actions/go-next"},
    {"arrow.right.circle", "actions/go-next"},
    {"arrow.right.to.line", "actions/go-last"},
    {"arrow.triangle.2.circlepath", "emblems/emblem-synchronizing"},
    {"arrow.triangle.2.circlepath.camera", "actions/camera-switch"},
    {"arrow.triangle.branch", "status/media-playlist-shuffle"},
    {"arrow.turn.down.right", "actions/go-jump"},
    {"arrow.turn.left.down", "actions/mail-reply-sender"},
    {"arrow.up", "actions/go-up"},
    {"arrow.up.and.down", "actions/object-flip-vertical"},
    {"arrow.up.arrow.down", "actions/view-sort-ascending"},
    {"arrow.up.circle.fill", "actions/go-up"},
    {"arrow.up.left.and.arrow.down.right", "actions/view-fullscreen"},
    {"arrow.up.right", "actions/send-to"},
    {"arrow.up.right.square", "actions/send-to"},
    {"arrow.uturn.backward", "actions/edit-undo"},
    {"backward.end.fill", "actions/media-skip-backward"},
    {"backward.fill", "actions/media-seek-backward"},
    {"bolt", "devices/thunderbolt"},
    {"bolt.fill", "devices/thunderbolt"},
    {"book.pages", "legacy/accessories-dictionary"},
    {"building.2", "places/network-server"},
    {"burst", "actions/star-new"},
    {"cable.connector", "devices/network-wired"},
    {"calendar", "mimetypes/x-office-calendar"},
    {"camera", "devices/camera-photo"},
    {"chart.line.uptrend.xyaxis", "status/network-wireless-signal-excellent"},
    {"checkmark", "actions/object-select"},
    {"checkmark.circle.fill", "emblems/emblem-ok"},
    {"checkmark.shield.fill", "status/security-high"},
    {"checkmark.square.fill", "ui/checkbox-checked"},
    {"chevron.down", "ui/pan-down"},
    {"chevron.left", "ui/pan-start"},
    {"chevron.right", "ui/pan-end"},
    {"chevron.up.chevron.down", "ui/pan-down"},
    {"circle", "ui/radio"},
    {"circle.circle", "ui/radio-checked"},
    {"circle.dashed", "ui/radio-mixed"},
    {"circle.dotted", "actions/view-app-grid"},
    {"circle.fill", "ui/radio-checked"},
    {"circle.grid.2x2", "actions/view-app-grid"},
    {"circle.grid.3x3.fill", "actions/view-app-grid"},
    {"circle.grid.cross", "actions/view-app-grid"},
    {"circle.hexagongrid", "status/content-loading"},
    {"circle.hexagongrid.fill", "status/content-loading"},
    {"clock", "legacy/preferences-system-time"},
    {"clock.fill", "status/alarm"},
    {"cloud", "status/weather-overcast"},
    {"cloud.fill", "status/weather-overcast"},
    {"cube", "mimetypes/package-x-generic"},
    {"cube.fill", "mimetypes/package-x-generic"},
    {"cylinder", "devices/drive-multidisk"},
    {"dial.low", "categories/preferences-other"},
    {"doc.on.clipboard", "actions/edit-paste"},
    {"doc.on.doc", "actions/edit-copy"},
    {"doc.text", "mimetypes/text-x-generic"},
    {"dot.squareshape.split.2x2", "devices/input-tablet"},
    {"envelope", "status/mail-unread"},
    {"envelope.badge", "status/mail-unread"},
    {"envelope.fill", "status/mail-unread"},
    {"exclamationmark.circle", "status/dialog-error"},
    {"exclamationmark.circle.fill", "status/dialog-error"},
    {"exclamationmark.triangle", "status/dialog-warning"},
    {"exclamationmark.triangle.fill", "status/dialog-warning"},
    {"eye.fill", "actions/view-reveal"},
    {"eye.slash", "actions/view-conceal"},
    {"fan.fill", "status/weather-windy"},
    {"flag", "categories/emoji-flags"},
    {"flag.fill", "categories/emoji-flags"},
    {"flame.fill", "categories/emoji-nature"},
    {"flashlight.on.fill", "devices/media-flash"},
    {"forward.end.fill", "actions/media-skip-forward"},
    {"forward.fill", "actions/media-seek-forward"},
    {"g.circle.fill", "legacy/goa-panel"},
    {"gauge.with.dots.needle.67percent", "status/power-profile-performance"},
    {"gearshape", "emblems/emblem-system"},
    {"gearshape.fill", "emblems/emblem-system"},
    {"globe", "legacy/web-browser"},
    {"grid", "actions/view-grid"},
    {"hand.tap", "devices/input-touchpad"},
    {"hand.tap.fill", "devices/input-touchpad"},
    {"hexagon", "categories/emoji-symbols"},
    {"hourglass.bottomhalf.fill", "status/content-loading"},
    {"house", "places/user-home"},
    {"hurricane", "status/weather-tornado"},
    {"icloud.fill", "status/weather-overcast"},
    {"info.circle", "status/dialog-information"},
    {"info.circle.fill", "status/dialog-information"},
    {"keyboard", "devices/input-keyboard"},
    {"laser.burst", "actions/star-new"},
    {"light.beacon.max", "devices/display-projector"},
    {"light.beacon.max.fill", "devices/display-projector"},
    {"light.max", "status/display-brightness"},
    {"lightbulb", "status/display-brightness"},
    {"lightbulb.2", "status/display-brightness"},
    {"lightbulb.fill", "status/display-brightness"},
    {"lightbulb.led.fill", "status/display-brightness"},
    {"lightbulb.led.wide", "status/display-brightness"},
    {"lightbulb.max", "status/display-brightness"},
    {"lightbulb.slash.fill", "status/night-light-disabled"},
    {"line.3.horizontal", "actions/open-menu"},
    {"line.diagonal", "actions/list-remove"},  // a plain stroke: the theme has no slanted one
    {"link", "actions/insert-link"},
    {"list.bullet", "actions/view-list-bullet"},
    {"list.number", "actions/view-list-ordered"},
    {"lock.fill", "status/changes-prevent"},
    {"magnifyingglass", "actions/system-search"},
    {"mic.fill", "devices/audio-input-microphone"},
    {"minus", "actions/list-remove"},
    {"minus.circle", "actions/list-remove"},
    {"minus.circle.fill", "actions/list-remove"},
    {"minus.magnifyingglass", "actions/zoom-out"},
    {"moon.fill", "status/weather-clear-night"},
    {"moon.stars", "status/weather-clear-night"},
    {"move.3d", "actions/view-fullscreen"},
    {"music.note", "emblems/emblem-music"},
    {"music.note.list", "emblems/emblem-music"},
    {"network", "devices/network-wired"},
    {"number.circle", "actions/view-list-ordered"},
    {"paintbrush", "actions/color-select"},
    {"paintpalette", "actions/color-select"},
    {"paintpalette.fill", "actions/color-select"},
    {"paperplane.fill", "actions/mail-send"},
    {"pause.fill", "actions/media-playback-pause"},
    {"pencil", "actions/document-edit"},
    {"pencil.and.list.clipboard", "actions/document-edit"},
    {"person.badge.plus", "actions/contact-new"},
    {"person.crop.circle", "status/avatar-default"},
    {"person.crop.circle.badge.exclamationmark", "status/avatar-default"},
    {"person.fill", "status/avatar-default"},
    {"pianokeys", "devices/input-keyboard"},
    {"pianokeys.inverse", "devices/input-keyboard"},
    {"play.circle", "actions/media-playback-start"},
    {"play.circle.fill", "actions/media-playback-start"},
    {"play.fill", "actions/media-playback-start"},
    {"plus", "actions/list-add"},
    {"plus.app", "actions/list-add"},
    {"plus.bubble", "actions/chat-message-new"},
    {"plus.circle", "actions/list-add"},
    {"plus.circle.fill", "actions/list-add"},
    {"plus.magnifyingglass", "actions/zoom-in"},
    {"plus.message", "actions/chat-message-new"},
    {"plus.rectangle.on.folder", "actions/folder-new"},
    {"plus.rectangle.on.rectangle", "actions/tab-new"},
    {"point.3.connected.trianglepath.dotted", "places/network-workgroup"},
    {"power.circle", "actions/system-shutdown"},
    {"power.circle.fill", "actions/system-shutdown"},
    {"questionmark", "legacy/help-faq"},
    {"questionmark.circle", "legacy/help-faq"},
    {"rays", "status/weather-clear"},
    {"rectangle", "actions/view-paged"},
    {"rectangle.3.group", "actions/view-app-grid"},
    {"rectangle.badge.plus", "actions/list-add"},
    {"rectangle.fill", "actions/format-justify-fill"},
    {"rectangle.grid.3x2", "actions/view-grid"},
    {"rectangle.grid.3x2.fill", "actions/view-grid"},
    {"rectangle.portrait.and.arrow.right", "actions/system-log-out"},
    {"rectangle.split.3x1", "actions/view-dual"},
    {"rectangle.split.3x1.fill", "actions/view-dual"},
    {"rectangle.stack", "actions/view-continuous"},
    {"rectangle.stack.badge.plus", "actions/list-add"},
    {"repeat", "status/media-playlist-repeat"},
    {"rotate.right", "actions/object-rotate-right"},
    {"ruler", "actions/zoom-fit-best"},
    {"scope", "actions/find-location"},
    {"shield.checkered", "status/security-high"},
    {"shuffle", "status/media-playlist-shuffle"},
    {"sidebar.left", "actions/sidebar-show"},
    {"sidebar.right", "actions/sidebar-show-right"},
    {"slider.horizontal.3", "categories/preferences-other"},
    {"slider.horizontal.below.rectangle", "categories/preferences-other"},
    {"slider.vertical.3", "categories/preferences-other"},
    {"smoke", "status/weather-fog"},
    {"sparkles", "actions/star-new"},
    {"speaker.slash", "status/audio-volume-muted"},
    {"speaker.slash.fill", "status/audio-volume-muted"},
    {"speaker.wave.2.fill", "status/audio-volume-high"},
    {"square", "ui/checkbox"},
    {"square.and.arrow.down", "actions/document-save"},
    {"square.and.arrow.up", "actions/document-send"},
    {"square.fill", "ui/checkbox-checked"},
    {"square.grid.2x2", "actions/view-grid"},
    {"square.grid.3x3", "actions/view-app-grid"},
    {"square.stack.3d.up", "actions/view-continuous"},
    {"star", "status/non-starred"},
    {"star.fill", "status/starred"},
    {"stop.circle", "actions/media-playback-stop"},
    {"stop.fill", "actions/media-playback-stop"},
    {"sun.max", "status/weather-clear"},
    {"sun.max.fill", "status/weather-clear"},
    {"sun.min.fill", "status/weather-clear-night"},
    {"textformat", "mimetypes/font-x-generic"},
    {"theatermasks", "emotes/face-smile-big"},
    {"theatermasks.fill", "emotes/face-smile-big"},
    {"timeline.selection", "status/media-playlist-consecutive"},
    {"timer", "status/alarm"},
    {"tornado", "status/weather-tornado"},
    {"trash", "places/user-trash"},
    {"triangle", "ui/pan-up"},
    {"triangle.fill", "ui/pan-up"},
    {"wand.and.rays", "actions/star-new"},
    {"wand.and.stars", "actions/star-new"},
    {"waveform", "mimetypes/audio-x-generic"},
    {"waveform.circle.fill", "mimetypes/audio-x-generic"},
    {"waveform.path", "mimetypes/audio-x-generic"},
    {"waveform.path.ecg", "mimetypes/audio-x-generic"},
    {"wind", "status/weather-windy"},
    {"xmark", "ui/window-close"},
    {"xmark.circle", "ui/window-close"},
    {"xmark.circle.fill", "ui/window-close"},
};

// Walks the table from the top and resolves the first entry whose name matches exactly, including
// case. The linear walk is affordable because filePath keeps the result per name.
QString locate(const QString& symbolName) {
    for (const Entry& entry : kTable) {
        // The Latin-1 view compares in place, without building a QString for each entry. The
        // length is passed explicitly because a string_view does not promise a terminating zero.
        if (QLatin1String(entry.first.data(), qsizetype(entry.first.size())) != symbolName)
            continue;
        // Stops here for a name deliberately left without an icon; otherwise the path built below
        // would have no file name in it.
        if (entry.second.empty())
            return {};
        // For "xmark" this gives "icons/Adwaita/scalable/ui/window-close-symbolic.svg", relative
        // to a data folder.
        const QString relative = QStringLiteral("icons/Adwaita/scalable/") +
                                 QString::fromLatin1(entry.second.data(), qsizetype(entry.second.size())) +
                                 QStringLiteral("-symbolic.svg");
        // The standard search goes through the user's and the system's data folders in order, so a
        // copy of the theme in the user's folder wins over the system one.
        QString found = QStandardPaths::locate(QStandardPaths::GenericDataLocation, relative);
        // The search follows XDG_DATA_DIRS, which may be set without /usr/share, so that folder is
        // tried by hand as a last resort.
        if (found.isEmpty() && QFile::exists(QStringLiteral("/usr/share/") + relative))
            found = QStringLiteral("/usr/share/") + relative;
        // May still be empty when the file is not installed. The walk ends either way, as the name
        // has had its match.
        return found;
    }
    return {};
}

}  // namespace

// Hands out the table itself, not a copy; the reference stays valid until the program ends.
const std::vector<std::pair<std::string_view, std::string_view>>& table() { return kTable; }

// Misses are cached like hits: an empty path is stored too, so an unknown name costs one search
// and not one per repaint. As a result, an icon file installed while the program runs is not
// noticed for a name that was already asked for.
QString filePath(const QString& symbolName) {
    static QHash<QString, QString> cache;  // main thread only, like every view
    auto it = cache.constFind(symbolName);
    if (it != cache.constEnd())
        return *it;
    const QString path = locate(symbolName);
    cache.insert(symbolName, path);
    return path;
}

// No tint is applied here; a view that needs a certain colour has to use pixmap or paint. The
// empty path is tested first so that a missing symbol yields a null icon, which callers can check
// with isNull.
QIcon icon(const QString& symbolName) {
    const QString path = filePath(symbolName);
    return path.isEmpty() ? QIcon() : QIcon(path);
}

// Asks for a square pixmap that is at least as large as the longer side of the rectangle, then
// scales it into place. Pixmap caching and tinting happen in pixmap, so repeated painting of one
// symbol does not read the file again.
void paint(QPainter& painter, const QString& symbolName, const QRectF& rect, const QColor& color) {
    // A width or height of zero or less also counts as empty, so nothing is looked up for a
    // collapsed view.
    if (rect.isEmpty())
        return;
    // A painter that is not active has no device; the ratio then falls back to 1.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Rounding up avoids enlarging a pixmap that is too small. A rectangle of 14.5 by 10 asks for
    // size 15, which becomes 30 pixels on a screen with ratio 2.
    const QPixmap image = pixmap(symbolName, int(std::ceil(std::max(rect.width(), rect.height()))), color, dpr);
    // The source rectangle is counted in the pixmap's real pixels, not logical ones, so it takes
    // size() undivided. With the logical size, a ratio of 2 would show just the top left quarter
    // of the icon.
    if (!image.isNull())
        painter.drawPixmap(rect, image, QRectF(QPointF(0, 0), QSizeF(image.size())));
}

// Works in two stages: fetch or render the untinted shape at the final pixel size, then colour a
// copy of it. The order matters, because the cached shape serves any colour.
QPixmap pixmap(const QString& symbolName, int size, const QColor& color, qreal devicePixelRatio) {
    const QString path = filePath(symbolName);
    if (path.isEmpty() || size <= 0)
        return {};
    // A fraction of a pixel is rounded up: size 15 at ratio 1.5 is 22.5, so the image gets 23
    // pixels a side.
    const int pixels = int(std::ceil(size * devicePixelRatio));
    // The drawn shape per file and size: reading and drawing the SVG is what costs, so a view
    // that tints one symbol anew every frame only pays for the colour.
    static QHash<QString, QPixmap> shapes;  // main thread only, like every view
    // The colour is left out of the key on purpose. Size 16 at ratio 2 and size 32 at ratio 1 both
    // end in "@32" and share a shape, as do two symbols mapped to the same file.
    const QString key = path + QLatin1Char('@') + QString::number(pixels);
    auto shape = shapes.constFind(key);
    if (shape == shapes.constEnd()) {
        QSvgRenderer renderer(path);
        // A file that cannot be parsed is not remembered, so the next call for it tries again.
        if (!renderer.isValid())
            return {};
        QPixmap drawn(pixels, pixels);
        // A new pixmap has undefined contents; without this fill, leftover pixels would count as
        // part of the shape when the colour is applied.
        drawn.fill(Qt::transparent);
        {
            // The inner block ends the painter before the pixmap is stored and copied, since a
            // pixmap should not be shared while a painter is still active on it.
            QPainter p(&drawn);
            p.setRenderHint(QPainter::Antialiasing);
            renderer.render(&p, QRectF(0, 0, pixels, pixels));
        }
        // Bounds the memory: when 256 shapes are held, the whole cache is dropped before the new
        // one goes in. Clearing after the insert would throw away the new shape and leave its
        // iterator dangling.
        if (shapes.size() >= 256)
            shapes.clear();
        // The iterator from insert replaces the end iterator found above, so the code below reads
        // the shape the same way after a hit or a miss.
        shape = shapes.insert(key, drawn);
    }
    // The tint goes onto a separate image, so the cached shape keeps its original pixels for the
    // next colour.
    QPixmap result = shape->copy();
    {
        QPainter p(&result);
        // Symbolic icons are one shape: keep its coverage, take the requested colour.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // SourceIn multiplies the colour's alpha by the alpha already there: an edge pixel at half
        // coverage gets the colour at half strength, and a transparent pixel stays transparent. A
        // translucent colour therefore gives a translucent icon.
        p.fillRect(QRectF(0, 0, pixels, pixels), color);
    }
    // Set last, because the ratio also scales a painter's coordinates, and the fill above counts
    // in real pixels. From here on, 32 pixels at ratio 2 are laid out as 16 logical ones.
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

}  // namespace velumbra::Icons
