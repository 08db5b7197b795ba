/*
 * Builds one invitation row and carries its two answers to the show manager. accept() and
 * decline() both go through run(), which marks the row busy, sends the request and lets the reply
 * clear the mark and store any error. refresh() copies that state to the buttons and the error
 * line, so a change to the state has to be followed by a call to it. The inviter's name takes its
 * own path: the first show event asks the user cache for the profile, and usersChanged brings
 * updateInviter() back to fill the label.
 */
#include "cloud/shows/ui/show_invite_row.h"

#include "cloud/shows/show_manager.h"
#include "cloud/shows/ui/show_list_rules.h"
#include "cloud/shows/ui/show_row_view.h"
#include "cloud/shows/user_cache.h"
#include "ui/button_style.h"
#include "ui/theme.h"
#include "ui/themed_label.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace velumbra {

ShowInviteRow::ShowInviteRow(FirestoreShow show, ShowManager& manager, UserCache& users,
                             std::optional<std::string> userId, QWidget* parent)
    : QWidget(parent), show_(std::move(show)), manager_(&manager), users_(users), userId_(std::move(userId)) {
    setAccessibleName(QString::fromStdString(show_.name));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(4);

    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    auto* icon = new CircleSymbolView(QStringLiteral("envelope.badge"), 44, 18, this);
    icon->setColors([] { return themeColor(ColorToken::accent, 0.15); }, [] { return themeColor(ColorToken::accent); });
    row->addWidget(icon);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    texts->addWidget(new ThemedLabel(QString::fromStdString(show_.name), FontToken::headline, ColorToken::textPrimary, this));
    auto* roleLine = new QHBoxLayout();
    roleLine->setSpacing(8);
    // Without a user id, or without an entry for it among the collaborators, no badge is made and
    // the inviter label starts the line.
    if (const auto role = showlist::roleOf(show_, userId_)) {
        badge_ = new RoleBadge(*role, this);
        roleLine->addWidget(badge_);
    }
    invitedBy_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::textTertiary, this);
    roleLine->addWidget(invitedBy_);
    roleLine->addStretch(1);
    texts->addLayout(roleLine);
    row->addLayout(texts, 1);

    decline_ = new QPushButton(QStringLiteral("Decline"), this);
    VelumbraButtonStyle(VelumbraButtonStyle::Style::secondary).apply(decline_);
    accept_ = new QPushButton(QStringLiteral("Accept"), this);
    VelumbraButtonStyle(VelumbraButtonStyle::Style::primary).apply(accept_);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addWidget(decline_);
    buttons->addWidget(accept_);
    row->addLayout(buttons);
    column->addLayout(row);

    error_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::errorText, this);
    error_->setWordWrap(true);
    error_->hide();
    column->addWidget(error_);

    connect(accept_, &QPushButton::clicked, this, &ShowInviteRow::accept);
    connect(decline_, &QPushButton::clicked, this, &ShowInviteRow::decline);
    connect(&users_, &UserCache::usersChanged, this, &ShowInviteRow::updateInviter);
    connect(&Theme::shared(), &Theme::appearanceChanged, this, [this] { update(); });
    // Both calls read widgets made above, so they stay at the end; they hide the inviter label
    // while there is no name and set the buttons and error line for the idle state.
    updateInviter();
    refresh();
}

std::optional<std::string> ShowInviteRow::inviterId() const {
    if (!userId_)
        return std::nullopt;
    const auto entry = show_.collaborators.find(*userId_);
    if (entry == show_.collaborators.end())
        return std::nullopt;
    return entry->second.invitedBy;
}

// isHidden() reports the label's own flag, which updateInviter() sets. isVisible() would also be
// false while the window is not on screen, and the text would be lost then.
QString ShowInviteRow::invitedByText() const { return invitedBy_->isHidden() ? QString() : invitedBy_->text(); }

void ShowInviteRow::updateInviter() {
    std::optional<std::string> name;
    if (const auto inviter = inviterId())
        name = users_.fetchIfNeeded(*inviter);
    invitedBy_->setText(name ? QStringLiteral("Invited by ") + QString::fromStdString(*name) : QString());
    invitedBy_->setVisible(name.has_value());
}

void ShowInviteRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (fetched_)
        return;
    // Show events come again whenever the row reappears; the flag limits this request to the first
    // one.
    fetched_ = true;
    if (const auto inviter = inviterId())
        users_.fetchAllIfNeeded({*inviter});
}

void ShowInviteRow::accept() { run(true); }
void ShowInviteRow::decline() { run(false); }

void ShowInviteRow::run(bool accepting) {
    // The row handles one answer at a time: a second press, or Accept while Decline is under way,
    // ends here. The id and user checks also guard the dereferences below.
    if (!show_.id || !userId_ || !manager_ || isAccepting_ || isDeclining_)
        return;
    (accepting ? isAccepting_ : isDeclining_) = true;
    errorMessage_.reset();
    refresh();
    // The reply may come after a rebuild of the list has deleted this row, so the callback holds a
    // guarded pointer and does nothing once the row is gone.
    QPointer<ShowInviteRow> self(this);
    auto done = [self, accepting](const std::optional<DocumentDatabaseError>& error) {
        if (!self)
            return;
        if (error)
            self->errorMessage_ = QString::fromStdString(error->message);
        (accepting ? self->isAccepting_ : self->isDeclining_) = false;
        // Success and failure both enable the buttons again. A failed answer can therefore be
        // retried, and its message stays until run() resets it.
        self->refresh();
    };
    if (accepting)
        manager_->acceptInvitation(*show_.id, *userId_, std::move(done));
    else
        manager_->declineInvitation(*show_.id, *userId_, std::move(done));
}

void ShowInviteRow::refresh() {
    const bool busy = isAccepting_ || isDeclining_;
    accept_->setEnabled(!busy);
    decline_->setEnabled(!busy);
    error_->setText(errorMessage_.value_or(QString()));
    error_->setVisible(errorMessage_.has_value());
}

void ShowInviteRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen one pixel wide is centred on its path, so the half-pixel inset keeps the whole border
    // inside: a row 400 wide gets a path from 0.5 to 399.5 and a border from 0 to 400.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(themeColor(ColorToken::accent, 0.3), 1.0));
    painter.setBrush(themeColor(ColorToken::accent, 0.05));
    painter.drawRoundedRect(area, 8.0, 8.0);
}

}  // namespace velumbra
