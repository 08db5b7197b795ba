#pragma once
// The assistant column's panel: the header (tile, title, status line, scene and chat buttons),
// the key banner while no OpenAI key is set, the message list, a divider and the composer. It
// shows one conversation and changes it only through the view model's operations.

#include "ui/view_factories.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAbstractButton;
class QLabel;

namespace velumbra {

class AppState;
class AuthManager;
class ChatComposerView;
class ChatFeedbackOverlay;
class ChatMessageListView;
class ChatSymbol;
class SceneChatViewModel;
class ThemedLabel;

class SceneChatPanelView : public QWidget {
    Q_OBJECT
public:
    using KeySource = std::function<std::optional<std::string>()>;

    // `openAIKey` is read at every redraw of the header and the banner (the keyring's key when
    // empty); `auth` gives the operator's picture (none: the symbol).
    SceneChatPanelView(AppState& state, std::shared_ptr<SceneChatViewModel> viewModel, ChatPanelActions actions,
                       std::shared_ptr<AuthManager> auth = nullptr, KeySource openAIKey = {}, QWidget* parent = nullptr);
    ~SceneChatPanelView() override;

    const std::shared_ptr<SceneChatViewModel>& viewModel() const { return viewModel_; }
    // The header button with that help text ("New Chat", ...), or null.
    QAbstractButton* headerButton(const QString& help) const;
    // Help texts of the header buttons on screen, left to right.
    QStringList shownHeaderButtons() const;
    QString statusWord() const;
    QString statusShowName() const;
    // The status dot's colour right now.
    QColor statusDotColor() const;
    QAbstractButton* keyBanner() const { return banner_; }
    bool isKeyBannerShown() const;
    ChatMessageListView* messageList() const { return list_; }
    ChatComposerView* composer() const { return composer_; }
    ChatFeedbackOverlay* feedbackOverlay() const { return feedback_; }

    // Follows the view model, the selection and the show.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refreshHeader();
    void openSceneEditor();
    void openFeedback();

    AppState& state_;
    std::shared_ptr<SceneChatViewModel> viewModel_;
    ChatPanelActions actions_;
    std::shared_ptr<AuthManager> auth_;
    KeySource openAIKey_;
    QList<QAbstractButton*> headerButtons_;
    QLabel* showName_ = nullptr;
    QWidget* dot_ = nullptr;
    ThemedLabel* status_ = nullptr;
    QAbstractButton* banner_ = nullptr;
    QWidget* bannerDivider_ = nullptr;
    ChatMessageListView* list_ = nullptr;
    ChatComposerView* composer_ = nullptr;
    ChatFeedbackOverlay* feedback_ = nullptr;
};

}  // namespace velumbra
