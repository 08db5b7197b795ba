#pragma once
// Renders a widget to PNG files for a person to look at: <name>-light.png and <name>-dark.png
// in the folder named by VELUMBRA_VIEW_SNAPSHOTS. Does nothing when the variable is unset.

#include <QSize>
#include <QString>
#include <QStringList>

class QWidget;

namespace velumbra::testing {

// The snapshot folder, or "" when snapshots are off.
QString viewSnapshotFolder();

// The snapshot folder when set, else the folder "test-output/<sub>" of the build: for
// pictures a test writes on every run.
QString testOutputFolder(const QString& sub);

// Shows the widget offscreen (resized to `size`, or to its size hint when `size` is empty),
// and renders it in the light and the dark appearance at twice the pixel density on the
// theme's background. Restores the appearance afterwards. Returns the files written.
QStringList snapshotView(QWidget& widget, const QString& name, QSize size = QSize());
// The same into `folder` (nothing when it is empty).
QStringList snapshotViewInto(const QString& folder, QWidget& widget, const QString& name, QSize size = QSize());

}  // namespace velumbra::testing
