#pragma once
// The chat's composer (a multi-line editor bound to the conversation's input, Return sends,
// Shift+Return breaks the line, a send button that turns into Stop while a request runs) and
// the starter block of four ready-made prompts shown while the conversation is fresh.

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QGridLayout;
class QLabel;

namespace velumbra {

class AppState;
class AssistantPromptButton;
class SceneChatViewModel;
class ThemedLabel;

// The editor: Return asks to send, Shift+Return inserts a newline; between 72 and 208 pixels
// high, taking the height of its text within those bounds.
class ChatInputEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kMinHeight = 72;
    static constexpr int kMaxHeight = 208;

    explicit ChatInputEditor(QWidget* parent = nullptr);
    // The height the text asks for, within the bounds.
    int idealHeight() const;
    QSize sizeHint() const override;

Q_SIGNALS:
    void submitRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The send or stop button: a 40-pixel rounded square.
class ChatSendButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ChatSendButton(QWidget* parent = nullptr);
    // While processing it stops; otherwise it sends, enabled only with text.
    void setMode(bool processing, bool hasText);
    bool isStop() const { return processing_; }
    QString symbol() const;
    QSize sizeHint() const override { return QSize(40, 40); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool processing_ = false;
    bool hasText_ = false;
};

class ChatComposerView : public QWidget {
    Q_OBJECT
public:
    ChatComposerView(std::shared_ptr<SceneChatViewModel> viewModel, QWidget* parent = nullptr);

    ChatInputEditor* editor() const { return editor_; }
    ChatSendButton* sendButton() const { return send_; }
    QLabel* placeholder() const { return placeholder_; }
    // Follows the view model's input and processing state.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void send();
    void press();
    void fitEditor();

    std::shared_ptr<SceneChatViewModel> viewModel_;
    QWidget* box_ = nullptr;
    ChatInputEditor* editor_ = nullptr;
    QLabel* placeholder_ = nullptr;
    ChatSendButton* send_ = nullptr;
    bool pushing_ = false;
};

struct StarterPrompt {
    const char* symbol;
    const char* title;
    const char* prompt;
};
// The four prompts, in their order.
const std::vector<StarterPrompt>& starterPrompts();

// The heading, the current show's name and the grid of prompt buttons.
class ChatStarterBlock : public QWidget {
    Q_OBJECT
public:
    ChatStarterBlock(AppState* state, std::shared_ptr<SceneChatViewModel> viewModel, QWidget* parent = nullptr);

    const std::vector<AssistantPromptButton*>& buttons() const { return buttons_; }
    QString showName() const;
    // Follows the show's name and the processing state.
    void refresh();

    int columns() const { return columns_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange(int columns);

    AppState* state_;
    std::shared_ptr<SceneChatViewModel> viewModel_;
    ThemedLabel* heading_ = nullptr;
    ThemedLabel* show_ = nullptr;
    std::vector<AssistantPromptButton*> buttons_;
    QGridLayout* grid_ = nullptr;
    int columns_ = 0;
};

}  // namespace velumbra
