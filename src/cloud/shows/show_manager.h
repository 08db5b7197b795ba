#pragma once
// The signed-in user's shows and the one being worked on. The manager follows the identity
// client's user of the auth manager (`firebaseSDKUserId`): while there is one, a live query
// lists every show in whose "collaborators" the user has an entry, and the launch restore makes
// the preferred show current (the profile's "preferences.defaultShowId", else this machine's
// "currentShowId", waiting at most 3 s for the profile). Selection remembers the show in both.
// Creation, renaming, deletion and rig-template writes are the manager's own; none of them
// changes `shows` directly (the listener brings every change back), except the optimistic rename.
//
// Main thread only. Completions run later on the main thread, never from inside the call.
// Every write checks the acting user's role in the show document first: renames and rig
// templates need an accepted role that may edit; deletion, sharing (add, remove, role changes,
// e-mail invitations, invite codes) the owner. The document database's access layer enforces
// the same rules for every writer (show_access_policy.h); these checks answer earlier and with
// the user's message.

#include "cloud/auth/auth_types.h"
#include "cloud/model/user_records.h"
#include "platform/listener_lifecycle.h"
#include "platform/document_database.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

class AuthManager;
class DelayedTaskScheduler;
class UserDefaults;

class ShowManager : public QObject {
    Q_OBJECT
public:
    static constexpr const char* currentShowIdKey = "currentShowId";
    // Set while the show selected here is not yet the profile's preference too (the write still
    // under way, or failed): the launch then opens this machine's show, not the profile's older one.
    static constexpr const char* currentShowIdNotInProfileKey = "currentShowIdNotInProfile";
    // The shows the signed-in user was last listed with on this machine (user id and the show
    // documents), for a launch while the cloud cannot be reached.
    static constexpr const char* keptShowsKey = "keptShows";
    static constexpr double cloudPreferenceTimeoutSeconds = 3.0;

    struct Options {
        // The shared database, standard user defaults, shared auth manager and the main
        // thread's scheduler when empty.
        std::shared_ptr<DocumentDatabase> database;
        UserDefaults* defaults = nullptr;
        std::shared_ptr<AuthManager> auth;
        std::shared_ptr<DelayedTaskScheduler> scheduler;
        // The signed-in user (profile upkeep, acting user without a listening one); the auth
        // manager's current user when empty.
        std::function<std::optional<User>()> currentUser;
        // This machine's clock in seconds since 2001 (invitation expiry); the system's when empty.
        std::function<double()> clock;
        // Draws invite codes; `generateInviteCode` when empty.
        std::function<std::string()> inviteCodeSource;
    };

    // What a local rename changed. `generation` orders the renames of one show.
    struct RenameSnapshot {
        std::string showId;
        std::string name;
        std::optional<bool> nameIsAuto;
        std::uint64_t generation = 0;
    };

    template <typename T>
    using ResultCompletion = std::function<void(DocumentResult<T>)>;

    // The process-wide manager, made on first use (on the main thread).
    static std::shared_ptr<ShowManager> shared();
    static void setShared(std::shared_ptr<ShowManager> manager);

    ShowManager();
    explicit ShowManager(Options options, QObject* parent = nullptr);
    ~ShowManager() override;

    const std::vector<FirestoreShow>& shows() const { return shows_; }
    const std::optional<FirestoreShow>& currentShow() const { return currentShow_; }
    bool isLoading() const { return isLoading_; }
    bool initialLoadCompleted() const { return initialLoadCompleted_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    // The list is this machine's kept copy: the cloud could not be reached before it answered.
    bool isOffline() const { return offline_; }
    bool cloudPreferenceResolved() const { return cloudPreferenceResolved_; }
    const std::optional<std::string>& currentListeningUserId() const { return currentListeningUserId_; }
    // The auth manager the manager follows (its signed-in user is the views' current user).
    const std::shared_ptr<AuthManager>& authManager() const { return auth_; }
    // Who acts in the manager's writes: the listening user, else the signed-in one.
    std::optional<std::string> actingUserId() const;

    void startListening(const std::string& userId);
    void stopListening();
    // The show list's listener lives the show sync's listener lifecycle: ended, it reads
    // offline there and is attached again with the show's listeners.
    void setListenerLifecycle(std::weak_ptr<ListenerLifecycle> lifecycle);
    // Makes a show current (or none) and remembers it on this machine and in the profile. A
    // show on which the listening user is still pending is refused silently.
    void selectShow(std::optional<FirestoreShow> show);
    // Consulted before the operator leaves the current show for another: true lets them go
    // now; false means they are being asked, and `retry` runs once they agree. None set (no
    // window to ask in): every switch goes ahead.
    using SwitchGuard = std::function<bool(std::function<void()> retry)>;
    void setSwitchGuard(SwitchGuard guard) { switchGuard_ = std::move(guard); }
    bool mayLeaveCurrentShow(std::function<void()> retry);
    // The operator's choice of `show`: made current at once, or once they agree to leave the
    // current one; `then` runs after it is. False while they are asked.
    bool requestShow(const FirestoreShow& show, std::function<void()> then = {});
    // The operator's deletion of a show: of the current one only once they agree to leave it
    // (`done` runs only for a deletion that started). False while they are asked.
    bool requestDeleteShow(const std::string& showId, WriteCompletion done = {});
    // `shows` without those on which the user is pending.
    std::vector<FirestoreShow> joinedShows(const std::string& userId) const;
    // Whether the user is an accepted collaborator of the current show whose role may edit.
    bool canEditCurrentShow(const std::string& userId) const;

    // Profile upkeep: updates "lastLoginAt" (and name, photo) or creates the profile.
    void ensureUserDocument(const std::string& userId, WriteCompletion done = {});
    // The profile's preferred show, or none after `timeoutSeconds`; answers when the read ends.
    void resolveCloudPreferredShowId(const std::string& userId, double timeoutSeconds,
                                     std::function<void(std::optional<std::string>)> done);
    void fetchCloudPreferredShowId(const std::string& userId, std::function<void(std::optional<std::string>)> done);
    // Writes the profile's preference, with this machine noting it as not there yet until it is.
    void savePreferredShowHere(const std::string& userId, const std::optional<std::string>& showId);
    void saveCloudPreferredShowId(const std::string& userId, const std::optional<std::string>& showId,
                                  WriteCompletion done = {});
    void migrateShowSchemaIfNeeded(const FirestoreShow& show, const std::string& userId);

    // Writes a new show owned by `ownerId`; the result carries its generated identifier. The
    // caller selects it.
    void createShow(const std::string& name, const std::string& ownerId, bool nameIsAuto,
                    ResultCompletion<FirestoreShow> done = {});
    // `createShow` with a built-in name that none of the listed shows (pending ones included)
    // uses yet, marked as automatic.
    void createShowWithBuiltInName(const std::string& ownerId, ResultCompletion<FirestoreShow> done = {});

    void renameShow(const std::string& showId, const std::string& name, bool nameIsAuto, WriteCompletion done = {});
    std::optional<RenameSnapshot> applyLocalRename(const std::string& showId, const std::string& name, bool nameIsAuto);
    void writeShowName(const std::string& showId, const std::string& name, bool nameIsAuto, WriteCompletion done = {});
    // Puts the snapshot back, unless a later rename of the same show has started since.
    void restoreRename(const RenameSnapshot& snapshot);

    // Removes the show's invitations, every document under it, then the show itself; stops
    // at the first failure, leaving what was not reached.
    void deleteShow(const std::string& showId, WriteCompletion done = {});
    void updateRigTemplate(const std::string& showId, const RigTemplate& plan, WriteCompletion done = {});

    // Sharing. None of these changes `shows`: the listener brings each change back. Add, remove
    // and role changes set `isLoading`; the owner's own entry is never changed.
    void addCollaborator(const std::string& showId, const std::string& userId, CollaboratorRole role,
                         WriteCompletion done = {});
    void removeCollaborator(const std::string& showId, const std::string& userId, WriteCompletion done = {});
    void updateCollaboratorRole(const std::string& showId, const std::string& userId, CollaboratorRole role,
                                WriteCompletion done = {});
    // The address an invitation looks up and stores: lower-cased and trimmed.
    static std::string normalizedEmail(const std::string& email);
    // A pending entry for the user whose profile has the address (normalizedEmail).
    void inviteCollaborator(const std::string& showId, const std::string& email, CollaboratorRole role,
                            const std::string& invitedBy, WriteCompletion done = {});
    void acceptInvitation(const std::string& showId, const std::string& userId, WriteCompletion done = {});
    void declineInvitation(const std::string& showId, const std::string& userId, WriteCompletion done = {});
    // The listed shows on which the user is pending, in list order.
    std::vector<FirestoreShow> pendingInvitations(const std::string& userId) const;

    static constexpr const char* inviteCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    static constexpr int inviteCodeLength = 6;
    static constexpr double invitationLifetimeSeconds = 86400;
    static constexpr int inviteCodeAttempts = 5;
    static constexpr const char* joinErrorDomain = "ShowManager";
    // Six characters of the alphabet, each an unbiased draw from the system's random source.
    static std::string generateInviteCode();
    // Writes a new invitation under a fresh code (never over an existing one: a taken code is
    // drawn again, up to `inviteCodeAttempts` times) and hands back the code.
    void createInvitation(const std::string& showId, const std::string& showName, const std::string& createdBy,
                          CollaboratorRole role, double expiresIn, ResultCompletion<std::string> done = {});
    // Marks the invitation used and makes the user an accepted collaborator with its role, in one
    // transaction, then reads the show. A user who already has an accepted entry keeps it and the
    // code stays unused. Errors of the invitation: domain "ShowManager", 404, 410, 409.
    void joinShow(const std::string& code, const std::string& userId, ResultCompletion<FirestoreShow> done = {});

    // The collections under a show that deletion empties, in order.
    static const std::vector<std::string>& showContentCollections();

Q_SIGNALS:
    void showsChanged();
    void currentShowChanged();
    void isLoadingChanged();
    void initialLoadCompletedChanged();
    void errorMessageChanged();
    void cloudPreferenceResolvedChanged();
    void isOfflineChanged();

private:
    void followAuthUser();
    // Creation while the REST interface holds a session: the show and the owner's profile go
    // over it.
    void createShowOverREST(FirestoreShow show, Json data, const std::string& ownerId,
                            std::function<void(DocumentResult<FirestoreShow>)> finish);
    void handleShowsSnapshot(const QuerySnapshot* snapshot, const DocumentDatabaseError* error);
    void keepShows(const std::string& userId) const;
    std::vector<FirestoreShow> keptShows(const std::string& userId) const;
    void setOffline(bool offline);
    void restoreCurrentShowIfReady();
    void setCurrentShow(std::optional<FirestoreShow> show);
    void setLoading(bool loading);
    void setInitialLoadCompleted(bool completed);
    void setErrorMessage(std::string message);
    void setCloudPreferenceResolved(bool resolved);
    std::optional<User> signedInUser() const;
    // Reads the show and hands `done` none when `allowed` holds for the acting user's entry.
    void checkRole(const std::string& showId, std::function<bool(const Collaborator&)> allowed, WriteCompletion done);
    // As `checkRole`, handing over the show read.
    void readShowChecked(const std::string& showId, std::function<bool(const Collaborator&)> allowed,
                         ResultCompletion<FirestoreShow> done);
    // The owner's change of another user's entry: `fields` written once the acting user owns
    // the show and `userId` is not the owner; `isLoading` while it runs.
    void writeOwnedEntry(const std::string& showId, const std::string& userId, Json fields, WriteCompletion done);
    void createInvitationAttempt(const std::string& code, Json data, int attempt, ResultCompletion<std::string> done);
    double now() const;
    std::string nextInviteCode() const;
    void deleteCollection(const CollectionPath& collection, WriteCompletion done);
    void deleteInvitations(const std::string& showId, WriteCompletion done);
    void deleteContent(const std::string& showId, std::size_t index, WriteCompletion done);
    void writeRigTemplate(const std::string& showId, const RigTemplate& plan, WriteCompletion done);

    void attachShowsListener(const std::string& userId);

    Options options_;
    std::weak_ptr<ListenerLifecycle> lifecycle_;
    std::shared_ptr<DocumentDatabase> db_;
    UserDefaults& defaults_;
    std::shared_ptr<AuthManager> auth_;
    std::shared_ptr<DelayedTaskScheduler> scheduler_;

    std::vector<FirestoreShow> shows_;
    std::optional<FirestoreShow> currentShow_;
    SwitchGuard switchGuard_;
    bool isLoading_ = false;
    bool initialLoadCompleted_ = false;
    std::optional<std::string> errorMessage_;
    ListenerRegistration showsListener_;
    std::optional<std::string> pendingShowIdToRestore_;
    std::optional<std::string> currentListeningUserId_;
    std::optional<std::string> cloudPreferredShowId_;
    std::uint64_t preferenceWrites_ = 0;  // only the newest write clears currentShowIdNotInProfileKey
    bool cloudPreferenceResolved_ = false;
    bool didAutoRestoreShow_ = false;
    bool heardShows_ = false;  // a snapshot of this listening arrived
    bool offline_ = false;
    // Bumped at each start of listening: a preference lookup of an earlier listening is dropped.
    std::uint64_t listenGeneration_ = 0;
    std::map<std::string, std::uint64_t> renameGenerations_;
    std::uint64_t nextRenameGeneration_ = 0;
};

}  // namespace velumbra
