#pragma once
// The chat panel's feedback overlay: a comment, Copy (the chat log to the clipboard) and Submit
// (a report to the cloud). It covers its parent, the panel, and keeps the comment when the
// backdrop closes it; Cancel forgets it.

#include <QWidget>

#include <memory>

class QAbstractButton;
class QPlainTextEdit;

namespace velumbra {

class DelayedTaskScheduler;
class SceneChatViewModel;

class ChatFeedbackOverlay : public QWidget {
    Q_OBJECT
public:
    // How long "Copied!" and "Submitted!" show.
    static constexpr double kConfirmationSeconds = 1.5;

    ChatFeedbackOverlay(std::shared_ptr<SceneChatViewModel> viewModel, std::shared_ptr<DelayedTaskScheduler> scheduler,
                        QWidget* panel);
    ~ChatFeedbackOverlay() override;

    // Shows the overlay over the whole panel, with the comment it kept.
    void open();
    bool isOpen() const { return isVisible(); }
    QString comment() const;

    // The parts a person uses (for tests).
    QWidget* card() const;
    QPlainTextEdit* commentEditor() const;
    QAbstractButton* cancelButton() const;
    QAbstractButton* copyButton() const;
    QAbstractButton* submitButton() const;
    bool isShowingCopiedConfirmation() const;
    bool isShowingSubmittedConfirmation() const;
    bool isSubmitting() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void copyLog();
    void submit();
    void setSubmitting(bool submitting);

    struct Private;
    std::unique_ptr<Private> d_;
};

}  // namespace velumbra
