/*
 * Joins the show's universe plan, edited in one card, with this computer's outputs, listed in
 * another. Edits change only the working copy `rigTemplate_`, and `refresh()` then pushes the
 * whole state to the widgets. `save()` hands a copy of the plan to the host and waits for its
 * answer; outputs of removed universes wait in `pendingRemovals_` until a save succeeds. New
 * outputs skip that path: they go straight into the store, followed by a rebuild of the live
 * backends.
 */
#include "dmx/output/ui/dmx_output_section.h"

#include "dmx/engine/dmx_state_manager.h"
#include "dmx/output/physical_output_store.h"
#include "dmx/output/ui/add_patch_sheet.h"
#include "dmx/output/ui/physical_outputs_card.h"
#include "dmx/output/ui/rig_template_card.h"
#include "ui/themed_label.h"

#include <QVBoxLayout>

namespace velumbra {

namespace {

// Applied to a stored plan only on its way into the working copy; `stored_` keeps the plan as
// received, which later records are compared with.
RigTemplate renumbered(const RigTemplate& plan) {
    return RigTemplate{RigTemplate::normalizedUniverses(plan.universes)};
}

}  // namespace

// `rigTemplate_` is built from `stored_`, not from the moved-out parameter. This relies on
// `stored_` being declared before it in the class, since members are initialized in that order.
DMXOutputSection::DMXOutputSection(std::optional<std::string> showId, std::optional<RigTemplate> storedRigTemplate,
                                   bool canEdit, PhysicalOutputStore& store, DMXStateManager& stateManager, Host host,
                                   QWidget* parent)
    : QWidget(parent),
      showId_(std::move(showId)),
      stored_(std::move(storedRigTemplate)),
      canEdit_(canEdit),
      store_(store),
      stateManager_(stateManager),
      host_(std::move(host)),
      rigTemplate_(renumbered(stored_.value_or(RigTemplate::defaultUniverses()))) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(new SectionHeader(QStringLiteral("DMX Output")));

    rigCard_ = new RigTemplateCard;
    rigCard_->setCanEdit(canEdit_);
    rigCard_->setRigTemplate(rigTemplate_);
    rigCard_->setFixtureCountOnUniverse([this](int number) -> std::optional<int> {
        return host_.fixtureCountOnUniverse ? host_.fixtureCountOnUniverse(number) : 0;
    });
    rigCard_->setOnSave([this] { save(); });
    rigCard_->setOnUniverseRemoved([this](int universe) { universeRemoved(universe); });
    connect(rigCard_, &RigTemplateCard::rigTemplateEdited, this, [this](const RigTemplate& plan) {
        // A universe added again before saving keeps its outputs.
        for (const UniverseConfig& universe : plan.universes)
            pendingRemovals_.erase(int(universe.id));
        setWorkingCopy(plan);
    });
    layout->addWidget(rigCard_);

    // Must read `host_`: the parameter `host` has already been moved from.
    outputsCard_ = new PhysicalOutputsCard(store_, stateManager_, host_.isScenePlaying);
    outputsCard_->setOnAddPatch([this](int universe) { openAddPatchSheet(universe); });
    layout->addWidget(outputsCard_);

    errorLabel_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::errorText);
    errorLabel_->setWordWrap(true);
    layout->addWidget(errorLabel_);
    layout->addStretch(1);

    // Has to come last, as `refresh()` uses both cards and the error label without null checks.
    refresh();
}

DMXOutputSection::~DMXOutputSection() = default;

RigTemplate DMXOutputSection::savedRigTemplate() const {
    return stored_.value_or(RigTemplate::defaultUniverses());
}

void DMXOutputSection::setWorkingCopy(const RigTemplate& plan) {
    rigTemplate_ = plan;
    refresh();
}

void DMXOutputSection::refresh() {
    rigCard_->setRigTemplate(rigTemplate_);
    rigCard_->setSavedRigTemplate(savedRigTemplate());
    rigCard_->setIsSaving(isSaving_);
    outputsCard_->setRigTemplate(rigTemplate_);
    errorLabel_->setText(saveError_.value_or(QString()));
    errorLabel_->setVisible(saveError_.has_value());
}

void DMXOutputSection::showRecordChanged(std::optional<std::string> showId,
                                         std::optional<RigTemplate> storedRigTemplate) {
    showId_ = std::move(showId);
    // Compared before `stored_` is overwritten. A record with the same plan keeps unsaved edits,
    // and one without a plan leaves the working copy alone too.
    const bool changed = storedRigTemplate != stored_;
    stored_ = std::move(storedRigTemplate);
    if (changed && stored_) {
        rigTemplate_ = renumbered(*stored_);
        // Universes the stored plan has again keep their outputs.
        for (const UniverseConfig& universe : rigTemplate_.universes)
            pendingRemovals_.erase(int(universe.id));
    }
    refresh();
}

void DMXOutputSection::save() {
    // Without a show there is nowhere to save to, and a second save can't start until the first
    // has been answered.
    if (!showId_ || isSaving_)
        return;
    isSaving_ = true;
    saveError_.reset();
    refresh();
    // The callback gets this copy, so edits made while the save runs don't change the plan it is
    // judged by.
    const RigTemplate plan = rigTemplate_;
    if (!host_.saveRigTemplate) {
        isSaving_ = false;
        refresh();
        return;
    }
    // The answer may come after the section is gone; the pointer is then null and the answer is
    // ignored.
    QPointer<DMXOutputSection> self(this);
    host_.saveRigTemplate(*showId_, plan, [self, plan](std::optional<QString> error) {
        if (!self)
            return;
        self->isSaving_ = false;
        self->saveError_ = error;
        // After a failure the removals stay pending, so a later successful save still applies
        // them.
        if (!error)
            self->applyPendingRemovals(plan);
        self->refresh();
    });
}

void DMXOutputSection::universeRemoved(int universe) {
    // The outputs go only with a saved plan: an abandoned edit must not lose them.
    pendingRemovals_.insert(universe);
}

void DMXOutputSection::applyPendingRemovals(const RigTemplate& saved) {
    const std::set<int> pending = std::exchange(pendingRemovals_, {});
    bool removed = false;
    for (int universe : pending) {
        // With 3 saved universes the indexes 0 to 2 are in use, so a pending 3 goes on to removal
        // and a pending 1 is skipped.
        if (universe < int(saved.universes.size()))
            continue;  // added back since
        const auto found = store_.patches().find(universe);
        if (found == store_.patches().end() || found->second.empty())
            continue;
        // A copy, because `removePatch` changes the store that `found` points into while the loop
        // runs.
        const PhysicalOutputStore::PatchList outputs = found->second;
        for (const UniverseOutputPatch& patch : outputs)
            store_.removePatch(patch.backendId(), universe);
        removed = true;
    }
    // One rebuild after all removals, and none if no output was removed.
    if (removed)
        stateManager_.rebuildLiveBackends();
}

bool DMXOutputSection::usbAlreadyConfigured() const {
    return store_.usbUniverse().has_value();
}

void DMXOutputSection::openAddPatchSheet(int universeIndex) {
    // Keeps at most one sheet open. The USB state is read afresh for each new sheet, as it is
    // passed by value.
    closeSheet();
    auto* sheet = new AddPatchSheet(
        universeIndex, usbAlreadyConfigured(),
        [this, universeIndex](const UniverseOutputPatch& patch) { addPatch(universeIndex, patch); },
        [this] { closeSheet(); }, this);
    sheet->setRefusal([this](const UniverseOutputPatch& patch) -> std::optional<QString> {
        if (const auto error = store_.duplicateError(patch))
            return QString::fromStdString(*error);
        return std::nullopt;
    });
    // Covers a sheet closed by its window; `sheet_` is a QPointer and becomes null by itself.
    // `closeSheet()` only hides the sheet, so it has to delete it explicitly.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet_ = sheet;
    sheet->open();
}

void DMXOutputSection::addPatch(int universe, const UniverseOutputPatch& patch) {
    store_.addPatch(patch, universe);
    stateManager_.rebuildLiveBackends();
    closeSheet();
}

// Runs from the sheet's own save and cancel callbacks, so the sheet must not be deleted on the
// spot. Clearing `sheet_` first makes a repeated call harmless.
void DMXOutputSection::closeSheet() {
    if (sheet_) {
        AddPatchSheet* sheet = sheet_;
        sheet_ = nullptr;
        sheet->hide();
        sheet->deleteLater();
    }
}

QWidget* DMXOutputSection::saveErrorLabel() const {
    // `isHidden()` looks at the label's own flag, so an error counts as shown even while the
    // section itself isn't on screen.
    return errorLabel_->isHidden() ? nullptr : errorLabel_;
}

}  // namespace velumbra
