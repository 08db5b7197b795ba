#pragma once
// One live listener on a single cloud document: each snapshot becomes the decoded record, its
// absence, or an error, delivered to the owner on the main thread. A missing document counts as
// deleted; a document that does not decode is logged and delivers nothing.

#include "platform/document_database.h"

#include <functional>
#include <memory>
#include <string>

namespace velumbra {

// The part that does not depend on the record type: registration, liveness and dispatch.
class DocumentListenerCore {
public:
    DocumentListenerCore();
    // Stops the registration: nothing reaches a listener that is gone.
    virtual ~DocumentListenerCore();
    DocumentListenerCore(const DocumentListenerCore&) = delete;
    DocumentListenerCore& operator=(const DocumentListenerCore&) = delete;

    std::function<void()> onDeleted;
    std::function<void(const DocumentDatabaseError&)> onError;

    // Removes the registration; nothing is delivered afterwards. Does nothing while idle.
    void stop();
    bool isListening() const { return registration_.isActive(); }

protected:
    // Replaces any earlier registration.
    void attach(DocumentDatabase& database, const DocumentPath& path);
    virtual void deliver(const DocumentSnapshot& snapshot) = 0;
    void logDecodeFailure(const std::string& error) const;

private:
    ListenerRegistration registration_;
    std::shared_ptr<DocumentListenerCore*> self_;  // the closure holds it weakly
};

template <typename Record>
class FirestoreDocumentListener : public DocumentListenerCore {
public:
    std::function<void(Record)> onDocument;

    // Listens to the document on `database`; a second call replaces the earlier registration.
    void start(DocumentDatabase& database, const DocumentPath& document) { attach(database, document); }

protected:
    void deliver(const DocumentSnapshot& snapshot) override {
        Record record;
        try {
            record = snapshot.template decode<Record>();
        } catch (const std::exception& e) {
            logDecodeFailure(e.what());
            return;
        }
        if (onDocument)
            onDocument(std::move(record));
    }
};

}  // namespace velumbra
