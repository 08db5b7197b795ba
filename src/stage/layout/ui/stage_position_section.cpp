/*
 * Ties five text fields and a switch to one fixture's entry in the active layout. Edits run from
 * the field texts through commitFields and store to the coordinator, whose signals come back
 * through handlePositionChange, which refreshes the widgets when the position differs from
 * lastSeen_. A held arrow key repeats nudge through one-shot tasks that book their successor.
 * While nudging_ is set the texts are not reloaded, so steps add up in the text; stopNudge or
 * hiding brings back the stored values.
 */
#include "stage/layout/ui/stage_position_section.h"

#include "ui/switch_toggle.h"
#include "ui/theme.h"
#include "ui/themed_label.h"
#include "platform/delayed_task_scheduler.h"
#include "platform/format.h"
#include "stage/layout/layout_coordinator.h"
#include "stage/layout/stage_editing_context.h"
#include "stage/layout/ui/stage_number_text.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velumbra {
namespace {

QFont pixelFont(int size, QFont::Weight weight, bool monospaced = false) {
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : themeFont(FontToken::body);
    font.setPixelSize(size);
    font.setWeight(weight);
    return font;
}

QLabel* label(const QString& text, int size, QFont::Weight weight, ColorToken color, QWidget* parent) {
    auto* result = new ThemedLabel(text, FontToken::body, color, parent);
    result->setFont(pixelFont(size, weight));
    return result;
}

// Maps an angle into the range from 0 up to, but not including, 360: 725 gives 5, and -30, whose
// sign fmod keeps, becomes 330.
double wrapDegrees(double value) {
    double wrapped = std::fmod(value, 360.0);
    if (wrapped < 0)
        wrapped += 360.0;
    // A tiny negative remainder plus 360 rounds to 360 itself, and -0 would show as "-0.0".
    if (wrapped >= 360.0 || wrapped == 0)
        wrapped = 0;
    return wrapped;
}

}  // namespace

// lastSeen_ is filled by currentPosition(), which reads context_ and fixtureId_, so both must stay
// declared before it in the class. The fields get no text until showEvent.
StagePositionSection::StagePositionSection(StageEditingContext& context, std::string fixtureId,
                                           std::shared_ptr<DelayedTaskScheduler> scheduler, QWidget* parent)
    : QWidget(parent), context_(context), fixtureId_(std::move(fixtureId)),
      scheduler_(scheduler ? std::move(scheduler) : DelayedTaskScheduler::mainThread()),
      lastSeen_(std::make_unique<FixturePosition>(currentPosition())) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    QLabel* title = label(QStringLiteral("Stage Position"), 11, QFont::DemiBold, ColorToken::textSecondary, this);
    QFont titleFont = title->font();
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    title->setFont(titleFont);
    column->addWidget(title);

    auto* card = new RoundedPanel(ColorToken::surfaceSecondary, 8, this);
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(12, 12, 12, 12);
    rows->setSpacing(12);
    auto pair = [&](Field a, const QString& la, const QString& ua, Field b, const QString& lb, const QString& ub) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        row->addWidget(positionField(a, la, ua));
        row->addWidget(positionField(b, lb, ub));
        rows->addLayout(row);
    };
    const QString metres = QStringLiteral("m");
    const QString degrees = QStringLiteral("°");
    pair(Field::x, QStringLiteral("X"), metres, Field::y, QStringLiteral("Y"), metres);
    rows->addWidget(positionField(Field::height, QStringLiteral("Height"), metres));
    pair(Field::rotation, QStringLiteral("Rotation"), degrees, Field::tilt, QStringLiteral("Tilt"), degrees);

    auto* switchRow = new QHBoxLayout;
    switchRow->addWidget(label(QStringLiteral("Overhead Mount"), 13, QFont::Normal, ColorToken::textPrimary, card));
    switchRow->addStretch(1);
    overhead_ = new SwitchToggle(lastSeen_->isOverhead, card);
    connect(overhead_, &SwitchToggle::switchRequested, this, &StagePositionSection::setOverhead);
    switchRow->addWidget(overhead_);
    rows->addLayout(switchRow);
    column->addWidget(card);
    column->addStretch(1);

    LayoutCoordinator& coordinator = context_.layoutCoordinator();
    connect(&coordinator, &LayoutCoordinator::stageLayoutsChanged, this, &StagePositionSection::handlePositionChange);
    connect(&coordinator, &LayoutCoordinator::activeLayoutIdChanged, this, &StagePositionSection::handlePositionChange);
}

StagePositionSection::~StagePositionSection() {
    // A waiting tick holds this pointer in its lambda, so it must not outlive the section.
    if (nudgeTask_)
        scheduler_->cancel(nudgeTask_);
}

QWidget* StagePositionSection::positionField(Field which, const QString& labelText, const QString& unitText) {
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(label(labelText, 11, QFont::Normal, ColorToken::textTertiary, box));
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    auto* edit = new QLineEdit(box);
    edit->setPlaceholderText(QStringLiteral("0.0"));
    edit->setFont(pixelFont(12, QFont::Medium, true));
    edit->installEventFilter(this);
    connect(edit, &QLineEdit::returnPressed, this, &StagePositionSection::commitFields);
    // The enum value is the array index, and eventFilter casts the index back, so a new Field also
    // needs a larger array.
    fields_[std::size_t(which)] = edit;
    row->addWidget(edit, 1);
    QLabel* unit = label(unitText, 11, QFont::Normal, ColorToken::textTertiary, box);
    unit->setFixedWidth(20);
    unit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(unit);
    column->addLayout(row);
    return box;
}

FixturePosition StagePositionSection::currentPosition() const {
    return context_.layoutCoordinator().activeLayout().position(fixtureId_);
}

// The layout stores x and y as fractions of the stage size: 0.25 on a stage 12 wide shows "3.00".
// Text typed but not committed is overwritten.
void StagePositionSection::syncFieldsFromPosition() {
    const StageLayout layout = context_.layoutCoordinator().activeLayout();
    const FixturePosition position = layout.position(fixtureId_);
    field(Field::x)->setText(qFormatFixed(position.x * layout.stageConfig.width, 2));
    field(Field::y)->setText(qFormatFixed(position.y * layout.stageConfig.depth, 2));
    field(Field::height)->setText(qFormatFixed(position.height, 2));
    field(Field::rotation)->setText(qFormatFixed(position.rotation, 1));
    field(Field::tilt)->setText(qFormatFixed(position.tilt, 1));
    overhead_->setOn(position.isOverhead);
}

// Starts from the stored position and reads all five fields, not just the one where Return was
// pressed. A field whose text does not parse keeps its stored value while the others still apply.
void StagePositionSection::commitFields() {
    const StageLayout layout = context_.layoutCoordinator().activeLayout();
    FixturePosition position = layout.position(fixtureId_);
    const auto read = [&](Field which) { return parseStageNumber(field(which)->text()); };
    // Each converted value must stay finite (a zero stage width would make X infinite or NaN):
    // a non-finite coordinate could not be stored, and every later save of the layout would fail.
    const auto apply = [](double& target, double value) {
        if (std::isfinite(value))
            target = value;
    };
    // Typing 15 on a stage 12 wide gives 1.25, stored as 1. The argument order matters: std::min
    // and std::max return their first argument when it is NaN, so 0 / 0 reaches apply and is
    // refused there.
    if (auto value = read(Field::x))
        apply(position.x, std::max(std::min(*value / layout.stageConfig.width, 1.0), 0.0));
    if (auto value = read(Field::y))
        apply(position.y, std::max(std::min(*value / layout.stageConfig.depth, 1.0), 0.0));
    if (auto value = read(Field::height))
        apply(position.height, std::max(*value, 0.0));
    if (auto value = read(Field::rotation))
        apply(position.rotation, wrapDegrees(*value));
    if (auto value = read(Field::tilt))
        apply(position.tilt, std::clamp(*value, -90.0, 90.0));
    store(position);
}

// The resolved placement replaces the requested x and y unless it is not finite. Height, angles
// and the overhead flag pass through unchanged.
void StagePositionSection::store(FixturePosition position) {
    const FixturePlacement placement = context_.resolveFixturePlacement(fixtureId_, position);
    if (std::isfinite(placement.x) && std::isfinite(placement.y)) {
        position.x = placement.x;
        position.y = placement.y;
    }
    context_.layoutCoordinator().setFixturePosition(position, fixtureId_);
}

// Switching on lifts a fixture below 1.0 to 3.0, so 0.15 becomes 3.0 while 2.5 stays. Switching
// off sets 0.15 whatever the height was, so the earlier height is lost.
void StagePositionSection::setOverhead(bool on) {
    FixturePosition position = currentPosition();
    position.isOverhead = on;
    if (on && position.height < 1.0)
        position.height = 3.0;
    if (!on)
        position.height = 0.15;
    store(position);
    // Read back rather than taken from `on`, so the switch shows what the coordinator holds after
    // the store.
    overhead_->setOn(currentPosition().isOverhead);
}

// Stopping first cancels the tick of an arrow already held, so two repeats do not run together. It
// also reloads the fields, so the first step counts from the stored value and not from uncommitted
// text.
void StagePositionSection::startNudge(Field which, double step) {
    stopNudge();
    // Nudging from here on: the first step's own change must not refresh the stepped text.
    nudging_ = true;
    nudge(which, step);
    scheduleNudgeTick(which, step);
}

// Books one step, which then books the next, so nudgeTask_ names the one pending task. The id is
// cleared first because a task that has fired can no longer be cancelled.
void StagePositionSection::scheduleNudgeTick(Field which, double step) {
    nudgeTask_ = scheduler_->schedule(nudgeIntervalSeconds, this, [this, which, step] {
        nudgeTask_ = 0;
        nudge(which, step);
        scheduleNudgeTick(which, step);
    });
}

void StagePositionSection::stopNudge() {
    nudging_ = false;
    if (nudgeTask_) {
        scheduler_->cancel(nudgeTask_);
        nudgeTask_ = 0;
    }
    // The text may have run past a limit: a tilt stepped to 92 is stored as 90, and the field
    // shows "90.0" again from here.
    syncFieldsFromPosition();
}

// Steps the number in the text, not the stored value, then commits it. Rotation wraps here, so 359
// plus 1 gives 0; the other limits are applied in commitFields.
void StagePositionSection::nudge(Field which, double step) {
    QLineEdit* edit = field(which);
    const auto parsed = parseStageNumber(edit->text());
    if (!parsed)
        return;
    double value = *parsed + step;
    if (which == Field::rotation)
        value = wrapDegrees(value);
    if (!std::isfinite(value))
        return;
    // Whole results lose their decimals: "3.00" steps up to "4", but "3.25" to "4.25".
    edit->setText(value == std::round(value) ? qFormatFixed(value, 0) : qFormatFixed(value, 2));
    commitFields();
}

void StagePositionSection::handlePositionChange() {
    const FixturePosition position = currentPosition();
    if (position == *lastSeen_)
        return;
    *lastSeen_ = position;
    // The switch follows even during a nudge; the texts wait for stopNudge.
    overhead_->setOn(position.isOverhead);
    if (!isNudging())
        syncFieldsFromPosition();
}

bool StagePositionSection::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // Auto-repeat events pass on to the field, since the scheduled ticks do the repeating; taken
    // as presses, they would restart the nudge each time.
    if ((key->key() != Qt::Key_Up && key->key() != Qt::Key_Down) || key->isAutoRepeat())
        return QWidget::eventFilter(watched, event);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i] != watched)
            continue;
        if (event->type() == QEvent::KeyPress)
            startNudge(Field(i), key->key() == Qt::Key_Up ? 1.0 : -1.0);
        else
            stopNudge();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void StagePositionSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    *lastSeen_ = currentPosition();
    syncFieldsFromPosition();
}

// Once the section is hidden the key release may go elsewhere, so the repeat has to end here.
// Reloading also drops uncommitted text.
void StagePositionSection::hideEvent(QHideEvent* event) {
    nudging_ = false;
    if (nudgeTask_) {
        scheduler_->cancel(nudgeTask_);
        nudgeTask_ = 0;
    }
    syncFieldsFromPosition();
    QWidget::hideEvent(event);
}

}  // namespace velumbra
