// Feedback reports of a conversation: the metadata document "chatFeedback/<id>", then the report
// in blob storage, then the document's "storageURL"; and the chat log the overlay copies.
#include "state/scene_chat_view_model.h"

#include "assistant/chat/prompt_template.h"
#include "assistant/chat/scene_chat_client.h"
#include "model/stage_configuration.h"
#include "platform/auth_client.h"
#include "platform/blob_storage.h"
#include "platform/document_database.h"
#include "platform/log.h"
#include "platform/main_thread.h"
#include "stage/visualization/visualization_engine.h"
#include "stage/visualization/visualization_snapshot.h"
#include "state/app_state.h"

#include <QDateTime>
#include <QPointer>

namespace velumbra {
namespace {

const Logger& feedbackLog() {
    static const Logger log("com.velumbra", "SceneChatVM");
    return log;
}

QString feedbackText(const std::string& text) { return QString::fromStdString(text); }

// Internet date-time in UTC to the second ("2026-03-01T12:00:00Z").
std::string isoSeconds(const Timestamp& timestamp) {
    // Qt::UTC is what puts the "Z" at the end; a local date-time would be written without any
    // offset.
    return QDateTime::fromSecsSinceEpoch(timestamp.seconds, Qt::UTC).toString(Qt::ISODate).toStdString();
}

// The show id names one folder of the storage path: a "/" would file the report elsewhere and
// "." or ".." would climb out of "chatFeedback/".
bool isSinglePathSegment(const std::string& id) {
    // Dots matter only as the whole id: ".." is refused, while "..a" passes. "a/b" fails on the
    // slash.
    return !id.empty() && id.find('/') == std::string::npos && id != "." && id != "..";
}

// An empty callback is allowed and the result is then dropped. The callback is copied into the
// queued call, so it reaches the main thread from whichever thread a storage or database answer
// arrives on.
void finishFeedback(const std::function<void(SceneChatViewModel::FeedbackResult)>& done,
                    SceneChatViewModel::FeedbackResult result) {
    if (done)
        runOnMainThread([done, result] { done(result); });
}

// What one submission carries between its waits.
struct FeedbackSubmission {
    std::function<void(SceneChatViewModel::FeedbackResult)> done;
    std::string feedbackId;
    std::string comment;
    // Taken once, so the document (as a Timestamp) and the report (as ISO text) carry the same
    // moment.
    Timestamp timestamp;
    std::string userId;
    std::string showId;
    std::string showName;
    std::string promptVersion;
    std::string model;
    std::int64_t messageCount = 0;
    std::int64_t actionCount = 0;
    // Goes into the metadata document before the upload starts, so it can name a report that never
    // arrived; "storageURL" is the sign that one did.
    std::string storagePath;
    DocumentPath documentPath;
};

// The fields the metadata document and the uploaded report both carry.
void addSharedFeedbackFields(Json& into, const FeedbackSubmission& submission) {
    // The timestamp is left to the callers because each writes it in another form.
    into["userId"] = submission.userId;
    into["showId"] = submission.showId;
    into["showName"] = submission.showName;
    into["promptVersion"] = submission.promptVersion;
    into["model"] = submission.model;
    into["userComment"] = submission.comment;
    into["messageCount"] = submission.messageCount;
    into["actionCount"] = submission.actionCount;
    into["source"] = "flagged";
}

// Builds the report from the conversation as it is now, uploads it and records its URL.
void uploadFeedbackReport(const SceneChatViewModel& vm, const std::shared_ptr<FeedbackSubmission>& submission) {
    using FeedbackResult = SceneChatViewModel::FeedbackResult;
    // The conversation is read only in this synchronous part. The callbacks below hold the
    // submission and not vm, so closing the conversation during the upload does not disturb them.
    const SceneConfig& config = vm.config();
    Json report = Json::object();
    addSharedFeedbackFields(report, *submission);
    report["feedbackId"] = submission->feedbackId;
    report["timestamp"] = isoSeconds(submission->timestamp);
    report["sessionId"] = vm.sessionId();
    report["linkedTurnId"] = vm.lastAutoLoggedTurnId().value_or("");
    report["sceneName"] = config.name;
    report["fixtureSlotCount"] = std::int64_t(config.fixtures.size());
    report["stepCount"] = std::int64_t(config.steps.size());
    // Read now, while messageCount dates from submitFeedback: a message added during the waits
    // gives, say, 5 entries here beside a count of 4.
    report["visibleMessages"] = vm.messagesJSON();
    report["sceneConfig"] = vm.configJSONObject();
    report["showFixtures"] = vm.showFixturesJSON();
    report["activeDMXChannels"] = vm.liveChannelValuesJSON();
    report["fixturePositions"] = vm.fixturePositionsJSON();
    if (const SceneChatClient* client = vm.chatClient())
        report["rawOpenAIMessages"] = Json(client->messages());
    if (AppState* state = vm.appState()) {
        if (const auto& snapshot = state->visualizationEngine().currentSnapshot()) {
            try {
                // The dump throws on text that is not valid UTF-8. Doing it here, inside its own
                // try, costs the report this one field; otherwise the dump of the whole report
                // would fail.
                report["fixtureVisualizationStates"] = Json::parse(Json(*snapshot).dump());
            } catch (const std::exception&) {
                // Left out, as when there is no snapshot yet.
            }
        }
    }

    // nlohmann's objects keep their keys sorted, so "actionCount" comes first.
    std::string body;
    try {
        body = report.dump();
    } catch (const std::exception&) {
        feedbackLog().error("[SceneChatVM] Failed to serialize feedback payload");
        finishFeedback(submission->done, FeedbackResult::notSubmitted);
        return;
    }

    // Shared by the three steps that can fail from here on: the upload, the URL request and the
    // document update. The metadata document exists by then, hence metadataOnly.
    const auto storageFailed = [submission](const std::string& message) {
        feedbackLog().error(QStringLiteral("[SceneChatVM] Storage upload failed, returning metadata-only success: %1")
                                .arg(feedbackText(message)));
        finishFeedback(submission->done, FeedbackResult::metadataOnly);
    };
    const auto storage = BlobStorage::shared();
    const StorageReference reference = storage->reference(submission->storagePath);
    storage->upload(
        reference, QByteArray::fromStdString(body), QStringLiteral("application/json"),
        [storage, reference, submission, storageFailed](const std::optional<BlobStorageError>& uploadError) {
            if (uploadError) {
                storageFailed(uploadError->message);
                return;
            }
            storage->downloadUrl(reference, [submission, storageFailed](std::optional<QUrl> url,
                                                                         std::optional<BlobStorageError> urlError) {
                // A missing URL without an error counts as a failure too, so url is set whenever
                // the update below reads it.
                if (urlError || !url) {
                    storageFailed(urlError ? urlError->message : "no download URL");
                    return;
                }
                // Written last, so a document with a "storageURL" has its report in storage.
                // FullyEncoded keeps percent escapes such as "%20" as they are, where Qt's default
                // form may decode them.
                DocumentDatabase::shared()->updateData(
                    submission->documentPath, Json{{"storageURL", url->toString(QUrl::FullyEncoded).toStdString()}},
                    [submission, storageFailed](const std::optional<DocumentDatabaseError>& updateError) {
                        if (updateError) {
                            storageFailed(updateError->message);
                            return;
                        }
                        feedbackLog().info(QStringLiteral("[SceneChatVM] Feedback submitted: %1")
                                               .arg(feedbackText(submission->feedbackId)));
                        finishFeedback(submission->done, FeedbackResult::submitted);
                    });
            });
        });
}

}  // namespace

// Checks the show and the user at once, then runs as a chain of callbacks: token refresh,
// writeMetadata on the main thread, the document write, uploadFeedbackReport. The document goes
// first so that a storage failure still leaves a record of the feedback.
void SceneChatViewModel::submitFeedback(const std::string& comment, std::function<void(FeedbackResult)> done) {
    AppState* state = appState_.data();
    // A missing app state gives no show, so it ends in the same refusal as having none open.
    const std::optional<CurrentShow> show = state ? state->showManager().currentShow() : std::nullopt;
    if (!show || show->id.empty()) {
        feedbackLog().error("[SceneChatVM] Cannot submit feedback: no active show");
        finishFeedback(done, FeedbackResult::notSubmitted);
        return;
    }
    // Must come before the storage path is built from the id. The id is escaped for the log so
    // that a line break in it cannot split the entry.
    if (!isSinglePathSegment(show->id)) {
        feedbackLog().error(QStringLiteral("[SceneChatVM] Cannot submit feedback: the show id \"%1\" is not one path segment")
                                .arg(QString::fromStdString(escapeControlCharacters(show->id))));
        finishFeedback(done, FeedbackResult::notSubmitted);
        return;
    }

    auto submission = std::make_shared<FeedbackSubmission>();
    // done is moved from here on; every later exit has to use submission->done.
    submission->done = std::move(done);
    submission->feedbackId = newUUIDString();

    const auto auth = AuthClient::shared();
    // A missing client is treated as a missing user. Past the check below auth is therefore not
    // null, which the getIdToken call at the end relies on.
    const std::optional<AuthUser> user = auth ? auth->currentUser() : std::nullopt;
    if (!user) {
        feedbackLog().error("[SceneChatVM] Cannot submit feedback: the authentication client has no current user");
        finishFeedback(submission->done, FeedbackResult::notSubmitted);
        return;
    }

    // Everything but the scene's name, the session and the linked turn is taken before the first wait.
    submission->comment = comment;
    submission->timestamp = Timestamp::now();
    submission->userId = user->uid;
    submission->showId = show->id;
    submission->showName = show->name;
    submission->messageCount = std::int64_t(messages_.size());
    // Sums over all messages: three messages with 2, 0 and 3 applied actions give actionCount 5
    // and messageCount 3.
    for (const auto& message : messages_)
        submission->actionCount += std::int64_t(message.appliedActions.size());
    submission->model = chatClient_ ? chatClient_->model() : "unknown";
    submission->promptVersion = PromptTemplateLoader::currentTemplate().version;
    // For show "s1" and feedback id "f1" the report goes to "chatFeedback/s1/f1.json" and the
    // document to "chatFeedback/f1": the same id ties the two together, but only the report is
    // filed by show.
    submission->storagePath = "chatFeedback/" + show->id + "/" + submission->feedbackId + ".json";
    submission->documentPath = DocumentPath::fromString("chatFeedback/" + submission->feedbackId);

    // The conversation may be destroyed during any wait, so the callbacks hold this guarded
    // pointer and test it before each use instead of capturing this.
    QPointer<SceneChatViewModel> self(this);
    const auto writeMetadata = [self, submission] {
        if (!self) {
            feedbackLog().error("[SceneChatVM] Cannot submit feedback: the conversation was closed");
            finishFeedback(submission->done, FeedbackResult::notSubmitted);
            return;
        }
        Json document = Json::object();
        addSharedFeedbackFields(document, *submission);
        document["timestamp"] = submission->timestamp;
        // Read after the token wait, so a rename in the meantime shows here; the report reads the
        // name once more and may differ again.
        document["sceneName"] = self->config_.name;
        document["status"] = "new";
        document["storagePath"] = submission->storagePath;
        document["sessionId"] = self->sessionId_;
        document["linkedTurnId"] = self->lastAutoLoggedTurnId_.value_or("");
        DocumentDatabase::shared()->setData(
            submission->documentPath, std::move(document),
            [self, submission](const std::optional<DocumentDatabaseError>& error) {
                // Without the document nothing is uploaded, so no report is left in storage that
                // no document points to.
                if (error) {
                    feedbackLog().error(QStringLiteral("[SceneChatVM] Failed to write feedback metadata: %1")
                                            .arg(feedbackText(error->message)));
                    finishFeedback(submission->done, FeedbackResult::notSubmitted);
                    return;
                }
                // Tested again because the write was another wait. The document stays, without a
                // "storageURL", so the result is metadataOnly and not notSubmitted.
                if (!self) {
                    feedbackLog().error(
                        "[SceneChatVM] Storage upload failed, returning metadata-only success: the conversation was "
                        "closed");
                    finishFeedback(submission->done, FeedbackResult::metadataOnly);
                    return;
                }
                uploadFeedbackReport(*self, submission);
            });
    };
    // A fresh token first, so the writes do not stall on an expired one; failing is harmless.
    auth->getIdToken(true, [writeMetadata](const std::optional<std::string>&, const std::optional<AuthClientError>&) {
        // The token callback may come on another thread, while writeMetadata reads the
        // conversation's members, which belong to the main thread.
        runOnMainThread(writeMetadata);
    });
}

// Works synchronously and needs neither an open show nor a user. It sends nothing: the caller gets
// the text.
std::string SceneChatViewModel::exportFeedbackJSON(const std::string& feedback) const {
    try {
        Json log = Json::object();
        log["timestamp"] = isoSeconds(Timestamp::now());
        log["feedback"] = feedback;
        log["promptVersion"] = PromptTemplateLoader::currentTemplate().version;
        log["visibleMessages"] = messagesJSON();
        log["sceneConfig"] = configJSONObject();
        log["showFixtures"] = showFixturesJSON();
        // Without a client both keys are left out, whereas a submission writes the model as
        // "unknown".
        if (chatClient_) {
            log["rawOpenAIMessages"] = Json(chatClient_->messages());
            log["model"] = chatClient_->model();
        }
        return log.dump(2);
    } catch (const std::exception&) {
        // Still valid JSON, so a caller can parse the result either way but has to look for
        // "error".
        return R"({"error": "Failed to serialize feedback"})";
    }
}

}  // namespace velumbra
