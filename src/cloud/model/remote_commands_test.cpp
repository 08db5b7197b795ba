// Remote commands between two connections to one SQLite document file: the "phone" sends,
// the application's handler and manager carry out and acknowledge.
#include "cloud/model/command_sync_handler.h"
#include "cloud/model/firebase_command_manager.h"
#include "cloud/model/firestore_path.h"
#include "cloud/model/record_coding.h"
#include "cloud/model/testing/document_file.h"
#include "cloud/model/user_records.h"
#include "dmx/engine/dmx_state_manager.h"
#include "dmx/engine/testing/profiles.h"
#include "log_capture.h"
#include "model/patched_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace velumbra {
namespace remote_commands_test {

using testing::waitUntil;
using Failure = FirebaseCommandManager::Failure;

// Base of the test's wall time. The manual clock's seconds are added to it, so time stamps move
// only when a test advances the scheduler and can be compared exactly.
constexpr double kWallStart = 800'000'000;
// Longest wait for work that passes between the two connections; it has nothing to do with the
// manual clock.
constexpr auto kWait = std::chrono::seconds(10);

// Comparing the whole set of names makes a surplus field fail a test just as a missing one does.
std::set<std::string> keysOf(const Json& data) {
    std::set<std::string> keys;
    for (const auto& [key, value] : data.items())
        keys.insert(key);
    return keys;
}

// Sets up both ends of the exchange. The phone's handler writes through phoneDb; the application's
// handler listens on appDb and feeds the manager. Tests send with send(), wait with outcome() and
// then check the shared events list, which holds handler calls and acknowledgements in the order
// they happened.
class RemoteCommandsTest : public ::testing::Test {
protected:
    // Stores the show whose collaborator list decides who may send commands. Listening is left to
    // each test, so that commands can be put in place before the manager starts.
    void SetUp() override {
        const double now = wall();
        auto member = [&](CollaboratorRole role, CollaboratorStatus status) {
            return Collaborator{role, status, now, std::nullopt, std::nullopt};
        };
        // The four members cover the cases of the sender check: owner and editor may control the
        // show, the viewer has accepted but lacks the role, and the invitee has the role but has
        // not accepted. "stranger", used by one test, is deliberately not in the list.
        FirestoreShow show(std::nullopt, "Gig", false, "owner",
                           {{"owner", member(CollaboratorRole::owner, CollaboratorStatus::accepted)},
                            {"editor", member(CollaboratorRole::editor, CollaboratorStatus::accepted)},
                            {"viewer", member(CollaboratorRole::viewer, CollaboratorStatus::accepted)},
                            {"invitee", member(CollaboratorRole::editor, CollaboratorStatus::pending)}},
                           now, std::nullopt, std::nullopt, 2);
        // The helper returns an error if there was one, so false means the write succeeded.
        ASSERT_FALSE(testing::setAndWait(*phoneDb, FirestorePath::showDocument("S1"), encodeDocument(show)));
        // outcome() waits on the finished list. The prefix in events keeps acknowledgements apart
        // from handler calls, which handlerCalls() counts.
        QObject::connect(&manager, &FirebaseCommandManager::commandFinished, [this](const std::string& id, CommandStatus) {
            finished.push_back(id);
            events.push_back("finished:" + id);
        });
        handler->onError = [this](const std::string& operation, const DocumentDatabaseError& e) {
            writeErrors.push_back(operation + ": " + e.message);
        };
    }

    double wall() const { return kWallStart + scheduler->manualClock().now(); }

    // Sends from the phone's side and blocks until the write is confirmed, then returns the new
    // document's identifier. The payload may be a typed one or raw JSON. A failed or late write is
    // reported as a test failure and gives an empty identifier.
    template <typename Payload>
    std::string send(CommandType type, const Payload& payload, const std::string& createdBy = "editor") {
        std::optional<DocumentResult<std::string>> result;
        phone->sendCommand(type, payload, "S1", createdBy, "phone-1",
                           [&](DocumentResult<std::string> r) { result.emplace(std::move(r)); });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, kWait));
        EXPECT_TRUE(result && result->ok());
        return result && result->ok() ? result->value() : std::string();
    }

    // Reads through the phone's connection, so a result written by the application must have
    // reached the shared file to be seen.
    DocumentSnapshot document(const std::string& id) {
        return testing::getAndWait(*phoneDb, FirestorePath::showDocument("S1", "commands", id));
    }

    // Waits until the manager acknowledged the command, then reads it from the phone's side.
    FirestoreCommand outcome(const std::string& id) {
        // Looks in the list of finished commands rather than waiting for a new signal, so a
        // command that ended before this call returns at once. It needs a listening manager;
        // without one it runs into the time limit.
        EXPECT_TRUE(waitUntil([&] { return std::count(finished.begin(), finished.end(), id) > 0; }, kWait)) << id;
        return document(id).decode<FirestoreCommand>();
    }

    // Installs handlers that only note their call. An empty Failure means success, and a text
    // becomes the command's error. Tests call this before startListening, so that waiting commands
    // find their handlers in place.
    void installRecordingHandlers() {
        auto record = [this](std::string name) {
            // The name is captured by value because the outer call has returned by the time the
            // handler runs.
            return [this, name] {
                events.push_back("handler:" + name);
                return Failure{};
            };
        };
        manager.onBlackout = record("blackout");
        manager.onCueGo = record("cueGo");
        manager.onCueBack = record("cueBack");
        manager.onSceneStop = record("sceneStop");
        manager.onCueJump = [this](std::int64_t index) -> Failure {
            events.push_back("handler:cueJump");
            // Accepts jumps up to index 2, so the jump to 5 in the first test is refused.
            if (index > 2)
                return "Cue index out of range";
            return std::nullopt;
        };
        manager.onDirectCommand = [this](LightingActionType, const std::vector<std::string>&, std::optional<RGBColor>,
                                         std::optional<float>, std::optional<std::int64_t>) -> Failure {
            events.push_back("handler:directCommand");
            return std::nullopt;
        };
        manager.onSceneRecall = [this](const std::string& sceneId, std::optional<std::int64_t>) -> Failure {
            events.push_back("handler:sceneRecall");
            return "Scene not found: " + sceneId;
        };
    }

    int handlerCalls() const {
        // A search from the end limited to position 0 matches only at the start of the text, which
        // makes this a prefix test.
        return int(std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("handler:", 0) == 0; }));
    }

    // The order of these members matters, since each is built from earlier ones: the file, then
    // both connections, the scheduler, the clock, the two handlers and last the manager. The clock
    // reads the scheduler at each call, so both handlers follow the same manual time.
    QString file = testing::newDocumentFile();
    std::shared_ptr<EmbeddedDocumentDatabase> appDb = testing::openDocumentFile(file, 10);
    std::shared_ptr<EmbeddedDocumentDatabase> phoneDb = testing::openDocumentFile(file, 10);
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    CommandSyncHandler::WallClock clock = [this] { return wall(); };
    std::shared_ptr<CommandSyncHandler> handler = std::make_shared<CommandSyncHandler>(appDb, clock);
    std::shared_ptr<CommandSyncHandler> phone = std::make_shared<CommandSyncHandler>(phoneDb, clock);
    FirebaseCommandManager manager{handler, scheduler};
    std::vector<std::string> finished;
    std::vector<std::string> events;
    std::vector<std::string> writeErrors;
};

TEST_F(RemoteCommandsTest, CommandsMoveFromPendingToCompletedOrFailedWithExactlyTheirFields) {
    installRecordingHandlers();
    const std::string go = send(CommandType::cueGo, EmptyCommandPayload{});
    // Nothing listens yet, so the command must still be untouched, with neither processing times
    // nor an error.
    const auto pending = document(go);
    EXPECT_EQ(pending.data.at("status"), "pending");
    EXPECT_EQ(keysOf(pending.data), (std::set<std::string>{"type", "status", "createdAt", "createdBy",
                                                           "createdByDevice", "payloadData"}));

    manager.startListening("S1");
    const auto completed = outcome(go);
    EXPECT_EQ(completed.status, CommandStatus::completed);
    EXPECT_EQ(keysOf(document(go).data), (std::set<std::string>{"type", "status", "createdAt", "createdBy",
                                                                "createdByDevice", "payloadData", "processedAt",
                                                                "completedAt"}));
    // The manual clock never advances in this test, so both times equal the current wall time
    // exactly.
    EXPECT_EQ(completed.processedAt, wall());
    EXPECT_EQ(completed.completedAt, wall());
    EXPECT_EQ(completed.createdBy, "editor");
    EXPECT_EQ(completed.createdByDevice, "phone-1");

    const std::string jump = send(CommandType::cueJump, CueJumpPayload{5});
    const auto outOfRange = outcome(jump);
    EXPECT_EQ(outOfRange.status, CommandStatus::failed);
    EXPECT_EQ(outOfRange.error, "Cue index out of range") << "a handler's failure is not reported as success";

    // 256 is one more than a byte can hold. The payload is sent as raw JSON so that the bad value
    // reaches the manager and is refused there, on decoding.
    const Json badColour = {{"action", "setColor"}, {"fixtureIds", {"all"}}, {"colorR", 256}};
    std::string decoderText;
    try {
        (void)badColour.get<DirectCommandPayload>();
    } catch (const std::exception& e) {
        decoderText = e.what();
    }
    // The expected error is taken from the decoder itself, so the test does not depend on its
    // wording, but an empty text would make the comparison below worthless.
    ASSERT_FALSE(decoderText.empty());
    const std::string direct = send(CommandType::directCommand, badColour);
    const auto badPayload = outcome(direct);
    EXPECT_EQ(badPayload.status, CommandStatus::failed);
    EXPECT_EQ(badPayload.error, decoderText);
    EXPECT_EQ(keysOf(document(direct).data).count("error"), 1u);

    const std::string voice = send(CommandType::voiceCommand, VoiceCommandPayload{"lights up", 0.9f});
    const auto unsupported = outcome(voice);
    EXPECT_EQ(unsupported.status, CommandStatus::failed);
    EXPECT_EQ(unsupported.error, "Unsupported command type: voiceCommand");

    // The direct and the voice command have an acknowledgement but no handler entry: both failed
    // before any handler was called. The jump has both, as its handler ran and returned the error.
    EXPECT_EQ(events, (std::vector<std::string>{"handler:cueGo", "finished:" + go, "handler:cueJump",
                                                "finished:" + jump, "finished:" + direct, "finished:" + voice}));
    EXPECT_EQ(manager.processingError(), "Unsupported command type: voiceCommand");
    EXPECT_EQ(manager.pendingCommandCount(), 0);
    EXPECT_EQ(manager.processingCommandCount(), 0);
    EXPECT_TRUE(writeErrors.empty());
}

TEST_F(RemoteCommandsTest, RefusedSendersAndExpiredCommandsFailWithoutRunningAHandler) {
    installRecordingHandlers();
    testing::LogCapture log;
    const std::string viewer = send(CommandType::blackout, EmptyCommandPayload{}, "viewer");
    const std::string stranger = send(CommandType::blackout, EmptyCommandPayload{}, "stranger");
    const std::string invitee = send(CommandType::blackout, EmptyCommandPayload{}, "invitee");
    // An hour-old command left pending while no application listened, next to a fresh one.
    auto old = FirestoreCommand::make(CommandType::blackout, EmptyCommandPayload{}, "owner", "phone-1",
                                      wall() - FirebaseCommandManager::kExpiryAge - 1);
    // Written as a document rather than through send(), so that its creation time can be set one
    // second past the expiry age. The sender is the owner, which leaves age as the only reason to
    // refuse it.
    ASSERT_FALSE(testing::setAndWait(*phoneDb, FirestorePath::showDocument("S1", "commands", "old"),
                                     encodeDocument(old)));
    const std::string fresh = send(CommandType::blackout, EmptyCommandPayload{}, "owner");

    // All five commands are already waiting at this point, so the manager meets them as a backlog.
    manager.startListening("S1");
    for (const auto& id : {viewer, stranger, invitee}) {
        const auto command = outcome(id);
        EXPECT_EQ(command.status, CommandStatus::failed);
        EXPECT_EQ(command.error, "Sender is not allowed to control this show");
    }
    const auto expired = outcome("old");
    EXPECT_EQ(expired.status, CommandStatus::failed);
    EXPECT_EQ(expired.error, "Command expired before it was processed");
    EXPECT_EQ(outcome(fresh).status, CommandStatus::completed);
    EXPECT_EQ(handlerCalls(), 1) << "only the owner's fresh command ran";
    // Three refused senders and one expired command make four logged errors.
    EXPECT_EQ(log.count("com.velumbra.CommandManager", "Error processing command: "), 4);
    EXPECT_EQ(manager.pendingCommandCount(), 0);
    EXPECT_EQ(manager.processingCommandCount(), 0);
}

TEST_F(RemoteCommandsTest, GoThenBackRunOneAfterTheOtherInArrivalOrder) {
    installRecordingHandlers();
    manager.startListening("S1");
    // Both land in one delivery, ordered by identifier.
    bool written = false;
    const Json goData = encodeDocument(FirestoreCommand::make(CommandType::cueGo, EmptyCommandPayload{}, "editor", "p", wall()));
    const Json backData =
        encodeDocument(FirestoreCommand::make(CommandType::cueBack, EmptyCommandPayload{}, "editor", "p", wall()));
    // One transaction makes both commands visible together. Two separate writes could be delivered
    // one by one, and the order would then prove nothing about commands that arrive at once.
    phoneDb->runTransaction(
        [goData, backData](Transaction& t) -> DocumentResult<Json> {
            t.setData(FirestorePath::showDocument("S1", "commands", "c1-go"), goData);
            t.setData(FirestorePath::showDocument("S1", "commands", "c2-back"), backData);
            return Json();
        },
        [&](DocumentResult<Json>) { written = true; });
    ASSERT_TRUE(waitUntil([&] { return written; }, kWait));
    // Only the wait matters here; once the second command is acknowledged, the list of events is
    // complete.
    outcome("c2-back");
    // The first acknowledgement comes before the second handler call, so the commands do not
    // overlap: "back" starts only when "go" is done.
    EXPECT_EQ(events, (std::vector<std::string>{"handler:cueGo", "finished:c1-go", "handler:cueBack",
                                                "finished:c2-back"}));
    EXPECT_EQ(manager.pendingCommandCount(), 0);
    EXPECT_EQ(manager.processingCommandCount(), 0);
    ASSERT_TRUE(manager.lastCommandProcessed());
    EXPECT_FALSE(manager.processingError());
}

TEST_F(RemoteCommandsTest, CleanupDeletesAndFailsExactlyTheCommandsPastTheirAges) {
    manager.startListening("S1");
    // The manager books its first cleanup when it starts listening, so this is the wall time at
    // which that run will happen. The ages below are counted back from it.
    const double cleanupAt = wall() + FirebaseCommandManager::kCleanupInterval;
    // Stores a command in a chosen state. Each was created 7200 seconds before the cleanup, so
    // differences in the outcome come from the status and the two later times.
    auto put = [&](const std::string& id, CommandStatus status, std::optional<double> processedAt,
                   std::optional<double> completedAt) {
        FirestoreCommand command(std::nullopt, CommandType::blackout, status, cleanupAt - 7200, processedAt,
                                 completedAt, "editor", "p", QByteArray(), std::nullopt);
        ASSERT_FALSE(testing::setAndWait(*phoneDb, FirestorePath::showDocument("S1", "commands", id),
                                         encodeDocument(command)));
    };
    // The cases sit on both sides of the limits. Finished commands go at 3601 and 3602 seconds
    // after completion but stay at 3599, even though that one was picked up 3600 seconds before. A
    // command in processing is failed after 301 seconds and left alone after 299.
    put("done-old", CommandStatus::completed, cleanupAt - 3700, cleanupAt - 3601);
    put("failed-old", CommandStatus::failed, cleanupAt - 3700, cleanupAt - 3602);
    put("done-recent", CommandStatus::completed, cleanupAt - 3600, cleanupAt - 3599);
    put("stuck", CommandStatus::processing, cleanupAt - 301, std::nullopt);
    put("busy", CommandStatus::processing, cleanupAt - 299, std::nullopt);

    // One second before the run is due, all five documents must still be there.
    scheduler->advance(FirebaseCommandManager::kCleanupInterval - 1);
    EXPECT_EQ(testing::queryAndWait(*phoneDb, Query(FirestorePath::showCollection("S1", "commands"))).size(), 5u);
    scheduler->advance(1);
    // The cleanup works through the database and may outlast advance(). The run that fired is no
    // longer pending, so a count of one means the next is booked and the result can be read.
    ASSERT_TRUE(waitUntil([&] { return scheduler->pendingCount() == 1; }, kWait)) << "the next run is booked";

    std::map<std::string, FirestoreCommand> left;
    for (const auto& snapshot : testing::queryAndWait(*phoneDb, Query(FirestorePath::showCollection("S1", "commands"))))
        left[snapshot.documentId()] = snapshot.decode<FirestoreCommand>();
    EXPECT_EQ(left.size(), 3u);
    EXPECT_EQ(left.count("done-recent"), 1u);
    EXPECT_EQ(left.at("busy").status, CommandStatus::processing);
    EXPECT_EQ(left.at("stuck").status, CommandStatus::failed);
    EXPECT_EQ(left.at("stuck").error, "Command timed out - computer may have crashed while processing");
    // A timed-out command is closed with the time of the cleanup, not with the time it was picked
    // up.
    EXPECT_EQ(left.at("stuck").completedAt, cleanupAt);
    EXPECT_TRUE(writeErrors.empty());

    manager.stopListening();
    // Stopping also cancels the booked cleanup; otherwise one task would remain.
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

TEST_F(RemoteCommandsTest, ServesOneShowUntilStopped) {
    installRecordingHandlers();
    manager.startListening("S1");
    // A second start while a show is being served is ignored, so the commands of "S1" are still
    // carried out afterwards.
    manager.startListening("S2");
    EXPECT_EQ(manager.currentShowId(), "S1");
    EXPECT_EQ(outcome(send(CommandType::cueGo, EmptyCommandPayload{})).status, CommandStatus::completed);

    manager.stopListening();
    int received = 0;
    // Stopping the manager does not stop the handler, so the test listens to the handler directly.
    // The signal proves that the later command did arrive, and its pending status is then due to
    // the stopped manager, not to slow delivery.
    QObject::connect(handler.get(), &CommandSyncHandler::commandReceived, [&](const FirestoreCommand&) { ++received; });
    const std::string later = send(CommandType::cueGo, EmptyCommandPayload{});
    ASSERT_TRUE(waitUntil([&] { return received == 1; }, kWait)) << "the handler still listens";
    handler->stopListening();
    EXPECT_EQ(document(later).data.at("status"), "pending");
    // The single call is the one from before the stop.
    EXPECT_EQ(handlerCalls(), 1);
}

TEST_F(RemoteCommandsTest, UndecodableCommandsAreLoggedAndStayPending) {
    installRecordingHandlers();
    testing::LogCapture log;
    Json fields = encodeDocument(FirestoreCommand::make(CommandType::cueGo, EmptyCommandPayload{}, "editor", "p", wall()));
    // Leaves out one required field, so the document exists but cannot be read as a command.
    fields.erase("createdByDevice");
    ASSERT_FALSE(testing::setAndWait(*phoneDb, FirestorePath::showDocument("S1", "commands", "broken"), fields));
    manager.startListening("S1");
    // The good command is sent after the broken one, so its completion shows that an unreadable
    // document does not hold up the rest.
    EXPECT_EQ(outcome(send(CommandType::cueGo, EmptyCommandPayload{})).status, CommandStatus::completed);
    EXPECT_EQ(log.count("com.velumbra.CommandSyncHandler", "Failed to decode FirestoreCommand: "), 1);
    EXPECT_EQ(document("broken").data.at("status"), "pending");
    EXPECT_EQ(handlerCalls(), 1);
}

// The handlers as the application installs them, on a real DMX state manager.
TEST_F(RemoteCommandsTest, HandlersDriveARealDMXStateManager) {
    DMXStateManager dmx(nullptr, nullptr, nullptr, std::make_shared<ManualClock>(1.0));
    // The fixtures start at channels 1, 5 and 9. The last argument disables the third, which must
    // therefore stay dark when all are addressed.
    PatchedFixture first("A", "A", "rgbd", 1, 1), second("B", "B", "rgbd", 5, 1), off("C", "C", "rgbd", 9, 1, false);
    const std::vector<PatchedFixture*> fixtures{&first, &second, &off};
    const std::map<std::string, FixtureProfile> profiles{{"rgbd", testing::rgbdPar()}};
    // The handler toggles instead of switching on, which is why the same command sent twice first
    // starts and then ends the blackout.
    manager.onBlackout = [&]() -> Failure {
        dmx.toggleBlackout();
        return std::nullopt;
    };
    manager.onDirectCommand = [&](LightingActionType action, const std::vector<std::string>& ids,
                                  std::optional<RGBColor> color, std::optional<float> intensity,
                                  std::optional<std::int64_t> transitionMs) -> Failure {
        // A missing or zero duration means an instant change: 0 gives an instant transition of 0
        // ms, 250 a custom one of 250 ms.
        const bool timed = transitionMs && *transitionMs >= 1;
        dmx.applyLightingAction({action, ids, color, intensity, timed ? TransitionType::custom : TransitionType::instant,
                                 static_cast<int>(transitionMs.value_or(0))},
                                fixtures, profiles, {});
        return std::nullopt;
    };
    manager.startListening("S1");

    EXPECT_EQ(outcome(send(CommandType::blackout, EmptyCommandPayload{})).status, CommandStatus::completed);
    EXPECT_TRUE(dmx.isBlackout());
    EXPECT_EQ(outcome(send(CommandType::blackout, EmptyCommandPayload{})).status, CommandStatus::completed);
    EXPECT_FALSE(dmx.isBlackout()) << "a blackout command ends a blackout";

    // The colour command carries no intensity, so the value from before is kept to show that it
    // was not touched.
    const float intensityBefore = dmx.globalIntensity();
    const DirectCommandPayload red(LightingActionType::setColor, {"all"}, RGBColor{255, 0, 0}, std::nullopt,
                                   std::nullopt);
    EXPECT_EQ(outcome(send(CommandType::directCommand, red)).status, CommandStatus::completed);
    // Red, green and blue sit on the first three channels of each fixture, so full red puts 255 on
    // channels 1 and 5 and 0 on 2, 3, 6 and 7.
    for (int start : {1, 5}) {
        EXPECT_EQ(dmx.dmxEngine().getChannel(start, 0), 255) << start;
        EXPECT_EQ(dmx.dmxEngine().getChannel(start + 1, 0), 0) << start;
        EXPECT_EQ(dmx.dmxEngine().getChannel(start + 2, 0), 0) << start;
    }
    EXPECT_EQ(dmx.dmxEngine().getChannel(9, 0), 0) << "disabled fixtures are left alone";
    EXPECT_EQ(dmx.globalColor(), (RGBColor{255, 0, 0}));
    EXPECT_EQ(dmx.globalIntensity(), intensityBefore);
}

}  // namespace remote_commands_test
}  // namespace velumbra
