// The console views read the running state's store, groups, programs and MIDI objects.
#include "app/app_console_view_context.h"
#include "app/window_test_support.h"
#include "inputs/ui/midi_mappings_view.h"
#include "show/scenes/fixture_group.h"
#include "show/scenes/show_record_store.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using window_test::WindowTest;

class AppConsoleViewContextTest : public WindowTest {};

TEST_F(AppConsoleViewContextTest, ReadsTheStatesObjectsAndGroups) {
    FixtureGroup front(FixtureGroupAttributes{});
    front.setId("g-front");
    front.setName("Front");
    storeFixtureGroup(*store, front);
    store->save();
    makeState();
    state->refreshGroups();

    AppConsoleViewContext context(*state);
    EXPECT_EQ(&context.consoleStore(), &state->virtualConsoleStore());
    EXPECT_EQ(context.midiManager(), &state->midiManager());
    EXPECT_EQ(context.midiMappingStore(), &state->midiMappingStore());
    EXPECT_EQ(context.fixtureGroups(), (std::vector<ConsoleViewContext::NamedItem>{{"g-front", "Front"}}));
    EXPECT_EQ(context.dispatchContext().scenePrograms, state->virtualConsoleContext().scenePrograms);

    int changes = 0;
    QObject::connect(&context, &ConsoleViewContext::contentChanged, [&] { ++changes; });
    emit state->changed();
    EXPECT_EQ(changes, 1);

    // MIDI mode shows the mappings view over the state's MIDI objects.
    QWidget holder;
    auto* midi = qobject_cast<MIDIMappingsView*>(context.makeMidiMappingsView(&holder));
    ASSERT_NE(midi, nullptr);
    EXPECT_EQ(midi->parentWidget(), &holder);
}

}  // namespace
}  // namespace velumbra
