/*
 * Tests the outputs card alone and then the whole DMX output section, with a real store, state
 * manager and engine but with backends that send nothing. The provider builds these backends from
 * the store, so adding or removing an output shows up in the engine's registry and in a build
 * counter. Scene playback, saving of the plan and the fixture count are stood in for by fixture
 * fields. The waits of an output test run on a manual scheduler, and a save stays open until the
 * test finishes it, so the states in between can be checked.
 */
#include "dmx/output/ui/physical_outputs_card.h"

#include "ui/ui_test_support.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "dmx/engine/dmx_state_services.h"
#include "dmx/output/physical_output_store.h"
#include "dmx/output/ui/add_patch_sheet.h"
#include "dmx/output/ui/dmx_output_section.h"
#include "ui/plain_button.h"
#include "ui/segmented_control.h"
#include "dmx/output/ui/rig_template_card.h"
#include "platform/user_defaults.h"
#include "test_environment.h"
#include "view_snapshot.h"

#include <QApplication>
#include <QLineEdit>
#include <QSpinBox>
#include <QPushButton>
#include <QTest>

namespace velumbra {
namespace {

// The connection state is given once and start() does not change it, so the status the card shows
// depends just on the kind of patch the backend was built from.
class FakeBackend : public DMXOutputBackend {
public:
    FakeBackend(bool connected, std::string id) : connected_(connected), id_(std::move(id)) {}
    std::string id() const override { return id_; }
    std::string displayName() const override { return "fake"; }
    bool isConnected() const override { return connected_; }
    void start() override {}
    void stop() override {}
    void send(const DMXFrame&, int) override {}

private:
    bool connected_;
    std::string id_;
};

// The current show's outputs, as the DMX output subsystem hands them to the state manager:
// Art-Net backends deliver, others exist but are not connected.
class StoreOutputProvider : public DMXOutputProvider {
public:
    explicit StoreOutputProvider(PhysicalOutputStore& store) : store_(store) {}
    // Lists the universes that have an entry in the store, even if the entry's list is empty.
    std::vector<int> patchedUniverses() const override {
        std::vector<int> out;
        for (const auto& [universe, patches] : store_.patches())
            out.push_back(universe);
        return out;
    }
    // Makes one backend per patch in the stored order. The card looks backends up by position, so
    // another order would give outputs each other's status.
    std::vector<DMXOutputBackendPtr> makeBackends(int universe) override {
        // Counts calls, not backends: one call covers one universe, however many outputs it has.
        ++built;
        std::vector<DMXOutputBackendPtr> out;
        const auto found = store_.patches().find(universe);
        if (found != store_.patches().end())
            for (const auto& patch : found->second)
                out.push_back(std::make_shared<FakeBackend>(patch.asArtNet() != nullptr, patch.displayName()));
        return out;
    }
    int built = 0;

private:
    PhysicalOutputStore& store_;
};

// The members build on each other in this order: defaults, store, provider, manager. The manual
// scheduler is handed over in SetUp, once all of them exist.
class PhysicalOutputsTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        // The show is chosen before a test adds patches, so that they are stored under it.
        store.setActiveShow(QStringLiteral("show-1"));
        manager.setScheduler(scheduler);
    }
    // Runs the output test's waits by hand until it has finished.
    void finishOutputTests() {
        // Running one task may schedule the next, so this goes on until the queue is empty.
        while (scheduler->runNext()) {
        }
    }
    int rebuilds() const { return provider->built; }

    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    PhysicalOutputStore store{*defaults};
    std::shared_ptr<StoreOutputProvider> provider = std::make_shared<StoreOutputProvider>(store);
    DMXStateManager manager{provider};
    bool playing = false;
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
};

TEST_F(PhysicalOutputsTest, TheCardListsOutputsWithTheirLiveState) {
    // The three outputs are chosen to give three states: the first Art-Net output is connected,
    // the sACN one is not, and the last loses its backend below.
    store.addPatch(UniverseOutputPatch::artNet("10.0.0.5", false, 0), 0);
    store.addPatch(UniverseOutputPatch::sacn(2, 100), 0);
    store.addPatch(UniverseOutputPatch::artNet("10.0.0.6", false, 1), 0);
    store.addPatch(UniverseOutputPatch::sacn(9, 100), 9);  // not in the plan: not shown
    manager.rebuildLiveBackends();
    // A registry holding fewer backends than outputs: the rest are not started.
    auto backends = manager.dmxEngine().outputRegistry().backends(0);
    // The list is a copy, so shortening it changes nothing in the engine until setBackends stores
    // it again.
    backends.pop_back();
    manager.dmxEngine().outputRegistry().setBackends(backends, 0);

    RigTemplate plan = RigTemplate::defaultUniverses();
    // Leaves universes 0 and 1: one with outputs and one without.
    plan.universes.resize(2);
    PhysicalOutputsCard card(store, manager, [this] { return playing; });
    std::vector<int> addRequests;
    card.setOnAddPatch([&](int universe) { addRequests.push_back(universe); });
    card.setRigTemplate(plan);
    card.resize(460, card.sizeHint().height());
    card.show();

    // The ids 0 and 1 are shown counting from 1.
    EXPECT_EQ(card.universeLines(), (QStringList{QStringLiteral("Univ 1"), QStringLiteral("Univ 2")}));
    EXPECT_EQ(card.outputLabels(0).size(), 3);
    EXPECT_EQ(card.outputLabels(0)[0],
              QString::fromStdString(UniverseOutputPatch::artNet("10.0.0.5", false, 0).displayName()));
    EXPECT_EQ(card.outputStatus(0, 0), PhysicalOutputsCard::OutputStatus::sending);
    EXPECT_EQ(card.outputStatus(0, 1), PhysicalOutputsCard::OutputStatus::notConnected);
    // Two backends are left for three outputs, so position 2 has none.
    EXPECT_EQ(card.outputStatus(0, 2), PhysicalOutputsCard::OutputStatus::notStarted);
    EXPECT_TRUE(card.showsNoOutputLine(1));
    // A universe without outputs has no Test button, not even a disabled one.
    EXPECT_EQ(card.testButton(1), nullptr);
    ASSERT_NE(card.testButton(0), nullptr);
    testing::snapshotView(card, QStringLiteral("velumbra_physical_outputs_card"), QSize(460, card.sizeHint().height()));

    QTest::mouseClick(card.addButton(1), Qt::LeftButton);
    // The callback gets the id 1, not the 2 that the line shows.
    EXPECT_EQ(addRequests, std::vector<int>{1});

    // Test: ramps channels 1-4 and puts back what it found.
    manager.dmxEngine().setChannel(1, 77, 0);
    QTest::mouseClick(card.testButton(0), Qt::LeftButton);
    // Polled, since the click may return before the output test has scheduled its first wait.
    ASSERT_TRUE(testing::waitUntil([&] { return scheduler->pendingCount() > 0; }));
    // The ramp has begun at 0 and overwritten the 77 set above, which shows that the value read
    // after the end was really put back.
    EXPECT_EQ(manager.dmxEngine().getChannel(1, 0), 0);
    finishOutputTests();
    EXPECT_EQ(manager.dmxEngine().getChannel(1, 0), 77);

    // Refused while a scene program plays.
    playing = true;
    // The flag is a plain bool that announces nothing, so the card has to be told to read it
    // again.
    card.refresh();
    EXPECT_FALSE(card.testButton(0)->isEnabled());
    EXPECT_EQ(card.testButton(0)->toolTip(), QStringLiteral("Stop the active scene before running an output test"));

    // Remove: at once, and the live outputs are rebuilt.
    const int before = rebuilds();
    QTest::mouseClick(card.removeButton(0, 1), Qt::LeftButton);
    EXPECT_EQ(store.patches().at(0).size(), 2u);
    // Universe 9 has an output too, so a single call shows that just one universe was built anew.
    EXPECT_EQ(rebuilds(), before + 1);
    EXPECT_EQ(card.outputLabels(0).size(), 2);
    // The second Art-Net output has moved from position 2 to 1. It had no backend before, so its
    // new state also proves the rebuild.
    EXPECT_EQ(card.outputStatus(0, 1), PhysicalOutputsCard::OutputStatus::sending);
}

// Adds a host whose answers are fields of the fixture, so a test can steer the section and see
// what it asked for.
class DMXOutputSectionTest : public PhysicalOutputsTest {
protected:
    // The show id equals the one made active in SetUp, so the section and the store speak of the
    // same show. The host's callbacks capture the fixture, which therefore has to outlive the
    // section.
    std::unique_ptr<DMXOutputSection> makeSection(std::optional<RigTemplate> stored, bool canEdit = true) {
        DMXOutputSection::Host host;
        // fixturesOnFour stays 0 in these tests, so each universe is reported as free of fixtures.
        host.fixtureCountOnUniverse = [this](int number) { return number == 4 ? fixturesOnFour : 0; };
        host.saveRigTemplate = [this](const std::string& showId, const RigTemplate& plan,
                                      std::function<void(std::optional<QString>)> done) {
            // The save is recorded and its callback kept, not called. The section stays in its
            // saving state until finishSave() runs, and one open save is remembered at a time.
            savedPlans.emplace_back(showId, plan);
            pendingSave = std::move(done);
        };
        host.isScenePlaying = [this] { return playing; };
        auto section =
            std::make_unique<DMXOutputSection>(std::string("show-1"), std::move(stored), canEdit, store, manager, host);
        section->resize(480, 600);
        section->show();
        return section;
    }
    // No argument means that the save succeeded; a text is the reason for its failure.
    void finishSave(std::optional<QString> error = std::nullopt) {
        ASSERT_TRUE(pendingSave);
        // The callback is taken out of the field before it runs. A save started from inside it is
        // thus kept, and finishing the same save twice fails the check above.
        std::exchange(pendingSave, {})(std::move(error));
    }

    int fixturesOnFour = 0;
    std::vector<std::pair<std::string, RigTemplate>> savedPlans;
    std::function<void(std::optional<QString>)> pendingSave;
};

TEST_F(DMXOutputSectionTest, AddingOutputsOfEachKindThroughTheSheet) {
    auto section = makeSection(std::nullopt);
    EXPECT_EQ(section->rigTemplate(), RigTemplate::defaultUniverses());
    // Nothing was stored, and the default plan alone is not an edit, so there is nothing to save.
    EXPECT_EQ(section->rigTemplateCard()->saveButton(), nullptr);

    // Goes the way a user does: Add output on the card, the kind in the sheet, then the sheet's
    // own button. It returns early when no sheet opened, so the test reports a failure and does
    // not crash.
    const auto add = [&](int universe, AddPatchSheet::PatchType type) {
        QTest::mouseClick(section->physicalOutputsCard()->addButton(universe), Qt::LeftButton);
        AddPatchSheet* sheet = section->addPatchSheet();
        EXPECT_NE(sheet, nullptr);
        if (!sheet)
            return;
        EXPECT_EQ(sheet->universeIndex(), universe);
        sheet->setPatchType(type);
        QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    };
    add(0, AddPatchSheet::PatchType::artNet);
    // An accepted output closes the sheet; a refused one leaves it open, as checked further down.
    EXPECT_EQ(section->addPatchSheet(), nullptr);
    add(1, AddPatchSheet::PatchType::sacn);
    add(0, AddPatchSheet::PatchType::usb);
    // Universe 0 holds Art-Net at position 0 and USB at position 1, in the order they were added.
    EXPECT_EQ(store.patches().at(0).size(), 2u);
    EXPECT_TRUE(store.patches().at(0)[1].asUsb());
    EXPECT_TRUE(store.patches().at(1)[0].asSacn());
    // A lower bound: each addition has to rebuild at least its own universe, but more calls would
    // be no error.
    EXPECT_GE(provider->built, 3);

    // A second USB output is refused on any universe, its own included.
    add(2, AddPatchSheet::PatchType::usb);
    // The sheet is still there with its reason, so the user can correct the entry.
    ASSERT_NE(section->addPatchSheet(), nullptr);
    EXPECT_EQ(section->addPatchSheet()->validationError(),
              QStringLiteral("Only one USB output is supported per computer. Remove the existing USB output first."));
    testing::snapshotView(*section, QStringLiteral("velumbra_dmx_output_section"),
                          QSize(480, section->sizeHint().height()));
    QTest::mouseClick(section->addPatchSheet()->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(section->addPatchSheet(), nullptr);
    EXPECT_EQ(section->physicalOutputsCard()->outputLabels(0).size(), 2);

    // The same Art-Net stream again, from any universe, is refused with what already sends it.
    const UniverseOutputPatch first = store.patches().at(0)[0];
    add(2, AddPatchSheet::PatchType::artNet);
    ASSERT_NE(section->addPatchSheet(), nullptr);
    EXPECT_EQ(section->addPatchSheet()->validationError(),
              QString::fromStdString(first.displayName() + " is already an output of universe 1: remove it first to change it"));
    // The refused attempt must not leave even an empty entry for universe 2. The message above
    // counts from 1 and so calls index 0 universe 1.
    EXPECT_EQ(store.patches().count(2), 0u);
    QTest::mouseClick(section->addPatchSheet()->cancelButton(), Qt::LeftButton);

    // Remove each kind again from the card.
    QTest::mouseClick(section->physicalOutputsCard()->removeButton(0, 1), Qt::LeftButton);
    // The later position went first, so the index of the output still to be removed did not shift.
    QTest::mouseClick(section->physicalOutputsCard()->removeButton(0, 0), Qt::LeftButton);
    QTest::mouseClick(section->physicalOutputsCard()->removeButton(1, 0), Qt::LeftButton);
    // A universe without outputs may either have no entry or keep an empty list; both are
    // accepted.
    EXPECT_TRUE(store.patches().empty() || (store.patches().count(0) == 0 || store.patches().at(0).empty()));
    EXPECT_TRUE(section->physicalOutputsCard()->showsNoOutputLine(0));
    EXPECT_TRUE(section->physicalOutputsCard()->showsNoOutputLine(1));
}

// The sheet opens ready to type: what the user types lands in the chosen kind's first field.
TEST_F(DMXOutputSectionTest, TheAddOutputSheetTakesTypingInItsFirstField) {
    auto section = makeSection(std::nullopt);
    section->activateWindow();
    // Keyboard focus needs an active window, so the typing below would have no target before this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(section.get()));
    QTest::mouseClick(section->physicalOutputsCard()->addButton(1), Qt::LeftButton);
    AddPatchSheet* sheet = section->addPatchSheet();
    ASSERT_NE(sheet, nullptr);
    // The sheet is a window of its own and must be active before its first field can hold the
    // focus.
    ASSERT_TRUE(testing::waitUntil([&] { return QApplication::activeWindow() == sheet; }));
    // Types into whatever has the focus and not into a named field, so a wrong initial focus makes
    // the test fail.
    const auto type = [&](const QString& text) {
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        QTest::keyClicks(QApplication::focusWidget(), text);
    };
    EXPECT_EQ(QApplication::focusWidget(), sheet->artNetHostField());
    type(QStringLiteral("10.0.0.9"));
    EXPECT_EQ(sheet->artNetHostField()->text(), QStringLiteral("10.0.0.9"));  // the default replaced

    // Uses the enumeration value as the segment's index, so the picker has to list the kinds in
    // the order of the enumeration.
    QTest::mouseClick(sheet->typePicker(), Qt::LeftButton, {},
                      sheet->typePicker()->segmentRect(int(AddPatchSheet::PatchType::sacn)).center());
    EXPECT_EQ(QApplication::focusWidget(), sheet->sacnUniverseStepper());
    type(QStringLiteral("7"));
    // Exactly 7 shows that the typed digit replaced the preset number and was not added to it.
    EXPECT_EQ(sheet->sacnUniverseStepper()->value(), 7);
    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    ASSERT_EQ(store.patches().at(1).size(), 1u);
    ASSERT_TRUE(store.patches().at(1)[0].asSacn());
    EXPECT_EQ(store.patches().at(1)[0].asSacn()->sacnUniverse, 7);
}

TEST_F(DMXOutputSectionTest, ARemovedUniverseLosesItsOutputsOnlyWhenThePlanIsSaved) {
    // Index 3 is the last of the four default universes, the one that the card's remove button
    // takes away.
    store.addPatch(UniverseOutputPatch::artNet("10.0.0.5", false, 3), 3);
    store.addPatch(UniverseOutputPatch::sacn(4, 100), 3);
    auto section = makeSection(std::nullopt);
    RigTemplateCard* card = section->rigTemplateCard();

    QTest::mouseClick(card->removeButton(), Qt::LeftButton);
    // The working plan shrinks at once, while the outputs wait for the save.
    EXPECT_EQ(section->rigTemplate().universes.size(), 3u);
    EXPECT_EQ(store.patches().at(3).size(), 2u);  // still there
    EXPECT_EQ(section->physicalOutputsCard()->universeLines().size(), 3);

    // Abandoned by adding it back: nothing goes.
    QTest::mouseClick(card->addUniverseButton(), Qt::LeftButton);
    // Adding the universe back clears the planned removal, so a later save would not delete its
    // outputs.
    EXPECT_TRUE(section->pendingOutputRemovals().empty());
    QTest::mouseClick(card->removeButton(), Qt::LeftButton);

    // Read just before the save, so that a higher count further down comes from the saving.
    const int before = provider->built;
    QTest::mouseClick(card->saveButton(), Qt::LeftButton);
    EXPECT_TRUE(section->isSaving());
    // Disabled while the save is open, so a second one cannot be started by a click.
    EXPECT_FALSE(card->saveButton()->isEnabled());
    ASSERT_EQ(savedPlans.size(), 1u);
    EXPECT_EQ(savedPlans[0].first, "show-1");
    EXPECT_EQ(savedPlans[0].second.universes.size(), 3u);

    // A failed save keeps the outputs and shows why.
    finishSave(QStringLiteral("You are offline."));
    EXPECT_FALSE(section->isSaving());
    ASSERT_NE(section->saveErrorLabel(), nullptr);
    EXPECT_EQ(section->saveError(), QStringLiteral("You are offline."));
    // The removal stays planned after the failure, and the next successful save carries it out.
    EXPECT_EQ(store.patches().at(3).size(), 2u);

    QTest::mouseClick(card->saveButton(), Qt::LeftButton);
    // The old error goes when the new attempt starts, before its result is known.
    EXPECT_EQ(section->saveErrorLabel(), nullptr);
    finishSave();
    EXPECT_TRUE(store.patches().count(3) == 0 || store.patches().at(3).empty());
    // Dropping the outputs must also rebuild the live backends, or the engine would go on sending
    // through them.
    EXPECT_GT(provider->built, before);
    EXPECT_TRUE(section->pendingOutputRemovals().empty());

    // The record comes back with the saved plan: Save goes away.
    section->showRecordChanged(std::string("show-1"), savedPlans.back().second);
    EXPECT_EQ(card->saveButton(), nullptr);
}

TEST_F(DMXOutputSectionTest, StoredPlansAreRenumberedAndNewerRecordsReplaceEdits) {
    RigTemplate stored;
    // The ids 5 and 9 have gaps and do not start at 0; the section must turn them into 0 and 1 by
    // position.
    stored.universes = {{5, "Front", std::nullopt}, {9, "Back", std::string("haze")}};
    auto section = makeSection(stored);
    EXPECT_EQ(section->rigTemplate().universes[0].id, 0);
    EXPECT_EQ(section->rigTemplate().universes[1].id, 1);
    // Renumbering changes the ids and leaves the other fields as they were stored.
    EXPECT_EQ(section->rigTemplate().universes[1].intent, std::optional<std::string>("haze"));
    ASSERT_NE(section->rigTemplateCard()->saveButton(), nullptr);  // differs from the stored ids

    // An unsaved edit, which the newer record below must replace.
    QTest::keyClicks(section->rigTemplateCard()->nameField(0), QStringLiteral(" wash"));
    RigTemplate newer = RigTemplate::defaultUniverses();
    // Three universes, unlike the two stored ones, so the replacement also shows in the number of
    // lines.
    newer.universes.resize(3);
    section->showRecordChanged(std::string("show-1"), newer);
    EXPECT_EQ(section->rigTemplate(), newer);
    // The field shows the new record's name and nothing of the typed text, so the card was redrawn
    // along with the plan.
    EXPECT_EQ(section->rigTemplateCard()->nameField(0)->text(), QStringLiteral("Universe 1"));
    EXPECT_EQ(section->physicalOutputsCard()->universeLines().size(), 3);
    // A record that lost its plan leaves the working copy alone.
    section->showRecordChanged(std::string("show-1"), std::nullopt);
    EXPECT_EQ(section->rigTemplate(), newer);

    // A viewer still manages this computer's outputs.
    auto viewer = makeSection(std::nullopt, /*canEdit*/ false);
    // Without the right to edit, the card offers no way to add a universe to the plan.
    EXPECT_EQ(viewer->rigTemplateCard()->addUniverseButton(), nullptr);
    QTest::mouseClick(viewer->physicalOutputsCard()->addButton(2), Qt::LeftButton);
    ASSERT_NE(viewer->addPatchSheet(), nullptr);
    QTest::mouseClick(viewer->addPatchSheet()->addButton(), Qt::LeftButton);
    // The outputs belong to this computer and not to the shared plan, so the right to edit does
    // not matter here.
    EXPECT_EQ(store.patches().at(2).size(), 1u);
}

}  // namespace
}  // namespace velumbra
