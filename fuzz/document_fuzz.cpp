// Document values and paths: the first line is a document path, the rest the document's
// fields. What the document check accepts must survive the store's CBOR encoding unchanged,
// compare equal to itself, and order consistently against every other field.
#include "fuzz_support.h"
#include "platform/document_path.h"
#include "platform/document_value.h"

#include <compare>

using namespace velumbra;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceQtLog();
    return 0;
}

namespace {

// Tries the same text as a document path, a collection path and a field path. Being refused by one
// kind is no finding; only an accepted form has to hold up to the checks.
void checkPath(std::string_view text) {
    const auto document = DocumentPath::fromString(text);
    if (document.isValid()) {
        const auto again = DocumentPath::fromString(document.toString());
        if (!again.isValid() || !(again == document))
            fuzz::fail("a document path does not read back", std::string(text), document.toString());
        if (!document.parent().isValid())
            fuzz::fail("a document path's collection is not valid", std::string(text));
    }
    const auto collection = CollectionPath::fromString(text);
    if (collection.isValid()) {
        const auto again = CollectionPath::fromString(collection.toString());
        if (!again.isValid() || !(again == collection))
            fuzz::fail("a collection path does not read back", std::string(text), collection.toString());
    }
    if (auto fieldPath = splitFieldPath(text)) {
        for (const auto& segment : *fieldPath)
            if (segment.empty())
                fuzz::fail("a field path has an empty segment", std::string(text));
    }
}

// An ordering cannot be negated, so it becomes -1, 0 or 1. The antisymmetry check can then compare
// one direction with the minus of the other.
int sign(std::strong_ordering order) {
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

void checkValue(const Json& value) {
    if (compareValues(value, value) != 0)
        fuzz::fail("a value differs from itself", value.dump());
    // Values that do not read as a time stamp skip this block. For the others, both the JSON form
    // and the decoded Timestamp must agree with what was read.
    if (auto stamp = timestampFromValue(value)) {
        const Json back = *stamp;
        if (back != value || !(value.get<Timestamp>() == *stamp))
            fuzz::fail("a time stamp does not write back", value.dump(), back.dump());
        const QDateTime at = stamp->toDateTime();
        // QDateTime resolves no finer than milliseconds, so a smaller fraction could not come
        // back; only the whole seconds are compared.
        if (!at.isValid() || Timestamp::fromDateTime(at).seconds != stamp->seconds)
            fuzz::fail("a time stamp does not convert to a date", value.dump());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::text(data, size);
    const auto lineEnd = input.find('\n');
    // Without a line feed lineEnd is npos and substr takes the whole input, so a single line still
    // tests the paths. With "shows/s1\n{}" the path is "shows/s1" and the fields are "{}".
    checkPath(input.substr(0, lineEnd));
    if (lineEnd == std::string_view::npos)
        return 0;

    Json fields;
    try {
        fields = parseJson(input.substr(lineEnd + 1));
    } catch (const DecodeError&) {
        return 0;
    }
    const bool accepted = !documentDataError(fields, true);
    if (!accepted)
        return 0;

    const auto cbor = Json::to_cbor(fields);
    Json stored;
    try {
        stored = parseCbor(std::string_view(reinterpret_cast<const char*>(cbor.data()), cbor.size()));
    } catch (const DecodeError& e) {
        // fail() never returns, so past this block `stored` holds the decoded document.
        fuzz::fail((std::string("an accepted document does not read back from storage: ") + e.what()).c_str(),
                   fields.dump());
    }
    if (stored != fields)
        fuzz::fail("an accepted document changed in storage", fields.dump(), stored.dump());

    // The pointers refer to elements inside `fields`, which must stay unchanged until the
    // comparisons are done. The loops pair only the first eight values, which bounds the work at
    // 64 pairs however large the document is.
    std::vector<const Json*> values;
    for (const auto& [key, value] : fields.items()) {
        checkValue(value);
        values.push_back(&value);
    }
    // The order must be antisymmetric, as the sort comparator of queries relies on it.
    for (std::size_t i = 0; i < values.size() && i < 8; ++i)
        for (std::size_t j = 0; j < values.size() && j < 8; ++j)
            if (sign(compareValues(*values[i], *values[j])) != -sign(compareValues(*values[j], *values[i])))
                fuzz::fail("the value order is not antisymmetric", values[i]->dump(), values[j]->dump());
    return 0;
}
