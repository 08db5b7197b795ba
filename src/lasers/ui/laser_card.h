#pragma once
// The control card of a pattern laser: Mode, Pattern (custom-word row and tile grid), Color
// (dimmer, colour-effect state, preview, R/G/B, presets, colour-effect ranges), Position (XY
// pad), Parameters (rotation, size) and Advanced (a lone position axis, scan speed). It reads
// and writes only its store's channels and features, one whole-dictionary write per key; the
// store decides what a write does (live output, a scene step). Sections update in place.

#include "fixtures/ui/fixture_control_store.h"
#include "lasers/standard_laser_patterns.h"

#include <QColor>
#include <QPointF>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace velumbra {

class ContinuousSlider;
class InspectorCard;
class LaserColorBar;
class LaserColorButton;
class LaserParameterSliders;
class LaserTintLabel;
class LaserXYPad;
class PatternSelectorGrid;
class PlainButton;
class ValueRangeSelector;

// The fixed keys of the laser card.
inline constexpr const char* kLaserPatternKey = "laserPattern";
inline constexpr const char* kLaserXKey = "laserXPosition";
inline constexpr const char* kLaserYKey = "laserYPosition";
inline constexpr const char* kLaserRedKey = "laserRed";
inline constexpr const char* kLaserGreenKey = "laserGreen";
inline constexpr const char* kLaserBlueKey = "laserBlue";
// A colour-effect value from here up means manual RGB, where the profile names no manual range.
inline constexpr std::uint8_t kLaserManualColorValue = 240;

// The pure rules of the card, over plain values.
namespace LaserCardRules {

std::optional<ChannelDefinition> firstChannel(const std::optional<FixtureProfile>& profile, ChannelType type);
bool hasType(const std::optional<FixtureProfile>& profile, ChannelType type);
bool hasRanges(const std::optional<ChannelDefinition>& channel);
// laserRed, laserGreen, laserBlue or blue.
bool hasColorChannels(const std::optional<FixtureProfile>& profile);
bool hasBlue(const std::optional<FixtureProfile>& profile);
QColor laserColor(const ControlChannels& channels, const std::optional<FixtureProfile>& profile);
bool isLaserColorOff(const ControlChannels& channels, const std::optional<FixtureProfile>& profile);
// The accent colour while the colour is off, else the laser colour.
QColor displayColor(const ControlChannels& channels, const std::optional<FixtureProfile>& profile);
std::optional<std::string> semanticPattern(const std::optional<ControlFeatures>& features);
// By equal, then leading, then contained id or name (lower-cased), first in list order.
std::optional<LaserPatternDefinition> matchingPattern(const std::string& word,
                                                      const std::optional<FixtureProfile>& profile);
bool hasCustomPattern(const std::optional<ControlFeatures>& features, const std::optional<FixtureProfile>& profile);
// The channel value wins (a non-zero value inside a range), then the word ("" when it names
// nothing), then "off".
std::string currentPatternId(const ControlChannels& channels, const std::optional<ControlFeatures>& features,
                             const std::optional<FixtureProfile>& profile);
bool colorPresetsActive(const ControlChannels& channels, const std::optional<FixtureProfile>& profile);
// What "Enable RGB" writes: the first value of the colour-effect range the profile names manual,
// else kLaserManualColorValue.
std::uint8_t manualColorValue(const std::optional<FixtureProfile>& profile);
bool isPresetSelected(LaserColorPreset preset, const ControlChannels& channels,
                      const std::optional<FixtureProfile>& profile);
// The bytes a drag at `location` on a pad `side` wide writes; none for a pad without size.
std::optional<std::pair<std::uint8_t, std::uint8_t>> positionBytes(QPointF location, double side);
// "(b / 255 − 0.5) × 200" truncated, then "%".
QString positionPercentText(std::uint8_t byte);
// "X: 0.50".
QString padReadout(const char* axis, std::uint8_t byte);
// The mode selector's columns: the number of ranges, at most 3.
int modeColumns(std::size_t rangeCount);

}  // namespace LaserCardRules

// The actions of the card over a store.
namespace LaserCardActions {

void selectPattern(FixtureControlStore& store, const std::string& patternId);
void clearCustomPattern(FixtureControlStore& store);
void updatePosition(FixtureControlStore& store, QPointF location, double side);
void centerPosition(FixtureControlStore& store);
void applyPreset(FixtureControlStore& store, LaserColorPreset preset);
void enableRGB(FixtureControlStore& store, const std::string& key);

}  // namespace LaserCardActions

// The square pad of the Position section: a cross, the dot at the X/Y bytes, a press or drag
// reports its place.
class LaserXYPad : public QWidget {
    Q_OBJECT
public:
    explicit LaserXYPad(QWidget* parent = nullptr);
    // The pad's side: the area's width, at most 200.
    double side() const;
    void setPosition(std::uint8_t x, std::uint8_t y, const QColor& dotColor);
    QPointF dotCenter() const;
    QSize sizeHint() const override { return {200, 200}; }

Q_SIGNALS:
    void dragged(QPointF location, double side);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    std::uint8_t x_ = 128;
    std::uint8_t y_ = 128;
    QColor dot_;
};

class LaserCard : public QWidget {
    Q_OBJECT
public:
    explicit LaserCard(FixtureControlStore& store, QWidget* parent = nullptr);

    FixtureControlStore& store() const { return store_; }
    // The sections shown, by title, top to bottom.
    QStringList sectionTitles() const;
    InspectorCard* section(const QString& title) const;

    ValueRangeSelector* modeSelector() const { return modeSelector_; }
    QWidget* customPatternRow() const { return customRow_; }
    QLabel* customPatternLabel() const { return customLabel_; }
    PlainButton* clearCustomPatternButton() const { return clearCustom_; }
    PatternSelectorGrid* patternGrid() const { return grid_; }
    ContinuousSlider* dimmerSlider() const { return dimmer_; }
    QLabel* dimmerReadout() const { return dimmerText_; }
    QWidget* presetsWarning() const { return warning_; }
    QAbstractButton* enableRGBButton() const { return enableRGB_; }
    QWidget* manualRGBIndicator() const { return manual_; }
    LaserColorBar* colorPreview() const { return preview_; }
    // The R, G and B rows present, by label.
    ContinuousSlider* colorSlider(const QString& label) const;
    QLabel* colorReadout(const QString& label) const;
    const std::vector<LaserColorButton*>& presetButtons() const { return presetButtons_; }
    ValueRangeSelector* colorEffectSelector() const { return colorEffect_; }
    LaserXYPad* pad() const { return pad_; }
    QLabel* xReadout() const { return xText_; }
    QLabel* yReadout() const { return yText_; }
    PlainButton* centerButton() const { return center_; }
    LaserParameterSliders* parameters() const { return parameters_; }
    // "X Position", "Y Position" or "Scan Speed" blocks of Advanced.
    ContinuousSlider* advancedSlider(const QString& label) const;
    QLabel* advancedReadout(const QString& label) const;

private:
    struct ColorRow {
        QString label;
        std::string key;
        ContinuousSlider* slider = nullptr;
        QLabel* readout = nullptr;
    };
    struct AdvancedBlock {
        QString label;
        std::string key;
        bool scanSpeed = false;
        ContinuousSlider* slider = nullptr;
        QLabel* readout = nullptr;
    };

    InspectorCard* addSection(const QString& title, QWidget* content);
    QWidget* buildPatternSection();
    QWidget* buildColorSection();
    QWidget* buildPositionSection();
    QWidget* buildAdvancedSection();
    void refresh();

    FixtureControlStore& store_;
    QVBoxLayout* layout_ = nullptr;
    std::vector<InspectorCard*> sections_;
    std::string modeKey_;
    std::string colorEffectKey_;
    ValueRangeSelector* modeSelector_ = nullptr;
    QWidget* customRow_ = nullptr;
    QLabel* customLabel_ = nullptr;
    PlainButton* clearCustom_ = nullptr;
    PatternSelectorGrid* grid_ = nullptr;
    ContinuousSlider* dimmer_ = nullptr;
    QLabel* dimmerText_ = nullptr;
    QWidget* warning_ = nullptr;
    QAbstractButton* enableRGB_ = nullptr;
    QWidget* manual_ = nullptr;
    LaserColorBar* preview_ = nullptr;
    std::vector<ColorRow> colorRows_;
    std::vector<LaserColorButton*> presetButtons_;
    ValueRangeSelector* colorEffect_ = nullptr;
    LaserXYPad* pad_ = nullptr;
    QLabel* xText_ = nullptr;
    QLabel* yText_ = nullptr;
    PlainButton* center_ = nullptr;
    LaserParameterSliders* parameters_ = nullptr;
    std::vector<AdvancedBlock> advanced_;
};

}  // namespace velumbra
