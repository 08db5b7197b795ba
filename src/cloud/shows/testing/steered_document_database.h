#pragma once
// Tests only: a document database that forwards to a real one and lets the test fail chosen
// operations, hold reads until released, and see the queries asked.

#include "platform/document_database.h"

#include <QCoreApplication>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velumbra::testing {

class SteeredDocumentDatabase final : public DocumentDatabase {
public:
    explicit SteeredDocumentDatabase(std::shared_ptr<DocumentDatabase> inner) : inner_(std::move(inner)) {}

    // Asked before each operation ("set", "update", "delete", "add", "get", "query", "listen")
    // with its path; an error fails the operation later on the main thread, and nothing reaches
    // the inner database (a refused listener hears only that error).
    std::function<std::optional<DocumentDatabaseError>(const std::string& operation, const std::string& path)> fail;
    // Single reads whose path this accepts wait until `releaseHeld()`; so does a document listener
    // it accepts that `fail` answers `unavailable`.
    std::function<bool(const std::string& path)> hold;
    // The queries read so far.
    std::vector<Query> queries;

    void releaseHeld() {
        auto held = std::move(held_);
        held_.clear();
        for (auto& run : held)
            run();
    }

    void setData(const DocumentPath& path, Json data, SetOptions options, WriteCompletion completion) override {
        if (failWrite("set", path.toString(), completion))
            return;
        inner_->setData(path, std::move(data), options, std::move(completion));
    }
    void updateData(const DocumentPath& path, Json fields, WriteCompletion completion) override {
        if (failWrite("update", path.toString(), completion))
            return;
        inner_->updateData(path, std::move(fields), std::move(completion));
    }
    void deleteDocument(const DocumentPath& path, WriteCompletion completion) override {
        if (failWrite("delete", path.toString(), completion))
            return;
        inner_->deleteDocument(path, std::move(completion));
    }
    void addDocument(const CollectionPath& collection, Json data,
                     std::function<void(DocumentResult<DocumentPath>)> completion) override {
        if (auto error = check("add", collection.toString())) {
            later([completion, e = *error] {
                if (completion)
                    completion(e);
            });
            return;
        }
        inner_->addDocument(collection, std::move(data), std::move(completion));
    }
    void getDocument(const DocumentPath& path, std::function<void(DocumentResult<DocumentSnapshot>)> completion) override {
        auto run = [this, path, completion] {
            if (auto error = check("get", path.toString())) {
                later([completion, e = *error] { completion(e); });
                return;
            }
            inner_->getDocument(path, completion);
        };
        if (hold && hold(path.toString()))
            held_.push_back(run);
        else
            run();
    }
    void getDocuments(const Query& query, std::function<void(DocumentResult<QuerySnapshot>)> completion) override {
        queries.push_back(query);
        if (auto error = check("query", query.collection().toString())) {
            later([completion, e = *error] { completion(e); });
            return;
        }
        inner_->getDocuments(query, std::move(completion));
    }
    ListenerRegistration addDocumentListener(const DocumentPath& path, DocumentListener listener) override {
        if (auto error = check("listen", path.toString())) {
            later([listener, e = *error] { listener(nullptr, &e); });
            // A cloud out of reach leaves the listener waiting, as the cloud database's does: a
            // held one is attached on releaseHeld() and delivers then.
            if (error->code == DocumentDatabaseErrorCode::unavailable && hold && hold(path.toString()))
                held_.push_back([this, path, listener] { attachedLate_.push_back(inner_->addDocumentListener(path, listener)); });
            return {};
        }
        return inner_->addDocumentListener(path, std::move(listener));
    }
    ListenerRegistration addQueryListener(const Query& query, QueryListener listener) override {
        if (auto error = check("listen", query.collection().toString())) {
            later([listener, e = *error] { listener(nullptr, &e); });
            return {};
        }
        return inner_->addQueryListener(query, std::move(listener));
    }
    void runTransaction(TransactionBody body, std::function<void(DocumentResult<Json>)> completion) override {
        inner_->runTransaction(std::move(body), std::move(completion));
    }

private:
    std::optional<DocumentDatabaseError> check(const std::string& operation, const std::string& path) {
        return fail ? fail(operation, path) : std::nullopt;
    }
    bool failWrite(const std::string& operation, const std::string& path, const WriteCompletion& completion) {
        auto error = check(operation, path);
        if (!error)
            return false;
        later([completion, e = *error] {
            if (completion)
                completion(e);
        });
        return true;
    }
    static void later(std::function<void()> run);

    std::shared_ptr<DocumentDatabase> inner_;
    std::vector<std::function<void()>> held_;
    std::vector<ListenerRegistration> attachedLate_;
};

inline void SteeredDocumentDatabase::later(std::function<void()> run) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(run), Qt::QueuedConnection);
}

}  // namespace velumbra::testing
