/*
 * Provides the message input with its send button, and the starter cards that send a ready-made
 * prompt. The view model holds the input text and the processing state: typing writes into it, and
 * refresh copies its state back into the widgets. The submit key, the button and the cards all end
 * in the view model's send. Each refresh runs once at construction and has to be called again
 * after the view model changes, or the widgets show old state.
 */
#include "assistant/chat/ui/chat_composer_view.h"

#include "assistant/chat/ui/assistant_prompt_button.h"
#include "assistant/chat/ui/chat_ui_parts.h"
#include "state/app_state.h"
#include "state/scene_chat_view_model.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/themed_label.h"

#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

namespace velumbra {

namespace {

// Blanks and line breaks alone do not count as text, so they leave the send button disabled.
bool composerHasText(const std::string& text) {
    return !QString::fromStdString(text).trimmed().isEmpty();
}

// The input box: panel background, rounded, its outline accent while the editor has focus.
class ComposerBox : public QWidget {
public:
    ComposerBox(QWidget* parent) : QWidget(parent) {}
    // Set from ChatComposerView::eventFilter, which also asks for the repaint; changing the flag
    // alone does not redraw the outline.
    bool focused = false;

protected:
    void paintEvent(QPaintEvent*) override {
        ChatShape shape;
        shape.radius = 8;
        shape.fill = ChatColor{ColorToken::surface};
        shape.border = focused ? ChatColor{ColorToken::accent, 0.45} : ChatColor{ColorToken::borderSubtle};
        paintChatShape(*this, shape);
    }
};

}  // namespace

// --- Editor ---

ChatInputEditor::ChatInputEditor(QWidget* parent) : QPlainTextEdit(parent) {
    setFont(chatFont(15));
    setFrameShape(QFrame::NoFrame);
    setBackgroundVisible(false);
    // The editor paints no background of its own, so the box behind it and the placeholder below
    // it show through.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    // The 5 pixels above and below are the 10 that idealHeight adds; change them together.
    setViewportMargins(4, 5, 4, 5);
    document()->setDocumentMargin(0);
    // Tab moves on to the next widget instead of putting a tab character into the message.
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kMinHeight);
}

// Counts the rows after wrapping, so one paragraph wrapped onto three rows counts as 3, and a
// block not laid out yet counts as 1. With a line spacing of 20, two rows give 2 * 20 + 12 = 52,
// which is then held between the two height limits.
int ChatInputEditor::idealHeight() const {
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += block.layout() && block.layout()->lineCount() > 0 ? block.layout()->lineCount() : 1;
    const int text = lines * fontMetrics().lineSpacing() + 10 + 2;
    return std::clamp(text, kMinHeight, kMaxHeight);
}

QSize ChatInputEditor::sizeHint() const { return QSize(QPlainTextEdit::sizeHint().width(), idealHeight()); }

// Return and keypad Enter submit, and with Shift they break the line. Neither reaches the base
// class, which would insert a line break of its own.
void ChatInputEditor::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (event->modifiers() & Qt::ShiftModifier) {
            // A plain newline, not the line separator the editor would put in.
            insertPlainText(QStringLiteral("\n"));
        } else {
            Q_EMIT submitRequested();
        }
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// --- Send button ---

ChatSendButton::ChatSendButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(40, 40);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // Starts disabled, with the send symbol, until the composer reports text or a running turn.
    setMode(false, false);
}

// The button stays enabled during processing even with no text, since it then serves to stop the
// turn. It is disabled only when both values are false.
void ChatSendButton::setMode(bool processing, bool hasText) {
    processing_ = processing;
    hasText_ = hasText;
    setEnabled(processing || hasText);
    setToolTip(processing ? QStringLiteral("Stop") : QStringLiteral("Send"));
    update();
}

QString ChatSendButton::symbol() const { return processing_ ? QStringLiteral("stop.fill") : QStringLiteral("arrow.up"); }

void ChatSendButton::paintEvent(QPaintEvent*) {
    const bool live = processing_ || hasText_;
    ChatShape shape;
    shape.radius = 8;
    shape.fill = live ? ChatColor{ColorToken::accent} : ChatColor{ColorToken::surfaceTertiary};
    paintChatShape(*this, shape);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ChatColor symbolColor = live ? ChatColor{std::nullopt} : ChatColor{ColorToken::textTertiary};
    // 13 pixels on each side of a 14 pixel symbol fill the fixed 40 pixel button, so its size and
    // this rectangle have to change together.
    Icons::paint(painter, symbol(), QRectF(13, 13, 14, 14), symbolColor.resolve());
    if (isDown())
        painter.fillRect(rect(), QColor(0, 0, 0, 20));
}

// --- Composer ---

ChatComposerView::ChatComposerView(std::shared_ptr<SceneChatViewModel> viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)) {
    setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 12, 24, 24);
    outer->setSpacing(0);

    auto* box = new ComposerBox(this);
    box_ = box;
    auto* shadow = new QGraphicsDropShadowEffect(box);
    shadow->setColor(QColor(0, 0, 0, 41));
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 8);
    box->setGraphicsEffect(shadow);
    outer->addWidget(box);

    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);
    row->setAlignment(Qt::AlignBottom);

    // The placeholder and the editor share one grid cell, so the hint lies exactly where the text
    // will appear.
    auto* stack = new QWidget(box);
    auto* stackLayout = new QGridLayout(stack);
    stackLayout->setContentsMargins(0, 0, 0, 0);
    editor_ = new ChatInputEditor(stack);
    editor_->setObjectName(QStringLiteral("chatInputEditor"));
    placeholder_ = new ThemedLabel(QStringLiteral("Tell Velumbra what to do..."), FontToken::body, ColorToken::textTertiary, stack);
    placeholder_->setFont(chatFont(15));
    placeholder_->setWordWrap(true);
    placeholder_->setMaximumHeight(2 * placeholder_->fontMetrics().lineSpacing());
    placeholder_->setContentsMargins(8, 9, 8, 0);
    placeholder_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // Clicks on the hint go through to what lies below it, so it cannot keep the editor from
    // getting the focus.
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    stackLayout->addWidget(placeholder_, 0, 0, Qt::AlignTop);
    stackLayout->addWidget(editor_, 0, 0);
    editor_->raise();
    row->addWidget(stack, 1, Qt::AlignBottom);

    send_ = new ChatSendButton(box);
    send_->setObjectName(QStringLiteral("chatSendButton"));
    row->addWidget(send_, 0, Qt::AlignBottom);

    // The editor's focus and resize events are needed here, to recolour the box and to fit the
    // height.
    editor_->installEventFilter(this);
    connect(editor_, &ChatInputEditor::submitRequested, this, &ChatComposerView::send);
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        fitEditor();
        // The height is fitted for both typed and pushed text, but text that refresh has just
        // taken from the view model is not written back to it.
        if (pushing_ || !viewModel_)
            return;
        viewModel_->setInputText(editor_->toPlainText().toStdString());
    });
    connect(send_, &QAbstractButton::clicked, this, &ChatComposerView::press);
    // Has to come last, as it uses the editor, the placeholder and the send button.
    refresh();
}

void ChatComposerView::refresh() {
    if (!viewModel_)
        return;
    const std::string& input = viewModel_->inputText();
    // Replacing the text resets the caret and the undo history. Typed text is already in the view
    // model and compares equal, so a refresh while typing leaves the editor alone.
    if (editor_->toPlainText().toStdString() != input) {
        // setPlainText emits textChanged before it returns, so the flag has to be up during the
        // call.
        pushing_ = true;
        editor_->setPlainText(QString::fromStdString(input));
        // setPlainText leaves the caret at the start; typing should go on after the pushed text.
        editor_->moveCursor(QTextCursor::End);
        pushing_ = false;
    }
    // The hint goes as soon as there is any character, even a blank, while the send button waits
    // for visible text.
    placeholder_->setVisible(input.empty());
    editor_->setEnabled(!viewModel_->isProcessing());
    send_->setMode(viewModel_->isProcessing(), composerHasText(input));
}

// Setting the height causes a resize event, which leads back here through eventFilter. The
// comparison ends that round once the height fits.
void ChatComposerView::fitEditor() {
    const int height = editor_->idealHeight();
    if (editor_->height() != height)
        editor_->setFixedHeight(height);
}

void ChatComposerView::send() {
    if (viewModel_)
        viewModel_->send();
}

// One button does two jobs: it cancels while a turn is running and sends otherwise. The state is
// read from the view model at the moment of the click, not from what the button last showed.
void ChatComposerView::press() {
    if (!viewModel_)
        return;
    if (viewModel_->isProcessing()) {
        // The running turn clears the processing state itself when it sees the cancellation.
        viewModel_->cancelActiveTask();
        return;
    }
    viewModel_->send();
}

void ChatComposerView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    editor_->setFocus();
}

bool ChatComposerView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editor_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // The cast is valid because the constructor only ever stores a ComposerBox in `box_`.
        static_cast<ComposerBox*>(box_)->focused = event->type() == QEvent::FocusIn;
        box_->update();
    } else if (watched == editor_ && event->type() == QEvent::Resize) {
        // A new width wraps the text differently without any textChanged signal, so the height has
        // to be fitted here as well.
        fitEditor();
    }
    // The events are only observed; the base result lets the editor handle them as usual.
    return QWidget::eventFilter(watched, event);
}

// --- Starter block ---

const std::vector<StarterPrompt>& starterPrompts() {
    // Built once and kept for the life of the program, so the returned reference stays valid.
    static const std::vector<StarterPrompt> prompts{
        {"sun.max", "Warm stage wash", "Create a warm amber stage wash."},
        {"music.note.list", "Chorus cue", "Build a bright chorus cue with movement and color."},
        {"scope", "Aim movers", "Aim the moving heads at center stage."},
        {"lightbulb.max", "Patch fixtures", "Help me patch fixtures into this show."},
    };
    return prompts;
}

ChatStarterBlock::ChatStarterBlock(AppState* state, std::shared_ptr<SceneChatViewModel> viewModel, QWidget* parent)
    : QWidget(parent), state_(state), viewModel_(std::move(viewModel)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(16);

    auto* headingGroup = new QVBoxLayout;
    headingGroup->setSpacing(4);
    heading_ = new ThemedLabel(QStringLiteral("What should the lights do?"), FontToken::titleLarge, ColorToken::textPrimary, this);
    heading_->setFont(chatFont(26, QFont::DemiBold));
    // A narrow panel wraps the question onto more lines rather than cutting it.
    heading_->setWordWrap(true);
    heading_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    headingGroup->addWidget(heading_);
    show_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::textTertiary, this);
    show_->setObjectName(QStringLiteral("starterShowName"));
    headingGroup->addWidget(show_);
    column->addLayout(headingGroup);

    grid_ = new QGridLayout;
    grid_->setHorizontalSpacing(8);
    grid_->setVerticalSpacing(8);
    grid_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addLayout(grid_);

    for (const StarterPrompt& entry : starterPrompts()) {
        const QString prompt = QString::fromUtf8(entry.prompt);
        buttons_.push_back(new AssistantPromptButton(QString::fromUtf8(entry.symbol), QString::fromUtf8(entry.title), prompt,
                                                     [this, prompt] {
                                                         if (!viewModel_)
                                                             return;
                                                         // send takes no text of its own, so the prompt has
                                                         // to be stored as the input first.
                                                         viewModel_->setInputText(prompt.toStdString());
                                                         viewModel_->send();
                                                     },
                                                     this));
    }
    // The buttons have to exist by now: arrange places only those in the list, and a later call
    // with the same column count returns at once.
    arrange(1);
    refresh();
}

QString ChatStarterBlock::showName() const { return show_->text(); }

void ChatStarterBlock::refresh() {
    // The conditional yields a temporary that this reference keeps alive until the function ends.
    // With no state or no current show, the label falls back to "Current show".
    const auto& show = state_ ? state_->showManager().currentShow() : std::optional<CurrentShow>{};
    const QString name = show ? QString::fromStdString(show->name) : QStringLiteral("Current show");
    if (show_->text() != name)
        show_->setText(name);
    // Without a view model the cards stay enabled, and their click handler then does nothing.
    const bool enabled = !(viewModel_ && viewModel_->isProcessing());
    for (auto* button : buttons_)
        button->setEnabled(enabled);
}

void ChatStarterBlock::arrange(int columns) {
    if (columns == columns_)
        return;
    columns_ = columns;
    // Taking a button out of the grid neither deletes nor hides it; it stays a child of this block
    // and is placed again below.
    for (auto* button : buttons_)
        grid_->removeWidget(button);
    // A grid does not give up columns it once had. Going from 3 to 2, a stretch left on the third
    // would go on taking a share of the width.
    for (int c = 0; c < grid_->columnCount(); ++c)
        grid_->setColumnStretch(c, 0);
    // Fills row by row: with 2 columns, the button at index 3 lands in row 1, column 1.
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        grid_->addWidget(buttons_[i], int(i) / columns, int(i) % columns);
    for (int c = 0; c < columns; ++c)
        grid_->setColumnStretch(c, 1);
}

// The last column has no gap after it, so one gap is added to the width before dividing. A width
// of 428 gives 436 / 218 = 2 columns, 427 gives 1, and a very narrow panel still gets 1.
void ChatStarterBlock::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Adaptive columns of at least 210 pixels, 8 apart.
    arrange(std::max(1, (width() + 8) / (210 + 8)));
}

}  // namespace velumbra
