/*
 * Drives the sheet for adding an output to a universe with simulated clicks and typing, then
 * compares the patches it hands back with the expected ones. The fixture's save callback only
 * appends to `saved`, and the cancel callback only counts. An accepted press therefore shows as a
 * new entry in `saved`, and a refused one as a message on the sheet. As saving doesn't close the
 * sheet here, a test can press "Add" repeatedly on the same one, and later steps build on the
 * values typed earlier.
 */
#include "dmx/output/ui/add_patch_sheet.h"

#include "ui/ui_test_support.h"
#include "ui/segmented_control.h"
#include "view_snapshot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

namespace velumbra {
namespace {

class AddPatchSheetTest : public ViewTest {
protected:
    // Both callbacks capture the fixture, so a sheet must not outlive its test; the tests hold it
    // in a local variable. `universe` counts from 0: `makeSheet(0)` is titled "Universe 1".
    std::unique_ptr<AddPatchSheet> makeSheet(int universe = 0, bool usbConfigured = false) {
        auto sheet = std::make_unique<AddPatchSheet>(
            universe, usbConfigured, [this](const UniverseOutputPatch& patch) { saved.push_back(patch); },
            [this] { ++cancels; });
        sheet->show();
        return sheet;
    }
    // The enum value doubles as the segment index, so the order of `PatchType` must match the
    // picker's segments. A failed `ASSERT_EQ` here leaves only this helper, not the calling test.
    static void choose(AddPatchSheet& sheet, AddPatchSheet::PatchType type) {
        QTest::mouseClick(sheet.typePicker(), Qt::LeftButton, {}, sheet.typePicker()->segmentRect(int(type)).center());
        ASSERT_EQ(sheet.patchType(), type);
    }
    // Empties the field before typing, so an empty `text` leaves it blank; `keyClicks` alone would
    // add to what is there.
    static void retype(QLineEdit* field, const QString& text) {
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
    // Clicks the box itself (the row is wider than its label).
    static void toggle(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2)); }
    // An absent label gives an empty string even if the sheet still holds an error, so a test
    // expecting a message also proves that it is shown.
    static QString message(const AddPatchSheet& sheet) {
        return sheet.validationLabel() ? sheet.validationError().value_or(QString()) : QString();
    }

    // Patches in the order of the accepted presses, shared by all sheets of one test.
    std::vector<UniverseOutputPatch> saved;
    int cancels = 0;
};

TEST_F(AddPatchSheetTest, AddAtOnceGivesTheDefaultArtNetBroadcast) {
    auto sheet = makeSheet(0);
    EXPECT_EQ(sheet->subtitleText(), QStringLiteral("Universe 1"));
    EXPECT_EQ(sheet->size(), QSize(480, 420));
    testing::snapshotView(*sheet, QStringLiteral("velumbra_add_output_artnet"), sheet->size());
    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], UniverseOutputPatch::artNet("255.255.255.255", true, 0));
    EXPECT_EQ(sheet->validationLabel(), nullptr);
    // The sheet is still usable after the save, because the fixture's callback doesn't close it.
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
}

TEST_F(AddPatchSheetTest, ArtNetHostsAreCheckedAsDottedQuads) {
    auto sheet = makeSheet(2);
    const QString dottedQuad =
        QStringLiteral("Destination IP must be a dotted-quad IPv4 (e.g. 255.255.255.255 or 2.255.255.255).");
    // Blank input counts as missing, while the other rows are present but malformed: three parts
    // instead of four, 256 as one more than a part may hold, and a host name.
    const struct {
        QString host;
        QString message;
    } cases[] = {
        {QStringLiteral(""), QStringLiteral("Destination IP is required.")},
        {QStringLiteral(" \t "), QStringLiteral("Destination IP is required.")},
        {QStringLiteral("10.0.0"), dottedQuad},
        {QStringLiteral("10.0.0.256"), dottedQuad},
        {QStringLiteral("art-net.local"), dottedQuad},
    };
    // All rows run on one sheet, so each press must also replace the message left by the row
    // before.
    for (const auto& c : cases) {
        retype(sheet->artNetHostField(), c.host);
        QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
        EXPECT_EQ(message(*sheet), c.message) << c.host.toStdString();
    }
    EXPECT_TRUE(saved.empty());
    testing::snapshotView(*sheet, QStringLiteral("velumbra_add_output_invalid"), sheet->size());

    // Editing leaves the old message until "Add" is pressed again.
    retype(sheet->artNetHostField(), QStringLiteral("  10.0.0.5\t"));
    EXPECT_EQ(message(*sheet), dottedQuad);
    // Broadcast starts switched on, as the default patch in the first test shows, so one click
    // turns it off.
    toggle(sheet->broadcastToggle());
    EXPECT_TRUE(sheet->artNetWarningText().startsWith(QStringLiteral("Unicast goes only to the IP above.")));
    sheet->artNetUniverseStepper()->setValue(7);
    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    ASSERT_EQ(saved.size(), 1u);
    // The host arrives without the blanks typed around it, and the 7 comes from the stepper, not
    // from the sheet's own universe index of 2.
    EXPECT_EQ(saved[0], UniverseOutputPatch::artNet("10.0.0.5", false, 7));
    EXPECT_EQ(sheet->validationLabel(), nullptr);
}

TEST_F(AddPatchSheetTest, SacnUnicastNeedsAHostAndMulticastDropsIt) {
    auto sheet = makeSheet();
    // Typed before leaving Art-Net, so that the last check can show that the value survives the
    // switch to sACN and back.
    retype(sheet->artNetHostField(), QStringLiteral("2.0.0.9"));
    choose(*sheet, AddPatchSheet::PatchType::sacn);
    EXPECT_EQ(sheet->multicastText(), QStringLiteral("Multicast destination: 239.255.0.1"));
    sheet->sacnUniverseStepper()->setValue(300);
    // The last two parts of the address are the high and low byte of the universe: 300 = 1 * 256 +
    // 44 gives 1.44.
    EXPECT_EQ(sheet->multicastText(), QStringLiteral("Multicast destination: 239.255.1.44"));
    // The low byte wraps to zero here: 256 = 1 * 256 + 0 gives 1.0.
    sheet->sacnUniverseStepper()->setValue(256);
    EXPECT_EQ(sheet->multicastText(), QStringLiteral("Multicast destination: 239.255.1.0"));

    toggle(sheet->unicastToggle());
    EXPECT_EQ(sheet->multicastText(), QString());
    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    EXPECT_EQ(message(*sheet), QStringLiteral("Unicast host is required when unicast is enabled."));
    // The field is still empty after the refused press, so plain typing is enough; the part 420 is
    // out of range.
    QTest::keyClicks(sheet->unicastHostField(), QStringLiteral("10.0.0.420"));
    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    EXPECT_EQ(message(*sheet), QStringLiteral("Unicast host must be a dotted-quad IPv4."));
    testing::snapshotView(*sheet, QStringLiteral("velumbra_add_output_sacn"), sheet->size());
    retype(sheet->unicastHostField(), QStringLiteral("10.0.0.42"));
    sheet->sacnPriorityStepper()->setValue(150);
    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    ASSERT_EQ(saved.size(), 1u);
    // Universe 256 is still set from the multicast check above.
    EXPECT_EQ(saved[0], UniverseOutputPatch::sacn(256, 150, std::string("10.0.0.42")));

    // Unicast off: the typed host is dropped.
    toggle(sheet->unicastToggle());
    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[1], UniverseOutputPatch::sacn(256, 150, std::nullopt));

    // Every kind keeps its own fields.
    choose(*sheet, AddPatchSheet::PatchType::artNet);
    EXPECT_EQ(sheet->artNetHostField()->text(), QStringLiteral("2.0.0.9"));
}

TEST_F(AddPatchSheetTest, UsbAllowsOneOutputAndNeedsADevice) {
    auto sheet = makeSheet(1, /*usbConfigured*/ true);
    choose(*sheet, AddPatchSheet::PatchType::usb);
    ASSERT_NE(sheet->usbWarning(), nullptr);
    // Now two reasons to refuse hold at once, and the expected message shows that the existing USB
    // output is reported before the missing device id.
    sheet->usbDeviceField()->clear();
    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    EXPECT_EQ(message(*sheet),
              QStringLiteral("Only one USB output is supported per computer. Remove the existing USB output first."));
    testing::snapshotView(*sheet, QStringLiteral("velumbra_add_output_usb"), sheet->size());

    // Both sheets report into the same `saved`, so the final count of one also proves that the
    // first sheet saved nothing.
    auto fresh = makeSheet(1, false);
    choose(*fresh, AddPatchSheet::PatchType::usb);
    EXPECT_EQ(fresh->usbWarning(), nullptr);
    EXPECT_EQ(fresh->usbProtocolPicker()->itemText(0), QStringLiteral("dmxUSBPro"));
    EXPECT_EQ(fresh->usbProtocolPicker()->itemText(1), QStringLiteral("openDMX"));
    retype(fresh->usbDeviceField(), QStringLiteral("  "));
    QTest::mouseClick(fresh->addButton(), Qt::LeftButton);
    EXPECT_EQ(message(*fresh), QStringLiteral("Device id is required (use \"auto\" to pick the first available)."));
    retype(fresh->usbDeviceField(), QStringLiteral("auto"));
    // Index 1 is "openDMX", as checked above, and must come back as that protocol in the patch.
    fresh->usbProtocolPicker()->setCurrentIndex(1);
    QTest::mouseClick(fresh->addButton(), Qt::LeftButton);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], UniverseOutputPatch::usb("auto", DMXProtocolType::openDMX));
}

}  // namespace
}  // namespace velumbra
