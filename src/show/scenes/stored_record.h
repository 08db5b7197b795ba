#pragma once
// The identity of a record of the local object store. Two holders denote the same record when
// they are the same object, or when both came from (or went into) the same store and carry the
// same id; equal contents never make two records the same.

#include <cstddef>
#include <string>

namespace velumbra {

class LocalObjectStore;

// The current time as the stored models keep it: seconds since 2001-01-01T00:00:00Z.
double storedRecordNow();

class StoredRecord {
public:
    virtual ~StoredRecord() = default;
    virtual const std::string& id() const = 0;

    // The store this record was fetched from or last stored into; none while it is new.
    const LocalObjectStore* store() const { return store_; }
    void bindToStore(const LocalObjectStore* store) { store_ = store; }

    bool isSameRecord(const StoredRecord& other) const {
        return this == &other || (store_ && store_ == other.store_ && id() == other.id());
    }
    // Agrees with isSameRecord for records of one store.
    std::size_t recordHash() const;

private:
    const LocalObjectStore* store_ = nullptr;
};

}  // namespace velumbra
