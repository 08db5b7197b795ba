/*
 * Builds and paints a card that acts as one button over its whole rectangle. The constructor lays
 * out the icon tile and the two labels and ties a click to the given action. Enter and leave
 * events change one hover flag, which the painting reads to choose the colours, while a change of
 * the enabled state adds or removes an opacity effect. The size functions share a minimum height
 * and leave the rest to the layout.
 */
#include "assistant/chat/ui/assistant_prompt_button.h"

#include "assistant/chat/ui/chat_ui_parts.h"
#include "ui/theme.h"
#include "ui/themed_label.h"

#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velumbra {

namespace {
constexpr int kPromptButtonMinHeight = 76;
constexpr double kPromptButtonDisabledOpacity = 0.55;
}  // namespace

AssistantPromptButton::AssistantPromptButton(const QString& icon, const QString& title, const QString& prompt,
                                             std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), icon_(icon), title_(title), prompt_(prompt) {
    setCursor(Qt::PointingHandCursor);
    // A click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setToolTip(title);
    // paintEvent does not draw this text; Qt offers it to accessibility tools as the button's
    // name.
    setText(title);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    row->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    auto* tile = new ChatFrame({ChatColor{ColorToken::accent, 0.10}, std::nullopt, 6}, this);
    tile->setFixedSize(30, 30);
    auto* tileLayout = new QHBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    tileLayout->addWidget(new ChatSymbol(icon, 15, {ColorToken::accent}, 30, tile), 0, Qt::AlignCenter);
    ChatFrameButton::passClicks(tile);
    row->addWidget(tile, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    column->setContentsMargins(0, 0, 0, 0);
    auto* titleLabel = new ThemedLabel(title, FontToken::body, ColorToken::textPrimary, this);
    titleLabel->setFont(chatFont(14, QFont::DemiBold));
    ChatFrameButton::passClicks(titleLabel);
    column->addWidget(titleLabel);
    promptLabel_ = new ThemedLabel(prompt, FontToken::caption, ColorToken::textTertiary, this);
    // Has to come before the height limit below, which is worked out from this font's line
    // spacing.
    promptLabel_->setFont(chatFont(11));
    promptLabel_->setWordWrap(true);
    promptLabel_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // Two lines at most; a longer prompt is cut at the end of the second.
    promptLabel_->setMaximumHeight(2 * promptLabel_->fontMetrics().lineSpacing());
    ChatFrameButton::passClicks(promptLabel_);
    column->addWidget(promptLabel_);
    // Takes up the spare height of a taller card, so the title and prompt stay together at the
    // top.
    column->addStretch(1);
    row->addLayout(column, 1);

    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        // Calling an empty std::function throws, so a card created without an action ignores the
        // click.
        if (action)
            action();
    });
}

double AssistantPromptButton::drawnOpacity() const { return isEnabled() ? 1.0 : kPromptButtonDisabledOpacity; }

// The layout's height counts only above the minimum: content of 60 pixels gives 76, content of 90
// gives 90.
QSize AssistantPromptButton::sizeHint() const {
    const QSize hint = layout()->sizeHint();
    return QSize(hint.width(), std::max(kPromptButtonMinHeight, hint.height()));
}

QSize AssistantPromptButton::minimumSizeHint() const {
    return QSize(layout()->minimumSize().width(), kPromptButtonMinHeight);
}

// The prompt wraps, so a narrower card can need more height; a layout that asks for it gets the
// height for the width it really has.
int AssistantPromptButton::heightForWidth(int width) const {
    return std::max(kPromptButtonMinHeight, layout()->totalHeightForWidth(width));
}

void AssistantPromptButton::paintEvent(QPaintEvent*) {
    ChatShape shape;
    shape.radius = 8;
    shape.fill = hovered_ ? ChatColor{ColorToken::surface} : ChatColor{ColorToken::surfaceSecondary, 0.72};
    shape.border = hovered_ ? ChatColor{ColorToken::accent, 0.24} : ChatColor{ColorToken::borderSubtle};
    paintChatShape(*this, shape);
}

void AssistantPromptButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    setHovered(true);
}

void AssistantPromptButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    setHovered(false);
}

// Repaints only on a real change; a repeated value returns early.
void AssistantPromptButton::setHovered(bool hovered) {
    if (hovered_ == hovered)
        return;
    hovered_ = hovered;
    update();
}

void AssistantPromptButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() != QEvent::EnabledChange)
        return;
    if (isEnabled()) {
        // The widget owns its effect, so setting null also deletes the old one.
        setGraphicsEffect(nullptr);
    } else {
        // An effect applies to the child tile and labels as well, which paintEvent of this widget
        // alone could not dim.
        auto* effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(kPromptButtonDisabledOpacity);
        setGraphicsEffect(effect);
    }
}

}  // namespace velumbra
