/*
 * Puts a policy in front of a database by turning each checked write into a transaction of the
 * wrapped one. Inside it the writes are first played through in memory, the policy judges the
 * resulting before and after states, and only then are the writes issued. A caller's own
 * transaction body runs against a recorder, so its writes go the same way. Queries and query
 * listeners instead wait for checkListing(), which reads the documents the policy names and then
 * asks it. Callbacks hold copies of what they need, as they can run after the call has returned
 * and on other threads.
 */
#include "platform/document_access_policy.h"

#include "platform/main_thread.h"
#include "platform/document_write.h"
#include "platform/query_changes.h"

#include <map>

namespace velumbra {

using Code = DocumentDatabaseErrorCode;
using Error = DocumentDatabaseError;

// A policy that turns checksAccess() on but overrides only one of the two refuse methods leaves
// the other side open to everyone.
std::optional<std::string> DocumentAccessPolicy::refuseCommit(const std::optional<std::string>&,
                                                              const std::vector<DocumentEffect>&,
                                                              const DocumentLookup&) const {
    return std::nullopt;
}

std::vector<DocumentPath> DocumentAccessPolicy::listingDocuments(const Query&) const { return {}; }

std::optional<std::string> DocumentAccessPolicy::refuseListing(const std::optional<std::string>&, const Query&,
                                                               const DocumentLookup&) const {
    return std::nullopt;
}

namespace {

using Write = AccessCheckedDocumentDatabase::Write;

// Callers get this one message in every case: the policy's own reason is only tested for being
// there and goes no further.
Error accessDenied() { return Error::make(Code::permissionDenied, permissionDeniedMessage); }

// Works out what `writes` leave behind, asks the policy, and only then hands the writes to the
// transaction (whose reads must all come first). The policy's own reads go through the same
// transaction, so a document it relied on that changes before the commit makes the commit retry.
std::optional<Error> checkAndWrite(Transaction& transaction, const std::vector<Write>& writes,
                                   const std::optional<std::string>& userId, const DocumentAccessPolicy& policy,
                                   const Json& now) {
    // Holds each document as it was before the commit, missing ones included, so it is read once
    // and the policy's lookups never see the effect of the writes below.
    std::map<std::string, std::optional<Json>> before;
    // A lookup can only answer "missing" when a read fails, so the first failure is kept here and
    // must be checked before any answer built on lookups is used.
    std::optional<Error> readError;
    DocumentLookup lookup = [&](const DocumentPath& path) -> std::optional<Json> {
        const std::string key = path.toString();
        if (auto it = before.find(key); it != before.end())
            return it->second;
        std::optional<Json> found;
        auto read = transaction.getDocument(path);
        if (!read) {
            if (!readError)
                readError = read.error();
        } else if (read.value().exists) {
            found = read.value().data;
        }
        before.emplace(key, found);
        return found;
    };

    std::vector<DocumentEffect> effects;
    // Folds several writes to one document into one effect. For writes to A, B and A again, A gets
    // index 0 and B index 1, and the third write changes effects[0].after. Indexes stay valid
    // while the vector grows, where pointers would not.
    std::map<std::string, std::size_t> effectIndex;
    for (const Write& write : writes) {
        const std::string key = write.path.toString();
        auto [it, added] = effectIndex.emplace(key, effects.size());
        if (added) {
            auto state = lookup(write.path);
            if (readError)
                return readError;
            effects.push_back(DocumentEffect{write.path, state, state});
        }
        // The state left by the writes so far, not the stored one, so each write builds on those
        // before it. The reference holds for this round only, since a later push_back may move the
        // effects.
        std::optional<Json>& state = effects[it->second].after;
        switch (write.kind) {
            case Write::Kind::set:
                // Markers such as server time stamps are resolved here so the policy judges real
                // values.
                state = resolveFieldMarkers(write.data, now);
                break;
            case Write::Kind::merge: {
                // Merging into a missing document starts from an empty object and so creates it.
                Json next = state ? *state : Json::object();
                mergeDocumentFields(next, write.data, now);
                state = std::move(next);
                break;
            }
            case Write::Kind::update:
                // Also met within one commit: set then update passes, while remove then update
                // ends here with notFound.
                if (!state)
                    return Error::make(Code::notFound, "No document to update: " + key);
                applyFieldUpdates(*state, write.data, now);
                break;
            case Write::Kind::remove:
                // Only `after` is cleared; `before` stays, so the policy can tell a deletion from
                // a document that never existed.
                state.reset();
                break;
        }
    }
    // The policy may read further documents through lookup, so readError is tested again, and
    // ahead of the refusal: a refusal could rest on a document that merely failed to load.
    const auto refusal = policy.refuseCommit(userId, effects, lookup);
    if (readError)
        return readError;
    if (refusal)
        return accessDenied();
    // Issues the original data with its markers still in place, not the states worked out above.
    // Up to here the transaction has only been read from, so every earlier return leaves nothing
    // written.
    for (const Write& write : writes) {
        switch (write.kind) {
            case Write::Kind::set:
            case Write::Kind::merge:
                transaction.setData(write.path, write.data, SetOptions{write.kind == Write::Kind::merge});
                break;
            case Write::Kind::update:
                transaction.updateData(write.path, write.data);
                break;
            case Write::Kind::remove:
                transaction.deleteDocument(write.path);
                break;
        }
    }
    return std::nullopt;
}

// Collects a transaction body's writes so they can be checked as one commit.
class RecordingTransaction final : public Transaction {
public:
    // Keeps a plain reference, so a recorder must not outlive the transaction it wraps.
    explicit RecordingTransaction(Transaction& inner) : inner_(inner) {}

    DocumentResult<DocumentSnapshot> getDocument(const DocumentPath& path) override {
        // Writes are only queued, so a later read would miss them. The error is also kept in
        // `error`, so the transaction fails even if the body ignores this result.
        if (!writes.empty()) {
            Error e = Error::make(Code::invalidArgument, "A transaction must do all its reads before its writes.");
            if (!error)
                error = e;
            return e;
        }
        return inner_.getDocument(path);
    }
    void setData(const DocumentPath& path, Json data, SetOptions options) override {
        writes.push_back(Write{options.merge ? Write::Kind::merge : Write::Kind::set, path, std::move(data)});
    }
    void updateData(const DocumentPath& path, Json fields) override {
        writes.push_back(Write{Write::Kind::update, path, std::move(fields)});
    }
    void deleteDocument(const DocumentPath& path) override {
        writes.push_back(Write{Write::Kind::remove, path, Json()});
    }

    // In the order of the body's calls, which checkAndWrite() relies on when it builds up states.
    std::vector<Write> writes;
    std::optional<Error> error;

private:
    Transaction& inner_;
};

// Called inside the transaction function, so a retried commit is judged with a fresh time.
Json timeNow(const std::function<Timestamp()>& now) { return now ? Json(now()) : Json(Timestamp::now()); }

}  // namespace

AccessCheckedDocumentDatabase::AccessCheckedDocumentDatabase(Options options)
    : options_(std::move(options)), context_(std::make_unique<QObject>()) {}

AccessCheckedDocumentDatabase::~AccessCheckedDocumentDatabase() = default;

std::optional<std::string> AccessCheckedDocumentDatabase::userId() const {
    return options_.currentUserId ? options_.currentUserId() : std::nullopt;
}

// The user is asked for here, on the calling thread, and stays the same for every retry. The
// closure never changes `writes`, so a rerun starts from the same list.
void AccessCheckedDocumentDatabase::commitChecked(std::vector<Write> writes, WriteCompletion completion) {
    auto policy = options_.policy;
    options_.inner->runTransaction(
        [writes = std::move(writes), policy, user = userId(), now = options_.now](Transaction& transaction)
            -> DocumentResult<Json> {
            if (auto error = checkAndWrite(transaction, writes, user, *policy, timeNow(now)))
                return *error;
            return Json();
        },
        [completion = std::move(completion)](DocumentResult<Json> result) {
            if (completion)
                completion(result.ok() ? std::nullopt : std::optional<Error>(result.error()));
        });
}

void AccessCheckedDocumentDatabase::setData(const DocumentPath& path, Json data, SetOptions options,
                                            WriteCompletion completion) {
    if (!checking())
        return options_.inner->setData(path, std::move(data), options, std::move(completion));
    commitChecked({Write{options.merge ? Write::Kind::merge : Write::Kind::set, path, std::move(data)}},
                  std::move(completion));
}

void AccessCheckedDocumentDatabase::updateData(const DocumentPath& path, Json fields, WriteCompletion completion) {
    if (!checking())
        return options_.inner->updateData(path, std::move(fields), std::move(completion));
    commitChecked({Write{Write::Kind::update, path, std::move(fields)}}, std::move(completion));
}

void AccessCheckedDocumentDatabase::deleteDocument(const DocumentPath& path, WriteCompletion completion) {
    if (!checking())
        return options_.inner->deleteDocument(path, std::move(completion));
    commitChecked({Write{Write::Kind::remove, path, Json()}}, std::move(completion));
}

void AccessCheckedDocumentDatabase::addDocument(const CollectionPath& collection, Json data,
                                                std::function<void(DocumentResult<DocumentPath>)> completion) {
    if (!checking())
        return options_.inner->addDocument(collection, std::move(data), std::move(completion));
    if (!collection.isValid()) {
        // The wrapped database says why.
        return options_.inner->addDocument(collection, std::move(data), std::move(completion));
    }
    // The id is chosen here because a transaction write needs a full path; the same path is what
    // the completion receives on success.
    const DocumentPath path = collection.document(newDocumentId());
    commitChecked({Write{Write::Kind::set, path, std::move(data)}},
                  [path, completion = std::move(completion)](const std::optional<Error>& error) {
                      if (!completion)
                          return;
                      if (error)
                          completion(*error);
                      else
                          completion(path);
                  });
}

void AccessCheckedDocumentDatabase::getDocument(const DocumentPath& path,
                                                std::function<void(DocumentResult<DocumentSnapshot>)> completion) {
    options_.inner->getDocument(path, std::move(completion));
}

void AccessCheckedDocumentDatabase::checkListing(const Query& query,
                                                 std::function<void(std::optional<Error>)> done) {
    // Shared by the chain of reads, which goes on after checkListing() has returned.
    struct Reads {
        std::vector<DocumentPath> paths;
        std::map<std::string, std::optional<Json>> found;
        std::size_t next = 0;
    };
    auto reads = std::make_shared<Reads>();
    reads->paths = options_.policy->listingDocuments(query);
    auto policy = options_.policy;
    auto inner = options_.inner;
    const std::optional<std::string> user = userId();
    auto decide = [reads, policy, query, user, done] {
        // Answers only from the documents named by listingDocuments(); any other path looks
        // missing to the policy.
        DocumentLookup lookup = [reads](const DocumentPath& path) -> std::optional<Json> {
            const auto it = reads->found.find(path.toString());
            return it == reads->found.end() ? std::nullopt : it->second;
        };
        done(policy->refuseListing(user, query, lookup) ? std::optional<Error>(accessDenied()) : std::nullopt);
    };
    // One read after the other, then the decision (always on a later main-thread turn).
    auto step = std::make_shared<std::function<void()>>();
    *step = [reads, inner, decide, weakStep = std::weak_ptr<std::function<void()>>(step)] {
        if (reads->next >= reads->paths.size())
            return decide();
        // The index moves on before the read starts, so the next call takes the next path. With
        // two paths, the third call finds next == 2 and decides.
        const DocumentPath path = reads->paths[reads->next++];
        // The function holds itself only weakly, as a strong pointer would be a cycle that never
        // frees it. The pending read's callback holds the strong one that keeps the chain alive.
        auto self = weakStep.lock();
        inner->getDocument(path, [reads, path, self](DocumentResult<DocumentSnapshot> read) {
            // A failed read is stored as missing, unlike in a commit, where it ends the check with
            // its error.
            reads->found[path.toString()] =
                read && read.value().exists ? std::optional<Json>(read.value().data) : std::nullopt;
            (*self)();
        });
    };
    // With nothing to read, the decision would otherwise run inside the caller's own call, before
    // addQueryListener() has returned its registration.
    if (reads->paths.empty())
        runOnMainThread(context_.get(), [step] { (*step)(); });
    else
        (*step)();
}

void AccessCheckedDocumentDatabase::getDocuments(const Query& query,
                                                 std::function<void(DocumentResult<QuerySnapshot>)> completion) {
    if (!checking())
        return options_.inner->getDocuments(query, std::move(completion));
    auto inner = options_.inner;
    checkListing(query, [inner, query, completion = std::move(completion)](std::optional<Error> refused) {
        if (refused) {
            if (completion)
                completion(*refused);
            return;
        }
        inner->getDocuments(query, completion);
    });
}

ListenerRegistration AccessCheckedDocumentDatabase::addDocumentListener(const DocumentPath& path,
                                                                        DocumentListener listener) {
    return options_.inner->addDocumentListener(path, std::move(listener));
}

ListenerRegistration AccessCheckedDocumentDatabase::addQueryListener(const Query& query, QueryListener listener) {
    if (!checking())
        return options_.inner->addQueryListener(query, std::move(listener));
    // The caller gets this token at once, while the real listener may start only after the check.
    // `started` is the empty slot that the check fills, and removing the token passes the removal
    // on to it.
    auto token = std::make_shared<ListenerRegistration::Token>();
    auto started = std::make_shared<ListenerRegistration>();
    token->onRemove = [started] { started->remove(); };
    auto inner = options_.inner;
    checkListing(query, [inner, query, listener = std::move(listener), token, started](std::optional<Error> refused) {
        // The registration may have ended during the check; then the wrapped listener is never
        // started.
        if (!token->active.load())
            return;
        if (refused) {
            // A refusal is the listener's one and only call. The error pointer refers to this
            // closure's argument, so it is valid only until the listener returns.
            token->active.store(false);
            if (listener)
                listener(nullptr, &*refused);
            return;
        }
        *started = inner->addQueryListener(query, [token, listener](const QuerySnapshot* snapshot, const Error* error) {
            // Tested for every event, so one that arrives after the token went inactive is
            // dropped.
            if (token->active.load() && listener)
                listener(snapshot, error);
        });
    });
    return ListenerRegistration(token);
}

void AccessCheckedDocumentDatabase::runTransaction(TransactionBody body,
                                                   std::function<void(DocumentResult<Json>)> completion) {
    if (!checking())
        return options_.inner->runTransaction(std::move(body), std::move(completion));
    auto policy = options_.policy;
    options_.inner->runTransaction(
        [body = std::move(body), policy, user = userId(), now = options_.now](Transaction& transaction)
            -> DocumentResult<Json> {
            // Made anew on each run, so a retry does not carry over writes recorded by the run
            // before.
            RecordingTransaction recording(transaction);
            DocumentResult<Json> outcome = body(recording);
            // A body that fails has only filled the recorder, so its writes are simply dropped.
            if (!outcome.ok())
                return outcome;
            if (recording.error)
                return *recording.error;
            // Gets the real transaction, not the recorder, which would refuse the policy's reads
            // once the body has written anything.
            if (auto error = checkAndWrite(transaction, recording.writes, user, *policy, timeNow(now)))
                return *error;
            // On success the caller receives the body's own result.
            return outcome;
        },
        std::move(completion));
}

}  // namespace velumbra
