// "Manage Fixtures" in the running application: the flag the command palette sets opens the
// registered sheet in the drawer, and the sheets it presents open from there.

#include "app/window_test_support.h"
#include "fixtures/ui/groups/groups_section.h"
#include "fixtures/ui/patch/add_fixture_sheet.h"
#include "fixtures/ui/patch/fixture_patch_sheet.h"
#include "fixtures/ui/patch/fixture_row.h"
#include "fixtures/ui/setup/edit_fixture_sheet.h"

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

class WindowFixturePatchTest : public window_test::RunningWindowTest {
protected:
    FixturePatchSheet* openPatch() {
        state().setFlag(AppState::Flag::showFixturePatch, true);
        settle();
        QDialog* dialog = drawer->sheet(SheetKind::fixturePatch);
        return dialog ? dialog->findChild<FixturePatchSheet*>() : nullptr;
    }
};

TEST_F(WindowFixturePatchTest, TheFlagOpensManageFixturesAndItsSheetsOpenFromThere) {
    auto* sheet = openPatch();
    ASSERT_NE(sheet, nullptr);
    FixturePatchView* view = sheet->patchView();
    ASSERT_TRUE(view->isShowingEmptyState());
    view->addManuallyCard()->click();
    settle();
    auto* add = qobject_cast<AddFixtureSheetStyled*>(view->presentedSheet());
    ASSERT_NE(add, nullptr);
    add->addButton()->click();
    settle();
    ASSERT_EQ(view->rows().size(), 1u);
    EXPECT_EQ(state().fixtures().size(), 1u);
    EXPECT_NE(view->groupsSection(), nullptr);  // atop the list

    // A row's "Edit" opens the edit-fixture sheet.
    std::unique_ptr<QMenu> menu(view->makeContextMenu(view->rows().front(), nullptr));
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("Edit"))
            action->trigger();
    settle();
    auto* edit = qobject_cast<EditFixtureSheetStyled*>(view->presentedSheet());
    ASSERT_NE(edit, nullptr);
    edit->reject();
    settle();

    // Closing clears the flag.
    sheet->closeButton()->click();
    settle();
    EXPECT_FALSE(state().flag(AppState::Flag::showFixturePatch));
    EXPECT_EQ(drawer->sheet(SheetKind::fixturePatch), nullptr);
}

}  // namespace
}  // namespace velumbra
