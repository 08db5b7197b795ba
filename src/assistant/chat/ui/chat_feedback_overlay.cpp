/*
 * Builds a modal-looking layer over its parent panel, with a centred card where the user writes a
 * comment and then copies the chat log or submits a report. The view model does the exporting and
 * filing; this code reads the comment, calls it and reflects the outcome in the widgets. Submit
 * goes through a busy state, a deferred call and a callback, and only the fully submitted result
 * leads on to the confirmation and the delayed close. Both confirmations end through the scheduler
 * handed in, so its clock decides how long they show. Hiding the overlay leaves the comment alone,
 * and the paths that should forget it clear the editor themselves.
 */
#include "assistant/chat/ui/chat_feedback_overlay.h"

#include "platform/delayed_task_scheduler.h"
#include "platform/main_thread.h"
#include "state/scene_chat_view_model.h"
#include "ui/icons.h"
#include "ui/motion.h"
#include "ui/spinner_view.h"
#include "ui/theme.h"
#include "ui/themed_label.h"
#include "ui/plain_button.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace velumbra {
namespace {

// Smallest gap between the card and the overlay's edges, so a strip of backdrop stays clickable
// even in a small panel.
constexpr int kFeedbackCardInset = 16;
// Shared by the title's flag, the chips, their spinner and the confirmations, so that symbols and
// spinner line up at one size.
constexpr int kFeedbackSymbolSize = 12;

// A chip of the button row: a symbol (or a spinner while busy) and a text on a rounded fill.
class FeedbackChipButton final : public QAbstractButton {
public:
    FeedbackChipButton(const QString& text, const QString& symbol, ColorToken fill, std::optional<ColorToken> border,
                       std::optional<ColorToken> textColor, int horizontalInset, QWidget* parent = nullptr)
        : QAbstractButton(parent), symbol_(symbol), fill_(fill), border_(border), textColor_(textColor),
          horizontalInset_(horizontalInset) {
        setText(text);
        setFont(BrandPalette::font(FontToken::body));
        setCursor(Qt::PointingHandCursor);
        // Fixed in both directions, so the row's layout gives the chip exactly its sizeHint and
        // leaves spare width to the stretch.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        spinner_ = new SpinnerView(kFeedbackSymbolSize, 1.5, textColor_ ? themeColor(*textColor_) : QColor(Qt::white), this);
        spinner_->hide();
    }

    // Swaps the symbol for the spinner in the same 12-pixel slot, so neither the text nor the
    // chip's width moves. It does not disable the chip; setSubmitting does that separately.
    void setBusy(bool busy) {
        busy_ = busy;
        spinner_->setVisible(busy);
        update();
    }
    bool isBusy() const { return busy_; }

    // Room for the inset on both sides, the symbol, the gap and the text. With an inset of 8 that
    // is 16 + 12 + 4 = 32 pixels plus the text's width; with 12 it is 40 plus the text.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        const int width = horizontalInset_ * 2 + kFeedbackSymbolSize + kGap + metrics.horizontalAdvance(text());
        return QSize(width, std::max(metrics.height(), kFeedbackSymbolSize) + kVerticalInset * 2);
    }

protected:
    // The spinner is a child widget and not part of paintEvent, so it has to be centred again
    // whenever the chip's size changes.
    void resizeEvent(QResizeEvent*) override {
        spinner_->move(horizontalInset_, (height() - spinner_->height()) / 2);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The opacity holds for the fill, border, symbol and text alike. Disabled is tested first,
        // so it wins over pressed.
        if (!isEnabled())
            painter.setOpacity(0.5);
        else if (isDown())
            painter.setOpacity(0.7);
        // Half a pixel in on each side, because a 1-pixel pen is centred on its path and its outer
        // half would otherwise fall outside the widget.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(border_ ? QPen(themeColor(*border_), 1.0) : QPen(Qt::NoPen));
        painter.setBrush(themeColor(fill_));
        painter.drawRoundedRect(box, 6, 6);
        const QColor color = textColor_ ? themeColor(*textColor_) : QColor(Qt::white);
        // While busy the slot stays empty here, as the spinner child draws in it.
        if (!busy_)
            Icons::paint(painter, symbol_,
                         QRectF(horizontalInset_, (height() - kFeedbackSymbolSize) / 2.0, kFeedbackSymbolSize, kFeedbackSymbolSize), color);
        painter.setFont(font());
        painter.setPen(color);
        // The text starts after the symbol's slot whether or not a symbol was drawn: at 8 + 12 + 4
        // = 24 for an inset of 8.
        const double x = horizontalInset_ + kFeedbackSymbolSize + kGap;
        painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    static constexpr int kGap = 4;
    static constexpr int kVerticalInset = 8;
    QString symbol_;
    ColorToken fill_;
    std::optional<ColorToken> border_;
    std::optional<ColorToken> textColor_;  // none: white
    // Padding left and right of the content; sizeHint, the spinner's position and the painting all
    // start from it and must agree.
    int horizontalInset_;
    SpinnerView* spinner_ = nullptr;
    bool busy_ = false;
};

// "Copied!" or "Submitted!": a green check and its text, faded in when shown.
class FeedbackConfirmation final : public QWidget {
public:
    explicit FeedbackConfirmation(const QString& text) : text_(text) {
        setFont(BrandPalette::font(FontToken::caption));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        hide();
    }

    // Shows with a fade (at once while animations are off), or hides at once.
    void present(bool shown, bool animated) {
        // Ends a fade still in progress before anything else, so that it can't go on changing the
        // opacity after a hide or a second showing. Deleting a null pointer is harmless, which
        // covers the first call.
        delete fade_;
        fade_ = nullptr;
        opacity_ = 1.0;
        // Only a change from hidden to shown fades. Presenting again while the text is up leaves
        // it at full opacity instead of blinking from 0.
        if (shown && animated && isHidden() && Motion::animationsEnabled()) {
            opacity_ = 0.0;
            fade_ = new QVariantAnimation(this);
            Motion::configure(*fade_, MotionPreset::smooth);
            fade_->setStartValue(0.0);
            fade_->setEndValue(1.0);
            QObject::connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
                opacity_ = value.toDouble();
                update();
            });
            fade_->start();
        }
        // Comes after the opacity was set, so a fading text is never shown at full strength for
        // its first frame.
        setVisible(shown);
        update();
    }

    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return QSize(kFeedbackSymbolSize + kGap + metrics.horizontalAdvance(text_) + 1,
                     std::max(metrics.height(), kFeedbackSymbolSize));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(opacity_);
        const QColor color = themeColor(ColorToken::success);
        Icons::paint(painter, QStringLiteral("checkmark.circle.fill"),
                     QRectF(0, (height() - kFeedbackSymbolSize) / 2.0, kFeedbackSymbolSize, kFeedbackSymbolSize), color);
        painter.setFont(font());
        painter.setPen(color);
        const double x = kFeedbackSymbolSize + kGap;
        painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text_);
    }

private:
    static constexpr int kGap = 4;
    QString text_;
    double opacity_ = 1.0;
    // Owned by this widget as its QObject parent; the QPointer becomes null if the animation goes
    // first.
    QPointer<QVariantAnimation> fade_;
};

}  // namespace

// The widgets are plain pointers because the overlay's widget tree owns them. The view model and
// scheduler are shared, so they live at least as long as the overlay.
struct ChatFeedbackOverlay::Private {
    std::shared_ptr<SceneChatViewModel> viewModel;
    std::shared_ptr<DelayedTaskScheduler> scheduler;
    RoundedPanel* card = nullptr;
    QPlainTextEdit* editor = nullptr;
    PlainButton* cancel = nullptr;
    FeedbackChipButton* copy = nullptr;
    FeedbackChipButton* submit = nullptr;
    FeedbackConfirmation* copied = nullptr;
    FeedbackConfirmation* submitted = nullptr;
    bool isSubmitting = false;
};

ChatFeedbackOverlay::ChatFeedbackOverlay(std::shared_ptr<SceneChatViewModel> viewModel,
                                         std::shared_ptr<DelayedTaskScheduler> scheduler, QWidget* panel)
    : QWidget(panel), d_(std::make_unique<Private>()) {
    d_->viewModel = std::move(viewModel);
    d_->scheduler = std::move(scheduler);
    setObjectName(QStringLiteral("chatFeedbackOverlay"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(kFeedbackCardInset, kFeedbackCardInset, kFeedbackCardInset, kFeedbackCardInset);
    // Equal stretches above and below keep the card centred vertically.
    outer->addStretch(1);
    d_->card = new RoundedPanel(ColorToken::surfaceSecondary, 8);
    d_->card->setBorder(ColorToken::border);
    d_->card->setObjectName(QStringLiteral("chatFeedbackCard"));
    outer->addWidget(d_->card);
    outer->addStretch(1);

    auto* content = new QVBoxLayout(d_->card);
    content->setContentsMargins(16, 16, 16, 16);
    content->setSpacing(12);

    auto* title = new QHBoxLayout;
    title->setSpacing(8);
    title->addWidget(new SymbolView(QStringLiteral("flag.fill"), kFeedbackSymbolSize, ColorToken::warning));
    title->addWidget(new ThemedLabel(QStringLiteral("Report Chat Feedback"), FontToken::headline, ColorToken::textPrimary));
    title->addStretch(1);
    content->addLayout(title);

    auto* explanation = new ThemedLabel(QStringLiteral("Describe what went wrong or where the AI should have done "
                                                       "better. The full chat log and underlying data will be included."),
                                        FontToken::caption, ColorToken::textSecondary);
    explanation->setWordWrap(true);
    explanation->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    content->addWidget(explanation);

    auto* field = new RoundedPanel(ColorToken::surface, 6);
    field->setBorder(ColorToken::border);
    auto* fieldLayout = new QVBoxLayout(field);
    fieldLayout->setContentsMargins(8, 8, 8, 8);
    d_->editor = new QPlainTextEdit;
    d_->editor->setObjectName(QStringLiteral("chatFeedbackComment"));
    d_->editor->setFrameShape(QFrame::NoFrame);
    d_->editor->setFont(BrandPalette::font(FontToken::body));
    // Only the field's own fill shows; the text keeps following the theme's palette.
    QPalette clear = d_->editor->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    d_->editor->setPalette(clear);
    // The viewport is a widget of its own with its own background, so it must not fill itself
    // either.
    d_->editor->viewport()->setAutoFillBackground(false);
    // Leaves the 8-pixel layout margins as the text's only padding.
    d_->editor->document()->setDocumentMargin(0);
    fieldLayout->addWidget(d_->editor);
    field->setMinimumHeight(100);
    field->setMaximumHeight(160);
    content->addWidget(field);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    d_->cancel = new PlainButton(QStringLiteral("Cancel"), QString(), ColorToken::textSecondary, FontToken::body);
    buttons->addWidget(d_->cancel);
    buttons->addStretch(1);
    // The confirmations sit between the stretch and the chips and start hidden, taking no room.
    // When one appears the stretch gives up the width, so the chips stay where they are.
    d_->copied = new FeedbackConfirmation(QStringLiteral("Copied!"));
    buttons->addWidget(d_->copied);
    d_->submitted = new FeedbackConfirmation(QStringLiteral("Submitted!"));
    buttons->addWidget(d_->submitted);
    d_->copy = new FeedbackChipButton(QStringLiteral("Copy"), QStringLiteral("doc.on.doc"), ColorToken::surfaceTertiary,
                                      ColorToken::border, ColorToken::textPrimary, 8);
    buttons->addWidget(d_->copy);
    d_->submit = new FeedbackChipButton(QStringLiteral("Submit"), QStringLiteral("paperplane.fill"), ColorToken::accent,
                                        std::nullopt, std::nullopt, 12);
    buttons->addWidget(d_->submit);
    content->addLayout(buttons);

    connect(d_->cancel, &QAbstractButton::clicked, this, [this] {
        hide();
        d_->editor->clear();
    });
    connect(d_->copy, &QAbstractButton::clicked, this, [this] { copyLog(); });
    connect(d_->submit, &QAbstractButton::clicked, this, [this] { submit(); });

    // The overlay is in no layout of the panel, so it watches the panel's resize events to keep
    // covering it.
    if (panel)
        panel->installEventFilter(this);
    hide();
}

// Defined here because the unique_ptr needs the complete Private to delete it, and the header only
// declares that type.
ChatFeedbackOverlay::~ChatFeedbackOverlay() = default;

// Takes the panel's present size, then raises itself above siblings that may have been added
// later. The editor isn't touched, which is how a kept comment returns.
void ChatFeedbackOverlay::open() {
    if (parentWidget())
        setGeometry(parentWidget()->rect());
    show();
    raise();
}

QString ChatFeedbackOverlay::comment() const { return d_->editor->toPlainText(); }

QWidget* ChatFeedbackOverlay::card() const { return d_->card; }
QPlainTextEdit* ChatFeedbackOverlay::commentEditor() const { return d_->editor; }
QAbstractButton* ChatFeedbackOverlay::cancelButton() const { return d_->cancel; }
QAbstractButton* ChatFeedbackOverlay::copyButton() const { return d_->copy; }
QAbstractButton* ChatFeedbackOverlay::submitButton() const { return d_->submit; }
// Asks for the widget's own hidden flag, not its visibility on screen, so the answer doesn't
// depend on whether the overlay itself is open.
bool ChatFeedbackOverlay::isShowingCopiedConfirmation() const { return !d_->copied->isHidden(); }
bool ChatFeedbackOverlay::isShowingSubmittedConfirmation() const { return !d_->submitted->isHidden(); }
bool ChatFeedbackOverlay::isSubmitting() const { return d_->isSubmitting; }

// Follows the panel's size even while hidden. The event is passed on to the base class, not
// consumed, so the panel still handles its own resize.
bool ChatFeedbackOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void ChatFeedbackOverlay::mousePressEvent(QMouseEvent* event) {
    // The backdrop closes the overlay and keeps the comment for the next opening.
    if (!d_->card->geometry().contains(event->position().toPoint()))
        hide();
    // Accepted on the card as well as on the backdrop, so that a press never travels on to the
    // panel underneath.
    event->accept();
}

void ChatFeedbackOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(0, 0, 0, 128));
    // The card's shadow (black at 30 %, 20 px soft, 10 px down), in rings that fade outwards.
    const QRectF card = QRectF(d_->card->geometry()).translated(0, 10);
    constexpr int kRings = 10;
    painter.setPen(Qt::NoPen);
    // Draws from the widest ring to the narrowest: spread 20 with corner radius 28 first, spread 2
    // with radius 10 last. Each has alpha int(7.65) = 7, and the overlaps add up, so the shadow is
    // darkest next to the card.
    for (int ring = kRings; ring >= 1; --ring) {
        const double spread = 20.0 * ring / kRings;
        painter.setBrush(QColor(0, 0, 0, int(0.3 * 255 / kRings)));
        painter.drawRoundedRect(card.adjusted(-spread, -spread, spread, spread), 8 + spread, 8 + spread);
    }
}

// Exports the log with the comment as it stands now. The overlay stays open and the comment is
// kept, so the user can still submit afterwards.
void ChatFeedbackOverlay::copyLog() {
    const QString log = QString::fromStdString(d_->viewModel->exportFeedbackJSON(comment().toStdString()));
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(log);
    d_->copied->present(true, true);
    // Each copy clears the confirmation 1.5 s after itself; none is cancelled.
    d_->scheduler->schedule(kConfirmationSeconds, this, [this] { d_->copied->present(false, false); });
}

void ChatFeedbackOverlay::submit() {
    // The flag is set before the deferred call, so a second request in the same turn of the event
    // loop already stops here.
    if (d_->isSubmitting)
        return;
    setSubmitting(true);
    // The answer and the timer both come later, when the overlay may have been destroyed; each
    // checks this pointer before touching a member.
    QPointer<ChatFeedbackOverlay> self(this);
    // The comment is read when the submission starts, a turn of the event loop after the click.
    runOnMainThread(this, [self] {
        const auto viewModel = self->d_->viewModel;
        viewModel->submitFeedback(self->comment().toStdString(), [self](SceneChatViewModel::FeedbackResult result) {
            if (!self)
                return;
            // Comes before the result is looked at, so every outcome makes the button usable
            // again.
            self->setSubmitting(false);
            // Only a report that reached storage counts: a metadata-only filing stays open with its
            // comment so it can be sent again.
            if (result != SceneChatViewModel::FeedbackResult::submitted)
                return;
            self->d_->submitted->present(true, true);
            // Confirmation, overlay and comment go together 1.5 s after the answer, not after the
            // click.
            self->d_->scheduler->schedule(kConfirmationSeconds, self, [self] {
                if (!self)
                    return;
                self->d_->submitted->present(false, false);
                self->hide();
                self->d_->editor->clear();
            });
        });
    });
}

// The one place that changes the submitting state, keeping the flag that guards submit(), the
// spinner and the button's enabled state in step.
void ChatFeedbackOverlay::setSubmitting(bool submitting) {
    d_->isSubmitting = submitting;
    d_->submit->setBusy(submitting);
    d_->submit->setEnabled(!submitting);
}

}  // namespace velumbra
