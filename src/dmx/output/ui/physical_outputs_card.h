#pragma once
// Lists, for every universe of the plan, the outputs through which this computer sends it, with
// the live state of each, and offers add, remove and a short output test. Keeps no state: it
// is drawn again from the store, the engine's registry and the playback flag on every change.

#include "dmx/output/rig_template.h"

#include <QWidget>

#include <functional>
#include <string>

class QVBoxLayout;

namespace velumbra {

class DMXStateManager;
class PhysicalOutputStore;
class PlainButton;

class PhysicalOutputsCard : public QWidget {
    Q_OBJECT
public:
    enum class OutputStatus { notStarted, sending, notConnected };

    // `isScenePlaying` answers whether a scene program plays (the test is refused meanwhile).
    PhysicalOutputsCard(PhysicalOutputStore& store, DMXStateManager& stateManager, std::function<bool()> isScenePlaying,
                        QWidget* parent = nullptr);

    void setRigTemplate(const RigTemplate& rigTemplate);
    const RigTemplate& rigTemplate() const { return rigTemplate_; }
    // Called with the universe's id by its "Add output".
    void setOnAddPatch(std::function<void(int)> onAddPatch) { onAddPatch_ = std::move(onAddPatch); }
    // Draws the card again (the application state announced a change).
    void refresh();

    static QString statusHelp(OutputStatus status);
    // The status of the output at `position` of the universe's list.
    OutputStatus outputStatus(int universe, int position) const;

    // What is drawn now (tests).
    QStringList universeLines() const;
    QStringList outputLabels(int universe) const;
    PlainButton* addButton(int universe) const;
    PlainButton* testButton(int universe) const;
    PlainButton* removeButton(int universe, int position) const;
    bool showsNoOutputLine(int universe) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* findTagged(const QString& tag) const;

    PhysicalOutputStore& store_;
    DMXStateManager& stateManager_;
    std::function<bool()> isScenePlaying_;
    std::function<void(int)> onAddPatch_;
    RigTemplate rigTemplate_;
    QVBoxLayout* layout_;
    QWidget* content_ = nullptr;
};

}  // namespace velumbra
