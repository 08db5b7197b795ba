#pragma once
// The document database for tests: the embedded store in a private in-memory SQLite
// database, with an injectable server clock and injectable errors (permission denied,
// unavailable, ...). Same threads and callbacks as the embedded store.
#include "platform/document_database_embedded.h"

namespace velumbra {

class InMemoryDocumentDatabase : public EmbeddedDocumentDatabase {
public:
    // `serverClock` resolves server time stamps; the system clock when empty.
    explicit InMemoryDocumentDatabase(std::function<Timestamp()> serverClock = {})
        : EmbeddedDocumentDatabase(EmbeddedDocumentDatabaseOptions{QString(), std::move(serverClock), 0}) {}

    // Every later call of the given operations fails with `error` until cleared with nullopt;
    // nothing is written meanwhile. An active listener receives the error once and stops.
    void injectError(std::optional<DocumentDatabaseError> error, unsigned operations = allOperations) {
        setInjectedError(std::move(error), operations);
    }
};

}  // namespace velumbra
