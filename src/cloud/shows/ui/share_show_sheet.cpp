/*
 * Builds the invite sheet and registers a factory for it. User actions and manager replies write
 * to a small set of state members and then call refresh(), which alone decides which form,
 * captions and buttons show. The two forms keep separate captions but share role_, so switching
 * between them loses nothing. Sending and generating each set a busy flag, call the show manager
 * and finish in a callback guarded by a QPointer. Copying sets a feedback flag that the scheduler
 * later clears.
 */
#include "cloud/shows/ui/share_show_sheet.h"

#include "cloud/auth/auth_manager.h"
#include "cloud/shows/show_manager.h"
#include "platform/delayed_task_scheduler.h"
#include "state/app_state.h"
#include "state/app_state_seams.h"
#include "ui/button_style.h"
#include "ui/icons.h"
#include "ui/segmented_control.h"
#include "ui/spinner_view.h"
#include "ui/theme.h"
#include "ui/themed_label.h"
#include "ui/view_factories.h"

#include <QButtonGroup>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace velumbra {

namespace {

// The colours are written into the style sheet as fixed "#AARRGGBB" text, so they do not follow a
// theme change by themselves; the appearanceChanged handler has to call this again. The
// placeholder colour is set through the palette alone.
void styleAddressField(QLineEdit* field) {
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

// Takes the theme's colour at the moment of the call, so it too must be run again when the
// appearance changes.
void styleRadio(QRadioButton* radio) {
    radio->setFont(themeFont(FontToken::body));
    QPalette palette = radio->palette();
    palette.setColor(QPalette::WindowText, themeColor(ColorToken::textPrimary));
    radio->setPalette(palette);
}

// A button and, while its action runs, a small progress indicator in its place.
QWidget* actionSlot(QPushButton* button, QWidget* parent) {
    auto* slot = new QWidget(parent);
    // The order of insertion matters: page 0 is the button and page 1 the indicator, and setBusy()
    // selects them by these numbers. Since a stacked layout sizes itself for its largest page,
    // swapping them does not shift the button row.
    auto* stack = new QStackedLayout(slot);
    button->setParent(slot);
    stack->addWidget(button);
    auto* holder = new QWidget(slot);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new SpinnerView(16 * 0.8, 2, themeColor(ColorToken::accent), holder), 0, Qt::AlignCenter);
    stack->addWidget(holder);
    return slot;
}

// Expects a widget made by actionSlot(); one with another layout, or with none, is left unchanged.
void setBusy(QWidget* slot, bool busy) {
    if (auto* stack = qobject_cast<QStackedLayout*>(slot->layout()))
        stack->setCurrentIndex(busy ? 1 : 0);
}

QPushButton* styled(const QString& title, VelumbraButtonStyle::Style style, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    // Inside a dialog a push button is auto-default unless told otherwise, and Return in the
    // address field could then press one of these buttons.
    button->setAutoDefault(false);
    VelumbraButtonStyle(style).apply(button);
    return button;
}

// A missing text hides the label rather than leaving it empty, so it takes no room in the layout.
// emailCaption() and codeCaption() rely on this visibility to tell whether there is a caption.
void showCaption(ThemedLabel* label, const std::optional<QString>& text) {
    label->setText(text.value_or(QString()));
    label->setVisible(text.has_value());
}

}  // namespace

// These strings are also the segment titles of the method picker, so changing one changes what the
// user sees.
QString ShareShowSheet::rawValue(InviteMethod method) {
    return method == InviteMethod::email ? QStringLiteral("Email") : QStringLiteral("Invite Code");
}

QString ShareShowSheet::inviteLink(const QString& code) { return QStringLiteral("velumbra://invite/") + code; }

// A null scheduler is replaced by the main-thread one, so the copy methods can use scheduler_
// without a check. The show is a copy taken at opening, while the manager is only referenced and
// must outlive the sheet. All widgets are created before the closing refresh(), which touches
// nearly all of them.
ShareShowSheet::ShareShowSheet(FirestoreShow show, ShowManager& manager, std::shared_ptr<AuthManager> auth,
                               std::shared_ptr<DelayedTaskScheduler> scheduler, std::function<void()> dismiss,
                               QWidget* parent)
    : QWidget(parent),
      show_(std::move(show)),
      manager_(manager),
      auth_(std::move(auth)),
      scheduler_(scheduler ? std::move(scheduler) : DelayedTaskScheduler::mainThread()),
      dismiss_(std::move(dismiss)) {
    setWindowTitle(QStringLiteral("Invite to Show"));
    setObjectName(QStringLiteral("shareShowSheet"));
    setFixedSize(450, 480);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 24, 0, 24);
    column->setSpacing(24);

    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    header->addWidget(new SymbolView(QStringLiteral("person.badge.plus"), 48, ColorToken::accent, this), 0, Qt::AlignHCenter);
    header->addWidget(new ThemedLabel(QStringLiteral("Invite to Show"), FontToken::headline, ColorToken::textPrimary, this),
                      0, Qt::AlignHCenter);
    header->addWidget(new ThemedLabel(QStringLiteral("Invite collaborators to \"%1\"").arg(QString::fromStdString(show_.name)),
                                      FontToken::body, ColorToken::textSecondary, this),
                      0, Qt::AlignHCenter);
    column->addLayout(header);

    // Email is segment 0 and code is segment 1; the handler below and refresh() both depend on
    // this order.
    picker_ = new SegmentedControl({rawValue(InviteMethod::email), rawValue(InviteMethod::code)}, this);
    picker_->setAccessibleName(QStringLiteral("Method"));
    auto* pickerRow = new QHBoxLayout;
    pickerRow->setContentsMargins(24, 0, 24, 0);
    pickerRow->addWidget(picker_);
    column->addLayout(pickerRow);
    connect(picker_, &SegmentedControl::segmentRequested, this,
            [this](int index) { selectMethod(index == 0 ? InviteMethod::email : InviteMethod::code); });

    // E-mail form.
    emailForm_ = new QWidget(this);
    auto* email = new QVBoxLayout(emailForm_);
    email->setContentsMargins(24, 0, 24, 0);
    email->setSpacing(12);
    auto* address = new QVBoxLayout;
    address->setSpacing(4);
    address->addWidget(new ThemedLabel(QStringLiteral("Email Address"), FontToken::caption, ColorToken::textSecondary, emailForm_));
    emailField_ = new QLineEdit(emailForm_);
    emailField_->setPlaceholderText(QStringLiteral("name@example.com"));
    emailField_->setAccessibleName(QStringLiteral("Email Address"));
    styleAddressField(emailField_);
    address->addWidget(emailField_);
    email->addLayout(address);
    // Each form has its own pair of radio buttons, as a widget can sit in only one parent. Both
    // pairs display the same role_, so a choice made in one form also appears in the other.
    emailRoles_ = makeRoleBlock(emailForm_);
    email->addWidget(emailRoles_.block);
    emailErrorLabel_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::errorText, emailForm_);
    emailErrorLabel_->setWordWrap(true);
    email->addWidget(emailErrorLabel_);
    emailSuccessLabel_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::positive, emailForm_);
    emailSuccessLabel_->setWordWrap(true);
    email->addWidget(emailSuccessLabel_);
    column->addWidget(emailForm_);
    // Only the user's own edits clear the captions; emptying the field after a send keeps them.
    connect(emailField_, &QLineEdit::textEdited, this, [this] {
        emailError_.reset();
        emailSuccess_.reset();
        refresh();
    });
    // Unlike textEdited, this signal also fires when the program changes the text, so the Send
    // button is disabled again once a successful send has emptied the field.
    connect(emailField_, &QLineEdit::textChanged, this, &ShareShowSheet::refresh);

    // Code form.
    codeForm_ = new QWidget(this);
    auto* code = new QVBoxLayout(codeForm_);
    code->setContentsMargins(24, 0, 24, 0);
    code->setSpacing(12);
    codeRoles_ = makeRoleBlock(codeForm_);
    code->addWidget(codeRoles_.block);
    // Holds everything that makes sense only once a code exists, so refresh() can swap it with the
    // role choice as a unit.
    codePanel_ = new QWidget(codeForm_);
    auto* panel = new QVBoxLayout(codePanel_);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(12);
    auto* codeStack = new QVBoxLayout;
    codeStack->setSpacing(4);
    codeStack->addWidget(new ThemedLabel(QStringLiteral("Invite Code"), FontToken::caption, ColorToken::textSecondary, codePanel_),
                         0, Qt::AlignHCenter);
    auto* codeRowPanel = new RoundedPanel(ColorToken::surfaceSecondary, 8, codePanel_);
    auto* codeRow = new QHBoxLayout(codeRowPanel);
    codeRow->setContentsMargins(16, 16, 16, 16);
    codeRow->setSpacing(12);
    codeLabel_ = new QLabel(codeRowPanel);
    codeLabel_->setObjectName(QStringLiteral("inviteCode"));
    QFont codeFont = themeFont(FontToken::mono);
    codeFont.setPixelSize(32);
    codeFont.setBold(true);
    codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    codeLabel_->setFont(codeFont);
    codeLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    codeRow->addWidget(codeLabel_);
    copyCode_ = new QToolButton(codeRowPanel);
    copyCode_->setAutoRaise(true);
    copyCode_->setIconSize(QSize(20, 20));
    codeRow->addWidget(copyCode_);
    codeStack->addWidget(codeRowPanel, 0, Qt::AlignHCenter);
    panel->addLayout(codeStack);
    copyLink_ = styled(QStringLiteral("Copy Shareable Link"), VelumbraButtonStyle::Style::secondary, codePanel_);
    panel->addWidget(copyLink_, 0, Qt::AlignHCenter);
    // This text is fixed and has to agree with codeLifetimeSeconds: 86400 s / 3600 = 24 hours.
    // Change both together.
    panel->addWidget(new ThemedLabel(QStringLiteral("This code expires in 24 hours"), FontToken::caption,
                                     ColorToken::textTertiary, codePanel_),
                     0, Qt::AlignHCenter);
    code->addWidget(codePanel_);
    codeErrorLabel_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::errorText, codeForm_);
    codeErrorLabel_->setWordWrap(true);
    codeErrorLabel_->setAlignment(Qt::AlignHCenter);
    code->addWidget(codeErrorLabel_);
    column->addWidget(codeForm_);
    connect(copyCode_, &QToolButton::clicked, this, &ShareShowSheet::copyCode);
    connect(copyLink_, &QPushButton::clicked, this, &ShareShowSheet::copyLink);

    column->addStretch(1);

    // The row holds the buttons for every state at once; refresh() shows Done plus the one action
    // that fits the method and whether a code exists.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    done_ = styled(QStringLiteral("Done"), VelumbraButtonStyle::Style::secondary, this);
    buttons->addWidget(done_);
    send_ = styled(QStringLiteral("Send Invite"), VelumbraButtonStyle::Style::primary, this);
    sendSlot_ = actionSlot(send_, this);
    buttons->addWidget(sendSlot_);
    generate_ = styled(QStringLiteral("Generate Code"), VelumbraButtonStyle::Style::primary, this);
    generateSlot_ = actionSlot(generate_, this);
    buttons->addWidget(generateSlot_);
    newCode_ = styled(QStringLiteral("Generate New Code"), VelumbraButtonStyle::Style::secondary, this);
    buttons->addWidget(newCode_);
    buttons->addStretch(1);
    column->addLayout(buttons);
    connect(done_, &QPushButton::clicked, this, [this] {
        if (dismiss_)
            dismiss_();
    });
    connect(send_, &QPushButton::clicked, this, &ShareShowSheet::sendInvite);
    connect(generate_, &QPushButton::clicked, this, &ShareShowSheet::generateCode);
    // Writes nothing: the earlier invitation stays as it is.
    connect(newCode_, &QPushButton::clicked, this, [this] {
        // Dropping the code is enough to return to the role choice and the Generate button,
        // because refresh() derives both from generatedCode_.
        generatedCode_.reset();
        refresh();
    });
    connect(&Theme::shared(), &Theme::appearanceChanged, this, [this] {
        // The field and radio buttons hold colours fixed when they were styled, so they are styled
        // anew. refresh() renews the code's colour and the copy icons, and update() repaints the
        // background.
        styleAddressField(emailField_);
        for (auto* radio : {emailRoles_.editor, emailRoles_.viewer, codeRoles_.editor, codeRoles_.viewer})
            styleRadio(radio);
        refresh();
        update();
    });
    refresh();
}

// Called once per form. The returned pointers are plain references for refresh() and
// roleChoices(); Qt's parent-child ownership deletes the widgets.
ShareShowSheet::RoleBlock ShareShowSheet::makeRoleBlock(QWidget* parent) {
    RoleBlock block;
    block.block = new QWidget(parent);
    auto* stack = new QVBoxLayout(block.block);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    stack->addWidget(new ThemedLabel(QStringLiteral("Role"), FontToken::caption, ColorToken::textSecondary, block.block));
    block.editor = new QRadioButton(QStringLiteral("Editor - Can edit fixtures and scenes"), block.block);
    block.viewer = new QRadioButton(QStringLiteral("Viewer - Can only view"), block.block);
    // The group makes the two choices exclusive within this block only, so the pair in the other
    // form can have its own checked button.
    auto* group = new QButtonGroup(block.block);
    group->addButton(block.editor);
    group->addButton(block.viewer);
    for (auto* radio : {block.editor, block.viewer}) {
        styleRadio(radio);
        stack->addWidget(radio);
    }
    // Uses clicked rather than toggled: refresh() calls setChecked(), which does not emit clicked,
    // so updating the buttons cannot call back into selectRole().
    connect(block.editor, &QRadioButton::clicked, this, [this] { selectRole(CollaboratorRole::editor); });
    connect(block.viewer, &QRadioButton::clicked, this, [this] { selectRole(CollaboratorRole::viewer); });
    return block;
}

// Only the visible form changes. The typed address, captions, generated code and running requests
// are kept and are there again when the user switches back.
void ShareShowSheet::selectMethod(InviteMethod method) {
    method_ = method;
    refresh();
}

void ShareShowSheet::selectRole(CollaboratorRole role) {
    // An invitation from here never makes an owner.
    if (role == CollaboratorRole::owner)
        return;
    // The role is read when a request starts, so a change made here affects the next send or code,
    // not an invitation already requested.
    role_ = role;
    refresh();
}

QList<QRadioButton*> ShareShowSheet::roleChoices() const {
    const RoleBlock& block = method_ == InviteMethod::email ? emailRoles_ : codeRoles_;
    return {block.editor, block.viewer};
}

QString ShareShowSheet::emailCaption() const {
    // isVisibleTo(this) ignores whether the sheet itself is on screen but respects a hidden form.
    // The caption can therefore be read before the sheet is shown, and it is empty while the code
    // form is selected. A failure takes precedence over a success.
    if (emailErrorLabel_->isVisibleTo(this))
        return emailErrorLabel_->text();
    return emailSuccessLabel_->isVisibleTo(this) ? emailSuccessLabel_->text() : QString();
}

QString ShareShowSheet::codeCaption() const {
    return codeErrorLabel_->isVisibleTo(this) ? codeErrorLabel_->text() : QString();
}

// Derives the display entirely from the members, so it may be called at any time and repeatedly.
// Code that changes a state member must call it afterwards, or the widgets keep showing the old
// state.
void ShareShowSheet::refresh() {
    const bool byEmail = method_ == InviteMethod::email;
    picker_->setCurrentIndex(byEmail ? 0 : 1);
    emailForm_->setVisible(byEmail);
    codeForm_->setVisible(!byEmail);
    for (const RoleBlock* block : {&emailRoles_, &codeRoles_}) {
        // In an exclusive group, unchecking the checked button has no effect; checking the other
        // one is what moves the mark. Going from editor to viewer, the first call is ignored and
        // the second unchecks editor. Both calls are needed to cover both directions.
        block->editor->setChecked(role_ == CollaboratorRole::editor);
        block->viewer->setChecked(role_ == CollaboratorRole::viewer);
    }
    showCaption(emailErrorLabel_, emailError_);
    showCaption(emailSuccessLabel_, emailSuccess_);
    showCaption(codeErrorLabel_, codeError_);

    // The role choice and the code panel replace each other: once a code is shown, its role is
    // settled, so the choice disappears until the code is dropped.
    codeRoles_.block->setVisible(!generatedCode_);
    codePanel_->setVisible(generatedCode_.has_value());
    codeLabel_->setText(generatedCode_.value_or(QString()));
    // Set on each refresh, so the code takes on the current accent colour after an appearance
    // change.
    QPalette codePalette = codeLabel_->palette();
    codePalette.setColor(QPalette::WindowText, themeColor(ColorToken::accent));
    codeLabel_->setPalette(codePalette);
    copyCode_->setIcon(QIcon(copied_ ? Icons::pixmap(QStringLiteral("checkmark.circle.fill"), 20, themeColor(ColorToken::positive))
                                     : Icons::pixmap(QStringLiteral("doc.on.doc"), 20, themeColor(ColorToken::textSecondary))));
    copyCode_->setToolTip(copied_ ? QStringLiteral("Copied") : QStringLiteral("Copy Code"));
    copyLink_->setText(copiedLink_ ? QStringLiteral("Link Copied") : QStringLiteral("Copy Shareable Link"));
    copyLink_->setIcon(Icons::icon(copiedLink_ ? QStringLiteral("checkmark") : QStringLiteral("link")));

    // With email, only Send shows. With a code method and no code yet, Generate shows; once a code
    // exists, Generate New Code takes its place.
    sendSlot_->setVisible(byEmail);
    setBusy(sendSlot_, isSendingEmail_);
    // An empty field or a running send disables the button. The busy page already hides it during
    // a send, but the button itself must also be disabled.
    send_->setEnabled(!emailField_->text().isEmpty() && !isSendingEmail_);
    generateSlot_->setVisible(!byEmail && !generatedCode_);
    setBusy(generateSlot_, isGenerating_);
    generate_->setEnabled(!isGenerating_);
    newCode_->setVisible(!byEmail && generatedCode_.has_value());
}

void ShareShowSheet::sendInvite() {
    // Nothing happens, and no caption appears, when there is no signed-in user, the show has no id
    // or a send is already running.
    const auto userId = auth_ ? auth_->currentUserId() : std::nullopt;
    if (!show_.id || !userId || isSendingEmail_)
        return;
    // Set before the manager is called, so a second click is refused and the callback, whenever it
    // runs, finds the flag to clear.
    isSendingEmail_ = true;
    emailError_.reset();
    emailSuccess_.reset();
    refresh();
    // Passed on as typed: the show manager decides what an address is, and the echo names the
    // address it invited.
    const QString typed = emailField_->text();
    // Computed now and captured by the callback, because the user may have edited the field by the
    // time the reply arrives.
    const QString address = QString::fromStdString(ShowManager::normalizedEmail(typed.toStdString()));
    QPointer<ShareShowSheet> self(this);
    manager_.inviteCollaborator(*show_.id, typed.toStdString(), role_, *userId,
                                [self, address](const std::optional<DocumentDatabaseError>& error) {
                                    // The reply can arrive after the sheet is gone; the QPointer
                                    // is then null and no member may be touched.
                                    if (!self)
                                        return;
                                    if (error) {
                                        // The typed address stays in the field, so it can be
                                        // corrected and sent again.
                                        self->emailError_ = QString::fromStdString(error->message);
                                    } else {
                                        self->emailSuccess_ = QStringLiteral("Invitation sent to ") + address;
                                        self->emailField_->clear();
                                    }
                                    // clear() has already caused a refresh through textChanged
                                    // while the flag was still set, so the flag is cleared here
                                    // and refresh() called once more to bring the button back.
                                    self->isSendingEmail_ = false;
                                    self->refresh();
                                });
}

// Follows the same course as sendInvite(): check, set the flag, ask the manager, and finish in a
// guarded callback. It has its own flag, so a running send does not block it.
void ShareShowSheet::generateCode() {
    const auto userId = auth_ ? auth_->currentUserId() : std::nullopt;
    if (!show_.id || !userId || isGenerating_)
        return;
    isGenerating_ = true;
    // Removes the message of an earlier attempt, so a failure on display belongs to the latest
    // one.
    codeError_.reset();
    refresh();
    QPointer<ShareShowSheet> self(this);
    manager_.createInvitation(*show_.id, show_.name, *userId, role_, codeLifetimeSeconds,
                              [self](DocumentResult<std::string> created) {
                                  if (!self)
                                      return;
                                  // Success stores the code, which makes refresh() swap the role
                                  // choice for the code panel. Failure leaves generatedCode_ as it
                                  // was and stores only the message, so a first attempt that fails
                                  // stays on the role choice and can be repeated.
                                  if (created)
                                      self->generatedCode_ = QString::fromStdString(created.value());
                                  else
                                      self->codeError_ = QString::fromStdString(created.error().message);
                                  self->isGenerating_ = false;
                                  self->refresh();
                              });
}

// Shared by both copy actions, so copying the link replaces a code copied just before, and the
// reverse.
void ShareShowSheet::putOnClipboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

void ShareShowSheet::copyCode() {
    // The copy button is hidden without a code, but this method is public and can be called at any
    // time, and reading an empty optional would be undefined.
    if (!generatedCode_)
        return;
    putOnClipboard(*generatedCode_);
    copied_ = true;
    refresh();
    // Each copy ends its own feedback; a later copy does not extend an earlier one.
    scheduler_->schedule(copiedFeedbackSeconds, this, [this] {
        // With copies at 0 s and 1.5 s, the first task clears the mark at 2 s, and the second
        // finds it already cleared at 3.5 s.
        copied_ = false;
        refresh();
    });
}

void ShareShowSheet::copyLink() {
    if (!generatedCode_)
        return;
    putOnClipboard(inviteLink(*generatedCode_));
    // Separate from copied_, so both confirmations can show at once and each ends through its own
    // task.
    copiedLink_ = true;
    refresh();
    scheduler_->schedule(copiedFeedbackSeconds, this, [this] {
        copiedLink_ = false;
        refresh();
    });
}

// Fills the whole sheet with the surface colour, read from the theme on each paint, so the
// update() in the appearance handler is enough to recolour it.
void ShareShowSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), themeColor(ColorToken::surface));
}

}  // namespace velumbra

VELUMBRA_REGISTER_VIEWS([](velumbra::ViewFactories& f) {
    f.registerSheet(velumbra::SheetKind::invite,
                    [](velumbra::AppState& state, std::function<void()> close, QWidget* parent) -> QWidget* {
                        velumbra::ShowManager* manager = state.showManager().manager();
                        // The sheet needs a show to invite to, so no widget is made without one.
                        // The authentication object comes from the manager itself, which makes the
                        // inviting user the one that manager works with.
                        if (!manager || !manager->currentShow())
                            return nullptr;
                        return new velumbra::ShareShowSheet(*manager->currentShow(), *manager, manager->authManager(),
                                                            state.scheduler(), std::move(close), parent);
                    });
});
