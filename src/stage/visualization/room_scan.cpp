/*
 * Codes room scan records as JSON and keeps the one scan file that is waiting to be imported. An
 * incoming file is first copied to the temporary directory, and the path of that copy is then
 * published through a change signal. The pending copy leaves in one of three ways: it is handed to
 * a caller, deleted on request, or deleted when a newer one replaces it.
 */
#include "stage/visualization/room_scan.h"

#include "model/stage_configuration.h"
#include "platform/date_codec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace velumbra {

void to_json(Json& j, const RoomDimensions& d) {
    j = Json{{"width", shortestFloatJson(d.width, "width")},
             {"height", shortestFloatJson(d.height, "height")},
             {"depth", shortestFloatJson(d.depth, "depth")}};
}

void from_json(const Json& j, RoomDimensions& d) {
    d.width = requireField<float>(j, "width");
    d.height = requireField<float>(j, "height");
    d.depth = requireField<float>(j, "depth");
}

void to_json(Json& j, const RoomScan& s) {
    j = Json::object();
    j["id"] = s.id;
    j["name"] = s.name;
    j["storageURL"] = s.storageURL;
    j["storagePath"] = s.storagePath;
    j["scanDate"] = DateCodec::encode(s.scanDate, DateForm::referenceSeconds);
    j["dimensions"] = s.dimensions;
    j["fileSizeBytes"] = s.fileSizeBytes;
    putOptional(j, "createdBy", s.createdBy);
}

void from_json(const Json& j, RoomScan& s) {
    // Decoded into a local first: a field that throws halfway leaves s untouched.
    RoomScan d;
    d.id = requireField<std::string>(j, "id");
    d.name = requireField<std::string>(j, "name");
    d.storageURL = requireField<std::string>(j, "storageURL");
    d.storagePath = requireField<std::string>(j, "storagePath");
    auto date = j.find("scanDate");
    if (date == j.end())
        throw DecodeError("Missing field \"scanDate\"");
    d.scanDate = DateCodec::decode(*date, DateForm::referenceSeconds, "scanDate");
    d.dimensions = requireField<RoomDimensions>(j, "dimensions");
    d.fileSizeBytes = requireField<std::int64_t>(j, "fileSizeBytes");
    d.createdBy = optionalField<std::string>(j, "createdBy");
    s = std::move(d);
}

PendingScanImport& PendingScanImport::shared() {
    // Never deleted, so the object stays usable while other statics are destroyed at exit.
    static PendingScanImport* instance = new PendingScanImport();
    return *instance;
}

void PendingScanImport::publish(QString fileURL) {
    // Stored before the signal, so a slot that reads the path sees the new one. The signal is sent
    // even if the path has not changed.
    fileURL_ = std::move(fileURL);
    Q_EMIT fileURLChanged();
}

QString PendingScanImport::stageLocalCopy(const QString& incomingPath) {
    // Security scopes and file coordination have no counterpart here: the file is read directly.
    const QFileInfo incoming(incomingPath);
    // suffix() gives the part after the last dot, without the dot: "hall.v2.usdz" yields "usdz".
    QString extension = incoming.suffix();
    if (extension.isEmpty())
        extension = QStringLiteral("usdz");
    const QString destination =
        QDir(QDir::tempPath()).filePath(QString::fromStdString(newUUIDString()) + QLatin1Char('.') + extension);
    // QFile::copy refuses to overwrite, so a file already at the destination has to go first.
    if (QFile::exists(destination) && !QFile::remove(destination))
        throw std::runtime_error("Could not remove " + destination.toStdString());
    // An object instead of the static copy, because errorString() below needs it to explain a
    // failure.
    QFile source(incomingPath);
    if (!source.copy(destination))
        throw std::runtime_error(source.errorString().toStdString());
    return destination;
}

void PendingScanImport::set(const QString& incomingPath) {
    QString staged;
    try {
        // Staging comes before anything is given up: if it fails, the earlier pending file and its
        // path remain and no signal is sent.
        staged = stageLocalCopy(incomingPath);
    } catch (const std::exception& e) {
        log_.error(QStringLiteral("Failed to stage incoming scan: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    if (!fileURL_.isEmpty())
        QFile::remove(fileURL_);
    publish(staged);
}

// Hands the staged file over: it stays on disk and is the caller's to delete. The path is copied
// first because publish overwrites it. With nothing pending the result is empty, and the signal is
// still sent.
QString PendingScanImport::take() {
    QString taken = fileURL_;
    publish({});
    return taken;
}

// Unlike take, this deletes the staged copy. The file it was copied from is not touched.
void PendingScanImport::clear() {
    if (!fileURL_.isEmpty())
        QFile::remove(fileURL_);
    publish({});
}

}  // namespace velumbra
