#pragma once
// Who may change which document: a policy the document database checks at its access layer,
// so every writer (stores, sync, bridge, managers) meets the same rules. The platform knows no
// rules itself; the default policy lets everything through, and `AccessCheckedDocumentDatabase`
// wraps any database with a policy of a higher layer.

#include "platform/document_database.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

// One document of a commit as it was and as the commit leaves it (none: missing).
struct DocumentEffect {
    DocumentPath path;
    std::optional<Json> before;
    std::optional<Json> after;
};

// Reads a document as it is before the commit (none: missing) while a check runs.
using DocumentLookup = std::function<std::optional<Json>(const DocumentPath&)>;

class DocumentAccessPolicy {
public:
    virtual ~DocumentAccessPolicy() = default;

    // False for the allow-all default: the database then runs unchecked.
    virtual bool checksAccess() const { return false; }
    // Why `userId` (none: nobody signed in) may not commit all of `effects` together; none allows.
    // Runs on the database's threads.
    virtual std::optional<std::string> refuseCommit(const std::optional<std::string>& userId,
                                                    const std::vector<DocumentEffect>& effects,
                                                    const DocumentLookup& lookup) const;
    // The documents a listing check reads (given to `refuseListing` through its lookup).
    virtual std::vector<DocumentPath> listingDocuments(const Query& query) const;
    virtual std::optional<std::string> refuseListing(const std::optional<std::string>& userId, const Query& query,
                                                     const DocumentLookup& lookup) const;
};

// The message of a refused write or listing (the cloud service's own text).
inline constexpr const char* permissionDeniedMessage = "Missing or insufficient permissions.";

// Checks each write, each transaction's commit as a whole and each listing against the policy
// for the current user, then hands it to the wrapped database; a refusal is `permissionDenied`
// and nothing is written. Each plain write runs as a transaction of the wrapped database, so
// the check and the write see the same documents. Reads of single documents pass unchecked.
// Over a database whose service enforces the same rules itself everything passes unchecked:
// the check would have to read documents the rules hide from the user (a show a stranger joins
// by code), and the service's answer is the one that counts.
class AccessCheckedDocumentDatabase : public DocumentDatabase {
public:
    struct Options {
        std::shared_ptr<DocumentDatabase> inner;
        std::shared_ptr<const DocumentAccessPolicy> policy;
        // The user a call acts for, asked on the calling thread at each call.
        std::function<std::optional<std::string>()> currentUserId;
        // Resolves server time stamps in what the policy sees; the system clock when empty.
        std::function<Timestamp()> now;
        // The service behind `inner` judges every call by the same rules itself (the cloud
        // database with its deployed rules): nothing is checked here.
        bool innerEnforcesRules = false;
    };

    // Create it on the main thread.
    explicit AccessCheckedDocumentDatabase(Options options);
    ~AccessCheckedDocumentDatabase() override;

    const std::shared_ptr<DocumentDatabase>& inner() const { return options_.inner; }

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

    struct Write {
        enum class Kind { set, merge, update, remove };
        Kind kind = Kind::set;
        DocumentPath path;
        Json data;
    };

private:
    bool checking() const {
        return options_.policy && options_.policy->checksAccess() && !options_.innerEnforcesRules;
    }
    std::optional<std::string> userId() const;
    void commitChecked(std::vector<Write> writes, WriteCompletion completion);
    // Reads the listing's documents, then answers whether the listing may run.
    void checkListing(const Query& query, std::function<void(std::optional<DocumentDatabaseError>)> done);

    Options options_;
    std::unique_ptr<QObject> context_;
};

}  // namespace velumbra
