// Feedback reports of a conversation.
#include "state/scene_chat_view_model.h"

#include <QTimer>

namespace velumbra {

// Not yet wired to the document database and blob storage: nothing is filed.
void SceneChatViewModel::submitFeedback(const std::string&, std::function<void(FeedbackResult)> done) {
    QTimer::singleShot(0, this, [done = std::move(done)] {
        if (done) done(FeedbackResult::notSubmitted);
    });
}

std::string SceneChatViewModel::exportFeedbackJSON(const std::string&) const {
    return R"({"error": "Failed to serialize feedback"})";
}

}  // namespace velumbra
