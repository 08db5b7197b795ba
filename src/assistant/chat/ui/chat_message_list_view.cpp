/*
 * Shows a chat as a scrolling column of message rows under a starter block. The list's refresh()
 * matches the view model's messages to existing rows by id, and each row rebuilds its widgets only
 * when something it draws has changed. The row stack then places the rows at heights it caches by
 * width and by a generation number, which a row raises whenever its height may have changed.
 * Layout requests from rows come back through the stack to the list, which lays out again and
 * keeps the last row's foot in view if it was in view before.
 */
#include "assistant/chat/ui/chat_message_list_view.h"

#include "assistant/chat/chat_texts.h"
#include "assistant/chat/ui/chat_composer_view.h"
#include "assistant/chat/ui/chat_ui_parts.h"
#include "assistant/chat/ui/loading_dots_view.h"
#include "cloud/auth/auth_manager.h"
#include "platform/remote_image_loader.h"
#include "platform/text_characters.h"
#include "state/scene_chat_view_model.h"
#include "ui/icons.h"
#include "ui/motion.h"
#include "ui/plain_button.h"
#include "ui/theme.h"
#include "ui/themed_label.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPointer>
#include <QCoreApplication>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace velumbra {

namespace {

// Message strings are UTF-8 in std::string; fromStdString() decodes them as such.
QString rowText(const std::string& text) { return QString::fromStdString(text); }

// The height of `lines` wrapped lines of the label as the painter lays them out: each line starts
// on a whole pixel after the font's leading, so a multiple of lineSpacing() can fall short and
// cut the foot of the last line.
int heightOfLines(const QLabel* label, int lines) {
    const int leading = QFontMetrics(label->font()).leading();
    const QFontMetricsF metrics(label->font());
    qreal height = 0;
    for (int i = 0; i < lines; ++i) {
        // With no leading and 14.2 per line, three lines start at 0, 15 and 30 and end at 44.2, so
        // the result is 45 before margins, where 3 times 14.2 gives only 42.6.
        height = std::ceil(height + leading);
        height += metrics.ascent() + metrics.descent();
    }
    const QMargins margins = label->contentsMargins();
    return int(std::ceil(height)) + margins.top() + margins.bottom();
}

// Two absent lists are equal, but an absent list and an empty one are not, which costs at most a
// needless rebuild.
bool sameOptions(const std::optional<std::vector<FixtureOption>>& a, const std::optional<std::vector<FixtureOption>>& b) {
    if (a.has_value() != b.has_value())
        return false;
    return !a || *a == *b;
}

// Whether the row shows the same thing for both (processing and status text are live).
bool sameShown(const SceneChatMessage& a, const SceneChatMessage& b) {
    // Each field that build() draws from has to be compared here. One left out would let
    // setMessage() skip the rebuild and keep the old message, so the row would go on showing the
    // old value.
    return a.id == b.id && a.role == b.role && a.content == b.content && a.isLoading == b.isLoading
           && a.appliedActions == b.appliedActions && a.warnings == b.warnings && a.playbackWarnings == b.playbackWarnings
           && sameOptions(a.fixtureOptions, b.fixtureOptions) && a.fixtureOptionsQuestion == b.fixtureOptionsQuestion
           && a.fixtureOptionsResolved == b.fixtureOptionsResolved && a.sceneName == b.sceneName
           && a.failedUserMessage == b.failedUserMessage && a.offersUndo == b.offersUndo;
}

ChatShape bubbleShape(SceneChatMessage::Role role) {
    if (role == SceneChatMessage::Role::assistant)
        return {ChatColor{ColorToken::surfaceSecondary, 0.68}, ChatColor{ColorToken::borderSubtle}, 8};
    return {ChatColor{ColorToken::accent, 0.08}, ChatColor{ColorToken::accent, 0.18}, 8};
}

ThemedLabel* captionLabel(const QString& text, ColorToken color, QWidget* parent) {
    return new ThemedLabel(text, FontToken::caption, color, parent);
}

// A caption on one line that gives way to a narrow panel: cut with an ellipsis where it does
// not fit, the whole text in its tooltip. The label keeps the whole text.
class ElidedCaption final : public ThemedLabel {
public:
    // The tooltip carries the whole text at any width, whether or not the caption is cut.
    ElidedCaption(const QString& text, ColorToken color, QWidget* parent)
        : ThemedLabel(text, FontToken::caption, color, parent) {
        // An unwrapped label otherwise asks for the width of its whole text as its minimum, and
        // the row could not become narrower than that.
        setMinimumWidth(1);
        setToolTip(text);
    }
    // Worked out from the present width at each call, so a caption cut in a narrow panel is whole
    // again once the panel widens.
    QString shownText() const {
        return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
    }

protected:
    // The label's own painting is not called, because it would draw the uncut text.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(textColor());
        painter.drawText(contentsRect(), int(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine, shownText());
    }
};

// A small chip under a message (Retry, Undo): its symbol and caption pass their clicks on.
ChatFrameButton* messageChip(const QString& name, const QString& text, const QString& symbolName, QWidget* parent) {
    // The caption is set on the button as well as on the label inside it; the label is the part
    // that ChatMessageRow::texts() reads.
    auto* chip = new ChatFrameButton({ChatColor{ColorToken::surfaceTertiary}, ChatColor{ColorToken::border}, 6}, parent);
    chip->setObjectName(name);
    chip->setText(text);
    auto* line = new QHBoxLayout(chip);
    line->setContentsMargins(8, 4, 8, 4);
    line->setSpacing(4);
    auto* symbol = new ChatSymbol(symbolName, 11, {ColorToken::textPrimary}, 0, chip);
    ChatFrameButton::passClicks(symbol);
    line->addWidget(symbol);
    auto* label = captionLabel(text, ColorToken::textPrimary, chip);
    ChatFrameButton::passClicks(label);
    line->addWidget(label);
    return chip;
}

}  // namespace

// --- Avatar ---

ChatAvatarView::ChatAvatarView(QWidget* parent) : QWidget(parent) { setFixedSize(22, 22); }

// The same address returns early, so repeated sign-in notices neither blank the picture nor load
// it again. A new address clears the old picture at once, and the placeholder stands in until the
// new one arrives.
void ChatAvatarView::setPhotoURL(const std::optional<QUrl>& url) {
    if (url == url_)
        return;
    // Stored before the load starts, because the answer is compared with it.
    url_ = url;
    picture_ = QImage();
    update();
    if (!url)
        return;
    const QUrl wanted = *url;
    RemoteImageLoader::shared().load(wanted, this, [this, wanted](const QImage& image) {
        // An answer that comes after the address changed is dropped: if A is asked for and then B,
        // a late A must not replace B.
        if (url_ != wanted)
            return;
        picture_ = image;
        update();
    });
}

void ChatAvatarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()));
    // Painted under the photo too, so it shows through where a picture is transparent.
    painter.fillPath(circle, themeColor(ColorToken::surfaceTertiary, 0.7));
    if (!picture_.isNull()) {
        painter.setClipPath(circle);
        // Fill the circle, cropping the longer side.
        const QSizeF scaled = QSizeF(picture_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
        // A 100 by 50 photo in the 22 by 22 circle scales to 44 by 22 and is placed at x = -11, y
        // = 0, so 11 pixels are cut from the left and from the right.
        const QRectF target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(), scaled.height());
        painter.drawImage(target, picture_);
        return;
    }
    // Reached without an address, and also while a picture is still on its way.
    Icons::paint(painter, QStringLiteral("person.fill"), QRectF(4, 4, 14, 14), themeColor(ColorToken::textSecondary));
}

// --- Row ---

ChatMessageRow::ChatMessageRow(const SceneChatMessage& message, ChatMessageListView& list, QWidget* parent)
    : QWidget(parent), message_(message), list_(list) {
    build();
}

// Reads the list's present set, whereas builtExpanded_ tells how the widgets were last built. The
// two differ between a toggle and the rebuild that follows it.
bool ChatMessageRow::isFolded() const { return long_ && !list_.expandedMessageIds().contains(message_.id); }

void ChatMessageRow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    // Selectable text costs a text document per label, so a row's text becomes selectable
    // when the pointer first comes over it rather than when it is built.
    if (text_ && !(text_->textInteractionFlags() & Qt::TextSelectableByMouse)) {
        text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The label's size may change with the flag, so the cached height is given up and
        // updateGeometry() has the row laid out again. The test above keeps this to once for each
        // built label.
        ++generation_;
        updateGeometry();
    }
}

bool ChatMessageRow::event(QEvent* event) {
    // A part of the row was shown, hidden or changed its size (parts a rebuild adds show on a
    // later pass): the height measured before no longer holds.
    if (event->type() == QEvent::LayoutRequest)
        ++generation_;
    return QWidget::event(event);
}

// Rebuilds when the shown content or the fold state differs, and otherwise updates only the live
// parts. The fold state counts just for long rows, since short ones look the same either way. The
// argument may be the row's own message_, as it is from the fold link.
void ChatMessageRow::setMessage(const SceneChatMessage& message) {
    const bool expanded = list_.expandedMessageIds().contains(message.id);
    if (!sameShown(message, message_) || (long_ && expanded != builtExpanded_)) {
        message_ = message;
        build();
        return;
    }
    refreshLive();
}

// Applies what changes without the message changing. It runs after each build as well as for
// unchanged messages, so it has to cope with parts that this row does not have.
void ChatMessageRow::refreshLive() {
    const SceneChatViewModel* vm = list_.viewModel();
    const bool processing = vm && vm->isProcessing();
    for (QAbstractButton* button : {retry_, undo_})
        if (button) {
            button->setEnabled(!processing);
            setEnabledDimmed(button, !processing);
        }
    if (status_) {
        const auto& status = vm ? vm->statusText() : std::optional<std::string>{};
        // Showing or hiding the label sends the row a layout request, which event() turns into a
        // new measurement.
        status_->setVisible(status.has_value());
        if (status)
            status_->setText(rowText(*status));
    }
}

// Gives the texts of the parts that are not hidden, even when the chat itself is off screen.
// Widgets that a rebuild has hidden but not yet deleted are left out, and shortened captions are
// given whole.
QStringList ChatMessageRow::texts() const {
    // Children come in the order they were built, which is top to bottom.
    QStringList out;
    for (QWidget* child : findChildren<QWidget*>()) {
        if (!child->isVisibleTo(this))
            continue;
        if (auto* label = qobject_cast<QLabel*>(child); label && !label->text().isEmpty())
            out << label->text();
        else if (auto* link = qobject_cast<PlainButton*>(child))
            out << link->text();
    }
    return out;
}

// The frame is returned without a parent, so the caller has to give it one.
QWidget* ChatMessageRow::buildTextBlock() {
    auto* block = new ChatFrame(bubbleShape(message_.role));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(4);
    text_ = new ThemedLabel(rowText(message_.content), FontToken::body, ColorToken::textPrimary, block);
    text_->setObjectName(QStringLiteral("chatMessageText"));
    // Message text is shown as written; markup in it is not interpreted.
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    column->addWidget(text_);
    if (long_) {
        if (builtExpanded_) {
            text_->setMaximumHeight(QWIDGETSIZE_MAX);
        } else {
            // Folding only limits the label's height: the text stays complete in the label and is
            // clipped after the last whole line.
            text_->setMaximumHeight(heightOfLines(text_, kChatFoldedLines));
        }
        auto* link = new PlainButton(builtExpanded_ ? QStringLiteral("Show less") : QStringLiteral("Show more"), QString(),
                                     ColorToken::accent, FontToken::caption, block);
        link->setObjectName(QStringLiteral("chatFoldButton"));
        // Copied, because the toggle leads to a rebuild while this click is still being handled.
        const QUuid id = message_.id;
        ChatMessageListView* list = &list_;
        // toggleExpanded() already rebuilds the row when the list knows it, so the setMessage()
        // after it then finds nothing to rebuild. For a row the list does not hold yet, that
        // second call does the rebuild.
        connect(link, &QAbstractButton::clicked, this, [this, list, id] {
            list->toggleExpanded(id);
            setMessage(message_);
        });
        fold_ = link;
        column->addWidget(link, 0, Qt::AlignLeft);
    }
    return block;
}

void ChatMessageRow::build() {
    // Everything is built again: the message changed, or it was folded or unfolded.
    if (QLayout* old = layout()) {
        // Old parts are hidden at once but deleted later, because this may run inside the click of
        // one of them, such as the fold link, and that button must outlive its own signal.
        for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            child->hide();
            child->deleteLater();
        }
        // A widget takes a new layout only when it has none, so the old one has to go before the
        // row layout is made below.
        delete old;
    }
    // The old widgets are about to be deleted, and each pointer is set again only if its part is
    // built. The rest of the class takes null to mean that the row has no such part.
    text_ = nullptr;
    fold_ = nullptr;
    retry_ = nullptr;
    undo_ = nullptr;
    dots_ = nullptr;
    status_ = nullptr;
    avatar_ = nullptr;
    options_.clear();

    // Makes the row stack measure this row again, whatever height it had cached.
    ++generation_;
    // Strictly more: a text of exactly kChatFoldGraphemes stays whole and gets no link.
    long_ = graphemeCount(rowText(message_.content)) > kChatFoldGraphemes;
    // Remembered so that setMessage() can tell when the list's set has moved on from what was
    // built.
    builtExpanded_ = list_.expandedMessageIds().contains(message_.id);
    const bool assistant = message_.role == SceneChatMessage::Role::assistant;
    const Qt::Alignment side = assistant ? Qt::AlignLeft : Qt::AlignRight;

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // No alignment on the row's own layout: an aligned layout is held to the height of its
    // preferred width, which for wrapped text is shorter than the height at the row's width.
    // The side parts align themselves.
    if (assistant) {
        row->addWidget(new ChatSymbol(QStringLiteral("sparkles"), 13, {ColorToken::accent}, 22, this), 0, Qt::AlignTop);
    } else {
        // The 48 pixels stand on the side away from the speaker, left for the user and right for
        // the assistant, so the two sides of the talk are offset.
        row->addSpacing(48);
    }

    auto* holder = new QWidget(this);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // The stretch gives the column all the width that the side parts leave over.
    row->addWidget(holder, 1);

    if (message_.role == SceneChatMessage::Role::user) {
        avatar_ = new ChatAvatarView(this);
        // Set here for the first paint; later changes come from the list when the sign-in state
        // changes.
        avatar_->setPhotoURL(list_.photoURL());
        row->addWidget(avatar_, 0, Qt::AlignTop);
    } else {
        row->addSpacing(48);
    }

    // 1. Scene badge.
    if (message_.sceneName) {
        auto* badge = new ChatFrame({ChatColor{ColorToken::accent, 0.07}, ChatColor{ColorToken::accent, 0.18}, 8}, holder);
        auto* line = new QHBoxLayout(badge);
        line->setContentsMargins(12, 8, 12, 8);
        line->setSpacing(6);
        line->addWidget(new ChatSymbol(QStringLiteral("theatermasks.fill"), 12, {ColorToken::accent}, 0, badge));
        auto* name = new ThemedLabel(rowText(*message_.sceneName), kChatTitleFont, ColorToken::textPrimary, badge);
        // Lets a long scene name be squeezed by a narrow panel and not widen the row.
        name->setMinimumWidth(1);
        line->addWidget(name);
        line->addStretch(1);
        column->addWidget(badge);
    }

    // 2. Body.
    if (message_.isLoading) {
        // A loading message shows the dots even if it has content, and a message that is neither
        // loading nor has content gets no body at all.
        auto* loading = new ChatFrame(bubbleShape(message_.role), holder);
        auto* line = new QHBoxLayout(loading);
        line->setContentsMargins(12, 12, 12, 12);
        line->setSpacing(8);
        dots_ = new LoadingDotsView(list_.scheduler(), loading);
        line->addWidget(dots_, 0, Qt::AlignVCenter);
        // Empty for now: refreshLive() at the end of build() fills it or hides it.
        status_ = captionLabel(QString(), ColorToken::textTertiary, loading);
        status_->setObjectName(QStringLiteral("chatStatusText"));
        status_->setMinimumWidth(1);
        line->addWidget(status_, 0, Qt::AlignVCenter);
        line->addStretch(1);
        column->addWidget(loading, 0, side);
    } else if (!message_.content.empty()) {
        QWidget* block = buildTextBlock();
        block->setParent(holder);
        // No alignment here, unlike the loading frame: wrapped text needs the full column width
        // and the height that goes with it.
        column->addWidget(block);
    }

    // 3. Applied actions.
    if (!message_.appliedActions.empty()) {
        auto* block = new ChatFrame({ChatColor{ColorToken::surface}, ChatColor{ColorToken::success, 0.22}, 6}, holder);
        block->setObjectName(QStringLiteral("chatAppliedActions"));
        auto* lines = new QVBoxLayout(block);
        lines->setContentsMargins(8, 4, 8, 4);
        lines->setSpacing(3);
        for (const std::string& entry : message_.appliedActions) {
            // Made without a parent; addLayout() below hands it to the block's layout.
            auto* line = new QHBoxLayout;
            line->setSpacing(4);
            line->addWidget(new ChatSymbol(QStringLiteral("checkmark.circle.fill"), 10, {ColorToken::success, 0.8}, 0, block));
            line->addWidget(new ElidedCaption(rowText(entry), ColorToken::textSecondary, block), 1);
            lines->addLayout(line);
        }
        // Safe to align, as each entry is a single line whose height does not depend on the width.
        column->addWidget(block, 0, side);
    }

    // 4. Warnings, then playback warnings, in one block.
    std::vector<std::string> warnings = message_.warnings;
    // One list for both kinds, so a message with only playback warnings still gets the block.
    warnings.insert(warnings.end(), message_.playbackWarnings.begin(), message_.playbackWarnings.end());
    if (!warnings.empty()) {
        auto* block = new ChatFrame({ChatColor{ColorToken::warning, 0.06}, ChatColor{ColorToken::warning, 0.25}, 6}, holder);
        block->setObjectName(QStringLiteral("chatWarnings"));
        auto* lines = new QVBoxLayout(block);
        lines->setContentsMargins(8, 4, 8, 4);
        lines->setSpacing(3);
        for (const std::string& warning : warnings) {
            auto* line = new QHBoxLayout;
            line->setSpacing(4);
            // The symbol aligns itself: an aligned line would be held to its preferred height.
            auto* symbol = new ChatSymbol(QStringLiteral("exclamationmark.triangle.fill"), 10, {ColorToken::warning, 0.85}, 0, block);
            line->addWidget(symbol, 0, Qt::AlignTop);
            // The top margin lowers the symbol a little against the first line of the warning,
            // where it stays however many lines follow.
            line->itemAt(0)->widget()->setContentsMargins(0, 2, 0, 0);
            auto* label = captionLabel(rowText(warning), ColorToken::textSecondary, block);
            // Whole, however many lines it takes: a warning cut short would hide what to do.
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
            label->setObjectName(QStringLiteral("chatWarningText"));
            line->addWidget(label, 1);
            lines->addLayout(line);
        }
        column->addWidget(block);
    }

    // 5. Retry.
    if (message_.failedUserMessage) {
        auto* chip = messageChip(QStringLiteral("chatRetryButton"), QStringLiteral("Retry"),
                                 QStringLiteral("arrow.clockwise"), holder);
        const QUuid id = message_.id;
        SceneChatViewModel* vm = list_.viewModel();
        // The id is held by value, so the click does not depend on message_, which a rebuild may
        // replace. Without a view model the click does nothing.
        connect(chip, &QAbstractButton::clicked, chip, [vm, id] {
            if (vm)
                vm->retry(id);
        });
        retry_ = chip;
        column->addWidget(chip, 0, side);
    }

    // Undo of what the turn stored over.
    if (message_.offersUndo) {
        auto* chip = messageChip(QStringLiteral("chatUndoButton"), QString::fromLatin1(ChatTexts::kUndo),
                                 QStringLiteral("arrow.uturn.backward"), holder);
        chip->setToolTip(QStringLiteral("Put back the version this reply replaced"));
        // Taken by value for the same reason as in Retry: the button must not refer back to the
        // row's message.
        const QUuid id = message_.id;
        SceneChatViewModel* vm = list_.viewModel();
        connect(chip, &QAbstractButton::clicked, chip, [vm, id] {
            if (vm)
                vm->undo(id);
        });
        undo_ = chip;
        column->addWidget(chip, 0, side);
    }

    // 6. Fixture choice.
    if (message_.fixtureOptions && !message_.fixtureOptions->empty()) {
        // Once answered, one line takes the place of the buttons, and options_ stays empty.
        if (message_.fixtureOptionsResolved) {
            auto* done = new QWidget(holder);
            auto* line = new QHBoxLayout(done);
            line->setContentsMargins(8, 4, 8, 4);
            line->setSpacing(4);
            line->addWidget(new ChatSymbol(QStringLiteral("checkmark.circle.fill"), 10, {ColorToken::success, 0.8}, 0, done));
            line->addWidget(captionLabel(QStringLiteral("Fixture selected"), ColorToken::textTertiary, done));
            column->addWidget(done, 0, side);
        } else {
            auto* choice = new QWidget(holder);
            auto* lines = new QVBoxLayout(choice);
            lines->setContentsMargins(0, 4, 0, 0);
            lines->setSpacing(6);
            const auto& question = message_.fixtureOptionsQuestion;
            // Left out when the bubble above already says the same words.
            if (question && !question->empty() && *question != message_.content) {
                auto* label = captionLabel(rowText(*question), ColorToken::textSecondary, choice);
                label->setWordWrap(true);
                label->setContentsMargins(0, 0, 0, 2);
                lines->addWidget(label);
            }
            const QUuid id = message_.id;
            SceneChatViewModel* vm = list_.viewModel();
            for (const FixtureOption& option : *message_.fixtureOptions) {
                auto* button = new ChatFrameButton({ChatColor{ColorToken::surfaceTertiary}, ChatColor{ColorToken::border}, 6}, choice);
                button->setText(rowText(option.label));
                auto* line = new QHBoxLayout(button);
                line->setContentsMargins(12, 8, 12, 8);
                line->setSpacing(8);
                auto* bulb = new ChatSymbol(QStringLiteral("light.max"), 12, {ColorToken::accent}, 0, button);
                auto* label = new ThemedLabel(rowText(option.label), FontToken::body, ColorToken::textPrimary, button);
                label->setWordWrap(true);
                // Held to two lines: those two whole from the top (a centred text is cut above
                // and below), the whole label in the tooltip.
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                // Set after the font and the wrapping, on the same measure as a folded message:
                // two lines and the label's own margins.
                label->setMaximumHeight(heightOfLines(label, 2));
                button->setToolTip(rowText(option.label));
                auto* chevron = new ChatSymbol(QStringLiteral("chevron.right"), 10, {ColorToken::textTertiary}, 0, button);
                // The casts give the braced list one element type, without which the loop would
                // not compile.
                for (QWidget* part : {static_cast<QWidget*>(bulb), static_cast<QWidget*>(label), static_cast<QWidget*>(chevron)})
                    ChatFrameButton::passClicks(part);
                line->addWidget(bulb, 0, Qt::AlignVCenter);
                line->addWidget(label, 1, Qt::AlignVCenter);
                line->addWidget(chevron, 0, Qt::AlignVCenter);
                // The option is copied into the handler, because the message that holds the list
                // can be replaced while the button still exists.
                connect(button, &QAbstractButton::clicked, button, [vm, id, option] {
                    if (vm)
                        vm->selectFixtureOption(option, id);
                });
                // Kept in the order of the message's options.
                options_.push_back(button);
                lines->addWidget(button);
            }
            column->addWidget(choice);
        }
    }
    // Freshly built buttons start enabled and the status label empty, so the present state has to
    // be applied before the row is seen.
    refreshLive();
}

// --- List ---

ChatMessageListView::ChatMessageListView(AppState* state, std::shared_ptr<SceneChatViewModel> viewModel,
                                         std::shared_ptr<AuthManager> auth, std::shared_ptr<DelayedTaskScheduler> scheduler,
                                         QWidget* parent)
    : QScrollArea(parent),
      state_(state),
      viewModel_(std::move(viewModel)),
      auth_(std::move(auth)),
      scheduler_(scheduler ? std::move(scheduler) : DelayedTaskScheduler::mainThread()) {
    setFrameShape(QFrame::NoFrame);
    // The content is sized here, not by the scroll area, so rows keep their measured heights.
    setWidgetResizable(false);
    // The content is made exactly as wide as the viewport, so there is nothing to scroll sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    // Created without a parent; setWidget() below takes ownership of it, and of the starter block
    // and rows inside it.
    content_ = new ChatRowStack;
    content_->setAutoFillBackground(false);
    starter_ = new ChatStarterBlock(state_, viewModel_, content_);
    starter_->setObjectName(QStringLiteral("chatStarterBlock"));
    setWidget(content_);
    // Records whether the last foot is in view when the operator scrolls. Moves made by the list's
    // own animation or by a resize are ignored, as they would overwrite what the operator chose.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!scrolling_ && !resizing_)
            lastFootShown_ = lastFootInView();
    });
    if (auth_) {
        // A sign-in or sign-out gives user rows a new photo without rebuilding them; rows without
        // an avatar are passed over.
        connect(auth_.get(), &AuthManager::authStateChanged, this, [this] {
            for (ChatMessageRow* row : rows_)
                if (row->avatar())
                    row->avatar()->setPhotoURL(photoURL());
        });
    }
    refresh();
}

// No auth manager, no user, no photo and an empty address all give the same answer, and the avatar
// then shows the person symbol.
std::optional<QUrl> ChatMessageListView::photoURL() const {
    if (!auth_)
        return std::nullopt;
    const auto user = auth_->currentUser();
    if (!user || !user->photoURL || user->photoURL->isEmpty())
        return std::nullopt;
    return user->photoURL;
}

// Asks about the starter within the content, so the answer also holds while the whole chat is
// hidden.
bool ChatMessageListView::isStarterShown() const { return starter_->isVisibleTo(content_); }

// Null when no row has this id, for instance when the message has already left the list.
ChatMessageRow* ChatMessageListView::row(const QUuid& id) const {
    for (ChatMessageRow* r : rows_)
        if (r->messageId() == id)
            return r;
    return nullptr;
}

// Changes the set first, because setMessage() compares it with the state the row was built in. A
// short row is not rebuilt by this.
void ChatMessageListView::toggleExpanded(const QUuid& id) {
    if (expanded_.contains(id))
        expanded_.remove(id);
    else
        expanded_.insert(id);
    if (ChatMessageRow* r = row(id))
        r->setMessage(r->message());
}

// Brings rows, order and scrolling in line with the view model. With rows A, B, C and messages A,
// C, D it reuses A and C, creates D and drops B.
void ChatMessageListView::refresh() {
    if (!viewModel_)
        return;
    const auto& messages = viewModel_->messages();
    // The block shows for no message or a single one, and gives way as soon as a turn is being
    // processed.
    starter_->setVisible(messages.size() <= 1 && !viewModel_->isProcessing());
    starter_->refresh();

    // Rows keep their identity by message id: reuse, rebuild changed ones, drop the gone.
    std::vector<ChatMessageRow*> next;
    next.reserve(messages.size());
    std::size_t reuseFrom = 0;
    for (const SceneChatMessage& message : messages) {
        ChatMessageRow* found = nullptr;
        // Messages mostly keep their order, so look ahead from the last match first.
        for (std::size_t k = reuseFrom; k < rows_.size(); ++k)
            if (rows_[k] && rows_[k]->messageId() == message.id) {
                found = rows_[k];
                // A taken row is blanked out of the old list, so it cannot match twice, and
                // whatever is still set after the loop belongs to a message that is gone.
                rows_[k] = nullptr;
                reuseFrom = k + 1;
                break;
            }
        if (!found)
            for (auto& candidate : rows_)
                if (candidate && candidate->messageId() == message.id) {
                    // Found behind the last match, meaning that the order changed. reuseFrom stays
                    // where it is, and the next message looks ahead from there again.
                    found = candidate;
                    candidate = nullptr;
                    break;
                }
        if (found)
            found->setMessage(message);
        else
            found = new ChatMessageRow(message, *this, content_);
        next.push_back(found);
    }
    for (ChatMessageRow* gone : rows_)
        if (gone) {
            // Forgets the fold state with the message, so the set does not grow with ids no longer
            // shown.
            expanded_.remove(gone->messageId());
            gone->hide();
            // Deleted later, since a click inside this very row may have led to the refresh.
            gone->deleteLater();
        }
    // The starter block is placed first, above all rows, and takes no room while hidden.
    std::vector<QWidget*> items{starter_};
    for (ChatMessageRow* r : next) {
        items.push_back(r);
        // A child added to a parent that is already on screen stays hidden until shown, and the
        // stack gives hidden items no place.
        if (!r->isVisibleTo(content_))
            r->show();
    }
    content_->setItems(std::move(items));
    // Has to come before layoutContent(), which takes the last row from rows_.
    rows_ = std::move(next);
    layoutContent();

    const std::size_t count = messages.size();
    // False on the first refresh, when no count has been seen, so opening a chat does not animate
    // a scroll. A reply that replaces the loading row leaves the count alone; layoutContent()
    // follows that case.
    const bool countChanged = seenCount_ && *seenCount_ != count;
    seenCount_ = count;
    if (countChanged && count > 0)
        scrollToLast();
}

void ChatMessageListView::resizeEvent(QResizeEvent* event) {
    // Whether the operator saw the last row's foot is taken from before the resize: the scroll
    // area moves the bar while the rows still have their old heights, which says nothing about it.
    const bool footShown = lastFootShown_;
    {
        // Resets itself at the end of the block, so the scroll bar handler is silent just while
        // the viewport and content change size.
        const QScopedValueRollback<bool> guard(resizing_, true);
        QScrollArea::resizeEvent(event);
        placeContent();
    }
    // Puts back the answer from before the resize, so that layoutContent() judges by what the
    // operator saw and scrolls to the foot if it has slipped out of view.
    lastFootShown_ = footShown;
    layoutContent();
}

// False without rows, so an empty chat has no foot to follow.
bool ChatMessageListView::lastFootInView() const {
    if (rows_.empty())
        return false;
    // During the list's own scroll the destination counts, not the passing position, so a foot
    // that is on its way into view is taken as seen.
    const int top = scrolling_ ? scrollTarget_ : verticalScrollBar()->value();
    // bottom() is the last pixel inside, hence the 1: a row at 500 with height 100 ends at 600,
    // and a viewport of 400 shows that from scroll position 200, but not from 199.
    return rows_.back()->geometry().bottom() + 1 <= top + viewport()->height();
}

// The height comes from the rows for the given width, so they are arranged first and the content
// is then sized to the result. An unchanged size is left alone.
void ChatMessageListView::placeContent() {
    const int width = viewport()->width();
    const int height = content_->arrange(width);
    if (content_->size() != QSize(width, height))
        content_->resize(width, height);
}

// Places the rows, then either follows the last foot or records whether it is in view. An operator
// who has scrolled up is not moved, because lastFootShown_ is false then.
void ChatMessageListView::layoutContent() {
    placeContent();
    ChatMessageRow* last = rows_.empty() ? nullptr : rows_.back();
    // The last row's content changed (the reply in place of the loading row, an answered
    // question) where the operator saw its foot: its foot stays in view.
    // So does a row above that grew, or the view that shrank (the key banner showing).
    if (last && lastFootShown_ && !lastFootInView()) {
        scrollToLast();
        return;
    }
    lastFootShown_ = lastFootInView();
}

void ChatMessageListView::scrollToLast() {
    if (rows_.empty())
        return;
    // The last row's foot at the foot of the visible area, once the new rows are placed.
    placeContent();
    ChatMessageRow* last = rows_.back();
    QScrollBar* bar = verticalScrollBar();
    // With the last foot at 1000, a viewport of 400 and a content height of 1016, the target is
    // 600 and the maximum 616, the difference being the bottom margin. A chat shorter than the
    // viewport gives a negative value, which becomes 0.
    const int target = std::clamp(last->geometry().bottom() + 1 - viewport()->height(), 0, bar->maximum());
    // Stored before scrolling_ is set, because lastFootInView() relies on it from then on.
    scrollTarget_ = target;
    scrolling_ = Motion::animate(bar, "value", target, MotionPreset::snappy);
    // Set last, over anything the scroll bar handler recorded while the animation was being
    // started.
    lastFootShown_ = true;
}

// Only message rows are cached, as measuring wrapped text is the costly part. Other items, such as
// the starter block, are measured on each call.
int ChatRowStack::heightOf(QWidget* item, int width) {
    auto* row = qobject_cast<ChatMessageRow*>(item);
    if (!row)
        return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    Measure& measure = measures_[row];
    // Either a new width or a raised generation makes the stored height stale, so a row has to
    // raise its generation with each change that can affect its height.
    if (measure.width != width || measure.generation != row->generation()) {
        measure.width = width;
        measure.generation = row->generation();
        // Never less than the row's minimum, so its parts are not pressed together when the height
        // for the width comes out smaller.
        measure.height = std::max(row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height(),
                                  row->minimumSizeHint().height());
    }
    return measure.height;
}

// Places the visible items from top to bottom and returns the height they need. At width 440 each
// is 392 wide; heights of 50 and 80 put them at y = 16 and y = 78, and the result is 158 + 16 =
// 174.
int ChatRowStack::arrange(int width) {
    constexpr int kSide = 24, kTop = 16, kSpacing = 12;
    // A panel narrower than the two side margins gives width 0 and not a negative one.
    const int inner = std::max(0, width - 2 * kSide);
    int y = kTop;
    bool any = false;
    for (QWidget* item : items_) {
        if (!item->isVisibleTo(this))
            continue;
        // Spacing goes only between visible items, so a hidden starter block leaves no gap above
        // the first row.
        if (any)
            y += kSpacing;
        const int height = heightOf(item, inner);
        const QRect place(kSide, y, inner, height);
        // Unmoved items are left alone, which spares them needless geometry work on each pass.
        if (item->geometry() != place)
            item->setGeometry(place);
        y += height;
        any = true;
    }
    // The top margin is used again at the bottom; with nothing visible the result is 32.
    return y + kTop;
}

void ChatRowStack::setItems(std::vector<QWidget*> items) {
    // Forget the measures of rows that left.
    if (items.size() < items_.size() || measures_.size() > items.size()) {
        // Entries of rows that stay are carried over, so they need no new measuring. Items without
        // an entry, like new rows, get theirs in heightOf().
        std::map<const QWidget*, Measure> kept;
        for (QWidget* item : items)
            if (auto it = measures_.find(item); it != measures_.end())
                kept.insert(*it);
        measures_ = std::move(kept);
    }
    // Only stores the order; nothing moves until arrange() runs, which the list sees to right
    // after this call.
    items_ = std::move(items);
}

bool ChatRowStack::event(QEvent* event) {
    // A row that changed inside asks for a new layout (it measures itself again).
    if (event->type() == QEvent::LayoutRequest) {
        // The scroll area puts its content inside the viewport, so the list is the parent's
        // parent. Going through it also resizes the content and follows the last foot; a stack
        // outside a list just arranges itself.
        if (auto* list = qobject_cast<ChatMessageListView*>(parentWidget() ? parentWidget()->parentWidget() : nullptr))
            list->layoutContent();
        else
            arrange(width());
        // Handled here in full, as the stack places its items itself and has no layout object to
        // pass the request to.
        return true;
    }
    return QWidget::event(event);
}

}  // namespace velumbra
