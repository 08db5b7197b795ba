/*
 * Judges each document write of a commit, and each listing of invitations or chat logs, against
 * the signed-in user, and answers with a reason text when it must be refused or with an empty
 * optional when it may go on. A commit goes through refuseCommit, which passes over unguarded
 * collections, settles the signed-out case and hands the other effects to a Rules object that
 * picks a check by the path's first segment. The checks compare the document before and after the
 * write, and read the show through the lookup when the write lies elsewhere. The wrap functions
 * place the policy in front of a database, with a cached user id shared between threads.
 */
#include "cloud/shows/show_access_policy.h"

#include "cloud/model/firestore_path.h"
#include "platform/auth_client.h"
#include "platform/document_database_firestore.h"
#include "platform/main_thread.h"


#include <map>
#include <mutex>
#include <set>

namespace velumbra {

namespace {

using Refusal = std::optional<std::string>;

// Published by the project, read by every signed-in user (fixtures/library's profile store).
constexpr std::string_view kFixtureProfiles = "fixtureProfiles";
// Reports sent to the project: written by the user they name, never read back by the application.
constexpr std::string_view kErrorLogs = "errorLogs";
constexpr std::string_view kChatFeedback = "chatFeedback";

// Gives a pointer into the caller's document, so the result is valid only while that document
// lives and stays unmodified. An absent document, one that is not an object and an absent key all
// give null, which lets callers chain it with text() without checks of their own.
const Json* member(const std::optional<Json>& document, const char* key) {
    if (!document || !document->is_object())
        return nullptr;
    const auto it = document->find(key);
    return it == document->end() ? nullptr : &*it;
}

// Null and non-string values become the empty text. Comparisons with the user's id rely on that:
// refuseCommit turns an empty id away before any rule runs, so an absent "ownerId" or "createdBy"
// cannot match the writer.
std::string text(const Json* value) { return value && value->is_string() ? value->get<std::string>() : std::string(); }

// An error report carries its own fields only, every one of its kind and its texts bounded
// (in UTF-8 bytes here; the cloud's rules count characters, of which there are never more).
bool boundedErrorReport(const std::optional<Json>& report) {
    static const std::set<std::string> times{"timestamp", "ttlAt"};
    static const std::map<std::string, std::size_t> longTexts{{"message", 16384}, {"details", 16384}, {"contextJSON", 16384}};
    static const std::set<std::string> texts{"errorId",  "sessionId", "source",   "userId",         "showId",
                                             "showName", "appVersion", "build",   "platform",       "deviceModel",
                                             "osVersion", "hostName", "category", "severity",       "domain",
                                             "messagePreview", "callSite", "status"};
    constexpr std::size_t shortText = 1024;
    if (!report || !report->is_object())
        return false;
    // Works as a list of admitted keys: a key found in none of the groups refuses the whole
    // report. An empty object passes, since no field breaks a rule.
    for (const auto& [key, value] : report->items()) {
        if (times.contains(key)) {
            if (!isTimestampValue(value))
                return false;
        } else if (key == "code") {
            if (!value.is_number_integer())
                return false;
        } else {
            const auto bound = longTexts.find(key);
            if (bound == longTexts.end() && !texts.contains(key))
                return false;
            // The three long texts take their own bound, the others the short one. The bound
            // itself is admitted: an "appVersion" of 1024 bytes passes and one of 1025 does not.
            // The type test has to come before get_ref, which throws on a value that is not a
            // string.
            const std::size_t longest = bound != longTexts.end() ? bound->second : shortText;
            if (!value.is_string() || value.get_ref<const std::string&>().size() > longest)
                return false;
        }
    }
    return true;
}

// A new error report that names nobody: anyone may send it (a failed sign-in's report comes
// from nobody signed in).
bool anonymousErrorReport(const DocumentEffect& effect) {
    const auto& segments = effect.path.segments();
    return segments.size() == 2 && segments[0] == kErrorLogs && !effect.before && effect.after
           && boundedErrorReport(effect.after) && !member(effect.after, "userId");
}

// An entry that is not an object counts as no entry at all, so roleOf, isAccepted and isPending
// can call find on whatever non-null pointer they get from here.
const Json* entryOf(const std::optional<Json>& show, const std::string& userId) {
    const Json* collaborators = member(show, "collaborators");
    if (!collaborators || !collaborators->is_object())
        return nullptr;
    const auto it = collaborators->find(userId);
    return it == collaborators->end() || !it->is_object() ? nullptr : &*it;
}

std::string roleOf(const Json* entry) {
    if (!entry)
        return {};
    const auto it = entry->find("role");
    return it == entry->end() ? std::string() : text(&*it);
}

// A missing "status" reads as accepted, as the show record decodes it.
bool isAccepted(const Json* entry) {
    if (!entry)
        return false;
    const auto it = entry->find("status");
    return it == entry->end() || (it->is_string() && it->get<std::string>() == "accepted");
}

// Unlike isAccepted, an absent "status" does not count here, so no entry is both pending and
// accepted. Any other status text is neither, and such an entry gives no rights.
bool isPending(const Json* entry) {
    if (!entry)
        return false;
    const auto it = entry->find("status");
    return it != entry->end() && it->is_string() && it->get<std::string>() == "pending";
}

bool acceptedIn(const std::optional<Json>& show, const std::string& userId) { return isAccepted(entryOf(show, userId)); }

// The role alone is not enough: an invited editor whose entry is still pending may not edit yet.
// The owner role includes the editor's rights.
bool editorIn(const std::optional<Json>& show, const std::string& userId) {
    const Json* entry = entryOf(show, userId);
    const std::string role = roleOf(entry);
    return isAccepted(entry) && (role == "owner" || role == "editor");
}

// Ownership needs both halves to agree, the show's "ownerId" and an accepted entry with the owner
// role. For a show that does not exist the entry is null, so the answer is false.
bool ownsShow(const std::optional<Json>& show, const std::string& userId) {
    const Json* entry = entryOf(show, userId);
    return text(member(show, "ownerId")) == userId && isAccepted(entry) && roleOf(entry) == "owner";
}

// Top-level fields whose values differ.
std::set<std::string> changedKeys(const std::optional<Json>& before, const std::optional<Json>& after) {
    // An absent or non-object side is treated as an empty object, so a comparison with nothing
    // lists every key of the other side. For example {role: viewer, status: pending} against
    // {role: viewer, status: accepted, addedAt: t} gives {addedAt, status}. In the first loop
    // contains must come before b[key], because indexing a const Json with an absent key is
    // undefined.
    std::set<std::string> keys;
    const Json empty = Json::object();
    const Json& a = before && before->is_object() ? *before : empty;
    const Json& b = after && after->is_object() ? *after : empty;
    for (const auto& [key, value] : a.items())
        if (!b.contains(key) || b[key] != value)
            keys.insert(key);
    for (const auto& [key, value] : b.items())
        if (!a.contains(key))
            keys.insert(key);
    return keys;
}

// An empty key set passes, so a write that changes no field counts as within any allowed list.
bool within(const std::set<std::string>& keys, std::initializer_list<const char*> allowed) {
    for (const std::string& key : keys) {
        bool found = false;
        for (const char* name : allowed)
            found = found || key == name;
        if (!found)
            return false;
    }
    return true;
}

DocumentPath showPath(const std::string& showId) { return FirestorePath::showDocument(showId); }

// Holds references to the caller's user id, effects and lookup, so it must not outlive the
// refuseCommit call that builds it. It keeps the whole commit and not just one effect, because
// joining a show is judged together with the invitation written beside it. In every check an empty
// Refusal means allowed.
class Rules {
public:
    Rules(const std::string& userId, const std::vector<DocumentEffect>& effects, const DocumentLookup& lookup,
          const Timestamp& now)
        : user_(userId), effects_(effects), lookup_(lookup), now_(now) {}

    // Sends an effect to the check of its top collection. Only the second segment is compared
    // under the users collection, so documents nested below a profile follow the same owner. Paths
    // that reach checkUnderShow have at least three segments, which is what allows it to read
    // segments[2].
    Refusal check(const DocumentEffect& effect) const {
        const auto& segments = effect.path.segments();
        if (segments.size() < 2)
            return std::nullopt;
        const std::string& top = segments[0];
        if (top == FirestorePath::shows) {
            if (segments.size() == 2)
                return checkShow(segments[1], effect);
            return checkUnderShow(segments, effect);
        }
        if (top == FirestorePath::users)
            return segments[1] == user_ ? Refusal() : Refusal("another user's profile");
        if (top == FirestorePath::invitations && segments.size() == 2)
            return checkInvitation(effect);
        if (top == FirestorePath::invitations)
            return Refusal("nothing lives under an invitation");
        if (top == FirestorePath::chatLogs)
            return checkChatLog(segments, effect);
        if (top == kFixtureProfiles)
            return Refusal("fixture profiles are published, not written by the application");
        if (top == kErrorLogs || top == kChatFeedback)
            return checkReport(segments, effect);
        return std::nullopt;
    }

private:
    // An error report is written once; a feedback report once, then only its stored copy's address
    // is added. Either names the user who sends it (an error report may name nobody).
    Refusal checkReport(const std::vector<std::string>& segments, const DocumentEffect& effect) const {
        if (segments.size() != 2)
            return Refusal("nothing lives under a report");
        if (!effect.after)
            return Refusal("reports are not deleted by the application");
        const bool feedback = segments[0] == kChatFeedback;
        if (!feedback && !boundedErrorReport(effect.after))
            return Refusal("an error report has its own fields, its texts bounded");
        const Json* named = member(effect.after, "userId");
        // Feedback must name its sender, while an error report may leave "userId" out and is held
        // to it only when the field is there.
        if (feedback ? text(named) != user_ : (named && text(named) != user_))
            return Refusal("a report names the user who sends it");
        if (!effect.before)
            return std::nullopt;
        if (!feedback)
            return Refusal("an error report is written once");
        // The new version's "userId" was compared above; the stored one is compared too, so nobody
        // can take over another user's feedback by writing their own id into it.
        if (text(member(effect.before, "userId")) != user_ || !within(changedKeys(effect.before, effect.after), {"storageURL"}))
            return Refusal("a feedback report only gains its stored copy's address");
        return std::nullopt;
    }

    // A turn's log is its user's alone: written, replaced and deleted by the "userId" it names.
    Refusal checkChatLog(const std::vector<std::string>& segments, const DocumentEffect& effect) const {
        if (segments.size() != 2)
            return Refusal("nothing lives under a chat log");
        // Looks at both sides that exist: a creation has only the new document, a deletion only
        // the old one, a replacement both. Checking the old side is what stops a user from
        // overwriting someone else's log with one that names themself.
        for (const auto* document : {&effect.before, &effect.after})
            if (*document && text(member(*document, "userId")) != user_)
                return Refusal("another user's chat log");
        return std::nullopt;
    }

    // The id may come from an invitation's "showId" field and need not form a valid path. An
    // invalid one reads as a show that does not exist, which then fails each ownership or editor
    // test.
    std::optional<Json> show(const std::string& showId) const {
        const DocumentPath path = showPath(showId);
        return path.isValid() ? lookup_(path) : std::nullopt;
    }

    Refusal checkUnderShow(const std::vector<std::string>& segments, const DocumentEffect& effect) const {
        const auto current = show(segments[1]);
        const std::string& collection = segments[2];
        // Presence is settled before the editor test and returns in every case, since a viewer may
        // write their own presence but would fail editorIn.
        if (collection == "presence") {
            // The owner also clears it when deleting the show.
            if (!effect.after && ownsShow(current, user_))
                return std::nullopt;
            if (segments.size() != 4 || segments[3] != user_ || !acceptedIn(current, user_))
                return Refusal("presence is written by its own accepted user");
            return std::nullopt;
        }
        if (!editorIn(current, user_))
            return Refusal("only collaborators who may edit change a show");
        // Only a new command is tied to its writer. Once it is stored, any collaborator who may
        // edit can update or delete it, whoever "createdBy" names.
        if (collection == FirestorePath::commandsCollection && segments.size() == 4 && !effect.before && effect.after
            && text(member(effect.after, "createdBy")) != user_)
            return Refusal("a command is sent in its writer's name");
        return std::nullopt;
    }

    Refusal checkShow(const std::string& showId, const DocumentEffect& effect) const {
        const auto& before = effect.before;
        const auto& after = effect.after;
        if (!before && !after)
            return std::nullopt;
        if (!before) {
            // The size test keeps a creator from adding other people as accepted collaborators
            // without their consent: the new map may hold the creator's owner entry and nothing
            // else.
            const Json* collaborators = member(after, "collaborators");
            const Json* entry = entryOf(after, user_);
            if (text(member(after, "ownerId")) != user_ || !collaborators || collaborators->size() != 1 || !entry
                || roleOf(entry) != "owner" || !isAccepted(entry))
                return Refusal("a show is created by its owner with the one owner entry");
            return std::nullopt;
        }
        if (!after)
            return ownsShow(before, user_) ? Refusal() : Refusal("only the owner deletes a show");

        // The owner is read from the stored show, so a write that changes "ownerId" is measured
        // against the old owner. This step stands before the ownsShow shortcut on purpose: it
        // binds the owner as well. Comparing the two null tests first ensures that when
        // ownerBefore is set, ownerAfter is set too and can be dereferenced.
        const std::string ownerId = text(member(before, "ownerId"));
        const Json* ownerBefore = entryOf(before, ownerId);
        const Json* ownerAfter = entryOf(after, ownerId);
        if (text(member(after, "ownerId")) != ownerId || (ownerBefore == nullptr) != (ownerAfter == nullptr)
            || (ownerBefore && *ownerBefore != *ownerAfter))
            return Refusal("the owner's own entry stays as it is");
        if (ownsShow(before, user_))
            return std::nullopt;
        const std::set<std::string> changed = changedKeys(before, after);
        // Editors are let through only if every changed field is in this list. A write that mixes
        // "name" with "collaborators" fails here and again at the next test, so it is refused as a
        // whole.
        if (editorIn(before, user_) && within(changed, {"name", "nameIsAuto", "rigTemplate", "schemaVersion", "updatedAt"}))
            return std::nullopt;
        if (!within(changed, {"collaborators", "updatedAt"}))
            return Refusal("only the owner changes this");
        const Json* collaboratorsBefore = member(before, "collaborators");
        const Json* collaboratorsAfter = member(after, "collaborators");
        // Runs the same comparison one level down, where the keys are user ids. If a stranger
        // "str" adds their entry and also alters that of "vie", the result is {str, vie}, which
        // differs from {str} and is refused.
        const std::set<std::string> changedEntries = changedKeys(
            collaboratorsBefore ? std::optional<Json>(*collaboratorsBefore) : std::nullopt,
            collaboratorsAfter ? std::optional<Json>(*collaboratorsAfter) : std::nullopt);
        if (changedEntries != std::set<std::string>{user_})
            return Refusal("only the owner changes other users' entries");
        const Json* mine = entryOf(before, user_);
        const Json* next = entryOf(after, user_);
        if (isPending(mine)) {
            if (!next)
                return std::nullopt;  // declined
            // Builds the one result that accepting may have, the old entry with only its status
            // changed, and compares whole entries. A changed role or an added field makes them
            // differ, so a pending viewer cannot accept as an editor this way.
            Json accepted = *mine;
            accepted["status"] = "accepted";
            if (*next == accepted)
                return std::nullopt;
        }
        // A pending user may also join by code, which replaces their entry with one of the
        // invitation's role. An accepted user never gets this far with a change to their own
        // entry, so a code cannot be used to switch roles.
        if ((!mine || isPending(mine)) && next && joinedWithInvitation(showId, *next))
            return std::nullopt;
        return Refusal("a user changes only their own pending entry, or joins with an invitation");
    }

    // The entry names its invitation, which this commit marks used by this user: valid, unused,
    // of this show and of the entry's role.
    bool joinedWithInvitation(const std::string& showId, const Json& entry) const {
        // Compared with nothing, changedKeys returns all keys of the entry, so this limits what
        // the entry may contain. "status" must be written out, because isAccepted alone would let
        // an entry without it pass.
        if (!within(changedKeys(std::nullopt, entry), {"role", "status", "addedAt", "inviteCode"})
            || !entry.contains("status") || !isAccepted(&entry))
            return false;
        const auto code = entry.find("inviteCode");
        if (code == entry.end() || !code->is_string())
            return false;
        const DocumentPath path =
            CollectionPath::fromString(std::string(FirestorePath::invitations)).document(code->get<std::string>());
        // Looks for the invitation among the commit's own effects and accepts only an update of
        // it, not a creation or a deletion. Show, role and expiry are read from the stored
        // version, so the joining user cannot alter them in the same commit.
        for (const DocumentEffect& effect : effects_) {
            if (!path.isValid() || !(effect.path == path) || !effect.before || !effect.after)
                continue;
            const Json* expires = member(effect.before, "expiresAt");
            const auto expiresAt = expires ? timestampFromValue(*expires) : std::nullopt;
            // The expiry moment itself still counts as valid, as only a later time fails. Calling
            // checkInvitation again covers what is not tested here: that the code was unused and
            // that nothing but its use marks changes.
            return text(member(effect.before, "showId")) == showId
                   && text(member(effect.before, "role")) == roleOf(&entry)
                   && text(member(effect.after, "usedBy")) == user_ && expiresAt && !(now_ > *expiresAt)
                   && !checkInvitation(effect);
        }
        return false;
    }

    Refusal checkInvitation(const DocumentEffect& effect) const {
        const auto& before = effect.before;
        const auto& after = effect.after;
        if (!before && !after)
            return std::nullopt;
        if (!before) {
            // An explicit null in "usedBy" means the same as leaving the field out, here and when
            // the invitation is later marked used. The show is read through the lookup, so it must
            // exist and belong to the writer before an invitation to it can be made.
            const Json* used = member(after, "usedBy");
            if (text(member(after, "createdBy")) != user_ || (used && !used->is_null())
                || !ownsShow(show(text(member(after, "showId"))), user_))
                return Refusal("an invitation is made by the show's owner");
            return std::nullopt;
        }
        if (!after)
            return ownsShow(show(text(member(before, "showId"))), user_) ? Refusal()
                                                                          : Refusal("only the show's owner deletes");
        const Json* used = member(before, "usedBy");
        if ((used && !used->is_null()) || !within(changedKeys(before, after), {"usedBy", "usedAt"})
            || text(member(after, "usedBy")) != user_)
            return Refusal("an invitation is only marked used, once, by its user");
        return std::nullopt;
    }

    const std::string& user_;
    const std::vector<DocumentEffect>& effects_;
    const DocumentLookup& lookup_;
    Timestamp now_;
};

// This list decides what reaches Rules::check at all. The two must be kept in step: a collection
// handled there but not named here would be written without any rule.
bool isGuarded(const std::vector<std::string>& segments) {
    return !segments.empty()
           && (segments[0] == FirestorePath::shows || segments[0] == FirestorePath::users
               || segments[0] == FirestorePath::invitations || segments[0] == FirestorePath::chatLogs
               || segments[0] == kFixtureProfiles || segments[0] == kErrorLogs || segments[0] == kChatFeedback);
}

// The "showId" an invitation listing is limited to, if it is limited to exactly one.
std::optional<std::string> listedShowId(const Query& query) {
    // Only an equality filter with a text value counts. A range or another field leaves the
    // listing unlimited in this sense, and refuseListing then refuses it.
    for (const QueryFilter& filter : query.filters())
        if (filter.fieldPath == "showId" && filter.op == QueryOperator::equal && filter.value.is_string())
            return filter.value.get<std::string>();
    return std::nullopt;
}

bool listsChatLogs(const Query& query) {
    const auto& segments = query.collection().segments();
    return segments.size() == 1 && segments[0] == FirestorePath::chatLogs;
}

// Whether the listing is limited to documents whose "userId" is `userId`.
bool limitedToUser(const Query& query, const std::string& userId) {
    for (const QueryFilter& filter : query.filters())
        if (filter.fieldPath == "userId" && filter.op == QueryOperator::equal && filter.value == Json(userId))
            return true;
    return false;
}

bool listsInvitations(const Query& query) {
    const auto& segments = query.collection().segments();
    return segments.size() == 1 && segments[0] == FirestorePath::invitations;
}

}  // namespace

ShowAccessPolicy::ShowAccessPolicy(std::function<Timestamp()> now) : now_(std::move(now)) {}

std::optional<std::string> ShowAccessPolicy::refuseCommit(const std::optional<std::string>& userId,
                                                          const std::vector<DocumentEffect>& effects,
                                                          const DocumentLookup& lookup) const {
    // The time is read once, so all effects of a commit are judged at the same moment.
    const Timestamp now = now_ ? now_() : Timestamp::now();
    for (const DocumentEffect& effect : effects) {
        if (!isGuarded(effect.path.segments()))
            continue;
        // With nobody signed in only a new anonymous error report can pass, and it passes for its
        // own effect alone: another guarded write in the same commit still refuses everything.
        if (!userId || userId->empty()) {
            if (anonymousErrorReport(effect))
                continue;
            return std::string("nobody is signed in");
        }
        Rules rules(*userId, effects, lookup, now);
        if (auto refusal = rules.check(effect))
            return refusal;
    }
    return std::nullopt;
}

// Names the show document that refuseListing looks up for the same query. Both derive it through
// listedShowId and showPath, and a change to one has to be made in the other. Other listings need
// no document and give an empty list.
std::vector<DocumentPath> ShowAccessPolicy::listingDocuments(const Query& query) const {
    if (!listsInvitations(query))
        return {};
    const auto showId = listedShowId(query);
    if (!showId)
        return {};
    const DocumentPath path = showPath(*showId);
    return path.isValid() ? std::vector<DocumentPath>{path} : std::vector<DocumentPath>{};
}

std::optional<std::string> ShowAccessPolicy::refuseListing(const std::optional<std::string>& userId,
                                                           const Query& query, const DocumentLookup& lookup) const {
    // A chat log listing is judged by its filter alone and needs no lookup. It must carry an
    // equality on "userId" with the reader's own id, otherwise it would return other users' logs.
    if (listsChatLogs(query)) {
        if (!userId || userId->empty() || !limitedToUser(query, *userId))
            return std::string("chat logs are listed by their own user only");
        return std::nullopt;
    }
    if (!listsInvitations(query))
        return std::nullopt;
    const auto showId = listedShowId(query);
    if (!userId || !showId)
        return std::string("invitations are listed by show, by its owner");
    const DocumentPath path = showPath(*showId);
    if (!path.isValid() || !ownsShow(lookup(path), *userId))
        return std::string("invitations are listed by show, by its owner");
    return std::nullopt;
}

std::shared_ptr<DocumentDatabase> ShowAccessPolicy::wrap(std::shared_ptr<DocumentDatabase> database,
                                                         std::shared_ptr<AuthClient> auth) {
    return wrap(std::move(database), [auth] { return auth; });
}

std::shared_ptr<DocumentDatabase> ShowAccessPolicy::wrap(std::shared_ptr<DocumentDatabase> database,
                                                         std::function<std::shared_ptr<AuthClient>()> currentAuth) {
    // The user is asked on the calling thread; the client answers on the main thread only, so
    // other threads get the last answer seen there. The client is looked up at each check: the
    // identity client may replace the one current when the database was wrapped.
    struct Cache {
        std::mutex mutex;
        std::optional<std::string> userId;
    };
    // Shared with the lambda below, which keeps it alive for as long as the wrapped database holds
    // that lambda.
    auto cache = std::make_shared<Cache>();
    AccessCheckedDocumentDatabase::Options options;
    // The cloud database's service enforces resources/firestore.rules itself, and a check here
    // would have to read what those rules hide (a show that a stranger joins by code).
    options.innerEnforcesRules = dynamic_cast<const FirestoreDocumentDatabase*>(database.get()) != nullptr;
    // Moved only now, because the cast above still needs the pointer.
    options.inner = std::move(database);
    options.policy = std::make_shared<ShowAccessPolicy>();
    options.currentUserId = [currentAuth = std::move(currentAuth), cache]() -> std::optional<std::string> {
        // The lock is held while the client is asked, so currentAuth and currentUser must not come
        // back into this function on the same thread: std::mutex is not recursive. Before the main
        // thread has asked for the first time, other threads get no user, and their guarded writes
        // are treated as signed out.
        std::lock_guard lock(cache->mutex);
        if (isMainThread()) {
            const auto auth = currentAuth();
            const auto user = auth ? auth->currentUser() : std::nullopt;
            cache->userId = user ? std::optional<std::string>(user->uid) : std::nullopt;
        }
        return cache->userId;
    };
    return std::make_shared<AccessCheckedDocumentDatabase>(std::move(options));
}

void ShowAccessPolicy::installShared() {
    auto current = DocumentDatabase::shared();
    // An already wrapped database is left alone, which makes repeated calls harmless; a second
    // layer would check each call twice.
    if (dynamic_cast<AccessCheckedDocumentDatabase*>(current.get()))
        return;
    DocumentDatabase::setShared(wrap(std::move(current), [] { return AuthClient::shared(); }));
}

}  // namespace velumbra
