#pragma once
// Blob storage: objects (fixture manuals, 3D models, uploaded feedback) addressed by
// slash-separated paths. Same API style as the document database: calls return at once from
// any thread; completions arrive later on the main thread; errors are values.
#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

enum class BlobStorageErrorCode { unknown, objectNotFound, unauthorized, invalidArgument, unavailable, cancelled };

struct BlobStorageError {
    BlobStorageErrorCode code = BlobStorageErrorCode::unknown;
    std::string message;

    static BlobStorageError make(BlobStorageErrorCode code, std::string message) { return {code, std::move(message)}; }
    bool operator==(const BlobStorageError&) const = default;
};

// A path in the storage. Empty segments ("a//b", leading or trailing "/") are dropped; a path
// with "." or ".." segments is invalid and every operation refuses it.
class StorageReference {
public:
    StorageReference() = default;  // the root
    static StorageReference fromPath(std::string_view path);

    StorageReference child(std::string_view path) const;
    bool isValid() const { return !error_; }
    const std::string& error() const;
    std::string fullPath() const;  // "manuals/x.pdf"
    std::string name() const;      // "x.pdf"
    const std::vector<std::string>& segments() const { return segments_; }

    bool operator==(const StorageReference&) const = default;

private:
    std::vector<std::string> segments_;
    std::optional<std::string> error_;
};

struct BlobMetadata {
    std::string contentType;
    std::int64_t size = 0;
};

using BlobCompletion = std::function<void(const std::optional<BlobStorageError>&)>;

class BlobStorage {
public:
    virtual ~BlobStorage() = default;

    StorageReference rootReference() const { return StorageReference(); }
    StorageReference reference(std::string_view path) const { return StorageReference::fromPath(path); }

    // Writes the object into `localFile` (its folder is created). The file appears complete or
    // not at all: a failed transfer leaves no file behind and an existing file untouched.
    virtual void download(const StorageReference& ref, const QString& localFile, BlobCompletion completion) = 0;
    // Stores `bytes` as the object, replacing an earlier one.
    virtual void upload(const StorageReference& ref, QByteArray bytes, QString contentType,
                        BlobCompletion completion = {}) = 0;
    // A URL from which the object can be fetched; objectNotFound when there is none.
    virtual void downloadUrl(const StorageReference& ref,
                             std::function<void(std::optional<QUrl>, std::optional<BlobStorageError>)> completion) = 0;
    virtual void metadata(
        const StorageReference& ref,
        std::function<void(std::optional<BlobMetadata>, std::optional<BlobStorageError>)> completion) = 0;

    // The process-wide storage: the embedded one unless another was installed.
    static std::shared_ptr<BlobStorage> shared();
    static void setShared(std::shared_ptr<BlobStorage> storage);
};

}  // namespace velumbra
