#pragma once
// The stage side of the application state: it owns the layout coordinator and offers the stage
// edits (elements, mounts, the stage configuration), fixture placement clear of the standing
// rig, new fixtures dropped from a profile and the 3D view's camera presets. Every layout edit
// changes a copy of the active layout and writes it over the stored layout with the same id;
// while the shared default layout is active (not stored) an edit is dropped. Main thread only.

#include "model/stage_configuration.h"
#include "platform/delayed_task_scheduler.h"
#include "stage/layout/layout_storage.h"
#include "stage/layout/layout_sync_service.h"
#include "stage/layout/stage_editing_context.h"
#include "stage/layout/stage_element.h"
#include "stage/visualization/camera_preset.h"
#include "state/fixture_collision.h"
#include "state/semantic_test_state.h"

#include <QPointer>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velumbra {

class AppState;

class AppStageState : public StageEditingContext {
    Q_OBJECT
public:
    static constexpr int placementIterationLimit = 24;

    AppStageState(AppState& state, std::shared_ptr<LayoutSyncService> syncService, LayoutStorage storage,
                  std::shared_ptr<DelayedTaskScheduler> scheduler, QObject* parent = nullptr);
    ~AppStageState() override;

    // StageEditingContext
    LayoutCoordinator& layoutCoordinator() override { return *coordinator_; }
    const std::vector<PatchedFixturePtr>& fixtures() const override;
    FixturePlacement resolveFixturePlacement(const std::string& fixtureId, const FixturePosition& proposed) override;
    void removeStageElement(const std::string& elementId) override;
    void unmountFixture(const std::string& fixtureId) override;
    IdSet selectedFixtureIds() const override;
    IdSet selectedElementIds() const override;
    void selectElement(const std::optional<std::string>& elementId, bool additive) override;
    void clearElementSelection() override;
    bool showStageSettingsPanel() const override;
    void setShowStageSettingsPanel(bool show) override;

    // Stage edits.
    void upsertStageElement(const StageElement& element);
    void mountFixture(const std::string& fixtureId, const std::string& elementId, Simd3 offset);
    // A new element of the type at the position (the catalog's defaults and a new id).
    void addStageElement(StageElementType type, Simd3 position);
    // Replaces the active layout's stage configuration (its updatedAt stays).
    void setStageConfiguration(const StageConfiguration& config);

    // Placement.
    std::optional<FixtureCollision::Box> fixtureFootprint(const std::string& fixtureId, const FixturePosition& position,
                                                          const StageConfiguration& stage) const;
    FixturePlacement suggestedPlacement(const std::string& profileId, const FixturePosition& proposed) const;
    // The first start address from 1 in `universe` (counted from 1) where `channelCount` fits.
    std::int64_t nextAvailableAddress(std::int64_t channelCount, std::int64_t universe) const;
    // Patches a fixture of the profile at the first free address of its universe, placed clear
    // of the standing rig. Null for an unknown profile or a universe without room (logged and
    // announced with noFreeAddress).
    PatchedFixturePtr addFixtureFromProfile(const std::string& profileId, const FixturePosition& position,
                                            const std::optional<std::string>& selectedModeId, std::int64_t universe);

    // The 3D view's web view (held weakly); set from its "stageWebViewReady" notification.
    QObject* stageWebView() const { return stageWebView_.data(); }
    void setStageWebView(QObject* view) { stageWebView_ = view; }
    // Runs a script in the web view without waiting and hands its result to `done` (when set)
    // later on the main thread; the views fill it in (default: nothing).
    using ScriptRunner = std::function<void(QObject* webView, const QString& script,
                                            std::function<void(const QVariant& result)> done)>;
    static void setScriptRunner(ScriptRunner runner);
    // Turns the 3D camera to the preset; nothing without a 3D view. `failed` gets the page's
    // error text when the call threw (the page or its script bridge not ready).
    void setCameraPreset(CameraPreset preset, std::function<void(const std::string& error)> failed = {});

    // The semantic test stage's state (one for the life of the state).
    SemanticTestState& semanticTestState() { return semanticTestState_; }

Q_SIGNALS:
    // A dropped fixture found no room in its universe.
    void noFreeAddress(const QString& fixtureName, qint64 universe);

private:
    // Writes the edited copy over the stored layout with its id (dropped when none).
    void writeBack(const StageLayout& layout);
    std::vector<FixtureCollision::Box> obstacles(const StageLayout& layout, const StageConfiguration& stage,
                                                 const std::string& excludedId) const;
    FixtureCollision::Box footprintOf(const FixtureProfile* profile, const FixturePosition& position,
                                      const StageConfiguration& stage) const;

    AppState& state_;
    std::unique_ptr<LayoutCoordinator> coordinator_;
    QPointer<QObject> stageWebView_;
    SemanticTestState semanticTestState_;
    bool lastPanelFlag_ = false;
    IdSet lastFixtureSelection_;
    IdSet lastElementSelection_;
};

}  // namespace velumbra
