/*
 * Turns slash-separated text into storage references and holds the process-wide storage.
 * References are built by appending segments to a copy, and a bad segment is recorded as an error
 * in the reference instead of being thrown, so it travels along until an operation checks it.
 */
#include "platform/blob_storage.h"

#include "platform/blob_storage_local.h"

#include <fmt/format.h>

#include <mutex>

namespace velumbra {
namespace {

// "/a//b/" yields the segments "a" and "b". Only the first error is kept, and later segments are
// still appended.
void appendSegments(std::vector<std::string>& segments, std::optional<std::string>& error, std::string_view path) {
    size_t start = 0;
    // `start` may equal the size after a trailing slash; the last segment is then empty and gets
    // dropped.
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const auto segment =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (segment == "." || segment == "..") {
            if (!error)
                error = fmt::format("Invalid storage path \"{}\": the segment \"{}\" is not allowed.", path, segment);
        } else if (!segment.empty()) {
            segments.emplace_back(segment);
        }
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
}

const std::string emptyString;
std::mutex sharedBlobStorageMutex;
std::shared_ptr<BlobStorage> sharedStorage;

}  // namespace

StorageReference StorageReference::fromPath(std::string_view path) {
    return StorageReference().child(path);
}

StorageReference StorageReference::child(std::string_view path) const {
    // The copy carries an earlier error along, so a child of an invalid reference is invalid too.
    StorageReference result = *this;
    appendSegments(result.segments_, result.error_, path);
    return result;
}

const std::string& StorageReference::error() const {
    return error_ ? *error_ : emptyString;
}

std::string StorageReference::fullPath() const {
    return fmt::format("{}", fmt::join(segments_, "/"));
}

std::string StorageReference::name() const {
    return segments_.empty() ? std::string() : segments_.back();
}

std::shared_ptr<BlobStorage> BlobStorage::shared() {
    std::lock_guard lock(sharedBlobStorageMutex);
    // The embedded storage is created at the first request, and again after `setShared(nullptr)`.
    if (!sharedStorage)
        sharedStorage = std::make_shared<LocalBlobStorage>();
    return sharedStorage;
}

void BlobStorage::setShared(std::shared_ptr<BlobStorage> storage) {
    std::lock_guard lock(sharedBlobStorageMutex);
    sharedStorage = std::move(storage);
}

}  // namespace velumbra
