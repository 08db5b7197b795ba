/*
 * Builds the rename sheet and registers a factory for it. The sheet works on its own copy of the
 * show, so the name it compares against is the one the show had when the sheet was made. Typing,
 * saving and failing change the state and then call refresh(), which derives the button and the
 * error text from isSaving_, errorMessage_ and the field. A save goes through the show manager,
 * whose callback either runs the dismiss function or puts the sheet back into an editable state.
 */
#include "cloud/shows/ui/rename_show_sheet.h"

#include "cloud/shows/show_manager.h"
#include "state/app_state.h"
#include "state/app_state_seams.h"
#include "ui/themed_label.h"
#include "ui/view_factories.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace velumbra {

RenameShowSheet::RenameShowSheet(FirestoreShow show, ShowManager& manager, std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), show_(std::move(show)), manager_(manager), dismiss_(std::move(dismiss)) {
    setObjectName(QStringLiteral("renameShowSheet"));
    setFixedWidth(380);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addWidget(new ThemedLabel(QStringLiteral("Rename Show"), FontToken::headline, ColorToken::textPrimary, this));
    auto* fieldStack = new QVBoxLayout;
    fieldStack->setSpacing(4);
    fieldStack->addWidget(new ThemedLabel(QStringLiteral("Show name"), FontToken::caption, ColorToken::textSecondary, this));
    field_ = new QLineEdit(QString::fromStdString(show_.name), this);
    field_->setPlaceholderText(QStringLiteral("Show name"));
    fieldStack->addWidget(field_);
    layout->addLayout(fieldStack);
    error_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::danger, this);
    error_->setWordWrap(true);
    error_->hide();
    layout->addWidget(error_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setAutoDefault(false);
    save_ = new QPushButton(QStringLiteral("Save"), this);
    save_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    layout->addLayout(buttons);

    // Connected after field_ received its initial text, so filling it in does not call refresh();
    // the call at the end of the constructor does that once every widget exists.
    connect(field_, &QLineEdit::textChanged, this, &RenameShowSheet::refresh);
    connect(field_, &QLineEdit::returnPressed, this, &RenameShowSheet::save);
    connect(save_, &QPushButton::clicked, this, &RenameShowSheet::save);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (dismiss_)
            dismiss_();
    });
    refresh();
}

// Inner spacing is kept: "  Main  Act " becomes "Main  Act".
QString RenameShowSheet::trimmedName(const QString& text) { return text.trimmed(); }

bool RenameShowSheet::canSave() const {
    // With a show named "Gala", " Gala " trims to the same name and is refused, while "gala" is
    // accepted because the comparison is case-sensitive.
    const QString trimmed = trimmedName(field_->text());
    if (trimmed.isEmpty() || trimmed == QString::fromStdString(show_.name))
        return false;
    return !isSaving_;
}

void RenameShowSheet::refresh() {
    save_->setText(isSaving_ ? QStringLiteral("Saving\u2026") : QStringLiteral("Save"));
    save_->setEnabled(canSave());
    // Typing only triggers this refresh and leaves errorMessage_ alone, so a failure stays
    // readable until the next save resets it.
    error_->setText(errorMessage_.value_or(QString()));
    error_->setVisible(errorMessage_.has_value());
}

void RenameShowSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    field_->setFocus();
}

void RenameShowSheet::save() {
    // Return in the field arrives here even when the Save button is disabled, so the rule is
    // checked again; this also stops a second save while one is running.
    if (!show_.id || !canSave())
        return;
    const QString trimmed = trimmedName(field_->text());
    isSaving_ = true;
    errorMessage_.reset();
    refresh();
    QPointer<RenameShowSheet> guard(this);
    // The callback owns this copy, because dismissing may destroy the sheet and dismiss_ with it
    // while the function is still running.
    auto dismiss = dismiss_;
    manager_.renameShow(*show_.id, trimmed.toStdString(), /*nameIsAuto*/ false,
                        [guard, dismiss](const std::optional<DocumentDatabaseError>& error) {
                            // A sheet closed meanwhile has nothing left to close.
                            if (!guard)
                                return;
                            // On success isSaving_ stays set, so nothing more can be saved from a
                            // sheet that is closing.
                            if (!error) {
                                if (dismiss)
                                    dismiss();
                                return;
                            }
                            // The field was never touched, so the typed name can be tried again.
                            guard->isSaving_ = false;
                            guard->errorMessage_ = QString::fromStdString(error->message);
                            guard->refresh();
                        });
}

}  // namespace velumbra

VELUMBRA_REGISTER_VIEWS([](velumbra::ViewFactories& f) {
    f.registerSheet(velumbra::SheetKind::renameShow,
                    [](velumbra::AppState& state, std::function<void()> close, QWidget* parent) -> QWidget* {
                        velumbra::ShowManager* manager = state.showManager().manager();
                        // Without a current show there is nothing to copy into the sheet, so no
                        // widget is made. The manager is kept by reference and must outlive the
                        // sheet.
                        if (!manager || !manager->currentShow())
                            return nullptr;
                        return new velumbra::RenameShowSheet(*manager->currentShow(), *manager, std::move(close), parent);
                    });
});
