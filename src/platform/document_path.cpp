/*
 * Parses slash-separated addresses and steps between documents and collections by adding or
 * dropping one segment. Parsing splits the text, checks each segment, then checks the count: even
 * for a document, odd for a collection. A failure is stored in the result as text instead of
 * thrown, and later steps copy it along, so the first reason survives a chain of calls. Segments
 * are kept even when refused, so the path can still be printed.
 */
#include "platform/document_path.h"

#include <fmt/format.h>

namespace velumbra {
namespace {

// Empty pieces are kept so that validation can refuse them: "a//b" gives "a", "", "b", and "a/"
// gives "a", "". Even an empty path yields one empty segment.
std::vector<std::string> splitPath(std::string_view path) {
    std::vector<std::string> segments;
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        segments.emplace_back(
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return segments;
}

std::optional<std::string> segmentsError(const std::vector<std::string>& segments, std::string_view path) {
    // Tested first because splitting an empty path gives one empty segment, which would otherwise
    // get the less direct segment message.
    if (path.empty())
        return std::string("The path is empty.");
    for (const auto& segment : segments)
        if (auto error = pathSegmentError(segment))
            return fmt::format("Invalid path \"{}\": {}", path, *error);
    return std::nullopt;
}

// The accessors return references, so their fallback needs an object that outlives the call.
const std::string emptyString;

}  // namespace

std::optional<std::string> pathSegmentError(std::string_view segment) {
    if (segment.empty())
        return std::string("a path segment is empty.");
    if (segment == "." || segment == "..")
        return fmt::format("the segment \"{}\" is not allowed.", segment);
    if (segment.find('/') != std::string_view::npos)
        return fmt::format("the identifier \"{}\" contains \"/\".", segment);
    // Counts bytes, not characters, so multi-byte UTF-8 text reaches the limit sooner; exactly
    // 1500 still passes.
    if (segment.size() > 1500)
        return std::string("a path segment is longer than 1500 bytes.");
    // The minimum of 4 keeps prefix and suffix from overlapping: "___" passes, "____" is reserved.
    if (segment.size() >= 4 && segment.substr(0, 2) == "__" && segment.substr(segment.size() - 2) == "__")
        return fmt::format("the identifier \"{}\" is reserved.", segment);
    return std::nullopt;
}

DocumentPath DocumentPath::fromString(std::string_view path) {
    DocumentPath result;
    result.segments_ = splitPath(path);
    result.error_ = segmentsError(result.segments_, path);
    // Parity is checked only when every segment passed, so a more specific error is not
    // overwritten. "shows/ABC" has 2 segments and passes; "shows" has 1 and is refused.
    if (!result.error_ && result.segments_.size() % 2 != 0)
        result.error_ =
            fmt::format("Invalid document path \"{}\": a document path needs an even number of segments.", path);
    return result;
}

const std::string& DocumentPath::error() const {
    return error_ ? *error_ : emptyString;
}

const std::string& DocumentPath::documentId() const {
    return segments_.empty() ? emptyString : segments_.back();
}

CollectionPath DocumentPath::parent() const {
    CollectionPath result;
    result.segments_ = segments_;
    // Calling pop_back on an empty vector is undefined, and a default-constructed path has no
    // segments.
    if (!result.segments_.empty())
        result.segments_.pop_back();
    result.error_ = error_;
    return result;
}

CollectionPath DocumentPath::collection(std::string_view collectionId) const {
    CollectionPath result;
    result.segments_ = segments_;
    result.segments_.emplace_back(collectionId);
    result.error_ = error_;
    // An inherited error wins over a bad new identifier.
    if (!result.error_)
        if (auto error = pathSegmentError(collectionId))
            result.error_ = fmt::format("Invalid collection identifier under \"{}\": {}", toString(), *error);
    return result;
}

std::string DocumentPath::toString() const {
    return fmt::format("{}", fmt::join(segments_, "/"));
}

CollectionPath CollectionPath::fromString(std::string_view path) {
    CollectionPath result;
    result.segments_ = splitPath(path);
    result.error_ = segmentsError(result.segments_, path);
    if (!result.error_ && result.segments_.size() % 2 == 0)
        result.error_ =
            fmt::format("Invalid collection path \"{}\": a collection path needs an odd number of segments.", path);
    return result;
}

const std::string& CollectionPath::error() const {
    return error_ ? *error_ : emptyString;
}

const std::string& CollectionPath::collectionId() const {
    return segments_.empty() ? emptyString : segments_.back();
}

std::optional<DocumentPath> CollectionPath::parent() const {
    // A single segment is a top-level collection, with no document above it; "shows/ABC/fixtures"
    // has 3 and yields "shows/ABC".
    if (segments_.size() < 2)
        return std::nullopt;
    DocumentPath result;
    result.segments_ = segments_;
    result.segments_.pop_back();
    result.error_ = error_;
    return result;
}

DocumentPath CollectionPath::document(std::string_view documentId) const {
    DocumentPath result;
    result.segments_ = segments_;
    // Added whole, without splitting, so an identifier containing "/" stays one segment and is
    // refused below.
    result.segments_.emplace_back(documentId);
    result.error_ = error_;
    if (!result.error_)
        if (auto error = pathSegmentError(documentId))
            result.error_ = fmt::format("Invalid document identifier in \"{}\": {}", toString(), *error);
    return result;
}

std::string CollectionPath::toString() const {
    return fmt::format("{}", fmt::join(segments_, "/"));
}

}  // namespace velumbra
