/*
 * Stores each object as a file below "objects" and its content type as a JSON file at the matching
 * place below "metadata". Every operation captures what it needs by value, does its file work on
 * the serial queue and hands the outcome to the main thread. References are turned into file paths
 * inside that work, so an invalid one is reported through the completion like any other failure.
 * Whether an object exists is decided by its file under "objects" alone.
 */
#include "platform/blob_storage_local.h"

#include "platform/app_paths.h"
#include "platform/json_coding.h"
#include "platform/main_thread.h"
#include "platform/safe_file_name.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <fmt/format.h>

namespace velumbra {
namespace {

using Code = BlobStorageErrorCode;

// The file of an object below `folder`, one safe file name per segment; empty when the
// reference cannot name an object.
QString filePathOf(const QString& folder, const StorageReference& ref, const QString& suffix, std::string* error) {
    // Callers recognise failure by the empty result and find the reason in `error`, which is left
    // untouched on success.
    if (!ref.isValid()) {
        *error = ref.error();
        return {};
    }
    if (ref.segments().empty()) {
        *error = "The storage root is not an object.";
        return {};
    }
    try {
        QString path = folder;
        const auto& segments = ref.segments();
        // Each segment is added below the path built so far, and only the last gets the suffix.
        // With ".json", "profiles/manual.pdf" keeps "profiles" as a plain folder name and the
        // suffix goes to the file name.
        for (size_t i = 0; i < segments.size(); ++i)
            path = safePathInside(path, QString::fromStdString(segments[i]),
                                  i + 1 == segments.size() ? suffix : QString());
        return path;
    } catch (const UnsafeFileNameError& e) {
        *error = fmt::format("Invalid storage path \"{}\": {}", ref.fullPath(), e.what());
        return {};
    }
}

BlobStorageError notFound(const StorageReference& ref) {
    return BlobStorageError::make(Code::objectNotFound, fmt::format("No object exists at \"{}\".", ref.fullPath()));
}

// Creates missing folders, then writes through a `QSaveFile`, which collects the bytes in a
// temporary file and replaces the target only at `commit`. When opening, writing or committing
// fails, the earlier file at `path` stays as it was.
std::optional<BlobStorageError> writeAtomically(const QString& path, const QByteArray& bytes) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return BlobStorageError::make(Code::unknown,
                                      fmt::format("Cannot create the folder of \"{}\".", path.toStdString()));
    QSaveFile file(path);
    // The order matters: the chain stops at the first failure, so a short write never reaches
    // `commit`.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return BlobStorageError::make(Code::unknown, fmt::format("Cannot write \"{}\": {}", path.toStdString(),
                                                                 file.errorString().toStdString()));
    return std::nullopt;
}

}  // namespace

// `root_` is settled once here; the queued work receives copies of it or of paths built from it.
LocalBlobStorage::LocalBlobStorage(QString rootFolder)
    : root_(rootFolder.isEmpty() ? AppPaths::appSubfolder(QStringLiteral("BlobStorage")) : std::move(rootFolder)),
      context_(std::make_unique<QObject>()) {}

LocalBlobStorage::~LocalBlobStorage() = default;

void LocalBlobStorage::download(const StorageReference& ref, const QString& localFile, BlobCompletion completion) {
    // The work captures this plain pointer, not the storage itself. It relies on the queue being
    // declared after `context_`, so that the queue is destroyed first.
    QObject* context = context_.get();
    queue_.async([context, objects = root_ + "/objects", ref, localFile, completion = std::move(completion)] {
        // `finish` refers to the variables of the running work, but the call it passes to the main
        // thread holds its own copies and can outlive that work.
        auto finish = [&](std::optional<BlobStorageError> error) {
            if (completion)
                runOnMainThread(context, [completion, error] { completion(error); });
        };
        std::string why;
        const QString source = filePathOf(objects, ref, {}, &why);
        if (source.isEmpty())
            return finish(BlobStorageError::make(Code::invalidArgument, why));
        QFile in(source);
        // A path can name a folder: once "profiles/a.pdf" is stored, "profiles" exists on disk but
        // is no object. The source is checked before the target's folder is created, so a missing
        // object leaves no empty folder behind.
        if (!QFileInfo(source).isFile() || !in.open(QIODevice::ReadOnly))
            return finish(notFound(ref));
        if (!QDir().mkpath(QFileInfo(localFile).absolutePath()))
            return finish(BlobStorageError::make(
                Code::unknown, fmt::format("Cannot create the folder of \"{}\".", localFile.toStdString())));
        // The copy lands in a temporary file that is renamed into place only when complete.
        QSaveFile out(localFile);
        if (!out.open(QIODevice::WriteOnly))
            return finish(BlobStorageError::make(
                Code::unknown,
                fmt::format("Cannot write \"{}\": {}", localFile.toStdString(), out.errorString().toStdString())));
        QByteArray chunk;
        // Copies in pieces of at most 1 MiB, so a large object is never held in memory whole; 2.5
        // MiB takes three reads with data. An empty read ends the loop both at the end of the file
        // and on a read error, so the error is checked separately afterwards.
        while (!(chunk = in.read(1 << 20)).isEmpty()) {
            if (out.write(chunk) != chunk.size()) {
                // After `cancelWriting`, `commit` discards the temporary file and returns false,
                // so write and read failures both end in the error return below.
                out.cancelWriting();
                break;
            }
        }
        if (in.error() != QFileDevice::NoError)
            out.cancelWriting();
        if (!out.commit())
            return finish(BlobStorageError::make(
                Code::unknown, fmt::format("Download of \"{}\" to \"{}\" failed: {}", ref.fullPath(),
                                           localFile.toStdString(), out.errorString().toStdString())));
        finish(std::nullopt);
    });
}

void LocalBlobStorage::upload(const StorageReference& ref, QByteArray bytes, QString contentType,
                              BlobCompletion completion) {
    QObject* context = context_.get();
    queue_.async([context, root = root_, ref, bytes = std::move(bytes), contentType = std::move(contentType),
                  completion = std::move(completion)] {
        auto finish = [&](std::optional<BlobStorageError> error) {
            if (completion)
                runOnMainThread(context, [completion, error] { completion(error); });
        };
        std::string why;
        const QString objectPath = filePathOf(root + "/objects", ref, {}, &why);
        // Both paths come from the same reference and share `why`; if either cannot be formed,
        // nothing is written.
        const QString metadataPath = filePathOf(root + "/metadata", ref, QStringLiteral(".json"), &why);
        if (objectPath.isEmpty() || metadataPath.isEmpty())
            return finish(BlobStorageError::make(Code::invalidArgument, why));
        const Json metadata = {{"contentType", contentType.toStdString()}, {"size", bytes.size()}};
        // The metadata goes first because the object file is what makes an object exist: a new
        // object becomes visible only after its content type is in place, and a failure here stops
        // before any object is written.
        if (auto error = writeAtomically(metadataPath, QByteArray::fromStdString(metadata.dump())))
            return finish(error);
        finish(writeAtomically(objectPath, bytes));
    });
}

void LocalBlobStorage::downloadUrl(
    const StorageReference& ref, std::function<void(std::optional<QUrl>, std::optional<BlobStorageError>)> completion) {
    QObject* context = context_.get();
    queue_.async([context, objects = root_ + "/objects", ref, completion = std::move(completion)] {
        std::string why;
        const QString path = filePathOf(objects, ref, {}, &why);
        std::optional<QUrl> url;
        std::optional<BlobStorageError> error;
        // An invalid reference and a missing object get different codes, and exactly one of `url`
        // and `error` is set.
        if (path.isEmpty())
            error = BlobStorageError::make(Code::invalidArgument, why);
        else if (!QFileInfo(path).isFile())
            error = notFound(ref);
        else
            url = QUrl::fromLocalFile(path);
        if (completion)
            runOnMainThread(context, [completion, url, error] { completion(url, error); });
    });
}

void LocalBlobStorage::metadata(
    const StorageReference& ref,
    std::function<void(std::optional<BlobMetadata>, std::optional<BlobStorageError>)> completion) {
    QObject* context = context_.get();
    queue_.async([context, root = root_, ref, completion = std::move(completion)] {
        std::string why;
        const QString objectPath = filePathOf(root + "/objects", ref, {}, &why);
        const QString metadataPath = filePathOf(root + "/metadata", ref, QStringLiteral(".json"), &why);
        std::optional<BlobMetadata> result;
        std::optional<BlobStorageError> error;
        if (objectPath.isEmpty() || metadataPath.isEmpty()) {
            error = BlobStorageError::make(Code::invalidArgument, why);
        } else if (!QFileInfo(objectPath).isFile()) {
            error = notFound(ref);
        } else {
            // Starts from values that need no metadata file: the generic content type and the size
            // of the object file itself. The size recorded at upload is not read back, so only the
            // content type can be replaced below.
            BlobMetadata metadata{"application/octet-stream", QFileInfo(objectPath).size()};
            QFile file(metadataPath);
            if (file.open(QIODevice::ReadOnly)) {
                try {
                    const Json stored = parseJson(file.readAll().toStdString());
                    // The stored type is taken only if it is a string inside a JSON object. A
                    // missing file, field or other kind of value leaves the default in place, and
                    // the call still succeeds.
                    if (stored.is_object() && stored.contains("contentType") && stored["contentType"].is_string())
                        metadata.contentType = stored["contentType"].get<std::string>();
                } catch (const DecodeError&) {
                    // Unreadable metadata: the default content type stands.
                }
            }
            result = metadata;
        }
        if (completion)
            runOnMainThread(context, [completion, result, error] { completion(result, error); });
    });
}

}  // namespace velumbra
