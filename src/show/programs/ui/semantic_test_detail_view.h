#pragma once
// The semantic test tool's detail panel for one profile: header, mode picker, capability
// strip and test position, then the "Presets", "Custom" and "Sequences" tabs and the result of
// the last run. Every run, "Apply to DMX" and each played step write the virtual fixture through
// SemanticTestState::writeVirtualFixture. Main thread only.

#include "platform/delayed_task_scheduler.h"
#include "show/programs/ui/semantic_test_model.h"

#include <QWidget>

#include <map>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QVBoxLayout;

namespace velumbra {

class AppState;
class SemanticTestRow;
class SemanticTestState;

class SemanticTestDetailView : public QWidget {
    Q_OBJECT
public:
    SemanticTestDetailView(AppState& state, std::string profileId, SemanticTestState& testState,
                           QWidget* parent = nullptr);
    ~SemanticTestDetailView() override;

    const std::string& profileId() const { return profileId_; }
    // The registry's profile; `profile` sees it through the test state's mode.
    const FixtureProfile* baseProfile() const;
    std::optional<FixtureProfile> profile() const;

    // Frame.
    void close();
    void selectMode(const std::string& modeId);
    int selectedTab() const { return selectedTab_; }
    void setSelectedTab(int tab);
    QString titleText() const;
    QString subtitleText() const;
    std::vector<std::pair<QString, bool>> capabilityChips() const;
    QString positionText() const;

    // Presets.
    std::vector<SemanticTestScenario> catalogue() const;
    void toggleScenario(const SemanticTestScenario& scenario);
    void runSelectedScenarios();
    const ScenarioSelection& selectedScenarioNames() const { return selectedScenarioNames_; }
    SemanticTestRow* scenarioRow(const std::string& name) const;

    // Custom test.
    CustomTestInputs& customInputs() { return custom_; }
    void runCustomTest();
    void runTest(const StepSlotValues& values, const std::string& label);

    // Result.
    const std::optional<FixtureTestResult>& result() const { return result_; }
    const std::string& lastRunLabel() const { return lastRunLabel_; }
    void applyToDMX();
    QAbstractButton* applyButton() const { return applyButton_; }
    // The detail lines of the result section, as shown.
    QStringList resultLines() const { return resultLines_; }

    // Sequences.
    SequenceInputs& sequenceInputs() { return sequence_; }
    std::vector<PresetSequenceLibrary::PresetType> offeredTypes() const;
    void selectPresetType(PresetSequenceLibrary::PresetType type);
    void addSequenceColor();
    void removeSequenceColor(int position);
    void generateSequence();
    const std::vector<PresetSequenceLibrary::PresetStep>& generatedSteps() const { return generatedSteps_; }
    std::optional<int> playbackIndex() const { return playbackIndex_; }
    bool hasPlaybackTimer() const { return playbackTimer_ != 0; }
    void togglePlayback();
    void startPlayback();
    void stopPlayback();
    void applyStep(int index);
    QAbstractButton* stepRowButton(int index) const;
    QAbstractButton* playButton() const { return playButton_; }
    QAbstractButton* generateButton() const { return generateButton_; }
    QAbstractButton* addColorButton() const { return addColorButton_; }
    QAbstractButton* runCustomButton() const { return runCustomButton_; }

    // Rebuilds the tab content from the view state (controls changed from outside).
    void refreshContent();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildFrame();
    void testStateChanged();
    QWidget* buildPresetsTab(QWidget* parent);
    QWidget* buildCustomTab(QWidget* parent);
    QWidget* buildSequencesTab(QWidget* parent);
    QWidget* buildResultSection(const FixtureTestResult& result, QWidget* parent);
    void scheduleNext();
    void advancePlayback();
    void refreshStepRows();

    AppState& state_;
    SemanticTestState& testState_;
    std::string profileId_;

    std::string lastRunLabel_;
    std::optional<FixtureTestResult> result_;
    int selectedTab_ = 0;
    ScenarioSelection selectedScenarioNames_;
    CustomTestInputs custom_;
    SequenceInputs sequence_;
    std::vector<PresetSequenceLibrary::PresetStep> generatedSteps_;
    std::optional<int> playbackIndex_;
    DelayedTaskScheduler::TaskId playbackTimer_ = 0;
    // The fixture playback writes; another one (a new profile choice) ends playback.
    const void* playbackFixture_ = nullptr;

    QVBoxLayout* frame_ = nullptr;
    QWidget* frameHost_ = nullptr;
    QVBoxLayout* content_ = nullptr;
    QWidget* contentHost_ = nullptr;
    std::map<std::string, SemanticTestRow*> scenarioRows_;
    std::vector<SemanticTestRow*> stepRows_;
    QAbstractButton* applyButton_ = nullptr;
    QAbstractButton* playButton_ = nullptr;
    QAbstractButton* generateButton_ = nullptr;
    QAbstractButton* addColorButton_ = nullptr;
    QAbstractButton* runCustomButton_ = nullptr;
    QStringList resultLines_;
};

}  // namespace velumbra
