#pragma once
// The inspector panel of a pattern laser (every laser but the one bar the inspector knows by
// id): a header with the live colour and badges, the monitor button, heads, the embedded laser
// card, pan/tilt, master RGB dimming, H/V size, strobe/blanking/safety zone, the remaining
// channels, the fixture's own programmes, the quick built-in effects and the safety box. The
// state and writes live in LaserControlPanelModel; this view only shows them and forwards edits.

#include "dmx/engine/frame_subject.h"
#include "fixtures/ui/panels/type_panel.h"
#include "lasers/ui/laser_control_panel_model.h"
#include "ui/brand_palette.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>


class QLabel;
class QVBoxLayout;

namespace velumbra {

class ChangeThrottle;
class ChannelControlsCard;
class ContinuousSlider;
class EffectQuickButton;
class HeadIndicatorButton;
class InspectorCard;
class LaserCard;
class LaserEffectsBrowser;
class LaserPanelCardStore;
class ValueRangeSelector;

class LaserControlPanel : public TypePanel {
    Q_OBJECT
public:
    LaserControlPanel(AppState& state, PatchedFixturePtr fixture, FixtureProfile profile, QWidget* parent = nullptr);
    ~LaserControlPanel() override;

    void selectionKeyChanged() override { model_->syncFromDMX(); }

    LaserControlPanelModel& model() const { return *model_; }
    ControlPanelHeader* header() const { return header_; }
    LaserCard* card() const { return card_; }
    // The cards shown, by title, top to bottom.
    QStringList cardTitles() const;
    InspectorCard* cardTitled(const QString& title) const;
    QAbstractButton* monitorButton() const { return monitor_; }
    QAbstractButton* browseAllButton() const { return browseAll_; }
    QAbstractButton* resetButton() const { return reset_; }
    EffectQuickButton* stopEffectButton() const { return stopEffect_; }
    const std::vector<EffectQuickButton*>& quickEffectButtons() const { return quickEffects_; }
    const std::vector<HeadIndicatorButton*>& headButtons() const { return heads_; }
    QAbstractButton* modeButton(LaserHeadControlMode mode) const;
    ContinuousSlider* slider(const QString& name) const;
    ChannelControlsCard* extraControls() const { return extra_; }
    QDialog* effectsBrowserSheet() const { return browserSheet_; }
    LaserEffectsBrowser* effectsBrowser() const;
    QDialog* monitorSheet() const { return monitorSheet_; }

    void openEffectsBrowser();
    void openChannelMonitor();

protected:
    void profileChanged() override { model_->setProfile(profile_); }

private:
    QWidget* buildMonitorButton();
    InspectorCard* buildHeadsCard();
    InspectorCard* buildPanTiltCard();
    InspectorCard* buildMasterRGBCard();
    InspectorCard* buildSizeCard();
    InspectorCard* buildAdvancedCard();
    InspectorCard* buildBuiltInEffectsCard();
    InspectorCard* buildEffectsCard();
    InspectorCard* buildSafetyCard();
    // A row of a leading label or symbol, a slider and its value text; refreshed from `get`.
    QWidget* sliderRow(const QString& name, QWidget* leading, const QColor& tint, double upper,
                       std::function<double()> get, std::function<void(double)> set,
                       std::function<QString(double)> text, int textWidth, FontToken font, ColorToken color);
    void refresh();
    void refreshEffects();
    // The views that show live channel values follow the engine's frames, whoever wrote them.
    void followWire();
    void showLiveValues();

    LaserControlPanelModel* model_ = nullptr;
    LaserPanelCardStore* store_ = nullptr;
    ControlPanelHeader* header_ = nullptr;
    LaserCard* card_ = nullptr;
    std::vector<InspectorCard*> cards_;
    QAbstractButton* monitor_ = nullptr;
    QAbstractButton* browseAll_ = nullptr;
    QAbstractButton* reset_ = nullptr;
    EffectQuickButton* stopEffect_ = nullptr;
    std::vector<EffectQuickButton*> quickEffects_;
    std::vector<HeadIndicatorButton*> heads_;
    std::vector<QAbstractButton*> modeButtons_;
    QLabel* headSelected_ = nullptr;
    InspectorCard* panTilt_ = nullptr;
    QWidget* headTiltBlock_ = nullptr;
    QLabel* headTiltTitle_ = nullptr;
    ChannelControlsCard* extra_ = nullptr;
    ValueRangeSelector* selfSelector_ = nullptr;
    ValueRangeSelector* effectSelector_ = nullptr;
    ValueRangeSelector* blanking_ = nullptr;
    ValueRangeSelector* safetyZone_ = nullptr;
    struct Row {
        QString name;
        ContinuousSlider* slider;
        QLabel* text;
        std::function<double()> value;
        std::function<QString(double)> format;
    };
    std::vector<Row> rows_;
    QPointer<QDialog> browserSheet_;
    QPointer<QDialog> monitorSheet_;
    std::unique_ptr<ChangeThrottle> wireThrottle_;
    Subscription frames_;
};

}  // namespace velumbra
