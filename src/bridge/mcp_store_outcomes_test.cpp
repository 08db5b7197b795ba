// What the awaiting bridge handlers learn from the stores they wait for: the text each write
// set in the store's lastError, or none.

#include "bridge/mcp_bridge_test_support.h"
#include "inputs/midi_mapping_store.h"
#include "platform/document_database_in_memory.h"
#include "show/console/virtual_console_store.h"
#include "show/scenes/current_show_source.h"
#include "show/scenes/palette_store.h"
#include "show/timeline/show_timeline_store.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace mcp_store_outcomes_test {

using testing::waitUntil;

// No show is ever selected here, so each edit must end through its callback with the store's own
// text instead of being dropped silently.
TEST(MCPStoreOutcomes, WithoutAShowEveryStoreEditEndsWithItsNoShowText) {
    testing::BridgeTestState fixture;
    AppState& state = *fixture.state;
    std::vector<std::optional<std::string>> outcomes;
    auto record = [&](std::optional<std::string> error) { outcomes.push_back(std::move(error)); };

    Palette palette;
    palette.id = "mine";
    palette.name = "Mine";
    state.paletteStore().upsert(palette, record);
    state.virtualConsoleStore().upsertWidget(VCWidget(QUuid::createUuid(), QUuid::createUuid(), VCWidgetType::button,
                                                      VCWidgetAction::button(VCButtonAction::toggleBlackout()), 0, 0, 1, 1),
                                             record);
    state.showTimelineStore().addTrack("Track", {}, record);
    state.midiMappingStore().clearAll(record);
    // The callbacks may run later, from the event loop, so the test waits for all four before
    // comparing. They are expected in the order of the calls.
    ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 4; }));

    const std::vector<std::optional<std::string>> expected = {
        PaletteStore::noShowMessage, VirtualConsoleStore::noShowMessage, ShowTimelineStore::noShowMessage,
        MIDIMappingStore::noShowMessage};
    EXPECT_EQ(outcomes, expected);
    EXPECT_EQ(state.paletteStore().lastError(), expected[0]);
    EXPECT_EQ(state.virtualConsoleStore().lastError(), expected[1]);
    EXPECT_EQ(state.showTimelineStore().lastError(), expected[2]);
    EXPECT_EQ(state.midiMappingStore().lastError(), expected[3]);
}

// Uses the same two stores for a working save and then a failing one, so the second half also
// shows that an earlier success does not hide a later error.
TEST(MCPStoreOutcomes, AFailedWriteEndsWithTheSaveFailureAndASuccessWithNone) {
    auto db = std::make_shared<InMemoryDocumentDatabase>();
    auto scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    PerShowStoreDependencies deps;
    deps.database = db;
    deps.scheduler = scheduler;
    deps.wallClock = [] { return 800'000'000.0; };
    CurrentShowSource source;
    // The show is published before the stores start observing, so they find a current show to load
    // straight away.
    source.publish(std::string("show-1"));

    PaletteStore palettes(deps);
    palettes.observeCurrentShow(&source);
    ShowTimelineStore timeline(deps);
    timeline.bind(&source);
    // Both stores must have finished loading before the first edit; otherwise the outcomes could
    // reflect the loading state and not the write.
    ASSERT_TRUE(waitUntil([&] { return timeline.hasLoaded() && palettes.hasLoaded(); }));

    std::vector<std::optional<std::string>> outcomes;
    auto record = [&](std::optional<std::string> error) { outcomes.push_back(std::move(error)); };
    Palette palette;
    palette.id = "mine";
    palette.name = "Mine";
    palettes.upsert(palette, record);
    timeline.addTrack("Track", {}, record);
    ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 2; }));
    EXPECT_EQ(outcomes, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));

    // The error covers plain writes and transactions alike, so the test does not depend on which
    // of the two a store uses to save.
    db->injectError(DocumentDatabaseError::make(DocumentDatabaseErrorCode::unavailable, "offline"),
                    EmbeddedDocumentDatabase::writes | EmbeddedDocumentDatabase::transactions);
    palettes.upsert(palette, record);
    timeline.addTrack("Other", {}, record);
    // The first two outcomes are still in the list, so the failures are complete at four and sit
    // at indexes 2 and 3.
    ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 4; }));
    // The outcome is the store's own prefix followed by the database's message, here "offline",
    // and the same text must remain in lastError.
    EXPECT_EQ(outcomes[2], "Failed to save palettes: offline");
    EXPECT_EQ(outcomes[3], "Failed to save timeline: offline");
    EXPECT_EQ(palettes.lastError(), outcomes[2]);
    EXPECT_EQ(timeline.lastError(), outcomes[3]);
}

}  // namespace mcp_store_outcomes_test
}  // namespace velumbra
