#pragma once
// The "DMX Output" section of a show's settings: the show's universe plan (shared with every
// collaborator, edited and saved by owners and editors) and this computer's physical outputs
// of each universe (anyone may add and remove them).

#include "ui/section_header.h"
#include "dmx/output/rig_template.h"
#include "dmx/output/universe_output_patch.h"

#include "dmx/output/ui/add_patch_sheet.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <set>
#include <string>

namespace velumbra {

class DMXStateManager;
class PhysicalOutputStore;
class PhysicalOutputsCard;
class RigTemplateCard;
class ThemedLabel;

class DMXOutputSection : public QWidget {
    Q_OBJECT
public:
    // What the section needs of the application: the show list, the patched fixtures, the
    // scene programs. Filled in by the show settings.
    struct Host {
        // Fixtures patched to a universe number (counted from 1).
        std::function<int(int universeNumber)> fixtureCountOnUniverse;
        // Writes the plan into the show's document; `done` gets the error text of a failure.
        std::function<void(const std::string& showId, const RigTemplate& plan,
                           std::function<void(std::optional<QString> error)> done)>
            saveRigTemplate;
        std::function<bool()> isScenePlaying;
    };

    DMXOutputSection(std::optional<std::string> showId, std::optional<RigTemplate> storedRigTemplate, bool canEdit,
                     PhysicalOutputStore& store, DMXStateManager& stateManager, Host host, QWidget* parent = nullptr);
    ~DMXOutputSection() override;

    // A newer show record: a changed stored plan replaces unsaved edits.
    void showRecordChanged(std::optional<std::string> showId, std::optional<RigTemplate> storedRigTemplate);

    const RigTemplate& rigTemplate() const { return rigTemplate_; }
    // The plan as stored (the default plan when the record has none), not renumbered.
    RigTemplate savedRigTemplate() const;
    bool isSaving() const { return isSaving_; }
    const std::optional<QString>& saveError() const { return saveError_; }
    // Universes removed from the working copy whose outputs go when the plan is saved.
    const std::set<int>& pendingOutputRemovals() const { return pendingRemovals_; }

    void save();
    void openAddPatchSheet(int universeIndex);
    AddPatchSheet* addPatchSheet() const { return sheet_; }
    bool usbAlreadyConfigured() const;

    RigTemplateCard* rigTemplateCard() const { return rigCard_; }
    PhysicalOutputsCard* physicalOutputsCard() const { return outputsCard_; }
    // The save error line, or null while hidden.
    QWidget* saveErrorLabel() const;

private:
    void setWorkingCopy(const RigTemplate& plan);
    void universeRemoved(int universe);
    void addPatch(int universe, const UniverseOutputPatch& patch);
    void closeSheet();
    void applyPendingRemovals(const RigTemplate& saved);
    void refresh();

    std::optional<std::string> showId_;
    std::optional<RigTemplate> stored_;
    bool canEdit_;
    PhysicalOutputStore& store_;
    DMXStateManager& stateManager_;
    Host host_;

    RigTemplate rigTemplate_;
    std::optional<QString> saveError_;
    bool isSaving_ = false;
    std::set<int> pendingRemovals_;

    RigTemplateCard* rigCard_ = nullptr;
    PhysicalOutputsCard* outputsCard_ = nullptr;
    ThemedLabel* errorLabel_ = nullptr;
    QPointer<AddPatchSheet> sheet_;
};

}  // namespace velumbra
