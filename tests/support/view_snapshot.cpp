/*
 * Renders a widget once per appearance by forcing the shared theme to light, then dark, and
 * painting into a pixmap each time. The theme is shared by the whole process, so the forced
 * appearance is saved first and put back at the end. Needs a running QApplication.
 */
#include "view_snapshot.h"

#include "ui/theme.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <optional>

namespace velumbra::testing {

QString viewSnapshotFolder() { return qEnvironmentVariable("VELUMBRA_VIEW_SNAPSHOTS"); }

QString testOutputFolder(const QString& sub) {
    const QString snapshots = viewSnapshotFolder();
    const QString root = snapshots.isEmpty()
                             ? QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../test-output"))
                             : snapshots;
    // With the program in /b/bin and sub "x", cleanPath folds /b/bin/../test-output/x into
    // /b/test-output/x.
    return QDir::cleanPath(QDir(root).filePath(sub));
}

QStringList snapshotView(QWidget& widget, const QString& name, QSize size) {
    return snapshotViewInto(viewSnapshotFolder(), widget, name, size);
}

QStringList snapshotViewInto(const QString& folder, QWidget& widget, const QString& name, QSize size) {
    if (folder.isEmpty())
        return {};
    QDir().mkpath(folder);

    Theme& theme = Theme::shared();
    const std::optional<Appearance> previous = theme.forcedAppearance();
    const bool wasVisible = widget.isVisible();

    if (!widget.parentWidget() && !wasVisible)
        widget.show();
    widget.ensurePolished();
    // QSize counts as empty when either side is zero or less, so 300x0 also falls back to the
    // hint; the last step keeps both sides at least 1.
    if (size.isEmpty())
        size = widget.sizeHint().expandedTo(widget.minimumSizeHint()).expandedTo(QSize(1, 1));
    widget.resize(size);
    QApplication::processEvents();

    QStringList written;
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        theme.setForcedAppearance(appearance);
        // Lets queued style and layout work finish before painting.
        QApplication::processEvents();
        constexpr qreal kScale = 2.0;
        // A 300x200 widget gets 600x400 pixels, while painting still uses widget coordinates.
        QPixmap pixmap(widget.size() * kScale);
        pixmap.setDevicePixelRatio(kScale);
        pixmap.fill(theme.color(ColorToken::background));
        // Without DrawWindowBackground, the fill above serves as the backdrop.
        widget.render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
        const QString file = QDir(folder).filePath(
            name + (appearance == Appearance::light ? QStringLiteral("-light.png") : QStringLiteral("-dark.png")));
        // A failed save only leaves its file out of the result.
        if (pixmap.save(file, "PNG"))
            written << file;
    }
    theme.setForcedAppearance(previous);
    if (!wasVisible && !widget.parentWidget())
        widget.hide();
    QApplication::processEvents();
    return written;
}

}  // namespace velumbra::testing
