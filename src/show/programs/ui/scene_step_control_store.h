#pragma once
// Makes one step of one slot of the edited program look like a fixture to the control cards.
// Reads present the slot's own values laid over what it inherits, filled out with the bytes
// its profile resolves them to; writes keep only what the card changed and what differs from
// the inherited values, light changed channel bytes live and tell the editor.

#include "fixtures/ui/fixture_control_store.h"
#include "model/fixture_position.h"
#include "model/stage_configuration.h"
#include "show/programs/ui/matrix_grid_edits.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

class AppState;

namespace stepslot {

// `overlay` laid over `base`: present fields replace, channels and features merge by key.
StepSlotValues mergeValues(const StepSlotValues& base, const StepSlotValues& overlay);
// `values` filled out for the profile: resolved bytes of keys it lacks, then intensity from "dimmer"
// and colour from the (laser) colour bytes where absent, then resting bytes. Unchanged without one.
StepSlotValues presentedValues(StepSlotValues values, const FixtureProfile* profile, const FixturePosition* position,
                               const StageConfiguration* stage);
// What of `value` is present and differs from `baseline`.
StepSlotValues differingValues(const StepSlotValues& value, const StepSlotValues& baseline);
// The own values after a card turned `before` into `after`: the fields it changed are taken,
// the ones it cleared leave, and whatever then equals `baseline` is dropped.
StepSlotValues editedOwnValues(const StepSlotValues& own, const StepSlotValues& before, const StepSlotValues& after,
                               const StepSlotValues& baseline);
// The fixture whose stage position presents the slot: the binding's first id when that
// fixture is enabled, else the first enabled fixture of the slot's profile.
PatchedFixturePtr boundFixture(const SceneConfig& config, const std::string& slotName, const SceneBinding* binding,
                               const std::vector<PatchedFixturePtr>& fixtures);
// As boundFixture, but the binding's first fixture is taken even when disabled.
PatchedFixturePtr rawFaderFixture(const SceneConfig& config, const std::string& slotName, const SceneBinding* binding,
                                  const std::vector<PatchedFixturePtr>& fixtures);

}  // namespace stepslot

// The slot values binding over the editor's document, and the store the cards are given.
class SceneStepControlStore final : public FixtureControlStore {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void()> onDirty;
        std::function<void()> onRefreshPreview;
    };
    // `document` belongs to the editor and must outlive the store.
    SceneStepControlStore(AppState& state, matrix::GridDocument& document, int stepIndex, std::string slotName,
                          Callbacks callbacks, QObject* parent = nullptr);

    int stepIndex() const { return stepIndex_; }
    const std::string& slotName() const { return slotName_; }
    // The program or the cell changed elsewhere: re-read and tell the cards.
    void setCell(int stepIndex, std::string slotName);
    void documentChanged();

    // The slot's profile seen through its mode; none without slot or known profile.
    std::optional<FixtureProfile> slotProfile() const;
    StepSlotValues inheritedValues() const;
    // Own over inherited, presented.
    StepSlotValues slotValues() const;
    void setSlotValues(const StepSlotValues& value);

    const std::optional<FixtureProfile>& profile() const override { return profile_; }
    const ControlChannels& channels() const override;
    void setChannels(ControlChannels channels) override;
    std::optional<RGBColor> color() const override;
    void setColor(std::optional<RGBColor> color) override;
    std::optional<float> intensity() const override;
    void setIntensity(std::optional<float> intensity) override;
    std::optional<ControlFeatures> features() const override;
    void setFeatures(std::optional<ControlFeatures> features) override;
    bool supportsClear() const override { return true; }
    PaletteStore* paletteStore() const override;
    std::optional<std::string> colorPaletteId() const override;
    void setColorPaletteId(std::optional<std::string> id) override;
    std::optional<std::string> positionPaletteId() const override;
    void setPositionPaletteId(std::optional<std::string> id) override;
    std::optional<std::string> goboPaletteId() const override;
    void setGoboPaletteId(std::optional<std::string> id) override;

private:
    StepSlotValues present(const StepSlotValues& values) const;
    template <typename Edit>
    void edit(Edit&& change);

    AppState& state_;
    matrix::GridDocument& doc_;
    int stepIndex_;
    std::string slotName_;
    Callbacks callbacks_;
    std::optional<FixtureProfile> profile_;
    mutable StepSlotValues read_;  // keeps channels() alive between reads
};

}  // namespace velumbra
