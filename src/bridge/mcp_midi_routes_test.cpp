// The MIDI routes over a real bridge server and a real application state whose show's mapping
// document lives in a real document file: injected events, learning, and mapping removal.

#include "bridge/mcp_app_state_services.h"
#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_test_support.h"
#include "inputs/midi_mapping_store.h"
#include "platform/sqlite.h"
#include "state/testing/rig_fixture.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace mcp_midi_routes_test {

using testing::waitUntil;

// Posts to the MIDI routes over HTTP and checks the replies together with the state behind them.
// start() optionally publishes a show and waits for its mapping document, then registers the
// routes and opens the bridge; tests post through ok() or refused() and read back through
// midiState() and mappings(). Learning takes two requests: beginLearn arms an action, and a later
// simulateEvent that suits it supplies the trigger and stores a mapping. Loading and storing
// finish at their own time, so tests wait for them with this limit, which is an upper bound and
// not a fixed delay.
constexpr std::chrono::seconds kStoreDeadline{15};

class MidiRoutes : public testing::RigFixture {
protected:
    // `withShow`: a current show whose mapping document has been read.
    void start(bool withShow = true) {
        patch("par", 1);
        // Published before makeState(), so the show is already current when the state is built.
        if (withShow)
            shows->publish(CurrentShow{"show-1", "Show", std::nullopt});
        makeState();
        if (withShow) {
            // A failed ASSERT returns from start() alone, so after a timeout the rest of the setup
            // is skipped but the test body still runs.
            ASSERT_TRUE(waitUntil([&] { return state->midiMappingStore().hasLoaded(); }, kStoreDeadline));
        }
        MCPBridgeHandlers::registerMidiHandlers(routes);
        MCPBridgeHandlers::registerStateHandlers(routes, services);
        MCPBridgeHandlers::useAppState(services, *state);
        http = std::make_unique<testing::BridgeHttp>(*state, routes, scheduler);
    }
    // Returns the body so that callers can compare it. The status check is an EXPECT because
    // ASSERT macros do not work in a function that returns a value.
    Json ok(const std::string& path, const Json& body = Json::object()) {
        const auto reply = http->post(path, body);
        EXPECT_EQ(reply.status, 200) << path << " " << dumpJson(body) << " " << dumpJson(reply.body);
        return reply.body;
    }
    // Compares the complete body, so the error text must match exactly and no further key may
    // appear. The default 400 covers bad input and a missing show; mappings that could not be read
    // give 409.
    void refused(const std::string& path, const Json& body, const std::string& error, int status = 400) {
        const auto reply = http->post(path, body);
        EXPECT_EQ(reply.status, status) << path << " " << dumpJson(body).substr(0, 200);
        // The cut to 200 characters keeps a failure message readable, since one tested body is
        // almost 1 MiB long.
        EXPECT_EQ(reply.body, (Json{{"ok", false}, {"error", error}})) << path << " " << dumpJson(body).substr(0, 200);
    }
    Json midiState() { return http->get("/state/midi").body; }
    // This refers to the store's live list, so anything needed after an edit must be copied out
    // first.
    const std::vector<MIDIMapping>& mappings() { return state->midiMappingStore().mappings(); }

    MCPBridgeServices services;
    MCPRouteTable routes;
    // Declared last so that the server is destroyed before the routes and services set up for it.
    std::unique_ptr<testing::BridgeHttp> http;
};

TEST_F(MidiRoutes, SimulateEventChecksTheChannelThenTheTypeAndItsKeysInOrder) {
    start(false);
    struct Case {
        Json body;
        std::string error;
    };
    // As long as the request reader takes (1 MiB of body).
    const std::string huge((1 << 20) - 64, 'x');
    // A value of the wrong kind and a value out of range get different texts. The number
    // 9223372036854775808.0 is 2 to the power 63, one more than a signed 64-bit integer can hold,
    // so it counts as invalid, while 128 is a proper integer that is merely out of range. The huge
    // type leaves 64 bytes below 1 MiB for the JSON around it, and its error must echo it uncut.
    const std::vector<Case> cases = {
        {{{"channel", 1}}, "Missing or invalid 'type'"},
        {{{"type", 5}}, "Missing or invalid 'type'"},
        {{{"type", "noteOn"}, {"channel", 16}, {"note", 60}}, "'channel' out of range (0...15, got 16)"},
        {{{"type", "noteOn"}, {"channel", -1}, {"note", 60}}, "'channel' out of range (0...15, got -1)"},
        // The channel before the type.
        {{{"type", "sysex"}, {"channel", 20}}, "'channel' out of range (0...15, got 20)"},
        {{{"type", "NoteOn"}}, "Unknown MIDI event type 'NoteOn'"},
        {{{"type", huge}}, "Unknown MIDI event type '" + huge + "'"},
        {{{"type", "noteOn"}}, "Missing or invalid 'note'"},
        {{{"type", "noteOn"}, {"note", 9223372036854775808.0}}, "Missing or invalid 'note'"},
        {{{"type", "noteOn"}, {"note", 128}}, "'note' out of range (0...127, got 128)"},
        {{{"type", "noteOn"}, {"note", 1}, {"velocity", 200}}, "'velocity' out of range (0...127, got 200)"},
        {{{"type", "noteOff"}, {"note", "1"}}, "Missing or invalid 'note'"},
        {{{"type", "controlChange"}, {"controller", 7}}, "Missing or invalid 'value'"},
        {{{"type", "controlChange"}, {"value", 1}}, "Missing or invalid 'controller'"},
        {{{"type", "controlChange"}, {"controller", 7}, {"value", 128}}, "'value' out of range (0...127, got 128)"},
        {{{"type", "programChange"}, {"program", -3}}, "'program' out of range (0...127, got -3)"},
    };
    for (const auto& c : cases)
        refused("/midi/simulateEvent", c.body, c.error);
    // Refused events must not be recorded; the count of five further down relies on this too.
    EXPECT_EQ(midiState()["recentEvents"], Json::array());

    struct Good {
        Json body;
        std::string event;
    };
    // Event text counts channels from 1, so channel 15 reads "ch16" and an absent channel reads
    // "ch1". An absent velocity becomes 100, but an explicit 0 is kept.
    const std::vector<Good> good = {
        {{{"type", "noteOn"}, {"note", 60}}, "noteOn ch1 note60 vel100"},
        // A channel that is not a whole number counts as channel 0.
        {{{"type", "noteOn"}, {"note", 60}, {"channel", "3"}, {"velocity", 0}}, "noteOn ch1 note60 vel0"},
        {{{"type", "noteOff"}, {"note", 61}, {"channel", 2.5}}, "noteOff ch1 note61"},
        {{{"type", "controlChange"}, {"controller", 7}, {"value", 64}, {"channel", 15}}, "CC7 ch16 = 64"},
        {{{"type", "programChange"}, {"program", 5}, {"channel", 9}, {"source", "Desk"}}, "PC5 ch10"},
    };
    for (const auto& g : good)
        EXPECT_EQ(ok("/midi/simulateEvent", g.body), (Json{{"ok", true}, {"event", g.event}}));

    const Json recent = midiState()["recentEvents"];
    ASSERT_EQ(recent.size(), 5u);
    // The newest event comes first: index 0 is the last one sent, and index 4 is the first, which
    // named no source and so got the default "Simulated".
    EXPECT_EQ(recent[0]["event"], "PC5 ch10");
    EXPECT_EQ(recent[0]["source"], "Desk");
    EXPECT_EQ(recent[4]["source"], "Simulated");
    // Seconds since 1970.
    EXPECT_GT(recent[0]["timestamp"].get<double>(), 1.6e9);

    // Controllers 0 to 11 are sent, and the list keeps ten events. The five earlier ones and
    // controllers 0 and 1 drop out, leaving 11 at the front and 2 at the end.
    for (int i = 0; i < 12; ++i)
        ok("/midi/simulateEvent", {{"type", "controlChange"}, {"controller", i}, {"value", 1}});
    const Json capped = midiState()["recentEvents"];
    ASSERT_EQ(capped.size(), 10u);
    EXPECT_EQ(capped[0]["event"], "CC11 ch1 = 1");
    EXPECT_EQ(capped[9]["event"], "CC2 ch1 = 1");
}

TEST_F(MidiRoutes, ALearnedPadStoresAMappingWithItsBankAndThenTogglesBlackout) {
    start();
    refused("/midi/beginLearn", {{"label", "x"}}, "Missing or invalid 'action'");
    // A missing actionId, an actionId that is a number and a misspelt action name all end in the
    // same error text.
    for (const Json& body : {Json{{"action", "setVCSlider"}}, Json{{"action", "activateCueList"}, {"actionId", 3}},
                             Json{{"action", "jumpToCueIndex"}}, Json{{"action", "togglebackout"}}})
        refused("/midi/beginLearn", body,
                "Unknown/unsupported action '" + body["action"].get<std::string>() + "' (or missing actionId)");
    // A refused learn must leave nothing armed, or the next press would be captured.
    EXPECT_FALSE(state->midiManager().pendingActionBind());

    // The reply gives the action's display name, not the label from the request; the label appears
    // later in the stored mapping.
    EXPECT_EQ(ok("/midi/beginLearn", {{"action", "toggleBlackout"}, {"label", "Kill"}}),
              (Json{{"ok", true}, {"learning", true}, {"action", "Toggle Blackout"}}));
    // A velocity-0 note-on is no press: the learn stays armed.
    ok("/midi/simulateEvent", {{"type", "noteOn"}, {"note", 53}, {"channel", 9}, {"velocity", 0}, {"source", "MPD218 Port"}});
    EXPECT_TRUE(state->midiManager().pendingActionBind());
    // With no velocity given it defaults to 100, so this counts as a press and completes the
    // learn.
    ok("/midi/simulateEvent", {{"type", "noteOn"}, {"note", 53}, {"channel", 9}, {"source", "MPD218 Port"}});
    EXPECT_FALSE(state->midiManager().pendingActionBind());
    // The learn is disarmed by the time the reply arrives, but the mapping's arrival in the list
    // is waited for.
    ASSERT_TRUE(waitUntil([&] { return mappings().size() == 1; }, kStoreDeadline));

    const Json listed = midiState()["mappings"];
    ASSERT_EQ(listed.size(), 1u);
    // The device model follows from the event's source name: "MPD218 Port" gives "akai-mpd218" and
    // a bank, whereas the default source in the next test gives "generic" and none. The channel is
    // stored counting from 0, so 9 here is "ch10" in event text.
    EXPECT_EQ(listed[0], (Json{{"id", uuidText(mappings()[0].id)},
                               {"deviceModel", "akai-mpd218"},
                               {"actionKind", "toggleBlackout"},
                               {"actionLabel", "Toggle Blackout"},
                               {"label", "Kill"},
                               {"bank", 1},
                               {"triggerType", "note"},
                               {"channel", 9},
                               {"note", 53}}));

    // The same pad now runs the bound action, as a controller's press would.
    EXPECT_FALSE(state->dmxStateManager().isBlackout());
    // Blackout was still off just before this, so the press that completed the learn did not run
    // the action as well.
    ok("/midi/simulateEvent", {{"type", "noteOn"}, {"note", 53}, {"channel", 9}, {"source", "MPD218 Port"}});
    EXPECT_TRUE(state->dmxStateManager().isBlackout());
    EXPECT_EQ(midiState()["activeBank"], 1);
}

TEST_F(MidiRoutes, AValueActionIsBoundOnlyByAControlChangeAndCancelDisarms) {
    start();
    EXPECT_EQ(ok("/midi/beginLearn", {{"action", "setVCSlider"}, {"actionId", "w1"}})["action"], "Console Slider");
    // A second beginLearn replaces the first, so only the intensity action is pending from here
    // on.
    EXPECT_EQ(ok("/midi/beginLearn", {{"action", "setGlobalIntensity"}})["action"], "Global Intensity");
    ok("/midi/simulateEvent", {{"type", "noteOn"}, {"note", 36}});
    // Fatal because the next line dereferences the pending bind. The note-on before it must
    // neither bind a value action nor disarm it.
    ASSERT_TRUE(state->midiManager().pendingActionBind());
    EXPECT_EQ(state->midiManager().pendingActionBind()->action, MIDIMappingAction::globalIntensity());
    ok("/midi/simulateEvent", {{"type", "controlChange"}, {"controller", 74}, {"value", 10}});
    ASSERT_TRUE(waitUntil([&] { return mappings().size() == 1; }, kStoreDeadline));
    const Json listed = midiState()["mappings"][0];
    EXPECT_EQ(listed["triggerType"], "controlChange");
    EXPECT_EQ(listed["controller"], 74);
    EXPECT_EQ(listed["deviceModel"], "generic");
    // An absent label is listed as null, while an absent bank has no key at all.
    EXPECT_EQ(listed["label"], nullptr);
    EXPECT_FALSE(listed.contains("bank"));

    ok("/midi/beginLearn", {{"action", "goNextCue"}});
    EXPECT_EQ(ok("/midi/cancelLearn"), (Json{{"ok", true}, {"learning", false}}));
    EXPECT_FALSE(state->midiManager().pendingActionBind());
    ok("/midi/simulateEvent", {{"type", "noteOn"}, {"note", 40}});
    // Nothing is expected to happen, so there is no condition to wait for; settle() comes first so
    // that the count is not read too early.
    settle();
    EXPECT_EQ(mappings().size(), 1u);
}

TEST_F(MidiRoutes, RemoveAndClearReportTheStoresOutcome) {
    start();
    ok("/midi/beginLearn", {{"action", "activateSceneConfig"}, {"actionId", "prog-1"}});
    ok("/midi/simulateEvent", {{"type", "noteOn"}, {"note", 36}});
    ASSERT_TRUE(waitUntil([&] { return mappings().size() == 1; }, kStoreDeadline));
    EXPECT_EQ(midiState()["mappings"][0]["targetId"], "prog-1");
    // Copied out now, because the list entry it comes from disappears with the removal.
    const std::string id = uuidText(mappings()[0].id);

    refused("/midi/removeMapping", Json::object(), "Missing or invalid 'id'");
    // Only the plain form is accepted: braces, which QUuid itself would read, are refused, and so
    // is a trailing space.
    for (const std::string& bad : {std::string("../x"), "{" + id + "}", std::string(""), id + " "})
        refused("/midi/removeMapping", {{"id", bad}}, "Invalid mapping id");
    EXPECT_EQ(mappings().size(), 1u);

    const std::string unknown = uuidText(QUuid::createUuid());
    // Removing an id that is well formed but not in the list succeeds and changes nothing, so a
    // repeated removal does no harm. "removed" echoes the request and does not prove that a
    // mapping existed.
    EXPECT_EQ(ok("/midi/removeMapping", {{"id", unknown}}), (Json{{"ok", true}, {"removed", unknown}}));
    EXPECT_EQ(mappings().size(), 1u);
    const std::string lower = QString::fromStdString(id).toLower().toStdString();
    // A lower-case id finds its mapping too, and the reply repeats the spelling that was sent.
    EXPECT_EQ(ok("/midi/removeMapping", {{"id", lower}}), (Json{{"ok", true}, {"removed", lower}}));
    // Checked without waiting: the list must already be empty when the reply arrives.
    EXPECT_TRUE(mappings().empty());

    ok("/midi/beginLearn", {{"action", "goNextCue"}});
    ok("/midi/simulateEvent", {{"type", "noteOn"}, {"note", 37}});
    ASSERT_TRUE(waitUntil([&] { return mappings().size() == 1; }, kStoreDeadline));
    EXPECT_EQ(ok("/midi/clearMappings"), (Json{{"ok", true}, {"cleared", true}}));
    EXPECT_TRUE(mappings().empty());
    EXPECT_EQ(midiState()["mappings"], Json::array());
}

// A press that completes a learn is answered once its mapping is in the show's document file;
// one whose write the file's lock refuses is answered with the store's error, which the MIDI
// state shows.
TEST_F(MidiRoutes, APressThatCompletesALearnIsAnsweredOnceItsMappingIsWritten) {
    start();
    // Opens its own connection on each call, so it sees only what has been committed to the file,
    // not what the store holds in memory. A missing row makes step() false and counts as not
    // found.
    const auto inFile = [&](const std::string& label) {
        SqliteDatabase file(documentFile);
        auto read = file.prepare("SELECT fields FROM documents WHERE path = ?1");
        read.bind(1, MIDIMappingStore::documentPath("show-1").toString());
        return read.step() && read.blob(0).contains(label.c_str());
    };
    ok("/midi/beginLearn", {{"action", "toggleBlackout"}, {"label", "Kept at once"}});
    EXPECT_EQ(ok("/midi/simulateEvent", {{"type", "noteOn"}, {"note", 36}}),
              (Json{{"ok", true}, {"event", "noteOn ch1 note36 vel100"}}));
    // Deliberately without waitUntil: the reply itself promises that the mapping is written, and
    // waiting would hide a reply sent too early.
    EXPECT_TRUE(inFile("Kept at once"));

    ok("/midi/beginLearn", {{"action", "goNextCue"}, {"label", "Locked out"}});
    {
        SqliteDatabase elsewhere(documentFile);
        // An exclusive transaction on a second connection stops other connections from writing, so
        // the store's save fails while this request runs.
        elsewhere.exec("BEGIN EXCLUSIVE");
        const auto reply = http->post("/midi/simulateEvent", {{"type", "noteOn"}, {"note", 37}});
        // Released before the checks, so that a fatal failure cannot skip it and the later reads
        // meet an unlocked file.
        elsewhere.exec("ROLLBACK");
        EXPECT_EQ(reply.status, 500) << dumpJson(reply.body);
        const auto error = state->midiMappingStore().lastError();
        ASSERT_TRUE(error);
        // Only the prefix is fixed here; the reply and the MIDI state must then repeat the store's
        // complete text.
        EXPECT_EQ(error->rfind("Failed to save mappings: ", 0), 0u) << *error;
        EXPECT_EQ(reply.body, (Json{{"ok", false}, {"error", *error}}));
        EXPECT_EQ(midiState()["mappingsError"], *error);
    }
    EXPECT_FALSE(inFile("Locked out"));
    // The mapping that could not be written must not stay in the list either, so only the first
    // one remains.
    EXPECT_EQ(mappings().size(), 1u);
}

// A quit while the write of a learnt mapping runs: the bridge answers at once that it may not have
// been kept (not at its handler timeout), while the state it reads is still whole.
TEST_F(MidiRoutes, ALearnWhoseWriteRunsAtQuitIsAnsweredAtOnce) {
    start();
    ok("/midi/beginLearn", {{"action", "toggleBlackout"}});
    // http->post() returns only with a reply, but this test has to destroy the state while the
    // request is open, so it sends the request over a raw connection.
    testing::RawClient client(http->port());
    const std::string body = R"({"type":"noteOn","note":40})";
    client.send("POST /midi/simulateEvent HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Velumbra-Secret: routes-secret\r\n"
                "Content-Type: application/json\r\nContent-Length: "
                + std::to_string(body.size()) + "\r\n\r\n" + body);
    // The mapping shows up in the list before its reply is due, which marks the moment when the
    // write may still be running.
    ASSERT_TRUE(waitUntil([&] { return mappings().size() == 1; }, kStoreDeadline));
    // The write can also finish before the quit, so this notes whether any reply bytes came in
    // first. Either outcome is valid, and the branch below picks the matching expectation.
    const bool answeredBefore = client.pump() || !client.received().empty();
    // Destroying the state plays the quit. The bridge was built on it and is still alive, so the
    // open request has to be answered during this call.
    state.reset();
    ASSERT_TRUE(client.readUntilClosed(std::chrono::milliseconds(10000)));
    if (answeredBefore) {
        EXPECT_EQ(client.statusLine(), "HTTP/1.1 200 OK");
        return;
    }
    EXPECT_EQ(client.statusLine(), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(parseJson(client.body()), (Json{{"ok", false}, {"error", MIDIMappingStore::quitBeforeSavedMessage}}));
}

TEST_F(MidiRoutes, WithoutAShowMappingEditsFailWithTheStoresText) {
    start(false);
    // Refused with the default status 400, unlike mappings that could not be read, which give 409.
    refused("/midi/clearMappings", Json::object(), MIDIMappingStore::noShowMessage);
    refused("/midi/removeMapping", {{"id", uuidText(QUuid::createUuid())}}, MIDIMappingStore::noShowMessage);
    // What a learn captured would be refused the same way: nothing is armed.
    refused("/midi/beginLearn", {{"action", "goNextCue"}}, MIDIMappingStore::noShowMessage);
    EXPECT_FALSE(state->midiManager().pendingActionBind());
    EXPECT_EQ(midiState()["mappingsError"], MIDIMappingStore::noShowMessage);
}

// A show whose mapping document does not decode: an event's action is dropped, a learn and
// every edit are refused with the store's error (409), which the MIDI state shows until a
// document that reads arrives.
TEST_F(MidiRoutes, AnEventOverMappingsThatCouldNotBeReadIsRefusedWithTheStoresError) {
    bool written = false;
    // The number 7 stands where the document needs its mappings, so decoding fails. It is written
    // before the state exists, so it is the first document the store reads.
    database->setData(MIDIMappingStore::documentPath("show-1"), Json{{"mappings", 7}},
                      [&](const std::optional<DocumentDatabaseError>&) { written = true; });
    ASSERT_TRUE(waitUntil([&] { return written; }));
    // The setup is spelled out here because start() waits for hasLoaded(), while this test has to
    // wait for readFailed().
    patch("par", 1);
    shows->publish(CurrentShow{"show-1", "Show", std::nullopt});
    makeState();
    ASSERT_TRUE(waitUntil([&] { return state->midiMappingStore().readFailed(); }, kStoreDeadline));
    MCPBridgeHandlers::registerMidiHandlers(routes);
    MCPBridgeHandlers::useAppState(services, *state);
    http = std::make_unique<testing::BridgeHttp>(*state, routes, scheduler);
    // Copied by value, because the store's own error is cleared once a readable document arrives.
    const auto error = *state->midiMappingStore().lastError();
    EXPECT_EQ(error.rfind("Failed to decode mappings: ", 0), 0u) << error;
    refused("/midi/simulateEvent", {{"type", "noteOn"}, {"note", 36}}, error, 409);
    // The event's action must not be queued, or it would run late, once the document becomes
    // readable.
    EXPECT_FALSE(state->midiMappingStore().hasActionsAwaitingLoad());
    refused("/midi/beginLearn", {{"action", "toggleBlackout"}}, error, 409);
    EXPECT_FALSE(state->midiManager().pendingActionBind());
    refused("/midi/clearMappings", Json::object(), error, 409);
    refused("/midi/removeMapping", {{"id", uuidText(QUuid::createUuid())}}, error, 409);
    EXPECT_EQ(midiState()["mappingsError"], error);

    // Reset because the second write reports through the same flag, and the old true would end the
    // wait below too soon.
    written = false;
    // A valid document without mappings at the same path lets the running store recover; the state
    // is not built again.
    database->setData(MIDIMappingStore::documentPath("show-1"), encodeMIDIMappingsDocument(MIDIMappingsDocument{{}, Timestamp{1, 0}, std::nullopt}),
                      [&](const std::optional<DocumentDatabaseError>&) { written = true; });
    ASSERT_TRUE(waitUntil([&] { return written && state->midiMappingStore().hasLoaded(); }, kStoreDeadline));
    EXPECT_EQ(midiState()["mappingsError"], nullptr);
    ok("/midi/beginLearn", {{"action", "toggleBlackout"}});
    ok("/midi/simulateEvent", {{"type", "noteOn"}, {"note", 36}});
    EXPECT_TRUE(waitUntil([&] { return mappings().size() == 1; }, kStoreDeadline));
}

TEST_F(MidiRoutes, StartWithoutAMIDISystemStaysOffAndShowsTheError) {
    // Set before start(), because makeState() is called in there and builds the state from these
    // services.
    adjustServices = [](AppStateServices& app) {
        app.midi.createClient = [](int& status) -> std::unique_ptr<MIDIInputClient> {
            status = -50;
            return nullptr;
        };
    };
    start(false);
    // A failed start still answers 200 with ok true; the failure shows only in isListening and
    // lastError.
    EXPECT_EQ(ok("/midi/start"), (Json{{"ok", true}, {"isListening", false}}));
    const Json midi = midiState();
    EXPECT_EQ(midi["isListening"], false);
    // The number is the status that the client factory above put out, passed on in the text.
    EXPECT_EQ(midi["lastError"], "MIDIClientCreate failed: -50");
    EXPECT_EQ(midi["devices"], Json::array());
    // Stopping without ever having listened is accepted as well.
    EXPECT_EQ(ok("/midi/stop"), (Json{{"ok", true}, {"isListening", false}}));
}

TEST_F(MidiRoutes, StartListensOnTheMIDISystemAndStopEnds) {
    start(false);
    EXPECT_EQ(midiState()["lastError"], nullptr);
    EXPECT_EQ(http->get("/state/connections").body["midi"], (Json{{"listening", false}, {"deviceCount", 0}}));
    EXPECT_EQ(ok("/midi/start"), (Json{{"ok", true}, {"isListening", true}}));
    // A second start while listening gives the same answer and no error.
    EXPECT_EQ(ok("/midi/start"), (Json{{"ok", true}, {"isListening", true}}));
    // Listening does not depend on a device: the count is 0 here and the state is still reported
    // as on.
    EXPECT_EQ(http->get("/state/connections").body["midi"], (Json{{"listening", true}, {"deviceCount", 0}}));
    EXPECT_EQ(ok("/midi/stop"), (Json{{"ok", true}, {"isListening", false}}));
    EXPECT_EQ(http->get("/state/connections").body["midi"], (Json{{"listening", false}, {"deviceCount", 0}}));
}

}  // namespace mcp_midi_routes_test
}  // namespace velumbra
