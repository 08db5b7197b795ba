/*
 * Checks that the cloud records survive being encoded, stored in a document file, read back and
 * converted to the app's own models. The fixture's helpers form that chain: store() encodes and
 * calls storeFields(), which writes and rereads the document, and roundTrip() decodes the result.
 * Tests of old, partial or damaged documents pass hand-written fields to storeFields() or
 * decodeError() instead. They pin down which fields are required, which fall back to a default and
 * which are left out when unset. The path tests cover the strings and the typed paths under which
 * these documents are kept.
 */
#include "cloud/model/content_records.h"
#include "cloud/model/firestore_path.h"
#include "cloud/model/live_state_coding.h"
#include "cloud/model/projection_records.h"
#include "cloud/model/record_coding.h"
#include "cloud/model/scene_program_records.h"
#include "cloud/model/testing/document_file.h"
#include "cloud/model/user_records.h"
#include "platform/format.h"
#include "show/programs/model/scene_config_json.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using CloudRecord::dateValue;

constexpr double kCreated = 700'000'000;  // whole seconds survive the time stamp exactly
// 500 seconds after kCreated, so a record that mixed up its two dates would compare unequal.
constexpr double kUpdated = 700'000'500;

// The length is passed along, so the text needs no terminating zero.
Json bytes(std::string_view text) { return bytesValue(QByteArray(text.data(), qsizetype(text.size()))); }

class CloudRecordsTest : public ::testing::Test {
protected:
    // Writes the fields and reads the stored document back from the file.
    DocumentSnapshot storeFields(const std::string& path, Json fields) {
        const auto documentPath = DocumentPath::fromString(path);
        // The call returns an error or nothing, so false means the write went through. EXPECT lets
        // the read below run even after a failure.
        EXPECT_FALSE(testing::setAndWait(*db, documentPath, std::move(fields)));
        return testing::getAndWait(*db, documentPath);
    }
    template <typename T>
    DocumentSnapshot store(const std::string& path, const T& record) {
        // Encoding drops whatever the record does not write, so the snapshot shows exactly what
        // reached the file.
        return storeFields(path, encodeDocument(record));
    }
    template <typename T>
    T roundTrip(const std::string& path, const T& record) {
        return store(path, record).template decode<T>();
    }
    // Whether fields decode as T, with the decoder's message when they do not.
    template <typename T>
    std::optional<std::string> decodeError(const std::string& path, Json fields) {
        // Only DecodeError is caught; another exception fails the test. No value means the fields
        // decoded, so EXPECT_TRUE on the result reads as "was refused".
        try {
            storeFields(path, std::move(fields)).template decode<T>();
            return std::nullopt;
        } catch (const DecodeError& e) {
            return std::string(e.what());
        }
    }

    // GoogleTest makes a new fixture object for each test, and with it a new file, so tests can
    // reuse paths such as shows/S1 without seeing each other's documents.
    std::shared_ptr<EmbeddedDocumentDatabase> db = testing::openDocumentFile(testing::newDocumentFile());
};

TEST(FirestorePathTest, BuildersSpellEveryShowPath) {
    const std::string id = "8F0C2A1E-7b3d-4C55-9e21-0A1B2C3D4E5F";  // letters of both cases, digits, hyphens
    // Pairs of built and expected path. The last pair joins the six top-level collection names
    // into one string, which checks them in one go.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {FirestorePath::fixtures("S1"), "shows/S1/fixtures"},
        {FirestorePath::scenes("S1"), "shows/S1/scenes"},
        {FirestorePath::layouts("S1"), "shows/S1/layouts"},
        {FirestorePath::cueLists("S1"), "shows/S1/cueLists"},
        {FirestorePath::liveState("S1"), "shows/S1/state/current"},
        {FirestorePath::presence("S1"), "shows/S1/presence"},
        {FirestorePath::sceneConfigs("S1"), "shows/S1/sceneConfigs"},
        {FirestorePath::sceneBindings("S1"), "shows/S1/sceneBindings"},
        {FirestorePath::roomScans("S1"), "shows/S1/roomScans"},
        {FirestorePath::chatConversation("S1"), "shows/S1/chat/conversation"},
        {FirestorePath::virtualConsoleLayout("S1"), "shows/S1/virtualConsole/layout"},
        {FirestorePath::projectionSurfaces("S1"), "shows/S1/projectionSurfaces"},
        {FirestorePath::projectionContent("S1"), "shows/S1/projectionContent"},
        {FirestorePath::calibrationCommands("S1"), "shows/S1/calibrationCommands"},
        {FirestorePath::calibrationResults("S1"), "shows/S1/calibrationResults"},
        {FirestorePath::presenceDocument("S1", "U1"), "shows/S1/presence/U1"},
        {FirestorePath::scenes(id), "shows/" + id + "/scenes"},
        {std::string(FirestorePath::users) + std::string(FirestorePath::shows) + std::string(FirestorePath::invitations)
             + std::string(FirestorePath::chatFeedback) + std::string(FirestorePath::chatLogs)
             + std::string(FirestorePath::errorLogs),
         "usersshowsinvitationschatFeedbackchatLogserrorLogs"},
    };
    for (const auto& [built, expected] : cases)
        EXPECT_EQ(built, expected);
    // The typed builders must agree with the string builders, or code using one would miss what
    // the other wrote.
    EXPECT_EQ(FirestorePath::showCollection(id, "scenes").toString(), FirestorePath::scenes(id));
    EXPECT_EQ(FirestorePath::showDocument("S1", "state", "current").toString(), FirestorePath::liveState("S1"));
}

// An identifier with a slash would change the depth of the path: "S1/commands/x" put after
// "shows/" spells shows/S1/commands/x, a well-formed path to a quite different document. The
// builders therefore return an invalid path, and the database answers a write to it with an error.
TEST_F(CloudRecordsTest, CheckedPathsRefuseEmptyAndSlashedIdentifiersAndWriteNothing) {
    for (const std::string bad : {"", "S1/commands/x", "a/b"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(FirestorePath::showDocument(bad).isValid());
        EXPECT_FALSE(FirestorePath::showCollection(bad, "commands").isValid());
        // Here the show is fine and only the document's identifier is bad, so the last segment is
        // shown to be checked too.
        const auto path = FirestorePath::showDocument("S1", "commands", bad);
        EXPECT_FALSE(path.isValid());
        const auto error = testing::setAndWait(*db, path, Json{{"status", "pending"}});
        // ASSERT, because the next line dereferences the error.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, DocumentDatabaseErrorCode::invalidArgument);
    }
    // The error alone would not prove that nothing was stored, so both collections a stray write
    // could have reached are read as well.
    EXPECT_TRUE(testing::queryAndWait(*db, Query(CollectionPath::fromString("shows/S1/commands"))).empty());
    EXPECT_TRUE(testing::queryAndWait(*db, Query(CollectionPath::fromString("shows"))).empty());
}

// ---- users, shows, invitations, presence

FirestoreShow sampleShow() {
    // One accepted owner and one pending editor, the latter with the two optional texts set, so
    // the round trip covers them both present and absent.
    std::map<std::string, Collaborator> collaborators{
        {"owner1", {CollaboratorRole::owner, CollaboratorStatus::accepted, kCreated, {}, {}}},
        {"ed", {CollaboratorRole::editor, CollaboratorStatus::pending, kUpdated, "owner1", "ed@example.com"}}};
    // The first argument is the identifier. It is not written, and reading puts the document's own
    // name in its place.
    return FirestoreShow("ignored", "Gig", true, "owner1", collaborators, kCreated, kUpdated,
                         RigTemplate::defaultUniverses(), 2);
}

TEST_F(CloudRecordsTest, ShowRoundTripsWithoutWritingItsIdentifier) {
    const auto snapshot = store("shows/S1", sampleShow());
    EXPECT_FALSE(snapshot.data.contains("id"));
    auto expected = sampleShow();
    // The identifier comes from the path shows/S1, not from the "ignored" the record was stored
    // with.
    expected.id = "S1";
    EXPECT_EQ(snapshot.decode<FirestoreShow>(), expected);

    // Unset optional fields must be missing from the document. A field written as null would still
    // count as contained and fail the loop below.
    auto bare = sampleShow();
    bare.updatedAt.reset();
    bare.rigTemplate.reset();
    bare.nameIsAuto.reset();
    bare.schemaVersion.reset();
    const auto stored = store("shows/S2", bare);
    for (const char* key : {"updatedAt", "rigTemplate", "nameIsAuto", "schemaVersion", "id"})
        EXPECT_FALSE(stored.data.contains(key)) << key;
    bare.id = "S2";
    EXPECT_EQ(stored.decode<FirestoreShow>(), bare);

    // Guards the comparison itself: if equality skipped the collaborators, the round trips above
    // would pass even with that map lost.
    auto other = sampleShow();
    other.collaborators["ed"].status = CollaboratorStatus::accepted;
    EXPECT_NE(other, sampleShow());
}

TEST_F(CloudRecordsTest, CollaboratorStatusDefaultsToAcceptedAndRolesAreStrict) {
    const Json base = {{"name", "Gig"}, {"ownerId", "o"}, {"createdAt", dateValue(kCreated)}};
    Json fields = base;
    // Entry "a" has no status and must read as accepted; "b" names its status and keeps it.
    fields["collaborators"] = {{"a", {{"role", "editor"}, {"addedAt", dateValue(kCreated)}}},
                               {"b", {{"role", "viewer"}, {"status", "pending"}, {"addedAt", dateValue(kCreated)}}}};
    const auto show = storeFields("shows/S1", fields).decode<FirestoreShow>();
    EXPECT_EQ(show.collaborators.at("a").status, CollaboratorStatus::accepted);
    EXPECT_EQ(show.collaborators.at("b").status, CollaboratorStatus::pending);
    EXPECT_TRUE(show.allowsEditing("a"));
    // "b" is a viewer, and still pending as well; someone who is not in the map at all may not
    // edit either.
    EXPECT_FALSE(show.allowsEditing("b"));
    EXPECT_FALSE(show.allowsEditing("stranger"));

    // An unknown role is refused. Reading it as some default role could hand out rights nobody
    // granted.
    Json unknownRole = base;
    unknownRole["collaborators"] = {{"a", {{"role", "admin"}, {"addedAt", dateValue(kCreated)}}}};
    EXPECT_TRUE(decodeError<FirestoreShow>("shows/S2", unknownRole));
    EXPECT_TRUE(decodeError<FirestoreShow>("shows/S3", base)) << "collaborators are required";
    Json noCreated = base;
    // The collaborators are put in, though empty, so that the missing date is the one reason left
    // to refuse.
    noCreated.erase("createdAt");
    noCreated["collaborators"] = Json::object();
    EXPECT_TRUE(decodeError<FirestoreShow>("shows/S4", noCreated));

    EXPECT_TRUE(canEdit(CollaboratorRole::owner));
    EXPECT_TRUE(canEdit(CollaboratorRole::editor));
    EXPECT_FALSE(canEdit(CollaboratorRole::viewer));
}

TEST_F(CloudRecordsTest, NewShowHasItsOwnerAcceptedAndTheCurrentSchema) {
    const auto show = FirestoreShow::makeNew("Gig", "u1", false);
    // A new show has no identifier yet; it gets one from the document it is stored in.
    EXPECT_FALSE(show.id);
    ASSERT_EQ(show.collaborators.size(), 1u);
    EXPECT_EQ(show.collaborators.at("u1").role, CollaboratorRole::owner);
    EXPECT_EQ(show.collaborators.at("u1").status, CollaboratorStatus::accepted);
    EXPECT_EQ(show.rigTemplate, RigTemplate::defaultUniverses());
    EXPECT_EQ(show.schemaVersion, 2);
    // Both dates come out equal, so a show that was never changed can be told by comparing them.
    EXPECT_EQ(show.updatedAt, show.createdAt);
}

TEST_F(CloudRecordsTest, UserInvitationAndPresenceRoundTrip) {
    const FirestoreUser user{"x", "a@b.c", "Ann", std::nullopt, kCreated, kUpdated, {"S1", false}};
    auto readUser = roundTrip("users/U1", user);
    // The document's name replaces the "x" in the record. It is set back below so that the rest
    // can be compared in one step.
    EXPECT_EQ(readUser.id, "U1");
    readUser.id = "x";
    EXPECT_EQ(readUser, user);

    // The preferences are present but empty, so the refusal comes from the missing autoConnect
    // inside them and not from a missing object.
    const Json userFields = {{"email", "a@b.c"},
                             {"createdAt", dateValue(kCreated)},
                             {"lastLoginAt", dateValue(kCreated)},
                             {"preferences", Json::object()}};
    EXPECT_TRUE(decodeError<FirestoreUser>("users/U2", userFields)) << "autoConnect is required";
    Json withAuto = userFields;
    withAuto["preferences"] = {{"autoConnect", true}};
    // With autoConnect alone the preferences decode; the default show is optional and stays unset.
    EXPECT_FALSE(storeFields("users/U3", withAuto).decode<FirestoreUser>().preferences.defaultShowId);

    // The invitation starts without an identifier and takes the document's name, here ABC123, when
    // read.
    const FirestoreInvitation invitation{std::nullopt, "S1", "Gig", "u1", CollaboratorRole::viewer, kUpdated,
                                         "u2", kUpdated};
    auto readInvitation = roundTrip("invitations/ABC123", invitation);
    EXPECT_EQ(readInvitation.id, "ABC123");
    readInvitation.id.reset();
    EXPECT_EQ(readInvitation, invitation);

    const FirestorePresence presence{std::nullopt, true, kUpdated, "Desk", "desktop"};
    EXPECT_EQ(roundTrip(FirestorePath::presenceDocument("S1", "U1"), presence).id, "U1");
}

// ---- show content

TEST_F(CloudRecordsTest, FixtureRoundTripAndConversions) {
    PatchedFixture fixture("F1", "Par", "rgbd", 17, 2, false, std::nullopt, "mode-8");
    fixture.setSettingsData(QByteArray(R"({"kind":"x"})"));
    const FirestoreFixture record(fixture, "u1");
    auto read = roundTrip(FirestorePath::fixtures("S1") + "/F1", record);
    EXPECT_EQ(read, record);
    // Comparing attributes() checks the whole way round, from fixture to record to file and back
    // to a fixture.
    const auto made = read.makePatchedFixture();
    EXPECT_EQ(made->attributes(), fixture.attributes());

    // The smallest fixture accepted here. Settings and mode stay unset instead of becoming empty
    // values, and the identifier comes from the document.
    const Json minimal = {{"name", "Par"}, {"profileId", "p"}, {"dmxAddress", 1}, {"universe", 1}, {"isEnabled", true}};
    const auto bare = storeFields("shows/S1/fixtures/F2", minimal).decode<FirestoreFixture>().makePatchedFixture();
    EXPECT_FALSE(bare->settingsData());
    EXPECT_FALSE(bare->selectedModeId());
    EXPECT_EQ(bare->id(), "F2");

    // Without an identifier each conversion makes up a new one, so converting the same record
    // twice gives two different fixtures. The form is an upper-case UUID: 32 digits and 4 hyphens
    // make 36 characters.
    FirestoreFixture memory = record;
    memory.id.reset();
    const auto a = memory.makePatchedFixture()->id(), b = memory.makePatchedFixture()->id();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size(), 36u);
    EXPECT_EQ(QString::fromStdString(a).toUpper().toStdString(), a);
}

TEST_F(CloudRecordsTest, SceneKeepsTheCloudsCreationDate) {
    LightingScene scene("SC1", "Warm", FixtureSceneStates{{"F1", FixtureSceneState(RGBWColor{}, 0.5f, std::nullopt)}},
                        1200, true, 4);
    scene.setCreatedAt(kCreated);
    const FirestoreScene record(scene, "u1");
    const auto snapshot = store(FirestorePath::scenes("S1") + "/SC1", record);
    // The record leaves this date out, which is why the scene made below is stamped with the time
    // of conversion.
    EXPECT_FALSE(snapshot.data.contains("updatedAt"));
    const auto read = snapshot.decode<FirestoreScene>();
    EXPECT_EQ(read, record);

    // Taken just before the conversion, so a date made during it cannot be earlier.
    const double before = ReferenceDate::now();
    const auto made = read.makeLightingScene();
    EXPECT_EQ(made->id(), "SC1");
    EXPECT_EQ(made->createdAt(), kCreated) << "the next upload must not move the creation date";
    EXPECT_GE(made->updatedAt(), before);
    EXPECT_EQ(made->fixtureStatesData(), scene.fixtureStatesData());
    EXPECT_EQ(made->transitionMs(), 1200);
    // A converted scene is no favourite and has order 0. Code that replaces a local scene with it
    // has to carry those two over itself if they are to stay.
    EXPECT_FALSE(made->isFavorite());
    EXPECT_EQ(made->displayOrder(), 0);
}

TEST_F(CloudRecordsTest, LayoutKeepsItsDatesAndFallsBackPartByPart) {
    StageLayout layout("L1", "Main", StageConfiguration::makeDefault());
    layout.stageConfig.width = 20;
    layout.setPosition(FixturePosition(0.2, 0.3, 0, 0, 4, true), "F1");
    StageElement element("E1", StageElementType::riser, "Riser", Simd3{}, 0, 2, 0.5f, 2, {}, {});
    element.createdAt = 60;  // 2001-01-01 00:01 UTC
    element.updatedAt = 60;
    layout.upsertElement(element);
    layout.createdAt = kCreated;
    const FirestoreLayout record(layout, "u1");
    const auto elements = parseJson(record.stageElementsData->toStdString());
    // Inside the packed elements the date is a bare number of seconds since the start of 2001, so
    // one minute past reads as 60 and not as a date text.
    EXPECT_EQ(elements["E1"]["createdAt"], 60);

    const auto made = roundTrip(FirestorePath::layouts("S1") + "/L1", record).makeStageLayout();
    EXPECT_EQ(made.stageConfig, layout.stageConfig);
    EXPECT_EQ(made.fixturePositions, layout.fixturePositions);
    EXPECT_EQ(made.stageElements, layout.stageElements);
    EXPECT_EQ(made.createdAt, kCreated);

    // Only the stage configuration is damaged. It falls back to the default stage, 12 wide and not
    // the 20 set above, while positions and elements are still read from their own data. One bad
    // part must not cost the user the others.
    FirestoreLayout broken = record;
    broken.stageConfigData = QByteArray("{not json");
    const auto fallback = broken.makeStageLayout();
    EXPECT_EQ(fallback.stageConfig.name, "Default Stage");
    EXPECT_EQ(fallback.stageConfig.width, 12.0);
    EXPECT_EQ(fallback.fixturePositions, layout.fixturePositions);
    EXPECT_EQ(fallback.stageElements, layout.stageElements);
}

TEST_F(CloudRecordsTest, CueListConversionsKeepDatesAndNormaliseEndBehaviour) {
    CueList list("C1", "Act 1", {}, true, CueListEndBehavior::goToBlack);
    list.setCuesData(QByteArray("[]"));
    list.setCreatedAt(kCreated);
    const auto record = roundTrip(FirestorePath::cueLists("S1") + "/C1", FirestoreCueList(list, "u1"));
    const auto made = record.makeCueList();
    EXPECT_EQ(made->id(), "C1");
    EXPECT_EQ(made->cuesData(), list.cuesData());
    EXPECT_TRUE(made->isActive());
    EXPECT_EQ(made->endBehavior(), CueListEndBehavior::goToBlack);
    EXPECT_EQ(made->createdAt(), kCreated);
    // Taken after the conversion, so the cue list's date may lie slightly before it; the 5 seconds
    // allow for that.
    const double before = ReferenceDate::now();
    EXPECT_GE(made->updatedAt(), before - 5) << "no updatedAt: now";

    // An unknown word and a missing value must both end up as holdLastScene, written out in the
    // raw field. The date is set this time, so it has to be kept and not replaced by now.
    for (const std::optional<std::string>& raw : {std::optional<std::string>("sideways"), std::optional<std::string>()}) {
        FirestoreCueList other = record;
        other.endBehaviorRaw = raw;
        other.updatedAt = kUpdated;
        const auto converted = other.makeCueList();
        EXPECT_EQ(converted->endBehaviorRaw(), "holdLastScene");
        EXPECT_EQ(converted->updatedAt(), kUpdated);
    }
}

// ---- scene programs

SceneConfig sampleConfig() {
    SceneConfig config;
    config.id = "P1";
    config.name = "Chase";
    config.description = "four steps";
    config.createdAt = kCreated;
    config.updatedAt = kCreated;
    config.steps.resize(2);
    return config;
}

TEST_F(CloudRecordsTest, SceneConfigReadsIsoAndLegacyDates) {
    const double before = ReferenceDate::now();
    // The program inside is dated kCreated, but the record carries the time at which it was made.
    const FirestoreSceneConfig record(sampleConfig(), "u1");
    EXPECT_GE(record.updatedAt, before) << "stamped at saving, not the program's own date";
    auto read = roundTrip(FirestorePath::sceneConfigs("S1") + "/P1", record);
    // Starts as the opposite of what is expected, so the check below proves that the call really
    // sets it.
    bool legacy = true;
    EXPECT_EQ(read.toSceneConfig(legacy), sampleConfig());
    EXPECT_FALSE(legacy);

    // The same program with its dates as plain seconds, the older form. It must still be read, and
    // reported through the flag.
    read.configData = QByteArray::fromStdString(
        SceneConfigJson::encode(sampleConfig(), DateForm::referenceSeconds).dump());
    // The packed program still says P1, so this tells which of the two identifiers is used.
    read.id = "DOC";
    const auto older = read.toSceneConfig(legacy);
    ASSERT_TRUE(older);
    EXPECT_TRUE(legacy);
    EXPECT_EQ(older->id, "DOC") << "the document identifier wins";

    // Unreadable data gives no program and one printed message. The output is captured to check
    // how it starts, as the rest is the parser's wording; rfind() with position 0 returns 0 only
    // if the text begins with the prefix. DOC is still the identifier from above.
    read.configData = QByteArray("not json");
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(read.toSceneConfig(legacy));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("[FirestoreSceneConfig] toSceneConfig decode failed for DOC: ", 0), 0u) << printed;

    // A name and a creation date alone are not enough for this record; it is refused while
    // decoding, before any conversion.
    EXPECT_TRUE(decodeError<FirestoreSceneConfig>("shows/S1/sceneConfigs/P2",
                                                  {{"name", "x"}, {"createdAt", dateValue(kCreated)}}));
}

TEST_F(CloudRecordsTest, SceneBindingUsesTheProgramsIdentifier) {
    const SceneBinding binding{"P1", {{"front", {"F1", "F2"}}}, kCreated};
    const FirestoreSceneBinding record(binding, "u1");
    // The binding is filed under its program's identifier, so a program has at most one binding
    // document in a show and storing again replaces it.
    EXPECT_EQ(record.id, "P1");
    const auto read = roundTrip(FirestorePath::sceneBindings("S1") + "/P1", record);
    const auto back = read.toSceneBinding();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->slotBindings, binding.slotBindings);
    EXPECT_EQ(back->sceneConfigId, "P1");

    // Without slot data the document still decodes, but the conversion gives nothing. Callers have
    // to test the result before using it.
    const auto bare = storeFields("shows/S1/sceneBindings/P2", {{"sceneConfigId", "P2"}, {"updatedAt", dateValue(kCreated)}})
                          .decode<FirestoreSceneBinding>();
    EXPECT_FALSE(bare.toSceneBinding());
}

// ---- live state

TEST_F(CloudRecordsTest, LiveStateRoundTripsAndWritesOnlyWhatIsSet) {
    // Values are set throughout, most of them different, so that two fields swapped in the coding
    // would show up in the comparison.
    FirestoreCueState cues("Act", 2, "Intro", 1.5, "Verse", 2, 8, 0.25, true, 3, 1, 2);
    cues.activeCueListId = "L1";
    const FirestoreLiveState full(RGBColor{255, 128, 0}, 0.75f, true, "u1", "dev", std::vector<FixturePanTiltSnapshot>{{"F1", 0.25f, 0.5f}},
                                  std::vector<FixtureColorSnapshot>{{"F1", 1, 2, 3}}, std::vector<FixtureLaserSnapshot>{},
                                  cues,
                                  FirestoreSceneConfigState("P1", "Chase", 1, 4, true, false));
    EXPECT_EQ(roundTrip(FirestorePath::liveState("S1"), full), full);

    const FirestoreLiveState minimal(RGBColor{1, 2, 3}, 1.0f, false, "u1", std::nullopt, {}, {}, {}, {}, {});
    // Encoded only, not stored: the point is which keys are written. The exact list fails both on
    // an unset field written as null and on a new field that slips in.
    Json fields = encodeDocument(minimal);
    std::vector<std::string> keys;
    for (const auto& [key, value] : fields.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"globalColorB", "globalColorG", "globalColorR", "globalIntensity",
                                              "isBlackout", "updatedBy"}));
}

TEST_F(CloudRecordsTest, LiveStateDecodeRules) {
    // There is no updatedBy here and the fields still decode, so a reader must cope without it
    // although the encoder writes it.
    const Json base = {{"globalColorR", 1}, {"globalColorG", 2}, {"globalColorB", 3}, {"globalIntensity", 0.5}, {"isBlackout", false}};
    // An empty cue state is not a missing one. It reads as the default state, with cue index -1
    // and loop count 1.
    Json emptyCue = base;
    emptyCue["cueState"] = Json::object();
    const auto read = storeFields("shows/S1/state/current", emptyCue).decode<FirestoreLiveState>();
    ASSERT_TRUE(read.cueState);
    EXPECT_EQ(*read.cueState, FirestoreCueState());
    EXPECT_EQ(read.cueState->currentCueIndex, -1);
    EXPECT_EQ(read.cueState->currentCueLoopCount, 1);

    // The program's identifier and name may be missing from its state; the four fields given here
    // are enough.
    Json noIds = base;
    noIds["sceneConfigState"] = {{"currentStepIndex", 0}, {"stepCount", 3}, {"isPlaying", true}, {"isPaused", false}};
    EXPECT_FALSE(decodeError<FirestoreLiveState>("shows/S2/state/current", noIds));

    struct Case {
        const char* what;
        Json fields;
    };
    std::vector<Case> failures;
    Json colour = base;
    // The first value above the range of a colour byte. Cut to eight bits it would become 0 and
    // turn the channel off, so it has to be refused instead.
    colour["globalColorR"] = 256;
    failures.push_back({"colour 256", colour});
    Json cueNumber = base;
    // Cue numbers are stored as numbers; a text that merely looks like one is not converted.
    cueNumber["cueState"] = {{"currentCueNumber", "1.5"}};
    failures.push_back({"cue number as text", cueNumber});
    // Built from the fields that decoded above, so the erased isPaused is the one difference and
    // the one reason to fail.
    Json noPaused = noIds;
    noPaused["sceneConfigState"].erase("isPaused");
    failures.push_back({"scene-program state without isPaused", noPaused});
    Json noBlackout = base;
    noBlackout.erase("isBlackout");
    failures.push_back({"no isBlackout", noBlackout});
    for (const auto& c : failures)
        EXPECT_TRUE(decodeError<FirestoreLiveState>("shows/S3/state/current", c.fields)) << c.what;
}

// ---- room scans and projection

TEST_F(CloudRecordsTest, RoomScanRoundTripAndDefaults) {
    const RoomScan scan{"R1", "Hall", "file:///x.usdz", "scans/x.usdz", kCreated, {4, 3, 5}, 1024, "u1"};
    // Taken before the record is made, because the record is stamped with the time of its making
    // and not with the scan's date.
    const double before = ReferenceDate::now();
    const FirestoreRoomScan record(scan);
    EXPECT_GE(record.updatedAt, before);
    EXPECT_EQ(roundTrip(FirestorePath::roomScans("S1") + "/R1", record).toRoomScan(), scan);

    // The packed dimensions hold two numbers where three are needed. That is valid JSON but no
    // usable size, so the default dimensions are taken and the scan stays readable.
    const Json bare = {{"name", "Hall"},           {"storageURL", "u"},           {"storagePath", "p"},
                       {"scanDate", dateValue(kCreated)}, {"fileSizeBytes", 1},   {"updatedAt", dateValue(kCreated)},
                       {"dimensionsData", bytes("[1,2]")}};
    const auto read = storeFields("shows/S1/roomScans/R2", bare).decode<FirestoreRoomScan>();
    EXPECT_EQ(read.toRoomScan().dimensions, RoomDimensions{});
    EXPECT_FALSE(read.createdBy);
    // Unlike damaged dimensions, a missing size or date refuses the whole document. Each is erased
    // on its own to show that either is enough.
    for (const char* key : {"fileSizeBytes", "updatedAt"}) {
        Json missing = bare;
        missing.erase(key);
        EXPECT_TRUE(decodeError<FirestoreRoomScan>("shows/S1/roomScans/R3", missing)) << key;
    }
    FirestoreRoomScan anonymous = record;
    anonymous.id.reset();
    // Two conversions of a scan without an identifier make two new ones, so the result has to be
    // kept if it is to be found again.
    EXPECT_NE(anonymous.toRoomScan().id, anonymous.toRoomScan().id);
}

TEST_F(CloudRecordsTest, ProjectionRecordsKeepTheirIdentifierOutOfTheBody) {
    const ProjectionSurface surface{"SF1", "Wall", SurfaceVertex::defaultQuad(), SurfaceWarp::defaultCornerPin(),
                                    SurfaceResolution::fhd, true, 2, SurfaceClassification::wall};
    const auto snapshot = store(FirestorePath::projectionSurfaces("S1") + "/SF1", FirestoreProjectionSurface(surface));
    EXPECT_FALSE(snapshot.data.contains("id"));
    auto read = snapshot.decode<FirestoreProjectionSurface>();
    // Unlike a show, a decoded surface does not take on the document's name. Whoever reads it has
    // to fill in the identifier before converting, as the next line does.
    EXPECT_FALSE(read.id);
    read.id = "SF1";
    EXPECT_EQ(read.toProjectionSurface(), surface);

    FirestoreProjectionSurface bare;
    bare.id = "SF2";
    // A class this code does not know reads as none and not as an error, so a surface with a newer
    // class still opens.
    bare.classification = "balcony";
    const auto defaults = bare.toProjectionSurface();
    EXPECT_FALSE(defaults.classification);
    EXPECT_EQ(defaults.vertices, SurfaceVertex::defaultQuad());
    // Spells out the first corner, since comparing with defaultQuad() alone would not notice if
    // the default itself changed.
    EXPECT_EQ(defaults.vertices[0], (SurfaceVertex{-0.5f, 0.5f, 0, 0, 0}));
    EXPECT_EQ(defaults.warp, SurfaceWarp::defaultCornerPin());

    const ContentAssignment assignment{"SF1", {}, 0.5f, 0.25f};
    const FirestoreContentAssignment content(assignment);
    // The content is filed under its surface's identifier, which ties the two documents together
    // without a field for it in the body.
    EXPECT_EQ(content.id, "SF1");
    EXPECT_FALSE(content.updatedAt);
    const auto stored = store(FirestorePath::projectionContent("S1") + "/SF1", content);
    EXPECT_FALSE(stored.data.contains("id"));
    // An unset date is left out of the document altogether.
    EXPECT_FALSE(stored.data.contains("updatedAt"));
    EXPECT_EQ(stored.decode<FirestoreContentAssignment>().toContentAssignment(), assignment);
    FirestoreContentAssignment brokenLayers = content;
    // Valid JSON of the wrong kind, a number where a list belongs. The assignment is still
    // converted, only without layers.
    brokenLayers.layersData = QByteArray(R"({"layers": 1})");
    EXPECT_TRUE(brokenLayers.toContentAssignment().layers.empty());
}

}  // namespace
}  // namespace velumbra
