// The fixture library in the running window: the empty stage's "Add Fixture" opens it in the
// drawer, a row's manual button and the inspector's "View Manual" open the manual sheet, and a
// row's drag data dropped on the 2D stage patches one fixture of that profile.

#include "app/stage_area_view.h"
#include "app/fixture_inspector_overlay.h"
#include "app/window_test_support.h"
#include "fixtures/library/fixture_manager.h"
#include "fixtures/library/fixture_profile_store.h"
#include "fixtures/ui/fixture_library_panel.h"
#include "fixtures/ui/fixture_manual_pdf_view.h"
#include "fixtures/ui/inspector/control_panel_frame.h"
#include "fixtures/ui/inspector/fixture_inspector_panel.h"
#include "fixtures/ui/inspector/inspector_header.h"
#include "ui/plain_button.h"
#include "fixtures/ui/library_fixture_item.h"
#include "platform/app_paths.h"
#include "stage/visualization/ui/stage_visualization_view.h"
#include "state/navigation.h"
#include "state/selection_manager.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

class WindowLibraryTest : public window_test::RunningWindowTest {
protected:
    void SetUp() override {
        // A cached cloud profile with a manual, read by the registry at start.
        const QString cache = AppPaths::appSubfolder(QStringLiteral("FixtureProfileCache"));
        QFile marker(cache + "/" + FixtureProfileStore::schemaVersionFileName);
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        marker.write("1");
        marker.close();
        QFile source(QStringLiteral(":/profiles/vireo-spot-230.json"));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        Json document = Json::parse(source.readAll().toStdString());
        document["id"] = "manual-spot";
        document["name"] = "Manual Spot";
        document["pdfStoragePath"] = "manuals/manual-spot.pdf";
        QFile cached(cache + "/manual-spot.json");
        ASSERT_TRUE(cached.open(QIODevice::WriteOnly));
        cached.write(QByteArray::fromStdString(document.dump()));
        cached.close();
        RunningWindowTest::SetUp();
    }

    StageVisualizationView* stageView() {
        auto* area = drawer->stageArea()->findChild<StageAreaView*>();
        return area ? area->stageView() : nullptr;
    }

    void dropOnStage(StageVisualizationView* view, const QMimeData& mime) {
        const QPoint at = view->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(view, &enter);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(view, &drop);
        settle();
    }
};

TEST_F(WindowLibraryTest, AddFixtureOpensTheLibraryWhoseRowsOpenManualsAndDragOntoTheStage) {
    settle();
    ASSERT_TRUE(state().fixtures().empty());
    ASSERT_EQ(state().fixtureManager().profiles().count("manual-spot"), 1u);
    StageVisualizationView* view = stageView();
    ASSERT_NE(view, nullptr);
    QPushButton* add = nullptr;
    for (auto* button : view->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Add Fixture"))
            add = button;
    ASSERT_NE(add, nullptr);
    add->click();
    settle();
    EXPECT_EQ(state().selectionManager().activeSection(), SidebarSection::fixtureLibrary);
    auto* panel = qobject_cast<FixtureLibraryPanelContent*>(drawer->levelOneContent());
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());

    // The row of the profile with a manual opens the sheet.
    panel->setSearchText(QStringLiteral("manual spot"));
    const QStringList listed = panel->listedTexts();
    const int row = int(listed.indexOf(QStringLiteral("Manual Spot")));
    ASSERT_GE(row, 0) << listed.join(", ").toStdString();
    QTest::mouseClick(panel->list()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      LibraryFixtureItem::manualRect(panel->itemRect(row)).center());
    ASSERT_NE(panel->manualSheet(), nullptr);
    EXPECT_TRUE(panel->manualSheet()->isVisible());
    EXPECT_EQ(panel->manualSheet()->profile().id, "manual-spot");
    panel->manualSheet()->doneButton()->click();
    settle();
    EXPECT_EQ(panel->manualSheet(), nullptr);

    // Its drag data dropped on the 2D stage patches one fixture of that profile.
    view->setViewMode(StageViewMode::topDown2D);
    settle();
    std::unique_ptr<QMimeData> mime(panel->dragMimeData(row));
    ASSERT_NE(mime, nullptr);
    dropOnStage(view, *mime);
    ASSERT_EQ(state().fixtures().size(), 1u);
    EXPECT_EQ(state().fixtures().front()->profileId(), "manual-spot");

    // An unknown profile patches none.
    QMimeData unknown;
    unknown.setData(QStringLiteral("application/json"),
                    R"({"profileId":"no-such-profile","profileName":"X","category":"parLight","channelCount":4})");
    dropOnStage(view, unknown);
    EXPECT_EQ(state().fixtures().size(), 1u);

    // The inspector of that fixture offers "View Manual", which opens the same sheet.
    state().selectionManager().selectFixture(state().fixtures().front()->id(), false);
    settle();
    auto* inspector = drawer->findChild<FixtureInspectorPanel*>();
    ASSERT_NE(inspector, nullptr);
    // A spot is a moving head: its own panel's header carries the button.
    ASSERT_NE(inspector->typePanel(), nullptr);
    auto* header = inspector->typePanel()->findChild<ControlPanelHeader*>();
    ASSERT_NE(header, nullptr);
    QAbstractButton* manual = header->manualButton();
    ASSERT_TRUE(manual->isVisible());
    EXPECT_EQ(manual->toolTip(), QStringLiteral("View Manual"));
    manual->click();
    settle();
    FixtureManualPDFView* sheet = nullptr;
    for (auto* candidate : window->findChildren<FixtureManualPDFView*>())
        if (candidate->isVisible())
            sheet = candidate;
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->profile().id, "manual-spot");
    QTest::keyClick(sheet, Qt::Key_Escape);
    settle();
    EXPECT_TRUE(window->findChildren<FixtureManualPDFView*>().isEmpty());
}

}  // namespace
}  // namespace velumbra
