/*
 * Stacks two child widgets, the light drawing below and the fixture icons above, and feeds both
 * from one set of inputs. A full update goes through setInputs(), which rebuilds the shared
 * fixture objects only when their records differ; a live frame goes through setSnapshot(), which
 * touches only the snapshot and the haze and smoke levels. The drawing is sized to the stage and
 * the icons to the whole widget.
 */
#include "stage/visualization/ui/stage_canvas_layers.h"

#include "stage/layout/ui/fixture_icons_layer.h"
#include "stage/layout/ui/stage_canvas_view.h"

namespace velumbra {

StageCanvasLayers::StageCanvasLayers(QWidget* parent) : StageCanvasWidget(parent) {
    canvas_ = new StageCanvasView(this);
    icons_ = new FixtureIconsLayer(this);
}

void StageCanvasLayers::resizeEvent(QResizeEvent* event) {
    StageCanvasWidget::resizeEvent(event);
    placeLayers();
}

std::vector<QRectF> StageCanvasLayers::occupiedRects() const {
    std::vector<QRectF> rects = icons_->occupiedRects();
    // The icons report rectangles in their own coordinates; these are moved into this widget's.
    for (QRectF& rect : rects)
        rect.translate(icons_->pos());
    return rects;
}

void StageCanvasLayers::placeLayers() {
    // The light is drawn on the stage, centred; the icons over all of this widget, which may
    // reach past the stage so that an icon on its edge is whole.
    const QSizeF stage = stageSize_.isEmpty() ? QSizeF(size()) : stageSize_;
    canvas_->setGeometry(QRectF(QPointF((width() - stage.width()) / 2, (height() - stage.height()) / 2), stage)
                             .toAlignedRect());
    icons_->setGeometry(rect());
}

void StageCanvasLayers::setInputs(const StageCanvasInputs& in) {
    // The drawing and the icons read fixture objects; make them again only when a record changed.
    if (in.fixtures != lastAttributes_) {
        lastAttributes_ = in.fixtures;
        fixtures_.clear();
        for (const auto& attributes : in.fixtures)
            fixtures_.push_back(std::make_shared<PatchedFixture>(attributes));
        canvas_->setFixtures(fixtures_);
        icons_->setFixtures(fixtures_);
    }
    // Profiles are compared by pointer, not by content; holding the last one keeps its address
    // from being reused by a new map.
    if (in.profiles != lastProfiles_) {
        lastProfiles_ = in.profiles;
        const ProfileMap none;
        canvas_->setProfiles(in.profiles ? *in.profiles : none);
        icons_->setProfiles(in.profiles ? *in.profiles : none);
    }
    const VisualizationSnapshot* snapshot = in.snapshot ? &*in.snapshot : nullptr;
    canvas_->setSnapshot(snapshot);
    canvas_->setStageLayout(in.layout);
    canvas_->setAtmosphere(in.hazeLevel, in.smokeLevel);
    icons_->setSnapshot(snapshot);
    icons_->setPositions(in.layout.fixturePositions);
    icons_->setStageSize(in.stageSize);
    // resizeEvent() places the layers when the widget changes; this covers a stage that changes
    // size inside an unchanged widget.
    if (in.stageSize != stageSize_) {
        stageSize_ = in.stageSize;
        placeLayers();
    }
    icons_->setEditing(in.isEditing);
    icons_->setSelectedFixtureIds(in.selectedFixtureIds.value());
    icons_->setAITargetedFixtureIds(in.aiTargetedFixtureIds);
    icons_->setHoveredFixtureIds(in.hoveredFixtureIds);
    icons_->setOnPositionChange(in.onPositionChange);
    icons_->setOnFixtureSelect(in.onFixtureSelect);
    // The binding is copied into the callback because the inputs are only borrowed for this call.
    const auto binding = in.selectedFixtureIds;
    icons_->setOnSelectionChange([binding](const std::set<std::string>& ids) { binding.assign(ids); });
}

void StageCanvasLayers::setSnapshot(const std::optional<VisualizationSnapshot>& snapshot) {
    const VisualizationSnapshot* s = snapshot ? &*snapshot : nullptr;
    canvas_->setSnapshot(s);
    canvas_->setAtmosphere(s ? s->ambientHaze : 0, s ? s->ambientSmoke : 0);
    icons_->setSnapshot(s);
}

}  // namespace velumbra
