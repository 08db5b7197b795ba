/*
 * Checks the store against in-memory user defaults, so each test starts with no stored patches.
 * The tests look from both sides: through the store's own map, and at the raw stored value under
 * the show's key. They cover what survives a reopen or a change of show, which calls write
 * nothing, how universe keys are read, and what bad data does.
 */
#include "dmx/output/physical_output_store.h"
#include "platform/user_defaults.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

const UniverseOutputPatch kArtNet = UniverseOutputPatch::artNet("10.0.0.5", false, 0);
const UniverseOutputPatch kSacn = UniverseOutputPatch::sacn(1, 100);
const UniverseOutputPatch kUsb = UniverseOutputPatch::usb("auto", DMXProtocolType::openDMX);

// Reads past the store. A missing key gives a null value, which differs from the empty object that
// clearAll leaves.
Json stored(UserDefaults& defaults, const QString& show) {
    const auto data = defaults.data(QStringLiteral("dmx.physicalOutputs.") + show);
    return data ? Json::parse(data->toStdString()) : Json();
}

TEST(PhysicalOutputStore, PersistsPatchesPerShow) {
    auto defaults = UserDefaults::inMemory();
    PhysicalOutputStore store(*defaults);
    store.addPatch(kArtNet, 0);  // no show yet: memory only
    store.setActiveShow(QStringLiteral("Kx81"));
    // The load replaced the map, so the patch added before it is gone.
    EXPECT_TRUE(store.patches().empty());

    store.addPatch(kArtNet, 0);
    store.addPatch(kArtNet, 0);  // twice is twice
    store.addPatch(kSacn, 1);
    store.addPatch(kUsb, 3);
    EXPECT_EQ(stored(*defaults, "Kx81")["0"].size(), 2u);
    EXPECT_EQ(store.usbUniverse(), 3);

    // A second store on the same defaults knows only what the first one saved.
    PhysicalOutputStore reopened(*defaults);
    reopened.setActiveShow(QStringLiteral("Kx81"));
    EXPECT_EQ(reopened.patches(), store.patches());
    ASSERT_EQ(reopened.sortedEntries().size(), 3u);
    EXPECT_EQ(reopened.sortedEntries()[2].first, 3);

    reopened.removePatch(kSacn.backendId(), 1);  // the only patch: an empty entry stays
    EXPECT_TRUE(stored(*defaults, "Kx81")["1"].is_array());
    EXPECT_TRUE(stored(*defaults, "Kx81")["1"].empty());
    reopened.removePatch(kArtNet.backendId(), 0);  // removes every patch with that identifier
    // at() would throw if removing the last patch had erased the entry.
    EXPECT_TRUE(reopened.patches().at(0).empty());

    // Another show keeps its own map; switching back reloads the first.
    reopened.setActiveShow(QStringLiteral("Other"));
    EXPECT_TRUE(reopened.patches().empty());
    reopened.setActiveShow(QStringLiteral("Kx81"));
    // Universes 0 and 1 come back with empty lists and universe 3 with its USB patch, which makes
    // three.
    EXPECT_EQ(reopened.patches().size(), 3u);
    reopened.clearAll();
    EXPECT_EQ(stored(*defaults, "Kx81"), Json::object());
    reopened.deleteStoredPatches(QStringLiteral("Kx81"));
    EXPECT_FALSE(defaults->contains(QStringLiteral("dmx.physicalOutputs.Kx81")));
}

TEST(PhysicalOutputStore, RemovingFromAnUnknownUniverseWritesNothing) {
    auto defaults = UserDefaults::inMemory();
    PhysicalOutputStore store(*defaults);
    store.setActiveShow(QStringLiteral("S"));
    // Watches the defaults rather than the store, so it counts writes and not patchesChanged.
    QSignalSpy writes(defaults.get(), &UserDefaults::changed);
    store.removePatch(kArtNet.backendId(), 5);
    EXPECT_EQ(writes.count(), 0);
    EXPECT_TRUE(store.patches().empty());
}

TEST(PhysicalOutputStore, ReadsUniverseNamesLikeIntegers) {
    auto defaults = UserDefaults::inMemory();
    const std::string patch = encodePatch(kSacn).dump();
    // Of the five keys only "+3" and "-1" are integers. "x3", the empty key and a lone sign are
    // skipped without failing the load.
    defaults->setValue(QStringLiteral("dmx.physicalOutputs.S"),
                       QByteArray::fromStdString(R"({"+3":[)" + patch + R"(],"x3":[],"-1":[],"":[],"+":[]})"));
    PhysicalOutputStore store(*defaults);
    store.setActiveShow(QStringLiteral("S"));
    ASSERT_EQ(store.patches().size(), 2u);
    EXPECT_EQ(store.patches().at(3), PhysicalOutputStore::PatchList{kSacn});
    EXPECT_TRUE(store.patches().contains(-1));
}

TEST(PhysicalOutputStore, BadStoredDataLoadsEmptyAndIsKept) {
    auto defaults = UserDefaults::inMemory();
    // Well-formed JSON whose patch lacks its fields, so the failure comes from decoding the patch
    // and not from parsing.
    const QByteArray bad("{\"0\": [{\"usb\": {}}]}");
    defaults->setValue(QStringLiteral("dmx.physicalOutputs.S"), bad);
    PhysicalOutputStore store(*defaults);
    store.setActiveShow(QStringLiteral("S"));
    EXPECT_TRUE(store.patches().empty());
    // Compares the raw bytes: a failed load must not write its empty map back.
    EXPECT_EQ(defaults->data(QStringLiteral("dmx.physicalOutputs.S")), bad);
}

}  // namespace
}  // namespace velumbra
