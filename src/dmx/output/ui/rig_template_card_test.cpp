/*
 * Drives the card through real clicks and key presses and checks the plan, the visible controls
 * and the host callbacks afterwards. The fixture plays the host: it answers fixture counts from a
 * map, records saves and removed ids, and passes each emitted plan back to the card. The saved
 * plan is never replaced, so Save disappears whenever the edited plan returns to the default.
 */
#include "dmx/output/ui/rig_template_card.h"

#include "ui/ui_test_support.h"
#include "ui/plain_button.h"
#include "test_environment.h"
#include "view_snapshot.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <map>

namespace velumbra {
namespace {

class RigTemplateCardTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        // A number missing from the map gives no count, so the card removes that universe without
        // asking.
        card.setFixtureCountOnUniverse([this](int number) -> std::optional<int> {
            const auto found = fixtures.find(number);
            return found == fixtures.end() ? std::optional<int>() : found->second;
        });
        card.setOnSave([this] { ++saves; });
        card.setOnUniverseRemoved([this](int id) { removed.push_back(id); });
        // The host's binding: edits come back as the new plan.
        QObject::connect(&card, &RigTemplateCard::rigTemplateEdited, &card,
                         [this](const RigTemplate& plan) { card.setRigTemplate(plan); });
        card.resize(460, card.sizeHint().height());
        card.show();
    }
    // Finds a button of the open question by its label, or null if no label matches. The question
    // must be open, as the box is dereferenced unchecked.
    QAbstractButton* confirmationButton(const QString& text) {
        for (auto* button : card.removalConfirmation()->buttons())
            if (button->text() == text)
                return button;
        return nullptr;
    }

    RigTemplateCard card;
    // Keyed by universe number counted from 1, while removed below holds ids, which start at 0 in
    // the default plan.
    std::map<int, std::optional<int>> fixtures;
    int saves = 0;
    std::vector<int> removed;
};

TEST_F(RigTemplateCardTest, TheDefaultPlanAddsAndRemovesUniverses) {
    ASSERT_EQ(card.rowCount(), 4);
    EXPECT_EQ(card.rowLabel(0), QStringLiteral("Univ 1"));
    EXPECT_EQ(card.rowLabel(3), QStringLiteral("Univ 4"));
    EXPECT_EQ(card.nameField(3)->text(), QStringLiteral("Universe 4"));
    ASSERT_NE(card.removeButton(), nullptr);
    ASSERT_NE(card.addUniverseButton(), nullptr);
    EXPECT_EQ(card.saveButton(), nullptr);
    testing::snapshotView(card, QStringLiteral("velumbra_rig_template_card"), QSize(460, card.sizeHint().height()));

    QTest::mouseClick(card.addUniverseButton(), Qt::LeftButton);
    ASSERT_EQ(card.rowCount(), 5);
    // The four default universes have ids 0 to 3, so the appended one gets id 4 and the name
    // "Universe 5".
    EXPECT_EQ(card.rigTemplate().universes.back(), (UniverseConfig{4, "Universe 5", std::nullopt}));
    ASSERT_NE(card.saveButton(), nullptr);
    QTest::mouseClick(card.saveButton(), Qt::LeftButton);
    EXPECT_EQ(saves, 1);

    // No fixtures on it: removed at once, and the plan equals the saved one again.
    QTest::mouseClick(card.removeButton(), Qt::LeftButton);
    EXPECT_EQ(card.rigTemplate(), RigTemplate::defaultUniverses());
    EXPECT_EQ(removed, std::vector<int>{4});
    EXPECT_EQ(card.saveButton(), nullptr);

    // Up to 16 universes.
    for (int i = 0; i < 11; ++i)
        card.addUniverse();
    // Four default universes plus eleven make 15, one below the limit, so Add is still shown; the
    // next click reaches 16 and hides it.
    EXPECT_EQ(card.rowCount(), 15);
    EXPECT_NE(card.addUniverseButton(), nullptr);
    QTest::mouseClick(card.addUniverseButton(), Qt::LeftButton);
    EXPECT_EQ(card.rowCount(), 16);
    EXPECT_EQ(card.addUniverseButton(), nullptr);

    // A single universe has no remove button.
    RigTemplate single;
    single.universes = {{0, "Main", std::nullopt}};
    card.setRigTemplate(single);
    // The only row is also the last one, but the button needs at least two universes.
    EXPECT_EQ(card.removeButton(), nullptr);
}

TEST_F(RigTemplateCardTest, RemovingAUniverseWithFixturesAsksFirst) {
    // Number 4 is the last default universe, with id 3 and position 3.
    fixtures[4] = 1;
    QTest::mouseClick(card.removeButton(), Qt::LeftButton);
    ASSERT_TRUE(card.removalConfirmation());
    EXPECT_EQ(card.removingUniverseIndex(), 3);
    EXPECT_EQ(card.removalConfirmation()->text(), QStringLiteral("Remove universe 4?"));
    EXPECT_TRUE(card.removalConfirmation()->informativeText().startsWith(
        QStringLiteral("1 fixture patched to this universe will keep their universe field, but the engine will drop "
                       "their writes until you re-add the universe.")));
    QTest::mouseClick(confirmationButton(QStringLiteral("Cancel")), Qt::LeftButton);
    // The box is deleted through the event loop after closing, so the test waits for the guarded
    // pointer to become null.
    ASSERT_TRUE(testing::waitUntil([&] { return !card.removalConfirmation(); }));
    EXPECT_EQ(card.rigTemplate(), RigTemplate::defaultUniverses());
    EXPECT_FALSE(card.removingUniverseIndex());
    EXPECT_TRUE(removed.empty());

    // Asks again after the cancelled question, now with the plural wording.
    fixtures[4] = 2;
    QTest::mouseClick(card.removeButton(), Qt::LeftButton);
    EXPECT_TRUE(card.removalConfirmation()->informativeText().startsWith(QStringLiteral("2 fixtures patched")));
    QTest::mouseClick(confirmationButton(QStringLiteral("Remove")), Qt::LeftButton);
    // No wait is needed here: the removal runs inside the click, when the box finishes.
    EXPECT_EQ(card.rigTemplate().universes.size(), 3u);
    EXPECT_EQ(removed, std::vector<int>{3});
    EXPECT_FALSE(card.removingUniverseIndex());
}

TEST_F(RigTemplateCardTest, FieldsEditNameAndIntent) {
    // setText() left the cursor at the end of "Universe 2", so the typed text is appended.
    QTest::keyClicks(card.nameField(1), QStringLiteral(" Stage"));
    EXPECT_EQ(card.rigTemplate().universes[1].name, "Universe 2 Stage");
    ASSERT_NE(card.saveButton(), nullptr);
    // Renaming back hides Save again.
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(card.nameField(1), Qt::Key_Backspace);
    EXPECT_EQ(card.saveButton(), nullptr);

    QTest::keyClicks(card.intentField(0), QStringLiteral("Wash"));
    EXPECT_EQ(card.rigTemplate().universes[0].intent, std::optional<std::string>("Wash"));
    card.setIsSaving(true);
    ASSERT_NE(card.saveButton(), nullptr);
    // While saving, the button is still returned because it is visible, only disabled.
    EXPECT_FALSE(card.saveButton()->isEnabled());
    card.setIsSaving(false);
    // Clearing the intent makes it absent again.
    card.intentField(0)->selectAll();
    QTest::keyClick(card.intentField(0), Qt::Key_Backspace);
    EXPECT_EQ(card.rigTemplate().universes[0].intent, std::nullopt);
    // The intent is absent again, as in the saved plan, so nothing is left to save.
    EXPECT_EQ(card.saveButton(), nullptr);
}

TEST_F(RigTemplateCardTest, AViewerCanOnlyLook) {
    card.setCanEdit(false);
    RigTemplate edited = RigTemplate::defaultUniverses();
    edited.universes[0].name = "Changed elsewhere";
    // A read-only card still accepts plans from the host. This one differs from the saved plan,
    // yet Save stays hidden because editing is off.
    card.setRigTemplate(edited);
    EXPECT_FALSE(card.nameField(0)->isEnabled());
    EXPECT_FALSE(card.intentField(3)->isEnabled());
    EXPECT_EQ(card.removeButton(), nullptr);
    EXPECT_EQ(card.addUniverseButton(), nullptr);
    EXPECT_EQ(card.saveButton(), nullptr);
    // Direct calls bypass the missing buttons, so these check the permission tests inside the
    // methods themselves.
    card.addUniverse();
    card.removeLastUniverse();
    EXPECT_EQ(card.rigTemplate(), edited);
}

}  // namespace
}  // namespace velumbra
