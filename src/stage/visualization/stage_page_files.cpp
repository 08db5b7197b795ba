/*
 * Turns the path of a page request into one plain file name, finds that file in an ordered list of
 * folders and gives the content type for an extension. A name is checked when it is taken from the
 * URL and again when it is read, so read() refuses a name that skipped the first check. The read()
 * that takes only a name first registers the packed resource file, then runs the same search over
 * the built-in folders.
 */
#include "stage/visualization/stage_page_files.h"

#include "platform/safe_file_name.h"

#include <QFile>
#include <QFileInfo>
#include <QResource>
#include <QUrl>

#include <dlfcn.h>

#include <mutex>

namespace velumbra::StagePageFiles {

// Takes the extension without its dot; an unknown or empty one gets the generic binary type.
QByteArray mimeType(const QString& extension) {
    const QString ext = extension.toLower();
    if (ext == u"html")
        return "text/html; charset=utf-8";
    if (ext == u"js" || ext == u"mjs")
        return "text/javascript; charset=utf-8";
    if (ext == u"css")
        return "text/css; charset=utf-8";
    if (ext == u"json")
        return "application/json";
    if (ext == u"glb")
        return "model/gltf-binary";
    if (ext == u"wasm")
        return "application/wasm";
    if (ext == u"png")
        return "image/png";
    return "application/octet-stream";
}

std::optional<QString> requestedName(const QString& encodedPath) {
    // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole text.
    const QString last = encodedPath.mid(encodedPath.lastIndexOf(QLatin1Char('/')) + 1);
    if (last.isEmpty())
        return QStringLiteral("index.html");
    // Decoding comes after the cut, so an encoded slash stays in the name and is refused below:
    // "/..%2Fa.js" becomes "../a.js", not "a.js".
    const QString name = QUrl::fromPercentEncoding(last.toUtf8());
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(QLatin1Char('/')) ||
        name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return std::nullopt;
    // Anything safeFileName would have to encode (a leading ".", "%", control characters) is
    // not a name the page uses.
    try {
        if (safeFileName(name) != name)
            return std::nullopt;
    } catch (const UnsafeFileNameError&) {
        return std::nullopt;
    }
    return name;
}

namespace {

// An empty file gives an empty array, which differs from none, the result when it cannot be
// opened.
std::optional<QByteArray> readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QString libraryFolder() {
    Dl_info info{};
    // Looks up the binary that contains this very function, so the folder does not depend on the
    // working directory.
    if (dladdr(reinterpret_cast<void*>(&registerPackedFiles), &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
}

}  // namespace

bool registerPackedFiles() {
    static std::once_flag once;
    static bool registered = false;
    // Runs once even with several threads, and later callers get the stored result: a failed
    // registration is not tried again.
    std::call_once(once, [] {
        const QString file = libraryFolder() + QStringLiteral("/velumbra_stage_web.rcc");
        registered = QFileInfo::exists(file) && QResource::registerResource(file);
    });
    return registered;
}

std::optional<Found> read(const QString& name) {
    registerPackedFiles();
    return read(name, QString::fromLatin1(kPageFolder), QString::fromLatin1(kFixturesFolder),
                QString::fromLatin1(kTopLevelFolder));
}

// A name passes only if requestedName() gives it back unchanged: "a/b.js" would come back as
// "b.js" and "" as "index.html", so both are refused.
std::optional<Found> read(const QString& name, const QString& pageFolder, const QString& fixturesFolder,
                          const QString& topLevelFolder) {
    // Callers pass names from requestedName(); anything else is checked again here.
    if (requestedName(name) != name)
        return std::nullopt;
    const bool isModel = QFileInfo(name).suffix().toLower() == u"glb";
    // Pointers let the top level be recognised by which parameter it is, even if two folders have
    // the same path.
    for (const QString* folder : {&pageFolder, &fixturesFolder, &topLevelFolder}) {
        // The top level also holds the application's configuration: only models are served.
        if (folder == &topLevelFolder && !isModel)
            continue;
        const QString path = *folder + QLatin1Char('/') + name;
        if (auto contents = readFile(path))
            return Found{path, std::move(*contents)};
    }
    return std::nullopt;
}

}  // namespace velumbra::StagePageFiles
