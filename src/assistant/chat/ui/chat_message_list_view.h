#pragma once
// The chat's scrolling conversation: the starter block while the conversation is fresh, then
// one row per message (bubble, scene badge, applied edits, warnings, Retry, fixture choice).
// Long messages fold to four lines; a change in the number of messages scrolls to the newest.

#include "assistant/chat/scene_chat_types.h"
#include "platform/delayed_task_scheduler.h"

#include <QImage>
#include <QPointer>
#include <QScrollArea>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace velumbra {

class AppState;
class AuthManager;
class ChatStarterBlock;
class ChatMessageListView;
class LoadingDotsView;
class SceneChatViewModel;

// More than this many user-perceived characters make a message long.
inline constexpr int kChatFoldGraphemes = 180;
inline constexpr int kChatFoldedLines = 4;

// The operator's picture in a 22-pixel circle, or "person.fill" when there is none.
class ChatAvatarView : public QWidget {
    Q_OBJECT
public:
    explicit ChatAvatarView(QWidget* parent = nullptr);
    // Loads the picture at `url` (none: the symbol).
    void setPhotoURL(const std::optional<QUrl>& url);
    bool hasPicture() const { return !picture_.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QUrl> url_;
    QImage picture_;
};

class ChatMessageRow : public QWidget {
    Q_OBJECT
public:
    // The list gives the folding set, the view model and the scheduler of the dots.
    ChatMessageRow(const SceneChatMessage& message, ChatMessageListView& list, QWidget* parent = nullptr);

    const QUuid& messageId() const { return message_.id; }
    const SceneChatMessage& message() const { return message_; }
    // Rebuilds when what the row shows of the message changed; otherwise updates Retry and
    // the status text in place.
    void setMessage(const SceneChatMessage& message);
    void refreshLive();

    // For tests and the panel's pictures.
    QLabel* textLabel() const { return text_; }
    QAbstractButton* foldButton() const { return fold_; }
    QAbstractButton* retryButton() const { return retry_; }
    QAbstractButton* undoButton() const { return undo_; }
    LoadingDotsView* dots() const { return dots_; }
    QLabel* statusLabel() const { return status_; }
    const std::vector<QAbstractButton*>& optionButtons() const { return options_; }
    ChatAvatarView* avatar() const { return avatar_; }
    bool isLong() const { return long_; }
    // Counts the changes of what the row holds (its builds and every new layout of its
    // parts), so a height measured before one is not used after it.
    int generation() const { return generation_; }
    bool isFolded() const;
    // Texts of the row's labels, top to bottom.
    QStringList texts() const;

protected:
    void enterEvent(QEnterEvent* event) override;
    bool event(QEvent* event) override;

private:
    void build();
    QWidget* buildTextBlock();

    SceneChatMessage message_;
    ChatMessageListView& list_;
    int generation_ = 0;
    bool long_ = false;
    bool builtExpanded_ = false;
    QLabel* text_ = nullptr;
    QAbstractButton* fold_ = nullptr;
    QAbstractButton* retry_ = nullptr;
    QAbstractButton* undo_ = nullptr;
    LoadingDotsView* dots_ = nullptr;
    QLabel* status_ = nullptr;
    ChatAvatarView* avatar_ = nullptr;
    std::vector<QAbstractButton*> options_;
};

// The list's content: the starter block and the rows, one under the other. Each row's height
// is measured again only when its width or its content changed, so a new message lays out
// only itself.
class ChatRowStack : public QWidget {
    Q_OBJECT
public:
    explicit ChatRowStack(QWidget* parent = nullptr) : QWidget(parent) {}
    void setItems(std::vector<QWidget*> items);
    // Places the items for `width`; returns the height they take.
    int arrange(int width);

protected:
    bool event(QEvent* event) override;

private:
    struct Measure {
        int width = -1;
        int generation = -1;
        int height = 0;
    };
    int heightOf(QWidget* item, int width);

    std::vector<QWidget*> items_;
    std::map<const QWidget*, Measure> measures_;
};

class ChatMessageListView : public QScrollArea {
    Q_OBJECT
public:
    ChatMessageListView(AppState* state, std::shared_ptr<SceneChatViewModel> viewModel,
                        std::shared_ptr<AuthManager> auth, std::shared_ptr<DelayedTaskScheduler> scheduler,
                        QWidget* parent = nullptr);

    // Follows the view model's messages, processing state and status text.
    void refresh();

    ChatStarterBlock* starterBlock() const { return starter_; }
    bool isStarterShown() const;
    const std::vector<ChatMessageRow*>& rows() const { return rows_; }
    ChatMessageRow* row(const QUuid& id) const;

    const QSet<QUuid>& expandedMessageIds() const { return expanded_; }
    void toggleExpanded(const QUuid& id);

    SceneChatViewModel* viewModel() const { return viewModel_.get(); }
    const std::shared_ptr<DelayedTaskScheduler>& scheduler() const { return scheduler_; }
    std::optional<QUrl> photoURL() const;

    // Where the last scroll to the newest row went (tests).
    int scrollTarget() const { return scrollTarget_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class ChatRowStack;
    void scrollToLast();
    // Sizes the content to the viewport's width and the rows' height; whatever moved the last
    // row's foot out of view while it was in view (the row itself, a row above, a smaller
    // view) scrolls it back.
    void layoutContent();
    void placeContent();
    // Whether the last row's foot is in the visible area, or will be once the running scroll
    // ends.
    bool lastFootInView() const;

    AppState* state_;
    std::shared_ptr<SceneChatViewModel> viewModel_;
    std::shared_ptr<AuthManager> auth_;
    std::shared_ptr<DelayedTaskScheduler> scheduler_;
    ChatRowStack* content_ = nullptr;
    ChatStarterBlock* starter_ = nullptr;
    std::vector<ChatMessageRow*> rows_;
    QSet<QUuid> expanded_;
    std::optional<std::size_t> seenCount_;
    int scrollTarget_ = -1;
    QPointer<QObject> scrolling_;
    // Whether the last row's foot was in view at the last layout or scroll.
    bool lastFootShown_ = false;
    // Set while the view resizes: the bar moves then without the operator.
    bool resizing_ = false;
};

}  // namespace velumbra
