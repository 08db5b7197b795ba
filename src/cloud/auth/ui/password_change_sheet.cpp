/*
 * Builds the password dialog and drives it from the text of its three fields plus three state
 * members: whether a change is running, whether it succeeded, and the last error. Every edit runs
 * refresh(), which derives the whole display from that state. submit() marks the change as
 * running, hands the passwords to the auth manager, and its callback records the outcome and
 * refreshes again. The form and the success notice are both built up front and swapped by
 * visibility.
 */
#include "cloud/auth/ui/password_change_sheet.h"

#include "cloud/auth/auth_manager.h"
#include "cloud/auth/ui/auth_form_parts.h"
#include "ui/button_style.h"
#include "ui/theme.h"
#include "ui/themed_label.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velumbra {

using account_rules::PasswordStrength;

namespace {

// The return after the switch gives a value without a case a defined colour; leaving out a default
// lets compilers warn when an enumerator is added but not handled.
ColorToken passwordStrengthColor(PasswordStrength strength) {
    switch (strength) {
    case PasswordStrength::weak:
        return ColorToken::danger;
    case PasswordStrength::medium:
        return ColorToken::warning;
    case PasswordStrength::strong:
        return ColorToken::success;
    }
    return ColorToken::danger;
}

// The red banner: red at 10 % behind an icon and the message.
class PasswordErrorBanner : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(themeColor(ColorToken::danger, 0.1));
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
};

}  // namespace

// Three bars, 4 high and 2 apart in a row 60 wide; bar i has the level's colour up to the level.
class PasswordChangeSheet::StrengthBars : public QWidget {
public:
    explicit StrengthBars(QWidget* parent) : QWidget(parent) { setFixedSize(60, 4); }
    // The colour follows from the level at paint time, so storing the level and asking for a
    // repaint is enough.
    void setStrength(PasswordStrength strength) {
        strength_ = strength;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Two gaps of 2 come off the width before it is divided: (60 - 4) / 3 is about 18.67, so
        // the bars start at 0, 20.67 and 41.33 and the last one ends at 60.
        const double barWidth = (width() - 4.0) / 3.0;
        for (int i = 0; i < 3; ++i) {
            // Relies on the numeric order of the PasswordStrength enumerators: a level of value 0
            // fills the first bar, value 1 the first two. Reordering the enumerators would change
            // the display.
            const bool filled = i <= int(strength_);
            painter.setBrush(filled ? themeColor(passwordStrengthColor(strength_)) : themeColor(ColorToken::surfaceTertiary));
            painter.drawRoundedRect(QRectF(i * (barWidth + 2.0), 0, barWidth, height()), 2, 2);
        }
    }

private:
    PasswordStrength strength_ = PasswordStrength::weak;
};

// A null auth falls back to the shared manager. The connections and the first refresh() come last
// because refresh() dereferences the fields, rows and buttons created before it.
PasswordChangeSheet::PasswordChangeSheet(std::shared_ptr<AuthManager> auth, QWidget* parent)
    : QDialog(parent), auth_(auth ? std::move(auth) : AuthManager::shared()) {
    auth_ui::prepareSheet(this, kWidth, kHeight, QStringLiteral("Change Password"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    header->setSpacing(2);
    header->addWidget(new ThemedLabel(QStringLiteral("Change Password"), FontToken::title, ColorToken::textPrimary, this));
    header->addWidget(new ThemedLabel(QStringLiteral("Enter your current password and choose a new one"),
                                      FontToken::caption, ColorToken::textSecondary, this));
    outer->addLayout(header);
    outer->addWidget(new Divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A bar that is always there keeps the width of the content steady when the strength row,
    // match row or banner appears and makes the form taller.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(24, 24, 24, 24);

    // One container for the whole form, so that refresh() can hide it in a single call once the
    // change has succeeded.
    form_ = new QWidget(content);
    auto* form = new QVBoxLayout(form_);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(16);
    current_ = auth_ui::addFieldBlock(form, QStringLiteral("Current Password"), QStringLiteral("Enter current password"),
                                      true, form_);
    new_ = auth_ui::addFieldBlock(form, QStringLiteral("New Password"), QStringLiteral("Enter new password"), true, form_);
    strengthRow_ = new QWidget(form_);
    auto* strength = new QHBoxLayout(strengthRow_);
    strength->setContentsMargins(0, 0, 0, 0);
    strength->setSpacing(8);
    bars_ = new StrengthBars(strengthRow_);
    strengthName_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::danger, strengthRow_);
    // The number is part of the text, while refresh() compares against
    // account_rules::kMinimumPasswordLength; change the two together.
    strengthHint_ = new ThemedLabel(QStringLiteral("(min 6 characters)"), FontToken::caption, ColorToken::textTertiary,
                                    strengthRow_);
    strength->addWidget(bars_, 0, Qt::AlignVCenter);
    strength->addWidget(strengthName_, 0, Qt::AlignVCenter);
    strength->addWidget(strengthHint_, 0, Qt::AlignVCenter);
    strength->addStretch();
    // The row sits 4 below its field, inside the field's group.
    form->insertWidget(form->count(), strengthRow_);
    confirm_ = auth_ui::addFieldBlock(form, QStringLiteral("Confirm New Password"), QStringLiteral("Confirm new password"),
                                      true, form_);
    matchRow_ = new QWidget(form_);
    auto* match = new QHBoxLayout(matchRow_);
    match->setContentsMargins(0, 0, 0, 0);
    match->setSpacing(4);
    // Both icons are created, but refresh() shows one at a time. A hidden widget takes no room in
    // the layout, so they appear to share one place.
    matchIcon_ = new SymbolView(QStringLiteral("checkmark.circle.fill"), 12, ColorToken::success, matchRow_);
    mismatchIcon_ = new SymbolView(QStringLiteral("xmark.circle.fill"), 12, ColorToken::danger, matchRow_);
    matchLabel_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::success, matchRow_);
    match->addWidget(matchIcon_);
    match->addWidget(mismatchIcon_);
    match->addWidget(matchLabel_);
    match->addStretch();
    form->addWidget(matchRow_);
    banner_ = new PasswordErrorBanner(form_);
    auto* banner = new QHBoxLayout(banner_);
    banner->setContentsMargins(8, 8, 8, 8);
    banner->setSpacing(8);
    banner->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 14, ColorToken::danger, banner_),
                      0, Qt::AlignTop);
    bannerText_ = new ThemedLabel(QString(), FontToken::body, ColorToken::danger, banner_);
    // A long message wraps and makes the banner taller; the icon is aligned to the top so that it
    // stays beside the first line.
    bannerText_->setWordWrap(true);
    banner->addWidget(bannerText_, 1);
    form->addWidget(banner_);
    contentLayout->addWidget(form_);

    success_ = new QWidget(content);
    auto* success = new QVBoxLayout(success_);
    success->setContentsMargins(0, 32, 0, 32);
    success->setSpacing(0);
    success->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), 48, ColorToken::success, success_), 0,
                       Qt::AlignHCenter);
    success->addSpacing(16);
    auto* title = new ThemedLabel(QStringLiteral("Password Changed"), FontToken::title, ColorToken::textPrimary, success_);
    title->setAlignment(Qt::AlignCenter);
    success->addWidget(title);
    success->addSpacing(4);
    auto* note = new ThemedLabel(QStringLiteral("Your password has been updated successfully."), FontToken::body,
                                 ColorToken::textSecondary, success_);
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    success->addWidget(note);
    contentLayout->addWidget(success_);
    // Takes up the spare height, so whichever of form and notice is visible sits at the top.
    contentLayout->addStretch();
    // The scroll area takes ownership of content, which has had no parent until now. Its layout is
    // already set, as QScrollArea requires for the widget to show up.
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);
    outer->addWidget(new Divider(this));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(16, 16, 16, 16);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    change_ = new QPushButton(QStringLiteral("Change Password"), this);
    done_ = new QPushButton(QStringLiteral("Done"), this);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Return in a field
    // would then click one of them. With both properties off, a change starts from a click on its
    // button.
    for (QPushButton* button : {cancel_, change_, done_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    VelumbraButtonStyle(VelumbraButtonStyle::Style::ghost).apply(cancel_);
    VelumbraButtonStyle(VelumbraButtonStyle::Style::primary).apply(change_);
    VelumbraButtonStyle(VelumbraButtonStyle::Style::primary).apply(done_);
    footer->addWidget(cancel_);
    footer->addStretch();
    // Change and Done both sit right of the stretch; refresh() shows one of them at a time, so
    // Done takes the place of Change after a success.
    footer->addWidget(change_);
    footer->addWidget(done_);
    outer->addLayout(footer);

    for (QLineEdit* field : {current_, new_, confirm_})
        connect(field, &QLineEdit::textChanged, this, &PasswordChangeSheet::refresh);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    connect(change_, &QPushButton::clicked, this, &PasswordChangeSheet::submit);
    // The field's style sheet contains the colours as fixed text, so a new appearance needs the
    // sheet to be written again; a repaint alone would keep the old colours.
    connect(&Theme::shared(), &Theme::appearanceChanged, this, &PasswordChangeSheet::styleConfirmField);
    refresh();
}

PasswordChangeSheet::~PasswordChangeSheet() = default;

// Safe to repeat, since it computes everything from the fields and the state members and keeps no
// result of its own. It never sets a field's text, so running from textChanged it cannot trigger
// itself.
void PasswordChangeSheet::refresh() {
    form_->setVisible(!showSuccess_);
    success_->setVisible(showSuccess_);
    cancel_->setVisible(!showSuccess_);
    change_->setVisible(!showSuccess_);
    done_->setVisible(showSuccess_);

    const QString password = new_->text();
    // The level is computed for an empty password too, but its row is hidden then, so that result
    // is not seen.
    strengthRow_->setVisible(!password.isEmpty());
    const PasswordStrength strength = account_rules::passwordStrength(password);
    bars_->setStrength(strength);
    strengthName_->setText(account_rules::strengthName(strength));
    strengthName_->setColorToken(passwordStrengthColor(strength));
    strengthHint_->setVisible(account_rules::characterCount(password) < account_rules::kMinimumPasswordLength);

    const bool matches = account_rules::passwordsMatch(password, confirm_->text());
    // The row depends on the confirmation alone: nothing is said about a match until something has
    // been typed there.
    matchRow_->setVisible(!confirm_->text().isEmpty());
    matchIcon_->setVisible(matches);
    mismatchIcon_->setVisible(!matches);
    matchLabel_->setColorToken(matches ? ColorToken::success : ColorToken::danger);
    matchLabel_->setText(matches ? QStringLiteral("Passwords match") : QStringLiteral("Passwords do not match"));
    styleConfirmField();

    // Typing does not clear the banner. errorMessage_ is reset when the next attempt starts, so
    // the reason for the last failure stays readable while the fields are corrected.
    banner_->setVisible(errorMessage_.has_value());
    bannerText_->setText(errorMessage_.value_or(QString()));
    // The same rule guards submit(), with the same inputs, so the button's state and the guard
    // cannot disagree.
    change_->setEnabled(
        account_rules::isPasswordChangeSubmittable(current_->text(), password, confirm_->text(), isChanging_));
}

// Replaces the field's entire style sheet, so any property it needs must be in this text. HexArgb
// writes the alpha first, as #AARRGGBB, which keeps translucent theme colours intact.
void PasswordChangeSheet::styleConfirmField() {
    const auto border = confirmBorder();
    confirm_->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                           " border-radius: 6px; padding: 8px; }")
                                .arg(themeColor(ColorToken::surfaceSecondary).name(QColor::HexArgb),
                                     themeColor(ColorToken::textPrimary).name(QColor::HexArgb),
                                     themeColor(border.value_or(ColorToken::border)).name(QColor::HexArgb)));
}

// An empty confirmation has no verdict, so a field not yet filled in is not marked as a mismatch.
std::optional<ColorToken> PasswordChangeSheet::confirmBorder() const {
    if (confirm_->text().isEmpty())
        return std::nullopt;
    return account_rules::passwordsMatch(new_->text(), confirm_->text()) ? ColorToken::success : ColorToken::danger;
}

// isVisibleTo() asks whether the row would show if the sheet did, so the answer is right even
// before the sheet is on screen, where isVisible() would be false. Hidden parents count as well:
// once the success notice replaces the form, the result is empty.
QString PasswordChangeSheet::strengthText() const {
    return strengthRow_->isVisibleTo(this) ? strengthName_->text() : QString();
}

QString PasswordChangeSheet::strengthHint() const {
    return strengthRow_->isVisibleTo(this) && strengthHint_->isVisibleTo(this) ? strengthHint_->text() : QString();
}

QString PasswordChangeSheet::matchText() const {
    return matchRow_->isVisibleTo(this) ? matchLabel_->text() : QString();
}

// The rule is checked again here, so a call that does not come from an enabled button still cannot
// send an unfit set of passwords or a second request.
void PasswordChangeSheet::submit() {
    if (!account_rules::isPasswordChangeSubmittable(current_->text(), new_->text(), confirm_->text(), isChanging_))
        return;
    // State and display change before the request goes out, so a callback that runs at once is not
    // overwritten afterwards. Resetting the error removes the banner of an earlier attempt while
    // this one runs.
    isChanging_ = true;
    errorMessage_.reset();
    refresh();
    // The sheet can be closed and destroyed while the request is under way; the QPointer is then
    // null and the callback leaves without touching it.
    QPointer<PasswordChangeSheet> self(this);
    // The passwords are read at this moment and converted to UTF-8; later edits in the fields do
    // not reach the running request.
    auth_->changePassword(current_->text().toStdString(), new_->text().toStdString(), [self](AuthResult<> result) {
        if (!self)
            return;
        // Cleared for either outcome, so that a failed attempt can be followed by another. The
        // fields keep their text, and error() is read only when the result holds no value.
        self->isChanging_ = false;
        if (result)
            self->showSuccess_ = true;
        else
            self->errorMessage_ = result.error().description();
        self->refresh();
    });
}

}  // namespace velumbra
