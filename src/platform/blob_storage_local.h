#pragma once
// The embedded blob storage: objects are files in a folder under the application-support
// folder ("BlobStorage/objects/<path>", content types beside them in "BlobStorage/metadata").
// Each path segment becomes a file name through safeFileName, so no object path can reach
// outside the folder. File work runs on a SerialQueue; completions come on the main thread.
#include "platform/blob_storage.h"
#include "platform/serial_queue.h"

#include <QObject>

#include <memory>

namespace velumbra {

class LocalBlobStorage : public BlobStorage {
public:
    // `rootFolder` empty: "BlobStorage" in the application's folder.
    explicit LocalBlobStorage(QString rootFolder = {});
    ~LocalBlobStorage() override;

    void download(const StorageReference& ref, const QString& localFile, BlobCompletion completion) override;
    void upload(const StorageReference& ref, QByteArray bytes, QString contentType,
                BlobCompletion completion = {}) override;
    void downloadUrl(const StorageReference& ref,
                     std::function<void(std::optional<QUrl>, std::optional<BlobStorageError>)> completion) override;
    void metadata(
        const StorageReference& ref,
        std::function<void(std::optional<BlobMetadata>, std::optional<BlobStorageError>)> completion) override;

    const QString& rootFolder() const { return root_; }
    // Waits until the file work queued so far is done (tests).
    void waitForPendingWork() { queue_.drain(); }

private:
    QString root_;
    std::unique_ptr<QObject> context_;
    SerialQueue queue_{"com.velumbra.blob-storage"};  // declared last: stops first
};

}  // namespace velumbra
