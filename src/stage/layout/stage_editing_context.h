#pragma once
// What the stage editing panels need of the application: the layout coordinator, the patched
// fixtures, the placement check, element removal and unmounting, the fixture and element
// selection and the stage settings panel's flag. The application state fills it in; tests fill
// it in over a real LayoutCoordinator. Main thread only.

#include "model/fixture_position.h"
#include "model/patched_fixture.h"

#include <QObject>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velumbra {

class LayoutCoordinator;

// Where the placement check settles a proposed place (x and y as stage fractions).
struct FixturePlacement {
    bool collided = false;
    double x = 0.5;
    double y = 0.5;
};

class StageEditingContext : public QObject {
    Q_OBJECT
public:
    using IdSet = std::set<std::string>;

    using QObject::QObject;
    ~StageEditingContext() override;

    virtual LayoutCoordinator& layoutCoordinator() = 0;
    virtual const std::vector<PatchedFixturePtr>& fixtures() const = 0;
    // Settles a proposed place against the other fixtures; a mounted place comes back as it is.
    virtual FixturePlacement resolveFixturePlacement(const std::string& fixtureId, const FixturePosition& proposed) = 0;
    // Removes the element (unmounting what hangs on it) from the active layout and from the
    // element selection; emptying the selection closes the element inspector.
    virtual void removeStageElement(const std::string& elementId) = 0;
    virtual void unmountFixture(const std::string& fixtureId) = 0;

    virtual IdSet selectedFixtureIds() const = 0;
    virtual IdSet selectedElementIds() const = 0;
    // Clears the fixture selection; plain: only this element, additive: toggled.
    virtual void selectElement(const std::optional<std::string>& elementId, bool additive) = 0;
    // Empties the element selection and closes the element inspector.
    virtual void clearElementSelection() = 0;
    virtual bool showStageSettingsPanel() const = 0;
    virtual void setShowStageSettingsPanel(bool show) = 0;

Q_SIGNALS:
    // Emitted by the implementation when any of the values above changes.
    void selectionChanged();
    void fixturesChanged();
    void stageSettingsPanelChanged();
};

}  // namespace velumbra
