#pragma once
// One icon per patched fixture on the top-down stage: a badge with the category's symbol in the
// fixture's live colour, its name below, and rings for the selection, the hover and the
// assistant's targets. In editing mode an icon can be dragged (reported when the drag ends) and
// a click changes the selection; outside it a click is reported. The layer stores nothing.
//
// The stage occupies a rectangle of `stageSize` centred in the widget, so a host may make the
// layer larger than the stage to leave room for icons at the edges.

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace velumbra {

class FixtureProfile;
class PatchedFixture;
struct FixturePosition;
struct VisualizationSnapshot;

class FixtureIconsLayer : public QWidget {
    Q_OBJECT
public:
    using IdSet = std::set<std::string>;
    using PositionHandler = std::function<void(const std::string& fixtureId, const FixturePosition& position)>;
    using SelectHandler = std::function<void(const std::string& fixtureId, bool extend)>;
    using SelectionHandler = std::function<void(const IdSet& selection)>;

    explicit FixtureIconsLayer(QWidget* parent = nullptr);
    ~FixtureIconsLayer() override;

    void setFixtures(const std::vector<std::shared_ptr<PatchedFixture>>& fixtures);
    void setProfiles(const std::map<std::string, FixtureProfile>& profiles);
    void setPositions(const std::unordered_map<std::string, FixturePosition>& positions);
    void setSnapshot(const VisualizationSnapshot* snapshot);
    // An empty size means the widget's own size.
    void setStageSize(QSizeF stageSize);
    void setEditing(bool editing);
    // The selection binding: the owner sets it, and a click in editing mode reports the new set
    // through onSelectionChange (and keeps it until the owner sets another).
    void setSelectedFixtureIds(const IdSet& ids);
    void setAITargetedFixtureIds(const IdSet& ids);
    void setHoveredFixtureIds(const IdSet& ids);
    void setOnPositionChange(PositionHandler handler);
    void setOnFixtureSelect(SelectHandler handler);
    void setOnSelectionChange(SelectionHandler handler);

    const IdSet& selectedFixtureIds() const;
    QSizeF stageSize() const;
    // Centre of the fixture's icon in widget coordinates (with any drag offset); none when the
    // fixture has no icon.
    std::optional<QPointF> iconCenter(const std::string& fixtureId) const;
    // The box of the fixture's name badge in widget coordinates (as unturned); none without an
    // icon or when no place is left for the badge (it is left out rather than laid over another).
    std::optional<QRectF> nameBadgeRect(const std::string& fixtureId) const;
    // Where icons and their name badges are drawn, in widget coordinates: what an overlay
    // should leave uncovered.
    std::vector<QRectF> occupiedRects() const;
    // What the badge reads: the name, or its start and "…" on a crowded stage.
    std::optional<QString> nameBadgeText(const std::string& fixtureId) const;
    // The note shown where a fixture is dragged outside editing mode, which has no drag: how to
    // reach the mode that moves fixtures. None while not shown.
    std::optional<QString> dragHint() const;
    static QString dragHintText();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct Data;
    std::unique_ptr<Data> d_;
};

}  // namespace velumbra
