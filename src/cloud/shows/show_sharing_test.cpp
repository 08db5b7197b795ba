/*
 * Tests how shows are shared: inviting by e-mail, changing collaborator entries, making and
 * redeeming invite codes, and the access rules over those writes. A rig drives a ShowManager
 * through one connection to a document file and seeds and reads back through another, so the
 * checks see what was stored. Calls complete later; small holder structs catch the completion, and
 * a message is compared only after waiting for it. The table tests build a new rig for each row,
 * so no row sees another's changes. The rig's user, clock and codes are read at call time and may
 * change after the manager is made.
 */
#include "cloud/shows/show_manager.h"

#include "cloud/auth/auth_manager.h"
#include "cloud/auth/testing/scripted_auth_client.h"
#include "cloud/model/firestore_path.h"
#include "cloud/model/testing/document_file.h"
#include "cloud/shows/show_access_policy.h"
#include "cloud/shows/show_error.h"
#include "cloud/shows/testing/steered_document_database.h"
#include "platform/delayed_task_scheduler.h"
#include "platform/format.h"
#include "platform/user_defaults.h"

#include <gtest/gtest.h>

#include <set>

namespace velumbra {
namespace {

using testing::getAndWait;
using testing::setAndWait;
using testing::waitUntil;

// A fixed time makes expiry exact: tests place an invitation's end at, before or after this value
// without depending on the machine's clock.
constexpr double sharingNow = 800000000;  // seconds since 2001

// A show manager on a real document file; `other` is a second connection to it (another
// device), used to seed and to read back. Acts as `user`, without listening unless asked.
struct SharingRig {
    // The order of these members matters: file must exist before own and other open it, and own
    // before db wraps it.
    QString file = testing::newDocumentFile();
    std::shared_ptr<EmbeddedDocumentDatabase> own = testing::openDocumentFile(file);
    std::shared_ptr<EmbeddedDocumentDatabase> other = testing::openDocumentFile(file);
    // The manager's calls go through this wrapper, which records queries. Seeding and reading back
    // use other, so they leave that record alone.
    std::shared_ptr<testing::SteeredDocumentDatabase> db = std::make_shared<testing::SteeredDocumentDatabase>(own);
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    std::shared_ptr<testing::ScriptedAuthClient> client = std::make_shared<testing::ScriptedAuthClient>();
    std::shared_ptr<AuthManager> auth = std::make_shared<AuthManager>(AuthManager::Options{client, scheduler, {}, {}});
    // Empty means nobody is signed in. The manager asks for this on demand, so a test switches
    // users by changing the id.
    std::optional<User> user = User{"u1", "ada@example.com", "Ada", std::nullopt, false};
    double clock = sharingNow;
    std::vector<std::string> codes;  // drawn in order by the manager, then random ones

    // The option lambdas keep this and defaults is passed as a raw pointer, so the rig must
    // outlive the manager and must not be moved. A database passed in replaces db, as the access
    // rule test does with its checked layer.
    std::unique_ptr<ShowManager> manager(std::shared_ptr<DocumentDatabase> database = {}) {
        ShowManager::Options options;
        options.database = database ? database : db;
        options.defaults = defaults.get();
        options.auth = auth;
        options.scheduler = scheduler;
        options.currentUser = [this] { return user; };
        options.clock = [this] { return clock; };
        // Takes the prepared codes from the front, one for each draw. With {"TAKEN2", "FRESH3"}
        // the first draw gives TAKEN2 and the second FRESH3; after that the codes come from the
        // real generator.
        options.inviteCodeSource = [this] {
            if (codes.empty())
                return ShowManager::generateInviteCode();
            std::string next = codes.front();
            codes.erase(codes.begin());
            return next;
        };
        return std::make_unique<ShowManager>(std::move(options));
    }

    // Show "S": u1 owns it, u5 edits, u6 is a pending viewer invited by e-mail.
    void seedShow(const std::string& id = "S") {
        // Counted from 1970, unlike sharingNow. The two numbers must not be compared without
        // converting them.
        const Json added = Timestamp::fromSecondsSince1970(1.7e9);
        ASSERT_FALSE(setAndWait(*other, FirestorePath::showDocument(id),
                                Json{{"name", "Gala"},
                                     {"ownerId", "u1"},
                                     {"createdAt", added},
                                     {"collaborators",
                                      {{"u1", {{"role", "owner"}, {"status", "accepted"}, {"addedAt", added}}},
                                       {"u5", {{"role", "editor"}, {"status", "accepted"}, {"addedAt", added}}},
                                       {"u6",
                                        {{"role", "viewer"},
                                         {"status", "pending"},
                                         {"addedAt", added},
                                         {"invitedBy", "u1"},
                                         {"email", "pat@example.com"}}}}}}));
    }
    void seedUser(const std::string& id, const std::string& email) {
        ASSERT_FALSE(setAndWait(*other, DocumentPath::fromString("users/" + id), Json{{"email", email}}));
    }
    // The expiry is on the same scale as clock, so it can be written as sharingNow plus an offset.
    // Fields in extra are merged last and replace a default of the same name.
    void seedInvitation(const std::string& code, const char* role, double expiresAt, Json extra = Json::object()) {
        Json data{{"showId", "S"},
                  {"showName", "Gala"},
                  {"createdBy", "u1"},
                  {"role", role},
                  {"expiresAt", Timestamp::fromSecondsSinceReferenceDate(expiresAt)}};
        data.update(extra);
        ASSERT_FALSE(setAndWait(*other, DocumentPath::fromString("invitations/" + code), data));
    }
    Json read(const std::string& path) { return getAndWait(*other, DocumentPath::fromString(path)).data; }
    // Gives the user's entry in show "S", or a null value when there is none, which is how the
    // tests recognise a removed collaborator. Show "S" must be seeded first, as the lookup expects
    // its collaborators field.
    Json entry(const std::string& userId) {
        const Json show = read("shows/S");
        const auto it = show["collaborators"].find(userId);
        return it == show["collaborators"].end() ? Json() : *it;
    }
};

// Waits for a write's completion.
struct SharingOutcome {
    // The completion keeps a pointer to this object, so it must stay alive and in place until the
    // write has answered. error is stored before done, so a finished wait has the error at hand.
    bool done = false;
    std::optional<DocumentDatabaseError> error;
    WriteCompletion completion() {
        return [this](const std::optional<DocumentDatabaseError>& e) {
            error = e;
            done = true;
        };
    }
    bool wait() { return waitUntil([this] { return done; }, std::chrono::seconds(10)); }
    // A success reads as "ok", so one string column in a table can describe both success and each
    // kind of failure.
    std::string message() const { return error ? error->message : std::string("ok"); }
};

// The same holder for calls that return a value. message() reads result without a check, so it may
// be called only after wait() has returned true.
template <typename T>
struct SharingResult {
    std::optional<DocumentResult<T>> result;
    std::function<void(DocumentResult<T>)> completion() {
        return [this](DocumentResult<T> r) { result.emplace(std::move(r)); };
    }
    bool wait() { return waitUntil([this] { return result.has_value(); }, std::chrono::seconds(10)); }
    std::string message() const { return result->ok() ? std::string("ok") : result->error().message; }
};

// Each row invites one address and compares the outcome. A success must store a pending entry for
// u2; a failure must leave the show exactly as it was.
TEST(ShowSharing, InvitingByEmailTable) {
    struct Case {
        const char* name;
        std::string show;
        std::string email;
        std::string actingUser;
        std::string expected;  // "ok" or the error's message
    };
    const std::string notFound = "No Velumbra account found with that email address.";
    const Case cases[] = {
        {"capitals and spaces find the lower-case address", "S", "  BEA@Example.com \n", "u1", "ok"},
        {"an address stored with capitals is not found", "S", "cleo@example.com", "u1", notFound},
        {"one's own address, before the show is read", "missing", "ada@example.com", "u1",
         "This user is already a collaborator on this show."},
        {"an accepted collaborator", "S", "eve@example.com", "u1", "This user is already a collaborator on this show."},
        {"a pending invitee", "S", "pat@example.com", "u1", "This user already has a pending invitation to this show."},
        {"no such user on no such show: the lookup comes first", "missing", "nobody@example.com", "u1", notFound},
        {"a missing show", "missing", "bea@example.com", "u1", "Show not found."},
        {"an empty address is not looked up", "S", " \n\t", "u1", notFound},
        {"an editor may not invite", "S", "bea@example.com", "u5", "You don't have permission to perform this action."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharingRig rig;
        rig.seedShow();
        rig.seedUser("u1", "ada@example.com");
        rig.seedUser("u2", "bea@example.com");
        rig.seedUser("u3", "Cleo@Example.com");
        // An account with an empty address is present on purpose for the blank row: a lookup with
        // the trimmed, empty string would match it, and the outcome would no longer be the
        // expected one.
        rig.seedUser("u4", "");
        rig.seedUser("u5", "eve@example.com");
        rig.seedUser("u6", "pat@example.com");
        // The signed-in user follows the acting user, so a refusal comes from that user's role in
        // the show and not from a mismatch between the two.
        rig.user->id = c.actingUser;
        auto manager = rig.manager();
        const Json before = rig.read("shows/S");
        // Taken just before the call, so the later comparison counts only queries made by the
        // invitation.
        const std::size_t queriesBefore = rig.db->queries.size();
        SharingOutcome outcome;
        manager->inviteCollaborator(c.show, c.email, CollaboratorRole::editor, c.actingUser, outcome.completion());
        // Read right after the call, before any waiting: inviting by e-mail does not raise the
        // loading flag, whereas adding a collaborator directly does.
        EXPECT_FALSE(manager->isLoading());
        ASSERT_TRUE(outcome.wait());
        EXPECT_EQ(outcome.message(), c.expected);
        if (c.expected == "ok") {
            const Json entry = rig.entry("u2");
            EXPECT_EQ(entry["role"], "editor");
            EXPECT_EQ(entry["status"], "pending");
            // The stored address is the normalised one, even though the row typed it with capitals
            // and spaces.
            EXPECT_EQ(entry["email"], "bea@example.com");
            EXPECT_EQ(entry["invitedBy"], "u1");
            EXPECT_TRUE(isTimestampValue(entry["addedAt"]));
        } else {
            EXPECT_EQ(rig.read("shows/S"), before);
            // Not every database error maps to a ShowError, so the case is looked up first. Where
            // it does map, its own message must agree with the one delivered.
            if (outcome.error && ShowError::caseOf(*outcome.error)) {
                EXPECT_EQ(ShowError::message(*ShowError::caseOf(*outcome.error)), c.expected);
            }
        }
        // The row is picked by the word "empty" in its name, so that word has to stay in that name
        // alone.
        if (std::string(c.name).find("empty") != std::string::npos) {
            EXPECT_EQ(rig.db->queries.size(), queriesBefore) << "no lookup";
        }
    }
}

// Runs one change to a collaborator entry for each row and looks at what remains in the stored
// show. The seeded u6 entry carries email and invitedBy, which makes it visible whether a change
// edits an entry or replaces it.
TEST(ShowSharing, EntryChangesKeepWhatThePartSaysAndNeverTouchTheOwner) {
    struct Case {
        const char* name;
        std::string actingUser;
        std::function<void(ShowManager&, WriteCompletion)> run;
        // Expected loading flag directly after the call. Adding, removing and changing a role
        // raise it, even when they end in a refusal; accepting and declining leave it down.
        bool setsLoading;
        std::string expected;
        // Left empty in the rows that fail; the loop then demands an unchanged show instead.
        std::function<void(SharingRig&)> check;
    };
    const std::string refused = "You don't have permission to perform this action.";
    const Case cases[] = {
        {"a role change keeps the entry's other fields", "u1",
         [](ShowManager& m, WriteCompletion done) { m.updateCollaboratorRole("S", "u6", CollaboratorRole::editor, done); },
         true, "ok",
         [](SharingRig& rig) {
             const Json entry = rig.entry("u6");
             EXPECT_EQ(entry["role"], "editor");
             EXPECT_EQ(entry["status"], "pending");
             EXPECT_EQ(entry["email"], "pat@example.com");
             EXPECT_EQ(entry["invitedBy"], "u1");
             // The original time survives too, so a role change does not restamp the entry.
             EXPECT_EQ(entry["addedAt"], Json(Timestamp::fromSecondsSince1970(1.7e9)));
         }},
        {"adding over a pending entry replaces it", "u1",
         [](ShowManager& m, WriteCompletion done) { m.addCollaborator("S", "u6", CollaboratorRole::viewer, done); },
         true, "ok",
         [](SharingRig& rig) {
             const Json entry = rig.entry("u6");
             // Comparing the whole key set catches leftovers: email or invitedBy from the pending
             // entry would make it larger than the three expected keys.
             std::set<std::string> keys;
             for (const auto& [key, value] : entry.items())
                 keys.insert(key);
             EXPECT_EQ(keys, (std::set<std::string>{"addedAt", "role", "status"}));
             EXPECT_EQ(entry["status"], "accepted");
         }},
        {"removing drops the key", "u1",
         [](ShowManager& m, WriteCompletion done) { m.removeCollaborator("S", "u5", done); }, true, "ok",
         [](SharingRig& rig) { EXPECT_TRUE(rig.entry("u5").is_null()); }},
        {"declining drops the key", "u6",
         [](ShowManager& m, WriteCompletion done) { m.declineInvitation("S", "u6", done); }, false, "ok",
         [](SharingRig& rig) { EXPECT_TRUE(rig.entry("u6").is_null()); }},
        {"accepting keeps the role", "u6",
         [](ShowManager& m, WriteCompletion done) { m.acceptInvitation("S", "u6", done); }, false, "ok",
         [](SharingRig& rig) {
             EXPECT_EQ(rig.entry("u6")["status"], "accepted");
             // The invited role is kept: u6 was seeded as viewer and is still one after accepting.
             EXPECT_EQ(rig.entry("u6")["role"], "viewer");
         }},
        {"the owner's own removal", "u1",
         [](ShowManager& m, WriteCompletion done) { m.removeCollaborator("S", "u1", done); }, true, refused, {}},
        {"the owner's own role change", "u1",
         [](ShowManager& m, WriteCompletion done) { m.updateCollaboratorRole("S", "u1", CollaboratorRole::viewer, done); },
         true, refused, {}},
        {"an editor adds someone", "u5",
         [](ShowManager& m, WriteCompletion done) { m.addCollaborator("S", "u9", CollaboratorRole::editor, done); },
         true, refused, {}},
        {"a missing show", "u1",
         [](ShowManager& m, WriteCompletion done) { m.removeCollaborator("missing", "u5", done); }, true,
         "Show not found.", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharingRig rig;
        rig.seedShow();
        rig.user->id = c.actingUser;
        auto manager = rig.manager();
        const Json before = rig.read("shows/S");
        SharingOutcome outcome;
        c.run(*manager, outcome.completion());
        // Must come before the wait, because the flag is down again once the completion has run,
        // as the check after the wait shows.
        EXPECT_EQ(manager->isLoading(), c.setsLoading);
        ASSERT_TRUE(outcome.wait());
        EXPECT_FALSE(manager->isLoading());
        EXPECT_EQ(outcome.message(), c.expected);
        if (c.check)
            c.check(rig);
        else
            EXPECT_EQ(rig.read("shows/S"), before);
    }
}

// Three shows owned by u2 list u1 as pending, accepted and pending. The filter must drop the
// middle one and keep A before C.
TEST(ShowSharing, PendingInvitationsKeepTheListOrder) {
    SharingRig rig;
    const Json added = Timestamp::fromSecondsSince1970(1.7e9);
    const auto seed = [&](const std::string& id, const char* status) {
        ASSERT_FALSE(setAndWait(*rig.other, FirestorePath::showDocument(id),
                                Json{{"name", id},
                                     {"ownerId", "u2"},
                                     {"createdAt", added},
                                     {"collaborators",
                                      {{"u2", {{"role", "owner"}, {"status", "accepted"}, {"addedAt", added}}},
                                       {"u1", {{"role", "viewer"}, {"status", status}, {"addedAt", added}}}}}}));
    };
    seed("A", "pending");
    seed("B", "accepted");
    seed("C", "pending");
    auto manager = rig.manager();
    // No user change has been announced yet, so the manager has no shows loaded and finds no
    // invitations, although the file already holds two.
    EXPECT_TRUE(manager->pendingInvitations("u1").empty());
    // Announcing the user is what makes the manager start listening; the other tests leave this
    // out and work without a show list.
    rig.auth->handleSDKUserChange("u1");
    // Waits for all three shows, the accepted one included, so the filter is tested on the
    // complete list and not on a part that has just arrived.
    ASSERT_TRUE(waitUntil([&] { return manager->shows().size() == 3; }));
    std::vector<std::string> ids;
    for (const FirestoreShow& show : manager->pendingInvitations("u1"))
        ids.push_back(*show.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"A", "C"}));
    // u2 is in each of these shows, but as an accepted owner, so being listed is not enough to
    // count as invited.
    EXPECT_TRUE(manager->pendingInvitations("u2").empty());
}

TEST(ShowSharing, InviteCodesAreSixCharactersOfTheAlphabetAndNeverReplaceAnInvitation) {
    const std::string alphabet = ShowManager::inviteCodeAlphabet;
    std::set<char> seen;
    // 2000 codes of six characters are 12000 draws, enough that a character left out by chance is
    // practically impossible.
    for (int i = 0; i < 2000; ++i) {
        const std::string code = ShowManager::generateInviteCode();
        ASSERT_EQ(code.size(), 6u);
        for (char c : code) {
            ASSERT_NE(alphabet.find(c), std::string::npos) << code;
            seen.insert(c);
        }
    }
    // Equal sizes also prove that the alphabet holds no character twice, since seen counts each
    // only once.
    EXPECT_EQ(seen.size(), alphabet.size()) << "every character is drawn";

    SharingRig rig;
    rig.seedShow();
    // The usedBy mark serves as a trace: if the new invitation were written over this one, the
    // mark would be gone.
    rig.seedInvitation("TAKEN2", "editor", sharingNow + 10, Json{{"usedBy", "u5"}});
    // The first draw collides with the stored invitation, so the manager has to draw again and
    // ends with FRESH3.
    rig.codes = {"TAKEN2", "FRESH3"};
    auto manager = rig.manager();
    SharingResult<std::string> created;
    manager->createInvitation("S", "Gala", "u1", CollaboratorRole::viewer, ShowManager::invitationLifetimeSeconds,
                              created.completion());
    EXPECT_TRUE(manager->isLoading());
    ASSERT_TRUE(created.wait());
    EXPECT_FALSE(manager->isLoading());
    ASSERT_TRUE(created.result->ok()) << created.message();
    EXPECT_EQ(created.result->value(), "FRESH3");
    EXPECT_EQ(rig.read("invitations/TAKEN2")["usedBy"], "u5") << "the used invitation stays";
    const Json fresh = rig.read("invitations/FRESH3");
    EXPECT_EQ(fresh["role"], "viewer");
    EXPECT_EQ(fresh["createdBy"], "u1");
    EXPECT_EQ(fresh["showId"], "S");
    EXPECT_FALSE(fresh.contains("usedBy"));
    // The end is counted from the rig's clock: 800000000 plus 86400 seconds, one day, gives
    // 800086400.
    EXPECT_EQ(fresh["expiresAt"], Json(Timestamp::fromSecondsSinceReferenceDate(sharingNow + 86400)));

    // Only the owner makes codes; five taken codes in a row give up.
    rig.user->id = "u5";
    SharingResult<std::string> byEditor;
    manager->createInvitation("S", "Gala", "u5", CollaboratorRole::viewer, 86400, byEditor.completion());
    ASSERT_TRUE(byEditor.wait());
    EXPECT_EQ(byEditor.message(), "You don't have permission to perform this action.");
    rig.user->id = "u1";
    // Five collisions use up the attempts. FRESH4 waits in sixth place and would be stored if the
    // manager tried once more.
    rig.codes = {"TAKEN2", "TAKEN2", "TAKEN2", "TAKEN2", "TAKEN2", "FRESH4"};
    SharingResult<std::string> exhausted;
    manager->createInvitation("S", "Gala", "u1", CollaboratorRole::viewer, 86400, exhausted.completion());
    ASSERT_TRUE(exhausted.wait());
    ASSERT_FALSE(exhausted.result->ok());
    EXPECT_EQ(exhausted.result->error().code, DocumentDatabaseErrorCode::alreadyExists);
    EXPECT_FALSE(getAndWait(*rig.other, DocumentPath::fromString("invitations/FRESH4")).exists);
}

// Each row seeds the code JOIN22, unless it has none, lets one user redeem it, then checks the
// outcome, the mark on the code and the joiner's entry.
TEST(ShowSharing, JoiningByCodeTable) {
    struct Case {
        const char* name;
        std::string joiner;
        // No value means the code is not stored at all, while an empty object means a plain, valid
        // invitation. A createdBy key is a signal to remove that field, whatever its value.
        std::optional<Json> invitation;  // extra fields; none: no invitation
        // The expiry stays at sharingNow and the clock moves. Offset 0 puts both at the same
        // second and still admits; offset 1 is the first whole second that is refused.
        double clockOffset;              // this machine's clock against "expiresAt"
        std::string expected;
        int code;  // of domain "ShowManager", 0 otherwise
        // False for the owner's row although joining succeeds: an owner gains nothing from the
        // code, so it stays unused.
        bool codeUsedAfter;
    };
    const Case cases[] = {
        {"no such code", "u7", std::nullopt, 0, "Invitation code not found.", 404, false},
        {"a document lacking createdBy", "u7", Json{{"createdBy", nullptr}}, 0, "Invitation code not found.", 404, false},
        {"expiry equal to now admits", "u7", Json::object(), 0, "ok", 0, true},
        {"a second later it has expired", "u7", Json::object(), 1, "This invitation has expired.", 410, false},
        {"a used code refuses everyone, its user too", "u7", Json{{"usedBy", "u7"}}, -5,
         "This invitation has already been used.", 409, true},
        {"a pending invitee ends with one accepted entry", "u6", Json::object(), -5, "ok", 0, true},
        {"the owner joining their own code stays owner", "u1", Json::object(), -5, "ok", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharingRig rig;
        rig.seedShow();
        if (c.invitation) {
            rig.seedInvitation("JOIN22", "editor", sharingNow, Json::object());
            // The field has to be erased and the document written back without it; merging the
            // row's null would leave the key in place.
            if (c.invitation->contains("createdBy")) {
                Json data = rig.read("invitations/JOIN22");
                data.erase("createdBy");
                ASSERT_FALSE(setAndWait(*rig.other, DocumentPath::fromString("invitations/JOIN22"), data));
            } else if (!c.invitation->empty()) {
                ASSERT_FALSE(setAndWait(*rig.other, DocumentPath::fromString("invitations/JOIN22"),
                                        [&] {
                                            Json data = rig.read("invitations/JOIN22");
                                            data.update(*c.invitation);
                                            return data;
                                        }()));
            }
        }
        // Offsets are in seconds: -5 puts the clock five seconds before the expiry, well inside
        // the valid time.
        rig.clock = sharingNow + c.clockOffset;
        rig.user->id = c.joiner;
        auto manager = rig.manager();
        SharingResult<FirestoreShow> joined;
        manager->joinShow("JOIN22", c.joiner, joined.completion());
        EXPECT_TRUE(manager->isLoading());
        ASSERT_TRUE(joined.wait());
        EXPECT_FALSE(manager->isLoading());
        EXPECT_EQ(joined.message(), c.expected);
        // Zero stands for rows that succeed; for them result holds a value and no error to read.
        if (c.code) {
            EXPECT_EQ(joined.result->error().domain, "ShowManager");
            EXPECT_EQ(joined.result->error().numericCode, c.code);
        }
        if (c.invitation) {
            EXPECT_EQ(rig.read("invitations/JOIN22").contains("usedBy"), c.codeUsedAfter);
        }
        if (c.expected == "ok") {
            EXPECT_EQ(joined.result->value().id, "S");
            const Json entry = rig.entry(c.joiner);
            EXPECT_EQ(entry["status"], "accepted");
            // The role comes from the invitation, so the pending viewer u6 becomes an editor. Only
            // the owner keeps the role they had.
            EXPECT_EQ(entry["role"], c.joiner == "u1" ? "owner" : "editor");
            if (c.joiner == "u6") {
                EXPECT_FALSE(entry.contains("email")) << "the pending entry is replaced";
            }
        }
    }
}

// The invitation exists before its show does, which has the same effect as a show deleted after
// the code was given out.
TEST(ShowSharing, JoiningADeletedShowFailsAndLeavesTheCodeUsableNobodySignedInIsRefused) {
    SharingRig rig;
    rig.seedInvitation("LOST22", "viewer", sharingNow + 60);
    rig.user->id = "u7";
    auto manager = rig.manager();
    SharingResult<FirestoreShow> lost;
    manager->joinShow("LOST22", "u7", lost.completion());
    ASSERT_TRUE(lost.wait());
    ASSERT_FALSE(lost.result->ok());
    EXPECT_EQ(lost.result->error().code, DocumentDatabaseErrorCode::notFound);
    // This error keeps the database's own domain, unlike the refusals in the table above, which
    // carry "ShowManager" and a number.
    EXPECT_EQ(lost.result->error().domain, documentDatabaseErrorDomain);
    // A failed join must not spend the code. The same code works as soon as show "S" is there.
    EXPECT_FALSE(rig.read("invitations/LOST22").contains("usedBy"));
    rig.seedShow();
    SharingResult<FirestoreShow> again;
    manager->joinShow("LOST22", "u7", again.completion());
    ASSERT_TRUE(again.wait());
    EXPECT_EQ(again.message(), "ok");

    // LOST22 has been spent by now, yet the answer is about permission and not about a used code,
    // so the missing user is noticed first.
    rig.user.reset();
    SharingResult<FirestoreShow> nobody;
    manager->joinShow("LOST22", "u8", nobody.completion());
    ASSERT_TRUE(nobody.wait());
    EXPECT_EQ(nobody.message(), "You don't have permission to perform this action.");
}

// Two devices (two connections to one document file) join with one code at once: one wins.
TEST(ShowSharing, OfTwoJoinersOfOneCodeOneWins) {
    SharingRig first;
    first.seedShow();
    first.seedInvitation("RACE22", "viewer", sharingNow + 60);
    // The second rig opens a file of its own, so own and db are both pointed at the first file
    // before manager() picks up db. Its other still looks at the unused file, which is why the
    // checks read through first.
    SharingRig second;
    second.own = testing::openDocumentFile(first.file);
    second.db = std::make_shared<testing::SteeredDocumentDatabase>(second.own);
    first.user->id = "u7";
    second.user->id = "u8";
    auto a = first.manager();
    auto b = second.manager();
    SharingResult<FirestoreShow> joinedA, joinedB;
    a->joinShow("RACE22", "u7", joinedA.completion());
    // Started before either result is awaited, so both joins are under way on the same code.
    b->joinShow("RACE22", "u8", joinedB.completion());
    ASSERT_TRUE(joinedA.wait());
    ASSERT_TRUE(joinedB.wait());
    // Which device wins is not fixed. A multiset compares the two messages without regard to
    // order, yet still demands exactly one of each.
    const std::multiset<std::string> outcomes{joinedA.message(), joinedB.message()};
    EXPECT_EQ(outcomes, (std::multiset<std::string>{"ok", "This invitation has already been used."}));
    const std::string winner = joinedA.result->ok() ? "u7" : "u8";
    EXPECT_EQ(first.read("invitations/RACE22")["usedBy"], winner);
    const Json show = first.read("shows/S");
    EXPECT_TRUE(show["collaborators"].contains(winner));
    // The loser must leave no entry behind: marking the code and adding the collaborator take
    // effect together or not at all.
    EXPECT_FALSE(show["collaborators"].contains(winner == "u7" ? "u8" : "u7"));
}

// The manager's writes take the shape the access layer admits: the owner shares and makes a
// code, a stranger joins with it; a viewer is refused by the layer even past the manager.
TEST(ShowSharing, TheManagersWritesPassTheAccessRules) {
    SharingRig rig;
    rig.seedShow();
    // The layer reads this identity while the manager reads rig.user. A change of user through the
    // manager has to set both, or the two would judge different people.
    std::optional<std::string> signedIn = "u1";
    AccessCheckedDocumentDatabase::Options options;
    options.inner = rig.own;
    // The policy takes its time from the rig's clock, so the layer and the manager agree on
    // whether a code has expired.
    options.policy = std::make_shared<ShowAccessPolicy>([&] { return Timestamp::fromSecondsSinceReferenceDate(rig.clock); });
    options.currentUserId = [&] { return signedIn; };
    auto checked = std::make_shared<AccessCheckedDocumentDatabase>(std::move(options));
    auto manager = rig.manager(checked);

    SharingOutcome added;
    manager->addCollaborator("S", "u9", CollaboratorRole::viewer, added.completion());
    ASSERT_TRUE(added.wait());
    EXPECT_EQ(added.message(), "ok");
    rig.codes = {"CODE22"};
    SharingResult<std::string> created;
    manager->createInvitation("S", "Gala", "u1", CollaboratorRole::editor, 86400, created.completion());
    ASSERT_TRUE(created.wait());
    ASSERT_EQ(created.message(), "ok");

    // u7 has no entry in the show yet, so the layer must admit this user's own joining write on
    // the strength of the code.
    signedIn = "u7";
    rig.user->id = "u7";
    SharingResult<FirestoreShow> joined;
    manager->joinShow("CODE22", "u7", joined.completion());
    ASSERT_TRUE(joined.wait());
    EXPECT_EQ(joined.message(), "ok");
    EXPECT_EQ(rig.entry("u7")["role"], "editor");

    // The viewer u9 writes the show's name straight to the database: refused, nothing changed.
    signedIn = "u9";
    SharingOutcome renamed;
    // Goes to the layer directly, so the manager's own role checks play no part and the refusal
    // can come only from the policy.
    checked->updateData(FirestorePath::showDocument("S"), Json{{"name", "Mine"}}, renamed.completion());
    ASSERT_TRUE(renamed.wait());
    ASSERT_TRUE(renamed.error);
    EXPECT_EQ(renamed.error->code, DocumentDatabaseErrorCode::permissionDenied);
    EXPECT_EQ(rig.read("shows/S")["name"], "Gala");

    // The owner's deletion clears the other users' presence too.
    ASSERT_FALSE(setAndWait(*rig.other, FirestorePath::showDocument("S", "presence", "u9"), Json{{"isOnline", true}}));
    // Back to the owner in both places before deleting; the presence entry just seeded belongs to
    // u9, so the layer is asked to admit more than the owner's own documents.
    signedIn = "u1";
    rig.user->id = "u1";
    SharingOutcome deleted;
    manager->deleteShow("S", deleted.completion());
    ASSERT_TRUE(deleted.wait());
    EXPECT_EQ(deleted.message(), "ok");
    EXPECT_FALSE(getAndWait(*rig.other, FirestorePath::showDocument("S")).exists);
}

}  // namespace
}  // namespace velumbra
