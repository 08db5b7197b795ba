/*
 * Applies writes to stored fields in three ways: resolving a whole document, merging maps member
 * by member, or setting single dotted paths. The merge and the path updates change their target in
 * place and hand each value they store to `resolveFieldMarkers`. They handle deletion markers
 * themselves first, because that function drops such markers only as members of a map.
 */
#include "platform/document_write.h"

#include <QRandomGenerator>

namespace velumbra {

// Replaces server time-stamp markers by `now`; arrays never hold markers (refused on input).
Json resolveFieldMarkers(const Json& value, const Json& now) {
    if (FieldValue::isServerTimestamp(value))
        return now;
    if (!value.is_object() || isTimestampValue(value))
        return value;
    Json result = Json::object();
    for (const auto& [key, member] : value.items())
        if (!FieldValue::isDeleteField(member))
            result[key] = resolveFieldMarkers(member, now);
    return result;
}

namespace {

bool isPlainFieldMap(const Json& value) {
    return value.is_object() && !isTimestampValue(value) && !FieldValue::isServerTimestamp(value)
           && !FieldValue::isDeleteField(value);
}

}  // namespace

// Maps merge recursively, so members the source does not name survive: {"a": {"x": 1, "y": 2}}
// merged with {"a": {"x": 5}} keeps y. Other values, arrays included, replace the old one whole.
void mergeDocumentFields(Json& target, const Json& source, const Json& now) {
    for (const auto& [key, value] : source.items()) {
        if (FieldValue::isDeleteField(value)) {
            target.erase(key);
        } else if (isPlainFieldMap(value)) {
            auto it = target.find(key);
            // A missing field or one holding a single value, such as a time stamp, becomes an
            // empty map first, so the recursion has an object to fill.
            if (it == target.end() || !isPlainFieldMap(*it))
                target[key] = Json::object();
            mergeDocumentFields(target[key], value, now);
        } else {
            target[key] = resolveFieldMarkers(value, now);
        }
    }
}

// Unlike a merge, a map given for a path replaces the field there whole; only siblings along the
// path are kept.
void applyFieldUpdates(Json& document, const Json& fields, const Json& now) {
    for (const auto& [fieldPath, value] : fields.items()) {
        const auto split = splitFieldPath(fieldPath);
        if (!split)
            continue;  // refused by the caller's checks
        const auto& parts = *split;
        const bool remove = FieldValue::isDeleteField(value);
        Json* current = &document;
        bool reachable = true;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            auto it = current->find(parts[i]);
            if (it == current->end() || !isPlainFieldMap(*it)) {
                // Deleting below a missing parent changes nothing, and stopping here avoids
                // creating empty parents on the way.
                if (remove) {
                    reachable = false;
                    break;
                }
                (*current)[parts[i]] = Json::object();
                // The earlier iterator may be the end iterator, so the new map is looked up again.
                it = current->find(parts[i]);
            }
            current = &*it;
        }
        if (!reachable)
            continue;
        if (remove)
            current->erase(parts.back());
        else
            (*current)[parts.back()] = resolveFieldMarkers(value, now);
    }
}

std::string newDocumentId() {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string id(20, 'A');
    // `bounded(62)` gives 0 to 61, which covers the 62 letters and digits but not the array's
    // terminating zero.
    for (auto& c : id)
        c = alphabet[QRandomGenerator::system()->bounded(62)];
    return id;
}

}  // namespace velumbra
