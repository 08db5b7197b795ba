/*
 * Builds the assistant panel as a vertical stack of header, key banner, message list and composer,
 * and keeps them in step with the application's state. A change in the view model refreshes the
 * list, the composer and the header; changes of selection, stored key or current show refresh the
 * header alone or with the starter block. The header keeps no state of its own: refreshHeader
 * works everything out again from the sources, so it can be called at any time once the
 * constructor has built the widgets. The registration at the end makes the panel available through
 * the view factories.
 */
#include "assistant/chat/ui/scene_chat_panel_view.h"

#include "assistant/chat/api_key_manager.h"
#include "assistant/chat/ui/chat_composer_view.h"
#include "assistant/chat/ui/chat_feedback_overlay.h"
#include "assistant/chat/ui/chat_message_list_view.h"
#include "assistant/chat/ui/chat_ui_parts.h"
#include "cloud/auth/auth_manager.h"
#include "platform/app_notifications.h"
#include "state/app_state.h"
#include "state/navigation.h"
#include "state/scene_chat_view_model.h"
#include "state/selection_manager.h"
#include "ui/theme.h"
#include "ui/themed_label.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace velumbra {

namespace {

// The status line's 5-pixel dot.
class StatusDotView : public QWidget {
public:
    explicit StatusDotView(QWidget* parent) : QWidget(parent) { setFixedSize(5, 5); }
    // Read at paint time, so whoever changes it must also call update().
    ColorToken token = ColorToken::success;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(themeColor(token));
        painter.drawEllipse(QRectF(rect()));
    }
};

// Makes a 32-pixel square button. The help text serves as tooltip and accessible name, and
// headerButton later finds the button by that tooltip.
QAbstractButton* headerTile(const QString& symbol, const QString& help, QWidget* parent) {
    auto* button = new ChatFrameButton({ChatColor{ColorToken::surface}, ChatColor{ColorToken::borderSubtle}, 6}, parent);
    button->setFixedSize(32, 32);
    button->setToolTip(help);
    button->setAccessibleName(help);
    auto* layout = new QHBoxLayout(button);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* icon = new ChatSymbol(symbol, 12, {ColorToken::textSecondary}, 32, button);
    // The icon fills the whole tile, so without this it would take the clicks meant for the
    // button.
    ChatFrameButton::passClicks(icon);
    layout->addWidget(icon, 0, Qt::AlignCenter);
    return button;
}

bool isSceneEditorOpen(AppState& state) {
    // With nothing open at level two there is no value to look into, and the answer is false.
    const auto& levelTwo = state.selectionManager().activeLevelTwo();
    return levelTwo && std::holds_alternative<LevelTwoContent::SceneEditor>(levelTwo->value);
}

}  // namespace

// An empty openAIKey falls back to the stored key of APIKeyManager; passing another source lets a
// caller decide whether the panel sees a key. The source is kept as a function and asked again at
// each header refresh, so the panel never holds a copy of the key.
SceneChatPanelView::SceneChatPanelView(AppState& state, std::shared_ptr<SceneChatViewModel> viewModel,
                                       ChatPanelActions actions, std::shared_ptr<AuthManager> auth, KeySource openAIKey,
                                       QWidget* parent)
    : QWidget(parent),
      state_(state),
      viewModel_(std::move(viewModel)),
      actions_(std::move(actions)),
      auth_(std::move(auth)),
      openAIKey_(openAIKey ? std::move(openAIKey) : KeySource([] { return APIKeyManager::openAIKey(); })) {
    setObjectName(QStringLiteral("sceneChatPanel"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    // Header.
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(24, 16, 24, 16);
    row->setSpacing(12);
    auto* tile = new ChatFrame({ChatColor{ColorToken::accent}, std::nullopt, 8}, header);
    tile->setFixedSize(36, 36);
    auto* tileLayout = new QHBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    // A colour without a token is white, which sets the symbol off against the accent tile.
    tileLayout->addWidget(new ChatSymbol(QStringLiteral("sparkles"), 15, {std::nullopt}, 36, tile), 0, Qt::AlignCenter);
    row->addWidget(tile, 0, Qt::AlignVCenter);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(new ThemedLabel(QStringLiteral("Assistant"), kChatHeadingFont, ColorToken::textPrimary, header));
    auto* statusLine = new QHBoxLayout;
    statusLine->setSpacing(6);
    auto* showName = new ThemedLabel(QString(), FontToken::caption, ColorToken::textTertiary, header);
    showName_ = showName;
    showName_->setObjectName(QStringLiteral("chatStatusShowName"));
    // One line, however long the name: it gives way, ending in "…", rather than widening the header.
    showName->setElided(true);
    statusLine->addWidget(showName_);
    dot_ = new StatusDotView(header);
    statusLine->addWidget(dot_, 0, Qt::AlignVCenter);
    status_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::textTertiary, header);
    status_->setObjectName(QStringLiteral("chatStatusWord"));
    statusLine->addWidget(status_);
    statusLine->addStretch(1);
    titles->addLayout(statusLine);
    // The titles take the spare width, which pushes the buttons to the right edge.
    row->addLayout(titles, 1);

    struct HeaderButtonEntry {
        const char* symbol;
        const char* help;
        std::function<void()> action;
    };
    // The order is both the order on screen and a contract with refreshHeader, which shows and
    // hides the first two by index. A new entry belongs after them, or those indexes must change
    // too. The two panel actions may be unset, hence the checks before the calls.
    const std::vector<HeaderButtonEntry> entries{
        {"square.and.arrow.down", "Save as Scene", [this] { viewModel_->saveAsScene(); }},
        {"pencil.and.list.clipboard", "Open Scene Editor", [this] { openSceneEditor(); }},
        {"plus.message", "New Chat", [this] { if (actions_.onNewChat) actions_.onNewChat(); }},
        {"flag", "Report Feedback", [this] { openFeedback(); }},
        {"xmark", "Hide Assistant", [this] { if (actions_.onClose) actions_.onClose(); }},
    };
    for (const HeaderButtonEntry& entry : entries) {
        QAbstractButton* button = headerTile(QString::fromUtf8(entry.symbol), QString::fromUtf8(entry.help), header);
        connect(button, &QAbstractButton::clicked, this, entry.action);
        headerButtons_ << button;
        row->addWidget(button, 0, Qt::AlignVCenter);
    }
    stack->addWidget(header);

    // Key banner, then its divider.
    auto* banner = new ChatFrameButton({ChatColor{ColorToken::warning, 0.08}, std::nullopt, 0}, this);
    banner->setObjectName(QStringLiteral("chatKeyBanner"));
    banner->setToolTip(QStringLiteral("Open Settings to add an OpenAI API key"));
    auto* bannerRow = new QHBoxLayout(banner);
    bannerRow->setContentsMargins(12, 8, 12, 8);
    bannerRow->setSpacing(8);
    auto* warning = new ChatSymbol(QStringLiteral("exclamationmark.triangle.fill"), 12, {ColorToken::warning}, 0, banner);
    ChatFrameButton::passClicks(warning);
    bannerRow->addWidget(warning, 0, Qt::AlignVCenter);
    auto* bannerTexts = new QVBoxLayout;
    bannerTexts->setSpacing(2);
    for (auto [text, color] : {std::pair{"AI assistant unavailable", ColorToken::textPrimary},
                               std::pair{"Add an OpenAI key in Settings to enable the chat.", ColorToken::textSecondary}}) {
        auto* label = new ThemedLabel(QString::fromUtf8(text), FontToken::caption, color, banner);
        ChatFrameButton::passClicks(label);
        bannerTexts->addWidget(label);
    }
    bannerRow->addLayout(bannerTexts, 1);
    auto* chevron = new ChatSymbol(QStringLiteral("chevron.right"), 10, {ColorToken::textTertiary}, 0, banner);
    ChatFrameButton::passClicks(chevron);
    bannerRow->addWidget(chevron, 0, Qt::AlignVCenter);
    // The banner only posts a request; opening Settings is left to whoever listens for it.
    connect(banner, &QAbstractButton::clicked, this,
            [] { AppNotifications::shared().post(AppNotifications::openSettingsRequested); });
    banner_ = banner;
    stack->addWidget(banner);
    // Kept as a member because it has to vanish with the banner, unlike the divider above the
    // composer, which stays.
    bannerDivider_ = new Divider(this);
    stack->addWidget(bannerDivider_);

    list_ = new ChatMessageListView(&state_, viewModel_, auth_, state_.scheduler(), this);
    list_->setObjectName(QStringLiteral("chatMessageList"));
    // The stretch gives the list the height that the other parts leave over.
    stack->addWidget(list_, 1);
    stack->addWidget(new Divider(this));
    composer_ = new ChatComposerView(viewModel_, this);
    composer_->setObjectName(QStringLiteral("chatComposer"));
    stack->addWidget(composer_);

    // Using the panel as context ends these connections when it is destroyed, even if the shared
    // view model lives on.
    connect(viewModel_.get(), &SceneChatViewModel::changed, this, [this] {
        list_->refresh();
        composer_->refresh();
        refreshHeader();
    });
    // Opening or closing the scene editor changes which header buttons apply.
    connect(&state_.selectionManager(), &SelectionManager::changed, this, &SceneChatPanelView::refreshHeader);
    // A key saved or cleared (Settings, the bridge) shows in the header and the banner at once.
    connect(&APIKeyManager::notifier(), &APIKeyNotifier::keysChanged, this, &SceneChatPanelView::refreshHeader);
    connect(&state_.showManager(), &ShowService::currentShowChanged, this, [this] {
        refreshHeader();
        list_->starterBlock()->refresh();
    });
    // The signals report later changes only, so the first state has to be read here.
    refresh();
}

SceneChatPanelView::~SceneChatPanelView() = default;

void SceneChatPanelView::refresh() {
    list_->refresh();
    composer_->refresh();
    refreshHeader();
}

void SceneChatPanelView::refreshHeader() {
    // A missing key outranks running work: with no key while processing, the dot has the warning
    // colour and the word is "Needs key". With a key, processing gives "Working" and otherwise
    // "Ready".
    const bool hasKey = openAIKey_().has_value();
    const bool processing = viewModel_->isProcessing();
    const auto& show = state_.showManager().currentShow();
    const QString name = show ? QString::fromStdString(show->name) : QStringLiteral("Show");
    // This runs on every view model change, so an unchanged name is left alone.
    if (showName_->text() != name)
        showName_->setText(name);
    // The cast is unchecked: dot_ must hold the StatusDotView made in the constructor.
    auto* dot = static_cast<StatusDotView*>(dot_);
    dot->token = !hasKey ? ColorToken::warning : processing ? ColorToken::accent : ColorToken::success;
    dot->update();
    status_->setText(!hasKey ? QStringLiteral("Needs key") : processing ? QStringLiteral("Working") : QStringLiteral("Ready"));

    const bool editorOpen = isSceneEditorOpen(state_);
    // Saving is offered only when there is scene content, no reply is being worked on and the
    // editor is closed. The editor button depends on the last of these alone.
    headerButtons_[0]->setVisible(!editorOpen && viewModel_->hasSceneContent() && !processing);
    headerButtons_[1]->setVisible(!editorOpen);
    banner_->setVisible(!hasKey);
    bannerDivider_->setVisible(!hasKey);
}

// Matches the whole tooltip, case included, and returns null when no button has it.
QAbstractButton* SceneChatPanelView::headerButton(const QString& help) const {
    for (QAbstractButton* button : headerButtons_)
        if (button->toolTip() == help)
            return button;
    return nullptr;
}

QStringList SceneChatPanelView::shownHeaderButtons() const {
    QStringList out;
    for (QAbstractButton* button : headerButtons_)
        if (button->isVisibleTo(this))
            out << button->toolTip();
    return out;
}

QString SceneChatPanelView::statusWord() const { return status_->text(); }
QString SceneChatPanelView::statusShowName() const { return showName_->text(); }
// The token is resolved at the call, so the colour follows the current appearance.
QColor SceneChatPanelView::statusDotColor() const { return themeColor(static_cast<StatusDotView*>(dot_)->token); }
bool SceneChatPanelView::isKeyBannerShown() const { return banner_->isVisibleTo(this); }

void SceneChatPanelView::openSceneEditor() {
    // The drawer hands the editor this conversation, so a program not yet stored opens too.
    state_.selectionManager().setActiveSection(SidebarSection::scenes);
    // The program is named by the id in the view model's config, after the section has switched to
    // scenes.
    state_.selectionManager().openLevelTwo(LevelTwoContent::sceneEditor(viewModel_->config().id));
}

void SceneChatPanelView::openFeedback() {
    // The overlay is made at the first request and kept, so a panel whose feedback is never opened
    // doesn't build one.
    if (!feedback_)
        feedback_ = new ChatFeedbackOverlay(viewModel_, state_.scheduler(), this);
    feedback_->open();
}

void SceneChatPanelView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The children leave gaps and have see-through parts, so the panel fills its own background
    // first.
    painter.fillRect(rect(), themeColor(ColorToken::background));
}

void SceneChatPanelView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A key source passed in by a caller need not raise keysChanged, so the header is read afresh
    // whenever the panel appears.
    refreshHeader();
}

}  // namespace velumbra

VELUMBRA_REGISTER_VIEWS([](velumbra::ViewFactories& f) {
    f.registerChatPanel([](velumbra::AppState& state, std::shared_ptr<velumbra::SceneChatViewModel> viewModel,
                           velumbra::ChatPanelActions actions, QWidget* parent) -> QWidget* {
        // The empty braces pass no key source, which selects the stored key. The shared
        // AuthManager is fetched when a panel is made, not at registration.
        return new velumbra::SceneChatPanelView(state, std::move(viewModel), std::move(actions),
                                                velumbra::AuthManager::shared(), {}, parent);
    });
});
