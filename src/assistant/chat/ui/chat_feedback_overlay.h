#pragma once
// The chat panel's feedback overlay: a comment, Copy (the chat log to the clipboard) and Submit
// (a report to the cloud). It covers its parent, the panel, and keeps the comment when the
// backdrop closes it; Cancel forgets it.

#include <QWidget>

#include <memory>

namespace velumbra {

class DelayedTaskScheduler;
class SceneChatViewModel;

class ChatFeedbackOverlay : public QWidget {
    Q_OBJECT
public:
    ChatFeedbackOverlay(std::shared_ptr<SceneChatViewModel> viewModel, std::shared_ptr<DelayedTaskScheduler> scheduler,
                        QWidget* panel);
    ~ChatFeedbackOverlay() override;

    // Shows the overlay over the whole panel, with the comment it kept.
    void open();
    bool isOpen() const { return isVisible(); }
    QString comment() const;

private:
    struct Private;
    std::unique_ptr<Private> d_;
};

}  // namespace velumbra
