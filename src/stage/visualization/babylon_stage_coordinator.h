#pragma once
// The long-lived half of the 3D stage view: it keeps the page in step with what its host hands
// in (the "inputs", replaced on every update), deciding from its caches what must be sent: a
// full scene when the shown fixtures or their modes change, otherwise small incremental calls,
// and one live frame at a time. It also turns the page's messages into the host's callbacks.
//
// It talks to the page only through a StagePageChannel, so the decisions run without a
// browser; the web view (stage/visualization/ui) is the real channel.

#include "model/fixture_drag_data.h"
#include "model/fixture_position.h"
#include "model/fixture_profile.h"
#include "model/patched_fixture.h"
#include "model/simd3.h"
#include "stage/layout/stage_element.h"
#include "stage/layout/stage_layout.h"
#include "stage/visualization/camera_preset.h"
#include "stage/visualization/orbit_camera.h"
#include "stage/visualization/visualization_engine.h"
#include "stage/visualization/visualization_snapshot.h"
#include "stage/visualization/web_scene_records.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velumbra {


// A two-way binding of a value the host owns.
template <typename T>
struct StageBinding {
    std::function<T()> get;
    std::function<void(const T&)> set;

    T value() const { return get ? get() : T{}; }
    void assign(const T& v) const {
        if (set)
            set(v);
    }
    // A binding over a variable that outlives it.
    static StageBinding over(T& storage) {
        return {[&storage] { return storage; }, [&storage](const T& v) { storage = v; }};
    }
    static StageBinding constant(T v) {
        return {[v] { return v; }, {}};
    }
};

using IdSet = std::set<std::string>;
using ProfileMap = std::map<std::string, FixtureProfile>;

// Everything the embedding view hands to the 3D view on every update.
struct BabylonStageInputs {
    std::optional<VisualizationSnapshot> snapshot;
    StageLayout layout;
    std::vector<PatchedFixtureAttributes> fixtures;
    std::shared_ptr<const ProfileMap> profiles;
    StageBinding<IdSet> selectedFixtureIds;
    StageBinding<CameraPreset> cameraPreset = StageBinding<CameraPreset>::constant(CameraPreset::audience);
    IdSet aiTargetedFixtureIds;
    IdSet hoveredFixtureIds;
    QPointer<VisualizationEngine> visualizationEngine;
    std::function<void(const std::string&, const FixturePosition&)> onPositionChange;
    QPointer<OrbitCameraController> orbitCameraController;  // carried for the host only
    std::function<void(const std::string&, bool)> onFixtureSelect;
    std::function<void(const FixtureDragData&, const FixturePosition&)> onFixtureDrop;
    std::function<FixturePosition(const std::string&, const FixturePosition&)> onResolveDropPreview;
    StageBinding<IdSet> selectedElementIds;
    std::function<void(const std::string&, bool)> onElementSelect;
    std::function<void(const std::string&, const StageElement&)> onElementPositionChange;
    std::function<void(StageElementType, Simd3)> onElementDrop;
    std::function<void(const std::string&, const std::string&, Simd3)> onFixtureMount;
    bool enableDebugLabels = false;
    bool cameraControlOnly = false;
    // Announced as the app's stage web view ("stageWebViewReady") when not camera-only.
    bool isAppStage = true;
};

// The page as the coordinator sees it: script evaluation, fire-and-forget or with a completion.
class StagePageChannel {
public:
    virtual ~StagePageChannel() = default;
    virtual void evaluate(const QString& script) = 0;
    // `done` runs once the page has evaluated the script, whatever the result.
    virtual void evaluate(const QString& script, std::function<void()> done) = 0;
};

namespace StagePageScript {

// A single-quoted JavaScript literal of any text: backslash, "'", LF, CR, U+2028 and U+2029
// are escaped, which are all the characters that can end such a literal early.
QString stringLiteral(const QString& text);
// Shortest decimal that reads back as the same double, with ".0" on whole numbers.
QString number(double value);
// The signature of the layout's elements (id, type, position, rotation, size), sorted by id.
std::string elementsSignature(const StageLayout& layout);
// profileId + "|" + selectedModeId (or "").
std::string modeKey(const PatchedFixtureAttributes& fixture);

}  // namespace StagePageScript

class BabylonStageCoordinator : public QObject {
    Q_OBJECT

public:
    explicit BabylonStageCoordinator(BabylonStageInputs inputs, QObject* parent = nullptr);
    ~BabylonStageCoordinator() override;

    const BabylonStageInputs& parent() const { return parent_; }
    bool ready() const { return ready_; }
    bool jsDragInFlight() const { return jsDragInFlight_; }
    // False once the page said it runs without WebGL (it then draws nothing).
    bool webGLAvailable() const { return webGLAvailable_; }
    bool isEvaluating() const { return isEvaluating_; }
    const SlotTable& slotTable() const { return slotTable_; }

    // The page's channel (the web view); null when gone. Not owned.
    void setChannel(StagePageChannel* channel) { channel_ = channel; }
    StagePageChannel* channel() const { return channel_; }

    // A new value of the inputs: sends what changed once the page is ready.
    void update(BabylonStageInputs inputs);
    void buildScene();
    void pushFrame(const std::optional<VisualizationSnapshot>& snapshot);
    // Subscribes to the engine's snapshots (present value first), delivered on a later turn
    // of the main thread; replaces any earlier subscription.
    void subscribeToSnapshots(VisualizationEngine* engine);
    void teardown();
    // The camera keys: the preset shown again (also the one last sent, after the camera moved)
    // and one step of a movement key on the page's camera.
    void goToCameraPreset(CameraPreset preset);
    void stepCamera(OrbitKey key, double delta);

    // A message posted by the page; handled on a later turn of the main thread.
    void receiveScriptMessage(const QJsonObject& body);
    void handleEvent(const QString& type, const QJsonObject& payload);

    // Drop target: a JSON drag payload (UTF-8 text) at a point of the web view (top-left origin).
    void previewDrop(const QByteArray& payload, double x, double y);
    // False when the payload is not UTF-8 text (the drop is refused).
    bool commitDrop(const QByteArray& payload, double x, double y);
    void clearDropPreview();

    // Receives "Babylon: …" error reports; the shared error reporter by default.
    void setErrorReporter(std::function<void(const std::string&)> reporter) { errorReporter_ = std::move(reporter); }

Q_SIGNALS:
    // The page is up but cannot draw: its "viewReady" carried "webgl": false.
    void webGLUnavailable();

private:
    void evaluate(const QString& script);
    bool rebuildSceneIfNeeded();
    void syncFixturePositions();
    void syncStageConfig();
    void syncElements();
    void syncCameraPreset();
    void syncSelectionState();
    void frameEvaluationFinished();
    std::vector<const PatchedFixtureAttributes*> enabledFixtures() const;

    BabylonStageInputs parent_;
    StagePageChannel* channel_ = nullptr;
    bool ready_ = false;
    bool isEvaluating_ = false;
    std::optional<VisualizationSnapshot> pendingSnapshot_;
    bool jsDragInFlight_ = false;
    bool webGLAvailable_ = true;
    std::vector<QMetaObject::Connection> cancellables_;
    QPointer<VisualizationEngine> subscribedEngine_;
    SlotTable slotTable_;
    std::set<std::string> lastFixtureIds_;
    std::map<std::string, std::string> lastModeKeys_;
    std::map<std::string, FixturePosition> lastPositions_;
    std::optional<StageConfiguration> lastStageConfig_;
    std::string lastElementsSignature_;
    IdSet lastSelectedIds_, lastAITargetedIds_, lastHoveredIds_, lastSelectedElementIds_;
    std::optional<CameraPreset> lastCameraPreset_;
    std::function<void(const std::string&)> errorReporter_;
    // Guards completions that arrive after the coordinator is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velumbra
