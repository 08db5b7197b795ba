/*
 * Shows a small sheet where the user types an invite code and joins the show it belongs to. Each
 * edit is normalized in place, and `refresh()` then derives the button, spinner and error label
 * from the field's text, `isJoining_` and `errorMessage_`. `join()` allows one request at a time
 * and changes that state before and after it. The answer may come after the sheet is gone, so its
 * handler checks that the sheet still exists before touching it.
 */
#include "cloud/shows/ui/join_show_sheet.h"

#include "cloud/auth/auth_manager.h"
#include "cloud/shows/show_manager.h"
#include "cloud/shows/ui/show_list_rules.h"
#include "ui/button_style.h"
#include "ui/spinner_view.h"
#include "ui/theme.h"
#include "ui/themed_label.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace velumbra {

namespace {

// The style sheet holds the colors as fixed text, so this must run again whenever the appearance
// changes. The placeholder color is set through the palette alone. `HexArgb` keeps the alpha of
// translucent theme colors.
void styleCodeField(QLineEdit* field) {
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, themeColor(ColorToken::surfaceSecondary));
    palette.setColor(QPalette::Text, themeColor(ColorToken::textPrimary));
    palette.setColor(QPalette::PlaceholderText, themeColor(ColorToken::textTertiary));
    field->setPalette(palette);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                        " border-radius: 6px; padding: 8px; }")
                             .arg(themeColor(ColorToken::surfaceSecondary).name(QColor::HexArgb),
                                  themeColor(ColorToken::textPrimary).name(QColor::HexArgb),
                                  themeColor(ColorToken::border).name(QColor::HexArgb)));
}

}  // namespace

JoinShowSheet::JoinShowSheet(ShowManager& manager, std::shared_ptr<AuthManager> auth,
                             std::optional<QString> initialCode, std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), manager_(&manager), auth_(std::move(auth)), dismiss_(std::move(dismiss)) {
    setFixedSize(400, 350);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);

    auto* header = new QVBoxLayout();
    header->setContentsMargins(0, 24, 0, 0);
    header->setSpacing(8);
    auto* symbol = new SymbolView(QStringLiteral("person.badge.plus"), 48, ColorToken::accent, this);
    header->addWidget(symbol, 0, Qt::AlignHCenter);
    header->addWidget(new ThemedLabel(QStringLiteral("Join a Show"), FontToken::headline, ColorToken::textPrimary, this),
                      0, Qt::AlignHCenter);
    header->addWidget(new ThemedLabel(QStringLiteral("Enter the invite code you received"), FontToken::body,
                                      ColorToken::textSecondary, this),
                      0, Qt::AlignHCenter);
    column->addLayout(header);

    auto* input = new QVBoxLayout();
    input->setContentsMargins(24, 0, 24, 0);
    input->setSpacing(4);
    input->addWidget(new ThemedLabel(QStringLiteral("Invite Code"), FontToken::caption, ColorToken::textSecondary, this));
    field_ = new QLineEdit(this);
    field_->setPlaceholderText(QStringLiteral("e.g., ABC123"));
    field_->setFont(themeFont(FontToken::mono));
    field_->setAccessibleName(QStringLiteral("Invite Code"));
    styleCodeField(field_);
    input->addWidget(field_);
    column->addLayout(input);

    error_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::errorText, this);
    error_->setWordWrap(true);
    error_->setContentsMargins(24, 0, 24, 0);
    error_->hide();
    column->addWidget(error_);
    column->addStretch(1);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 0, 0, 24);
    buttons->setSpacing(12);
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    VelumbraButtonStyle(VelumbraButtonStyle::Style::secondary).apply(cancel_);
    buttons->addWidget(cancel_);
    // The join button and, while joining, the progress indicator in its place.
    auto* joinSlot = new QWidget(this);
    // The order of adding matters: the button becomes index 0 and the spinner index 1, and
    // `refresh()` selects them by those numbers. It finds this stack through the button's parent,
    // so `joinSlot` must stay the direct parent of `join_`.
    auto* stack = new QStackedLayout(joinSlot);
    join_ = new QPushButton(QStringLiteral("Join Show"), joinSlot);
    VelumbraButtonStyle(VelumbraButtonStyle::Style::primary).apply(join_);
    stack->addWidget(join_);
    auto* spinnerHolder = new QWidget(joinSlot);
    auto* spinnerRow = new QHBoxLayout(spinnerHolder);
    spinnerRow->setContentsMargins(0, 0, 0, 0);
    spinner_ = new SpinnerView(16, 2, themeColor(ColorToken::accent), spinnerHolder);
    spinnerRow->addWidget(spinner_, 0, Qt::AlignCenter);
    stack->addWidget(spinnerHolder);
    buttons->addWidget(joinSlot);
    buttons->addStretch(1);
    column->addLayout(buttons);

    // Normalizing comes first so that `refresh()` measures the length of the cleaned code, not of
    // what was typed.
    connect(field_, &QLineEdit::textChanged, this, [this] {
        normalize();
        refresh();
    });
    // Return ends the edit only; it neither joins nor closes.
    connect(field_, &QLineEdit::returnPressed, field_, &QWidget::clearFocus);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (dismiss_)
            dismiss_();
    });
    connect(join_, &QPushButton::clicked, this, &JoinShowSheet::join);
    connect(&Theme::shared(), &Theme::appearanceChanged, this, [this] {
        styleCodeField(field_);
        update();
    });
    // Set after the `textChanged` connection exists, so a code passed in is normalized just like a
    // typed one.
    if (initialCode)
        field_->setText(initialCode->toUpper());
    // Needed even without an initial code: no `textChanged` has fired then, and the join button
    // would otherwise start out enabled over an empty field.
    refresh();
}

QString JoinShowSheet::inviteCode() const { return field_->text(); }

void JoinShowSheet::normalize() {
    // Runs from `textChanged`, and its own `setText` emits that signal again. The comparison ends
    // the recursion, because text that is already normalized returns here.
    const QString normalized = showlist::normalizedInviteCode(field_->text());
    if (normalized == field_->text())
        return;
    // Keeps the cursor after what was kept of the text before it.
    const int cursor = showlist::normalizedInviteCode(field_->text().left(field_->cursorPosition())).size();
    field_->setText(normalized);
    // `setText` moves the cursor to the end, so the position is worked out before it and restored
    // after. If six characters stood before the cursor and normalizing keeps five of them, the
    // cursor lands at 5, and editing in the middle of a code isn't thrown to its end.
    field_->setCursorPosition(cursor);
}

void JoinShowSheet::join() {
    if (isJoining_ || inviteCode().size() < minimumCodeLength || !manager_ || !auth_)
        return;
    // Looked up before `isJoining_` is set, so returning without a signed-in user can't leave the
    // spinner showing.
    const auto userId = auth_->currentUserId();
    if (!userId)
        return;
    // The state is set before the request starts, so whatever the completion writes comes last.
    // Clearing the message here removes the error of the previous attempt.
    isJoining_ = true;
    errorMessage_.reset();
    refresh();
    // Both pointers turn null when their object is destroyed, which lets the completion outlive
    // the sheet and the manager. `dismiss` is copied because running it may delete the sheet, and
    // the member with it.
    QPointer<JoinShowSheet> self(this);
    QPointer<ShowManager> manager = manager_;
    auto dismiss = dismiss_;
    manager_->joinShow(inviteCode().toStdString(), *userId, [self, manager, dismiss](DocumentResult<FirestoreShow> joined) {
        if (joined) {
            // The show becomes current even when the sheet was closed meanwhile.
            if (manager)
                manager->requestShow(joined.value());
            if (self) {
                // Reset before `dismiss()`, since the sheet may no longer exist after that call.
                // There is no `refresh()` on success, so the spinner stays up until the sheet
                // closes.
                self->isJoining_ = false;
                if (dismiss)
                    dismiss();
            }
            return;
        }
        if (!self)
            return;
        // A failure keeps the sheet open with the code still in the field, and `refresh()` brings
        // the button back for another try.
        self->errorMessage_ = QString::fromStdString(joined.error().message);
        self->isJoining_ = false;
        self->refresh();
    });
}

// Safe to call repeatedly, as it only copies state into the widgets. An error stays visible while
// the user edits the code, because only `join()` clears `errorMessage_`.
void JoinShowSheet::refresh() {
    join_->setEnabled(!isJoining_ && inviteCode().size() >= minimumCodeLength);
    if (auto* stack = qobject_cast<QStackedLayout*>(join_->parentWidget()->layout())) {
        stack->setCurrentIndex(isJoining_ ? 1 : 0);
    }
    error_->setText(errorMessage_.value_or(QString()));
    error_->setVisible(errorMessage_.has_value());
}

// Reads the theme color on each paint, so the `update()` made on an appearance change is enough to
// recolor the background.
void JoinShowSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), themeColor(ColorToken::surface));
}

}  // namespace velumbra
