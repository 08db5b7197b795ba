/*
 * Shows the settings page of one show, with a row per collaborator, and registers the page as the
 * settings sheet. The page keeps its own copy of the show; newer records come in through setShow
 * or the show manager's change signal and both end in applyShow, which updates the widgets and
 * rebuilds the rows when the collaborators differ. Renames, role changes and removals go out to
 * the show manager, and the page takes on the result when a changed record arrives. A reply may
 * outlive the widget that asked, so callbacks hold a QPointer and test it first. What can be
 * edited follows from the current user's role in the show.
 */
#include "cloud/shows/ui/show_settings_view.h"

#include "cloud/auth/auth_manager.h"
#include "cloud/shows/show_manager.h"
#include "cloud/shows/ui/show_list_rules.h"
#include "cloud/shows/ui/show_row_view.h"
#include "cloud/shows/user_cache.h"
#include "cloud/sync/presence_manager.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/ui/dmx_output_section.h"
#include "platform/format.h"
#include "platform/remote_image_loader.h"
#include "platform/user_defaults.h"
#include "show/scenes/ui/palettes_panel_view.h"
#include "state/app_state.h"
#include "state/app_state_seams.h"
#include "state/cloud_show_sync_service.h"
#include "state/scene_config_sync_service.h"
#include "ui/alert_box.h"
#include "ui/button_style.h"
#include "ui/icons.h"
#include "ui/section_header.h"
#include "ui/segmented_control.h"
#include "ui/theme.h"
#include "ui/themed_label.h"
#include "ui/view_factories.h"
#include "ui/widget_stacking.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velumbra {

namespace {

// A text shorter than `count` comes back whole, so a name of one letter gives a single initial.
QString firstCharacters(const QString& text, int count) { return text.left(count); }

// The photo (or, until one has loaded, the initials circle) with the green dot of a
// collaborator who is online.
class CollaboratorAvatar : public QWidget {
public:
    // The circle takes 36 of the 40 pixels. The rest is for the online dot, which spans 28 to 38,
    // and its ring, whose outer half reaches 39.
    explicit CollaboratorAvatar(QWidget* parent) : QWidget(parent) { setFixedSize(40, 40); }
    QString initials;
    bool online = false;
    // Filled to the circle once, at twice its size for dense screens.
    QImage photo;
    // A null image clears the photo, and painting goes back to the initials.
    void setPhoto(const QImage& image) {
        photo = QImage();
        if (!image.isNull()) {
            // Expanding makes the shorter side 72 and lets the longer one run over; the copy then
            // cuts out the middle. An image of 200 by 100 becomes 144 by 72 and keeps the columns
            // from 36 to 107.
            const QImage filled = image.scaled(QSize(72, 72), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            photo = filled.copy((filled.width() - 72) / 2, (filled.height() - 72) / 2, 72, 72);
        }
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setPen(Qt::NoPen);
        if (!photo.isNull()) {
            QPainterPath circle;
            circle.addEllipse(QRectF(0, 0, 36, 36));
            // The clip has to be dropped again before the online dot is drawn, because the dot
            // reaches beyond the circle.
            p.save();
            p.setClipPath(circle);
            p.drawImage(QRectF(0, 0, 36, 36), photo);
            p.restore();
        } else {
            p.setBrush(themeColor(ColorToken::surfaceTertiary));
            p.drawEllipse(QRectF(0, 0, 36, 36));
            p.setFont(BrandPalette::font(FontToken::caption));
            p.setPen(themeColor(ColorToken::textSecondary));
            p.drawText(QRectF(0, 0, 36, 36), Qt::AlignCenter, initials);
        }
        if (!online)
            return;
        // Bottom-trailing corner, moved 2 right and 2 down, ringed in the card's colour.
        const QRectF dot(36 - 10 + 2, 36 - 10 + 2, 10, 10);
        p.setPen(QPen(themeColor(ColorToken::surfaceSecondary), 2));
        p.setBrush(themeColor(ColorToken::success));
        p.drawEllipse(dot);
    }
};

// The time used for the status line when the services carry no clock.
double nowSince2001() { return ReferenceDate::now(); }

}  // namespace

// MARK: - Collaborator row

CollaboratorRow::CollaboratorRow(std::string userId, Collaborator collaborator, std::string showId, bool isOwner,
                                 std::string currentUserId, Services services, QWidget* parent)
    : QWidget(parent),
      userId_(std::move(userId)),
      collaborator_(std::move(collaborator)),
      showId_(std::move(showId)),
      isOwner_(isOwner),
      currentUserId_(std::move(currentUserId)),
      services_(std::move(services)) {
    setObjectName(QStringLiteral("collaboratorRow"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    column->addLayout(row);
    // CollaboratorAvatar is local to this file and the other methods cast `avatar_` back to it
    // without a check, so nothing of another type may be assigned here.
    avatar_ = new CollaboratorAvatar(this);
    row->addWidget(avatar_);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* nameLine = new QHBoxLayout;
    nameLine->setSpacing(4);
    // The name and status labels stay empty until refresh fills them at the end of the
    // constructor.
    name_ = new ThemedLabel(QString(), FontToken::body, ColorToken::textPrimary, this);
    nameLine->addWidget(name_);
    if (userId_ == currentUserId_) {
        you_ = new ThemedLabel(QStringLiteral("(You)"), FontToken::caption, ColorToken::textTertiary, this);
        nameLine->addWidget(you_);
    }
    nameLine->addStretch(1);
    text->addLayout(nameLine);
    status_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::textTertiary, this);
    text->addWidget(status_);
    row->addLayout(text);
    row->addStretch(1);
    // Decided once, at construction: a manageable row gets the role picker and the remove button,
    // another one a badge. The members of the branch not taken stay unset, which is why
    // setUpdating tests them. A changed role shows up when the page builds new rows.
    if (isManageable()) {
        picker_ = new QComboBox(this);
        // The role travels as an int in the item data and is cast back when one is picked. The
        // order matters too: the setCurrentIndex calls count on the editor at 0 and the viewer at
        // 1.
        picker_->addItem(QStringLiteral("Editor"), static_cast<int>(CollaboratorRole::editor));
        picker_->addItem(QStringLiteral("Viewer"), static_cast<int>(CollaboratorRole::viewer));
        picker_->setCurrentIndex(collaborator_.role == CollaboratorRole::editor ? 0 : 1);
        // `activated` is emitted for a choice the user makes, not for setCurrentIndex. With a
        // signal for index changes, putting the picker back below would send a second role change.
        connect(picker_, &QComboBox::activated, this, [this](int index) {
            updateRole(static_cast<CollaboratorRole>(picker_->itemData(index).toInt()));
            // The picker keeps the entry's role until the list hands in the updated entry.
            picker_->setCurrentIndex(collaborator_.role == CollaboratorRole::editor ? 0 : 1);
        });
        row->addWidget(picker_);
        remove_ = new QToolButton(this);
        remove_->setAutoRaise(true);
        remove_->setIcon(QIcon(Icons::pixmap(QStringLiteral("xmark.circle.fill"), 16, themeColor(ColorToken::textTertiary))));
        remove_->setToolTip(QStringLiteral("Remove Collaborator"));
        connect(remove_, &QToolButton::clicked, this, &CollaboratorRow::remove);
        row->addWidget(remove_);
    } else {
        badge_ = new RoleBadge(collaborator_.role, this);
        row->addWidget(badge_);
    }
    error_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::errorText, this);
    error_->hide();
    column->addWidget(error_);

    if (services_.users) {
        // Connected before the fetch is asked for, so that a change it brings about already
        // reaches refresh.
        connect(services_.users, &UserCache::usersChanged, this, &CollaboratorRow::refresh);
        services_.users->fetchAllIfNeeded({userId_});
    }
    if (services_.presence)
        connect(services_.presence, &PresenceManager::presenceChanged, this, &CollaboratorRow::refresh);
    // "Joined … ago" stays current while the row is shown.
    auto* ticker = new QTimer(this);
    // One minute in milliseconds. The timer is a child of the row and stops with it.
    ticker->setInterval(60 * 1000);
    connect(ticker, &QTimer::timeout, this, &CollaboratorRow::refresh);
    ticker->start();
    // Needs the avatar and the labels made above, so it comes last.
    refresh();
}

// Takes the first of these that is not empty: the cached name, the email address, then a label
// made from the identifier. A name that is cached but empty counts as missing.
QString CollaboratorRow::displayName(const std::string& userId, const Collaborator& collaborator,
                                     const std::optional<std::string>& cachedName) {
    if (cachedName && !cachedName->empty())
        return QString::fromStdString(*cachedName);
    if (collaborator.email && !collaborator.email->empty())
        return QString::fromStdString(*collaborator.email);
    // Neither a name nor an address: a guest account, told apart by its identifier's start.
    const QString id = QString::fromStdString(userId);
    // An identifier of "a1b2c3d4e5f6" gives "Guest a1b2c3d4"; one shorter than eight characters is
    // used whole.
    return QStringLiteral("Guest ") + id.left(8);
}

// Falls back in the same order as displayName, so that the circle fits the name beside it. With
// neither a name nor an address it takes the start of the identifier itself, without the word
// "Guest".
QString CollaboratorRow::initials(const std::string& userId, const Collaborator& collaborator,
                                  const std::optional<std::string>& cachedName) {
    if (cachedName && !cachedName->empty()) {
        const QString name = QString::fromStdString(*cachedName);
        // Skipping empty parts keeps double spaces from counting as words. "red blue green" gives
        // "RB" from its first two words, while the single word "red" gives "RE".
        const QStringList pieces = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (pieces.size() >= 2)
            return (pieces[0].left(1) + pieces[1].left(1)).toUpper();
        return firstCharacters(name, 2).toUpper();
    }
    if (collaborator.email && !collaborator.email->empty())
        return firstCharacters(QString::fromStdString(*collaborator.email), 2).toUpper();
    return firstCharacters(QString::fromStdString(userId), 2).toUpper();
}

// A pending invitation outranks presence: somebody who is online but has yet to accept is shown as
// pending. The joining time is worded when neither applies.
QString CollaboratorRow::statusText(const Collaborator& collaborator, bool online, double now) {
    if (collaborator.status == CollaboratorStatus::pending)
        return QStringLiteral("Pending invite");
    if (online)
        return QStringLiteral("Online");
    return QStringLiteral("Joined ") + showlist::ShowDateFormatters::shared().relativePhrase(collaborator.addedAt, now);
}

// Rows can be managed by an owner, but not the owner's own row nor one whose entry has the owner
// role. From this list an owner can therefore neither be removed nor given a lesser role.
bool CollaboratorRow::isManageable() const {
    return isOwner_ && userId_ != currentUserId_ && collaborator_.role != CollaboratorRole::owner;
}

bool CollaboratorRow::showsPresenceDot() const { return static_cast<CollaboratorAvatar*>(avatar_)->online; }
QString CollaboratorRow::nameText() const { return name_->text(); }
QString CollaboratorRow::status() const { return status_->text(); }
// Hiding the label leaves its old text in place, so the text counts while the label is not hidden.
// isHidden reports an explicit hide, unlike isVisible, which is also false as long as the window
// has not been shown.
QString CollaboratorRow::errorText() const { return error_->isHidden() ? QString() : error_->text(); }

// Works out everything that can change while the row exists: name, photo, initials, presence and
// status. It runs on user and presence changes and once a minute, so it has to be cheap to repeat.
void CollaboratorRow::refresh() {
    std::optional<std::string> cached;
    if (services_.users)
        cached = services_.users->fetchIfNeeded(userId_);
    // Without a presence service nobody counts as online, and the status falls back to the joining
    // time.
    const bool online = services_.presence && services_.presence->isOnline(userId_);
    name_->setText(displayName(userId_, collaborator_, cached));
    auto* avatar = static_cast<CollaboratorAvatar*>(avatar_);
    loadPhoto();
    avatar->initials = initials(userId_, collaborator_, cached);
    avatar->online = online;
    // `initials` and `online` are plain fields that trigger nothing by themselves, so the repaint
    // is asked for here.
    avatar->update();
    status_->setText(statusText(collaborator_, online, services_.clock ? services_.clock() : nowSince2001()));
    // The colours follow the same precedence as statusText: pending first, then online, then the
    // rest. Change both together, or the colour will contradict the words.
    status_->setColorToken(collaborator_.status == CollaboratorStatus::pending ? ColorToken::warning
                           : online                                           ? ColorToken::success
                                                                              : ColorToken::textTertiary);
}

// Called by each refresh, hence at least once a minute. Comparing with `photoURL_` makes it go on
// just when the link has changed; otherwise the picture would be cleared and loaded again every
// time.
void CollaboratorRow::loadPhoto() {
    std::optional<std::string> link;
    if (services_.users)
        if (const auto it = services_.users->users().find(userId_); it != services_.users->users().end())
            link = it->second.photoURL;
    // A user without a link gets an empty QUrl, so a photo that was taken away also counts as a
    // change and gives way to the initials.
    const QUrl url = link ? QUrl(QString::fromStdString(*link)) : QUrl();
    if (url == photoURL_)
        return;
    // Stored before loading starts, because the callback compares its own link with this one.
    photoURL_ = url;
    auto* avatar = static_cast<CollaboratorAvatar*>(avatar_);
    // The old picture goes at once, so that it does not stand for the new link while that loads.
    avatar->setPhoto(QImage());
    // Another user's text: only http and https are fetched (the loader refuses the rest), and
    // the initials stay while it loads or when it fails.
    if (!RemoteImageLoader::isAllowed(url))
        return;
    // An image may arrive after the row was deleted or after the link changed again. The first is
    // caught by the QPointer and the second by comparing links, so a late picture cannot replace a
    // newer one.
    QPointer<CollaboratorRow> self(this);
    RemoteImageLoader::shared().load(url, this, [self, url](const QImage& image) {
        if (self && self->photoURL_ == url)
            static_cast<CollaboratorAvatar*>(self->avatar_)->setPhoto(image);
    }, maxPhotoBytes);
}

bool CollaboratorRow::showsPhoto() const { return !static_cast<CollaboratorAvatar*>(avatar_)->photo.isNull(); }

// Rows that cannot be managed have neither control, hence the two tests.
void CollaboratorRow::setUpdating(bool updating) {
    if (picker_)
        picker_->setEnabled(!updating);
    if (remove_)
        remove_->setEnabled(!updating);
}

// Ends a role change or a removal. The callers pass the failure text whatever the outcome, and it
// is shown when `failed` is set. The controls come back either way, so the user can try again.
void CollaboratorRow::finish(const QString& failure, bool failed) {
    if (failed) {
        error_->setText(failure);
        error_->show();
    }
    setUpdating(false);
}

// Asks the show manager for the new role and leaves `collaborator_` untouched; the new role
// arrives with a rebuilt row. Without a show manager nothing happens.
void CollaboratorRow::updateRole(CollaboratorRole role) {
    if (!services_.shows)
        return;
    // The controls are off until finish runs, so a second request cannot be started from this row
    // while the first is under way.
    setUpdating(true);
    error_->hide();
    // The page deletes its rows when the collaborators change, which may happen before the reply
    // to this very request arrives.
    QPointer<CollaboratorRow> guard(this);
    services_.shows->updateCollaboratorRole(showId_, userId_, role, [guard](const std::optional<DocumentDatabaseError>& error) {
        if (guard)
            guard->finish(QStringLiteral("Failed to update role"), error.has_value());
    });
}

// Follows the same path as updateRole. The row does not take itself away on success: it goes when
// the page rebuilds its list from the changed show.
void CollaboratorRow::remove() {
    if (!services_.shows)
        return;
    setUpdating(true);
    error_->hide();
    QPointer<CollaboratorRow> guard(this);
    services_.shows->removeCollaborator(showId_, userId_, [guard](const std::optional<DocumentDatabaseError>& error) {
        if (guard)
            guard->finish(QStringLiteral("Failed to remove collaborator"), error.has_value());
    });
}

// MARK: - Settings page

namespace {

QPushButton* styledButton(const QString& title, VelumbraButtonStyle::Style style, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    VelumbraButtonStyle(style).apply(button);
    return button;
}

// The Danger Zone's card: red at 0.1 with an outline at 0.3.
class DangerCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor red = themeColor(ColorToken::danger);
        QColor fill = red;
        fill.setAlphaF(0.1);
        QColor line = red;
        line.setAlphaF(0.3);
        p.setPen(QPen(line, 1));
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

// Ties the output section to the app state through callbacks. They hold a plain pointer to the
// state, so the state has to outlive the section.
DMXOutputSection* makeOutputSection(AppState& state, const FirestoreShow& show, bool canEdit, QWidget* parent) {
    DMXOutputSection::Host host;
    AppState* statePtr = &state;
    host.fixtureCountOnUniverse = [statePtr](int universeNumber) {
        int count = 0;
        for (const auto& fixture : statePtr->fixtures())
            count += fixture->universe() == universeNumber ? 1 : 0;
        return count;
    };
    host.saveRigTemplate = [statePtr](const std::string& showId, const RigTemplate& plan,
                                      std::function<void(std::optional<QString>)> done) {
        // Turns the manager's error from a std::string into a QString; a success is passed on as
        // an empty optional. An empty `done` is skipped.
        statePtr->showManager().updateRigTemplate(showId, plan, [done](std::optional<std::string> error) {
            if (done)
                done(error ? std::optional(QString::fromStdString(*error)) : std::nullopt);
        });
    };
    // A scene counts as playing while the playback has an active configuration id.
    host.isScenePlaying = [statePtr] { return statePtr->sceneConfigPlayback().activeConfigId().has_value(); };
    return new DMXOutputSection(show.id, show.rigTemplate, canEdit,
                                state.physicalOutputs().physicalOutputs(), state.dmxStateManager(), std::move(host), parent);
}

}  // namespace

// Creates the widgets first and fills them at the end, since refresh and rebuildCollaborators use
// members that are set all along the way. `dismiss` may be empty; the Done button then does
// nothing.
ShowSettingsView::ShowSettingsView(AppState& state, FirestoreShow show, std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), state_(state), show_(std::move(show)), dismiss_(std::move(dismiss)) {
    setObjectName(QStringLiteral("showSettingsView"));
    // As tall as a short screen leaves room for: the tabs scroll.
    setFixedWidth(560);
    setMinimumHeight(320);
    setMaximumHeight(720);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(new ThemedLabel(QStringLiteral("Show Settings"), FontToken::headline, ColorToken::textPrimary, this));
    auto* nameLine = new QHBoxLayout;
    nameLine->setSpacing(8);
    subtitle_ = new ThemedLabel(QString(), FontToken::body, ColorToken::textSecondary, this);
    nameLine->addWidget(subtitle_);
    // Holds the badge's place in the name line, so that refresh can swap the badge without
    // touching the layout around it.
    badgeSlot_ = new QWidget(this);
    auto* badgeLayout = new QHBoxLayout(badgeSlot_);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    nameLine->addWidget(badgeSlot_);
    nameLine->addStretch(1);
    titles->addLayout(nameLine);
    header->addLayout(titles);
    header->addStretch(1);
    done_ = styledButton(QStringLiteral("Done"), VelumbraButtonStyle::Style::secondary, this);
    connect(done_, &QPushButton::clicked, this, [this] {
        if (dismiss_)
            dismiss_();
    });
    header->addWidget(done_);
    layout->addLayout(header);

    // Tab picker and divider.
    picker_ = new SegmentedControl({QStringLiteral("General"), QStringLiteral("Palettes")}, this);
    auto* pickerRow = new QHBoxLayout;
    pickerRow->setContentsMargins(16, 0, 16, 12);
    pickerRow->addWidget(picker_);
    layout->addLayout(pickerRow);
    layout->addWidget(new Divider(this));
    // The segments have to stay in the order in which the pages are added to `tabs_`: General at 0
    // and Palettes at 1. The picker's request goes through selectTab, which moves the picker and
    // the page together.
    connect(picker_, &SegmentedControl::segmentRequested, this,
            [this](int index) { selectTab(index == 0 ? SettingsTab::general : SettingsTab::palettes); });

    tabs_ = new QStackedWidget(this);
    layout->addWidget(tabs_, 1);

    // General tab.
    auto* scroll = new QScrollArea(tabs_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* general = new QWidget(scroll);
    auto* stack = new QVBoxLayout(general);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(24);

    // Details.
    auto* details = new QVBoxLayout;
    details->setSpacing(12);
    details->addWidget(new SectionHeader(QStringLiteral("Details"), general));
    auto* detailsCard = new RoundedPanel(ColorToken::surfaceSecondary, 8, general);
    auto* card = new QVBoxLayout(detailsCard);
    card->setContentsMargins(12, 12, 12, 12);
    card->setSpacing(12);
    card->addWidget(new ThemedLabel(QStringLiteral("Name"), FontToken::caption, ColorToken::textSecondary, detailsCard));
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(8);
    nameField_ = new QLineEdit(QString::fromStdString(show_.name), detailsCard);
    nameField_->setPlaceholderText(QStringLiteral("Show name"));
    nameRow->addWidget(nameField_, 1);
    save_ = styledButton(QStringLiteral("Save"), VelumbraButtonStyle::Style::primary, detailsCard);
    nameRow->addWidget(save_);
    card->addLayout(nameRow);
    // Connected after the field got its first text. refresh uses widgets that are made further
    // down, so nothing may change the text before the constructor has created them.
    connect(nameField_, &QLineEdit::textChanged, this, &ShowSettingsView::refresh);
    connect(save_, &QPushButton::clicked, this, &ShowSettingsView::save);
    auto* createdRow = new QHBoxLayout;
    createdRow->addWidget(new ThemedLabel(QStringLiteral("Created"), FontToken::body, ColorToken::textSecondary, detailsCard));
    createdRow->addStretch(1);
    created_ = new ThemedLabel(QString(), FontToken::body, ColorToken::textTertiary, detailsCard);
    createdRow->addWidget(created_);
    card->addLayout(createdRow);
    auto* idRow = new QHBoxLayout;
    idRow->addWidget(new ThemedLabel(QStringLiteral("Show ID"), FontToken::body, ColorToken::textSecondary, detailsCard));
    idRow->addStretch(1);
    showId_ = new ThemedLabel(QString(), FontToken::mono, ColorToken::textTertiary, detailsCard);
    // Has to match the width that refresh elides the identifier to, or the shortened text would be
    // cut or leave a gap.
    showId_->setMaximumWidth(150);
    idRow->addWidget(showId_);
    card->addLayout(idRow);
    details->addWidget(detailsCard);
    // A failed rename or deletion would otherwise pass unseen.
    error_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::errorText, general);
    error_->setObjectName(QStringLiteral("showSettingsError"));
    error_->setWordWrap(true);
    error_->hide();
    details->addWidget(error_);
    stack->addLayout(details);

    // Collaborators.
    auto* collaborators = new QVBoxLayout;
    collaborators->setSpacing(12);
    auto* collabHeader = new QHBoxLayout;
    collabHeader->addWidget(new SectionHeader(QStringLiteral("Collaborators"), general));
    collabHeader->addStretch(1);
    invite_ = styledButton(QStringLiteral("Invite"), VelumbraButtonStyle::Style::secondary, general);
    invite_->setIcon(Icons::icon(QStringLiteral("person.badge.plus")));
    // Raises a flag in the app state and does no more; the page itself neither opens the invite
    // sheet nor sends an invitation.
    connect(invite_, &QPushButton::clicked, this, [this] { state_.setFlag(AppState::Flag::showInviteSheet, true); });
    collabHeader->addWidget(invite_);
    collaborators->addLayout(collabHeader);
    auto* rowsCard = new RoundedPanel(ColorToken::surfaceSecondary, 8, general);
    // rebuildCollaborators finds the card through this layout's parent widget and makes its rows
    // children of it.
    rowsLayout_ = new QVBoxLayout(rowsCard);
    rowsLayout_->setContentsMargins(12, 12, 12, 12);
    rowsLayout_->setSpacing(8);
    collaborators->addWidget(rowsCard);
    stack->addLayout(collaborators);

    // DMX output.
    outputCanEdit_ = canEdit();
    output_ = makeOutputSection(state_, show_, outputCanEdit_, general);
    stack->addWidget(output_);
    // Kept so that refresh can put a new output section in the place of the old one.
    generalStack_ = stack;

    // Danger Zone.
    danger_ = new QWidget(general);
    auto* dangerStack = new QVBoxLayout(danger_);
    dangerStack->setContentsMargins(0, 0, 0, 0);
    dangerStack->setSpacing(12);
    dangerStack->addWidget(new SectionHeader(QStringLiteral("Danger Zone"), danger_));
    auto* dangerCard = new DangerCard(danger_);
    auto* dangerRow = new QHBoxLayout(dangerCard);
    dangerRow->setContentsMargins(12, 12, 12, 12);
    auto* dangerText = new QVBoxLayout;
    dangerText->setSpacing(4);
    dangerText->addWidget(new ThemedLabel(QStringLiteral("Delete this show"), FontToken::body, ColorToken::textPrimary, dangerCard));
    dangerText->addWidget(new ThemedLabel(QStringLiteral("Once you delete a show, there is no going back."), FontToken::caption,
                                          ColorToken::textSecondary, dangerCard));
    dangerRow->addLayout(dangerText);
    dangerRow->addStretch(1);
    delete_ = styledButton(QStringLiteral("Delete Show"), VelumbraButtonStyle::Style::danger, dangerCard);
    connect(delete_, &QPushButton::clicked, this, &ShowSettingsView::confirmDeletion);
    dangerRow->addWidget(delete_);
    dangerStack->addWidget(dangerCard);
    stack->addWidget(danger_);
    stack->addStretch(1);
    // The scroll area takes ownership of the content widget. Its layout is complete by now, as
    // QScrollArea expects when the widget is set.
    scroll->setWidget(general);
    tabs_->addWidget(scroll);

    // Palettes tab.
    palettes_ = new PalettesPanelView(state_.paletteStore(), state_.sceneConfigSyncManager(), /*showHeader*/ false, tabs_);
    tabs_->addWidget(palettes_);

    // Done before the rows are built, so that the signed-in user's own row already finds a name
    // and photo in the cache.
    cacheCurrentUser();
    applyAppearance();
    // Collaborators joining, changing role or leaving reach the page wherever it is presented.
    if (ShowManager* manager = state_.showManager().manager())
        connect(manager, &ShowManager::showsChanged, this, &ShowSettingsView::followShowManager);
    // The background and the field follow a light/dark switch while the page is open.
    connect(&Theme::shared(), &Theme::appearanceChanged, this, &ShowSettingsView::applyAppearance);
    refresh();
    // refresh leaves the rows alone, so the first set is built here.
    rebuildCollaborators();
}

// Sets the window colour that the automatic background fill uses. The name field's style sheet
// holds its colours as text, which cannot follow the theme, so the sheet is written anew on each
// switch.
void ShowSettingsView::applyAppearance() {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, themeColor(ColorToken::surface));
    setPalette(pal);
    nameField_->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 6px; padding: 8px; }")
                                  .arg(themeColor(ColorToken::surfaceSecondary).name(), themeColor(ColorToken::textPrimary).name(),
                                       themeColor(ColorToken::border).name()));
}

// Needs both a show manager and its auth manager; if either is missing there is no user to look a
// role up for.
std::optional<std::string> ShowSettingsView::currentUserId() const {
    ShowManager* manager = state_.showManager().manager();
    if (!manager || !manager->authManager())
        return std::nullopt;
    return manager->authManager()->currentUserId();
}

std::optional<CollaboratorRole> ShowSettingsView::currentUserRole() const { return showlist::roleOf(show_, currentUserId()); }

bool ShowSettingsView::canEdit() const {
    const auto role = currentUserRole();
    // No role means no editing. The `velumbra::` prefix is needed because a bare canEdit would
    // name this method and not the function that takes a role.
    return role && velumbra::canEdit(*role);
}

// Comparing an empty optional with a value gives false, so a user without a role is not an owner.
bool ShowSettingsView::isOwner() const { return currentUserRole() == CollaboratorRole::owner; }

// Puts the earliest added first. The stable sort leaves entries with equal times in the
// container's order: times of 30, 10 and 10 come out as the two tens in their former order, then
// 30.
std::vector<std::pair<std::string, Collaborator>> ShowSettingsView::sortedCollaborators(const FirestoreShow& show) {
    std::vector<std::pair<std::string, Collaborator>> entries(show.collaborators.begin(), show.collaborators.end());
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.second.addedAt < b.second.addedAt; });
    return entries;
}

// When the manager lists a show with this id, that copy replaces the argument, which then serves
// as no more than an identifier. A record equal to the one on display is dropped without touching
// a widget.
void ShowSettingsView::setShow(FirestoreShow show) {
    // The show manager's list holds the document as its listener last delivered it: newer than
    // a current-show copy that is refreshed for renames only.
    if (auto listed = listedShow(show.id))
        show = std::move(*listed);
    if (!(show == show_))
        applyShow(std::move(show));
}

// Runs whenever the manager reports changed shows, also when the change concerns another show; the
// comparison filters those out. If this show is no longer listed, the page keeps its last copy.
void ShowSettingsView::followShowManager() {
    if (auto listed = listedShow(show_.id); listed && !(*listed == show_))
        applyShow(std::move(*listed));
}

// Returns a copy, which the callers move into the page; it stays valid when the manager's list
// changes.
std::optional<FirestoreShow> ShowSettingsView::listedShow(const std::optional<std::string>& showId) const {
    ShowManager* manager = state_.showManager().manager();
    // An absent id has to be turned away here: two empty optionals compare equal, so it would
    // otherwise match a listed show that has no id either.
    if (!manager || !showId)
        return std::nullopt;
    for (const FirestoreShow& listed : manager->shows())
        if (listed.id == showId)
            return listed;
    return std::nullopt;
}

void ShowSettingsView::applyShow(FirestoreShow show) {
    // Compared before the move below, which overwrites the old collaborators.
    const bool collaboratorsChanged = show.collaborators != show_.collaborators;
    show_ = std::move(show);
    // The section gets the new record first; if the role has changed as well, refresh then
    // replaces the section by one built from the same `show_`.
    output_->showRecordChanged(show_.id, show_.rigTemplate);
    // refresh does not write to the name field, so a name the user is still typing survives a
    // record that arrives meanwhile. The rows are spared unless their entries changed, because
    // rebuilding them would also discard a row's error message.
    refresh();
    if (collaboratorsChanged)
        rebuildCollaborators();
}

void ShowSettingsView::selectTab(SettingsTab tab) {
    selectedTab_ = tab;
    picker_->setCurrentIndex(tab == SettingsTab::general ? 0 : 1);
    tabs_->setCurrentIndex(tab == SettingsTab::general ? 0 : 1);
}

// Brings the widgets in line with the show, the user's role and the typed name. It runs on each
// keystroke in the name field, so the badge and the output section are replaced just when the role
// or the permission differs.
void ShowSettingsView::refresh() {
    const auto role = currentUserRole();
    subtitle_->setText(QString::fromStdString(show_.name));
    // RoleBadge has no way to change its role, so another role needs a new badge. Deleting the old
    // one also takes it out of the slot's layout, and without a role the slot is hidden.
    if (!badge_ || !role || badge_->role() != *role) {
        delete badge_;
        badge_ = role ? new RoleBadge(*role, badgeSlot_) : nullptr;
        if (badge_)
            badgeSlot_->layout()->addWidget(badge_);
    }
    badgeSlot_->setVisible(badge_ != nullptr);
    const bool editable = canEdit();
    nameField_->setEnabled(editable);
    // The name is stored without surrounding spaces: only they changed is no change.
    const QString edited = nameField_->text().trimmed();
    // With "Tour" stored, typing "Tour " keeps Save hidden and "Tour 2" shows it. A cleared field
    // differs from the stored name too, so Save is visible then, but disabled by the next line.
    save_->setVisible(editable && edited != QString::fromStdString(show_.name));
    // `isSaving_` holds Save back until the running rename has been answered.
    save_->setEnabled(!isSaving_ && !edited.isEmpty());
    created_->setText(showlist::ShowDateFormatters::shared().mediumDate(show_.createdAt));
    const QString id = show_.id ? QString::fromStdString(*show_.id) : QStringLiteral("Unknown");
    // Shortened in the middle, so that both ends of the identifier stay readable; the tooltip
    // carries it whole.
    showId_->setText(showId_->fontMetrics().elidedText(id, Qt::ElideMiddle, 150));
    showId_->setToolTip(id);
    invite_->setVisible(isOwner());
    danger_->setVisible(isOwner());
    if (editable != outputCanEdit_) {
        // The section takes its permission at construction: a changed role builds it anew.
        outputCanEdit_ = editable;
        auto* replacement = makeOutputSection(state_, show_, editable, output_->parentWidget());
        // Swapped before the old section is deleted, since the layout finds the position by the
        // old widget. replaceWidget does not delete that widget, so this is done on the next line.
        generalStack_->replaceWidget(output_, replacement);
        delete output_;
        output_ = replacement;
    }
}

// Throws the rows away and builds new ones from `show_`. A request started by an old row still
// runs to its end; its callback finds the guard empty and does nothing.
void ShowSettingsView::rebuildCollaborators() {
    // Deleting a row also removes it from the layout, so the new rows start in an empty card.
    for (auto* row : rows_)
        delete row;
    rows_.clear();
    // The ownership and the user's id are passed to the rows as plain values, so a row does not
    // notice a later change of either.
    const bool owner = isOwner();
    const std::string me = currentUserId().value_or(std::string());
    CollaboratorRow::Services services;
    // May be null when there is no show manager; the rows then ignore role changes and removals.
    services.shows = state_.showManager().manager();
    services.users = &UserCache::shared();
    // Presence is only known where the show syncs with the cloud.
    if (auto* cloud = dynamic_cast<CloudShowSyncService*>(&state_.syncManager()))
        services.presence = &cloud->manager().presence();
    for (const auto& [userId, collaborator] : sortedCollaborators(show_)) {
        auto* row = new CollaboratorRow(userId, collaborator, show_.id.value_or(std::string()), owner, me, services,
                                        rowsLayout_->parentWidget());
        rowsLayout_->addWidget(row);
        rows_.push_back(row);
    }
}

// Puts the signed-in user's own details into the user cache. Nothing is written when nobody is
// signed in or when the cache already has an entry, so a present entry is not overwritten.
void ShowSettingsView::cacheCurrentUser() {
    ShowManager* manager = state_.showManager().manager();
    if (!manager || !manager->authManager())
        return;
    const auto user = manager->authManager()->currentUser();
    if (!user || UserCache::shared().users().count(user->id))
        return;
    std::optional<std::string> photo;
    if (user->photoURL)
        photo = user->photoURL->toString().toStdString();
    UserCache::shared().cacheUser(user->id, std::optional<std::string>(user->email.value_or(std::string())),
                                  user->displayName, photo);
}

// An empty optional clears the message and hides the label; save uses this to remove an earlier
// error before it tries again.
void ShowSettingsView::setErrorMessage(std::optional<QString> message) {
    errorMessage_ = std::move(message);
    error_->setText(errorMessage_.value_or(QString()));
    error_->setVisible(errorMessage_.has_value());
}

// Sends the typed name to the show manager. `show_` keeps the old name until a changed record
// comes in.
void ShowSettingsView::save() {
    ShowManager* manager = state_.showManager().manager();
    if (!show_.id || !manager)
        return;
    // Set before refresh, which reads it to disable Save, and both come before the request, so
    // that the button is already off whenever the reply arrives.
    isSaving_ = true;
    setErrorMessage(std::nullopt);
    refresh();
    // Copied now, because `show_` may have been replaced by the time the reply comes. After a
    // failure the field goes back to this name.
    const QString before = QString::fromStdString(show_.name);
    QPointer<ShowSettingsView> guard(this);
    manager->renameShow(*show_.id, nameField_->text().toStdString(), /*nameIsAuto*/ false,
                        [guard, before](const std::optional<DocumentDatabaseError>& error) {
                            if (!guard)
                                return;
                            if (error) {
                                guard->setErrorMessage(QString::fromStdString(error->message));
                                guard->nameField_->setText(before);
                            }
                            // Putting the old name back has already run refresh through
                            // textChanged, but with the flag still set. Clearing it and refreshing
                            // once more is what lets Save be enabled again.
                            guard->isSaving_ = false;
                            guard->refresh();
                        });
}

void ShowSettingsView::confirmDeletion() {
    // The alert belongs to the window under a popover, and its answer needs nothing of this page.
    const Confirmation question = makeConfirmation(
        sheetOwner(this), QStringLiteral("Delete Show?"),
        QStringLiteral("This will permanently delete \"%1\" and all its data. This action cannot be undone.")
            .arg(QString::fromStdString(show_.name)),
        QStringLiteral("Delete"));
    QMessageBox* box = question.box;
    // Kept to tell the confirming button from the others: the handler acts when the clicked button
    // is this one.
    QAbstractButton* confirm = question.confirm;
    box->setObjectName(QStringLiteral("deleteShowConfirmation"));
    // Nobody keeps the box, so it frees itself when it closes.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Prepared while the page still exists. The handler holds this function and has the box as its
    // context, so it still works if the page closes while the question is open.
    auto deletion = deletionOfShow();
    connect(box, &QMessageBox::buttonClicked, box, [confirm, deletion](QAbstractButton* button) {
        if (button == confirm && deletion)
            deletion();
    });
    // open returns at once, and the answer arrives through the signal above.
    box->open();
}

// Deletes without asking; the question belongs to confirmDeletion.
void ShowSettingsView::deleteShow() {
    if (auto deletion = deletionOfShow())
        deletion();
}

// Packs a deletion into a function that does not depend on the page living on. The result is empty
// when the show has no id or there is no show manager, so callers test it before calling.
std::function<void()> ShowSettingsView::deletionOfShow() {
    ShowManager* manager = state_.showManager().manager();
    if (!show_.id || !manager)
        return {};
    // Both may be gone when the function runs. Without the manager nothing is deleted; without the
    // page the deletion goes ahead and there is merely nowhere to show an error.
    QPointer<ShowManager> shows(manager);
    QPointer<ShowSettingsView> guard(this);
    // The id and the dismiss callback are copied so as not to be read from the page later.
    // `defaults` is a plain pointer, so the settings have to outlive the request.
    return [shows, guard, showId = *show_.id, dismiss = dismiss_, defaults = &state_.defaults()] {
        if (shows)
            runDeletion(*shows, guard, showId, dismiss, defaults);
    };
}

// Reaches the page through `guard` alone, since it may run after the page has closed.
void ShowSettingsView::runDeletion(ShowManager& manager, QPointer<ShowSettingsView> guard, const std::string& showId,
                                   std::function<void()> dismiss, UserDefaults* defaults) {
    // Deleting the current show leaves it: a changed scene editor asks first.
    manager.requestDeleteShow(showId, [guard, dismiss, defaults, showId](const std::optional<DocumentDatabaseError>& error) {
        // After a failure the page stays open with the message, and the stored outputs are left as
        // they are.
        if (error) {
            if (guard)
                guard->setErrorMessage(QString::fromStdString(error->message));
            return;
        }
        // The outputs are stored under a key per show, "dmx.physicalOutputs.abc" for the id "abc".
        // The entry is removed once the deletion has succeeded, so that a show which still exists
        // keeps its outputs.
        defaults->remove(QStringLiteral("dmx.physicalOutputs.") + QString::fromStdString(showId));
        // A page closed meanwhile has nothing left to close.
        if (guard && dismiss)
            dismiss();
    });
}

}  // namespace velumbra

VELUMBRA_REGISTER_VIEWS([](velumbra::ViewFactories& f) {
    // The factory returns null when there is no current show, with or without a show manager.
    f.registerSheet(velumbra::SheetKind::settings,
                    [](velumbra::AppState& state, std::function<void()> close, QWidget* parent) -> QWidget* {
                        velumbra::ShowManager* manager = state.showManager().manager();
                        if (!manager) {
                            // Shows kept without a show manager: nobody has a role, so the page
                            // only reads (its outputs and palettes).
                            const auto& current = state.showManager().currentShow();
                            if (!current)
                                return nullptr;
                            // Takes over the id, the name and the rig template. The collaborators
                            // stay empty, so the page shows no rows and finds no role.
                            velumbra::FirestoreShow show;
                            show.id = current->id;
                            show.name = current->name;
                            show.rigTemplate = current->rigTemplate;
                            return new velumbra::ShowSettingsView(state, std::move(show), std::move(close), parent);
                        }
                        if (!manager->currentShow())
                            return nullptr;
                        // The page follows the show manager's list of the show it was opened on.
                        auto* view = new velumbra::ShowSettingsView(state, *manager->currentShow(), std::move(close), parent);
                        // The constructor keeps the record it was handed. setShow looks the same
                        // id up in the manager's list and switches to that copy if the two differ.
                        view->setShow(*manager->currentShow());
                        return view;
                    });
});
