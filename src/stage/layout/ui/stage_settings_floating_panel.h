#pragma once
// The small floating panel in which the operator edits the active layout's stage: size,
// front direction and presets (Stage), house light, grid and colours (Look), and the element
// library with the placed elements (Elements). Every accepted change is written at once into
// the active layout through the layout coordinator, whose debounce stores and uploads it.
// While shown, Backspace deletes the selected stage elements unless a text is being edited.

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QStackedWidget;

namespace velumbra {

class ContinuousSlider;
class DimensionField;
class PresetButton;
class SegmentedControl;
class StageEditingContext;
class SwitchToggle;
struct StageConfiguration;

class StageSettingsFloatingPanel : public QWidget {
    Q_OBJECT
public:
    enum class PanelSection { stage, look, elements };
    static QString rawValue(PanelSection section);
    static std::optional<PanelSection> panelSectionFromRawValue(const QString& text);

    static constexpr int panelWidth = 320;
    // max(160, min(maxHeight, 440)).
    static int panelHeight(double maxHeight);

    StageSettingsFloatingPanel(StageEditingContext& context, double maxHeight, std::function<void()> onClose,
                               QWidget* parent = nullptr);
    ~StageSettingsFloatingPanel() override;

    // The binding: the active layout's configuration, and a write of a whole configuration
    // (dropped when the active layout is not a stored one).
    StageConfiguration config() const;
    void writeConfig(const StageConfiguration& config);

    void setSection(PanelSection section);
    PanelSection section() const { return section_; }
    void setMaxHeight(double maxHeight);

    void syncTextsFromConfig();
    bool isPresetSelected(double width, double depth) const;
    void applyPreset(double width, double depth, double gridSize);
    QString orientationLabel() const;
    void rotateOrientation();
    QColor backgroundColor() const;
    QColor floorColor() const;
    void setBackgroundColor(const QColor& color);
    void setFloorColor(const QColor& color);
    void deleteSelectedElements(const std::set<std::string>& ids);
    bool isDeleteMonitorInstalled() const { return deleteMonitor_; }

    DimensionField* widthField() const { return widthField_; }
    DimensionField* depthField() const { return depthField_; }
    QLineEdit* gridSizeField() const { return gridSizeField_; }
    QWidget* gridSizeRow() const { return gridSizeRow_; }
    SwitchToggle* showGridSwitch() const { return showGrid_; }
    ContinuousSlider* ambientSlider() const { return ambient_; }
    QLabel* percentageLabel() const { return percentage_; }
    QLabel* orientationText() const { return orientation_; }
    PresetButton* presetButton(const QString& name) const;
    QWidget* sectionWidget(PanelSection section) const;
    SegmentedControl* picker() const { return picker_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildStageSection();
    QWidget* buildLookSection();
    void refreshControls();
    void applyText(const QString& text, double StageConfiguration::*field);
    void installDeleteMonitor();
    void removeDeleteMonitor();
    bool handleDeleteKey(QObject* watched, QEvent* event);
    void writeColor(const QColor& color, bool background);

    StageEditingContext& context_;
    std::function<void()> onClose_;
    PanelSection section_ = PanelSection::stage;
    SegmentedControl* picker_ = nullptr;
    QStackedWidget* sections_ = nullptr;
    DimensionField* widthField_ = nullptr;
    DimensionField* depthField_ = nullptr;
    QLineEdit* gridSizeField_ = nullptr;
    QWidget* gridSizeRow_ = nullptr;
    SwitchToggle* showGrid_ = nullptr;
    ContinuousSlider* ambient_ = nullptr;
    QLabel* percentage_ = nullptr;
    QLabel* orientation_ = nullptr;
    std::vector<PresetButton*> presets_;
    QWidget* backgroundWell_ = nullptr;
    QWidget* floorWell_ = nullptr;
    bool deleteMonitor_ = false;
    bool fillingTexts_ = false;
};

}  // namespace velumbra
