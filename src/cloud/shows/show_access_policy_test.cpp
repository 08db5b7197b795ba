/*
 * Runs the access rules against a document database and checks both the answer and what is stored
 * afterwards. Most tests use PolicyRig, which opens one document file twice over: directly, to
 * seed and inspect it, and through the checking layer, to write as a chosen user. Writes finish
 * through callbacks, so helpers wait for them and return the error, where an empty optional means
 * success. Tables of cases cover the shows, joining, chat logs and reports; the last tests put a
 * fixture sync handler and the process-wide database behind the same policy.
 */
#include "cloud/shows/show_access_policy.h"

#include "cloud/auth/testing/scripted_auth_client.h"
#include "cloud/model/firestore_path.h"
#include "cloud/model/testing/document_file.h"
#include "cloud/sync/collection_sync_handlers.h"
#include "platform/document_database_in_memory.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using testing::getAndWait;
using testing::setAndWait;
using testing::waitUntil;
using Code = DocumentDatabaseErrorCode;

// A fixed time given to the policy as its clock, so that expiry tests can sit exactly on, before
// or after the limit without depending on the machine's time.
const Timestamp policyNow = Timestamp::fromSecondsSince1970(1.75e9);

// A real document file, written unchecked by `raw` (another device's view) and through the
// access layer by `db` as `user`.
struct PolicyRig {
    // Members are initialised in this order, and opening the database needs the file name, so the
    // file has to stay first.
    QString file = testing::newDocumentFile();
    std::shared_ptr<EmbeddedDocumentDatabase> raw = testing::openDocumentFile(file);
    std::optional<std::string> user;
    std::shared_ptr<AccessCheckedDocumentDatabase> db;

    PolicyRig() {
        AccessCheckedDocumentDatabase::Options options;
        options.inner = raw;
        options.policy = std::make_shared<ShowAccessPolicy>([] { return policyNow; });
        // Reads the member at each check, so a test switches user by assigning rig.user. The
        // lambda holds the address of this rig, which therefore must not be copied or moved once
        // built.
        options.currentUserId = [this] { return user; };
        db = std::make_shared<AccessCheckedDocumentDatabase>(std::move(options));
        // Show "S": an owner, an editor, a viewer and a pending editor.
        const Json added = Timestamp::fromSecondsSince1970(1.7e9);
        const auto entry = [&](const char* role, const char* status) {
            return Json{{"role", role}, {"status", status}, {"addedAt", added}};
        };
        // Seeded through the unchecked database, since the policy would refuse this show: a
        // creation may carry only the owner's entry, and this one has four.
        EXPECT_FALSE(setAndWait(*raw, show(),
                                Json{{"name", "Gala"},
                                     {"ownerId", "own"},
                                     {"createdAt", added},
                                     {"collaborators",
                                      {{"own", entry("owner", "accepted")},
                                       {"edi", entry("editor", "accepted")},
                                       {"vie", entry("viewer", "accepted")},
                                       {"pen", entry("editor", "pending")}}}}));
    }
    static DocumentPath show() { return FirestorePath::showDocument("S"); }
    static DocumentPath invitation(const std::string& code) { return DocumentPath::fromString("invitations/" + code); }
    // Reads past the access layer, so what a test compares is the stored content whatever the
    // current user may do.
    std::optional<Json> stored(const DocumentPath& path) {
        auto snapshot = getAndWait(*raw, path);
        return snapshot.exists ? std::optional<Json>(snapshot.data) : std::nullopt;
    }
    // The extra fields are merged over the defaults, so a case can replace a single one, such as
    // an "expiresAt" in the past. By default the code belongs to show "S" and ends 60 seconds
    // after policyNow. The ASSERT in here leaves only this helper, not the test that called it.
    void seedInvitation(const std::string& code, const char* role, Json extra = Json::object()) {
        Json data{{"showId", "S"},
                  {"showName", "Gala"},
                  {"createdBy", "own"},
                  {"role", role},
                  {"expiresAt", Timestamp::fromSecondsSince1970(policyNow.secondsSince1970() + 60)}};
        data.update(extra);
        ASSERT_FALSE(setAndWait(*raw, invitation(code), data));
    }
};

// Turns a callback write into a plain call. The completion writes into locals of this function, so
// the wait must come before the return. An unset result means the write landed.
std::optional<DocumentDatabaseError> awaitPolicyWrite(const std::function<void(WriteCompletion)>& start) {
    bool done = false;
    std::optional<DocumentDatabaseError> error;
    start([&](const std::optional<DocumentDatabaseError>& e) {
        error = e;
        done = true;
    });
    EXPECT_TRUE(waitUntil([&] { return done; }, std::chrono::seconds(10)));
    return error;
}

// Fits a transaction to the same helper by dropping its value and keeping only the error, so that
// both kinds of write are checked alike.
std::optional<DocumentDatabaseError> runPolicyTransaction(DocumentDatabase& db, TransactionBody body) {
    return awaitPolicyWrite([&](WriteCompletion done) {
        db.runTransaction(std::move(body), [done](DocumentResult<Json> result) {
            done(result.ok() ? std::nullopt : std::optional<DocumentDatabaseError>(result.error()));
        });
    });
}

// Each writer of a show as the stores, sync, bridge and managers write, for each kind of user:
// a refused write is permission denied and changes nothing; an allowed one lands.
TEST(ShowAccessPolicy, EachWriterForEachKindOfUser) {
    struct Writer {
        const char* name;
        DocumentPath target;  // what the write changes
        std::function<void(DocumentDatabase&, const std::string& user, WriteCompletion)> write;
        const char* allowed;  // users let through: o(wner) e(ditor) v(iewer) p(ending) s(tranger)
    };
    const auto setUnder = [](const char* collection, const char* id) {
        return [=](DocumentDatabase& db, const std::string&, WriteCompletion done) {
            db.setData(FirestorePath::showDocument("S", collection, id), Json{{"value", 1}}, SetOptions{true}, done);
        };
    };
    const auto under = [](const char* collection, const char* id) {
        return FirestorePath::showDocument("S", collection, id);
    };
    // Each row gives the write, the document it touches and the letters of the users it must
    // succeed for. An empty text means that everyone is refused, the owner included.
    const std::vector<Writer> writers = {
        {"sync of a fixture", under("fixtures", "f1"), setUnder("fixtures", "f1"), "oe"},
        {"palette", under("palettes", "library"), setUnder("palettes", "library"), "oe"},
        {"MIDI mappings", under("midi", "mappings"), setUnder("midi", "mappings"), "oe"},
        {"timeline", under("timeline", "current"), setUnder("timeline", "current"), "oe"},
        {"console", under("virtualConsole", "layout"), setUnder("virtualConsole", "layout"), "oe"},
        {"scene program", under("sceneConfigs", "p1"), setUnder("sceneConfigs", "p1"), "oe"},
        {"live state", under("state", "current"), setUnder("state", "current"), "oe"},
        {"command in the writer's name", under("commands", "c1"),
         [](DocumentDatabase& db, const std::string& user, WriteCompletion done) {
             db.setData(FirestorePath::showDocument("S", "commands", "c1"), Json{{"createdBy", user}}, done);
         },
         "oe"},
        {"command in another's name", under("commands", "c1"),
         [](DocumentDatabase& db, const std::string& user, WriteCompletion done) {
             // The owner signs as "edi" and everyone else as "own", so the name is wrong for each
             // user. The owner and the editor pass the editor test and are stopped by "createdBy"
             // alone.
             db.setData(FirestorePath::showDocument("S", "commands", "c1"),
                        Json{{"createdBy", user == "own" ? "edi" : "own"}}, done);
         },
         ""},
        {"own presence", under("presence", "self"),
         [](DocumentDatabase& db, const std::string& user, WriteCompletion done) {
             // With nobody signed in the user text is empty, and "x" completes the path. The
             // viewer is allowed here although they may not edit, because presence asks only for
             // an accepted entry of one's own.
             db.setData(FirestorePath::showDocument("S", "presence", user.empty() ? "x" : user), Json{{"isOnline", true}},
                        done);
         },
         "oev"},
        {"other's presence", under("presence", "vie"),
         [](DocumentDatabase& db, const std::string& user, WriteCompletion done) {
             db.setData(FirestorePath::showDocument("S", "presence", user == "vie" ? "own" : "vie"),
                        Json{{"isOnline", true}}, done);
         },
         ""},
        {"show name", PolicyRig::show(),
         [](DocumentDatabase& db, const std::string&, WriteCompletion done) {
             // Changes "name" and "updatedAt", both in the editors' list. A viewer or stranger
             // fails because "name" is outside the two fields that other users may touch.
             db.updateData(PolicyRig::show(), Json{{"name", "Renamed"}, {"updatedAt", FieldValue::serverTimestamp()}},
                           done);
         },
         "oe"},
        {"another user's entry", PolicyRig::show(),
         [](DocumentDatabase& db, const std::string&, WriteCompletion done) {
             // The dotted key reaches into the nested map, so the policy sees "collaborators" as
             // the changed field and "vie" as the changed entry. The editor fails because that
             // entry is not theirs. For "vie" it is their own, but it is already accepted and can
             // no longer be changed by them.
             db.updateData(PolicyRig::show(), Json{{"collaborators.vie.role", "editor"}}, done);
         },
         "o"},
        {"the owner's own entry", PolicyRig::show(),
         [](DocumentDatabase& db, const std::string&, WriteCompletion done) {
             // Refused even for the owner, because the comparison of the owner's entry runs before
             // the owner is let through.
             db.updateData(PolicyRig::show(), Json{{"collaborators.own.role", "viewer"}}, done);
         },
         ""},
        {"adding oneself as editor", PolicyRig::show(),
         [](DocumentDatabase& db, const std::string& user, WriteCompletion done) {
             // Nobody gets in without a code. The stranger's entry names no "inviteCode", and the
             // pending user's differs from their old one in more than the status, as "addedAt" is
             // new. The editor already has an accepted entry.
             db.updateData(PolicyRig::show(),
                           Json{{"collaborators." + (user.empty() ? std::string("x") : user),
                                 Json{{"role", "editor"}, {"status", "accepted"}, {"addedAt", FieldValue::serverTimestamp()}}}},
                           done);
         },
         ""},  // for the owner too: their own entry stays as it is
        {"deletion", PolicyRig::show(),
         [](DocumentDatabase& db, const std::string&, WriteCompletion done) { db.deleteDocument(PolicyRig::show(), done); },
         "o"},
        {"invite code", PolicyRig::invitation("ABC234"),
         [](DocumentDatabase& db, const std::string& user, WriteCompletion done) {
             // Every signed-in user puts their own id in "createdBy", so that field does not tell
             // them apart here. What does is the lookup of show "S", which only "own" owns.
             db.setData(PolicyRig::invitation("ABC234"),
                        Json{{"showId", "S"},
                             {"showName", "Gala"},
                             {"createdBy", user},
                             {"role", "viewer"},
                             {"expiresAt", Timestamp::fromSecondsSince1970(policyNow.secondsSince1970() + 60)}},
                        done);
         },
         "o"},
        {"own profile", DocumentPath::fromString("users/self"),
         [](DocumentDatabase& db, const std::string& user, WriteCompletion done) {
             db.setData(DocumentPath::fromString("users/" + (user.empty() ? std::string("x") : user)),
                        Json{{"email", "a@example.com"}}, SetOptions{true}, done);
         },
         "oevps"},
        {"published fixture profile", DocumentPath::fromString("fixtureProfiles/par"),
         [](DocumentDatabase& db, const std::string&, WriteCompletion done) {
             db.setData(DocumentPath::fromString("fixtureProfiles/par"), Json{{"name", "Par"}}, done);
         },
         ""},
        {"another's profile", DocumentPath::fromString("users/vie"),
         [](DocumentDatabase& db, const std::string& user, WriteCompletion done) {
             db.setData(DocumentPath::fromString(user == "vie" ? "users/own" : "users/vie"), Json{{"email", "x"}},
                        SetOptions{true}, done);
         },
         ""},
    };
    // The dash stands for nobody signed in. It appears in none of the allowed texts, so each write
    // of the table must fail for that case.
    const std::pair<char, std::optional<std::string>> users[] = {
        {'o', "own"}, {'e', "edi"}, {'v', "vie"}, {'p', "pen"}, {'s', "str"}, {'-', std::nullopt}};
    for (const Writer& writer : writers) {
        for (const auto& [letter, user] : users) {
            SCOPED_TRACE(std::string(writer.name) + " by " + user.value_or("nobody"));
            // A new rig for each pair of writer and user, so that a write that landed for the
            // owner cannot change the starting point of the next user.
            PolicyRig rig;
            rig.user = user;
            DocumentPath target = writer.target;
            const std::string self = user.value_or("");
            // The rows for a user's own profile and presence carry "self" as a marker, since the
            // path depends on who writes. It is replaced here with the same id the write uses,
            // otherwise the comparison would look at a document nobody touches.
            if (writer.target == DocumentPath::fromString("users/self"))
                target = DocumentPath::fromString("users/" + (self.empty() ? std::string("x") : self));
            if (writer.target == FirestorePath::showDocument("S", "presence", "self"))
                target = FirestorePath::showDocument("S", "presence", self.empty() ? "x" : self);
            const auto before = rig.stored(target);
            const auto error = awaitPolicyWrite([&](WriteCompletion done) { writer.write(*rig.db, self, done); });
            const bool allowed = std::string(writer.allowed).find(letter) != std::string::npos;
            // An allowed write must also change the target, not merely report success. For a
            // deletion the stored value goes from the show to nothing, which counts as a change.
            if (allowed) {
                EXPECT_FALSE(error) << error->message;
                EXPECT_NE(rig.stored(target), before);
            } else {
                // ASSERT stops the test if there is no error, since the next line reads through
                // it.
                ASSERT_TRUE(error);
                EXPECT_EQ(error->code, Code::permissionDenied);
                EXPECT_EQ(rig.stored(target), before);
            }
        }
    }
}

// A pending user has two moves on their own entry: accept it with all else unchanged, or remove
// it. Accepting with the owner role fails because the policy compares the whole entry with the old
// one plus the new status. The viewer's case shows that an accepted entry is closed to its own
// user, and the rename that a pending user has no editor's rights yet.
TEST(ShowAccessPolicy, OwnPendingEntryIsAcceptedOrDroppedOnlyAsItIs) {
    struct Case {
        const char* name;
        std::string user;
        Json fields;
        bool allowed;
    };
    const Case cases[] = {
        {"accepting keeps the role", "pen", Json{{"collaborators.pen.status", "accepted"}}, true},
        {"declining drops the entry", "pen", Json{{"collaborators.pen", FieldValue::deleteField()}}, true},
        {"accepting as owner", "pen", Json{{"collaborators.pen.status", "accepted"}, {"collaborators.pen.role", "owner"}},
         false},
        {"an accepted viewer changes their own role", "vie", Json{{"collaborators.vie.role", "editor"}}, false},
        {"the pending user renames the show", "pen", Json{{"name", "Mine"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolicyRig rig;
        rig.user = c.user;
        const auto before = rig.stored(PolicyRig::show());
        // Nested keys are written as one update, so a case with two of them, such as status and
        // role, is judged as a single change of the show.
        const auto error = awaitPolicyWrite([&](WriteCompletion done) { rig.db->updateData(PolicyRig::show(), c.fields, done); });
        if (c.allowed) {
            EXPECT_FALSE(error);
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code, Code::permissionDenied);
            EXPECT_EQ(rig.stored(PolicyRig::show()), before);
        }
    }
}

// A stranger joins in one commit with a valid, unused invitation of the show and its role;
// every other form of that commit is refused whole.
TEST(ShowAccessPolicy, JoiningNeedsTheInvitationInTheSameCommit) {
    struct Case {
        const char* name;
        const char* invitationRole;
        Json invitationExtra;
        const char* entryRole;
        bool markUsed;
        bool allowed;
        // Defaults to true, so that only the last row needs to set it.
        bool namesCode = true;
    };
    // One second before policyNow, the nearest refusal below the case that ends at policyNow. The
    // test for expiry asks whether now is later than the limit: an equal time is not, and the code
    // still admits.
    const Json expired = Timestamp::fromSecondsSince1970(policyNow.secondsSince1970() - 1);
    const Json endsNow = policyNow;
    const Case cases[] = {
        {"valid code, same role", "viewer", Json::object(), "viewer", true, true},
        {"expiry equal to now still admits", "viewer", Json{{"expiresAt", endsNow}}, "viewer", true, true},
        {"another role than the code's", "viewer", Json::object(), "editor", true, false},
        {"the code not marked used", "viewer", Json::object(), "viewer", false, false},
        {"an expired code", "viewer", Json{{"expiresAt", expired}}, "viewer", true, false},
        {"a used code", "viewer", Json{{"usedBy", "other"}}, "viewer", true, false},
        {"a code of another show", "viewer", Json{{"showId", "T"}}, "viewer", true, false},
        {"the entry names another code", "viewer", Json::object(), "viewer", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolicyRig rig;
        rig.seedInvitation("JOIN22", c.invitationRole, c.invitationExtra);
        rig.user = "str";
        const auto show = rig.stored(PolicyRig::show());
        const auto invitation = rig.stored(PolicyRig::invitation("JOIN22"));
        const auto error = runPolicyTransaction(*rig.db, [&c](Transaction& t) -> DocumentResult<Json> {
            // The invitation is read before anything is written, the order Firestore transactions
            // require. A failed read ends the transaction with its error and no writes.
            if (auto read = t.getDocument(PolicyRig::invitation("JOIN22")); !read)
                return read.error();
            // When this is skipped the commit holds only the show's change, so the policy finds no
            // effect for the named invitation and refuses the join.
            if (c.markUsed)
                t.updateData(PolicyRig::invitation("JOIN22"),
                             Json{{"usedBy", "str"}, {"usedAt", FieldValue::serverTimestamp()}});
            // With "OTHER2" as its code the entry points to invitations/OTHER2, while the commit
            // marks JOIN22 as used. The paths do not match, so marking a valid code does not help.
            t.updateData(PolicyRig::show(),
                         Json{{"collaborators.str",
                               Json{{"role", c.entryRole},
                                    {"status", "accepted"},
                                    {"addedAt", FieldValue::serverTimestamp()},
                                    {"inviteCode", c.namesCode ? "JOIN22" : "OTHER2"}}},
                              {"updatedAt", FieldValue::serverTimestamp()}});
            return Json();
        });
        if (c.allowed) {
            EXPECT_FALSE(error) << error->message;
            EXPECT_EQ((*rig.stored(PolicyRig::show()))["collaborators"]["str"]["role"], c.entryRole);
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code, Code::permissionDenied);
            // Both documents are compared, since the commit must fail as a whole: a refused join
            // may not use up the invitation.
            EXPECT_EQ(rig.stored(PolicyRig::show()), show);
            EXPECT_EQ(rig.stored(PolicyRig::invitation("JOIN22")), invitation);
        }
    }
}

// Covers the two things an owner's rights do not include, rewriting an invitation and listing
// without naming a show, together with the listing rule for one-time and live queries.
TEST(ShowAccessPolicy, InvitationsAreNeverOverwrittenAndListedOnlyByTheirShowsOwner) {
    PolicyRig rig;
    rig.seedInvitation("LIVE22", "editor");
    rig.user = "own";
    const auto before = rig.stored(PolicyRig::invitation("LIVE22"));
    // Written by the owner, who may create and delete invitations, yet refused: it changes "role"
    // and "expiresAt", and a stored invitation may only gain its use marks.
    auto overwrite = awaitPolicyWrite([&](WriteCompletion done) {
        rig.db->setData(PolicyRig::invitation("LIVE22"),
                        Json{{"showId", "S"}, {"showName", "Gala"}, {"createdBy", "own"}, {"role", "owner"},
                             {"expiresAt", policyNow}},
                        done);
    });
    ASSERT_TRUE(overwrite);
    EXPECT_EQ(overwrite->code, Code::permissionDenied);
    EXPECT_EQ(rig.stored(PolicyRig::invitation("LIVE22")), before);

    const CollectionPath invitations = CollectionPath::fromString("invitations");
    // Folds both outcomes into one number: the count of documents on success, the negated error
    // code on failure. Each expectation can then be one comparison.
    const auto list = [&](const Query& query) {
        std::optional<DocumentResult<QuerySnapshot>> result;
        rig.db->getDocuments(query, [&](DocumentResult<QuerySnapshot> r) { result.emplace(std::move(r)); });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result->ok() ? int(result->value().documents.size()) : -int(result->error().code);
    };
    const int denied = -int(Code::permissionDenied);
    EXPECT_EQ(list(Query(invitations).whereEqualTo("showId", "S")), 1);
    // The same owner is refused once the filter is gone, because without a "showId" there is no
    // show whose ownership could be checked.
    EXPECT_EQ(list(Query(invitations)), denied);
    rig.user = "edi";
    EXPECT_EQ(list(Query(invitations).whereEqualTo("showId", "S")), denied);

    // A live listing meets the same check, and its refusal is its one answer.
    std::vector<DocumentDatabaseError> errors;
    // Counted by both listeners below. It must still be 0 after the refused one, so that the 1
    // expected later can only come from the allowed listener.
    int snapshots = 0;
    // Still acting as "edi", whose editor role does not extend to listing invitations.
    auto registration = rig.db->addQueryListener(Query(invitations).whereEqualTo("showId", "S"),
                                                 [&](const QuerySnapshot* s, const DocumentDatabaseError* e) {
                                                     snapshots += s ? 1 : 0;
                                                     if (e)
                                                         errors.push_back(*e);
                                                 });
    // Has to be an ASSERT, as front() on an empty vector is undefined.
    ASSERT_TRUE(waitUntil([&] { return !errors.empty(); }));
    EXPECT_EQ(errors.front().code, Code::permissionDenied);
    EXPECT_EQ(snapshots, 0);
    registration.remove();
    rig.user = "own";
    auto allowed = rig.db->addQueryListener(Query(invitations).whereEqualTo("showId", "S"),
                                            [&](const QuerySnapshot* s, const DocumentDatabaseError*) {
                                                snapshots += s ? 1 : 0;
                                            });
    EXPECT_TRUE(waitUntil([&] { return snapshots == 1; }));
    // Both listeners capture locals by reference and are removed before those go out of scope.
    allowed.remove();
}

// A turn's log is its user's: written, replaced, deleted and listed by that user only.
TEST(ShowAccessPolicy, ChatLogsBelongToTheUserTheyName) {
    // One rig serves the whole test, and the cases depend on their order: the third creates the
    // log, the fourth tries to take it over and the fifth replaces it.
    PolicyRig rig;
    const DocumentPath log = DocumentPath::fromString("chatLogs/TURN-1");
    const auto write = [&](const std::optional<std::string>& user, const char* named) {
        rig.user = user;
        return awaitPolicyWrite([&](WriteCompletion done) {
            rig.db->setData(log, Json{{"userId", named}, {"outcome", "success"}}, done);
        });
    };
    struct Case {
        const char* name;
        std::optional<std::string> writer;
        const char* named;
        bool allowed;
    };
    // In the fourth case the new document names its writer correctly and would pass on its own. It
    // is refused because the stored log names "u1", which shows that the old side is checked too.
    const Case cases[] = {
        {"nobody signed in", std::nullopt, "u1", false},
        {"naming another user", std::string("u2"), "u1", false},
        {"its own", std::string("u1"), "u1", true},
        {"another's over it, naming themself", std::string("u2"), "u2", false},
        {"replaced by its user", std::string("u1"), "u1", true},
    };
    for (const Case& c : cases) {
        const auto error = write(c.writer, c.named);
        EXPECT_EQ(!error, c.allowed) << c.name;
        if (error) {
            EXPECT_EQ(error->code, Code::permissionDenied) << c.name;
        }
    }
    EXPECT_EQ(rig.stored(log)->at("userId"), "u1");
    rig.user = "u2";
    // A deletion has no new document, so only the stored "userId" can refuse it.
    EXPECT_TRUE(awaitPolicyWrite([&](WriteCompletion done) { rig.db->deleteDocument(log, done); }));

    const CollectionPath logs = CollectionPath::fromString("chatLogs");
    const auto list = [&](const Query& query) {
        std::optional<DocumentResult<QuerySnapshot>> result;
        rig.db->getDocuments(query, [&](DocumentResult<QuerySnapshot> r) { result.emplace(std::move(r)); });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result->ok() ? int(result->value().documents.size()) : -int(result->error().code);
    };
    const int denied = -int(Code::permissionDenied);
    EXPECT_EQ(list(Query(logs)), denied);
    // A filter on "userId" is not enough by itself: it must hold the reader's own id. Here "u2"
    // asks for the logs of "u1" and gets the same refusal as without a filter.
    EXPECT_EQ(list(Query(logs).whereEqualTo("userId", "u1")), denied);
    rig.user = "u1";
    EXPECT_EQ(list(Query(logs).whereEqualTo("userId", "u1")), 1);
    // Deleted by its own user at the end, after the listing has found it.
    EXPECT_FALSE(awaitPolicyWrite([&](WriteCompletion done) { rig.db->deleteDocument(log, done); }));
    EXPECT_EQ(rig.stored(log), std::nullopt);
}

// Error and feedback reports: written by the user they name, an error report once (naming
// nobody, also by nobody signed in; its own fields only, texts bounded), a feedback report then
// gaining only its stored copy's address; none deleted from here.
TEST(ShowAccessPolicy, ReportsAreWrittenByTheUserTheyName) {
    // All cases share this rig and build on each other. E1 is still absent after the first refused
    // cases, so that its sender can create it later; rewriting and deleting it are then tried on
    // the stored report. F1 is created the same way before its address is added.
    PolicyRig rig;
    const DocumentPath error = DocumentPath::fromString("errorLogs/E1");
    const DocumentPath anonymous = DocumentPath::fromString("errorLogs/E2");
    const DocumentPath feedback = DocumentPath::fromString("chatFeedback/F1");
    // Left unscoped so that the table can write the operations as bare words.
    enum Op { set, update, remove };
    struct Case {
        const char* name;
        std::optional<std::string> writer;
        DocumentPath path;
        Op op;
        Json data;
        bool allowed;
    };
    // The bounds are tested on both sides: a message of 16384 bytes passes and one of 16385 fails,
    // and "appVersion" passes at 1024 and fails at 1025. E3 shows that an anonymous report can be
    // created but neither rewritten nor deleted, since the exception for signed-out users holds
    // only for a new document. Removals carry null, as their data is not used.
    const Case cases[] = {
        {"error, nobody signed in", std::nullopt, error, set, {{"userId", "u1"}}, false},
        {"anonymous error, nobody signed in", std::nullopt, DocumentPath::fromString("errorLogs/E3"), set,
         {{"message", "Sign-in failed"}, {"category", "auth"}}, true},
        {"anonymous error rewritten", std::nullopt, DocumentPath::fromString("errorLogs/E3"), set, {{"message", "m"}}, false},
        {"anonymous error with a field of its own", std::nullopt, DocumentPath::fromString("errorLogs/E4"), set,
         {{"message", "m"}, {"payload", "x"}}, false},
        {"anonymous error too long", std::nullopt, DocumentPath::fromString("errorLogs/E5"), set,
         {{"message", std::string(16385, 'x')}}, false},
        {"error too long", std::string("u1"), DocumentPath::fromString("errorLogs/E6"), set,
         {{"userId", "u1"}, {"details", std::string(16385, 'x')}}, false},
        {"error at the bound", std::nullopt, DocumentPath::fromString("errorLogs/E7"), set,
         {{"message", std::string(16384, 'x')}}, true},
        {"app version past the bound", std::nullopt, DocumentPath::fromString("errorLogs/E8"), set,
         {{"message", "m"}, {"appVersion", std::string(1025, 'x')}}, false},
        {"system version past the bound", std::string("u1"), DocumentPath::fromString("errorLogs/E9"), set,
         {{"userId", "u1"}, {"osVersion", std::string(900000, 'x')}}, false},
        {"status that is a list", std::nullopt, DocumentPath::fromString("errorLogs/E10"), set,
         {{"status", Json::array({"a"})}}, false},
        {"time stamp that is text", std::nullopt, DocumentPath::fromString("errorLogs/E11"), set,
         {{"timestamp", "today"}}, false},
        {"every field of its kind", std::nullopt, DocumentPath::fromString("errorLogs/E12"), set,
         {{"timestamp", Timestamp{1, 0}}, {"code", 7}, {"status", "new"}, {"appVersion", std::string(1024, 'x')}}, true},
        {"anonymous error deleted", std::nullopt, DocumentPath::fromString("errorLogs/E3"), remove, nullptr, false},
        {"error naming another user", std::string("u2"), error, set, {{"userId", "u1"}}, false},
        {"error naming its sender", std::string("u1"), error, set, {{"userId", "u1"}, {"message", "m"}}, true},
        {"error naming nobody", std::string("u1"), anonymous, set, {{"message", "m"}}, true},
        {"error rewritten", std::string("u1"), error, set, {{"userId", "u1"}, {"message", "other"}}, false},
        {"error deleted", std::string("u1"), error, remove, nullptr, false},
        {"feedback naming nobody", std::string("u1"), feedback, set, {{"userComment", "c"}}, false},
        {"feedback naming its sender", std::string("u1"), feedback, set, {{"userId", "u1"}, {"userComment", "c"}}, true},
        {"feedback's address by another", std::string("u2"), feedback, update, {{"storageURL", "x"}}, false},
        {"feedback's address", std::string("u1"), feedback, update, {{"storageURL", "x"}}, true},
        {"feedback's comment changed", std::string("u1"), feedback, update, {{"userComment", "d"}}, false},
    };
    for (const Case& c : cases) {
        rig.user = c.writer;
        const auto result = awaitPolicyWrite([&](WriteCompletion done) {
            // For feedback the choice of operation matters: an update carries just the changed
            // field, and the policy compares the resulting whole document with the stored one. The
            // address alone therefore counts as one changed key.
            if (c.op == set)
                rig.db->setData(c.path, c.data, done);
            else if (c.op == update)
                rig.db->updateData(c.path, c.data, done);
            else
                rig.db->deleteDocument(c.path, done);
        });
        EXPECT_EQ(!result, c.allowed) << c.name;
        if (result) {
            EXPECT_EQ(result->code, Code::permissionDenied) << c.name;
        }
    }
    // Still the first text, so the later attempt with "other" left nothing behind.
    EXPECT_EQ(rig.stored(error)->at("message"), "m");
    // Compares the whole document: the address arrived, and the refused change of the comment to
    // "d" did not.
    EXPECT_EQ(*rig.stored(feedback), (Json{{"userId", "u1"}, {"userComment", "c"}, {"storageURL", "x"}}));
}

// A real writer, the fixture sync: the viewer's push reaches the handler as permission denied
// and changes nothing; the editor's lands.
TEST(ShowAccessPolicy, TheFixtureSyncOfAViewerIsRefusedAndToldSo) {
    PolicyRig rig;
    // Gets the checked database, so the handler writes as whichever user the rig names at that
    // moment. One handler serves both users.
    FixtureSyncHandler handler(rig.db);
    std::vector<std::pair<std::string, DocumentDatabaseError>> errors;
    handler.onError = [&](const std::string& operation, const DocumentDatabaseError& error) {
        errors.emplace_back(operation, error);
    };
    FirestoreFixture fixture;
    fixture.name = "Wash";
    fixture.profileId = "vireo-wash-19";
    fixture.dmxAddress = 1;
    fixture.universe = 1;
    const DocumentPath stored = FirestorePath::showDocument("S", "fixtures", "F1");
    for (const char* user : {"vie", "edi"}) {
        SCOPED_TRACE(user);
        rig.user = user;
        bool done = false;
        handler.push(fixture, "F1", "S", [&] { done = true; });
        // The completion is expected after a refusal as well as after a success; the two are told
        // apart by the stored document and by onError.
        ASSERT_TRUE(waitUntil([&] { return done; }, std::chrono::seconds(10)));
        // The viewer goes first, while the document does not exist yet. In the other order the
        // editor's fixture would already be there and the viewer's refusal could not be seen from
        // its absence.
        EXPECT_EQ(rig.stored(stored).has_value(), std::string(user) == "edi");
    }
    // Exactly one error for two pushes, so it belongs to the viewer and the editor's push raised
    // none.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, "push fixture");
    EXPECT_EQ(errors[0].second.code, Code::permissionDenied);
    ASSERT_TRUE(rig.stored(stored));
    EXPECT_EQ((*rig.stored(stored))["name"], "Wash");
}

// What main.cpp does before any store takes the shared database: wrap it once, acting for the
// user of whichever client is shared at the time of each write.
TEST(ShowAccessPolicy, InstallingWrapsTheSharedDatabaseOnceForTheSignedInUser) {
    auto memory = std::make_shared<InMemoryDocumentDatabase>();
    auto client = std::make_shared<testing::ScriptedAuthClient>();
    // The plain database must be shared before installShared runs, because that call wraps
    // whatever is shared at that moment. The order matters less for the client, which is looked up
    // again at each check.
    DocumentDatabase::setShared(memory);
    AuthClient::setShared(client);
    ShowAccessPolicy::installShared();
    auto shared = DocumentDatabase::shared();
    ShowAccessPolicy::installShared();
    // The same pointer after the second call, so no further layer was put on top. The inner
    // database below is the plain one, which confirms a single layer from the other side.
    EXPECT_EQ(DocumentDatabase::shared(), shared) << "wrapped once";
    auto* checked = dynamic_cast<AccessCheckedDocumentDatabase*>(shared.get());
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->inner(), memory);

    const DocumentPath profile = DocumentPath::fromString("users/u1");
    // Writes the profile of "u1" whoever is signed in, so the same call serves as the allowed and
    // the refused case. It depends on running on the main thread, where the client is asked
    // afresh; elsewhere the last cached user would answer.
    const auto writeProfile = [&] {
        return awaitPolicyWrite([&](WriteCompletion done) { shared->setData(profile, Json{{"email", "a@b.c"}}, done); });
    };
    auto signedOut = writeProfile();
    ASSERT_TRUE(signedOut);
    EXPECT_EQ(signedOut->code, DocumentDatabaseErrorCode::permissionDenied);
    // Signing in after the wrapping is enough to change the outcome, as no user is fixed when the
    // database is wrapped.
    client->setUser(AuthUser{"u1", false});
    EXPECT_FALSE(writeProfile());

    // The identity client takes the place of the one current at start-up: writes are judged as
    // its user from then on.
    auto replacement = std::make_shared<testing::ScriptedAuthClient>();
    replacement->setUser(AuthUser{"u2", false});
    // The first client still has "u1" signed in. If the wrapper had kept it, the write to users/u2
    // would be refused and the one to users/u1 allowed, the reverse of what is expected here.
    AuthClient::setShared(replacement);
    EXPECT_FALSE(awaitPolicyWrite(
        [&](WriteCompletion done) { shared->setData(DocumentPath::fromString("users/u2"), Json{{"email", "d@e.f"}}, done); }));
    auto asOldUser = writeProfile();
    ASSERT_TRUE(asOldUser);
    EXPECT_EQ(asOldUser->code, DocumentDatabaseErrorCode::permissionDenied);
    // Both shared objects are process-wide, so they are cleared to keep this test's database and
    // users out of the tests that run after it.
    DocumentDatabase::setShared(nullptr);
    AuthClient::setShared(nullptr);
}

}  // namespace
}  // namespace velumbra
