/*
 * Keeps a working copy of the universe plan beside the last saved one and turns clicks and typing
 * into new versions of it. Field edits, additions and removals pass through edit(), which changes
 * a copy, stores it if it differs, refreshes the controls and then emits rigTemplateEdited. Plans
 * from the host enter through setRigTemplate(), which emits nothing, so an echoed edit ends there.
 * Rows match universes by position, and rebuildRows() recreates them when the number of universes
 * or the edit permission changes.
 */
#include "dmx/output/ui/rig_template_card.h"

#include "ui/alert_box.h"
#include "ui/button_style.h"
#include "ui/theme.h"
#include "ui/plain_button.h"
#include "ui/segmented_control.h"
#include "ui/themed_label.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace velumbra {

RigTemplateCard::RigTemplateCard(QWidget* parent) : QWidget(parent), rigTemplate_(RigTemplate::defaultUniverses()) {
    // Both plans start equal, so Save stays hidden until an edit or a new saved plan makes them
    // differ.
    saved_ = rigTemplate_;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new ThemedLabel(QStringLiteral("Rig Template"), FontToken::body, ColorToken::textPrimary));
    header->addWidget(new ThemedLabel(QStringLiteral("synced"), FontToken::caption, ColorToken::textTertiary));
    header->addStretch(1);
    save_ = new QPushButton(QStringLiteral("Save"));
    VelumbraButtonStyle(VelumbraButtonStyle::Style::primary).apply(save_);
    header->addWidget(save_);
    layout->addLayout(header);
    // The callback is looked up at click time, so the host may set it after construction.
    connect(save_, &QPushButton::clicked, this, [this] {
        if (onSave_)
            onSave_();
    });

    panel_ = new RoundedPanel(ColorToken::surface, 8.0);
    auto* panelLayout = new QVBoxLayout(panel_);
    panelLayout->setContentsMargins(12, 12, 12, 12);
    panelLayout->setSpacing(4);
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(4);
    panelLayout->addLayout(rowsLayout_);
    add_ = new PlainButton(QStringLiteral("Add universe"), QStringLiteral("plus.circle"), ColorToken::accent,
                           FontToken::caption);
    panelLayout->addSpacing(4);
    panelLayout->addWidget(add_, 0, Qt::AlignLeft);
    layout->addWidget(panel_);
    connect(add_, &PlainButton::clicked, this, [this] { addUniverse(); });

    // Must come last: it fills rowsLayout_ and ends in updateButtons(), which uses save_ and add_.
    rebuildRows();
}

// An unchanged plan returns early, which also stops the host's echo of an edit, since edit()
// stores the plan before emitting. With an equal number of universes only the texts are refreshed,
// so the field being typed in keeps its focus.
void RigTemplateCard::setRigTemplate(const RigTemplate& rigTemplate) {
    if (rigTemplate == rigTemplate_)
        return;
    // Compared before the assignment below, which overwrites the old size.
    const bool sameCount = rigTemplate.universes.size() == rigTemplate_.universes.size();
    rigTemplate_ = rigTemplate;
    if (sameCount)
        updateTexts();
    else
        rebuildRows();
    updateButtons();
}

void RigTemplateCard::setSavedRigTemplate(const RigTemplate& saved) {
    saved_ = saved;
    updateButtons();
}

void RigTemplateCard::setCanEdit(bool canEdit) {
    if (canEdit == canEdit_)
        return;
    // The enabled state of the fields and the remove button are decided only while rows are built,
    // so a permission change needs a rebuild. The rebuild also updates Save and Add.
    canEdit_ = canEdit;
    rebuildRows();
}

void RigTemplateCard::setIsSaving(bool isSaving) {
    isSaving_ = isSaving;
    updateButtons();
}

void RigTemplateCard::rebuildRows() {
    // A row's own remove button may be the caller: rows go on the next turn of the loop.
    for (const Row& row : rows_) {
        // Deletion is deferred, so the old row is hidden now; otherwise it would still show beside
        // its replacement.
        row.widget->hide();
        rowsLayout_->removeWidget(row.widget);
        row.widget->deleteLater();
    }
    rows_.clear();
    const int count = int(rigTemplate_.universes.size());
    for (int position = 0; position < count; ++position) {
        const UniverseConfig& universe = rigTemplate_.universes[std::size_t(position)];
        // Created without a parent; adding it to rowsLayout_ below makes it a child of the panel,
        // which then owns it.
        auto* widget = new QWidget;
        auto* layout = new QHBoxLayout(widget);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        auto* label = new ThemedLabel(QStringLiteral("Univ ") + QString::number(universe.id + 1), FontToken::mono,
                                      ColorToken::textSecondary);
        label->setFixedWidth(60);
        layout->addWidget(label);
        auto* name = new QLineEdit;
        name->setPlaceholderText(QStringLiteral("Name"));
        applyFieldStyle(name);
        name->setEnabled(canEdit_);
        layout->addWidget(name, 1);
        auto* intent = new QLineEdit;
        intent->setPlaceholderText(QStringLiteral("Intent (optional)"));
        applyFieldStyle(intent);
        intent->setEnabled(canEdit_);
        layout->addWidget(intent, 1);
        PlainButton* remove = nullptr;
        // Only the last row of at least two gets the button: with four universes that is position
        // 3, and with one universe there is none.
        if (position == count - 1 && canEdit_ && count >= 2) {
            remove = new PlainButton(QString(), QStringLiteral("minus.circle.fill"), ColorToken::textTertiary,
                                     FontToken::body);
            remove->setSymbolSize(16);
            remove->setToolTip(QStringLiteral("Remove last universe"));
            layout->addWidget(remove);
            connect(remove, &PlainButton::clicked, this, [this] { removeLastUniverse(); });
        } else if (canEdit_ && count >= 2) {
            layout->addSpacing(18 + 8);  // the remove button and its gap: fields stay aligned
        }
        // Fields address their universe by position and do nothing once it has left the list.
        connect(name, &QLineEdit::textEdited, this, [this, position](const QString& text) {
            edit([&](RigTemplate& t) {
                if (position < int(t.universes.size()))
                    t.universes[std::size_t(position)].name = text.toStdString();
            });
        });
        connect(intent, &QLineEdit::textEdited, this, [this, position](const QString& text) {
            edit([&](RigTemplate& t) {
                if (position < int(t.universes.size()))
                    t.universes[std::size_t(position)].intent =
                        text.isEmpty() ? std::nullopt : std::optional<std::string>(text.toStdString());
            });
        });
        rowsLayout_->addWidget(widget);
        rows_.push_back({widget, label, name, intent, remove});
    }
    // The fields were created empty; their texts are filled in here. setText() does not emit
    // textEdited, so this causes no edit.
    updateTexts();
    updateButtons();
}

void RigTemplateCard::updateTexts() {
    for (std::size_t i = 0; i < rows_.size() && i < rigTemplate_.universes.size(); ++i) {
        const UniverseConfig& universe = rigTemplate_.universes[i];
        rows_[i].label->setText(QStringLiteral("Univ ") + QString::number(universe.id + 1));
        const QString name = QString::fromStdString(universe.name);
        // Text is set only when it differs, because setText() would move the cursor to the end
        // while the user types in the middle.
        if (rows_[i].name->text() != name)
            rows_[i].name->setText(name);
        const QString intent = QString::fromStdString(universe.intent.value_or(std::string()));
        if (rows_[i].intent->text() != intent)
            rows_[i].intent->setText(intent);
    }
}

void RigTemplateCard::updateButtons() {
    // Save needs both permission and a difference from the saved plan. During a save it stays
    // visible but disabled.
    save_->setVisible(canEdit_ && rigTemplate_ != saved_);
    setEnabledDimmed(save_, !isSaving_);
    add_->setVisible(canEdit_ && rigTemplate_.universes.size() < std::size_t(kMaxUniverses));
}

// Applies a change to a copy, so that a change without effect can be detected and dropped without
// a signal. Otherwise the new plan is stored and the controls are updated before the signal, so
// listeners see the card in its final state. Texts are not rewritten when the size is unchanged,
// as the edited field already shows them.
void RigTemplateCard::edit(const std::function<void(RigTemplate&)>& change) {
    RigTemplate next = rigTemplate_;
    change(next);
    if (next == rigTemplate_)
        return;
    const bool sameCount = next.universes.size() == rigTemplate_.universes.size();
    rigTemplate_ = std::move(next);
    if (!sameCount)
        rebuildRows();
    updateButtons();
    Q_EMIT rigTemplateEdited(rigTemplate_);
}

void RigTemplateCard::addUniverse() {
    // Checked here as well as in the button's visibility, because this method is public and can be
    // called without the button.
    if (!canEdit_ || rigTemplate_.universes.size() >= std::size_t(kMaxUniverses))
        return;
    edit([](RigTemplate& t) {
        // The new id is the current number of universes and the name counts from 1: with four
        // universes it appends id 4, "Universe 5".
        const auto n = std::int64_t(t.universes.size());
        t.universes.push_back({n, "Universe " + std::to_string(n + 1), std::nullopt});
    });
}

// Without a callback the count is unknown, which removeLastUniverse() treats like zero.
std::optional<int> RigTemplateCard::fixtureCount(int universeNumber) const {
    return fixtureCount_ ? fixtureCount_(universeNumber) : std::nullopt;
}

void RigTemplateCard::removeLastUniverse() {
    const int count = int(rigTemplate_.universes.size());
    if (!canEdit_ || count < 2)
        return;
    const int position = count - 1;
    const UniverseConfig universe = rigTemplate_.universes.back();
    const std::optional<int> fixtures = fixtureCount(int(universe.id) + 1);
    // An unknown count and a count of zero both remove at once, without a question.
    if (!fixtures || *fixtures < 1) {
        removeAt(position);
        return;
    }
    // Remembers the pending removal until the box finishes; the removal itself happens in the
    // handler below.
    removingUniverseIndex_ = position;
    const std::optional<int> c = fixtureCount(position + 1);
    QString help;
    if (c && *c >= 1)
        help = QString::number(*c) + QStringLiteral(" fixture") + (*c == 1 ? QString() : QStringLiteral("s"))
               + QStringLiteral(" patched to this universe will keep their universe field, but the "
                                "engine will drop their writes until you re-add the universe.");
    const Confirmation question = makeConfirmation(
        this, QStringLiteral("Remove universe ") + QString::number(position + 1) + QLatin1Char('?'), help,
        QStringLiteral("Remove"));
    QMessageBox* box = question.box;
    QAbstractButton* remove = question.confirm;
    // The box deletes itself after closing, and confirmation_, a QPointer, then becomes null on
    // its own.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // The box reports which button closed it; any other way out only clears the question.
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        // The pending index is taken and cleared before the removal, so the host callbacks run by
        // removeAt() no longer see an open question.
        const std::optional<int> position = std::exchange(removingUniverseIndex_, std::nullopt);
        if (box->clickedButton() == remove && position)
            removeAt(*position);
    });
    confirmation_ = box;
    // Returns immediately; the answer arrives later through finished.
    box->open();
}

void RigTemplateCard::removeAt(int position) {
    // The plan may have shrunk since the question was asked: then there is nothing to remove.
    if (position < 0 || position >= int(rigTemplate_.universes.size()))
        return;
    // Read before the erase, since the callback needs the id of an entry that is then gone.
    const std::int64_t id = rigTemplate_.universes[std::size_t(position)].id;
    edit([position](RigTemplate& t) { t.universes.erase(t.universes.begin() + position); });
    // Runs after edit(), so the host receives the shortened plan first and the removed id second.
    if (onUniverseRemoved_)
        onUniverseRemoved_(int(id));
}

QPushButton* RigTemplateCard::saveButton() const {
    // isHidden() tells whether the button itself was hidden, so this also works while the whole
    // card is not on screen.
    return save_->isHidden() ? nullptr : save_;
}
PlainButton* RigTemplateCard::addUniverseButton() const {
    return add_->isHidden() ? nullptr : add_;
}
PlainButton* RigTemplateCard::removeButton() const {
    // Only the last row can hold a remove button; its pointer is null for a single universe or a
    // read-only card.
    return rows_.empty() ? nullptr : rows_.back().remove;
}
QLineEdit* RigTemplateCard::nameField(int position) const {
    return position >= 0 && position < rowCount() ? rows_[std::size_t(position)].name : nullptr;
}
QLineEdit* RigTemplateCard::intentField(int position) const {
    return position >= 0 && position < rowCount() ? rows_[std::size_t(position)].intent : nullptr;
}
QString RigTemplateCard::rowLabel(int position) const {
    return position >= 0 && position < rowCount() ? rows_[std::size_t(position)].label->text() : QString();
}

}  // namespace velumbra
