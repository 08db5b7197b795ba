// The scene-program sync over a real document file: what the listeners publish, the legacy
// and date-format rules, the writes, and two connections to one file.

#include "cloud/sync/scene_config_sync_manager.h"
#include "cloud/model/firestore_path.h"
#include "cloud/model/scene_program_records.h"
#include "cloud/model/testing/document_file.h"
#include "log_capture.h"
#include "platform/format.h"
#include "show/programs/model/scene_config_json.h"

#include <QSignalSpy>
#include <QUuid>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// Runs a real SceneConfigSyncManager against a document file and checks its published lists, its
// log lines and the documents it stores. The fixture gives each test a file, a connection and a
// manager; the put helpers write through that same connection without the manager's write methods,
// so a change comes back to it through its listeners. Delivery is queued on the main thread: tests
// wait with waitFor for what must appear and call settleListeners before claiming that nothing
// more comes. Checks placed directly after a call, with no event processing between, pin what the
// call does by itself. No test sets an outbox, so writes go straight to the database.
const std::string kSyncCategory = "com.velumbra.app.SceneConfigSync";

// The step's key "wash" has to match the slot declared in `fixtures`. The dates are seconds since
// 2001-01-01 UTC, so 700'000'000 is 2023-03-08T20:26:40Z, the text the date rewrite test expects.
SceneConfig syncedProgram(const std::string& id, const std::string& name) {
    SceneConfig config;
    config.id = id;
    config.name = name;
    config.fixtures["wash"] = SceneFixtureSlot("generic-rgb-par", std::nullopt, 2);
    config.steps = {SceneStep("s", std::nullopt, 0, 1000, {{"wash", StepSlotValues(std::nullopt, 0.5)}})};
    config.createdAt = 700'000'000;
    config.updatedAt = 700'000'100;
    return config;
}

// Keeps the list's order, so comparing the result checks the sorting as well as the content.
std::vector<std::string> syncedIds(const std::vector<SceneConfig>& configs) {
    std::vector<std::string> ids;
    for (const auto& c : configs)
        ids.push_back(c.id);
    return ids;
}

// Member order matters: the log capture exists before the manager, so messages from its
// construction are caught too, and the manager is destroyed before the database it was given.
class SceneConfigSyncManagerTest : public ::testing::Test {
protected:
    // A program document as a writer stores it, with "configData" replaced when given.
    void putProgram(const std::string& show, const std::string& documentId, const SceneConfig& config,
                    std::optional<std::string> configData = std::nullopt) {
        // The writer's name differs from the user ids the tests pass to startSync, so an
        // "updatedBy" of "u1" later shows that the manager itself wrote the document.
        Json fields = encodeDocument(FirestoreSceneConfig(config, std::string("writer")));
        if (configData)
            fields["configData"] = bytesValue(QByteArray::fromStdString(*configData));
        // A fatal assertion in a helper ends the helper but not the test that called it; the test
        // then goes on to its own checks.
        ASSERT_FALSE(testing::setAndWait(*db, FirestorePath::showDocument(show, "sceneConfigs", documentId), fields));
    }
    // The program's JSON (ISO dates), edited before it is stored.
    std::string programJson(const SceneConfig& config, const std::function<void(Json&)>& edit = {}) {
        // Carries the current schema version and ISO dates unless `edit` changes them, so a test
        // breaks exactly one thing at a time.
        Json json = Json::parse(SceneConfigJson::encode(config, DateForm::iso8601).dump());
        if (edit)
            edit(json);
        return json.dump();
    }
    // Waits for the database's completion, not for the listener; a test that needs the manager to
    // have noticed the removal must still wait for its list to change.
    void removeDocument(const std::string& show, const std::string& collection, const std::string& id) {
        bool done = false;
        db->deleteDocument(FirestorePath::showDocument(show, collection, id), [&](const auto&) { done = true; });
        ASSERT_TRUE(testing::waitUntil([&] { return done; }));
    }
    void putBinding(const std::string& show, const std::string& documentId, const std::string& sceneConfigId,
                    const std::string& bindingsData) {
        // The record is encoded with no slots, then its "bindingsData" is replaced by the raw
        // text. This lets a test store text that is no valid slot map while the fields around it
        // stay well formed.
        Json fields = encodeDocument(FirestoreSceneBinding(SceneBinding{sceneConfigId, {}, 0}, std::nullopt));
        fields["bindingsData"] = bytesValue(QByteArray::fromStdString(bindingsData));
        ASSERT_FALSE(testing::setAndWait(*db, FirestorePath::showDocument(show, "sceneBindings", documentId), fields));
    }
    // Gives up after ten seconds and returns false, so callers have to assert the result.
    bool waitFor(const std::function<bool()>& condition) {
        return testing::waitUntil(condition, std::chrono::seconds(10));
    }
    // Every listener snapshot so far has been handled.
    void settleListeners() {
        // The probe is written outside the show's collections, so it changes no list. The helper
        // relies on its completion arriving after the database has dealt with the earlier writes;
        // the two event passes then run the snapshot handlers queued on the main thread.
        bool confirmed = false;
        db->setData(DocumentPath::fromString("probe/p"), Json{{"n", 1}}, [&](const auto&) { confirmed = true; });
        ASSERT_TRUE(waitFor([&] { return confirmed; }));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // Returns what `done` received: nullopt for success, otherwise the error text. The wait is
    // checked with EXPECT because a fatal assertion cannot be used in a function that returns a
    // value.
    std::optional<std::string> runWrite(const std::function<void(SceneConfigSyncService::Done)>& write) {
        bool finished = false;
        std::optional<std::string> error;
        write([&](std::optional<std::string> e) {
            error = std::move(e);
            finished = true;
        });
        EXPECT_TRUE(waitFor([&] { return finished; }));
        return error;
    }

    testing::LogCapture logs;
    QString file = testing::newDocumentFile();
    std::shared_ptr<EmbeddedDocumentDatabase> db = testing::openDocumentFile(file, 10);
    SceneConfigSyncManager manager{db};
};

// No show is started here, so the three programs can only come from the built-ins loaded at
// construction.
TEST_F(SceneConfigSyncManagerTest, AFreshManagerListsTheBuiltInsByNameAndFindsThemById) {
    EXPECT_EQ(syncedIds(manager.sceneConfigs()),
              (std::vector<std::string>{"color-chase", "dramatic-reveal", "warm-wash"}));
    ASSERT_NE(manager.config("warm-wash"), nullptr);
    EXPECT_EQ(manager.config("warm-wash")->name, "Warm Wash");
    EXPECT_TRUE(manager.config("warm-wash")->isBuiltIn);
    EXPECT_TRUE(manager.sceneBindings().empty());
    EXPECT_EQ(manager.skippedLegacySceneCount(), 0);
    EXPECT_FALSE(manager.currentShowId());
}

TEST_F(SceneConfigSyncManagerTest, NamesSortByScalarsAfterCompositionWithEqualNamesInIdOrder) {
    // "É" composed and decomposed are one name; capitals before small letters; "Ä" after "z".
    putProgram("s1", "d", syncedProgram("d", "E\u0301cho"));
    // Composed, both names start with U+00C9 and tie, so the ids decide: "c" before "d". Left
    // decomposed, the name of "d" would start with a plain E and sort before "Warm Wash". The
    // others follow their first scalars: Z (U+005A), a (U+0061), Ä (U+00C4), É (U+00C9).
    putProgram("s1", "c", syncedProgram("c", "\u00C9cho"));
    putProgram("s1", "b", syncedProgram("b", "alpha"));
    putProgram("s1", "a", syncedProgram("a", "Zulu"));
    putProgram("s1", "e", syncedProgram("e", "\u00C4rger"));
    manager.startSync("s1", "u1");
    ASSERT_TRUE(waitFor([&] { return manager.userScenes().size() == 5; }));
    EXPECT_EQ(syncedIds(manager.sceneConfigs()),
              (std::vector<std::string>{"color-chase", "dramatic-reveal", "warm-wash", "a", "b", "e", "c", "d"}));
}

// The second start names another user but the same show, so it must return without restarting. The
// program stored afterwards shows that the first start's listener is still attached.
TEST_F(SceneConfigSyncManagerTest, TheSameShowTwiceKeepsListenersAndUser) {
    manager.startSync("s1", "u1");
    logs.clear();
    manager.startSync("s1", "u2");
    EXPECT_EQ(manager.currentUserId(), std::optional<std::string>("u1"));
    EXPECT_EQ(logs.count(kSyncCategory, "Started"), 0);
    putProgram("s1", "p", syncedProgram("p", "Pulse"));
    ASSERT_TRUE(waitFor([&] { return manager.config("p") != nullptr; }));
}

TEST_F(SceneConfigSyncManagerTest, ASwitchEmptiesProgramsBindingsAndSkipCountBeforeTheNewShowArrives) {
    putProgram("s1", "p", syncedProgram("p", "Pulse"));
    // Leaves out the schema version, which makes the document legacy: it raises the skip count to
    // 1, giving the switch a count to reset.
    putProgram("s1", "old", syncedProgram("old", "Old"),
               programJson(syncedProgram("old", "Old"), [](Json& j) { j.erase("schemaVersion"); }));
    putBinding("s1", "p", "p", R"({"wash":["F1"]})");
    putProgram("s2", "q", syncedProgram("q", "Quiet"));
    manager.startSync("s1", "u1");
    ASSERT_TRUE(
        waitFor([&] { return manager.config("p") && manager.binding("p") && manager.skippedLegacySceneCount() == 1; }));

    logs.clear();
    manager.startSync("s2", "u1");
    // No events have been processed since the switch, so these checks see what startSync cleared
    // itself, before any snapshot of "s2" can be handled. The three programs left are the
    // built-ins.
    EXPECT_TRUE(manager.userScenes().empty());
    EXPECT_TRUE(manager.sceneBindings().empty());
    EXPECT_EQ(manager.skippedLegacySceneCount(), 0);
    EXPECT_EQ(manager.sceneConfigs().size(), 3u);
    ASSERT_TRUE(waitFor([&] { return manager.config("q") != nullptr; }));
    settleListeners();
    EXPECT_EQ(manager.config("p"), nullptr);  // nothing of the old show comes late

    manager.stopSync();
    EXPECT_FALSE(manager.currentShowId());
    EXPECT_EQ(syncedIds(manager.sceneConfigs()),
              (std::vector<std::string>{"color-chase", "dramatic-reveal", "warm-wash"}));
    EXPECT_EQ(logs.count(kSyncCategory, "Stopped scene config sync"), 2);  // the switch, then the stop
}

// The list stays at three because the show's program replaces the built-in of the same id instead
// of joining it. The id is found throughout, so the waits compare names rather than test for null.
TEST_F(SceneConfigSyncManagerTest, AShowProgramHidesTheBuiltInOfItsIdUntilItIsDeleted) {
    manager.startSync("s1", "u1");
    putProgram("s1", "warm-wash", syncedProgram("warm-wash", "My Warm Wash"));
    ASSERT_TRUE(waitFor([&] { return manager.config("warm-wash")->name == "My Warm Wash"; }));
    EXPECT_EQ(manager.sceneConfigs().size(), 3u);
    EXPECT_FALSE(manager.config("warm-wash")->isBuiltIn);
    removeDocument("s1", "sceneConfigs", "warm-wash");
    ASSERT_TRUE(waitFor([&] { return manager.config("warm-wash")->name == "Warm Wash"; }));
    EXPECT_TRUE(manager.config("warm-wash")->isBuiltIn);
}

TEST_F(SceneConfigSyncManagerTest, NumericDatesAreListedAtOnceAndRewrittenOnce) {
    const SceneConfig legacy = syncedProgram("old-dates", "Old Dates");
    // Only the inner "configData" gets numeric dates; the record around it is encoded as usual.
    putProgram("s1", "old-dates", legacy, SceneConfigJson::encode(legacy, DateForm::referenceSeconds).dump());
    manager.startSync("s1", "u1");
    // Created after startSync, so rebuilds made by the start are not counted. The first one
    // counted lists the program, the second is the echo of the rewrite.
    QSignalSpy rebuilt(&manager, &SceneProgramCatalog::sceneConfigsChanged);
    ASSERT_TRUE(waitFor([&] { return manager.config("old-dates") != nullptr; }));
    EXPECT_EQ(manager.config("old-dates")->createdAt, legacy.createdAt);
    // The rewrite's echo is a second rebuild; it converts without asking for another rewrite.
    ASSERT_TRUE(waitFor([&] { return rebuilt.count() >= 2; }));
    // A rewrite triggered by the echo would show up by now, so the counts of 1 below prove that
    // the migration does not feed itself.
    settleListeners();
    EXPECT_EQ(logs.count(kSyncCategory, "Migrating date format for scene config: Old Dates (old-dates)"), 1);
    EXPECT_EQ(logs.count(kSyncCategory, "Saved scene config: Old Dates"), 1);
    const auto stored = testing::getAndWait(*db, FirestorePath::showDocument("s1", "sceneConfigs", "old-dates"));
    const Json inner = Json::parse(bytesFromValue(stored.data["configData"]).toStdString());
    EXPECT_EQ(inner["createdAt"], "2023-03-08T20:26:40Z");
    EXPECT_EQ(stored.data["updatedBy"], "u1");
}

// The count is of skips, not of documents: "kept" at version 1 gives one, "bare" when added a
// second, and "bare" when modified a third. Skipping a newer, unsupported version leaves the
// program accepted earlier in the list.
TEST_F(SceneConfigSyncManagerTest, LegacyDocumentsAreSkippedAndCountedWhileAnAcceptedVersionStays) {
    const SceneConfig kept = syncedProgram("kept", "Kept");
    putProgram("s1", "kept", kept);
    manager.startSync("s1", "u1");
    ASSERT_TRUE(waitFor([&] { return manager.config("kept") != nullptr; }));

    // Version 1, then no version at all, then the same document modified once more.
    putProgram("s1", "kept", kept,
               programJson(syncedProgram("kept", "Kept v1"), [](Json& j) { j["schemaVersion"] = 1; }));
    const std::string unversioned =
        programJson(syncedProgram("bare", "Bare"), [](Json& j) { j.erase("schemaVersion"); });
    putProgram("s1", "bare", kept, unversioned);
    // The trailing space leaves the JSON's meaning alone but changes the stored bytes, so the
    // listener sees a modification.
    putProgram("s1", "bare", kept, unversioned + " ");
    ASSERT_TRUE(waitFor([&] { return manager.skippedLegacySceneCount() == 3; }));
    EXPECT_EQ(manager.config("kept")->name, "Kept");
    EXPECT_EQ(manager.config("bare"), nullptr);
    // The outer record still says "Kept"; the name in this message comes from the inner
    // "configData".
    EXPECT_EQ(logs.count(kSyncCategory, "Skipping scene 'Kept v1' (kept) — schema v1 not supported (current: v2)"), 1);
    manager.stopSync();
    EXPECT_EQ(manager.skippedLegacySceneCount(), 0);
}

// Documents fail at two stages with different messages: "no-name" lacks a field the outer record
// needs, while "not-json", "deep" and "no-data" pass that stage and fail when their "configData"
// is converted. Two of them carry "secret-marker", which must not turn up in the log.
TEST_F(SceneConfigSyncManagerTest, BadProgramDocumentsAreLoggedAndLeftOutWithoutTheirContent) {
    manager.startSync("s1", "u1");
    std::string deep;
    // Builds 80 nested arrays. They are valid JSON, as the test parses them itself, yet the
    // program holding them must be refused.
    for (int i = 0; i < 80; ++i)
        deep += "[";
    deep += std::string(80, ']');
    const SceneConfig marker = syncedProgram("x", "marker-name");
    putProgram("s1", "not-json", marker, "secret-marker{");
    putProgram("s1", "deep", marker, programJson(marker, [&](Json& j) {
                   j["description"] = "secret-marker";
                   j["channelOrder"] = Json::parse(deep);
               }));
    putProgram("s1", "other-id", marker, programJson(marker, [](Json& j) { j["id"] = "elsewhere"; }));
    Json noData = encodeDocument(FirestoreSceneConfig(marker, std::nullopt));
    noData.erase("configData");
    ASSERT_FALSE(testing::setAndWait(*db, FirestorePath::showDocument("s1", "sceneConfigs", "no-data"), noData));
    ASSERT_FALSE(testing::setAndWait(*db, FirestorePath::showDocument("s1", "sceneConfigs", "no-name"),
                                     Json{{"configData", bytesValue("{}")}}));
    ASSERT_TRUE(waitFor([&] { return manager.config("other-id") != nullptr; }));
    settleListeners();

    // A "configData" naming another id is listed under its document's name.
    EXPECT_EQ(manager.config("elsewhere"), nullptr);
    EXPECT_EQ(manager.userScenes().size(), 1u);
    for (const char* id : {"not-json", "deep", "no-data"})
        EXPECT_EQ(logs.count(kSyncCategory, fmt::format("Failed to convert scene config {} — configData may be "
                                                        "corrupt or use an old schema",
                                                        id)),
                  1)
            << id;
    EXPECT_EQ(logs.count(kSyncCategory, "Failed to decode FirestoreSceneConfig no-name: "), 1);
    EXPECT_EQ(logs.count(kSyncCategory, "secret-marker"), 0);
    removeDocument("s1", "sceneConfigs", "other-id");
    ASSERT_TRUE(waitFor([&] { return manager.userScenes().empty(); }));
}

// An entry is added under the "sceneConfigId" inside the document but removed under the document's
// own name. So "doc-name" fills the entry "prog", and the two documents that do not convert add
// nothing.
TEST_F(SceneConfigSyncManagerTest, BindingsAreKeyedBySceneConfigIdAndRemovedByDocumentName) {
    manager.startSync("s1", "u1");
    putBinding("s1", "doc-name", "prog", R"({"wash":["F1","F2"]})");
    putBinding("s1", "prog", "prog2", R"({"wash":"F1"})");  // not a map of lists
    putBinding("s1", "broken", "prog3", "not json");
    ASSERT_TRUE(waitFor([&] { return manager.binding("prog") != nullptr; }));
    settleListeners();
    EXPECT_EQ(manager.binding("prog")->slotBindings.at("wash"), (std::vector<std::string>{"F1", "F2"}));
    EXPECT_EQ(manager.sceneBindings().size(), 1u);
    EXPECT_EQ(manager.binding("doc-name"), nullptr);
    // Removing the document "prog" (whose own binding never converted) removes the entry "prog".
    removeDocument("s1", "sceneBindings", "prog");
    ASSERT_TRUE(waitFor([&] { return manager.sceneBindings().empty(); }));
    // There is no entry "doc-name", so this removal must pass without effect on an already empty
    // map.
    removeDocument("s1", "sceneBindings", "doc-name");
    settleListeners();
    EXPECT_TRUE(manager.sceneBindings().empty());
}

// Follows each kind of write from the call to the listener's echo. The last case uses an id with a
// slash, which cannot be a single document name, so `done` must receive an error.
TEST_F(SceneConfigSyncManagerTest, WritesReachTheListsOnlyThroughTheListener) {
    manager.startSync("s1", "u1");
    settleListeners();
    QSignalSpy rebuilt(&manager, &SceneProgramCatalog::sceneConfigsChanged);
    SceneConfig program = syncedProgram("p", "Pulse");
    program.description = "Slow pulse";
    bool saved = false;
    manager.saveConfig(program, [&](std::optional<std::string> error) {
        EXPECT_EQ(error, std::nullopt);
        saved = true;
    });
    // Nothing has run the event loop since the save, so the program must still be absent and no
    // change may have been signalled.
    EXPECT_EQ(manager.config("p"), nullptr);
    EXPECT_EQ(rebuilt.count(), 0);
    // Waits for both the completion and the listing, so the test does not depend on which comes
    // first.
    ASSERT_TRUE(waitFor([&] { return saved && manager.config("p") != nullptr; }));
    const auto stored = testing::getAndWait(*db, FirestorePath::showDocument("s1", "sceneConfigs", "p"));
    EXPECT_EQ(stored.data["name"], "Pulse");
    EXPECT_EQ(stored.data["description"], "Slow pulse");
    EXPECT_EQ(stored.data["updatedBy"], "u1");
    EXPECT_TRUE(isTimestampValue(stored.data["updatedAt"]));

    EXPECT_EQ(runWrite([&](auto done) {
                  manager.saveBinding(SceneBinding{"p", {{"wash", {"F9"}}}, 0}, done);
              }),
              std::nullopt);
    ASSERT_TRUE(waitFor([&] { return manager.binding("p") != nullptr; }));
    // Passes an empty `done`, which the manager must accept. The program stays listed until the
    // listener reports the deletion.
    manager.deleteConfig("p", {});
    EXPECT_NE(manager.config("p"), nullptr);
    ASSERT_TRUE(waitFor([&] { return manager.config("p") == nullptr; }));
    EXPECT_EQ(logs.count(kSyncCategory, "Saved scene config: Pulse"), 1);
    EXPECT_EQ(logs.count(kSyncCategory, "Saved scene binding for config: p"), 1);
    EXPECT_EQ(logs.count(kSyncCategory, "Deleted scene config: p"), 1);

    // A refused write is reported, and the list stays as it was.
    EXPECT_TRUE(runWrite([&](auto done) { manager.saveConfig(syncedProgram("a/b", "Slash"), done); }));
}

TEST_F(SceneConfigSyncManagerTest, WritesWithoutAShowWriteNothing) {
    // The messages are compared as a whole list further down, so anything logged during
    // construction has to go first.
    logs.clear();
    EXPECT_EQ(runWrite([&](auto done) { manager.saveConfig(syncedProgram("p", "P"), done); }), "no active show");
    EXPECT_EQ(runWrite([&](auto done) { manager.deleteConfig("p", done); }), "no active show");
    EXPECT_EQ(runWrite([&](auto done) { manager.saveBinding(SceneBinding{"p", {}, 0}, done); }), "no active show");
    // One message for three refused calls: only saveConfig logs the refusal, the other two report
    // it through `done` alone.
    EXPECT_EQ(logs.messages(kSyncCategory), QStringList{"Cannot save scene config: no active show"});
    EXPECT_TRUE(testing::queryAndWait(*db, Query(FirestorePath::showCollection("s1", "sceneConfigs"))).empty());
}

TEST_F(SceneConfigSyncManagerTest, TwoConnectionsToOneFileSeeEachOthersPrograms) {
    auto otherDb = testing::openDocumentFile(file, 10);
    SceneConfigSyncManager other(otherDb);
    manager.startSync("s1", "u1");
    other.startSync("s1", "u2");
    EXPECT_EQ(runWrite([&](auto done) { manager.saveConfig(syncedProgram("p", "Pulse"), done); }), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return other.config("p") != nullptr; }));

    // A built-in saved unchanged becomes the show's copy in both lists.
    const SceneConfig builtIn = *other.config("color-chase");
    EXPECT_EQ(runWrite([&](auto done) { other.saveConfig(builtIn, done); }), std::nullopt);
    for (SceneConfigSyncManager* m : {&manager, &other}) {
        ASSERT_TRUE(waitFor([&] { return m->userScenes().size() == 2; }));
        // The show now has "p" and "color-chase", but the latter takes the place of its built-in:
        // three built-in ids plus "p" make four. Its built-in flag was saved with it and is still
        // set.
        EXPECT_EQ(m->sceneConfigs().size(), 4u);
        EXPECT_TRUE(m->config("color-chase")->isBuiltIn);
        EXPECT_EQ(m->config("color-chase")->steps, builtIn.steps);
    }
}

// What the listeners last had is kept on this computer and stands in at the next start when
// the cloud cannot be reached: the programs' content (bytes in the documents) comes back whole.
TEST_F(SceneConfigSyncManagerTest, KeptProgramsAndBindingsComeBackWholeAtAStartWithoutTheCloud) {
    // A new folder name for every run, so copies kept by an earlier run cannot make the test pass.
    const QString folder = testing::testHome() + "/ShowPrograms-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Set before startSync, so the folder is already known when the first snapshots arrive to be
    // kept.
    manager.setKeptCopiesFolder(folder);
    const SceneConfig pulse = syncedProgram("p", "Pulse");
    putProgram("s1", "p", pulse);
    putBinding("s1", "p", "p", R"({"wash":["f1","f2"]})");
    manager.startSync("s1", "u1");
    ASSERT_TRUE(waitFor([&] { return manager.config("p") != nullptr && manager.sceneBindings().contains("p"); }));
    settleListeners();
    const SceneBinding binding = manager.sceneBindings().at("p");

    // Another launch whose listeners only hear that the cloud is out of reach.
    class Unreachable final : public EmbeddedDocumentDatabase {
    public:
        // Opens a new, empty document file instead of the fixture's, so the program can only come
        // from the kept copies. The error is injected in the constructor and therefore applies
        // before any listener is attached.
        Unreachable() : EmbeddedDocumentDatabase(EmbeddedDocumentDatabaseOptions{testing::newDocumentFile(), {}, 10}) {
            setInjectedError(DocumentDatabaseError::make(DocumentDatabaseErrorCode::unavailable, "offline"), allOperations);
        }
    };
    auto offline = std::make_shared<Unreachable>();
    SceneConfigSyncManager relaunched(offline);
    relaunched.setKeptCopiesFolder(folder);
    relaunched.startSync("s1", "u1");
    // No events are processed after startSync, so the kept copies must be loaded and published
    // within that call.
    ASSERT_NE(relaunched.config("p"), nullptr) << "the kept program does not read back";
    EXPECT_EQ(relaunched.config("p")->name, "Pulse");
    EXPECT_EQ(relaunched.config("p")->steps, pulse.steps);
    EXPECT_EQ(relaunched.config("p")->fixtures, pulse.fixtures);
    ASSERT_TRUE(relaunched.sceneBindings().contains("p"));
    EXPECT_EQ(relaunched.sceneBindings().at("p"), binding);
    // Lets the queued listener error be handled; the kept program has to survive it.
    QCoreApplication::processEvents();
    EXPECT_NE(relaunched.config("p"), nullptr);
}

}  // namespace
}  // namespace velumbra
