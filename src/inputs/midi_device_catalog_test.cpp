/*
 * Checks model detection, pad and knob lookup, and the loading of layouts and instructions. The
 * bundled files are read through the default resource folder, while the CatalogFolder tests write
 * their own files to a temporary one. Both use the same process-wide folder and cache, so the
 * fixture switches the folder before each of its tests and puts the default back afterwards.
 */
#include "inputs/midi_device_catalog.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

TEST(MIDIDeviceModel, DetectsTheModelFromTheSourceName) {
    // The match ignores case and position but needs "mpd218" unbroken, so a space or a hyphen
    // inside it falls back to generic.
    const std::pair<const char*, MIDIDeviceModel> cases[] = {
        {"Akai MPD218 Port A", MIDIDeviceModel::akaiMPD218},
        {"system:midi_capture_1 (mpd218)", MIDIDeviceModel::akaiMPD218},
        {"MPD 218", MIDIDeviceModel::generic},
        {"MPD-218", MIDIDeviceModel::generic},
        {"", MIDIDeviceModel::generic},
    };
    for (const auto& [name, model] : cases)
        EXPECT_EQ(detectMIDIDeviceModel(name), model) << name;
    EXPECT_EQ(midiDeviceModelDisplayName(MIDIDeviceModel::akaiMPD218), "AKAI MPD218");
    EXPECT_EQ(midiDeviceModelDisplayName(MIDIDeviceModel::generic), "Generic MIDI Device");
    EXPECT_EQ(allCases<MIDIDeviceModel>(), (std::vector{MIDIDeviceModel::akaiMPD218, MIDIDeviceModel::generic}));
    // Raw values, unlike source names, are matched with their case.
    EXPECT_FALSE(midiDeviceModelFromRawValue("AKAI-MPD218"));
}

TEST(MIDIDeviceCatalog, BundledLayoutsAndInstructions) {
    const auto akai = MIDIDeviceCatalog::layout(MIDIDeviceModel::akaiMPD218);
    ASSERT_TRUE(akai);
    EXPECT_EQ(akai->bankCount, 3);
    EXPECT_EQ(akai->padsPerBank, 16);
    EXPECT_EQ(akai->locatePad(38), (MIDIPadLocation{0, 2}));  // bank A pad 3
    EXPECT_EQ(akai->locatePad(54), (MIDIPadLocation{1, 2}));
    // Controller 3 belongs to the first knob; knob indexes count from 0, as banks and pads do.
    EXPECT_EQ(akai->locateKnob(3), 0);
    const auto generic = MIDIDeviceCatalog::layout(MIDIDeviceModel::generic);
    ASSERT_TRUE(generic);
    EXPECT_EQ(generic->bankCount, 1);
    for (auto model : allCases<MIDIDeviceModel>()) {
        const auto text = MIDIDeviceCatalog::instructions(model);
        ASSERT_TRUE(text);
        EXPECT_NE(text->find("# "), std::string::npos);
    }
}

TEST(MIDIDeviceLayout, LocatesTheEarliestPadAndKnob) {
    MIDIDeviceLayout layout;
    // Note 12 is in both banks and note 20 twice in the second, so the expected results prove the
    // search order. The count fields stay 0, which shows that the lookups don't depend on them.
    layout.padNotesByBank = {{10, 11, 12}, {12, 20, 20}};
    layout.knobCCs = {7, 8, 7};
    EXPECT_EQ(layout.locatePad(12), (MIDIPadLocation{0, 2}));
    EXPECT_EQ(layout.locatePad(20), (MIDIPadLocation{1, 1}));
    EXPECT_FALSE(layout.locatePad(99));
    EXPECT_EQ(layout.locateKnob(7), 0);
    EXPECT_FALSE(layout.locateKnob(9));
    EXPECT_FALSE(MIDIDeviceLayout{}.locatePad(10));
    EXPECT_FALSE(MIDIDeviceLayout{}.locateKnob(7));
}

// Each test gets a fresh directory, and setting it as the resource folder also empties the cache,
// so no layout from an earlier test can answer.
class CatalogFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        MIDIDeviceCatalog::setResourceFolder(dir.path());
    }
    // Without this, later tests in the process would look for the bundled files in a directory
    // that has been removed.
    void TearDown() override { MIDIDeviceCatalog::setResourceFolder(QStringLiteral(":/midi")); }
    // A failed ASSERT here leaves only this helper, not the calling test. The file is closed when
    // the helper returns, so the bytes are on disk before the catalog reads them.
    void write(const char* name, const QByteArray& bytes) {
        QFile file(dir.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    QTemporaryDir dir;
};

TEST_F(CatalogFolder, AFailedLoadIsNotCachedAndAGoodOneIs) {
    const QByteArray withoutChannel =
        R"({"model":"generic","displayName":"G","bankCount":1,"padsPerBank":2,"knobCount":0,)"
        R"("padNotesByBank":[[1,2]],"knobCCs":[]})";
    write("generic-layout.json", withoutChannel);
    EXPECT_FALSE(MIDIDeviceCatalog::layout(MIDIDeviceModel::generic));

    QByteArray complete = withoutChannel;
    // Drops the closing brace so that the missing key and a new brace can be appended.
    complete.chop(1);
    complete += R"(,"defaultChannel":0})";
    write("generic-layout.json", complete);
    const auto first = MIDIDeviceCatalog::layout(MIDIDeviceModel::generic);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->padNotesByBank, (std::vector<std::vector<std::uint8_t>>{{1, 2}}));

    // Read once per process: later changes of the file (or of a caller's copy) do not show.
    write("generic-layout.json", "not json");
    auto copy = *MIDIDeviceCatalog::layout(MIDIDeviceModel::generic);
    copy.bankCount = 9;
    // Still equal to the first result: the broken file was not read, and bankCount = 9 changed
    // only the caller's copy.
    EXPECT_EQ(MIDIDeviceCatalog::layout(MIDIDeviceModel::generic), first);
}

TEST_F(CatalogFolder, RefusesNotesOutsideAByteAndMissingOrBadInstructions) {
    // 256 is the smallest number that doesn't fit a byte; one such note refuses the whole layout
    // instead of wrapping to 0.
    write("generic-layout.json",
          R"({"model":"generic","displayName":"G","bankCount":1,"padsPerBank":1,"knobCount":0,)"
          R"("padNotesByBank":[[256]],"knobCCs":[],"defaultChannel":0})");
    EXPECT_FALSE(MIDIDeviceCatalog::layout(MIDIDeviceModel::generic));
    // Nothing was written for this model, so this is the missing-file case.
    EXPECT_FALSE(MIDIDeviceCatalog::instructions(MIDIDeviceModel::akaiMPD218));
    // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it, so the decoder reports an
    // error. The length 9 counts these two bytes and the seven of " broken".
    write("generic-instructions.md", QByteArray("\xC3\x28 broken", 9));
    EXPECT_FALSE(MIDIDeviceCatalog::instructions(MIDIDeviceModel::generic));
}

}  // namespace
}  // namespace velumbra
