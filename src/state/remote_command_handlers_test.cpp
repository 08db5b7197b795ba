// Commands written by a "phone" into the show's "commands" collection of the embedded document
// file, carried out by the application state's handlers on a real engine.

#include "state/remote_command_handlers.h"

#include "cloud/model/command_sync_handler.h"
#include "cloud/model/firebase_command_manager.h"
#include "cloud/model/firestore_path.h"
#include "cloud/model/user_records.h"
#include "show/scenes/cue_list_coordinator.h"
#include "state/testing/rig_fixture.h"

namespace velumbra {
namespace {

using testing::parProgram;
using testing::rawStep;
using testing::waitUntil;

TEST(RemoteDirectAction, DurationChoosesTheTransition) {
    using RemoteCommandHandlers::directAction;
    const auto fade = directAction(LightingActionType::setColor, {"a"}, RGBColor{1, 2, 3}, std::nullopt, 1500);
    EXPECT_EQ(fade.transition, TransitionType::custom);
    EXPECT_EQ(fade.durationMs, 1500);
    // Zero and a missing duration take the same path, since directAction turns a missing one into
    // 0.
    for (std::optional<std::int64_t> none : {std::optional<std::int64_t>(0), std::optional<std::int64_t>()}) {
        const auto instant = directAction(LightingActionType::blackout, {"a"}, std::nullopt, std::nullopt, none);
        EXPECT_EQ(instant.transition, TransitionType::instant);
        EXPECT_EQ(instant.durationMs, 0);
    }
}

// Plays both ends of a command: the phone writes to the document file through its own database
// object, and the state under test picks the command up, runs it and records the outcome there.
struct RemoteCommands : testing::RigFixture {
    void SetUp() override {
        patch("par-a", 1);
        const double now = wallClockStart;
        FirestoreShow show(std::nullopt, "Gig", false, "editor",
                           {{"editor", Collaborator{CollaboratorRole::owner, CollaboratorStatus::accepted, now,
                                                    std::nullopt, std::nullopt}}},
                           now, std::nullopt, std::nullopt, 2);
        // The show has to be stored, with "editor" as its accepted owner, before the state
        // switches to it as that user.
        ASSERT_FALSE(testing::setAndWait(*phoneDb, FirestorePath::showDocument("show-1"), encodeDocument(show)));
        shows->publish(CurrentShow{"show-1", "Gig", std::nullopt});
        makeState();
        state->switchToShow("show-1", "editor");
        // Connected before any test sends a command, so send() cannot miss a completion.
        QObject::connect(state->commandManager(), &FirebaseCommandManager::commandFinished,
                         [this](const std::string& id, CommandStatus) { finished.push_back(id); });
    }
    // Sends one command as the phone and returns its document as it stands after the handler's
    // answer. It waits twice, first for the write to give the command's id, then for the command
    // manager to report that id finished, so the status and error read at the end are final.
    template <typename Payload>
    FirestoreCommand send(CommandType type, const Payload& payload) {
        std::optional<DocumentResult<std::string>> result;
        phone->sendCommand(type, payload, "show-1", "editor", "phone-1",
                           [&](DocumentResult<std::string> r) { result.emplace(std::move(r)); });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        const std::string id = result && result->ok() ? result->value() : std::string();
        // Searches the whole list because the command may already have finished by the time its id
        // is known here.
        EXPECT_TRUE(waitUntil([&] { return std::count(finished.begin(), finished.end(), id) > 0; })) << id;
        return testing::getAndWait(*phoneDb, FirestorePath::showDocument("show-1", "commands", id))
            .decode<FirestoreCommand>();
    }
    // Declared before phone, whose initializer uses it; members are initialized in declaration
    // order.
    std::shared_ptr<DocumentDatabase> phoneDb = testing::openDocumentFile(documentFile, 10);
    // Command times follow the scheduler's clock on top of the fixed start, so they move with the
    // time the tests advance.
    std::shared_ptr<CommandSyncHandler> phone =
        std::make_shared<CommandSyncHandler>(phoneDb, [this] { return wallClockStart + scheduler->clock().now(); });
    // Ids of finished commands, whether completed or failed; the status is read from the document
    // instead.
    std::vector<std::string> finished;
};

TEST_F(RemoteCommands, ASetColorWithADurationFadesOnTheWire) {
    addSacnReceiver();
    onWire();
    const auto done = send(CommandType::directCommand,
                           DirectCommandPayload(LightingActionType::setColor, {"par-a"}, RGBColor{255, 0, 0}, 1.0f, 1500));
    EXPECT_EQ(done.status, CommandStatus::completed);
    // The state holds the target colour from the start; only the output on the wire fades.
    EXPECT_EQ(state->dmxStateManager().globalColor(), (RGBColor{255, 0, 0}));
    EXPECT_EQ(state->lightingCoordinator().undoStack().size(), 1u);
    // Half of the 1500 ms fade: red should be near 255 × 0.5 = 127.5, with a tolerance of 10 for
    // frame timing.
    run(0.75);
    EXPECT_NEAR(onWire()[1], 128, 10);
    // 1.55 s in total, just past the end of the fade, so the value must be exact.
    run(0.8);
    EXPECT_EQ(onWire()[1], 255);
}

TEST_F(RemoteCommands, CueCommandsLeaveOneUndoEntryEachAndReportWhatTheyMiss) {
    // No list has been activated yet, so the handler's text must reach the phone as the command's
    // error.
    auto noList = send(CommandType::cueGo, EmptyCommandPayload{});
    EXPECT_EQ(noList.status, CommandStatus::failed);
    EXPECT_EQ(noList.error, std::optional<std::string>("No active cue list"));

    addProgram(parProgram("p", {rawStep("a", 0, 1000, {{"dimmer", 255}})}));
    CueList list("main", "Main", {Cue{"1", 1, "One", "p", 1, 0, std::nullopt}, Cue{"2", 2, "Two", "p", 1, 0, std::nullopt}},
                 false, CueListEndBehavior::holdLastScene);
    storeCueList(*store, list);
    store->save();
    // The list is stored and saved first, then loaded by the refresh, so that it can be activated
    // by id.
    state->refreshCueLists();
    state->activateCueList("main");
    // Taken after the refused GO and the setup, so the difference below counts only the three
    // commands that follow.
    const auto before = state->lightingCoordinator().undoStack().size();
    // The index goes from none to 0 with GO, to 1 with the jump and back to 0 with BACK.
    EXPECT_EQ(send(CommandType::cueGo, EmptyCommandPayload{}).status, CommandStatus::completed);
    EXPECT_EQ(state->cueListCoordinator().currentCueIndex(), 0);
    EXPECT_EQ(send(CommandType::cueJump, CueJumpPayload{1}).status, CommandStatus::completed);
    EXPECT_EQ(state->cueListCoordinator().currentCueIndex(), 1);
    EXPECT_EQ(send(CommandType::cueBack, EmptyCommandPayload{}).status, CommandStatus::completed);
    EXPECT_EQ(state->cueListCoordinator().currentCueIndex(), 0);
    EXPECT_EQ(state->lightingCoordinator().undoStack().size(), before + 3);

    // The list has two cues, so the valid range in the message is half-open: 0 and 1.
    const auto outOfRange = send(CommandType::cueJump, CueJumpPayload{7});
    EXPECT_EQ(outOfRange.error, std::optional<std::string>("Cue index 7 out of range (0..<2)"));
    const auto unknown = send(CommandType::sceneRecall, SceneRecallPayload{"nowhere", std::nullopt});
    EXPECT_EQ(unknown.error, std::optional<std::string>("Scene not found: nowhere"));
}

TEST_F(RemoteCommands, ABlackoutToggleDuringARemoteApplyIsNotPushed) {
    settle();
    scheduler->advance(1);
    settle();
    // Drops what opening the show has pushed, so the checks below see only pushes caused by this
    // test.
    sink->pushes.clear();
    // A toggle that arrives while a remote live state is being applied.
    QObject::connect(&state->dmxStateManager(), &DMXStateManager::globalColorChanged, [this] {
        // Calls the handler directly, in the middle of the apply; the condition keeps other colour
        // changes from toggling the blackout.
        if (state->stateRestorationCoordinator().isApplyingRemoteState())
            state->commandManager()->onBlackout();
    });
    // A colour of its own makes the apply emit globalColorChanged, which triggers the toggle
    // above.
    FirestoreLiveState remote(RGBColor{4, 5, 6}, 1.0f, false, std::nullopt, std::string("phone"), std::nullopt,
                              std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    remote.updatedAt = 10;
    liveStates->publishReceived(Json(remote));
    // Pushes are queued, so events are processed and the clock advanced before looking; an
    // immediate check could pass too early.
    settle();
    scheduler->advance(1);
    settle();
    EXPECT_TRUE(sink->pushes.empty());
    // Outside a remote apply the toggle is pushed.
    state->commandManager()->onBlackout();
    settle();
    scheduler->advance(1);
    settle();
    // The same handler now pushes once, which shows that the remote apply was what held it back.
    EXPECT_EQ(sink->pushes.size(), 1u);
}

TEST_F(RemoteCommands, ASceneStopPublishesTheLiveStateEvenWithNothingPlaying) {
    settle();
    scheduler->advance(1);
    settle();
    sink->pushes.clear();
    // Nothing is playing, yet stopping counts as completed and not as a failure.
    EXPECT_EQ(send(CommandType::sceneStop, EmptyCommandPayload{}).status, CommandStatus::completed);
    settle();
    scheduler->advance(1);
    settle();
    ASSERT_EQ(sink->pushes.size(), 1u);
    // The pushed state names no scene, which tells other devices that nothing is playing.
    EXPECT_FALSE(sink->pushes[0].sceneConfigState);
}

}  // namespace
}  // namespace velumbra
