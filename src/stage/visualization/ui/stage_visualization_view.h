#pragma once
// The stage area: the 3D stage view, or a flat top-down 2D canvas with its grid, haze and
// smoke, editing bar and drop highlight, under the shared overlays (2D/3D switcher, empty-rig
// card, loading card). It owns no document: everything an edit, drop or click does is one of
// the embedding view's callbacks; it keeps only view state (zoom, pan, mode, camera preset,
// drop hover, hint dismissal, orbit camera).
//
// The 2D canvas layers (the live drawing and the fixture icons, StageCanvasLayers) come from a
// factory, so tests can put a stand-in there.

#include "stage/visualization/babylon_stage_coordinator.h"
#include "stage/visualization/orbit_camera.h"

#include <QEvent>
#include <QMetaType>
#include <QPointer>
#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

class QBoxLayout;
class QKeyEvent;
class QLabel;
class QToolButton;
class QPushButton;
class QPainter;

namespace velumbra {

class AtmosphericLayer;

enum class StageViewMode { topDown2D, scene3D };

namespace StageViewModes {
// "2D" and "3D", also the switcher's labels.
std::string_view rawValue(StageViewMode mode);
// Exactly "2D" or "3D".
std::optional<StageViewMode> fromRawValue(std::string_view text);
// "square.grid.2x2", "cube".
std::string_view symbol(StageViewMode mode);
}  // namespace StageViewModes

// The 2D canvas drawing and fixture icons as the stage area drives them.
struct StageCanvasInputs {
    std::optional<VisualizationSnapshot> snapshot;
    StageLayout layout;
    std::vector<PatchedFixtureAttributes> fixtures;
    std::shared_ptr<const ProfileMap> profiles;
    QSizeF stageSize;  // the canvas as shown (zoom applied), in widget pixels
    float hazeLevel = 0;
    float smokeLevel = 0;
    bool isEditing = false;
    StageBinding<IdSet> selectedFixtureIds;
    IdSet aiTargetedFixtureIds;
    IdSet hoveredFixtureIds;
    std::function<void(const std::string&, const FixturePosition&)> onPositionChange;
    std::function<void(const std::string&, bool)> onFixtureSelect;
};

// The widget the 2D canvas factory makes; it fills the canvas rectangle it is given.
class StageCanvasWidget : public QWidget {
public:
    using QWidget::QWidget;
    virtual void setInputs(const StageCanvasInputs& inputs) = 0;
    // A new live snapshot alone (with its haze and smoke levels); every other input stays.
    virtual void setSnapshot(const std::optional<VisualizationSnapshot>& snapshot) = 0;
    // What it draws that an overlay should leave uncovered (fixture icons), in its coordinates.
    virtual std::vector<QRectF> occupiedRects() const { return {}; }
};
using StageCanvasFactory = std::function<StageCanvasWidget*(QWidget* parent)>;

// The widget the 3D factory makes (BabylonStageView by default).
class StageSceneWidget : public QWidget {
public:
    using QWidget::QWidget;
    virtual void setInputs(BabylonStageInputs inputs) = 0;
    // The camera keys: a preset chosen again (even the current one, after the camera moved)
    // and one step of a movement key with its multiplier (3 with Shift).
    virtual void goToCameraPreset(CameraPreset) {}
    virtual void stepCamera(OrbitKey, double) {}

    // The host's answer when the scene cannot be drawn here (no WebGL).
    void setOnUnavailable(std::function<void()> callback) { onUnavailable_ = std::move(callback); }
    void reportUnavailable() {
        if (onUnavailable_)
            onUnavailable_();
    }

private:
    std::function<void()> onUnavailable_;
};
using StageSceneFactory = std::function<StageSceneWidget*(BabylonStageInputs inputs, QWidget* parent)>;

struct StageVisualizationInputs {
    std::optional<VisualizationSnapshot> snapshot;
    StageLayout layout;
    std::vector<PatchedFixtureAttributes> fixtures;
    std::shared_ptr<const ProfileMap> profiles;
    StageBinding<bool> isEditing;
    StageBinding<IdSet> selectedFixtureIds;
    IdSet aiTargetedFixtureIds;
    IdSet hoveredFixtureIds;
    std::function<void(const std::string&, const FixturePosition&)> onPositionChange;
    std::function<void(const FixtureDragData&, const FixturePosition&)> onFixtureDrop;
    std::function<FixturePosition(const std::string&, const FixturePosition&)> onResolveDropPreview;
    std::function<void(const std::string&, bool)> onFixtureSelect;
    std::function<void()> onAddFixture;
    std::function<void()> onOpenAIChat;
    bool isSwitchingShow = false;
    QPointer<VisualizationEngine> visualizationEngine;
    StageBinding<IdSet> selectedElementIds;
    std::function<void(const std::string&, bool)> onElementSelect;
    std::function<void(const std::string&, const StageElement&)> onElementPositionChange;
    std::function<void(StageElementType, Simd3)> onElementDrop;
    std::function<void(const std::string&, const std::string&, Simd3)> onFixtureMount;
    bool enableDebugLabels = false;
    // The app's stage: its web view is the one the bridge's camera and screenshot routes use.
    // A second stage on screen for a while (the semantic test's) leaves that reference alone.
    bool isAppStage = true;
    // The mode the view opens in (read once, when the view is made).
    StageViewMode initialViewMode = StageViewMode::scene3D;
};

// The grid of the 2D canvas: ceil(width / grid) columns and ceil(depth / grid) rows of equal
// cells that end exactly on the stage edges.
class GridLayer : public QWidget {
public:
    explicit GridLayer(QWidget* parent = nullptr);
    void setStageConfig(const StageConfiguration& config);

    struct Lines {
        std::vector<double> xs;  // vertical lines
        std::vector<double> ys;  // horizontal lines
    };
    // Empty for a grid size that is not positive or counts that are not finite.
    static Lines lines(const StageConfiguration& config, QSizeF size);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintLines(QPainter& painter) const;

    StageConfiguration config_;
    QImage drawn_;  // the lines at the current size
};

class StageVisualizationView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QPointF panOffset READ offset WRITE setOffset)

public:
    explicit StageVisualizationView(StageVisualizationInputs inputs, QWidget* parent = nullptr,
                                    StageCanvasFactory canvasFactory = {}, StageSceneFactory sceneFactory = {});
    ~StageVisualizationView() override;

    // The factory used when none is passed (StageCanvasLayers unless replaced).
    static void setDefaultCanvasFactory(StageCanvasFactory factory);

    void setInputs(StageVisualizationInputs inputs);
    // A new live snapshot alone: the 2D canvas, its icons and the haze and smoke follow it; one
    // that draws the same as the held one (only its timestamp differs) changes nothing. The 3D
    // view follows the engine itself.
    void setSnapshot(const std::optional<VisualizationSnapshot>& snapshot);
    const std::optional<VisualizationSnapshot>& snapshot() const { return in_.snapshot; }

    StageViewMode viewMode() const { return viewMode_; }
    void setViewMode(StageViewMode mode);
    // Off while the rig has no look yet (a launch before its look is back): the 2D stage shows
    // its floor without the fixtures, rather than the rig dark.
    void setRigShown(bool shown);
    bool isRigShown() const { return rigShown_; }
    CameraPreset cameraPreset() const { return cameraPreset_; }
    void setCameraPreset(CameraPreset preset);
    double scale() const { return scale_; }
    QPointF offset() const { return offset_; }
    bool isDropTargeted() const { return isDropTargeted_; }
    bool isEmptyHintDismissed() const { return isEmptyHintDismissed_; }
    OrbitCameraController& orbitCameraController() { return *orbitCameraController_; }
    // The 3D view reported that it cannot draw here: the host shows 2D from then on and says so.
    bool isSceneUnavailable() const { return sceneUnavailable_; }

    // The 2D canvas size for an area (the stage's aspect, 20 points in from every edge).
    static QSizeF fitCanvas(QSizeF area, const StageConfiguration& stage);
    // How far the canvas widget reaches past the stage on every side: an icon's radius, so a
    // fixture on the edge is drawn whole (the canvas lays its drawing on the stage alone).
    static constexpr int kIconRoom = 20;
    // Where a 2D drop at `point` lands, in stage fractions (clamped to 0.05...0.95).
    FixturePosition dropPosition(QPointF point) const;
    // How much of the view's leading edge a floating panel covers (the fixture inspector): the
    // 2D canvas fits into the rest, so no fixture sits under the panel.
    void setCoveredLeading(int width);
    int coveredLeading() const { return coveredLeading_; }
    // The 2D canvas in view coordinates, with zoom and pan.
    QRectF shownCanvasRect() const { return canvasRect(); }
    // A pinch: the scale becomes the factor measured from the pinch's start, clamped 0.5...3.
    void pinch(double factorFromStart);

    // Overlays and layers, for tests and the main window.
    QWidget* sceneWidget() const;
    StageCanvasWidget* canvasWidget() const { return canvas_; }
    GridLayer* gridLayer() const { return grid_; }
    AtmosphericLayer* atmosphericLayer() const { return atmosphere_; }
    QWidget* emptyRigCard() const { return emptyCard_; }
    QWidget* loadingCard() const { return loadingCard_; }
    QWidget* editingBar() const { return editingBar_; }
    QWidget* modeSwitcher() const { return switcher_; }
    QLabel* sceneUnavailableNote() const { return unavailableNote_; }

Q_SIGNALS:
    // A mode was chosen (the switcher, a request from elsewhere); not the fallback to 2D.
    void viewModeChosen(StageViewMode mode);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    // A key for this view's window, with no sheet, dialog or popup in front of it.
    bool isKeyForThisWindow(QObject* receiver) const;
    // The 3D camera's keys (presets 1-5, W/A/S/D, Q/E, +/-, arrows) while the 3D view shows and
    // the focus is in no widget that uses such keys itself.
    bool handleCameraKey(QKeyEvent* key, QEvent::Type type, const QWidget* focus);
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    BabylonStageInputs sceneInputs() const;
    StageCanvasInputs canvasInputs() const;
    QSizeF canvasSize() const;
    QRectF canvasRect() const;
    void rebuildStage();
    void refresh();
    void layoutChildren();
    void updateOverlays();
    void setDropTargeted(bool targeted);
    void setOffset(QPointF offset);
    void buildCards();
    void buildSwitcher();
    void buildEditingBar();
    void layoutEditingBar(const QRect& stage);
    // The middle of the part of the view no floating panel covers.
    QPointF areaCentre() const;
    void sceneBecameUnavailable();

    StageVisualizationInputs in_;
    StageCanvasFactory canvasFactory_;
    StageSceneFactory sceneFactory_;
    double scale_ = 1.0;
    QPointF offset_;
    bool isDropTargeted_ = false;
    bool isEmptyHintDismissed_ = false;
    StageViewMode viewMode_ = StageViewMode::scene3D;
    CameraPreset cameraPreset_ = CameraPreset::audience;
    OrbitCameraController* orbitCameraController_;

    StageSceneWidget* scene_ = nullptr;
    QWidget* canvasGroup_ = nullptr;
    bool rigShown_ = true;
    GridLayer* grid_ = nullptr;
    AtmosphericLayer* atmosphere_ = nullptr;
    StageCanvasWidget* canvas_ = nullptr;
    int coveredLeading_ = 0;
    QWidget* editingBar_ = nullptr;
    QToolButton* editingBadge_ = nullptr;
    QToolButton* editingDone_ = nullptr;
    QBoxLayout* emptyCardButtons_ = nullptr;
    QWidget* dropHighlight_ = nullptr;
    QWidget* switcher_ = nullptr;
    QToolButton* switcherButtons_[2] = {nullptr, nullptr};
    QWidget* emptyCard_ = nullptr;
    QPushButton* addFixtureButton_ = nullptr;
    QPushButton* askAssistantButton_ = nullptr;
    QWidget* loadingCard_ = nullptr;
    QLabel* unavailableNote_ = nullptr;
    bool sceneUnavailable_ = false;

    std::optional<QPointF> pressPoint_;
    bool panning_ = false;
    bool keyFilterInstalled_ = false;
    double pinchFactor_ = 1.0;
};

}  // namespace velumbra

Q_DECLARE_METATYPE(velumbra::StageViewMode)
