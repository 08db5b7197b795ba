/*
 * Keeps at most one database registration and turns each callback into an error, a deletion or a
 * delivered snapshot, in that order of precedence. The callback reaches its listener through a
 * weak reference to `self_`, which expires with the listener.
 */
#include "platform/firestore_document_listener.h"

#include "platform/log.h"

#include <fmt/format.h>

namespace velumbra {

namespace {

const Logger& firestoreDocumentListenerLog() {
    static const Logger logger("com.velumbra", "FirestoreDocumentListener");
    return logger;
}

}  // namespace

DocumentListenerCore::DocumentListenerCore() : self_(std::make_shared<DocumentListenerCore*>(this)) {}

DocumentListenerCore::~DocumentListenerCore() {
    stop();
    // From here `weak.lock()` fails, so a callback that still arrives returns before touching the
    // destroyed object.
    self_.reset();
}

void DocumentListenerCore::stop() {
    registration_.remove();
    registration_ = ListenerRegistration();
}

void DocumentListenerCore::attach(DocumentDatabase& database, const DocumentPath& path) {
    stop();
    // Capturing `self_` itself would keep it alive inside the closure, and the callback could no
    // longer tell that the listener is gone.
    std::weak_ptr<DocumentListenerCore*> weak = self_;
    registration_ =
        database.addDocumentListener(path, [weak](const DocumentSnapshot* snapshot, const DocumentDatabaseError* error) {
            auto self = weak.lock();
            if (!self)
                return;
            DocumentListenerCore* listener = *self;
            if (error) {
                if (listener->onError)
                    listener->onError(*error);
                return;
            }
            if (!snapshot || !snapshot->exists) {
                if (listener->onDeleted)
                    listener->onDeleted();
                return;
            }
            listener->deliver(*snapshot);
        });
}

void DocumentListenerCore::logDecodeFailure(const std::string& error) const {
    firestoreDocumentListenerLog().error(fmt::format("Failed to decode document: {}", error));
}

}  // namespace velumbra
