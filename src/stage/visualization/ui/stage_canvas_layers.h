#pragma once
// The stage area's 2D canvas: the live light drawing on the stage under the fixture icons, which
// cover the whole rectangle the area gives (the stage with room around it).

#include "stage/visualization/ui/stage_visualization_view.h"

#include <memory>
#include <vector>

namespace velumbra {

class FixtureIconsLayer;
class PatchedFixture;
class StageCanvasView;

class StageCanvasLayers : public StageCanvasWidget {
public:
    explicit StageCanvasLayers(QWidget* parent = nullptr);
    void setInputs(const StageCanvasInputs& inputs) override;
    void setSnapshot(const std::optional<VisualizationSnapshot>& snapshot) override;
    std::vector<QRectF> occupiedRects() const override;

    StageCanvasView* canvasView() const { return canvas_; }
    FixtureIconsLayer* iconsLayer() const { return icons_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeLayers();

    StageCanvasView* canvas_;
    FixtureIconsLayer* icons_;
    std::vector<PatchedFixtureAttributes> lastAttributes_;
    std::vector<std::shared_ptr<PatchedFixture>> fixtures_;
    std::shared_ptr<const ProfileMap> lastProfiles_;
    QSizeF stageSize_;
};

}  // namespace velumbra
