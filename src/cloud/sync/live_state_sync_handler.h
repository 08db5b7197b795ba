#pragma once
// The live lighting state of the current show between devices: one document,
// "shows/<id>/state/current". The handler listens to it and publishes states written by other
// devices, writes this device's state as the whole document, and once per sync start reads it
// and publishes what it finds. States are published as the document's fields; the state
// restoration coordinator decodes them. Main thread only.

#include "platform/document_database.h"
#include "platform/firestore_document_listener.h"
#include "platform/json_coding.h"
#include "platform/log.h"
#include "show/scenes/live_state.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velumbra {

// A live-state document read strictly (a document that does not decode is refused) and kept
// as its fields for publishing.
struct LiveStateDocument {
    FirestoreLiveState state;
    Json fields;
};
void from_json(const Json& j, LiveStateDocument& value);

class LiveStateSyncHandler : public QObject {
    Q_OBJECT
public:
    using ErrorCallback = std::function<void(const std::string& operation, const DocumentDatabaseError& error)>;

    // `database` none: the process-wide one, looked up on first use.
    explicit LiveStateSyncHandler(std::shared_ptr<DocumentDatabase> database = nullptr, QObject* parent = nullptr);
    ~LiveStateSyncHandler() override;

    ErrorCallback onError;
    // Whether the writer ("updatedBy", absent when the document names none) may edit the show;
    // a state from one who may not is dropped and logged. Accepts everybody by default; the
    // show manager fills it from the show's collaborators.
    std::function<bool(const std::optional<std::string>& updatedBy)> mayEditShow;
    // Whether `showId` is still the show followed; a read or report of a show left meanwhile
    // is not published (it would be restored as the next show's). Everything is by default.
    std::function<bool(const std::string& showId)> isCurrentShow;

    // Publishes other devices' states of the show on liveStateReceived (replacing any earlier
    // document); this device's own writes, marked with `deviceId`, are dropped.
    void startListening(const std::string& showId, const std::string& deviceId);
    void stopListening() { listener_.stop(); }
    bool isListening() const { return listener_.isListening(); }

    // Writes the state as the whole document, "updatedAt" the server's time; failures go to
    // onError as "push live state". `done` runs once the database answered.
    void pushLiveState(const FirestoreLiveState& state, const std::string& showId, std::function<void()> done = {});
    // Reads the document once and publishes it on initialLiveStateRestored, whoever wrote it,
    // while the show is still followed; a missing document publishes nothing; failures go to onError as "fetch initial live state".
    // `done` hears a read that did not reach the document: the live state is then unknown, not
    // absent. A document that does not decode is reported and counts as none.
    void fetchInitialLiveState(const std::string& showId,
                               std::function<void(const std::optional<DocumentDatabaseError>&)> done = {});

    // Publish directly (the tests of the coordinator's side).
    void publishInitial(const Json& document) { Q_EMIT initialLiveStateRestored(document); }
    void publishReceived(const Json& document) { Q_EMIT liveStateReceived(document); }

    DocumentDatabase& database();

Q_SIGNALS:
    void initialLiveStateRestored(const velumbra::Json& document);
    void liveStateReceived(const velumbra::Json& document);

private:
    bool accepts(const FirestoreLiveState& state) const;
    void report(const std::string& operation, const DocumentDatabaseError& error) const;

    Logger log_{"com.velumbra", "LiveStateSyncHandler"};
    std::shared_ptr<DocumentDatabase> database_;
    FirestoreDocumentListener<LiveStateDocument> listener_;
};

}  // namespace velumbra
