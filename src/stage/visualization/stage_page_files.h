#pragma once
// The files of the 3D stage page, as the page's URL scheme serves them: one file name looked up
// in the page's resource folder, then its "fixtures" sub-folder, then (for ".glb" models only)
// the top level of the resources. The name comes from a URL the page asked for, so it must be
// one plain file name: anything that could step out of those folders is refused.

#include <QByteArray>
#include <QString>

#include <optional>

namespace velumbra::StagePageFiles {

// Resource folders, in search order.
inline constexpr const char* kPageFolder = ":/stage/WebVisualization";
inline constexpr const char* kFixturesFolder = ":/stage/WebVisualization/fixtures";
inline constexpr const char* kTopLevelFolder = ":";

// The "Content-Type" of an extension (compared in lower case).
QByteArray mimeType(const QString& extension);

// The file name a request names: the last component of the URL's encoded path, decoded once;
// "index.html" when that is empty. None when the decoded name is not one plain file name
// ("/", "\", NUL, control characters, "%", a leading "." or the names "." and "..").
std::optional<QString> requestedName(const QString& encodedPath);

// The first readable file of that name in the folders above; none when there is none.
struct Found {
    QString path;
    QByteArray contents;
};
std::optional<Found> read(const QString& name);
// The same search over other folders (page, fixtures, top level), for tests.
std::optional<Found> read(const QString& name, const QString& pageFolder, const QString& fixturesFolder,
                          const QString& topLevelFolder);

// Makes the page's packed npm files (the 3D library) visible under kPageFolder. They ship as
// "velumbra_stage_web.rcc" beside the library; done once, on first use of read().
bool registerPackedFiles();

}  // namespace velumbra::StagePageFiles
