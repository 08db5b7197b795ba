#pragma once
// Slash-separated addresses of documents and collections in the document database:
// "shows" is a collection, "shows/ABC" a document in it, "shows/ABC/fixtures" a collection
// under that document. A path built from a malformed string or identifier stays a value but
// carries the reason; every database operation refuses it with invalidArgument and writes
// nothing, so callers never need to catch while building paths.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velumbra {

class CollectionPath;

// Why `segment` cannot be one segment of a path (empty, ".", "..", contains "/", reserved
// "__name__" form, or longer than 1500 bytes), or nothing when it can.
std::optional<std::string> pathSegmentError(std::string_view segment);

class DocumentPath {
public:
    DocumentPath() = default;
    // "collection/document[/collection/document...]"; an odd number of segments, empty
    // segments, "." and ".." are refused.
    static DocumentPath fromString(std::string_view path);

    bool isValid() const { return !error_; }
    // The reason the path is refused; empty when valid.
    const std::string& error() const;
    // The last segment: the document's identifier.
    const std::string& documentId() const;
    CollectionPath parent() const;
    // The collection `collectionId` under this document.
    CollectionPath collection(std::string_view collectionId) const;
    const std::vector<std::string>& segments() const { return segments_; }
    std::string toString() const;

    bool operator==(const DocumentPath& other) const = default;
    bool operator<(const DocumentPath& other) const { return segments_ < other.segments_; }

private:
    friend class CollectionPath;
    std::vector<std::string> segments_;
    std::optional<std::string> error_ = std::string("The document path is empty.");
};

class CollectionPath {
public:
    CollectionPath() = default;
    // "collection[/document/collection...]": an odd number of segments.
    static CollectionPath fromString(std::string_view path);

    bool isValid() const { return !error_; }
    const std::string& error() const;
    const std::string& collectionId() const;
    // The document this collection lives under; nothing for a top-level collection.
    std::optional<DocumentPath> parent() const;
    // The document `documentId` in this collection; "/" in the identifier is refused.
    DocumentPath document(std::string_view documentId) const;
    const std::vector<std::string>& segments() const { return segments_; }
    std::string toString() const;

    bool operator==(const CollectionPath& other) const = default;
    bool operator<(const CollectionPath& other) const { return segments_ < other.segments_; }

private:
    friend class DocumentPath;
    std::vector<std::string> segments_;
    std::optional<std::string> error_ = std::string("The collection path is empty.");
};

}  // namespace velumbra
