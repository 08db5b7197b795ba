#pragma once
// The control card of a laser bar (tilting beam heads, no pattern channel): Master (dimmer,
// strobe), Position (pan, master or per-head tilt with "Match All", speeds), Color (master
// R/G/B with presets, per-head colour card, per-head colour macros) and Effects (auto programs,
// laser effects). It reads and writes only its store's channels, one whole-dictionary write per
// key; channels are found afresh in the profile.

#include "fixtures/ui/fixture_control_store.h"
#include "lasers/standard_laser_patterns.h"

#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace velumbra {

class ContinuousSlider;
class InspectorCard;
class LaserColorBar;
class LaserColorButton;
class LaserTintLabel;
class ValueRangeSelector;

enum class LaserBarTiltMode { individual, master };
// "Individual", "Master All".
QString rawValue(LaserBarTiltMode mode);
std::optional<LaserBarTiltMode> laserBarTiltModeFromRawValue(const QString& text);

namespace LaserBarRules {

std::optional<ChannelDefinition> dimmerChannel(const std::optional<FixtureProfile>& profile);
std::optional<ChannelDefinition> strobeChannel(const std::optional<FixtureProfile>& profile);
std::optional<ChannelDefinition> panChannel(const std::optional<FixtureProfile>& profile);
// The first tilt channel whose name contains "Master" (any case).
std::optional<ChannelDefinition> masterTiltChannel(const std::optional<FixtureProfile>& profile);
// The other tilt channels, by channel index.
std::vector<ChannelDefinition> headTiltChannels(const std::optional<FixtureProfile>& profile);
std::optional<ChannelDefinition> speedChannel(const std::optional<FixtureProfile>& profile, const QString& named);
std::optional<ChannelDefinition> customChannel(const std::optional<FixtureProfile>& profile, const QString& named);
std::vector<ChannelDefinition> colorMacroChannels(const std::optional<FixtureProfile>& profile);
std::uint8_t masterTiltValue(const ControlChannels& channels, const std::optional<FixtureProfile>& profile);
// The mode the master tilt value carries (non-zero: master); unchanged without a master tilt.
LaserBarTiltMode tiltModeFromMaster(LaserBarTiltMode current, const ControlChannels& channels,
                                    const std::optional<FixtureProfile>& profile);
// The mean of the values under the keys (missing counts 0), rounded down; none without keys.
std::optional<std::uint8_t> matchedTilt(const ControlChannels& channels, const std::vector<std::string>& keys);
// (1 − byte / 255) × 100 truncated, then "%": the pan and tilt speed rows.
QString inverseSpeedText(std::uint8_t byte);
// The literal laserRed/laserGreen/laserBlue keys equal the preset exactly.
bool isPresetSelected(LaserColorPreset preset, const ControlChannels& channels);
// The auto program holds pan and tilt above this value.
inline constexpr std::uint8_t kAutoProgramWarningAbove = 55;

}  // namespace LaserBarRules

class LaserBarCard : public QWidget {
    Q_OBJECT
public:
    LaserBarCard(FixtureControlStore& store, LaserBarTiltMode tiltMode = LaserBarTiltMode::individual,
                 QWidget* parent = nullptr);

    LaserBarTiltMode tiltMode() const { return tiltMode_; }
    void selectTiltMode(LaserBarTiltMode mode);
    void matchAllHeadTilts();
    void syncTiltModeFromMaster();

    QStringList sectionTitles() const;
    InspectorCard* section(const QString& title) const;
    ContinuousSlider* dimmerSlider() const { return dimmer_; }
    QLabel* dimmerReadout() const { return dimmerText_; }
    ContinuousSlider* strobeSlider() const { return strobe_; }
    LaserTintLabel* strobeReadout() const { return strobeText_; }
    ContinuousSlider* panSlider() const { return pan_; }
    QLabel* panReadout() const { return panText_; }
    // The picker's buttons ("Individual", "Master All"), null without a picker.
    QAbstractButton* tiltModeButton(LaserBarTiltMode mode) const;
    QWidget* masterTiltRow() const { return masterRow_; }
    ContinuousSlider* masterTiltSlider() const { return masterTilt_; }
    QLabel* masterTiltReadout() const { return masterTiltText_; }
    QWidget* headList() const { return headList_; }
    const std::vector<ContinuousSlider*>& headTiltSliders() const { return headTilts_; }
    const std::vector<QLabel*>& headTiltReadouts() const { return headTiltTexts_; }
    QAbstractButton* matchAllButton() const { return matchAll_; }
    QLabel* panSpeedReadout() const { return panSpeedText_; }
    QLabel* tiltSpeedReadout() const { return tiltSpeedText_; }
    LaserColorBar* colorPreview() const { return preview_; }
    ContinuousSlider* colorSlider(const QString& label) const;
    const std::vector<LaserColorButton*>& presetButtons() const { return presetButtons_; }
    // The captions of the per-head macro rows shown ("Head 1", ...).
    QStringList macroRowTitles() const { return macroTitles_; }
    ValueRangeSelector* macroSelector(int offset) const;
    ValueRangeSelector* autoProgramSelector() const { return autoPrograms_; }
    QWidget* autoProgramWarning() const { return warning_; }
    ValueRangeSelector* laserEffectSelector() const { return laserEffects_; }
    // The first child of the Effects section is a divider.
    bool effectsStartWithDivider() const { return effectsDivider_; }
    QLabel* effectSpeedReadout(const QString& which) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct SliderRow {
        ContinuousSlider* slider = nullptr;
        QLabel* text = nullptr;
        std::string key;
    };

    InspectorCard* addSection(const QString& title, QWidget* content);
    QWidget* buildMasterSection();
    QWidget* buildPositionSection();
    QWidget* buildColorSection();
    QWidget* buildEffectsSection();
    QWidget* speedRow(QWidget* parent, const QString& label, const std::string& key, const QColor& tint,
                      bool inverse, QLabel*& text);
    void refresh();
    void showTiltMode();

    FixtureControlStore& store_;
    LaserBarTiltMode tiltMode_;
    std::uint8_t lastMasterTilt_ = 0;
    QVBoxLayout* layout_ = nullptr;
    std::vector<InspectorCard*> sections_;
    std::vector<SliderRow> fractionRows_;  // dimmer, pan, tilts and speeds
    ContinuousSlider* dimmer_ = nullptr;
    QLabel* dimmerText_ = nullptr;
    ContinuousSlider* strobe_ = nullptr;
    LaserTintLabel* strobeText_ = nullptr;
    std::string strobeKey_;
    ContinuousSlider* pan_ = nullptr;
    QLabel* panText_ = nullptr;
    std::string panKey_;
    std::vector<std::pair<LaserBarTiltMode, QAbstractButton*>> modeButtons_;
    QWidget* masterRow_ = nullptr;
    ContinuousSlider* masterTilt_ = nullptr;
    QLabel* masterTiltText_ = nullptr;
    std::string masterTiltKey_;
    QWidget* headList_ = nullptr;
    std::vector<ContinuousSlider*> headTilts_;
    std::vector<QLabel*> headTiltTexts_;
    std::vector<std::string> headTiltKeys_;
    QAbstractButton* matchAll_ = nullptr;
    QLabel* panSpeedText_ = nullptr;
    QLabel* tiltSpeedText_ = nullptr;
    std::string panSpeedKey_;
    std::string tiltSpeedKey_;
    LaserColorBar* preview_ = nullptr;
    std::vector<std::pair<QString, ContinuousSlider*>> colorSliders_;
    std::vector<QLabel*> colorTexts_;
    std::vector<LaserColorButton*> presetButtons_;
    QStringList macroTitles_;
    std::vector<std::pair<int, ValueRangeSelector*>> macros_;
    std::vector<std::string> macroKeys_;
    ValueRangeSelector* autoPrograms_ = nullptr;
    std::string autoProgramKey_;
    QWidget* warning_ = nullptr;
    ValueRangeSelector* laserEffects_ = nullptr;
    std::string laserEffectKey_;
    bool effectsDivider_ = false;
    QLabel* autoSpeedText_ = nullptr;
    QLabel* effectSpeedText_ = nullptr;
    std::string autoSpeedKey_;
    std::string effectSpeedKey_;
};

}  // namespace velumbra
