// The palette's catalogue over a real application state: the fixed table in order, the fields
// that follow the state, the suggestions, the commands of the show's content, and what the
// actions do to the engine and the stores.

#include "app/command_catalogue.h"
#include "app/window_test_support.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "platform/app_notifications.h"
#include "show/scenes/cue_list_coordinator.h"
#include "stage/layout/layout_coordinator.h"
#include "stage/visualization/ui/stage_visualization_view.h"
#include "state/app_state_stage.h"
#include "state/fixture_clipboard_manager.h"
#include "state/scene_config_sync_service.h"


#include <gtest/gtest.h>

#include <set>

namespace velumbra::window_test {
namespace {

// Reports every service as available, so the commands the default services leave disabled become
// enabled. It overrides only the queries and deleteShow; creating a show, quick start, sign-out
// and show selection keep the base class's empty bodies.
class OfferedServices final : public CommandPaletteServices {
public:
    bool canCreateNewShow() const override { return true; }
    bool canQuickStart() const override { return true; }
    bool canSignOut() const override { return true; }
    bool isCurrentShowOwner() const override { return owner; }
    // Records the id instead of deleting anything, so a test can see which show the action passed.
    void deleteShow(const std::string& id) override { deleted.push_back(id); }
    std::vector<PaletteShow> shows() const override { return list; }
    // Public and mutable so that a test can take ownership away between two builds of the
    // catalogue.
    bool owner = true;
    std::vector<std::string> deleted;
    std::vector<PaletteShow> list;
};

// Gives each test its own application state and starts with services that offer nothing. A test
// that needs more replaces the services member and then builds the catalogue again.
class CommandCatalogueTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        makeState();
    }

    // Each call builds a new catalogue. A vector taken earlier keeps the titles, subtitles and
    // isEnabled values of its own build, so a test must call this again after changing the state
    // or the services.
    std::vector<PaletteCommand> fixed() { return CommandCatalogue::fixedCommands(*state, services); }
    std::vector<PaletteCommand> content() { return CommandCatalogue::contentCommands(*state, services); }

    // The returned reference points into the vector passed in. With a temporary, as in
    // find(fixed(), id), it is valid only until the end of that statement, so the tests use the
    // result at once or keep the vector in a local variable.
    static const PaletteCommand& find(const std::vector<PaletteCommand>& commands, const std::string& id) {
        for (const auto& c : commands)
            if (c.id == id)
                return c;
        // Static because the function returns a reference, which must outlive the call. The
        // failure recorded here is non-fatal: the test goes on with this default command and is
        // still reported as failed.
        static PaletteCommand missing;
        ADD_FAILURE() << "no command " << id;
        return missing;
    }

    std::shared_ptr<CommandPaletteServices> services = std::make_shared<CommandPaletteServices>();
};

TEST_F(CommandCatalogueTest, SixtyOneFixedCommandsInTableOrder) {
    const std::vector<std::string> expected{
        "nav.scenes", "nav.cues", "nav.fixtures", "nav.fixtureLibrary", "nav.virtualConsole", "nav.stageSettings",
        "playback.go", "playback.back", "playback.pause", "playback.resume", "playback.stop",
        "cue.go", "cue.back", "cue.restart", "cue.stop", "cue.new",
        "lighting.blackout", "lighting.color.red", "lighting.color.green", "lighting.color.blue", "lighting.color.white",
        "lighting.color.warm", "lighting.color.amber", "lighting.color.mag",
        "lighting.int.100", "lighting.int.75", "lighting.int.50", "lighting.int.25", "lighting.int.0",
        "view.3d", "view.2d", "view.camera.Audience", "view.camera.Top Down", "view.camera.Stage Left",
        "view.camera.Stage Right", "view.camera.Backstage",
        "scene.new",
        "fixture.add", "fixture.patch", "fixture.copy", "fixture.paste", "fixture.clearSelection", "fixture.deleteSelected",
        "group.fromSelection", "layout.auto",
        "show.new", "show.list", "show.deleteCurrent", "show.rename", "show.invite", "show.settings",
        "assistant.toggle", "assistant.new", "system.undo", "system.save", "system.reload", "system.midiStart",
        "system.midiStop", "system.quickStart", "system.signOut", "system.shortcuts"};
    const auto commands = fixed();
    std::vector<std::string> ids;
    for (const auto& c : commands)
        ids.push_back(c.id);
    EXPECT_EQ(ids, expected);
    // The set drops duplicates, so a repeated id gives fewer than 61 entries. The comparison above
    // would miss that if the expected list held the same repeat. Ids must be unique because
    // lookups go by id.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 61u);

    // The id and the visible title are independent: the id says virtualConsole while the title and
    // the last keyword say Controllers. Changing the wording must leave the id alone.
    const auto& nav = find(commands, "nav.virtualConsole");
    EXPECT_EQ(nav.title, QStringLiteral("Go to Controllers"));
    EXPECT_EQ(nav.subtitle, QStringLiteral("Open panel"));
    EXPECT_EQ(nav.keywords.back(), QStringLiteral("Controllers"));
    EXPECT_EQ(find(commands, "lighting.color.warm").title, QStringLiteral("All Lights: Warm White"));
    EXPECT_EQ(find(commands, "lighting.int.100").title, QStringLiteral("Intensity: Full (100%)"));
    EXPECT_EQ(find(commands, "view.camera.Top Down").title, QStringLiteral("Camera: Top Down"));
    EXPECT_EQ(find(commands, "view.camera.Top Down").category, PaletteCategory::stageView);
    int hints = 0;
    for (const auto& c : commands)
        hints += c.shortcutHint ? 1 : 0;
    EXPECT_EQ(hints, 8);
    EXPECT_EQ(find(commands, "nav.stageSettings").shortcutHint, QStringLiteral("Ctrl+Shift+G"));
    EXPECT_EQ(find(commands, "system.shortcuts").shortcutHint, QStringLiteral("Ctrl+H"));
}

// Builds the catalogue twice, first over a bare state with services that offer nothing, then after
// each condition has been met, and compares the same fields both times.
TEST_F(CommandCatalogueTest, StateDependentFields) {
    // The flag is set explicitly because the title of assistant.toggle follows it; the test then
    // does not depend on the flag's starting value.
    state->setFlag(AppState::Flag::showSceneAIChat, false);
    auto commands = fixed();
    for (const char* id : {"fixture.copy", "fixture.paste", "fixture.clearSelection", "fixture.deleteSelected",
                           "group.fromSelection", "system.undo", "show.new", "system.quickStart",
                           "system.signOut", "show.deleteCurrent", "show.rename", "show.invite", "show.settings"})
        EXPECT_FALSE(find(commands, id).isEnabled) << id;
    // The show list is a registered sheet whatever the state.
    EXPECT_TRUE(find(commands, "show.list").isEnabled);
    EXPECT_EQ(find(commands, "lighting.blackout").subtitle, std::nullopt);
    EXPECT_EQ(find(commands, "assistant.toggle").title, QStringLiteral("Show Assistant"));
    EXPECT_EQ(find(commands, "show.rename").subtitle, std::nullopt);
    // The message is composed even while the command is disabled. With no current show the name is
    // empty, which leaves an empty pair of quotation marks.
    EXPECT_EQ(find(commands, "show.deleteCurrent").confirmationMessage,
              QStringLiteral("Delete the show \u201C\u201D? This permanently removes it for all collaborators."));
    EXPECT_EQ(find(commands, "system.signOut").confirmationMessage, QStringLiteral("Sign out of your account?"));
    EXPECT_EQ(find(commands, "system.quickStart").confirmationMessage,
              QStringLiteral("Patch a demo concert rig and create a starter scene? Best on an empty show."));

    // From here each step opens one gate: the selection for the fixture and group commands, the
    // saved undo state for system.undo, the published show for the show commands, and the replaced
    // services for the rest. The fixture is stored and refreshed into the state before it is
    // selected by id.
    storeFixture("f1", "Wash", 1);
    state->refreshFixtures();
    state->selectionManager().selectFixture("f1", false);
    state->dmxStateManager().toggleBlackout();
    state->lightingCoordinator().saveUndoState();
    state->setFlag(AppState::Flag::showSceneAIChat, true);
    shows->publish(CurrentShow{"show-1", "Tour", std::nullopt});
    services = std::make_shared<OfferedServices>();
    commands = fixed();
    for (const char* id : {"fixture.copy", "fixture.clearSelection", "fixture.deleteSelected", "group.fromSelection",
                           "system.undo", "show.new", "system.quickStart", "system.signOut", "show.deleteCurrent",
                           "show.rename", "show.invite", "show.settings"})
        EXPECT_TRUE(find(commands, id).isEnabled) << id;
    // A selection alone does not enable paste; nothing has been copied yet.
    EXPECT_FALSE(find(commands, "fixture.paste").isEnabled);
    EXPECT_EQ(find(commands, "fixture.deleteSelected").confirmationMessage,
              QStringLiteral("Delete 1 selected fixture(s)? This cannot be undone."));
    EXPECT_EQ(find(commands, "lighting.blackout").subtitle, QStringLiteral("Currently on"));
    EXPECT_EQ(find(commands, "assistant.toggle").title, QStringLiteral("Hide Assistant"));
    EXPECT_EQ(find(commands, "show.invite").subtitle, QStringLiteral("Tour"));
    EXPECT_EQ(find(commands, "show.deleteCurrent").confirmationMessage,
              QStringLiteral("Delete the show \u201CTour\u201D? This permanently removes it for all collaborators."));

    // Only the owner may delete; the action reads the current show when it runs.
    static_cast<OfferedServices&>(*services).owner = false;
    // A fresh build reads the changed owner value, while the vector in commands still holds the
    // enabled command from before.
    EXPECT_FALSE(find(fixed(), "show.deleteCurrent").isEnabled);
    // Runs the command built while owner was true. isEnabled is a value fixed at build time and
    // the action does not consult it, so the id of the published show still reaches deleteShow.
    find(commands, "show.deleteCurrent").action();
    EXPECT_EQ(static_cast<OfferedServices&>(*services).deleted, (std::vector<std::string>{"show-1"}));

    // Copies the selection made above, fixture f1, which is what turns paste on in the next build.
    state->fixtureClipboard().copy(*state);
    EXPECT_TRUE(find(fixed(), "fixture.paste").isEnabled);
}

TEST_F(CommandCatalogueTest, SuggestionsInTheirOrder) {
    // The suggestions have an order of their own: assistant.toggle is 52nd in the fixed table but
    // first here. They are not filtered by isEnabled either, since show.new is listed although the
    // default services cannot create a show.
    const auto suggestions = CommandCatalogue::defaultCommands(*state, services);
    std::vector<std::string> ids;
    for (const auto& c : suggestions)
        ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"assistant.toggle", "scene.new", "fixture.add", "lighting.blackout",
                                             "nav.scenes", "show.new"}));
}

TEST_F(CommandCatalogueTest, ContentCommandsInOrderWithTheirSubtitles) {
    shows->publish(CurrentShow{"show-1", "Tour", std::nullopt});
    state->switchToShow("show-1", "user-1");
    SceneConfig one;
    one.id = "p1";
    one.name = "Alpha";
    // One step against none in the second program covers both the singular and the plural
    // subtitle.
    one.steps.resize(1);
    SceneConfig none;
    none.id = "p2";
    none.name = "Bravo";
    none.description = "quiet";
    for (const auto& config : {one, none})
        state->saveSceneConfig(config, [](std::optional<std::string> error) { EXPECT_EQ(error, std::nullopt); });
    auto& programs = state->sceneConfigSyncManager();
    // The saved programs are waited for in the sync manager, because the catalogue can list them
    // only once they are there. The assertion is fatal since every index below counts on both.
    ASSERT_TRUE(testing::waitUntil([&] { return programs.config("p1") && programs.config("p2"); }));
    // The three built-in programs sort after these two.
    ASSERT_EQ(programs.sceneConfigs().size(), 5u);
    CueList list("c1", "Main", {}, false, CueListEndBehavior::holdLastScene);
    storeCueList(*store, list);
    storeFixture("f1", "Front Wash", 17);
    FixtureGroup single("g1", "Solo", {"f1"}, 0);
    storeFixtureGroup(*store, single);
    // The member list is not valid JSON. Such a group still gets its command, but counts as having
    // 0 fixtures and is disabled.
    FixtureGroupAttributes broken{"g2", "Broken", QByteArray("{not json"), 1, 0, 0};
    FixtureGroup undecodable(broken);
    storeFixtureGroup(*store, undecodable);
    store->save();
    state->refreshCueLists();
    state->refreshFixtures();
    state->refreshGroups();
    auto& layouts = state->stage().layoutCoordinator();
    layouts.createLayout("Club");
    layouts.createLayout("Arena");
    auto offered = std::make_shared<OfferedServices>();
    // The middle show has no id, so there is nothing to switch to and it gets no command: three
    // shows yield two show.switch entries.
    offered->list = {{std::string("show-1"), "Tour"}, {std::nullopt, "Draft"}, {std::string("show-2"), "Festival"}};
    services = offered;

    const auto commands = content();
    std::vector<std::string> ids;
    // Cuts the object's own id off at the last dot, so scene.activate.p1 becomes scene.activate.
    // This relies on object ids without dots: fixture.select.a.b would become fixture.select.a and
    // fail the comparison.
    for (const auto& c : commands)
        ids.push_back(c.id.substr(0, c.id.rfind('.')));
    std::vector<std::string> kinds;
    for (int program = 0; program < 5; ++program)
        kinds.insert(kinds.end(), {"scene.activate", "scene.edit", "scene.delete"});
    kinds.insert(kinds.end(), {"cue.activate", "cue.delete", "fixture.select", "group.select", "group.select"});
    // The number of layouts is read back rather than assumed, so layouts beyond the two created
    // here do not upset the test.
    const std::size_t layoutCount = layouts.stageLayouts().size();
    ASSERT_GE(layoutCount, 2u);
    kinds.insert(kinds.end(), layoutCount, "layout.switch");
    kinds.insert(kinds.end(), {"show.switch", "show.switch"});
    EXPECT_EQ(ids, kinds);
    // Fatal, unlike the comparison before it, because the checks below index straight into the
    // vector and would read past the end of a shorter one.
    ASSERT_EQ(commands.size(), kinds.size());
    // Five programs with three commands each fill indexes 0 to 14. The cue list takes 15 and 16,
    // the fixture 17, the groups 18 and 19, and the layouts start at 20. Index 3 is therefore the
    // first command of Bravo.
    EXPECT_EQ(commands[0].subtitle, QStringLiteral("Scene \u00B7 1 step"));
    EXPECT_EQ(commands[3].subtitle, QStringLiteral("Scene \u00B7 0 steps"));
    EXPECT_EQ(commands[0].keywords.back(), QString());
    EXPECT_EQ(commands[3].keywords.back(), QStringLiteral("quiet"));
    EXPECT_EQ(commands[2].confirmationMessage, QStringLiteral("Delete the scene \u201CAlpha\u201D? This cannot be undone."));
    EXPECT_EQ(commands[16].confirmationMessage,
              QStringLiteral("Delete the cue list \u201CMain\u201D? This cannot be undone."));
    EXPECT_EQ(commands[17].title, QStringLiteral("Front Wash"));
    // The 17 in the subtitle is the address given to storeFixture; that it equals the index is a
    // coincidence.
    EXPECT_EQ(commands[17].subtitle, QStringLiteral("Fixture \u00B7 DMX 17"));
    EXPECT_EQ(commands[18].subtitle, QStringLiteral("Group \u00B7 1 fixture"));
    EXPECT_TRUE(commands[18].isEnabled);
    EXPECT_EQ(commands[19].subtitle, QStringLiteral("Group \u00B7 0 fixtures"));
    EXPECT_FALSE(commands[19].isEnabled);
    // Only the active layout is current, and disabled.
    int current = 0;
    for (std::size_t i = 20; i < 20 + layoutCount; ++i) {
        const bool isCurrent = commands[i].subtitle == QStringLiteral("Current layout");
        EXPECT_TRUE(isCurrent || commands[i].subtitle == QStringLiteral("Layout"));
        current += isCurrent ? 1 : 0;
        EXPECT_EQ(commands[i].isEnabled, !isCurrent);
        if (isCurrent)
            EXPECT_EQ("layout.switch." + *layouts.activeLayoutId(), commands[i].id);
    }
    // Catches both no current layout and more than one, which the checks inside the loop would
    // each let through.
    EXPECT_EQ(current, 1);
    // The shows follow the layouts: with two layouts Tour is at 22 and Festival at 23, the show
    // without an id having been skipped.
    const std::size_t show = 20 + layoutCount;
    EXPECT_EQ(commands[show].title, QStringLiteral("Switch to Tour"));
    EXPECT_EQ(commands[show].subtitle, QStringLiteral("Current show"));
    EXPECT_FALSE(commands[show].isEnabled);
    EXPECT_EQ(commands[show + 1].subtitle, QStringLiteral("Show"));
    EXPECT_TRUE(commands[show + 1].isEnabled);
}

TEST_F(CommandCatalogueTest, ActionsReachTheEngineAndTheStores) {
    storeFixture("f1", "Wash", 1);
    storeFixture("f2", "Wash 2", 20);
    state->refreshFixtures();

    // A colour lands in the fixtures' colour channels (red, green, blue at 8, 9, 10).
    find(fixed(), "lighting.color.red").action();
    auto& engine = state->dmxStateManager().dmxEngine();
    // The frame is polled while events are processed, since the colour need not be in the engine
    // when the action returns. Red sits seven channels above a fixture's start address, so the
    // fixture at 1 shows it on 8 and the one at 20 on 27.
    ASSERT_TRUE(testing::waitUntil([&] {
        QApplication::processEvents();
        const auto frame = engine.currentFrame(0);
        return frame.channel(8) == 255 && frame.channel(9) == 0 && frame.channel(27) == 255;
    }));
    EXPECT_EQ(state->dmxStateManager().globalColor(), (RGBColor{255, 0, 0}));

    // Cue Go advances a stored list.
    CueList list("c1", "Main", {Cue{"1", 1, "One", "none", 0, 0, std::nullopt}, Cue{"2", 2, "Two", "none", 0, 0, std::nullopt}},
                 false, CueListEndBehavior::holdLastScene);
    storeCueList(*store, list);
    store->save();
    state->refreshCueLists();
    state->activateCueList("c1");
    // The index is read after activation and compared relatively, so the test does not fix where
    // an activated list starts. The list has two cues so that there is one to advance to.
    const int before = state->cueListCoordinator().currentCueIndex();
    find(fixed(), "cue.go").action();
    EXPECT_EQ(state->cueListCoordinator().currentCueIndex(), before + 1);
    EXPECT_FALSE(state->lightingCoordinator().undoStack().empty());

    // A camera command asks for the 3D view (the preset then turns the 3D view's camera).
    std::vector<QString> order;
    // The lambda holds a reference to the local vector, so it must be disconnected before the test
    // ends; a later notification would otherwise write to a destroyed object.
    auto connection = QObject::connect(&AppNotifications::shared(), &AppNotifications::posted,
                                       [&](const QString& name, const QVariant& object) {
                                           if (name == AppNotifications::stageViewModeRequested &&
                                               object.value<StageViewMode>() == StageViewMode::scene3D)
                                               order.push_back(QStringLiteral("3D"));
                                       });
    find(fixed(), "view.camera.Top Down").action();
    QObject::disconnect(connection);
    // Exactly one entry is expected, so a second 3D request would fail too. No events are
    // processed in between, which means the request is posted while the action runs.
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("3D")}));

    // Deleting the selection removes both fixtures from the store.
    state->selectionManager().selectFixtures({"f1", "f2"});
    // Built after the selection because the count in the message is fixed at build time.
    const auto commands = fixed();
    EXPECT_EQ(find(commands, "fixture.deleteSelected").confirmationMessage,
              QStringLiteral("Delete 2 selected fixture(s)? This cannot be undone."));
    find(commands, "fixture.deleteSelected").action();
    settle();
    EXPECT_TRUE(state->fixtures().empty());
    EXPECT_TRUE(fetchPatchedFixtures(*store).empty());

    // "New Cue List" stores a list and opens (never closes) the cues section.
    state->selectionManager().toggleSection(SidebarSection::cues);
    find(fixed(), "cue.new").action();
    EXPECT_EQ(state->selectionManager().activeSection(), SidebarSection::cues);
    // The list c1 from above plus the new one. No refresh is called here, so the action itself
    // must bring the state's list up to date.
    ASSERT_EQ(state->cueLists().size(), 2u);
}

}  // namespace
}  // namespace velumbra::window_test
