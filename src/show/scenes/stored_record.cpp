/*
 * Reads the clock for time stamps, and hashes a record by object address until bound, by store and
 * id afterwards.
 */
#include "show/scenes/stored_record.h"

#include "platform/document_value.h"

#include <functional>

namespace velumbra {

double storedRecordNow() { return Timestamp::now().secondsSinceReferenceDate(); }

std::size_t StoredRecord::recordHash() const {
    if (!store_)
        return std::hash<const void*>{}(this);
    return std::hash<const void*>{}(store_) ^ (std::hash<std::string>{}(id()) * 31);
}

}  // namespace velumbra
