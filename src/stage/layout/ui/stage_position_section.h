#pragma once
// The "Stage Position" section of the fixture inspector: X and Y in metres from the stage's
// left and front edges, height, rotation, tilt and the overhead switch of one fixture on the
// active layout. A field applies its text on Return; the up and down arrows step the focused
// field by one unit, every 0.1 s while held. Every change goes through the placement check and
// the layout coordinator. The section keeps only the texts being edited.

#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <string>

class QLineEdit;

namespace velumbra {

class DelayedTaskScheduler;
class StageEditingContext;
class SwitchToggle;
struct FixturePosition;

class StagePositionSection : public QWidget {
    Q_OBJECT
public:
    enum class Field { x, y, height, rotation, tilt };
    static constexpr double nudgeIntervalSeconds = 0.1;

    // A null scheduler is the main thread's; tests pass a manual one.
    StagePositionSection(StageEditingContext& context, std::string fixtureId,
                         std::shared_ptr<DelayedTaskScheduler> scheduler = nullptr, QWidget* parent = nullptr);
    ~StagePositionSection() override;

    // The fixture's stored position in the active layout (the default one when none).
    FixturePosition currentPosition() const;
    void syncFieldsFromPosition();
    void commitFields();
    void setOverhead(bool on);
    void startNudge(Field field, double step);
    void stopNudge();
    void nudge(Field field, double step);
    bool isNudging() const { return nudging_; }

    QLineEdit* field(Field field) const { return fields_[std::size_t(field)]; }
    SwitchToggle* overheadSwitch() const { return overhead_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* positionField(Field field, const QString& label, const QString& unit);
    void handlePositionChange();
    void store(FixturePosition position);
    void scheduleNudgeTick(Field field, double step);

    StageEditingContext& context_;
    std::string fixtureId_;
    std::shared_ptr<DelayedTaskScheduler> scheduler_;
    std::array<QLineEdit*, 5> fields_{};
    SwitchToggle* overhead_ = nullptr;
    std::uint64_t nudgeTask_ = 0;
    bool nudging_ = false;
    std::unique_ptr<FixturePosition> lastSeen_;
};

}  // namespace velumbra
