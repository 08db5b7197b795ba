/*
 * Draws the round account button and the popover it opens, and keeps both in step with the
 * signed-in user. A click while no popover is showing builds a fresh one, which fills itself in
 * rebuild() and again on authStateChanged; the button's avatar follows the same signal. Both share
 * one AuthManager, while the stored guest flag decides what a popover without a user shows. The
 * popover deletes itself on closing, so the button holds it by QPointer and tests that before use.
 * The settings action runs back through the button, which closes the popover first.
 */
#include "cloud/auth/ui/user_profile_button.h"

#include "cloud/auth/auth_manager.h"
#include "cloud/auth/ui/account_avatar_view.h"
#include "cloud/auth/ui/account_rules.h"
#include "platform/app_notifications.h"
#include "platform/user_defaults.h"
#include "state/app_state.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/themed_label.h"
#include "ui/view_factories.h"
#include "ui/widget_stacking.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace velumbra {

namespace {

QFont userPopoverFont(int pointSize, QFont::Weight weight = QFont::Normal) {
    QFont font = themeFont(FontToken::body);
    font.setPointSize(pointSize);
    font.setWeight(weight);
    return font;
}

// The body token only serves to construct the label; setFont then puts the popover's own size and
// weight in its place. The parent owns the label.
ThemedLabel* userPopoverLabel(const QString& text, int pointSize, QFont::Weight weight, ColorToken color, QWidget* parent) {
    auto* label = new ThemedLabel(text, FontToken::body, color, parent);
    label->setFont(userPopoverFont(pointSize, weight));
    return label;
}

// A guest's round, muted badge with a person symbol.
class UserPopoverGuestBadge : public QWidget {
public:
    // Same 40 by 40 as the avatar of the signed-in header, so the texts beside it start at the
    // same x.
    explicit UserPopoverGuestBadge(QWidget* parent) : QWidget(parent) { setFixedSize(40, 40); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(themeColor(ColorToken::surfaceSecondary));
        painter.drawEllipse(QRectF(rect()));
        // 11 + 18 + 11 = 40 centres the symbol in the badge.
        Icons::paint(painter, QStringLiteral("person.fill"), QRectF(11, 11, 18, 18), themeColor(ColorToken::textSecondary));
    }
};

}  // namespace

ProfileMenuRow::ProfileMenuRow(const QString& title, const QString& symbol, bool destructive, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), destructive_(destructive) {
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setFont(userPopoverFont(13));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Adds up the widths that paintEvent() lays out: margin 16, symbol frame 20, gap 8, title, margin
// 16. A title 100 wide asks for 160. Change these numbers in both methods together, or the title
// gets clipped or sits off its place.
QSize ProfileMenuRow::sizeHint() const {
    const QFontMetrics metrics(font());
    return {16 + 20 + 8 + metrics.horizontalAdvance(text()) + 16, metrics.height() + 16};
}

void ProfileMenuRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so symbol and title dim together while the row is pressed.
    if (isDown())
        painter.setOpacity(0.6);
    const QColor color = destructive_ ? themeColor(ColorToken::danger) : themeColor(ColorToken::textPrimary);
    // The 3.5 is (20 - 13) / 2, which centres the 13-wide symbol in its 20-wide frame; the
    // division by 2.0 keeps half pixels for odd remainders.
    const QRectF icon(16 + 3.5, (height() - 13) / 2.0, 13, 13);
    Icons::paint(painter, symbol_, icon, color);
    painter.setPen(color);
    painter.setFont(font());
    painter.drawText(QRect(16 + 20 + 8, 0, width() - 16 - 20 - 8 - 16, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// `auth` must not be null, since it is connected to and read right here, and `defaults` is kept by
// reference and has to outlive the popover. `onOpenSettings` may be empty.
UserProfilePopover::UserProfilePopover(std::shared_ptr<AuthManager> auth, UserDefaults& defaults,
                                       std::function<void()> onOpenSettings, QWidget* parent)
    : QWidget(parent, Qt::Popup),
      auth_(std::move(auth)),
      defaults_(defaults),
      onOpenSettings_(std::move(onOpenSettings)) {
    setAttribute(Qt::WA_DeleteOnClose);
    letSheetsOutlivePopover(this);
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    connect(auth_.get(), &AuthManager::authStateChanged, this, &UserProfilePopover::rebuild);
    // The background colour is looked up at paint time, so a repaint is enough; qOverload picks
    // update() without arguments.
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
    rebuild();
}

void UserProfilePopover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), themeColor(ColorToken::surface));
}

QString UserProfilePopover::nameText() const { return name_ ? name_->text() : QString(); }
// isVisibleTo() asks whether the line would show if the popover did, so the answer is also right
// before show(). The text is the one on screen, cut if it was too long.
QString UserProfilePopover::emailText() const { return email_ && email_->isVisibleTo(this) ? email_->text() : QString(); }
QString UserProfilePopover::providerText() const { return provider_ ? provider_->text() : QString(); }
QString UserProfilePopover::providerSymbol() const { return providerSymbol_; }

// Throws the old body away and builds one of three contents from the current user and the guest
// flag. The old body lives on until the event loop runs again, so it is hidden and taken out of
// the layout first; otherwise it would still show and take up room beside the new one.
void UserProfilePopover::rebuild() {
    // Later: a row of the old body may be the sender of the click that signed out.
    if (body_) {
        body_->hide();
        layout()->removeWidget(body_);
        body_->deleteLater();
    }
    // These point into the old body. Clearing them makes the accessors return null for whatever
    // the new content does not have.
    avatar_ = nullptr;
    name_ = email_ = provider_ = nullptr;
    settingsRow_ = signOutRow_ = signInRow_ = nullptr;
    body_ = new QWidget(this);
    layout()->addWidget(body_);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const auto user = auth_->currentUser();
    // The rows already belong to body_; this only places them under a divider. It captures locals
    // by reference and must not be kept beyond this call.
    const auto addMenu = [&](std::initializer_list<ProfileMenuRow*> rows) {
        auto* divider = new Divider(body_);
        column->addWidget(divider);
        auto* menu = new QVBoxLayout;
        menu->setContentsMargins(0, 4, 0, 4);
        menu->setSpacing(0);
        for (ProfileMenuRow* row : rows)
            menu->addWidget(row);
        column->addLayout(menu);
    };
    // A user wins over the guest flag, which is not even read in that case.
    if (user) {
        content_ = Content::signedIn;
        auto* header = new QHBoxLayout;
        header->setContentsMargins(16, 16, 16, 16);
        header->setSpacing(12);
        avatar_ = new AccountAvatarView(40, 16, AccountAvatarView::Outline::always, body_);
        avatar_->setUser(user);
        header->addWidget(avatar_, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        name_ = userPopoverLabel(user->displayName ? QString::fromStdString(*user->displayName) : QStringLiteral("No name set"),
                             14, QFont::DemiBold, ColorToken::textPrimary, body_);
        texts->addWidget(name_);
        email_ = userPopoverLabel(user->email ? QString::fromStdString(*user->email) : QString(), 11, QFont::Normal,
                              ColorToken::textSecondary, body_);
        email_->setVisible(user->email.has_value());
        texts->addWidget(email_);
        // One line each, cut at the end when too long (the whole text as the tooltip).
        const int textWidth = kWidth - 16 - 40 - 12 - 16;
        for (ThemedLabel* line : {name_, email_}) {
            // Ignored keeps a long name or address from asking for more width than the column has;
            // the text is cut to 280 - 16 - 40 - 12 - 16 = 196 instead.
            line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            line->setMinimumWidth(0);
            const QString whole = line->text();
            // elidedText() hands back the same string when it fits, so a difference means it was
            // cut and needs the tooltip.
            const QString cut = QFontMetrics(line->font()).elidedText(whole, Qt::ElideRight, textWidth);
            if (cut != whole) {
                line->setToolTip(whole);
                line->setText(cut);
            }
        }
        auto* providerLine = new QHBoxLayout;
        providerLine->setSpacing(4);
        const QString providerName = auth_->providerDisplayName();
        providerSymbol_ = account_rules::providerSymbol(providerName);
        providerLine->addWidget(new SymbolView(providerSymbol_, 10, ColorToken::textTertiary, body_));
        provider_ = userPopoverLabel(providerName, 11, QFont::Normal, ColorToken::textTertiary, body_);
        providerLine->addWidget(provider_);
        providerLine->addStretch();
        texts->addLayout(providerLine);
        header->addLayout(texts, 1);
        column->addLayout(header);
        settingsRow_ = new ProfileMenuRow(QStringLiteral("Account Settings..."), QStringLiteral("gearshape"), false, body_);
        signOutRow_ = new ProfileMenuRow(QStringLiteral("Sign Out"), QStringLiteral("rectangle.portrait.and.arrow.right"),
                                         true, body_);
        addMenu({settingsRow_, signOutRow_});
        // Calling an empty std::function would throw, hence the test. Closing is left to the
        // callback.
        connect(settingsRow_, &QAbstractButton::clicked, this, [this] {
            if (onOpenSettings_)
                onOpenSettings_();
        });
        connect(signOutRow_, &QAbstractButton::clicked, this, [this] {
            (void)auth_->requestSignOut();
            close();
        });
    } else if (defaults_.boolValue(QLatin1String(kGuestModeKey), false)) {
        // Reached only without a user; a flag that was never stored counts as false.
        content_ = Content::guest;
        auto* header = new QHBoxLayout;
        header->setContentsMargins(16, 16, 16, 16);
        header->setSpacing(12);
        header->addWidget(new UserPopoverGuestBadge(body_), 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        name_ = userPopoverLabel(QStringLiteral("Guest Mode"), 14, QFont::DemiBold, ColorToken::textPrimary, body_);
        texts->addWidget(name_);
        texts->addWidget(userPopoverLabel(QStringLiteral("Sign in to sync across devices"), 11, QFont::Normal,
                                      ColorToken::textTertiary, body_));
        header->addLayout(texts, 1);
        column->addLayout(header);
        signInRow_ = new ProfileMenuRow(QStringLiteral("Sign In"), QStringLiteral("person.badge.plus"), false, body_);
        addMenu({signInRow_});
        // Clearing the stored flag is all this row does before closing. Opened again without a
        // user, the popover would show "Not signed in".
        connect(signInRow_, &QAbstractButton::clicked, this, [this] {
            defaults_.setValue(QLatin1String(kGuestModeKey), false);
            close();
        });
    } else {
        content_ = Content::notSignedIn;
        auto* notice = new QVBoxLayout;
        notice->setContentsMargins(16, 16, 16, 16);
        name_ = userPopoverLabel(QStringLiteral("Not signed in"), 13, QFont::Normal, ColorToken::textSecondary, body_);
        notice->addWidget(name_);
        column->addLayout(notice);
    }
    // The contents differ in height, and togglePopover() reads height() before the popover is
    // first shown, so the size has to be settled here.
    adjustSize();
}

// A null `auth` falls back to the shared manager, so auth_ can be used without a test further on.
// The avatar is 32 wide in a 36 button, hence the offset of 2.
UserProfileButton::UserProfileButton(std::shared_ptr<AuthManager> auth, UserDefaults& defaults,
                                     std::function<void()> openSettings, QWidget* parent)
    : QAbstractButton(parent),
      auth_(auth ? std::move(auth) : AuthManager::shared()),
      defaults_(defaults),
      openSettings_(std::move(openSettings)) {
    setFixedSize(36, 36);
    setToolTip(QStringLiteral("Account"));
    setAccessibleName(QStringLiteral("Account"));
    setCursor(Qt::PointingHandCursor);
    avatar_ = new AccountAvatarView(32, 14, AccountAvatarView::Outline::withPhotoURL, this);
    avatar_->move(2, 2);
    const auto follow = [this] { avatar_->setUser(auth_->currentUser()); };
    connect(auth_.get(), &AuthManager::authStateChanged, this, follow);
    // The signal reports later changes only, so the present user is fetched once by hand.
    follow();
    connect(this, &QAbstractButton::clicked, this, &UserProfileButton::togglePopover);
}

// As a child the popover would be deleted by the base class anyway, but only after this class's
// members are gone. Deleting null does nothing.
UserProfileButton::~UserProfileButton() { delete popover_.data(); }

// The avatar child does the drawing; the override has to exist because QAbstractButton leaves
// paintEvent() pure virtual.
void UserProfileButton::paintEvent(QPaintEvent*) {}

void UserProfileButton::togglePopover() {
    if (popover_ && popover_->isVisible()) {
        popover_->close();
        return;
    }
    // A closed popover may still be waiting for its deferred deletion; asking for that twice is
    // harmless.
    if (popover_)
        popover_->deleteLater();
    QPointer<UserProfileButton> self(this);
    // Close first; the settings window opens on a later turn of the event loop.
    auto openSettings = [self] {
        if (!self)
            return;
        // This lambda is stored inside the popover being closed. That works because
        // WA_DeleteOnClose defers the deletion, so the lambda is still there when the next
        // statement runs.
        if (self->popover_)
            self->popover_->close();
        // With the button as context the call is dropped if the button goes first.
        QTimer::singleShot(0, self, [self] {
            if (self && self->openSettings_)
                self->openSettings_();
        });
    };
    popover_ = new UserProfilePopover(auth_, defaults_, std::move(openSettings), this);
    // To the rail's right, its foot level with the button's.
    const QPoint anchor = mapToGlobal(QPoint(width() + 8, 0));
    // With the button's top at 500 and a popover 180 high, the top lands at 500 + 36 - 180 = 356
    // and both end at 536.
    popover_->move(anchor.x(), anchor.y() + height() - popover_->height());
    popover_->show();
}

// Makes this button the one the view factories hand out. Its settings action only posts a
// notification, so the button needs to know nothing of the settings window. The button keeps a
// reference to the state's defaults, so the state has to outlive it.
VELUMBRA_REGISTER_VIEWS([](ViewFactories& factories) {
    factories.registerAccountButton([](AppState& state, std::shared_ptr<AuthManager> auth, QWidget* parent) -> QWidget* {
        return new UserProfileButton(std::move(auth), state.defaults(), [] {
            AppNotifications::shared().post(AppNotifications::openSettingsRequested);
        }, parent);
    });
})

}  // namespace velumbra
