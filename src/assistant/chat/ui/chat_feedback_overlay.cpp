#include "assistant/chat/ui/chat_feedback_overlay.h"

#include "platform/delayed_task_scheduler.h"
#include "state/scene_chat_view_model.h"

namespace velumbra {

struct ChatFeedbackOverlay::Private {
    std::shared_ptr<SceneChatViewModel> viewModel;
    std::shared_ptr<DelayedTaskScheduler> scheduler;
    QString comment;
};

ChatFeedbackOverlay::ChatFeedbackOverlay(std::shared_ptr<SceneChatViewModel> viewModel,
                                         std::shared_ptr<DelayedTaskScheduler> scheduler, QWidget* panel)
    : QWidget(panel), d_(std::make_unique<Private>()) {
    d_->viewModel = std::move(viewModel);
    d_->scheduler = std::move(scheduler);
    hide();
}

ChatFeedbackOverlay::~ChatFeedbackOverlay() = default;

void ChatFeedbackOverlay::open() {
    if (parentWidget()) setGeometry(parentWidget()->rect());
    show();
    raise();
}

QString ChatFeedbackOverlay::comment() const { return d_->comment; }

}  // namespace velumbra
