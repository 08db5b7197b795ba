/*
 * Drives a StagePositionSection for the fixture "F" and checks that its texts, its current
 * position and the stored layout agree. Input arrives as typed text plus Return, held arrow keys,
 * direct nudge calls or the overhead switch, and results are read back through text() and
 * position(). X and Y are kept as fractions of the stage but shown in metres: on the 12 by 8 m
 * stage used here, 0.5 and 0.25 show as 6.00 and 2.00. Time moves when a test advances the
 * scheduler, so repeat steps and the delayed store happen at known moments.
 */
#include "stage/layout/ui/stage_position_section.h"

#include "ui/switch_toggle.h"
#include "ui/ui_test_support.h"
#include "stage/layout/ui/stage_editing_test_context.h"
#include "view_snapshot.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace velumbra {
namespace stage_position_section_test {

using Field = StagePositionSection::Field;

class StagePositionSectionTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        // The place is set before the section is built, so the first test can check the texts the
        // section starts with.
        context.coordinator->setFixturePosition(FixturePosition(0.5, 0.25, 0, 0, 3, true), "F");
        section = std::make_unique<StagePositionSection>(context, "F", context.scheduler);
        section->show();
    }
    QString text(Field field) const { return section->field(field)->text(); }
    // Replaces the whole text and presses Return, which commits it; setText alone leaves the
    // position as it was.
    void type(Field field, const QString& value) {
        section->field(field)->setText(value);
        QTest::keyClick(section->field(field), Qt::Key_Return);
    }
    FixturePosition position() const { return section->currentPosition(); }

    // Declared before the section so that it is destroyed after it: members go in reverse order,
    // and the section is built on this context.
    stage_ui_testing::TestStageEditingContext context;
    std::unique_ptr<StagePositionSection> section;
};

TEST_F(StagePositionSectionTest, ShowsTheStoredPlaceInMetresAndCommitsOnReturn) {
    EXPECT_EQ(text(Field::x), "6.00");
    EXPECT_EQ(text(Field::y), "2.00");
    EXPECT_EQ(text(Field::height), "3.00");
    EXPECT_EQ(text(Field::rotation), "0.0");
    EXPECT_EQ(text(Field::tilt), "0.0");

    struct Case {
        Field field;
        const char* typed;
        double FixturePosition::*member;
        double stored;
        const char* shown;
    };
    // The cases run in turn on one section. 15 m / 12 m = 1.25 is held at 1.0, -30 + 360 = 330,
    // 725 - 720 = 5, tilt stops at 90 and height at 0.
    for (const Case& c : {Case{Field::x, "15", &FixturePosition::x, 1.0, "12.00"},
                          Case{Field::rotation, "-30", &FixturePosition::rotation, 330, "330.0"},
                          Case{Field::rotation, "725", &FixturePosition::rotation, 5, "5.0"},
                          Case{Field::tilt, "120", &FixturePosition::tilt, 90, "90.0"},
                          Case{Field::height, "-2", &FixturePosition::height, 0, "0.00"}}) {
        type(c.field, QString::fromLatin1(c.typed));
        EXPECT_DOUBLE_EQ(position().*c.member, c.stored) << c.typed;
        EXPECT_EQ(text(c.field), QString::fromLatin1(c.shown)) << c.typed;
    }
    // Texts that are no number leave their coordinate alone.
    const FixturePosition before = position();
    // Covers a decimal comma, spaces on either side, empty text, words, non-finite names and
    // 1e999, which is too large for a double.
    for (const char* bad : {"1,5", " 3", "", "abc", "nan", "inf", "1e999", "3 "}) {
        type(Field::height, QString::fromLatin1(bad));
        EXPECT_EQ(position().height, before.height) << bad;
    }
    // Editing alone applies nothing; the debounce then stores the layout.
    section->field(Field::x)->setText("3");
    EXPECT_DOUBLE_EQ(position().x, 1.0);
    // The uncommitted 3 would be 0.25 on a 12 m stage; the store must hold the committed 1.0
    // instead.
    context.scheduler->advance(0.31);
    EXPECT_EQ(context.stored().position("F"), position());
}

TEST_F(StagePositionSectionTest, ReturnStoresEveryFieldAsShownAndTakesThePlacementCheck) {
    context.coordinator->setFixturePosition(FixturePosition(0.123456, 0.5, 12.345, 0, 3, true), "F");
    EXPECT_EQ(text(Field::x), "1.48");
    // The placement check will now answer with this place, so a commit in any field can move X and
    // Y: 0.25 * 12 = 3.00 and 0.75 * 8 = 6.00.
    context.moveTo = std::make_pair(0.25, 0.75);
    type(Field::tilt, "10");
    EXPECT_DOUBLE_EQ(position().tilt, 10);
    EXPECT_DOUBLE_EQ(position().rotation, 12.3);  // the shown precision
    EXPECT_DOUBLE_EQ(position().x, 0.25);         // moved by the placement check
    EXPECT_EQ(text(Field::x), "3.00");
    EXPECT_EQ(text(Field::y), "6.00");
}

TEST_F(StagePositionSectionTest, HeldArrowStepsEveryTenthOfASecondAndReleaseRefreshes) {
    QLineEdit* height = section->field(Field::height);
    height->setFocus();
    // The press itself makes the first step, 3 to 4, before any time has passed.
    QTest::keyPress(height, Qt::Key_Up);
    EXPECT_EQ(height->text(), "4");
    EXPECT_DOUBLE_EQ(position().height, 4);
    for (const char* expected : {"5", "6", "7"}) {
        context.scheduler->advance(0.1);
        EXPECT_EQ(height->text(), expected);
    }
    EXPECT_DOUBLE_EQ(position().height, 7);
    QTest::keyRelease(height, Qt::Key_Up);
    EXPECT_EQ(height->text(), "7.00");
    EXPECT_FALSE(section->isNudging());
    context.scheduler->advance(1.0);
    EXPECT_EQ(height->text(), "7.00");

    // Tilt keeps counting in the text past its bound while the stored value stays at 90.
    type(Field::tilt, "89");
    // Starting steps at once from 89 to 90, and the 0.1 s repeat then takes the text to 91.
    section->startNudge(Field::tilt, 1);
    context.scheduler->advance(0.1);
    EXPECT_EQ(text(Field::tilt), "91");
    EXPECT_DOUBLE_EQ(position().tilt, 90);
    section->stopNudge();
    EXPECT_EQ(text(Field::tilt), "90.0");

    // Rotation wraps both ways; a fraction keeps two decimals.
    type(Field::rotation, "359");
    section->startNudge(Field::rotation, 1);
    EXPECT_EQ(text(Field::rotation), "0");
    EXPECT_DOUBLE_EQ(position().rotation, 0);
    // Reverses direction without a stop in between: 0 - 1 wraps to 359.
    section->startNudge(Field::rotation, -1);
    EXPECT_EQ(text(Field::rotation), "359");
    section->stopNudge();
    type(Field::height, "2.5");
    section->startNudge(Field::height, 1);
    EXPECT_EQ(text(Field::height), "3.50");
    section->stopNudge();
}

TEST_F(StagePositionSectionTest, OverheadSwitchSetsHeightsAndOtherChangesRefresh) {
    section->setOverhead(false);
    EXPECT_FALSE(position().isOverhead);
    EXPECT_DOUBLE_EQ(position().height, 0.15);
    section->setOverhead(true);
    EXPECT_DOUBLE_EQ(position().height, 3.0);
    context.coordinator->setFixturePosition(FixturePosition(0.5, 0.5, 0, 0, 2.0, false), "F");
    EXPECT_EQ(text(Field::height), "2.00");  // a change from elsewhere refreshes the texts
    EXPECT_FALSE(section->overheadSwitch()->isOn());
    // Turning the switch on keeps a height of 2.0, whereas the 0.15 left by switching off was
    // raised to 3.0 above.
    section->setOverhead(true);
    EXPECT_DOUBLE_EQ(position().height, 2.0);

    // A stage without width would turn X into NaN: it is refused.
    StageLayout layout = context.coordinator->activeLayout();
    layout.stageConfig.width = 0;
    context.coordinator->setActiveLayout(layout);
    // Typing 0 on a stage of width 0 would divide 0 by 0.
    type(Field::x, "0");
    EXPECT_DOUBLE_EQ(position().x, 0.5);
    context.scheduler->advance(0.31);
    EXPECT_EQ(context.stored().position("F"), position());

    testing::snapshotView(*section, "velumbra_stage_position_section", QSize(300, 260));
}

}  // namespace
}  // namespace velumbra
