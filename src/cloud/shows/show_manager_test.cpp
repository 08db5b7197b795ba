/*
 * Runs a ShowManager against a document file on disk and checks the three places where its state
 * lives: its own memory, this machine's defaults and the stored documents. Each test seeds
 * documents through a second connection, builds a manager, signs a user in through the auth
 * manager and then waits, because lists, profile reads and writes finish later. Hooks on the
 * manager's connection hold back reads or make chosen operations fail, which fixes the order of
 * events that would otherwise race. Stored results are read back through the second connection, so
 * those hooks do not touch the checks. Building a second manager on the same rig stands for the
 * next launch, since defaults and file carry over.
 */
#include "cloud/shows/show_manager.h"

#include "cloud/auth/auth_manager.h"
#include "cloud/auth/testing/rest_auth_test_support.h"
#include "cloud/auth/testing/scripted_auth_client.h"
#include "cloud/model/firestore_path.h"
#include "cloud/model/testing/document_file.h"
#include "cloud/shows/show_error.h"
#include "cloud/shows/testing/steered_document_database.h"
#include "platform/delayed_task_scheduler.h"
#include "platform/listener_lifecycle.h"
#include "platform/sqlite.h"
#include "platform/user_defaults.h"
#include "test_environment.h"

#include <QDateTime>

#include <algorithm>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using testing::getAndWait;
using testing::setAndWait;
using testing::waitUntil;

// One document file with two connections: the manager's (steered by the test) and another
// device's, whose writes the manager sees through its 50 ms poll.
struct ShowRig {
    // Members are initialised in the order they are declared, and later ones use earlier ones:
    // both connections open this file, the steered database wraps the first connection, and the
    // auth manager takes the client and the scheduler. Reordering them would read members that are
    // not built yet.
    QString file = testing::newDocumentFile();
    std::shared_ptr<EmbeddedDocumentDatabase> own = testing::openDocumentFile(file);
    std::shared_ptr<EmbeddedDocumentDatabase> other = testing::openDocumentFile(file);
    std::shared_ptr<testing::SteeredDocumentDatabase> db = std::make_shared<testing::SteeredDocumentDatabase>(own);
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    // Time on this scheduler moves when a test calls advance, so a wait of three seconds costs no
    // real time and does not expire on a slow machine.
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    std::shared_ptr<testing::ScriptedAuthClient> client = std::make_shared<testing::ScriptedAuthClient>();
    std::shared_ptr<AuthManager> auth = std::make_shared<AuthManager>(AuthManager::Options{client, scheduler, {}, {}});
    // The signed-in user's details as the manager sees them. This is separate from the identifier
    // handed to handleSDKUserChange: signing in "u2" there leaves this record at "u1" unless the
    // test changes it.
    std::optional<User> user = User{"u1", "ada@example.com", "Ada", std::nullopt, false};

    // Each call builds a new manager over the same database, defaults, auth manager and scheduler.
    // The manager gets a raw pointer to the defaults and a callback into this rig, so the rig must
    // stay where it is and outlive each manager made from it.
    std::unique_ptr<ShowManager> manager() {
        ShowManager::Options options;
        options.database = db;
        options.defaults = defaults.get();
        options.auth = auth;
        options.scheduler = scheduler;
        // The lambda reads the member at the time of the call, so a test can change the name or
        // photo and the manager picks it up at its next look.
        options.currentUser = [this] { return user; };
        return std::make_unique<ShowManager>(std::move(options));
    }

    // A show document with the given entries ("role" or "role/pending").
    void seedShow(const std::string& id, const std::string& name, std::map<std::string, std::string> entries,
                  Json extra = Json::object()) {
        // The collaborators map is what makes a show appear in a user's list: a show without an
        // entry for "u1" is not listed for that user.
        Json collaborators = Json::object();
        std::string owner;
        for (const auto& [userId, entry] : entries) {
            // Without a slash, find gives npos and substr returns the whole entry: "editor"
            // becomes role "editor" with status "accepted". With one, "viewer/pending" becomes
            // role "viewer" with status "pending"; the text after the slash is not looked at.
            const auto slash = entry.find('/');
            const std::string role = entry.substr(0, slash);
            collaborators[userId] = Json{{"role", role},
                                         {"status", slash == std::string::npos ? "accepted" : "pending"},
                                         {"addedAt", Timestamp::fromSecondsSince1970(1.7e9)}};
            // With two owners the last one in key order ends up in ownerId: for {"u1", "owner"},
            // {"u2", "owner"} that is "u2", while both keep the owner role in the map.
            if (role == "owner")
                owner = userId;
        }
        Json data{{"name", name},
                  {"ownerId", owner},
                  {"collaborators", collaborators},
                  {"createdAt", Timestamp::fromSecondsSince1970(1.7e9)}};
        // Merged last, so a key in extra replaces the same key above. Most tests pass
        // schemaVersion 2 here, which keeps the upgrade of old shows out of their way.
        data.update(extra);
        // Succeeds when no error comes back. A fatal assertion returns from this helper alone, not
        // from the test that called it, and it needs a function that returns void.
        ASSERT_FALSE(setAndWait(*other, DocumentPath::fromString("shows/" + id), data));
    }
    // Both times are fixed at 1.6e9 seconds, far enough back that a sign-in time written during
    // the test is plainly later. There is no displayName, so one that turns up must have come from
    // the manager.
    void seedProfile(Json preferences) {
        ASSERT_FALSE(setAndWait(*other, DocumentPath::fromString("users/u1"),
                                Json{{"email", "ada@example.com"},
                                     {"createdAt", Timestamp::fromSecondsSince1970(1.6e9)},
                                     {"lastLoginAt", Timestamp::fromSecondsSince1970(1.6e9)},
                                     {"preferences", std::move(preferences)}}));
    }
    // Reads over the other connection, so the result is what has reached the file and not what the
    // manager merely holds in memory.
    Json document(const std::string& path) { return getAndWait(*other, DocumentPath::fromString(path)).data; }
    bool exists(const std::string& path) { return getAndWait(*other, DocumentPath::fromString(path)).exists; }
};

// Gives nullopt in two cases: no show is open, or the open show has no identifier.
std::optional<std::string> currentId(const ShowManager& manager) {
    return manager.currentShow() ? manager.currentShow()->id : std::nullopt;
}

// Waits for a completion and hands back its error.
struct Outcome {
    bool done = false;
    std::optional<DocumentDatabaseError> error;
    // The callback points back at this object, so an Outcome has to stay in place until the
    // operation has completed.
    WriteCompletion completion() {
        return [this](const std::optional<DocumentDatabaseError>& e) {
            error = e;
            done = true;
        };
    }
    // Returns false when ten seconds pass without a completion, so callers assert on it before
    // they read the error.
    bool wait() { return waitUntil([this] { return done; }, std::chrono::seconds(10)); }
};

// Runs the launch once per row, each with its own rig, so no default, profile or document carries
// over from one row to the next.
TEST(ShowManagerRestore, TheLaunchRestoreTable) {
    struct Case {
        const char* name;
        std::optional<Json> preference;  // the profile's "defaultShowId"; no profile when absent
        std::optional<std::string> localDefault;
        bool preferenceLate;  // the profile read outlasts the 3 s wait
        std::optional<std::string> expected;
    };
    // A row with Json("") has a profile holding an empty preference, while nullopt means no
    // profile is seeded at all. Both fall back to the local show, but an unlisted preference such
    // as "Z" does not: it was a choice, and it ends the search.
    const Case cases[] = {
        {"the profile's preference wins", Json("B"), "A", false, "B"},
        {"no preference: this machine's show", std::nullopt, "A", false, "A"},
        {"an empty preference counts as none", Json(""), "A", false, "A"},
        {"a preference for an unlisted show: none, the local one is not tried", Json("Z"), "A", false, std::nullopt},
        {"the preference comes too late: the local show", Json("B"), "A", true, "A"},
        {"a show the user is pending on: none", Json("P"), std::nullopt, false, std::nullopt},
        {"a local show that is not listed: none", std::nullopt, "Z", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShowRig rig;
        // For u1 this seeds one show owned, one edited, one with a pending invitation and one
        // without an entry. The pending one counts towards the three listed shows, yet it may not
        // be opened by the restore.
        rig.seedShow("A", "Alpha", {{"u1", "owner"}}, Json{{"schemaVersion", 2}});
        rig.seedShow("B", "Beta", {{"u2", "owner"}, {"u1", "editor"}}, Json{{"schemaVersion", 2}});
        rig.seedShow("P", "Pending", {{"u2", "owner"}, {"u1", "viewer/pending"}}, Json{{"schemaVersion", 2}});
        rig.seedShow("X", "Not mine", {{"u2", "owner"}});
        if (c.preference)
            rig.seedProfile(Json{{"defaultShowId", *c.preference}, {"autoConnect", true}});
        if (c.localDefault)
            rig.defaults->setValue(QStringLiteral("currentShowId"), QString::fromStdString(*c.localDefault));
        // The hook must be in place before the sign-in below, because that is what starts the
        // profile read. It matches a single path, so the show list still arrives.
        if (c.preferenceLate)
            rig.db->hold = [](const std::string& path) { return path == "users/u1"; };
        auto manager = rig.manager();
        rig.auth->handleSDKUserChange("u1");
        // Checked straight after the sign-in, before anything has been waited for: loading starts
        // within the call itself.
        EXPECT_TRUE(manager->isLoading());
        ASSERT_TRUE(waitUntil([&] { return manager->initialLoadCompleted(); }));
        EXPECT_FALSE(manager->isLoading());
        ASSERT_EQ(manager->shows().size(), 3u);  // "X" has no entry for u1
        if (c.preferenceLate) {
            // Just past the three-second limit. The restore now knows the preference is late, but
            // it opens nothing until the held read has ended.
            rig.scheduler->advance(3.01);
            EXPECT_FALSE(manager->cloudPreferenceResolved()) << "the answer waits for the read to end";
            EXPECT_EQ(currentId(*manager), std::nullopt);
            // The read now answers "B", but after the limit, so the row expects the local show
            // "A".
            rig.db->releaseHeld();
        }
        ASSERT_TRUE(waitUntil([&] { return manager->cloudPreferenceResolved(); }));
        // Compares optionals, so a row that expects no show fails if one was opened after all.
        EXPECT_EQ(currentId(*manager), c.expected);
        // The restore writes neither this machine's default nor the profile.
        EXPECT_EQ(rig.defaults->string(QStringLiteral("currentShowId")).value_or(QString()).toStdString(),
                  c.localDefault.value_or(""));
        if (c.preference) {
            EXPECT_EQ(rig.document("users/u1")["preferences"]["defaultShowId"], *c.preference);
        }
    }
}

// Covers two rules of the restore: it does not replace a show the user has already opened, and a
// change of user restarts the list and the preference lookup.
TEST(ShowManagerRestore, AShowOpenedBeforeTheRestoreStaysAndUsersSwitchListeners) {
    ShowRig rig;
    rig.seedShow("A", "Alpha", {{"u1", "owner"}}, Json{{"schemaVersion", 2}});
    rig.seedShow("B", "Beta", {{"u1", "owner"}, {"u2", "owner"}}, Json{{"schemaVersion", 2}});
    rig.seedProfile(Json{{"defaultShowId", "A"}, {"autoConnect", true}});
    // Holding the profile read opens the gap this test needs: the list is there while the
    // preference is still unknown.
    rig.db->hold = [](const std::string& path) { return path == "users/u1"; };
    auto manager = rig.manager();
    rig.auth->handleSDKUserChange("u1");
    ASSERT_TRUE(waitUntil([&] { return manager->shows().size() == 2; }));
    manager->selectShow(manager->shows()[1]);  // "B", before the preference arrived
    rig.db->releaseHeld();
    // The preference that now arrives names "A". It counts as resolved but must not take the place
    // of "B", which was picked by hand.
    ASSERT_TRUE(waitUntil([&] { return manager->cloudPreferenceResolved(); }));
    EXPECT_EQ(currentId(*manager), "B");

    // The same user again keeps everything; another user restarts listening, and the old
    // user's shows stay until the new first snapshot.
    rig.auth->handleSDKUserChange(std::nullopt);
    // Signing out ends the listening at once, without a wait.
    EXPECT_FALSE(manager->currentListeningUserId());
    rig.auth->handleSDKUserChange("u2");
    EXPECT_EQ(manager->currentListeningUserId(), "u2");
    EXPECT_FALSE(manager->cloudPreferenceResolved());
    // These are still the two shows of u1. The list is replaced when the first snapshot for u2
    // comes in, so until then initialLoadCompleted is what tells old from new.
    EXPECT_EQ(manager->shows().size(), 2u);
    EXPECT_FALSE(manager->initialLoadCompleted());
    ASSERT_TRUE(waitUntil([&] { return manager->initialLoadCompleted(); }));
    // "B" has entries for both users and "A" has one for u1 alone, so the list for u2 shrinks from
    // two to one.
    ASSERT_EQ(manager->shows().size(), 1u);
    EXPECT_EQ(manager->shows()[0].id, "B");
}

// A launch while the cloud cannot be reached: the shows this machine was last listed with
// stand in (its own user's only), the show open last opens, and the list says it is offline.
TEST(ShowManagerRestore, WithoutTheCloudTheShowsKeptHereStandInAndTheLastOneOpens) {
    ShowRig rig;
    rig.seedShow("A", "Alpha", {{"u1", "owner"}}, Json{{"schemaVersion", 2}});
    rig.seedShow("B", "Beta", {{"u2", "owner"}, {"u1", "editor"}}, Json{{"schemaVersion", 2}});
    {
        // The inner scope destroys the first manager before the second is built, as when the
        // program quits. What survives is in the defaults and the file.
        auto online = rig.manager();
        rig.auth->handleSDKUserChange("u1");
        // Waits for both conditions, since the list and the preference arrive independently.
        // Selecting before the list is there would index an empty vector.
        ASSERT_TRUE(waitUntil([&] { return online->shows().size() == 2 && online->cloudPreferenceResolved(); }));
        EXPECT_FALSE(online->isOffline());
        // Index 1 is "B", and this selection is what the launch without the cloud has to open
        // again.
        online->selectShow(online->shows()[1]);
        rig.auth->handleSDKUserChange(std::nullopt);
    }

    const DocumentDatabaseError unreachable =
        DocumentDatabaseError::make(DocumentDatabaseErrorCode::unavailable, "The cloud service cannot be reached right now.");
    // The hook refers to the error object above, so that object must live as long as the hook may
    // run. Listening and single reads fail here; other operations go through.
    rig.db->fail = [&](const std::string& operation, const std::string&) -> std::optional<DocumentDatabaseError> {
        if (operation == "listen" || operation == "get")
            return unreachable;
        return std::nullopt;
    };
    // Shares the defaults with the first manager but gets no answer from its listener or its
    // reads, so the two shows it lists must be the ones kept on this machine.
    auto offline = rig.manager();
    rig.auth->handleSDKUserChange("u1");
    ASSERT_TRUE(waitUntil([&] { return offline->isOffline() && offline->cloudPreferenceResolved(); }));
    ASSERT_EQ(offline->shows().size(), 2u);
    EXPECT_EQ(currentId(*offline), "B");
    EXPECT_EQ(offline->currentShow()->name, "Beta");
    // Being unreachable shows through isOffline and not as an error text. Compare the refused
    // listener further down, which does set a message.
    EXPECT_FALSE(offline->errorMessage());

    // Another user on this machine sees none of them.
    rig.auth->handleSDKUserChange(std::nullopt);
    // u2 owns "B" in the cloud, so an empty list proves that the kept shows are tied to the user
    // they were stored for.
    rig.auth->handleSDKUserChange("u2");
    ASSERT_TRUE(waitUntil([&] { return offline->isOffline(); }));
    EXPECT_TRUE(offline->shows().empty());
}

TEST(ShowManagerSelection, SelectionIsRememberedHereAndInTheProfile) {
    ShowRig rig;
    rig.seedShow("A", "Alpha", {{"u1", "owner"}}, Json{{"schemaVersion", 2}});
    // The other preference is set to false, which is not the value a new profile gets. Finding it
    // unchanged later shows that the writes touch defaultShowId and leave its neighbour alone.
    rig.seedProfile(Json{{"autoConnect", false}});
    auto manager = rig.manager();
    rig.auth->handleSDKUserChange("u1");
    ASSERT_TRUE(waitUntil([&] { return manager->shows().size() == 1 && manager->cloudPreferenceResolved(); }));

    manager->selectShow(manager->shows()[0]);
    EXPECT_EQ(currentId(*manager), "A");
    // The local default changes within selectShow, so it is checked directly; the profile is
    // written afterwards and has to be waited for.
    EXPECT_EQ(rig.defaults->string(QStringLiteral("currentShowId")), QStringLiteral("A"));
    ASSERT_TRUE(waitUntil([&] { return rig.document("users/u1")["preferences"].value("defaultShowId", "") == "A"; }));
    // The marker says that the local choice has not reached the profile yet. It goes once the
    // profile write has succeeded.
    EXPECT_TRUE(waitUntil([&] { return !rig.defaults->contains(QString::fromLatin1(ShowManager::currentShowIdNotInProfileKey)); }));

    manager->selectShow(std::nullopt);
    EXPECT_EQ(currentId(*manager), std::nullopt);
    EXPECT_FALSE(rig.defaults->contains(QStringLiteral("currentShowId")));
    // Selecting nothing removes the field from the profile instead of storing an empty value.
    ASSERT_TRUE(waitUntil([&] { return !rig.document("users/u1")["preferences"].contains("defaultShowId"); }));
    EXPECT_EQ(rig.document("users/u1")["preferences"]["autoConnect"], false);

    // Not listening: this machine only, and a show without identifier removes the default.
    rig.auth->handleSDKUserChange(std::nullopt);
    // A copy, so that clearing its identifier leaves the manager's list as it is. The list is
    // still filled here although the user has just signed out.
    FirestoreShow unsaved = manager->shows()[0];
    unsaved.id.reset();
    // Put back by hand, since the earlier deselection removed it. Without this the check below
    // would pass even if selectShow did nothing.
    rig.defaults->setValue(QStringLiteral("currentShowId"), QStringLiteral("A"));
    manager->selectShow(unsaved);
    EXPECT_FALSE(rig.defaults->contains(QStringLiteral("currentShowId")));
}

// A show selected while the profile could not be written (its store busy until the quit) is the
// one the next launch opens, not the profile's older preference; the profile learns it then.
TEST(ShowManagerSelection, ASelectionThatNeverReachedTheProfileOpensAtTheNextLaunch) {
    // The profile says "B" throughout the first launch while the user moves to "A". The marker in
    // the defaults is what lets the second launch tell a newer local choice from an outdated one.
    ShowRig rig;
    rig.seedShow("A", "Alpha", {{"u1", "owner"}}, Json{{"schemaVersion", 2}});
    rig.seedShow("B", "Beta", {{"u2", "owner"}, {"u1", "editor"}}, Json{{"schemaVersion", 2}});
    rig.seedProfile(Json{{"defaultShowId", "B"}, {"autoConnect", true}});
    const QString notInProfile = QString::fromLatin1(ShowManager::currentShowIdNotInProfileKey);
    {
        auto before = rig.manager();
        rig.auth->handleSDKUserChange("u1");
        // Waits until the restore has opened "B", so the selection of "A" below is a real change
        // and not overtaken by the restore.
        ASSERT_TRUE(waitUntil([&] { return before->cloudPreferenceResolved() && currentId(*before) == "B"; }));
        bool refused = false;
        rig.db->fail = [&](const std::string& operation, const std::string& path) -> std::optional<DocumentDatabaseError> {
            // Only a set on the user's profile is refused. Reads and writes to other paths pass,
            // so the list and the restore work as usual.
            if (operation != "set" || path != "users/u1")
                return std::nullopt;
            refused = true;
            return DocumentDatabaseError::make(DocumentDatabaseErrorCode::unavailable, "busy");
        };
        before->selectShow(*std::find_if(before->shows().begin(), before->shows().end(),
                                         [](const FirestoreShow& show) { return show.id == "A"; }));
        // Waits until the write has actually been tried and refused; before that, the marker would
        // prove nothing about a failed write.
        ASSERT_TRUE(waitUntil([&] { return refused; }));
        EXPECT_TRUE(rig.defaults->boolValue(notInProfile));
        rig.auth->handleSDKUserChange(std::nullopt);
        // The hook refers to the local flag refused, so it must be cleared before this scope ends.
        // It also lets the next launch write the profile.
        rig.db->fail = {};
    }
    EXPECT_EQ(rig.document("users/u1")["preferences"]["defaultShowId"], "B");
    auto after = rig.manager();
    rig.auth->handleSDKUserChange("u1");
    // The preference may be resolved before the shows are listed: the selection follows them.
    ASSERT_TRUE(waitUntil([&] { return after->cloudPreferenceResolved() && currentId(*after).has_value(); }));
    // In the restore table the profile's preference beats the local show. Here the marker turns
    // that round: local "A" wins over the profile's "B".
    EXPECT_EQ(currentId(*after), "A");
    ASSERT_TRUE(waitUntil([&] { return rig.document("users/u1")["preferences"].value("defaultShowId", "") == "A"; }));
    EXPECT_EQ(currentId(*after), "A");
    // With the marker gone the two places agree, and a later choice made on another device can win
    // again at the next launch.
    ASSERT_TRUE(waitUntil([&] { return !rig.defaults->contains(notInProfile); }));
}

// First run: no profile exists, so signing in creates one. Second run: one exists, so signing in
// refreshes the user's details and leaves the preferences alone.
TEST(ShowManagerProfile, TheProfileIsCreatedThenKeptUpToDate) {
    ShowRig rig;
    {
        auto manager = rig.manager();
        rig.auth->handleSDKUserChange("u1");
        ASSERT_TRUE(waitUntil([&] { return rig.exists("users/u1"); }));
    }
    Json created = rig.document("users/u1");
    EXPECT_EQ(created["email"], "ada@example.com");
    EXPECT_EQ(created["displayName"], "Ada");
    // The user has no photo, and the field is left out instead of being stored as null. The
    // identifier is left out too, as it is already the last part of the document's path.
    EXPECT_FALSE(created.contains("photoURL"));
    EXPECT_FALSE(created.contains("id"));
    EXPECT_TRUE(isTimestampValue(created["createdAt"]));
    // Compares the whole object, so a new profile must not hold a defaultShowId either.
    EXPECT_EQ(created["preferences"], (Json{{"autoConnect", true}}));

    // Another device chose a show; the next sign-in updates the name and photo, keeps the rest.
    rig.seedProfile(Json{{"defaultShowId", "S"}, {"autoConnect", false}});
    // Changed before the second sign-in, when the manager reads the user through its callback and
    // copies the details to the profile.
    rig.user->displayName = "Ada L.";
    rig.user->photoURL = QUrl(QStringLiteral("https://example.com/a.png"));
    // The auth manager outlives the first ShowManager and still has u1 signed in. Signing out
    // first makes the next call a change of user and not a repeat of the same one.
    rig.auth->handleSDKUserChange(std::nullopt);
    auto manager = rig.manager();
    rig.auth->handleSDKUserChange("u1");
    ASSERT_TRUE(waitUntil([&] { return rig.document("users/u1").value("displayName", "") == "Ada L."; }));
    Json updated = rig.document("users/u1");
    EXPECT_EQ(updated["photoURL"], "https://example.com/a.png");
    EXPECT_EQ(updated["preferences"], (Json{{"defaultShowId", "S"}, {"autoConnect", false}}));
    // 1600000000 is the seeded value of both times. The login time must have moved past it, while
    // the creation time must still equal it.
    EXPECT_GT(timestampFromValue(updated["lastLoginAt"])->seconds, 1600000000);
    EXPECT_EQ(timestampFromValue(updated["createdAt"])->seconds, 1600000000);
}

// Both shows count as old, "E" with schemaVersion 1 and "O" with no version at all, so the role is
// what decides which one is upgraded on selection.
TEST(ShowManagerSelection, OnlyTheOwnerUpgradesAnOldShow) {
    ShowRig rig;
    rig.seedShow("E", "Editor's", {{"u2", "owner"}, {"u1", "editor"}}, Json{{"schemaVersion", 1}});
    rig.seedShow("O", "Owner's", {{"u1", "owner"}});
    auto manager = rig.manager();
    rig.auth->handleSDKUserChange("u1");
    ASSERT_TRUE(waitUntil([&] { return manager->shows().size() == 2; }));
    // Loops over a copy of the list, because selecting a show may change the manager's own vector
    // and would then invalidate the iterators.
    for (const FirestoreShow& show : std::vector<FirestoreShow>(manager->shows()))
        manager->selectShow(show);
    ASSERT_TRUE(waitUntil([&] { return rig.document("shows/O").contains("schemaVersion"); }));
    Json upgraded = rig.document("shows/O");
    // The upgrade writes the version together with a rig template of four universes and a new
    // updatedAt.
    EXPECT_EQ(upgraded["schemaVersion"], 2);
    EXPECT_EQ(upgraded["rigTemplate"]["universes"].size(), 4u);
    EXPECT_TRUE(isTimestampValue(upgraded["updatedAt"]));
    EXPECT_EQ(rig.document("shows/E")["schemaVersion"], 1);
    EXPECT_FALSE(rig.document("shows/E").contains("rigTemplate"));
}

// Follows the current show through three changes made over the other connection: deletion, rename
// and loss of access. The manager learns of each through its poll, hence the waits.
TEST(ShowManagerSelection, TheCurrentShowGoesWhenTheOtherSideDeletesItOrRemovesTheUser) {
    ShowRig rig;
    rig.seedShow("A", "Alpha", {{"u1", "owner"}}, Json{{"schemaVersion", 2}});
    rig.seedShow("B", "Beta", {{"u2", "owner"}, {"u1", "editor"}}, Json{{"schemaVersion", 2}});
    auto manager = rig.manager();
    rig.auth->handleSDKUserChange("u1");
    ASSERT_TRUE(waitUntil([&] { return manager->shows().size() == 2; }));

    manager->selectShow(manager->shows()[0]);
    // Written past the manager, so what follows tests how it reacts to a snapshot and not its own
    // deleteShow.
    rig.other->deleteDocument(DocumentPath::fromString("shows/A"));
    ASSERT_TRUE(waitUntil([&] { return !manager->currentShow(); }));
    EXPECT_EQ(rig.defaults->string(QStringLiteral("currentShowId")), QStringLiteral("A")) << "the default stays";

    // "A" has left the list, so index 0 is now "B"; the assertion below guards that assumption.
    manager->selectShow(manager->shows()[0]);
    ASSERT_EQ(currentId(*manager), "B");
    // A rename made on the other side reaches the current show, not only the list.
    rig.other->updateData(DocumentPath::fromString("shows/B"), Json{{"name", "Beta Two"}});
    ASSERT_TRUE(waitUntil([&] { return manager->currentShow() && manager->currentShow()->name == "Beta Two"; }));
    EXPECT_EQ(currentId(*manager), "B");
    // The dotted path removes the entry of u1 inside collaborators and leaves that of u2. Without
    // an entry the show drops out of the user's list, and with it goes the current show.
    rig.other->updateData(DocumentPath::fromString("shows/B"), Json{{"collaborators.u1", FieldValue::deleteField()}});
    ASSERT_TRUE(waitUntil([&] { return !manager->currentShow(); }));
    EXPECT_TRUE(manager->shows().empty());
}

// The show list's listener refused once (rules swapped, say) degrades real-time sync and says
// why; heard again, both go. A role change made elsewhere reaches the current show at once, so
// what this user may edit follows the cloud's rules.
TEST(ShowManagerSelection, AListHeardAgainEndsTheRefusalAndARoleChangeReachesTheCurrentShow) {
    // Keeps the callback that the manager hands over when its listener joins, so the test can
    // decide when to listen again. A further join would replace the stored callback.
    struct Lifecycle : ListenerLifecycle {
        std::function<void()> reattach;
        void joinListener(const std::string&, std::function<void()> again) override { reattach = std::move(again); }
    };
    ShowRig rig;
    rig.seedShow("B", "Beta", {{"u2", "owner"}, {"u1", "editor"}}, Json{{"schemaVersion", 2}});
    auto lifecycle = std::make_shared<Lifecycle>();
    auto manager = rig.manager();
    // Set before the sign-in, since that is what starts the listener which has to join.
    manager->setListenerLifecycle(lifecycle);
    rig.db->fail = [](const std::string& operation, const std::string&) -> std::optional<DocumentDatabaseError> {
        if (operation == "listen")
            return DocumentDatabaseError::make(DocumentDatabaseErrorCode::permissionDenied, "denied");
        return std::nullopt;
    };
    rig.auth->handleSDKUserChange("u1");
    ASSERT_TRUE(waitUntil([&] { return rig.auth->realtimeSyncDegraded(); }));
    ASSERT_TRUE(manager->errorMessage());
    EXPECT_EQ(*manager->errorMessage(), "Failed to load shows: denied");

    // The hook must go before the retry, or the new attempt would be refused like the first.
    rig.db->fail = {};
    // An empty std::function throws when called, so the test first makes sure that a listener has
    // joined.
    ASSERT_TRUE(lifecycle->reattach);
    lifecycle->reattach();
    ASSERT_TRUE(waitUntil([&] { return manager->shows().size() == 1; }));
    EXPECT_FALSE(rig.auth->realtimeSyncDegraded());
    EXPECT_FALSE(manager->errorMessage());

    manager->selectShow(manager->shows()[0]);
    ASSERT_TRUE(manager->canEditCurrentShow("u1"));
    // Changes the role alone; status and addedAt in the same entry stay. The user is still a
    // collaborator, so the show stays open and just loses its editing right.
    rig.other->updateData(DocumentPath::fromString("shows/B"), Json{{"collaborators.u1.role", "viewer"}});
    ASSERT_TRUE(waitUntil([&] { return !manager->canEditCurrentShow("u1"); }));
    EXPECT_EQ(currentId(*manager), "B");
}

// ---------------------------------------------------------------------------------------
// Creation and renaming

TEST(ShowManagerCreate, TheNewShowDocumentAndAFailingProfileWrite) {
    // No user is signed in on the auth manager here. createShow works from the identifier passed
    // to it, so the new show does not depend on a running listener.
    ShowRig rig;
    auto manager = rig.manager();
    // Every profile read fails: the show is made and returned all the same.
    rig.db->fail = [](const std::string& operation, const std::string& path) -> std::optional<DocumentDatabaseError> {
        if (operation == "get" && path == "users/u1")
            return DocumentDatabaseError::make(DocumentDatabaseErrorCode::unavailable, "offline");
        return std::nullopt;
    };
    std::optional<DocumentResult<FirestoreShow>> result;
    manager->createShow("Harbour Lights", "u1", true, [&](DocumentResult<FirestoreShow> r) { result.emplace(std::move(r)); });
    // Loading is set within the call and cleared by the time the result is there.
    EXPECT_TRUE(manager->isLoading());
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->ok()) << result->error().message;
    EXPECT_FALSE(manager->isLoading());
    const FirestoreShow& show = result->value();
    // Twenty characters is the length of a Firestore automatic identifier. The optional is tested
    // first, because its size is read right after.
    ASSERT_TRUE(show.id && show.id->size() == 20);
    EXPECT_EQ(show.schemaVersion, 2);
    EXPECT_EQ(show.rigTemplate, RigTemplate::defaultUniverses());

    Json stored = rig.document("shows/" + *show.id);
    EXPECT_EQ(stored["name"], "Harbour Lights");
    // This is the third argument of createShow, passed as true above.
    EXPECT_EQ(stored["nameIsAuto"], true);
    EXPECT_EQ(stored["ownerId"], "u1");
    ASSERT_EQ(stored["collaborators"].size(), 1u);
    const Json& owner = stored["collaborators"]["u1"];
    EXPECT_EQ(owner["role"], "owner");
    EXPECT_EQ(owner["status"], "accepted");
    EXPECT_TRUE(isTimestampValue(owner["addedAt"]));
    // The creator was not invited, so invitedBy is absent from the entry, and so is the e-mail
    // address although the user record has one.
    EXPECT_FALSE(owner.contains("invitedBy"));
    EXPECT_FALSE(owner.contains("email"));
    EXPECT_TRUE(isTimestampValue(stored["createdAt"]));
    EXPECT_TRUE(isTimestampValue(stored["updatedAt"]));
    EXPECT_EQ(stored["rigTemplate"]["universes"].size(), 4u);
    EXPECT_EQ(stored["schemaVersion"], 2);
    EXPECT_FALSE(stored.contains("id"));
}

// Starts each rename test with two listed shows, "A" owned and "V" merely viewed, and opens "A". A
// rename of "A" therefore has to change two copies, the list's and the current show.
class ShowManagerRename : public ::testing::Test {
protected:
    void SetUp() override {
        rig.seedShow("A", "Old", {{"u1", "owner"}}, Json{{"schemaVersion", 2}});
        rig.seedShow("V", "Viewed", {{"u2", "owner"}, {"u1", "viewer"}}, Json{{"schemaVersion", 2}});
        manager = rig.manager();
        rig.auth->handleSDKUserChange("u1");
        // A fatal failure in SetUp makes the test body be skipped, so the tests can rely on both
        // shows being listed.
        ASSERT_TRUE(waitUntil([&] { return manager->shows().size() == 2; }));
        manager->selectShow(listed("A"));
    }
    // Returns a copy, so a result stays valid when the manager replaces its list. ADD_FAILURE is
    // used because a fatal assertion cannot stand in a function that returns a value.
    FirestoreShow listed(const std::string& id) {
        for (const FirestoreShow& show : manager->shows())
            if (show.id == id)
                return show;
        ADD_FAILURE() << "not listed: " << id;
        return {};
    }
    // Declared before the manager so that it is destroyed after it; the manager uses the rig's
    // defaults and its currentUser callback.
    ShowRig rig;
    std::unique_ptr<ShowManager> manager;
};

TEST_F(ShowManagerRename, LocalCopiesFirstThenTheDocument) {
    Outcome outcome;
    manager->renameShow("A", "New", false, outcome.completion());
    // Both copies are checked before anything is waited for, so the new name shows before the
    // document has been written.
    EXPECT_EQ(manager->currentShow()->name, "New");
    EXPECT_EQ(listed("A").name, "New");
    EXPECT_TRUE(manager->isLoading());
    ASSERT_TRUE(outcome.wait());
    EXPECT_FALSE(outcome.error);
    EXPECT_FALSE(manager->isLoading());
    Json stored = rig.document("shows/A");
    EXPECT_EQ(stored["name"], "New");
    EXPECT_EQ(stored["nameIsAuto"], false);
    EXPECT_TRUE(isTimestampValue(stored["updatedAt"]));
}

TEST_F(ShowManagerRename, AFailedRenamePutsBackAnAbsentFlagAsAbsent) {
    // The starting point of the test: the seeded show has no flag. A rename sets it to false, so
    // undoing the rename has to restore "absent" and not merely some value that reads as false.
    ASSERT_FALSE(manager->currentShow()->nameIsAuto.has_value());
    rig.db->fail = [](const std::string& operation, const std::string&) -> std::optional<DocumentDatabaseError> {
        // Fails the write alone. The read that checks the user's role passes, so the rename gets
        // as far as the document.
        if (operation == "update")
            return DocumentDatabaseError::make(DocumentDatabaseErrorCode::unavailable, "offline");
        return std::nullopt;
    };
    Outcome outcome;
    manager->renameShow("A", "New", false, outcome.completion());
    ASSERT_TRUE(outcome.wait());
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->message, "offline");
    // The new name was already in place locally, so this proves that the failure puts the old one
    // back.
    EXPECT_EQ(manager->currentShow()->name, "Old");
    EXPECT_FALSE(manager->currentShow()->nameIsAuto.has_value());
    EXPECT_FALSE(listed("A").nameIsAuto.has_value());
    EXPECT_FALSE(manager->isLoading());
}

TEST_F(ShowManagerRename, AFailedRenameKeepsALaterOneThatWasStillPending) {
    // Both role reads wait, so the two renames are in flight together; the first write fails.
    rig.db->hold = [](const std::string& path) { return path == "shows/A"; };
    int updates = 0;
    rig.db->fail = [&](const std::string& operation, const std::string&) -> std::optional<DocumentDatabaseError> {
        // The counter rises only for updates, because the left side of the condition is tested
        // first. The first update fails and the second goes through.
        if (operation == "update" && ++updates == 1)
            return DocumentDatabaseError::make(DocumentDatabaseErrorCode::unavailable, "offline");
        return std::nullopt;
    };
    Outcome first, second;
    manager->renameShow("A", "First", false, first.completion());
    manager->renameShow("A", "Second", false, second.completion());
    rig.db->releaseHeld();
    ASSERT_TRUE(first.wait());
    ASSERT_TRUE(first.error);
    // Undoing "First" must not bring back "Old": by then the name is "Second", which belongs to
    // the later rename. An undo may take back just what its own rename has set.
    EXPECT_EQ(manager->currentShow()->name, "Second");
    ASSERT_TRUE(second.wait());
    EXPECT_FALSE(second.error);
    EXPECT_EQ(manager->currentShow()->name, "Second");
    EXPECT_EQ(rig.document("shows/A")["name"], "Second");
}

// The role is checked before anything changes. A viewer cannot rename and an editor cannot delete,
// and both get notAuthorized.
TEST_F(ShowManagerRename, AViewersRenameAndAnEditorsDeletionWriteNothing) {
    Outcome rename;
    manager->renameShow("V", "Mine now", false, rename.completion());
    ASSERT_TRUE(rename.wait());
    ASSERT_TRUE(rename.error);
    EXPECT_EQ(ShowError::caseOf(*rename.error), ShowErrorCase::notAuthorized);
    EXPECT_EQ(rename.error->message, "You don't have permission to perform this action.");
    // A refused rename must not leave its name in the local list either.
    EXPECT_EQ(listed("V").name, "Viewed");
    EXPECT_EQ(rig.document("shows/V")["name"], "Viewed");

    rig.seedShow("E", "Edited", {{"u2", "owner"}, {"u1", "editor"}}, Json{{"schemaVersion", 2}});
    // A document below the show, so that a deletion which began with the content before it checked
    // the role would be noticed.
    ASSERT_FALSE(setAndWait(*rig.other, DocumentPath::fromString("shows/E/fixtures/F1"), Json{{"name", "Par"}}));
    Outcome deletion;
    manager->deleteShow("E", deletion.completion());
    ASSERT_TRUE(deletion.wait());
    ASSERT_TRUE(deletion.error);
    EXPECT_EQ(ShowError::caseOf(*deletion.error), ShowErrorCase::notAuthorized);
    EXPECT_TRUE(rig.exists("shows/E"));
    EXPECT_TRUE(rig.exists("shows/E/fixtures/F1"));

    // A user identifier that would change a field path is refused before anything is read.
    EXPECT_FALSE(ShowError::isUsableUserId("a.b"));
    EXPECT_FALSE(ShowError::isUsableUserId("a/b"));
    EXPECT_FALSE(ShowError::isUsableUserId("a`b"));
    EXPECT_FALSE(ShowError::isUsableUserId(""));
    EXPECT_TRUE(ShowError::isUsableUserId("Xy12-_"));
}

// ---------------------------------------------------------------------------------------
// Deletion and the rig template

std::vector<std::string> storedPathsUnder(const QString& file, const std::string& prefix) {
    // Reads the table directly, not through the document interface, so it also finds documents
    // whose parent show is already gone.
    SqliteDatabase sql(file);
    // The exact match finds the document itself and the pattern finds what lies below it. For
    // "shows/D" that covers "shows/D/scenes/d1" but not a show named "D2", because of the slash.
    // The prefix is not escaped, so it should hold no "%" or "_".
    auto statement = sql.prepare("SELECT path FROM documents WHERE path = ?1 OR path LIKE ?2 ORDER BY path");
    statement.bind(1, prefix);
    statement.bind(2, prefix + "/%");
    std::vector<std::string> paths;
    while (statement.step())
        paths.push_back(statement.text(0));
    return paths;
}

// Fills show "D" with content and invitation codes, and gives "K" one fixture and one code. "K" is
// the control: a deletion that reaches too far would hit it.
class ShowManagerDelete : public ::testing::Test {
protected:
    void SetUp() override {
        rig.seedShow("D", "Doomed", {{"u1", "owner"}}, Json{{"schemaVersion", 2}});
        rig.seedShow("K", "Kept", {{"u1", "owner"}}, Json{{"schemaVersion", 2}});
        // Documents where the show's stores keep them: records, programs, projection, commands,
        // presence, live state, chat, console, timeline, palettes and MIDI mappings.
        for (const std::string& collection : ShowManager::showContentCollections())
            for (const char* id : {"d1", "d2"})
                ASSERT_FALSE(setAndWait(*rig.other, FirestorePath::showDocument("D", collection, id), Json{{"v", 1}}));
        // Documents with fixed names, in addition to d1 and d2 in each collection that the manager
        // itself lists as show content.
        for (const char* path : {"palettes/collection", "virtualConsole/layout", "timeline/master", "midi/mappings",
                                 "state/current", "chat/conversation"})
            ASSERT_FALSE(setAndWait(*rig.other, DocumentPath::fromString(std::string("shows/D/") + path), Json{{"v", 1}}));
        ASSERT_FALSE(setAndWait(*rig.other, DocumentPath::fromString("shows/K/fixtures/k1"), Json{{"v", 1}}));
        // The first element spells out std::pair so that the element type of the list can be
        // deduced. The codes are documents outside the show's path, tied to it by showId, so they
        // have to be looked up separately.
        for (const auto& [code, show] : {std::pair{"ABC234", "D"}, {"DEF567", "D"}, {"GHJ892", "K"}})
            ASSERT_FALSE(setAndWait(*rig.other, DocumentPath::fromString(std::string("invitations/") + code),
                                    Json{{"showId", show}, {"showName", "x"}, {"createdBy", "u1"}, {"role", "viewer"},
                                         {"expiresAt", Timestamp::fromSecondsSince1970(2e9)}}));
        manager = rig.manager();
        rig.auth->handleSDKUserChange("u1");
        ASSERT_TRUE(waitUntil([&] { return manager->shows().size() == 2; }));
        manager->selectShow(manager->shows()[0]);
        ASSERT_EQ(currentId(*manager), "D");
    }
    ShowRig rig;
    std::unique_ptr<ShowManager> manager;
};

TEST_F(ShowManagerDelete, EveryDocumentOfTheShowAndItsCodesGo) {
    // Guards against a test that passes because little was seeded: the show, the six fixed
    // documents and two per collection make 7 + 2n, so more than 40 needs at least 17 collections.
    ASSERT_GT(storedPathsUnder(rig.file, "shows/D").size(), 40u);
    Outcome outcome;
    manager->deleteShow("D", outcome.completion());
    EXPECT_TRUE(manager->isLoading());
    ASSERT_TRUE(outcome.wait());
    // The text after << is evaluated only when the check fails, and then the error is present, so
    // reading its message is valid.
    EXPECT_FALSE(outcome.error) << outcome.error->message;
    EXPECT_FALSE(manager->isLoading());
    EXPECT_EQ(currentId(*manager), std::nullopt);
    // Compared with an empty vector so that a failure prints the paths that were left behind.
    EXPECT_EQ(storedPathsUnder(rig.file, "shows/D"), std::vector<std::string>{});
    EXPECT_FALSE(rig.exists("invitations/ABC234"));
    EXPECT_FALSE(rig.exists("invitations/DEF567"));
    EXPECT_TRUE(rig.exists("invitations/GHJ892"));
    EXPECT_EQ(storedPathsUnder(rig.file, "shows/K"), (std::vector<std::string>{"shows/K", "shows/K/fixtures/k1"}));
    // The list follows the listener and not the call, so it shrinks some time after the
    // completion.
    ASSERT_TRUE(waitUntil([&] { return manager->shows().size() == 1; }));
}

// Stops the deletion in the middle and reads its order from what remains: invitation codes, then
// fixtures before scenes before layouts, and the show document after its content.
TEST_F(ShowManagerDelete, AFailureMidwayLeavesWhatWasNotReached) {
    rig.db->fail = [](const std::string& operation, const std::string& path) -> std::optional<DocumentDatabaseError> {
        // rfind with position 0 tests for a prefix, so it matches the documents in the scenes
        // collection and nothing else.
        if (operation == "delete" && path.rfind("shows/D/scenes/", 0) == 0)
            return DocumentDatabaseError::make(DocumentDatabaseErrorCode::permissionDenied, "denied");
        return std::nullopt;
    };
    Outcome outcome;
    manager->deleteShow("D", outcome.completion());
    ASSERT_TRUE(outcome.wait());
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, DocumentDatabaseErrorCode::permissionDenied);
    EXPECT_FALSE(manager->isLoading());
    // The show still exists, so it stays open; the successful deletion above is what clears the
    // current show.
    EXPECT_EQ(currentId(*manager), "D");
    EXPECT_TRUE(storedPathsUnder(rig.file, "shows/D/fixtures").empty());
    EXPECT_EQ(storedPathsUnder(rig.file, "shows/D/scenes").size(), 2u);
    EXPECT_EQ(storedPathsUnder(rig.file, "shows/D/layouts").size(), 2u);
    // Because the show document outlasts its content, the half-deleted show can still be found and
    // the second call has something to work on.
    EXPECT_TRUE(rig.exists("shows/D"));
    EXPECT_FALSE(rig.exists("invitations/ABC234")) << "the codes go first";

    // A second call continues with what is left.
    rig.db->fail = nullptr;
    Outcome again;
    manager->deleteShow("D", again.completion());
    ASSERT_TRUE(again.wait());
    EXPECT_FALSE(again.error);
    EXPECT_TRUE(storedPathsUnder(rig.file, "shows/D").empty());
}

// Covers three inputs: a template without universes, one with an optional field set and unset, and
// a show that does not exist.
TEST_F(ShowManagerDelete, TheRigTemplateWrite) {
    Outcome empty;
    manager->updateRigTemplate("K", RigTemplate{}, empty.completion());
    ASSERT_TRUE(empty.wait());
    ASSERT_FALSE(empty.error);
    Json stored = rig.document("shows/K");
    // An empty template is stored as an empty array and not left out. The name below is still
    // there, so the write changes single fields and does not replace the document.
    EXPECT_EQ(stored["rigTemplate"], (Json{{"universes", Json::array()}}));
    EXPECT_EQ(stored["schemaVersion"], 2);
    EXPECT_TRUE(isTimestampValue(stored["updatedAt"]));
    EXPECT_EQ(stored["name"], "Kept");

    Outcome plan;
    manager->updateRigTemplate("K", RigTemplate{{{0, "Stage", std::nullopt}, {1, "FX", std::string("effects")}}},
                               plan.completion());
    ASSERT_TRUE(plan.wait());
    ASSERT_FALSE(plan.error);
    // "Stage" has no intent and its key is missing from the stored object, while "FX" carries it.
    // The order of keys does not matter in this comparison.
    EXPECT_EQ(rig.document("shows/K")["rigTemplate"],
              Json::parse(R"({"universes":[{"id":0,"name":"Stage"},{"id":1,"name":"FX","intent":"effects"}]})"));

    Outcome missing;
    manager->updateRigTemplate("nope", RigTemplate::defaultUniverses(), missing.completion());
    ASSERT_TRUE(missing.wait());
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(ShowError::caseOf(*missing.error), ShowErrorCase::showNotFound);
    // Writing to an unknown show must fail with showNotFound and must not create a document
    // holding nothing but a template.
    EXPECT_FALSE(rig.exists("shows/nope"));
}

// Signed in by e-mail, the REST interface holds a session: the new show and the owner's profile
// are written over it, six fields for the show, and the record comes back with the new id.
TEST(ShowManagerREST, ANewShowIsCreatedOverTheRESTSession) {
    testing::HttpTestServer server;
    ASSERT_TRUE(server.listening());
    auto restDefaults = UserDefaults::inMemory();
    testing::RESTAuthScope scope{server.baseUrl(), server.baseUrl(), QStringLiteral("test-key"), Keychain::inMemory(),
                                 restDefaults.get()};
    {
        // A temporary store that carries the server's address into the configuration; it can go
        // once load has read it. This has to happen before the sign-in, so that the requests reach
        // the local server.
        auto endpoints = UserDefaults::inMemory();
        for (const char* key : {CloudConfiguration::kIdentityToolkitEndpointKey, CloudConfiguration::kSecureTokenEndpointKey,
                                CloudConfiguration::kFirestoreEndpointKey})
            endpoints->setValue(QString::fromLatin1(key), server.baseUrl());
        CloudConfiguration::setCurrent(CloudConfiguration::load(*endpoints));
    }
    // Valid for another hour, so the session does not run out during the test.
    const std::string token = testing::idTokenExpiringAt(QDateTime::currentSecsSinceEpoch() + 3600, "u1");
    server.reply(200, QByteArray::fromStdString(Json{{"localId", "u1"}, {"idToken", token}, {"refreshToken", "r-1"}}.dump()));
    ASSERT_TRUE(testing::awaitAuth<User>([](auto done) { FirebaseRESTAuth::signIn("ada@example.com", "pw-123456", done); }).ok());
    // Drops the sign-in request, so that index 0 below is the creation of the show.
    server.clearRequests();
    // Replies are given in the order they are queued: this one answers the new show, the next one
    // the profile. The new identifier is the last part of the name, "rest1".
    server.reply(200, R"({"name":"projects/demo-velumbra/databases/(default)/documents/shows/rest1","fields":{}})");
    server.reply(200, "{}");

    ShowRig rig;
    auto manager = rig.manager();
    std::optional<DocumentResult<FirestoreShow>> created;
    manager->createShow("Tour", "u1", false, [&](DocumentResult<FirestoreShow> result) { created.emplace(std::move(result)); });
    ASSERT_TRUE(waitUntil([&] { return created.has_value(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(created->ok()) << created->error().message;
    EXPECT_EQ(created->value().id, std::optional<std::string>("rest1"));
    // The request does not send schemaVersion and the reply has no fields, yet the returned record
    // says 2, so the value is filled in on this side.
    EXPECT_EQ(created->value().schemaVersion, 2);
    EXPECT_FALSE(manager->isLoading());

    ASSERT_EQ(server.requests().size(), 2u);
    const auto& show = server.requests()[0];
    EXPECT_EQ(show.requestLine, "POST /v1/projects/demo-velumbra/databases/(default)/documents/shows HTTP/1.1");
    EXPECT_EQ(show.header("authorization"), QByteArray::fromStdString("Bearer " + token));
    const Json sent = Json::parse(show.body.toStdString());
    std::vector<std::string> keys;
    // The object iterates its keys in sorted order, which is why the expected list is alphabetical
    // and not in the order of writing.
    for (const auto& [key, value] : sent["fields"].items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"collaborators", "createdAt", "name", "nameIsAuto", "ownerId", "updatedAt"}));
    // The trailing question mark requires query parameters after the path, but their content is
    // not checked here.
    EXPECT_TRUE(server.requests()[1].requestLine.startsWith("PATCH /v1/projects/demo-velumbra/databases/(default)/documents/users/u1?"));
    // Nothing went through the document client.
    EXPECT_TRUE(testing::queryAndWait(*rig.other, Query(CollectionPath::fromString("shows"))).empty());
}

}  // namespace
}  // namespace velumbra
