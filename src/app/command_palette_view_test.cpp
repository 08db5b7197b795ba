// The palette view over a real application state: suggestions, typing, wrapping arrows, hover,
// disabled rows, the confirmation, and one run per Return.

#include "app/command_palette_view.h"
#include "app/window_test_support.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "view_snapshot.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace velumbra::window_test {
namespace {

// Shows a new palette over a fresh state for each test. The close callback counts calls and leaves
// the palette alive, so a test can still look at it after it has closed.
class CommandPaletteViewTest : public WindowTest {
protected:
    // The order matters: open() dereferences the state that makeState() provides.
    void SetUp() override {
        WindowTest::SetUp();
        makeState();
        open();
    }

    void open() {
        palette = std::make_unique<CommandPaletteView>(*state, [this] { ++closes; }, nullptr);
        palette->resize(900, 640);
        palette->show();
        settle();
    }

    void type(const QString& text) {
        palette->setQuery(text);
        settle();
    }

    // Sent to the search field, as in real use, so the key passes through the palette's event
    // filter before settle() runs.
    void key(Qt::Key k) {
        QTest::keyClick(palette->searchField(), k);
        settle();
    }

    std::vector<QString> titles() const {
        std::vector<QString> out;
        for (const auto& c : palette->results())
            out.push_back(c.title);
        return out;
    }

    std::unique_ptr<CommandPaletteView> palette;
    int closes = 0;
};

TEST_F(CommandPaletteViewTest, OpensEmptyWithTheSuggestionsAndBlankQueriesKeepThem) {
    EXPECT_TRUE(palette->query().isEmpty());
    EXPECT_EQ(palette->searchField()->placeholderText(), QStringLiteral("Search commands\u2026"));
    ASSERT_NE(palette->header(), nullptr);
    EXPECT_EQ(palette->header()->text(), QStringLiteral("Suggestions"));
    EXPECT_EQ(palette->rows().size(), 6u);
    EXPECT_EQ(palette->selectedIndex(), 0);
    EXPECT_FALSE(palette->clearButton()->isVisible());
    EXPECT_EQ(palette->panel()->width(), CommandPaletteView::kPanelWidth);
    EXPECT_EQ(palette->panel()->y(), CommandPaletteView::kPanelTop);
    testing::snapshotView(*palette, QStringLiteral("velumbra_command_palette_suggestions"), palette->size());

    // The raw text is not empty, so the clear button shows, but trimmed it is, so the suggestions
    // and their header stay.
    type(QStringLiteral("   "));
    EXPECT_FALSE(palette->hasQuery());
    EXPECT_NE(palette->header(), nullptr);
    EXPECT_TRUE(palette->clearButton()->isVisible());
    EXPECT_EQ(palette->clearButton()->toolTip(), QStringLiteral("Clear search"));

    type(QStringLiteral("scene"));
    EXPECT_EQ(palette->header(), nullptr);
    EXPECT_LE(palette->rows().size(), std::size_t(CommandPaletteView::kMaxResults));
    // The check above holds the upper limit; this one shows that the query really fills it.
    EXPECT_EQ(palette->rows().size(), 7u);
    palette->clearButton()->click();
    settle();
    EXPECT_TRUE(palette->query().isEmpty());
    EXPECT_EQ(palette->rows().size(), 6u);
}

TEST_F(CommandPaletteViewTest, ArrowsWrapAndScrollHoverMovesWithoutScrolling) {
    type(QStringLiteral("camera: "));
    const int n = int(palette->results().size());
    ASSERT_EQ(n, 5);
    // From 0 in a list of 5, up wraps to 4 and down from there to 0. Both arrow moves scroll, so
    // the count goes 1, 2.
    key(Qt::Key_Up);
    EXPECT_EQ(palette->selectedIndex(), n - 1);
    EXPECT_EQ(palette->scrolls(), 1);
    key(Qt::Key_Down);
    EXPECT_EQ(palette->selectedIndex(), 0);
    EXPECT_EQ(palette->scrolls(), 2);

    QWidget* row = palette->rows()[2];
    // Sent straight to row 2, without a real pointer. Its enterEvent() selects without scrolling,
    // so the count stays 2, and the next Down goes on from the hovered row to 3.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(row, &enter);
    EXPECT_EQ(palette->selectedIndex(), 2);
    EXPECT_EQ(palette->scrolls(), 2);
    key(Qt::Key_Down);
    EXPECT_EQ(palette->selectedIndex(), 3);

    // Typing puts the highlight back on the first row.
    type(QStringLiteral("camera: b"));
    EXPECT_EQ(palette->selectedIndex(), 0);
}

TEST_F(CommandPaletteViewTest, AnEmptyListAndADisabledRowRunNothing) {
    type(QStringLiteral("qqqqzz"));
    ASSERT_NE(palette->emptyText(), nullptr);
    EXPECT_EQ(palette->emptyText()->text(), QStringLiteral("No commands"));
    // With no results moveSelection() stops at n == 0, and executeSelected() rejects index 0 as
    // out of range, so nothing closes.
    for (Qt::Key k : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Return})
        key(k);
    EXPECT_EQ(palette->selectedIndex(), 0);
    EXPECT_EQ(closes, 0);

    type(QStringLiteral("Paste Fixtures"));
    ASSERT_FALSE(palette->results().empty());
    EXPECT_FALSE(palette->results().front().isEnabled);
    testing::snapshotView(*palette, QStringLiteral("velumbra_command_palette_disabled_row"), palette->size());
    // Return and a left click both end in executeSelected(), which leaves a disabled command
    // before closing, so one count covers both ways.
    key(Qt::Key_Return);
    QTest::mouseClick(palette->rows().front(), Qt::LeftButton);
    settle();
    EXPECT_EQ(closes, 0);
}

TEST_F(CommandPaletteViewTest, ReturnRunsTheHighlightedCommandOnceAfterClosing) {
    type(QStringLiteral("toggle blackout"));
    ASSERT_EQ(palette->results().front().id, "lighting.blackout");
    testing::snapshotView(*palette, QStringLiteral("velumbra_command_palette_results"), palette->size());
    auto& engine = state->dmxStateManager().dmxEngine();
    // Not key(), which settles: the pause between closing and the action would be over before the
    // next check.
    QTest::keyClick(palette->searchField(), Qt::Key_Return);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(engine.isBlackout());  // not yet: the action runs on a later turn
    settle();
    EXPECT_TRUE(engine.isBlackout());
    // The command is a toggle, so a second run would turn the blackout off again; another turn of
    // settling shows that none follows.
    settle();
    EXPECT_TRUE(engine.isBlackout());
    EXPECT_EQ(closes, 1);
}

TEST_F(CommandPaletteViewTest, DestructiveCommandsAskFirst) {
    // One stored and selected fixture gives the command something to delete and puts the 1 in the
    // message checked below.
    storeFixture("f1", "Wash", 1);
    state->refreshFixtures();
    state->selectionManager().selectFixture("f1", false);
    settle();
    type(QStringLiteral("Delete Selected"));
    ASSERT_EQ(palette->results().front().id, "fixture.deleteSelected");
    key(Qt::Key_Return);
    QMessageBox* box = palette->confirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(palette->pendingConfirmation());
    EXPECT_EQ(box->text(), QStringLiteral("Delete Selected Fixtures"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("Delete 1 selected fixture(s)? This cannot be undone."));
    testing::snapshotView(*box, QStringLiteral("velumbra_command_palette_confirmation"));
    // The palette's keys step aside while it asks.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Sent to the palette itself, past the field's filter, so it tests handleKey() by way of
    // keyPressEvent(). Without the pending check Escape would make closes 1.
    QApplication::sendEvent(palette.get(), &escape);
    EXPECT_EQ(closes, 0);

    // Return pressed once more keeps what the command would destroy.
    QTest::keyClick(box, Qt::Key_Return);
    settle();
    EXPECT_FALSE(palette->pendingConfirmation());
    EXPECT_EQ(closes, 0);
    ASSERT_EQ(state->fixtures().size(), 1u);
    key(Qt::Key_Return);
    // The earlier box deletes itself on closing, so the pointer is fetched anew after each
    // question.
    box = palette->confirmation();
    ASSERT_NE(box, nullptr);

    QAbstractButton* cancel = nullptr;
    QAbstractButton* confirm = nullptr;
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == QStringLiteral("Cancel"))
            cancel = button;
        if (button->text() == QStringLiteral("Confirm"))
            confirm = button;
    }
    ASSERT_TRUE(cancel && confirm);
    EXPECT_EQ(box->buttonRole(confirm), QMessageBox::DestructiveRole);
    cancel->click();
    settle();
    EXPECT_FALSE(palette->pendingConfirmation());
    EXPECT_EQ(closes, 0);
    // Cancelling leaves the palette as it was, so the next Return can ask about the same command
    // again.
    EXPECT_EQ(palette->query(), QStringLiteral("Delete Selected"));
    ASSERT_EQ(state->fixtures().size(), 1u);

    key(Qt::Key_Return);
    box = palette->confirmation();
    ASSERT_NE(box, nullptr);
    for (QAbstractButton* button : box->buttons())
        if (button->text() == QStringLiteral("Confirm"))
            button->click();
    // Checked before settle(): confirming closes the palette at once, while the deletion waits for
    // a later turn of the event loop.
    EXPECT_EQ(closes, 1);
    settle();
    EXPECT_TRUE(state->fixtures().empty());
}

}  // namespace
}  // namespace velumbra::window_test
