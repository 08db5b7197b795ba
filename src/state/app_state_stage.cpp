/*
 * Connects stage editing to the application state, the layout coordinator and the selection. Stage
 * edits take a copy of the active layout, change it and hand the whole copy back to the
 * coordinator. Broad change signals from the state are narrowed to the ones the stage views need
 * by comparing with remembered values. Placement turns fixtures into boxes, pushes them clear of
 * the other fixtures and keeps them on the stage. Adding a fixture from a profile joins these: it
 * finds an address, stores the fixture, then resolves and stores its place.
 */
#include "state/app_state_stage.h"

#include "fixtures/library/fixture_manager.h"
#include "platform/app_notifications.h"
#include "platform/log.h"
#include "stage/layout/layout_coordinator.h"
#include "stage/layout/stage_element_catalog.h"
#include "state/app_state.h"
#include "state/fixture_clipboard_manager.h"

#include <algorithm>
#include <map>
#include <utility>

namespace velumbra {

namespace {

const Logger& appStateStageLog() {
    static const Logger logger("com.velumbra", "AppState");
    return logger;
}

AppStageState::ScriptRunner& scriptRunner() {
    // One runner for the whole process, shared by all instances and created on first use. It is
    // empty until setScriptRunner() fills it.
    static AppStageState::ScriptRunner runner;
    return runner;
}

}  // namespace

// Wires the parts together: the coordinator gets its fixtures from the state, and the fixture
// clipboard gets its layouts from the coordinator. Both links are plain pointers, so neither side
// keeps the other alive.
AppStageState::AppStageState(AppState& state, std::shared_ptr<LayoutSyncService> syncService, LayoutStorage storage,
                             std::shared_ptr<DelayedTaskScheduler> scheduler, QObject* parent)
    : StageEditingContext(parent),
      state_(state),
      coordinator_(std::make_unique<LayoutCoordinator>(std::move(syncService), std::move(storage), std::move(scheduler))) {
    coordinator_->setFixtureProvider(&state_);
    state_.fixtureClipboard().setLayoutProvider(coordinator_.get());

    // Remembered before connecting, so the first unrelated change of the state is not reported as
    // a change of the panel.
    lastPanelFlag_ = showStageSettingsPanel();
    connect(&state_, &AppState::changed, this, [this] {
        const bool panel = showStageSettingsPanel();
        // AppState::changed fires for many reasons; the exchange lets through only those where the
        // flag differs from the remembered one.
        if (std::exchange(lastPanelFlag_, panel) != panel)
            Q_EMIT stageSettingsPanelChanged();
    });
    connect(&state_.selectionManager(), &SelectionManager::changed, this, [this] {
        IdSet fixtures = selectedFixtureIds();
        IdSet elements = selectedElementIds();
        // Compared as a pair, so a change that touches both sets gives one signal and a change
        // that leaves both as they were gives none.
        if (fixtures == lastFixtureSelection_ && elements == lastElementSelection_)
            return;
        // Remembered before the signal, so a slot that changes the selection again is compared
        // with the current sets.
        lastFixtureSelection_ = std::move(fixtures);
        lastElementSelection_ = std::move(elements);
        Q_EMIT selectionChanged();
    });
    connect(&state_, &AppState::fixturesChanged, this, &StageEditingContext::fixturesChanged);
    connect(&AppNotifications::shared(), &AppNotifications::posted, this, [this](const QString& name, const QVariant& object) {
        // Other notifications pass through the same signal. A payload that is not a QObject
        // pointer converts to null.
        if (name == AppNotifications::stageWebViewReady)
            setStageWebView(object.value<QObject*>());
    });
}

AppStageState::~AppStageState() = default;

const std::vector<PatchedFixturePtr>& AppStageState::fixtures() const {
    return state_.fixtures();
}

// ---------------------------------------------------------------------------------------
// Stage edits

void AppStageState::writeBack(const StageLayout& layout) {
    // setActiveLayout drops a layout that is not stored (the shared default).
    coordinator_->setActiveLayout(layout);
}

void AppStageState::removeStageElement(const std::string& elementId) {
    StageLayout layout = coordinator_->activeLayout();
    layout.removeElement(elementId);
    writeBack(layout);
    SelectionManager& selection = state_.selectionManager();
    IdSet elements = selection.selectedElementIds();
    // erase() returns 0 for an element that was not selected, and the selection is then left
    // untouched.
    if (elements.erase(elementId)) {
        // Removing the last selected element goes through the explicit clear instead of storing an
        // empty set.
        if (elements.empty())
            selection.clearElementSelection();
        else
            selection.setSelectedElementIds(std::move(elements));
    }
}

void AppStageState::upsertStageElement(const StageElement& element) {
    StageLayout layout = coordinator_->activeLayout();
    layout.upsertElement(element);
    writeBack(layout);
}

void AppStageState::addStageElement(StageElementType type, Simd3 position) {
    upsertStageElement(StageElementCatalog::createElement(type, position));
}

// Keeps the two sides of a mount in step: the fixture's position names the element, and the
// element lists the fixture. Moving a fixture from truss A to truss B points its position at B,
// drops it from A's list and adds it to B's.
void AppStageState::mountFixture(const std::string& fixtureId, const std::string& elementId, Simd3 offset) {
    StageLayout layout = coordinator_->activeLayout();
    FixturePosition position = layout.position(fixtureId);
    position.mountedOnElementId = elementId;
    position.mountOffset = offset;
    layout.setPosition(position, fixtureId);
    // Mounted on one element at most: an old element that still listed it would unmount it
    // from the new one when it is removed.
    for (auto& [id, other] : layout.stageElements)
        if (id != elementId)
            std::erase(other.mountedFixtureIds, fixtureId);
    const auto element = layout.stageElements.find(elementId);
    if (element != layout.stageElements.end()) {
        auto& mounted = element->second.mountedFixtureIds;
        // Mounting again on the same element updates the offset without listing the fixture twice.
        if (std::find(mounted.begin(), mounted.end(), fixtureId) == mounted.end()) {
            StageElement changed = element->second;
            changed.mountedFixtureIds.push_back(fixtureId);
            layout.upsertElement(changed);
        }
    }
    writeBack(layout);
}

void AppStageState::unmountFixture(const std::string& fixtureId) {
    StageLayout layout = coordinator_->activeLayout();
    FixturePosition position = layout.position(fixtureId);
    // The element is looked up through the position, so its list must be cleaned before the link
    // is reset below.
    if (position.mountedOnElementId) {
        const auto element = layout.stageElements.find(*position.mountedOnElementId);
        if (element != layout.stageElements.end()) {
            StageElement changed = element->second;
            auto& ids = changed.mountedFixtureIds;
            ids.erase(std::remove(ids.begin(), ids.end(), fixtureId), ids.end());
            layout.upsertElement(changed);
        }
    }
    // Element and offset are cleared together; the fixture keeps its own coordinates.
    position.mountedOnElementId.reset();
    position.mountOffset.reset();
    layout.setPosition(position, fixtureId);
    writeBack(layout);
}

void AppStageState::setStageConfiguration(const StageConfiguration& config) {
    StageLayout layout = coordinator_->activeLayout();
    layout.stageConfig = config;
    writeBack(layout);
}

// Replaces the runner for every instance in the process. An empty runner turns camera commands
// into no-ops.
void AppStageState::setScriptRunner(ScriptRunner runner) {
    scriptRunner() = std::move(runner);
}

void AppStageState::setCameraPreset(CameraPreset preset, std::function<void(const std::string& error)> failed) {
    // Without a page or a runner the request is dropped, and the failure callback is not called.
    if (!stageWebView_ || !scriptRunner())
        return;
    // Only the closed set's script names reach the text. The web engine's completion carries
    // no error, so the script catches its own (a page still loading has no window.Velumbra)
    // and returns the text.
    const QString script = QStringLiteral("(function () { try { window.Velumbra.setCameraPreset('%1'); return null; } "
                                          "catch (e) { return String(e); } })()")
                               .arg(QString::fromLatin1(CameraPresets::scriptName(preset)));
    // Stays empty when the caller gave no failure callback, so the runner receives an empty
    // function in that case.
    std::function<void(const QVariant&)> done;
    if (failed)
        done = [failed = std::move(failed)](const QVariant& result) {
            // Success returns null from the script, which is not a string, so only a caught
            // error's text reaches the callback.
            if (result.typeId() == QMetaType::QString)
                failed(result.toString().toStdString());
        };
    scriptRunner()(stageWebView_.data(), script, std::move(done));
}

// ---------------------------------------------------------------------------------------
// Selection and the settings panel

StageEditingContext::IdSet AppStageState::selectedFixtureIds() const {
    return state_.selectionManager().selectedFixtureIds();
}

StageEditingContext::IdSet AppStageState::selectedElementIds() const {
    return state_.selectionManager().selectedElementIds();
}

void AppStageState::selectElement(const std::optional<std::string>& elementId, bool additive) {
    state_.selectionManager().selectElement(elementId, additive);
}

void AppStageState::clearElementSelection() {
    state_.selectionManager().clearElementSelection();
}

bool AppStageState::showStageSettingsPanel() const {
    return state_.flag(AppState::Flag::showStageSettingsPanel);
}

void AppStageState::setShowStageSettingsPanel(bool show) {
    state_.setFlag(AppState::Flag::showStageSettingsPanel, show);
    // If setFlag() already emitted AppState::changed, the constructor's handler has updated the
    // remembered flag and nothing is sent here. Otherwise this sends the signal, so one change
    // never gives two.
    if (std::exchange(lastPanelFlag_, show) != show)
        Q_EMIT stageSettingsPanelChanged();
}

// ---------------------------------------------------------------------------------------
// Placement

FixtureCollision::Box AppStageState::footprintOf(const FixtureProfile* profile, const FixturePosition& position,
                                                 const StageConfiguration& stage) const {
    // Left empty when the profile or its physical model is missing; fromPhysicalSize() takes the
    // gaps as they are, along with the stage size.
    std::optional<double> width, depth, height;
    if (profile && profile->physicalModel) {
        width = profile->physicalModel->bodyWidthMeters();
        depth = profile->physicalModel->bodyDepthMeters();
        height = profile->physicalModel->bodyHeightMeters();
    }
    return FixtureCollision::Box::fromPhysicalSize(position.x, position.y, width, depth, height, position.height,
                                                   stage.width, stage.depth);
}

std::optional<FixtureCollision::Box> AppStageState::fixtureFootprint(const std::string& fixtureId,
                                                                     const FixturePosition& position,
                                                                     const StageConfiguration& stage) const {
    const auto& rig = state_.fixtures();
    // Searched in the current rig, so a fixture that is not patched has no footprint and the
    // result is empty.
    const auto fixture = std::find_if(rig.begin(), rig.end(), [&](const PatchedFixturePtr& f) { return f->id() == fixtureId; });
    if (fixture == rig.end())
        return std::nullopt;
    return footprintOf(state_.fixtureManager().effectiveProfile(**fixture).get(), position, stage);
}

// Collects the boxes a moving fixture must avoid. The moving fixture is excluded by id, as it
// would otherwise collide with its own stored place.
std::vector<FixtureCollision::Box> AppStageState::obstacles(const StageLayout& layout, const StageConfiguration& stage,
                                                            const std::string& excludedId) const {
    std::vector<FixtureCollision::Box> boxes;
    for (const auto& fixture : state_.fixtures()) {
        // Disabled fixtures take up no room on the stage.
        if (!fixture->isEnabled() || fixture->id() == excludedId)
            continue;
        const auto stored = layout.fixturePositions.find(fixture->id());
        // Mounted fixtures hang on their element: never pushed, never in the way.
        if (stored == layout.fixturePositions.end() || stored->second.mountedOnElementId)
            continue;
        boxes.push_back(footprintOf(state_.fixtureManager().effectiveProfile(*fixture).get(), stored->second, stage));
    }
    return boxes;
}

namespace {

// The whole footprint on the stage: a centre on the edge would leave half the fixture off it.
FixturePlacement keptOnStage(const FixtureCollision::Box& box, FixturePlacement placed) {
    const auto inside = [](double value, double half) {
        // Works in fractions of the stage. A half-width of 0.1 allows centres from 0.1 to 0.9, so
        // 0.95 becomes 0.9. From 0.5 upwards the box fills the stage and is centred; at 0.6 the
        // bounds would be 0.6 and 0.4, and std::clamp is undefined when they cross.
        return half < 0.5 ? std::clamp(value, half, 1.0 - half) : 0.5;
    };
    placed.x = inside(placed.x, box.halfX);
    placed.y = inside(placed.y, box.halfY);
    return placed;
}

}  // namespace

FixturePlacement AppStageState::resolveFixturePlacement(const std::string& fixtureId, const FixturePosition& proposed) {
    // A mounted fixture hangs on its element, so its proposed spot is returned without any
    // collision test or clamping.
    if (proposed.mountedOnElementId)
        return {false, proposed.x, proposed.y};
    const StageLayout layout = coordinator_->activeLayout();
    const auto box = fixtureFootprint(fixtureId, proposed, layout.stageConfig);
    if (!box)
        return {false, proposed.x, proposed.y};
    const auto stored = layout.fixturePositions.find(fixtureId);
    // A fixture without a stored place has no direction of travel, which the resolver is told
    // through this flag.
    const bool noPrevious = stored == layout.fixturePositions.end();
    // The movement since the stored place: from 0.3 to 0.5 gives dx = 0.2.
    const double dx = noPrevious ? 0 : proposed.x - stored->second.x;
    const double dy = noPrevious ? 0 : proposed.y - stored->second.y;
    const auto r = FixtureCollision::resolve(*box, obstacles(layout, layout.stageConfig, fixtureId), dx, dy, noPrevious,
                                             placementIterationLimit);
    return keptOnStage(*box, {r.collided, r.x, r.y});
}

// The same resolution for a fixture that is not in the rig yet. The box comes from the profile
// with no mode chosen, nothing is excluded from the obstacles, and there is never a previous
// place.
FixturePlacement AppStageState::suggestedPlacement(const std::string& profileId, const FixturePosition& proposed) const {
    const StageLayout layout = coordinator_->activeLayout();
    const auto& profiles = state_.fixtureManager().profiles();
    const auto found = profiles.find(profileId);
    // Held in a local so that the pointer passed to footprintOf() stays valid. For an unknown
    // profile it stays empty, and the box is built without measurements.
    std::optional<FixtureProfile> effective;
    if (found != profiles.end())
        effective = found->second.applyingMode(std::nullopt);
    const auto box = footprintOf(effective ? &*effective : nullptr, proposed, layout.stageConfig);
    const auto r = FixtureCollision::resolve(box, obstacles(layout, layout.stageConfig, {}), 0, 0, true,
                                             placementIterationLimit);
    return keptOnStage(box, {r.collided, r.x, r.y});
}

// Passes only the fixtures of the asked universe to the search, so channels used elsewhere do not
// push the address up. Disabled fixtures still count as occupying theirs.
std::int64_t AppStageState::nextAvailableAddress(std::int64_t channelCount, std::int64_t universe) const {
    std::vector<PatchedFixturePtr> sameUniverse;
    for (const auto& fixture : state_.fixtures())
        if (fixture->universe() == universe)
            sameUniverse.push_back(fixture);
    return state_.fixtureManager().nextAvailableAddress(channelCount, sameUniverse);
}

// Patches a new fixture and gives it a free spot near the wanted position. Returns null, with
// nothing added, when the profile is unknown or no address fits.
PatchedFixturePtr AppStageState::addFixtureFromProfile(const std::string& profileId, const FixturePosition& position,
                                                       const std::optional<std::string>& selectedModeId,
                                                       std::int64_t universe) {
    const auto& profiles = state_.fixtureManager().profiles();
    const auto found = profiles.find(profileId);
    if (found == profiles.end())
        return nullptr;
    const FixtureProfile& profile = found->second;

    const auto& rig = state_.fixtures();
    const auto sameProfile = std::count_if(rig.begin(), rig.end(), [&](const PatchedFixturePtr& f) { return f->profileId() == profileId; });
    // The first word of the profile's name plus a running number: with two fixtures of the profile
    // "Mega Par" already patched, the next is "Mega 3". A name without a space is used whole,
    // since find() then returns npos.
    const std::string name = profile.name.substr(0, profile.name.find(' ')) + " " + std::to_string(sameProfile + 1);

    // A chosen mode can have a different channel count from the profile, and the address search
    // must reserve the count that will be used.
    const std::int64_t channelCount = selectedModeId ? profile.applyingMode(selectedModeId).channelCount : profile.channelCount;
    // Searched in the fixture's own universe and never past its last channel: counted over
    // every universe, a rig past 512 channels would be handed an address that outputs nothing.
    const std::int64_t address = nextAvailableAddress(channelCount, universe);
    // The last channel may be 512 but not beyond: 10 channels at 503 end at 512 and pass, at 504
    // they end at 513 and are refused.
    if (channelCount > 512 || address < 1 || address + channelCount - 1 > 512) {
        appStateStageLog().error(QStringLiteral("[AppState] No free DMX address in universe %1 for %2 (%3 channels)")
                        .arg(universe)
                        .arg(QString::fromStdString(name))
                        .arg(channelCount));
        // Sent in addition to the log entry, so listeners can tell a full universe from an unknown
        // profile, which returns null without a signal.
        Q_EMIT noFreeAddress(QString::fromStdString(name), universe);
        return nullptr;
    }

    auto fixture = state_.addFixture(name, profileId, address, selectedModeId, std::nullopt, universe);
    state_.syncManager().save();
    // Must come before the placement: resolveFixturePlacement() looks the fixture up in the
    // state's list, and one it cannot find gets the wanted spot back without a collision test.
    state_.refreshFixtures();

    const FixturePlacement placed = resolveFixturePlacement(fixture->id(), position);
    // Starts from the wanted position so that height and the other fields survive; only x and y
    // come from the resolver.
    FixturePosition resolved = position;
    resolved.x = placed.x;
    resolved.y = placed.y;
    // Stored only when the active layout is a stored one.
    coordinator_->setFixturePosition(resolved, fixture->id());

    state_.syncManager().save();
    state_.refreshFixtures();
    return fixture;
}

}  // namespace velumbra
