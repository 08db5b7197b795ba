#pragma once
// The cloud document database: Firestore's v1 gRPC API, the same interface and callbacks as
// the embedded store, so several operators on several machines edit one show.
//
// Threads: unary calls and transaction bodies run in order on the database's own SerialQueue;
// one Listen stream, read on its own thread, carries every document and query listener of the
// database. A dropped stream is opened again with backoff and resumes each listener from its
// resume token. Snapshots are worked out when the service marks a consistent point (a target
// change without targets and with a read time), so a listener never sees a half-applied write.
// A write's completion waits until that point has reached every listener it concerns.
#include "platform/document_database.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace velumbra {

// A signed-in session whose ID token cannot be had now.
struct IdTokenUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// How long a call waits for the session's token before it counts as unavailable.
inline constexpr std::chrono::milliseconds idTokenWaitBound{4000};

struct FirestoreDocumentDatabaseOptions {
    // "host:port" of the service or of an emulator.
    std::string target = "firestore.googleapis.com:443";
    std::string projectId;
    std::string databaseId = "(default)";
    // Plain text to an emulator, which only a loopback host may be; TLS with the system's
    // roots otherwise.
    bool emulator = false;
    // The signed-in user's ID token for the "authorization" metadata, asked for before every
    // call and stream (the provider refreshes it before it expires); empty for none. After the
    // service refused a token ("unauthenticated") it is asked with `forceRefresh` and the call
    // made once more. Called on the database's threads. Without a provider an emulator is
    // called as its owner, which its rules let through (tests that seed documents). A provider
    // whose user is signed in but whose token cannot be had now (the sign-in service is out of
    // reach) throws IdTokenUnavailable: calls then fail as `unavailable` and listeners hear
    // that they are offline, as when the database itself cannot be reached.
    std::function<std::string(bool forceRefresh)> idToken;
    // The deadline of one call.
    std::chrono::milliseconds callTimeout{20000};
    // How long a call or the listen stream waits for a connection to the service before the
    // service counts as out of reach (packets dropped rather than refused would otherwise hold
    // a launch for gRPC's connect timeout). While it is, calls fail at once as `unavailable`
    // and listeners hear they are offline, until the channel connects again.
    std::chrono::milliseconds reachTimeout{4000};
    // How long a listener's target may stay short of current on an open listen stream before
    // the stream is opened again and the target listened to from scratch.
    std::chrono::milliseconds listenStallTimeout{10000};
    // How long a write's completion waits for the listeners that watch what it wrote to show
    // it. A listen stream that has brought nothing at all for that long while such a write
    // waits has gone deaf (its targets may all be current): it is opened again from where
    // each target stood.
    std::chrono::milliseconds listenEchoTimeout{3000};
};

class FirestoreDocumentDatabase : public DocumentDatabase {
public:
    // Create it on the main thread. Throws std::invalid_argument for an emulator target that
    // is no loopback address or a missing project.
    explicit FirestoreDocumentDatabase(FirestoreDocumentDatabaseOptions options);
    ~FirestoreDocumentDatabase() override;

    // The options of an emulator named by FIRESTORE_EMULATOR_HOST ("127.0.0.1:8080"), if set.
    static std::optional<FirestoreDocumentDatabaseOptions> emulatorFromEnvironment(std::string projectId);
    // The cloud database of this process, or none: the emulator of FIRESTORE_EMULATOR_HOST, else
    // the service of the cloud configuration (not while the identity calls go elsewhere than
    // the real identity service),
    // called with the ID token of `AuthClient::shared()`; at an emulator without an identity
    // service, with `emulatorIdToken` of that client's user.
    static std::shared_ptr<DocumentDatabase> makeConfigured();
    // An unsigned ID token naming `userId`, which only an emulator accepts.
    static std::string emulatorIdToken(const std::string& projectId, const std::string& userId, bool anonymous);

    void setData(const DocumentPath& path, Json data, SetOptions options, WriteCompletion completion) override;
    using DocumentDatabase::setData;
    void updateData(const DocumentPath& path, Json fields, WriteCompletion completion = {}) override;
    void deleteDocument(const DocumentPath& path, WriteCompletion completion = {}) override;
    void addDocument(const CollectionPath& collection, Json data,
                     std::function<void(DocumentResult<DocumentPath>)> completion = {}) override;
    void getDocument(const DocumentPath& path,
                     std::function<void(DocumentResult<DocumentSnapshot>)> completion) override;
    void getDocuments(const Query& query, std::function<void(DocumentResult<QuerySnapshot>)> completion) override;
    ListenerRegistration addDocumentListener(const DocumentPath& path, DocumentListener listener) override;
    ListenerRegistration addQueryListener(const Query& query, QueryListener listener) override;
    void runTransaction(TransactionBody body, std::function<void(DocumentResult<Json>)> completion) override;

    // Waits until every call queued so far has run (its result may still be on its way to the
    // main thread). For tests and benchmarks.
    void waitForPendingWork();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace velumbra
