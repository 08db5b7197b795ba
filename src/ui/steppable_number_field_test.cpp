/*
 * Tests the number field at two levels: parse and formatValue are called directly, while a live
 * field is driven with simulated keys and its commits are collected in a vector. The fixture's
 * handler only records and never calls setValue, so a test can tell the field's own value from an
 * owner's update, which it makes by hand.
 */
#include "ui/steppable_number_field.h"

#include "ui/ui_test_support.h"
#include "test_environment.h"
#include "view_snapshot.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QTest>

#include <cmath>
#include <limits>
#include <vector>

namespace velumbra {
namespace {

// "Whole" refers to the text, not the number: 7.25 is accepted, while "4x" is refused for what is
// left over. "0x10" gives 16 because strtof also reads hexadecimal.
TEST(SteppableFloatFieldParseTest, AcceptsWholeNumbersOnly) {
    struct Case {
        const char* text;
        std::optional<float> value;
    };
    const Case cases[] = {
        {"7,25", 7.25f},   {"7.25", 7.25f}, {"-3", -3.0f},         {"1e3", 1000.0f}, {"0x10", 16.0f},
        {".5", 0.5f},      {"", std::nullopt}, {"abc", std::nullopt}, {" 4", std::nullopt},
        {"4 ", std::nullopt}, {"4x", std::nullopt}, {"1,2,3", std::nullopt}, {"inf", std::nullopt},
        {"nan", std::nullopt}, {"1e60", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SteppableFloatField::parse(QString::fromLatin1(c.text)), c.value);
    }
}

TEST(SteppableFloatFieldFormatTest, IgnoresTheLocale) {
    EXPECT_EQ(SteppableFloatField::formatValue("%.2f", 12.5f), QLatin1String("12.50"));
    // Text around the conversion is kept, and the degree sign survives the trip through UTF-8.
    EXPECT_EQ(SteppableFloatField::formatValue("%.1f°", 90.0f), QString::fromUtf8("90.0°"));
    EXPECT_EQ(SteppableFloatField::formatValue("%d", 1.0f), QLatin1String("1"));  // bad format: plain number
}

class SteppableFloatFieldTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        field = std::make_unique<SteppableFloatField>(2.5f, 1.0f, "%.2f", [this](float v) { commits.push_back(v); });
        field->resize(60, 22);
        field->show();
    }
    // Declared before the field and so destroyed after it; the handler, which writes here, cannot
    // outlive the vector.
    std::vector<float> commits;
    std::unique_ptr<SteppableFloatField> field;
};

TEST_F(SteppableFloatFieldTest, ArrowKeysStep) {
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        float committed;
        const char* shown;
    };
    // Each row starts from 2.5 with a step of 1: Shift and Up gives 2.5 + 10 = 12.5, Shift and
    // Down gives 2.5 - 10 = -7.5.
    const Case cases[] = {
        {Qt::Key_Up, Qt::NoModifier, 3.5f, "3.50"},
        {Qt::Key_Up, Qt::ShiftModifier, 12.5f, "12.50"},
        {Qt::Key_Down, Qt::NoModifier, 1.5f, "1.50"},
        {Qt::Key_Down, Qt::ShiftModifier, -7.5f, "-7.50"},
        {Qt::Key_Up, Qt::ControlModifier, 3.5f, "3.50"},  // other modifiers change nothing
    };
    for (const Case& c : cases) {
        commits.clear();
        // The previous row's key moved currentValue_, so it is put back before the next one.
        field->setValue(2.5f);
        QTest::keyClick(field.get(), c.key, c.modifiers);
        ASSERT_EQ(commits.size(), 1u);
        EXPECT_FLOAT_EQ(commits.front(), c.committed);
        EXPECT_EQ(field->text(), QLatin1String(c.shown));
    }
}

TEST_F(SteppableFloatFieldTest, RepeatedStepsAccumulateInSinglePrecision) {
    field->setStep(0.1f);
    field->setValue(0.0f);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(field.get(), Qt::Key_Up);
    float expected = 0.0f;
    ASSERT_EQ(commits.size(), 3u);
    for (float committed : commits) {
        // The comparison is exact, so the expected value is built with the same float additions
        // the field makes, not by multiplying the step.
        expected = expected + 0.1f;
        EXPECT_EQ(committed, expected);
    }
    // Far beyond any sensible value: the field never clamps.
    field->setStep(1.0e6f);
    QTest::keyClick(field.get(), Qt::Key_Down, Qt::ShiftModifier);
    // About 0.3 - 10 * 1.0e6, which is close to -1.0e7 and well below the bound.
    EXPECT_LT(commits.back(), -9.0e6f);
}

TEST_F(SteppableFloatFieldTest, TypedTextCommitsOnReturn) {
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field.get(), "7,25");
    QTest::keyClick(field.get(), Qt::Key_Return);
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_FLOAT_EQ(commits.front(), 7.25f);
    EXPECT_FLOAT_EQ(field->currentValue(), 2.5f);  // follows the owner's next update

    for (const char* bad : {"abc", " 4", "4 "}) {
        commits.clear();
        field->setText(QString::fromLatin1(bad));
        // Return ends editing even for text put in by setText; refused text commits nothing and
        // stays on screen.
        QTest::keyClick(field.get(), Qt::Key_Return);
        EXPECT_TRUE(commits.empty()) << bad;
        EXPECT_EQ(field->text(), QLatin1String(bad));
    }
}

TEST_F(SteppableFloatFieldTest, TypingThenArrowStepsFromTheLastValue) {
    field->activateWindow();
    field->setFocus();
    // isEditing is simply hasFocus, so without real focus the setValue below would replace the
    // typed "9".
    ASSERT_TRUE(testing::waitUntil([&] { return field->hasFocus(); }));
    field->selectAll();
    QTest::keyClicks(field.get(), "9");
    // An owner update while typing leaves the text alone.
    field->setValue(4.0f);
    EXPECT_EQ(field->text(), QLatin1String("9"));
    QTest::keyClick(field.get(), Qt::Key_Up);
    ASSERT_EQ(commits.size(), 1u);
    // The step starts from the owner's 4, not the typed 9: 4 + 1 = 5, and the new text replaces
    // what was typed.
    EXPECT_FLOAT_EQ(commits.front(), 5.0f);
    EXPECT_EQ(field->text(), QLatin1String("5.00"));
}

TEST_F(SteppableFloatFieldTest, Snapshot) {
    QWidget panel;
    auto* row = new QHBoxLayout(&panel);
    row->setContentsMargins(16, 16, 16, 16);
    for (float v : {1.25f, -12.0f, 360.0f}) {
        // Has no handler, which commit allows for. Adding it to the row gives it the panel as
        // parent, and the panel deletes it.
        auto* f = new SteppableFloatField(v, 0.1f, "%.2f", {});
        f->setFixedSize(60, 22);
        row->addWidget(f);
    }
    testing::snapshotView(panel, "velumbra_steppable_float_field");
}

}  // namespace
}  // namespace velumbra
