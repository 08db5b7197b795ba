#pragma once
// The top-down drawing of the rig's live light output over the stage area: glows, floor pools,
// beams, laser figures, strobe flashes and haze halos, nothing else. Display only: it takes no
// mouse input, so clicks reach the layers beneath and above as if it were not there. It draws
// its light when an input changes and, while it is visible and a strobe or laser moves with the
// frame time, every 16 ms; a still rig is not drawn again (the frames would be the same), and a
// repaint caused by a neighbouring layer lays the held drawing again without drawing it.

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QTimer;

namespace velumbra {

class FixtureProfile;
class PatchedFixture;
struct StageLayout;
struct VisualizationSnapshot;

class StageCanvasView : public QWidget {
    Q_OBJECT
public:
    explicit StageCanvasView(QWidget* parent = nullptr);
    ~StageCanvasView() override;

    // The latest snapshot (copied); null draws nothing. One that draws the same as the held one
    // (only its timestamp differs) changes nothing.
    void setSnapshot(const VisualizationSnapshot* snapshot);
    // Only the layout's fixture positions are read.
    void setStageLayout(const StageLayout& layout);
    void setFixtures(const std::vector<std::shared_ptr<PatchedFixture>>& fixtures);
    void setProfiles(const std::map<std::string, FixtureProfile>& profiles);
    // The snapshot's ambient haze and smoke (0 without a snapshot).
    void setAtmosphere(float hazeLevel, float smokeLevel);

    // The frame time in seconds since 2001 (the system clock unless replaced, for tests).
    void setTimeSource(std::function<double()> now);
    // Paints one frame into `painter` over `size` (what paintEvent does, without a window).
    void renderFrame(QPainter& painter, QSizeF size) const;

    // Whether the frame timer runs: visible, and the held snapshot moves with time.
    bool isAnimating() const;
    // Whether the held drawing shows the current inputs (no new drawing is due).
    bool isLayerCurrent() const;
    // A strobe or laser figure of the snapshot changes with the frame time alone.
    static bool movesWithTime(const VisualizationSnapshot& snapshot);
    static constexpr int frameIntervalMs = 16;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateTimer();
    // The inputs changed: draw again at the next paint.
    void redraw();

    struct Data;
    std::unique_ptr<Data> d_;
    QTimer* frameTimer_;
};

}  // namespace velumbra
