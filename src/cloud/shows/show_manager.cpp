/*
 * Keeps a signed-in user's shows in step with a cloud document database. The auth manager's user
 * id starts or stops a live query whose snapshots fill shows_, refresh or close currentShow_, and
 * feed a per-user copy in the local defaults for use offline. The show to open on start is
 * restored once both the first listing and the profile's preferred show are known. Edits,
 * deletion, sharing and invite codes go straight to the database, mostly after a role check on a
 * fresh read, and return through the listener. Results arrive by callback, and signals publish
 * each state change.
 */
#include "cloud/shows/show_manager.h"

#include "cloud/auth/auth_manager.h"
#include "cloud/auth/firebase_rest_auth.h"
#include "cloud/model/firestore_path.h"
#include "cloud/shows/show_error.h"
#include "logging/error_logger.h"
#include "model/festival_names.h"
#include "platform/delayed_task_scheduler.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/user_defaults.h"

#include <QPointer>

#include <openssl/rand.h>

#include <set>
#include <stdexcept>

namespace velumbra {

namespace {

// Used twice: to build the message when the listing fails, and to recognise that same message
// later, so a working listing clears its own error and leaves others, such as a failed migration,
// standing.
constexpr std::string_view showsLoadErrorPrefix = "Failed to load shows: ";

const Logger& showManagerLog() {
    static const Logger logger("com.velumbra", "ShowManager");
    return logger;
}

// Holds the shared instance in a function-local static, so it is constructed on first use and does
// not depend on the initialisation order of other globals.
std::shared_ptr<ShowManager>& sharedShowManager() {
    static std::shared_ptr<ShowManager> manager;
    return manager;
}

DocumentPath userDocument(const std::string& userId) {
    return CollectionPath::fromString(std::string(FirestorePath::users)).document(userId);
}

// True when the show has an entry for this user and that entry still awaits an answer. No user id
// or no entry gives false, so false alone does not prove that the user is a member.
bool isPendingOn(const FirestoreShow& show, const std::optional<std::string>& userId) {
    if (!userId)
        return false;
    const auto it = show.collaborators.find(*userId);
    return it != show.collaborators.end() && it->second.status == CollaboratorStatus::pending;
}

// Converts a database error into the logger's form. The description joins domain, code and
// message, so domain "D", code 7 and message "refused" give "D 7: refused".
ReportedError reportedDatabaseError(const DocumentDatabaseError& error, const char* operation) {
    ReportedError reported;
    reported.message = error.message;
    reported.description = error.domain + " " + std::to_string(error.numericCode) + ": " + error.message;
    reported.domain = error.domain;
    reported.code = error.numericCode;
    reported.callSiteFunction = operation;
    return reported;
}

// Runs `done` with `error` on a later turn of the main loop (completions never run inside a call).
void failLater(QObject* context, const WriteCompletion& done, DocumentDatabaseError error) {
    QMetaObject::invokeMethod(
        context,
        [done, error = std::move(error)] {
            if (done)
                done(error);
        },
        Qt::QueuedConnection);
}

// Deletes the documents one at a time, in order, each awaited; the first failure ends it and
// leaves the rest in place.
void deleteOneByOne(const std::shared_ptr<DocumentDatabase>& db, std::vector<DocumentPath> paths,
                    WriteCompletion done, std::size_t index = 0) {
    // Being past the end counts as success, which also makes an empty list complete at once
    // without touching the database.
    if (index >= paths.size()) {
        if (done)
            done(std::nullopt);
        return;
    }
    // Copied out first because the whole vector is moved into the callback in the same call that
    // uses this path; a reference into it could dangle.
    const DocumentPath path = paths[index];
    db->deleteDocument(path, [db, paths = std::move(paths), done, index](const std::optional<DocumentDatabaseError>& error) mutable {
        if (error) {
            if (done)
                done(error);
            return;
        }
        // The next deletion starts only from the success of the previous one. The callback owns
        // the list and hands it on, so nothing outside has to keep it alive between the steps.
        deleteOneByOne(db, std::move(paths), std::move(done), index + 1);
    });
}

}  // namespace

// Creates the instance on first request. A manager given to setShared before that is returned
// instead, and after setShared(nullptr) the next call here builds a new one.
std::shared_ptr<ShowManager> ShowManager::shared() {
    auto& manager = sharedShowManager();
    if (!manager)
        manager = std::make_shared<ShowManager>();
    return manager;
}

void ShowManager::setShared(std::shared_ptr<ShowManager> manager) { sharedShowManager() = std::move(manager); }

ShowManager::ShowManager() : ShowManager(Options{}) {}

// Each collaborator comes from the options when given, else from the process-wide default. The
// initialisers below read options_, and members are initialised in declaration order, so options_
// must stay declared before db_, defaults_, auth_ and scheduler_.
ShowManager::ShowManager(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      db_(options_.database ? options_.database : DocumentDatabase::shared()),
      defaults_(options_.defaults ? *options_.defaults : UserDefaults::standard()),
      auth_(options_.auth ? options_.auth : AuthManager::shared()),
      scheduler_(options_.scheduler ? options_.scheduler : DelayedTaskScheduler::mainThread()) {
    // Connected before the first look at the user, so a change of user after construction leads to
    // followAuthUser as well.
    connect(auth_.get(), &AuthManager::firebaseSDKUserIdChanged, this, &ShowManager::followAuthUser);
    // The signal reports changes only; a user who was signed in before this manager existed is
    // picked up here.
    followAuthUser();
}

// Ends the database listener with the manager. Requests still under way are not cancelled; their
// callbacks hold a QPointer or their own database handle instead of relying on this object.
ShowManager::~ShowManager() { showsListener_.remove(); }

// Translates the auth state into listening. It may run repeatedly for the same user, since
// startListening returns early when that user is already being listened to.
void ShowManager::followAuthUser() {
    if (const auto& userId = auth_->firebaseSDKUserId())
        startListening(*userId);
    else
        stopListening();
}

std::optional<User> ShowManager::signedInUser() const {
    return options_.currentUser ? options_.currentUser() : auth_->currentUser();
}

// The id that role checks are made for. The user being listened to comes first, and the signed-in
// user stands in when no listening is active; with neither, readShowChecked answers notAuthorized.
std::optional<std::string> ShowManager::actingUserId() const {
    if (currentListeningUserId_)
        return currentListeningUserId_;
    if (auto user = signedInUser())
        return user->id;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Listening

void ShowManager::startListening(const std::string& userId) {
    // Restarting for the same user would reset the loading state and allow a second automatic
    // restore, so a repeated call does nothing.
    if (currentListeningUserId_ == userId)
        return;
    // Clears what belongs to the previous user before the new id is set; calling it later would
    // erase the id assigned on the next line.
    stopListening();
    currentListeningUserId_ = userId;
    // Numbers this listening. Callbacks started below compare it with the current number: if user
    // A is listening 1 and user B listening 2, an answer for A arriving late sees 2 and is
    // dropped.
    const std::uint64_t generation = ++listenGeneration_;

    // Runs beside the listing and is not waited for. A failure here is logged and does not hold up
    // the shows.
    ensureUserDocument(userId, [](const std::optional<DocumentDatabaseError>& error) {
        if (error)
            showManagerLog().error(QStringLiteral("Profile upkeep failed: %1").arg(QString::fromStdString(error->message)));
    });
    setLoading(true);
    setInitialLoadCompleted(false);
    // Reads the show last selected on this computer. It is held in memory until the listing and
    // the profile's preference have both come in; an empty stored text counts as none.
    pendingShowIdToRestore_.reset();
    if (auto stored = defaults_.string(QLatin1String(currentShowIdKey)); stored && !stored->isEmpty())
        pendingShowIdToRestore_ = stored->toStdString();
    cloudPreferredShowId_.reset();
    setCloudPreferenceResolved(false);
    // Allows one automatic restore for the new listening; restoreCurrentShowIfReady sets it again
    // when it makes its attempt.
    didAutoRestoreShow_ = false;
    // Nothing has been delivered for this user yet, so an unreachable cloud may fall back on the
    // kept shows until the first real snapshot arrives.
    heardShows_ = false;

    // Callbacks can outlive the manager. The QPointer turns null when the object is destroyed, and
    // the same pattern guards the other asynchronous methods here.
    QPointer<ShowManager> self(this);
    resolveCloudPreferredShowId(userId, cloudPreferenceTimeoutSeconds,
                                [self, generation](std::optional<std::string> preferred) {
                                    // A lookup of an earlier listening says nothing about this one.
                                    if (!self || self->listenGeneration_ != generation)
                                        return;
                                    self->cloudPreferredShowId_ = std::move(preferred);
                                    self->setCloudPreferenceResolved(true);
                                    self->restoreCurrentShowIfReady();
                                });

    // The id becomes part of a field path in the shows query, so an unusable one never reaches
    // attachShowsListener. The error goes through handleShowsSnapshot instead, which ends the
    // loading state and publishes a message just as a failed listing would.
    if (!ShowError::isUsableUserId(userId)) {
        const DocumentDatabaseError error = ShowError::invalidUserId();
        // Queued, so the caller of startListening gets control back before the error is published.
        // The generation is checked again because the user may have changed by the time the event
        // runs.
        QMetaObject::invokeMethod(
            this,
            [self, generation, error] {
                if (self && self->listenGeneration_ == generation)
                    self->handleShowsSnapshot(nullptr, &error);
            },
            Qt::QueuedConnection);
        return;
    }
    attachShowsListener(userId);
}

// Accepts a lifecycle at any time. If a user is already being listened to, the listener joins it
// now; otherwise attachShowsListener joins when listening starts. The reference is weak, so the
// manager does not keep the lifecycle alive and each use has to lock it first.
void ShowManager::setListenerLifecycle(std::weak_ptr<ListenerLifecycle> lifecycle) {
    lifecycle_ = std::move(lifecycle);
    const auto joined = lifecycle_.lock();
    if (!joined || !currentListeningUserId_)
        return;
    QPointer<ShowManager> self(this);
    // The callback handed over attaches the shows listener afresh. It carries the user id it was
    // made for, so it does nothing once another user, or none, is being listened to.
    joined->joinListener(ListenerLifecycle::showsListener, [self, userId = *currentListeningUserId_] {
        if (self && self->currentListeningUserId_ == userId)
            self->attachShowsListener(userId);
    });
}

// Replaces the running shows listener, if there is one, with a new one for the user. It serves
// both the first start and a later re-attachment through the lifecycle, and leaves the published
// state alone, so shows already listed stay visible meanwhile.
void ShowManager::attachShowsListener(const std::string& userId) {
    QPointer<ShowManager> self(this);
    // The old listener goes first, so two attachments do not deliver side by side.
    showsListener_.remove();
    if (const auto lifecycle = lifecycle_.lock())
        lifecycle->joinListener(ListenerLifecycle::showsListener, [self, userId] {
            if (self && self->currentListeningUserId_ == userId)
                self->attachShowsListener(userId);
        });
    // Firestore's not-equal filter skips documents that lack the field, so comparing the role with
    // null selects the shows that hold an entry for this user, whatever the role. Pending
    // invitations are therefore in the list too, and are told apart by isPendingOn.
    const Query query = Query(CollectionPath::fromString(std::string(FirestorePath::shows)))
                            .whereNotEqualTo("collaborators." + userId + ".role", nullptr);
    // The callback needs the registration that addQueryListener has yet to return, so it captures
    // a shared holder which is filled by the assignment. Its token then tells whether the delivery
    // belongs to the attachment now stored in showsListener_.
    auto registration = std::make_shared<ListenerRegistration>();
    *registration = db_->addQueryListener(
        query, [self, registration](const QuerySnapshot* snapshot, const DocumentDatabaseError* error) {
            // An earlier attachment's last word is not this one's.
            if (!self || self->showsListener_.token() != registration->token())
                return;
            // The lifecycle hears of the outcome before the shows are processed, and an error is
            // told apart from a delivery, because after an error this listener is reported as
            // ended.
            if (const auto lifecycle = self->lifecycle_.lock()) {
                if (error)
                    lifecycle->listenerEnded(ListenerLifecycle::showsListener, *error);
                else
                    lifecycle->listenerDelivered(ListenerLifecycle::showsListener);
            }
            self->handleShowsSnapshot(snapshot, error);
        });
    showsListener_ = *registration;
}

// Returns the listening state to that of no user. Clearing currentListeningUserId_ also blocks an
// automatic restore, because restoreCurrentShowIfReady requires it, and leaving the lifecycle
// withdraws the listener that was joined.
void ShowManager::stopListening() {
    showsListener_.remove();
    showsListener_ = {};
    if (const auto lifecycle = lifecycle_.lock())
        lifecycle->leaveListener(ListenerLifecycle::showsListener);
    currentListeningUserId_.reset();
    heardShows_ = false;
    setOffline(false);
    cloudPreferredShowId_.reset();
    setCloudPreferenceResolved(false);
    didAutoRestoreShow_ = false;
}

void ShowManager::handleShowsSnapshot(const QuerySnapshot* snapshot, const DocumentDatabaseError* error) {
    // An error ends the wait as well as a snapshot does. The completed flag has to be set before
    // restoreCurrentShowIfReady is called further down, since that method returns while the first
    // load is open.
    setLoading(false);
    setInitialLoadCompleted(true);
    // The cloud cannot be reached (the listener stays and answers once it can): until then the
    // shows this machine was last listed with stand in, and the show open last opens from them.
    if (error && error->domain == documentDatabaseErrorDomain
        && error->code == DocumentDatabaseErrorCode::unavailable) {
        setOffline(true);
        // The kept copy stands in only before the first real delivery of this listening. Once a
        // snapshot has been heard, the list in memory is at least as recent as the kept one and
        // stays.
        if (!heardShows_ && currentListeningUserId_) {
            shows_ = keptShows(*currentListeningUserId_);
            showManagerLog().info(QStringLiteral("The cloud cannot be reached; %1 shows kept on this computer stand in")
                                      .arg(shows_.size()));
            Q_EMIT showsChanged();
            restoreCurrentShowIfReady();
        }
        return;
    }
    if (error) {
        // The shows already listed are left in place on an error; only the message changes.
        setErrorMessage(std::string(showsLoadErrorPrefix) + error->message);
        ErrorLogger::shared().log(reportedDatabaseError(*error, "startListening(userId:)"), "sync", ErrorSeverity::error,
                                  ErrorLogger::Context{{"operation", "shows listener"}});
        // The domain is compared as well as the number, because the same number could mean
        // something else in another error domain.
        if (error->domain == documentDatabaseErrorDomain &&
            error->numericCode == static_cast<int>(DocumentDatabaseErrorCode::permissionDenied))
            auth_->markRealtimeSyncDegraded();
        return;
    }
    // Neither a snapshot nor an error means there is nothing to list, so the list becomes empty.
    // heardShows_ and the kept copy stay untouched on this path.
    if (!snapshot) {
        shows_.clear();
        Q_EMIT showsChanged();
        return;
    }
    // Decoded into a separate vector and moved into shows_ afterwards, so the old list remains
    // whole until the new one is complete.
    std::vector<FirestoreShow> decoded;
    decoded.reserve(snapshot->documents.size());
    for (const DocumentSnapshot& document : snapshot->documents) {
        try {
            decoded.push_back(document.decode<FirestoreShow>());
        } catch (const std::exception&) {
            // An undecodable show is left out silently.
        }
    }
    shows_ = std::move(decoded);
    heardShows_ = true;
    setOffline(false);
    // The list's own load error is over once it delivers.
    if (errorMessage_ && errorMessage_->starts_with(showsLoadErrorPrefix)) {
        errorMessage_.reset();
        Q_EMIT errorMessageChanged();
    }
    // Heard again: a refusal's degraded mark no longer holds.
    auth_->noteRealtimeSyncDelivered();
    // Saved after each real delivery, so the copy used offline is the last list the cloud gave. It
    // is written before the signal, so a receiver that ends the listening cannot prevent it.
    if (currentListeningUserId_)
        keepShows(*currentListeningUserId_);
    Q_EMIT showsChanged();
    restoreCurrentShowIfReady();
    // A rename or a saved rig template, from here or elsewhere (another collaborator, another
    // device), reaches the current show: the engine's universes follow its rig template.
    if (currentShow_ && currentShow_->id) {
        // Looks up the current show in the new list and carries over only the fields compared
        // below. When none differs, setCurrentShow is not called, so an unrelated snapshot does
        // not announce a change of the current show.
        for (const FirestoreShow& show : shows_) {
            if (show.id != currentShow_->id)
                continue;
            if (show.name != currentShow_->name || show.nameIsAuto != currentShow_->nameIsAuto
                || show.rigTemplate != currentShow_->rigTemplate || show.schemaVersion != currentShow_->schemaVersion
                || show.ownerId != currentShow_->ownerId || show.collaborators != currentShow_->collaborators) {
                // Starts from the current copy, so fields that are not assigned below keep their
                // present values. A further field that should follow the cloud needs both a
                // comparison above and an assignment here.
                FirestoreShow refreshed = *currentShow_;
                // A role change too: what this user may edit (the bridge's and the assistant's
                // edits ask) follows the cloud's rules at once.
                refreshed.ownerId = show.ownerId;
                refreshed.collaborators = show.collaborators;
                refreshed.name = show.name;
                refreshed.nameIsAuto = show.nameIsAuto;
                refreshed.rigTemplate = show.rigTemplate;
                refreshed.schemaVersion = show.schemaVersion;
                setCurrentShow(std::move(refreshed));
            }
            break;
        }
    }
    if (currentShow_ && currentShow_->id) {
        // A show leaves the query's results when it is deleted or when the user's entry is taken
        // out of it. If that happens to the open show it is closed. The change list is used
        // instead of absence from shows_, because an undecodable show is absent there too without
        // having been removed.
        for (const DocumentChange& change : snapshot->changes) {
            if (change.kind == DocumentChangeKind::removed && change.document.documentId() == *currentShow_->id) {
                setCurrentShow(std::nullopt);
                break;
            }
        }
    }
}

void ShowManager::restoreCurrentShowIfReady() {
    // Called from both the listing and the preference lookup, whichever ends last. With the
    // listing done and the lookup still open it returns here, and the lookup's callback calls it
    // again.
    if (didAutoRestoreShow_ || !initialLoadCompleted_ || !cloudPreferenceResolved_ || !currentListeningUserId_)
        return;
    // Spent before anything is looked up, so there is one attempt per listening even when no show
    // is found. A later snapshot therefore does not switch shows under the user.
    didAutoRestoreShow_ = true;
    if (currentShow_)
        return;
    // A show selected here whose preference never reached the profile was chosen after the
    // profile's: it is the one to open, and the profile learns it now.
    const bool localNewer =
        pendingShowIdToRestore_ && defaults_.boolValue(QLatin1String(currentShowIdNotInProfileKey));
    // With A in the profile and B stored here, A is opened unless the not-in-profile mark is set,
    // in which case B is. With nothing in the profile, B is opened either way.
    const std::optional<std::string> wanted =
        cloudPreferredShowId_ && !localNewer ? cloudPreferredShowId_ : pendingShowIdToRestore_;
    pendingShowIdToRestore_.reset();
    if (!wanted)
        return;
    // Only a listed show can be opened. If the wanted id is not in shows_, the loop ends and no
    // show is made current.
    for (const FirestoreShow& show : shows_) {
        if (show.id != wanted)
            continue;
        // An invitation that has not been accepted is not opened, even if its id was stored as the
        // preferred show.
        if (isPendingOn(show, currentListeningUserId_))
            return;
        setCurrentShow(show);
        // If the profile names another show, the local choice is written to it. If it already
        // names the wanted one, the mark has served its purpose and is just removed.
        if (localNewer && cloudPreferredShowId_ != wanted)
            savePreferredShowHere(*currentListeningUserId_, wanted);
        else if (localNewer)
            defaults_.remove(QLatin1String(currentShowIdNotInProfileKey));
        migrateShowSchemaIfNeeded(show, *currentListeningUserId_);
        return;
    }
}

// Writes the preference to the profile and records locally whether it arrived. The mark is set
// before the write and removed only on success, so quitting or failing in between leaves it set,
// and the next restore prefers the local choice.
void ShowManager::savePreferredShowHere(const std::string& userId, const std::optional<std::string>& showId) {
    defaults_.setValue(QLatin1String(currentShowIdNotInProfileKey), true);
    // Numbers the writes, so only the latest may remove the mark. If choosing A is write 1 and
    // choosing B is write 2, the success of write 1 finds the counter at 2 and leaves the mark for
    // write 2 to settle.
    const std::uint64_t write = ++preferenceWrites_;
    QPointer<ShowManager> self(this);
    saveCloudPreferredShowId(userId, showId, [self, write](const std::optional<DocumentDatabaseError>& error) {
        if (error)
            showManagerLog().error(QStringLiteral("Saving the preferred show failed: %1")
                                       .arg(QString::fromStdString(error->message)));
        else if (self && self->preferenceWrites_ == write)
            self->defaults_.remove(QLatin1String(currentShowIdNotInProfileKey));
    });
}

// Makes a show current, or closes it when given none, and remembers the choice locally and in the
// profile. It does not consult the switch guard; requestShow is the entry that asks first.
void ShowManager::selectShow(std::optional<FirestoreShow> show) {
    // A show the user is merely invited to cannot be opened, and the previous choice stays as it
    // was in all places.
    if (show && isPendingOn(*show, currentListeningUserId_))
        return;
    // A show without an id can be current but cannot be remembered, so it clears the stored
    // preference just as closing does.
    std::optional<std::string> showId = show ? show->id : std::nullopt;
    setCurrentShow(show);
    if (showId)
        defaults_.setValue(QLatin1String(currentShowIdKey), QString::fromStdString(*showId));
    else
        defaults_.remove(QLatin1String(currentShowIdKey));
    // Without a listening there is no user whose profile could be written. The local preference is
    // already stored at this point.
    if (!currentListeningUserId_)
        return;
    const std::string userId = *currentListeningUserId_;
    savePreferredShowHere(userId, showId);
    if (show)
        migrateShowSchemaIfNeeded(*show, userId);
}

// Without a guard, leaving is always allowed. With one, a false answer stops the caller for now,
// and `retry` repeats the whole request when the guard runs it.
bool ShowManager::mayLeaveCurrentShow(std::function<void()> retry) {
    return !switchGuard_ || switchGuard_(std::move(retry));
}

// Returns true when the request was carried out now and false when the guard held it back. A held
// request goes through this method again from `retry`, so the guard is asked again against the
// show that is current by then.
bool ShowManager::requestShow(const FirestoreShow& show, std::function<void()> then) {
    // Selecting the show that is already open leaves nothing behind, so the guard is not asked.
    if (!currentShow_ || currentShow_->id != show.id) {
        QPointer<ShowManager> self(this);
        if (!mayLeaveCurrentShow([self, show, then] {
                if (self)
                    self->requestShow(show, then);
            }))
            return false;
    }
    selectShow(show);
    if (then)
        then();
    return true;
}

// The guard matters only when the show to delete is the open one. True means the deletion was
// started, not that it succeeded; the outcome comes through `done`.
bool ShowManager::requestDeleteShow(const std::string& showId, WriteCompletion done) {
    if (currentShow_ && currentShow_->id == showId) {
        QPointer<ShowManager> self(this);
        if (!mayLeaveCurrentShow([self, showId, done] {
                if (self)
                    self->requestDeleteShow(showId, done);
            }))
            return false;
    }
    deleteShow(showId, std::move(done));
    return true;
}

// Copies every listed show that is not waiting for this user's answer. Together with
// pendingInvitations it splits shows_ into two parts without overlap.
std::vector<FirestoreShow> ShowManager::joinedShows(const std::string& userId) const {
    std::vector<FirestoreShow> joined;
    for (const FirestoreShow& show : shows_)
        if (!isPendingOn(show, userId))
            joined.push_back(show);
    return joined;
}

// Answers from the local copy without a request. That copy follows role changes through
// handleShowsSnapshot, while writes check the role again on a fresh read.
bool ShowManager::canEditCurrentShow(const std::string& userId) const {
    return currentShow_ && currentShow_->allowsEditing(userId);
}

// ---------------------------------------------------------------------------------------
// The user's profile

void ShowManager::ensureUserDocument(const std::string& userId, WriteCompletion done) {
    // Reads the profile first to choose between updating and creating it. The signed-in user is
    // captured now, so the write describes the user at the time of the call even if that changes
    // while the read is under way.
    const DocumentPath path = userDocument(userId);
    const std::optional<User> user = signedInUser();
    QPointer<ShowManager> self(this);
    // The callback keeps its own handle to the database, so the profile is still written if the
    // manager is destroyed meanwhile.
    auto db = db_;
    db_->getDocument(path, [db, path, user, done](DocumentResult<DocumentSnapshot> read) {
        if (!read) {
            if (done)
                done(read.error());
            return;
        }
        // An existing profile gets a new login time plus the name and photo if the user has them.
        // Absent values are left out of the update, so they do not erase what is stored, and the
        // preferences are not touched.
        if (read.value().exists) {
            Json fields{{"lastLoginAt", FieldValue::serverTimestamp()}};
            if (user && user->displayName)
                fields["displayName"] = *user->displayName;
            if (user && user->photoURL)
                fields["photoURL"] = user->photoURL->toString(QUrl::FullyEncoded).toStdString();
            db->updateData(path, std::move(fields), done);
            return;
        }
        // A missing profile is written in full. An unknown email is stored as an empty text, which
        // is the reason inviteCollaborator refuses to search for an empty address.
        FirestoreUser profile;
        profile.email = user && user->email ? *user->email : std::string();
        if (user && user->displayName)
            profile.displayName = user->displayName;
        if (user && user->photoURL)
            profile.photoURL = user->photoURL->toString(QUrl::FullyEncoded).toStdString();
        profile.createdAt = profile.lastLoginAt = ReferenceDate::now();
        profile.preferences = UserPreferences{std::nullopt, true};
        Json data;
        try {
            data = encodeDocument(profile);
        } catch (const std::exception& e) {
            if (done)
                done(DocumentDatabaseError::make(DocumentDatabaseErrorCode::invalidArgument, e.what()));
            return;
        }
        db->setData(path, std::move(data), done);
    });
}

void ShowManager::resolveCloudPreferredShowId(const std::string& userId, double timeoutSeconds,
                                              std::function<void(std::optional<std::string>)> done) {
    // The read and the timer race; the answer comes when the read has ended, and is none when
    // the timer came first.
    struct Race {
        bool timedOut = false;
        DelayedTaskScheduler::TaskId timer = 0;
    };
    // Shared by the timer and the read callback, both of which run after this method has returned.
    // With a timeout of 3 seconds and a read that ends after 4, the flag is set at 3 and `done`
    // receives none at 4.
    auto race = std::make_shared<Race>();
    race->timer = scheduler_->schedule(timeoutSeconds, this, [race] { race->timedOut = true; });
    QPointer<ShowManager> self(this);
    auto scheduler = scheduler_;
    fetchCloudPreferredShowId(userId, [race, scheduler, done](std::optional<std::string> preferred) {
        // Cancelled whatever the outcome, so a read that ended in time leaves no timer behind.
        scheduler->cancel(race->timer);
        if (done)
            done(race->timedOut ? std::nullopt : std::move(preferred));
    });
}

// Gives the show id from the profile's preferences, or none. A failed read, a missing profile, a
// value of the wrong type and an empty id all end as none, so the caller cannot tell them apart
// and falls back on the local choice.
void ShowManager::fetchCloudPreferredShowId(const std::string& userId,
                                            std::function<void(std::optional<std::string>)> done) {
    db_->getDocument(userDocument(userId), [done](DocumentResult<DocumentSnapshot> read) {
        std::optional<std::string> preferred;
        if (read && read.value().exists) {
            const Json& data = read.value().data;
            const auto preferences = data.find("preferences");
            if (preferences != data.end() && preferences->is_object()) {
                const auto id = preferences->find("defaultShowId");
                if (id != preferences->end() && id->is_string() && !id->get<std::string>().empty())
                    preferred = id->get<std::string>();
            }
        }
        if (done)
            done(std::move(preferred));
    });
}

// Stores the preferred show in the profile, or deletes the field when there is none. It is a
// merging write, so the rest of the profile and the other preferences stay, and it works even
// before the profile exists.
void ShowManager::saveCloudPreferredShowId(const std::string& userId, const std::optional<std::string>& showId,
                                           WriteCompletion done) {
    Json preferences{{"defaultShowId", showId ? Json(*showId) : FieldValue::deleteField()}};
    db_->setData(userDocument(userId), Json{{"preferences", std::move(preferences)}}, SetOptions{true}, std::move(done));
}

// Brings a show of schema version 1, or of no version, up to date by writing its rig template
// again, since updateRigTemplate also sets the current version. Both ways of opening a show call
// it, and a show without an id cannot be written.
void ShowManager::migrateShowSchemaIfNeeded(const FirestoreShow& show, const std::string& userId) {
    if ((show.schemaVersion && *show.schemaVersion > 1) || !show.id)
        return;
    // Migration is left to the owner; when another collaborator opens an old show it simply stays
    // as it is.
    const auto entry = show.collaborators.find(userId);
    if (entry == show.collaborators.end() || entry->second.role != CollaboratorRole::owner)
        return;
    QPointer<ShowManager> self(this);
    // The show's own template is kept if it has one, and only a missing one is replaced by the
    // default universes.
    updateRigTemplate(*show.id, show.rigTemplate.value_or(RigTemplate::defaultUniverses()),
                      [self](const std::optional<DocumentDatabaseError>& error) {
                          if (self && error)
                              self->setErrorMessage("Failed to migrate show schema: " + error->message);
                      });
}

// ---------------------------------------------------------------------------------------
// Creation

void ShowManager::createShowWithBuiltInName(const std::string& ownerId, ResultCompletion<FirestoreShow> done) {
    // Collects the names of all listed shows, pending ones included, so the generator knows which
    // are in use.
    std::set<std::string> taken;
    for (const FirestoreShow& show : shows_)
        taken.insert(show.name);
    createShow(FestivalNames::randomName(taken), ownerId, true, std::move(done));
}

// Creates a show owned by `ownerId` and returns it with its new id. Encoding comes first, then one
// of two routes: the REST interface when that session holds a token, else the database client.
// Both end in `finish`, which clears the loading state before reporting.
void ShowManager::createShow(const std::string& name, const std::string& ownerId, bool nameIsAuto,
                             ResultCompletion<FirestoreShow> done) {
    setLoading(true);
    QPointer<ShowManager> self(this);
    auto finish = [self, done](DocumentResult<FirestoreShow> result) {
        if (self)
            self->setLoading(false);
        if (done)
            done(std::move(result));
    };
    FirestoreShow show = FirestoreShow::makeNew(name, ownerId, nameIsAuto);
    Json data;
    try {
        data = encodeDocument(show);
    } catch (const std::exception& e) {
        auto error = DocumentDatabaseError::make(DocumentDatabaseErrorCode::invalidArgument, e.what());
        // Queued like the other early failures, so `done` does not run inside this call.
        QMetaObject::invokeMethod(this, [finish, error] { finish(error); }, Qt::QueuedConnection);
        return;
    }
    // Checked per creation, because the REST session is separate from the database client and may
    // have a token at one time and none at another.
    if (FirebaseRESTAuth::idToken())
        return createShowOverREST(std::move(show), std::move(data), ownerId, std::move(finish));
    db_->addDocument(CollectionPath::fromString(std::string(FirestorePath::shows)), std::move(data),
                     [self, show, ownerId, finish](DocumentResult<DocumentPath> added) mutable {
                         if (!added) {
                             finish(added.error());
                             return;
                         }
                         // The id is assigned by the database, so the local copy learns it here.
                         // The lambda is mutable for this reason.
                         show.id = added.value().documentId();
                         // The document has been stored, so success is reported even without the
                         // manager; only the profile upkeep is skipped.
                         if (!self) {
                             finish(show);
                             return;
                         }
                         // The show exists now: a failing profile upkeep is logged, not the
                         // creation's failure (a retry would make a second show).
                         self->ensureUserDocument(ownerId, [show, finish](const std::optional<DocumentDatabaseError>& error) {
                             if (error)
                                 showManagerLog().error(QStringLiteral("Profile upkeep after creating a show failed: %1")
                                                            .arg(QString::fromStdString(error->message)));
                             finish(show);
                         });
                     });
}

// The REST counterpart of the addDocument route in createShow. It writes the show, takes the id
// from the answer, then writes the profile, and reports the show whether or not the profile write
// succeeded.
void ShowManager::createShowOverREST(FirestoreShow show, Json data, const std::string& ownerId,
                                     std::function<void(DocumentResult<FirestoreShow>)> finish) {
    // The session of the REST interface writes the show itself: the six fields of a new show;
    // the rig template and schema follow when the owner makes it current.
    Json fields = Json::object();
    // Fields absent from the encoded show are skipped, since reading a missing key would put a
    // null into the document.
    for (const char* key : {"name", "nameIsAuto", "ownerId", "collaborators", "createdAt", "updatedAt"})
        if (data.contains(key))
            fields[key] = data[key];
    const std::optional<User> user = signedInUser();
    FirebaseRESTAuth::createDocument(
        CollectionPath::fromString(std::string(FirestorePath::shows)), fields,
        [show, ownerId, user, finish](AuthResult<Json> created) mutable {
            if (!created) {
                finish(DocumentDatabaseError::make(DocumentDatabaseErrorCode::unknown,
                                                   created.error().description().toStdString()));
                return;
            }
            show.id = FirebaseRESTAuth::documentId(created.value());
            // The profile: created when missing, else only its sign-in fields; a failure is
            // only logged.
            const Json now = Timestamp::fromSecondsSinceReferenceDate(ReferenceDate::now());
            Json profile{{"email", user && user->email ? *user->email : std::string()}, {"createdAt", now}, {"lastLoginAt", now}};
            if (user && user->displayName)
                profile["displayName"] = *user->displayName;
            FirebaseRESTAuth::setDocument(userDocument(ownerId), profile, {"createdAt"}, [show, finish](AuthResult<> written) {
                if (!written)
                    showManagerLog().error(QStringLiteral("Profile upkeep after creating a show failed: %1")
                                               .arg(written.error().description()));
                finish(show);
            });
        });
}

// ---------------------------------------------------------------------------------------
// Renaming

std::optional<ShowManager::RenameSnapshot> ShowManager::applyLocalRename(const std::string& showId,
                                                                         const std::string& name, bool nameIsAuto) {
    // Stays empty when the show is neither current nor listed. renameShow then has nothing to
    // restore if the write fails, though the write itself still goes ahead.
    std::optional<RenameSnapshot> snapshot;
    FirestoreShow* listed = nullptr;
    for (FirestoreShow& show : shows_) {
        if (show.id == showId) {
            listed = &show;
            break;
        }
    }
    // When the show is current, the values to restore come from that copy, and the listed copy is
    // then renamed without being recorded. A single snapshot thus serves both copies, and
    // restoreRename sets both to the same earlier name.
    if (currentShow_ && currentShow_->id == showId) {
        snapshot = RenameSnapshot{showId, currentShow_->name, currentShow_->nameIsAuto, 0};
        currentShow_->name = name;
        currentShow_->nameIsAuto = nameIsAuto;
    } else if (listed) {
        snapshot = RenameSnapshot{showId, listed->name, listed->nameIsAuto, 0};
    }
    if (listed) {
        listed->name = name;
        listed->nameIsAuto = nameIsAuto;
        Q_EMIT showsChanged();
    }
    if (snapshot) {
        // Numbers this rename and records it as the latest for the show; restoreRename compares
        // the two numbers before it undoes anything.
        snapshot->generation = ++nextRenameGeneration_;
        renameGenerations_[showId] = snapshot->generation;
    }
    // Passes the edited copy through the setter to emit the signal and update the logger's
    // context. The in-place edits above do neither.
    setCurrentShow(currentShow_);
    return snapshot;
}

// Writes the name after a fresh read has confirmed an editing role. It touches no local state;
// renameShow changes that before and restores it after a failure.
void ShowManager::writeShowName(const std::string& showId, const std::string& name, bool nameIsAuto,
                                WriteCompletion done) {
    auto db = db_;
    checkRole(
        showId, [](const Collaborator& entry) { return canEdit(entry.role); },
        [db, showId, name, nameIsAuto, done](const std::optional<DocumentDatabaseError>& refused) {
            if (refused) {
                if (done)
                    done(refused);
                return;
            }
            db->updateData(FirestorePath::showDocument(showId),
                           Json{{"name", name}, {"nameIsAuto", nameIsAuto}, {"updatedAt", FieldValue::serverTimestamp()}},
                           done);
        });
}

// Undoes a rename whose write failed. Say A was renamed to B as rename 1 and then to C as rename
// 2: if write 1 fails, the recorded number is 2, so C stays.
void ShowManager::restoreRename(const RenameSnapshot& snapshot) {
    // A later rename of the same show owns the local copies now.
    if (const auto it = renameGenerations_.find(snapshot.showId);
        it != renameGenerations_.end() && it->second != snapshot.generation)
        return;
    if (currentShow_ && currentShow_->id == snapshot.showId) {
        currentShow_->name = snapshot.name;
        currentShow_->nameIsAuto = snapshot.nameIsAuto;
    }
    for (FirestoreShow& show : shows_) {
        if (show.id == snapshot.showId) {
            show.name = snapshot.name;
            show.nameIsAuto = snapshot.nameIsAuto;
            Q_EMIT showsChanged();
            break;
        }
    }
    setCurrentShow(currentShow_);
}

void ShowManager::renameShow(const std::string& showId, const std::string& typed, bool nameIsAuto, WriteCompletion done) {
    // Whoever asks (a sheet, the palette, a route), the name is stored without surrounding spaces.
    const std::string name = QString::fromStdString(typed).trimmed().toStdString();
    setLoading(true);
    // The new name shows at once, before the cloud has answered. The returned snapshot travels
    // with the write's callback, which applies it only on an error.
    const auto snapshot = applyLocalRename(showId, name, nameIsAuto);
    QPointer<ShowManager> self(this);
    writeShowName(showId, name, nameIsAuto, [self, snapshot, done](const std::optional<DocumentDatabaseError>& error) {
        if (self) {
            if (error && snapshot)
                self->restoreRename(*snapshot);
            self->setLoading(false);
        }
        if (done)
            done(error);
    });
}

// ---------------------------------------------------------------------------------------
// Deletion and the rig template

const std::vector<std::string>& ShowManager::showContentCollections() {
    // The three of the show list first; then every other collection under a show, including
    // the single documents of live state, chat, console, timeline, palettes and MIDI mappings.
    static const std::vector<std::string> collections{
        "fixtures",         "scenes",          "layouts",         "cueLists",           "sceneConfigs",
        "sceneBindings",    "roomScans",       "projectionSurfaces", "projectionContent", "calibrationCommands",
        "calibrationResults", "commands",      "presence",        "state",              "chat",
        "virtualConsole",   "palettes",        "timeline",        "midi"};
    // deleteContent walks this list by index, and deleting a Firestore document does not delete
    // the collections beneath it. A new collection under a show must therefore be added here, or
    // its documents remain after the show is gone.
    return collections;
}

// Runs readShowChecked and drops the show, for callers that need only a yes or no. No error means
// the role was accepted.
void ShowManager::checkRole(const std::string& showId, std::function<bool(const Collaborator&)> allowed,
                            WriteCompletion done) {
    readShowChecked(showId, std::move(allowed), [done](DocumentResult<FirestoreShow> read) {
        if (done)
            done(read ? std::nullopt : std::optional<DocumentDatabaseError>(read.error()));
    });
}

// Reads the show from the database and passes it on only if the acting user has an accepted entry
// that `allowed` approves. The local list is not consulted, so a role changed elsewhere counts at
// once. A missing or undecodable show gives showNotFound; a missing, pending or unsuitable entry
// gives notAuthorized.
void ShowManager::readShowChecked(const std::string& showId, std::function<bool(const Collaborator&)> allowed,
                                  ResultCompletion<FirestoreShow> done) {
    // Fixed before the read, so the check is made for the user who asked even if another signs in
    // while the read is under way.
    const std::optional<std::string> userId = actingUserId();
    if (!userId) {
        QMetaObject::invokeMethod(
            this,
            [done] {
                if (done)
                    done(ShowError::make(ShowErrorCase::notAuthorized));
            },
            Qt::QueuedConnection);
        // The queued answer above is the only one for this path; going on would need a user id to
        // look up.
        return;
    }
    const DocumentPath path = FirestorePath::showDocument(showId);
    db_->getDocument(path, [userId, allowed, done](DocumentResult<DocumentSnapshot> read) {
        if (!done)
            return;
        if (!read) {
            done(read.error());
            return;
        }
        if (!read.value().exists) {
            done(ShowError::make(ShowErrorCase::showNotFound));
            return;
        }
        FirestoreShow show;
        try {
            show = read.value().decode<FirestoreShow>();
        } catch (const std::exception&) {
            done(ShowError::make(ShowErrorCase::showNotFound));
            return;
        }
        const auto entry = show.collaborators.find(*userId);
        if (entry == show.collaborators.end() || entry->second.status != CollaboratorStatus::accepted ||
            !allowed(entry->second)) {
            done(ShowError::make(ShowErrorCase::notAuthorized));
            return;
        }
        done(std::move(show));
    });
}

// Reads the collection and then deletes its documents in order through deleteOneByOne. An empty
// collection succeeds at once, and a failed read deletes nothing.
void ShowManager::deleteCollection(const CollectionPath& collection, WriteCompletion done) {
    auto db = db_;
    db_->getDocuments(Query(collection), [db, done](DocumentResult<QuerySnapshot> read) {
        if (!read) {
            if (done)
                done(read.error());
            return;
        }
        std::vector<DocumentPath> paths;
        for (const DocumentSnapshot& document : read.value().documents)
            paths.push_back(document.path);
        deleteOneByOne(db, std::move(paths), done);
    });
}

// Invitations live in a collection of their own and not under the show, so they are found by their
// showId field and are not covered by showContentCollections.
void ShowManager::deleteInvitations(const std::string& showId, WriteCompletion done) {
    const Query query =
        Query(CollectionPath::fromString(std::string(FirestorePath::invitations))).whereEqualTo("showId", showId);
    auto db = db_;
    db_->getDocuments(query, [db, done](DocumentResult<QuerySnapshot> read) {
        if (!read) {
            if (done)
                done(read.error());
            return;
        }
        std::vector<DocumentPath> paths;
        for (const DocumentSnapshot& document : read.value().documents)
            paths.push_back(document.path);
        deleteOneByOne(db, std::move(paths), done);
    });
}

// Deletes the collection at `index` and calls itself for the next one when that has succeeded. The
// show document goes last, when the index has passed the end, so an error on the way leaves the
// show in place.
void ShowManager::deleteContent(const std::string& showId, std::size_t index, WriteCompletion done) {
    const auto& collections = showContentCollections();
    if (index >= collections.size()) {
        db_->deleteDocument(FirestorePath::showDocument(showId), std::move(done));
        return;
    }
    QPointer<ShowManager> self(this);
    deleteCollection(FirestorePath::showCollection(showId, collections[index]),
                     [self, showId, index, done](const std::optional<DocumentDatabaseError>& error) {
                         // The next step needs the manager, so its absence is reported as a
                         // cancellation instead of letting a half-finished deletion pass for a
                         // complete one.
                         if (error || !self) {
                             if (done)
                                 done(error ? error
                                            : std::optional(DocumentDatabaseError::make(
                                                  DocumentDatabaseErrorCode::cancelled, "The show manager is gone")));
                             return;
                         }
                         self->deleteContent(showId, index + 1, done);
                     });
}

// Works in a fixed order: owner check, invitations, content, show document. Because the document
// goes last, a deletion that failed midway can be repeated, as the role check still finds the show
// and the steps already done find nothing to delete.
void ShowManager::deleteShow(const std::string& showId, WriteCompletion done) {
    setLoading(true);
    QPointer<ShowManager> self(this);
    auto finish = [self, showId, done](const std::optional<DocumentDatabaseError>& error) {
        if (self) {
            // The open show is closed only after everything was deleted; on an error it stays
            // open. The id is compared at this moment, since the user may have switched shows
            // during the deletion.
            if (!error && self->currentShow_ && self->currentShow_->id && *self->currentShow_->id == showId)
                self->setCurrentShow(std::nullopt);
            self->setLoading(false);
        }
        if (done)
            done(error);
    };
    checkRole(
        showId, [](const Collaborator& entry) { return entry.role == CollaboratorRole::owner; },
        [self, showId, finish](const std::optional<DocumentDatabaseError>& refused) {
            if (refused || !self) {
                finish(refused);
                return;
            }
            self->deleteInvitations(showId, [self, showId, finish](const std::optional<DocumentDatabaseError>& error) {
                if (error || !self) {
                    finish(error);
                    return;
                }
                self->deleteContent(showId, 0, finish);
            });
        });
}

// Checks for an editing role and then writes the template. Besides direct edits it carries out the
// schema migration, so the version is raised by any template save.
void ShowManager::updateRigTemplate(const std::string& showId, const RigTemplate& plan, WriteCompletion done) {
    setLoading(true);
    QPointer<ShowManager> self(this);
    auto finish = [self, done](const std::optional<DocumentDatabaseError>& error) {
        if (self)
            self->setLoading(false);
        if (done)
            done(error);
    };
    checkRole(
        showId, [](const Collaborator& entry) { return canEdit(entry.role); },
        [self, showId, plan, finish](const std::optional<DocumentDatabaseError>& refused) {
            if (refused || !self) {
                finish(refused);
                return;
            }
            self->writeRigTemplate(showId, plan, finish);
        });
}

// Writes without a role check of its own; updateRigTemplate makes it beforehand. Template and
// schema version go in one update, so one cannot be stored without the other.
void ShowManager::writeRigTemplate(const std::string& showId, const RigTemplate& plan, WriteCompletion done) {
    Json encoded;
    // Encoding may throw, and the exception would otherwise leave through the database callback
    // this runs in. It becomes an invalidArgument error for `done`.
    try {
        encoded = plan;
    } catch (const std::exception& e) {
        if (done)
            done(DocumentDatabaseError::make(DocumentDatabaseErrorCode::invalidArgument, e.what()));
        return;
    }
    db_->updateData(FirestorePath::showDocument(showId),
                    Json{{"rigTemplate", std::move(encoded)},
                         {"schemaVersion", FirestoreShow::currentSchemaVersion},
                         {"updatedAt", FieldValue::serverTimestamp()}},
                    std::move(done));
}

// ---------------------------------------------------------------------------------------
// Sharing

namespace {

bool ownerRole(const Collaborator& entry) { return entry.role == CollaboratorRole::owner; }

// Takes the role's text from its JSON conversion, so the hand-built entries use the same spelling
// as encoded documents.
std::string roleText(CollaboratorRole role) { return Json(role).get<std::string>(); }

// The invite code is itself the document id, so a code is looked up directly and two invitations
// cannot share one.
DocumentPath invitationDocument(const std::string& code) {
    return CollectionPath::fromString(std::string(FirestorePath::invitations)).document(code);
}

// Errors of the invitation flow carry their own domain, so createInvitationAttempt can tell its
// marker from a database error with the same number.
DocumentDatabaseError joinError(int code, const char* message) {
    return DocumentDatabaseError::custom(ShowManager::joinErrorDomain, code, message);
}

// A code for the log: its first two characters and its length, never the whole of it.
QString codeForLog(const std::string& code) {
    return QStringLiteral("%1… (%2 characters)").arg(QString::fromStdString(code.substr(0, 2))).arg(code.size());
}

// Marks a taken code inside the creation transaction; never leaves the manager.
constexpr int codeTakenMarker = -1;

}  // namespace

// Seconds since the reference date, taken from the clock in the options if there is one.
// createInvitation and joinShow both use it, so expiry is set and checked on the same scale.
double ShowManager::now() const { return options_.clock ? options_.clock() : ReferenceDate::now(); }

std::string ShowManager::nextInviteCode() const {
    return options_.inviteCodeSource ? options_.inviteCodeSource() : generateInviteCode();
}

// The common path for an owner's changes to another person's entry. The caller supplies the
// finished field update; this method validates the id, confirms the ownership on a fresh read and
// then writes.
void ShowManager::writeOwnedEntry(const std::string& showId, const std::string& userId, Json fields,
                                  WriteCompletion done) {
    setLoading(true);
    QPointer<ShowManager> self(this);
    auto finish = [self, done](const std::optional<DocumentDatabaseError>& error) {
        if (self)
            self->setLoading(false);
        if (done)
            done(error);
    };
    // The id is part of a dotted field path in `fields`, so it is checked before anything is sent.
    if (!ShowError::isUsableUserId(userId)) {
        failLater(this, finish, ShowError::invalidUserId());
        return;
    }
    // Captured so that the callback can write without needing the manager to be alive.
    auto db = db_;
    readShowChecked(showId, ownerRole,
                    [db, showId, userId, fields = std::move(fields), finish](DocumentResult<FirestoreShow> read) {
                        if (!read) {
                            finish(read.error());
                            return;
                        }
                        // The owner's own entry stays as it is, whoever asks.
                        if (userId == read.value().ownerId) {
                            finish(ShowError::make(ShowErrorCase::notAuthorized));
                            return;
                        }
                        db->updateData(FirestorePath::showDocument(showId), fields, finish);
                    });
}

// Adds the person as an accepted member at once, without an invitation to answer. The path names
// the whole entry, so an entry that already exists is replaced, including its status and date.
void ShowManager::addCollaborator(const std::string& showId, const std::string& userId, CollaboratorRole role,
                                  WriteCompletion done) {
    writeOwnedEntry(showId, userId,
                    Json{{"collaborators." + userId,
                          Json{{"role", roleText(role)},
                               {"status", "accepted"},
                               {"addedAt", FieldValue::serverTimestamp()}}},
                         {"updatedAt", FieldValue::serverTimestamp()}},
                    std::move(done));
}

// Deletes the whole entry. The show then no longer matches that person's listing query and leaves
// their list.
void ShowManager::removeCollaborator(const std::string& showId, const std::string& userId, WriteCompletion done) {
    writeOwnedEntry(showId, userId,
                    Json{{"collaborators." + userId, FieldValue::deleteField()},
                         {"updatedAt", FieldValue::serverTimestamp()}},
                    std::move(done));
}

// The path ends at the role, so the entry's status and date stay as they were.
void ShowManager::updateCollaboratorRole(const std::string& showId, const std::string& userId, CollaboratorRole role,
                                         WriteCompletion done) {
    writeOwnedEntry(showId, userId,
                    Json{{"collaborators." + userId + ".role", roleText(role)},
                         {"updatedAt", FieldValue::serverTimestamp()}},
                    std::move(done));
}

std::string ShowManager::normalizedEmail(const std::string& email) {
    return QString::fromStdString(email).toLower().trimmed().toStdString();
}

// Finds the profile with this address, checks the show and adds a pending entry. The order decides
// which error is reported: unknown address, inviting oneself, unusable id, missing show, missing
// ownership, and last an entry that already exists.
void ShowManager::inviteCollaborator(const std::string& showId, const std::string& email, CollaboratorRole role,
                                     const std::string& invitedBy, WriteCompletion done) {
    const std::string address = normalizedEmail(email);
    // An empty address would find the profiles of users without one.
    if (address.empty()) {
        failLater(this, done, ShowError::make(ShowErrorCase::userNotFound));
        return;
    }
    // The user whose ownership is checked is fixed before the two reads. It is separate from
    // `invitedBy`, which is compared with the person found and stored in the entry.
    const std::optional<std::string> actingUser = actingUserId();
    auto db = db_;
    // One match is enough, so the query stops at the first profile with this address.
    const Query query =
        Query(CollectionPath::fromString(std::string(FirestorePath::users))).whereEqualTo("email", address).limit(1);
    db_->getDocuments(query, [db, showId, address, role, invitedBy, actingUser, done](DocumentResult<QuerySnapshot> found) {
        auto finish = [done](std::optional<DocumentDatabaseError> error) {
            if (done)
                done(error);
        };
        if (!found)
            return finish(found.error());
        if (found.value().documents.empty())
            return finish(ShowError::make(ShowErrorCase::userNotFound));
        const std::string userId = found.value().documents.front().documentId();
        if (userId == invitedBy)
            return finish(ShowError::make(ShowErrorCase::alreadyCollaborator));
        if (!ShowError::isUsableUserId(userId))
            return finish(ShowError::invalidUserId());
        const DocumentPath path = FirestorePath::showDocument(showId);
        db->getDocument(path, [db, path, userId, address, role, invitedBy, actingUser,
                               finish](DocumentResult<DocumentSnapshot> read) {
            if (!read)
                return finish(read.error());
            FirestoreShow show;
            try {
                if (!read.value().exists)
                    return finish(ShowError::make(ShowErrorCase::showNotFound));
                show = read.value().decode<FirestoreShow>();
            } catch (const std::exception&) {
                return finish(ShowError::make(ShowErrorCase::showNotFound));
            }
            // Without an acting user the iterator is set to the end, so the test below refuses it
            // together with a user who has no entry.
            const auto acting = actingUser ? show.collaborators.find(*actingUser) : show.collaborators.end();
            if (acting == show.collaborators.end() || acting->second.status != CollaboratorStatus::accepted
                || acting->second.role != CollaboratorRole::owner)
                return finish(ShowError::make(ShowErrorCase::notAuthorized));
            // An entry of any kind stops the invitation, so a second one does not reset a role or
            // a status; the error only says whether the person has already accepted.
            if (const auto entry = show.collaborators.find(userId); entry != show.collaborators.end())
                return finish(ShowError::make(entry->second.status == CollaboratorStatus::accepted
                                                  ? ShowErrorCase::alreadyCollaborator
                                                  : ShowErrorCase::alreadyInvited));
            // The entry starts as pending, which makes the show appear in that person's
            // pendingInvitations through their own listener until they accept or decline.
            db->updateData(path,
                           Json{{"collaborators." + userId,
                                 Json{{"role", roleText(role)},
                                      {"status", "pending"},
                                      {"addedAt", FieldValue::serverTimestamp()},
                                      {"invitedBy", invitedBy},
                                      {"email", address}}},
                                {"updatedAt", FieldValue::serverTimestamp()}},
                           finish);
        });
    });
}

// Changes only the status inside the existing entry, so the role given with the invitation is
// kept. The listener then delivers the change, and the show moves from pendingInvitations to
// joinedShows.
void ShowManager::acceptInvitation(const std::string& showId, const std::string& userId, WriteCompletion done) {
    if (!ShowError::isUsableUserId(userId))
        return failLater(this, done, ShowError::invalidUserId());
    db_->updateData(FirestorePath::showDocument(showId),
                    Json{{"collaborators." + userId + ".status", "accepted"}, {"updatedAt", FieldValue::serverTimestamp()}},
                    std::move(done));
}

// Removes the entry instead of marking it. The show drops out of the user's list, and since no
// entry is left, inviteCollaborator can invite the person again.
void ShowManager::declineInvitation(const std::string& showId, const std::string& userId, WriteCompletion done) {
    if (!ShowError::isUsableUserId(userId))
        return failLater(this, done, ShowError::invalidUserId());
    db_->updateData(FirestorePath::showDocument(showId),
                    Json{{"collaborators." + userId, FieldValue::deleteField()},
                         {"updatedAt", FieldValue::serverTimestamp()}},
                    std::move(done));
}

// The counterpart of joinedShows: the listed shows in which this user's entry is still pending. It
// reads the local list and makes no request.
std::vector<FirestoreShow> ShowManager::pendingInvitations(const std::string& userId) const {
    std::vector<FirestoreShow> pending;
    for (const FirestoreShow& show : shows_)
        if (isPendingOn(show, userId))
            pending.push_back(show);
    return pending;
}

// Builds a code from inviteCodeLength independent draws of OpenSSL's random generator. It throws
// if that generator fails, and callers turn the exception into an internal error; no code is made
// from a failed draw.
std::string ShowManager::generateInviteCode() {
    std::string code;
    code.reserve(inviteCodeLength);
    for (int i = 0; i < inviteCodeLength; ++i) {
        // A fresh 64-bit number for each character. The scaling below keeps its top five bits:
        // 2^63 gives index 16, and the largest value gives 31, so the alphabet needs at least 32
        // characters.
        std::uint64_t value = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
            throw std::runtime_error("The system's random source failed");
        // value * 32 / 2^64: 32 divides 2^64, so no draw is rejected and none is favoured.
        const auto index = static_cast<std::size_t>((static_cast<unsigned __int128>(value) * 32u) >> 64);
        code.push_back(inviteCodeAlphabet[index]);
    }
    return code;
}

// Prepares the invitation, confirms the ownership and then stores it under a random code, which
// `done` receives. The code is drawn only after the role check has passed.
void ShowManager::createInvitation(const std::string& showId, const std::string& showName,
                                   const std::string& createdBy, CollaboratorRole role, double expiresIn,
                                   ResultCompletion<std::string> done) {
    setLoading(true);
    QPointer<ShowManager> self(this);
    auto finish = [self, done](DocumentResult<std::string> result) {
        if (self)
            self->setLoading(false);
        if (done)
            done(std::move(result));
    };
    FirestoreInvitation invitation;
    invitation.showId = showId;
    invitation.showName = showName;
    invitation.createdBy = createdBy;
    invitation.role = role;
    // `expiresIn` is a duration in seconds. At time 1000 with 3600 given, the invitation expires
    // at 4600; joinShow compares with "greater than", so 4600 itself is still accepted.
    invitation.expiresAt = now() + expiresIn;
    Json data;
    try {
        data = encodeDocument(invitation);
    } catch (const std::exception& e) {
        auto error = DocumentDatabaseError::make(DocumentDatabaseErrorCode::invalidArgument, e.what());
        QMetaObject::invokeMethod(this, [finish, error] { finish(error); }, Qt::QueuedConnection);
        return;
    }
    readShowChecked(showId, ownerRole, [self, data = std::move(data), finish](DocumentResult<FirestoreShow> read) {
        if (!read)
            return finish(read.error());
        if (!self)
            return finish(DocumentDatabaseError::make(DocumentDatabaseErrorCode::cancelled, "The show manager is gone"));
        std::string code;
        try {
            code = self->nextInviteCode();
        } catch (const std::exception& e) {
            return finish(DocumentDatabaseError::make(DocumentDatabaseErrorCode::internal, e.what()));
        }
        // Counting starts at 1, so inviteCodeAttempts is the total number of codes tried, the
        // first included.
        self->createInvitationAttempt(code, data, 1, finish);
    });
}

// Stores the invitation under `code` if that id is free, else calls itself with a new code. Only
// the taken marker leads to another try; any other error is reported at once.
void ShowManager::createInvitationAttempt(const std::string& code, Json data, int attempt,
                                          ResultCompletion<std::string> done) {
    const DocumentPath path = invitationDocument(code);
    QPointer<ShowManager> self(this);
    // Looking and writing happen in one transaction, so two managers that draw the same code
    // cannot both take it. Firestore may run the body again after a conflict, so it works on
    // captured copies and changes nothing outside.
    db_->runTransaction(
        [path, data](Transaction& transaction) -> DocumentResult<Json> {
            auto existing = transaction.getDocument(path);
            if (!existing)
                return existing.error();
            if (existing.value().exists)
                return DocumentDatabaseError::custom(joinErrorDomain, codeTakenMarker, "The invite code is taken.");
            transaction.setData(path, data);
            return Json();
        },
        [self, code, data, attempt, done](DocumentResult<Json> result) {
            if (result) {
                showManagerLog().info(QStringLiteral("Created invitation %1").arg(codeForLog(code)));
                if (done)
                    done(code);
                return;
            }
            const DocumentDatabaseError& error = result.error();
            if (error.domain != joinErrorDomain || error.numericCode != codeTakenMarker) {
                if (done)
                    done(error);
                return;
            }
            // With a limit of 3, a taken code at attempts 1 and 2 draws another, and at attempt 3
            // ends here. The caller sees alreadyExists, and the internal marker is replaced.
            if (!self || attempt >= inviteCodeAttempts) {
                if (done)
                    done(DocumentDatabaseError::make(DocumentDatabaseErrorCode::alreadyExists,
                                                     "No unused invite code was found; try again."));
                return;
            }
            std::string next;
            try {
                next = self->nextInviteCode();
            } catch (const std::exception& e) {
                if (done)
                    done(DocumentDatabaseError::make(DocumentDatabaseErrorCode::internal, e.what()));
                return;
            }
            self->createInvitationAttempt(next, data, attempt + 1, done);
        });
}

// Turns a code into membership. It checks the input, looks whether the user is a member already,
// and otherwise redeems the code in a transaction and reads the show again. Each path ends in
// `finish`, which logs a failure and clears the loading state.
void ShowManager::joinShow(const std::string& code, const std::string& userId, ResultCompletion<FirestoreShow> done) {
    setLoading(true);
    QPointer<ShowManager> self(this);
    auto finish = [self, done](DocumentResult<FirestoreShow> result) {
        // The sheet shows the reason; the log keeps it for a report.
        if (!result)
            showManagerLog().warning(QStringLiteral("Joining a show by its code failed: %1")
                                         .arg(QString::fromStdString(result.error().message)));
        if (self)
            self->setLoading(false);
        if (done)
            done(std::move(result));
    };
    // Delays the early refusals below to a later event, so they reach the caller the same way as
    // errors from the database.
    auto failSoon = [this, finish](DocumentDatabaseError error) {
        QMetaObject::invokeMethod(this, [finish, error] { finish(error); }, Qt::QueuedConnection);
    };
    if (!signedInUser())
        return failSoon(ShowError::make(ShowErrorCase::notAuthorized));
    if (!ShowError::isUsableUserId(userId))
        return failSoon(ShowError::invalidUserId());
    const DocumentPath invitationPath = invitationDocument(code);
    if (!invitationPath.isValid())
        return failSoon(joinError(404, "Invitation code not found."));
    // Taken once and used for both expiry checks, so the look beforehand and the transaction judge
    // the invitation at the same moment.
    const double nowSeconds = now();
    const CollectionPath showsCollection = CollectionPath::fromString(std::string(FirestorePath::shows));
    auto db = db_;
    // Reads the show after joining, so the caller receives it with the new entry in place. The
    // transaction itself never reads the show.
    auto readJoinedShow = [db, finish](const std::string& showId) {
        db->getDocument(FirestorePath::showDocument(showId), [finish](DocumentResult<DocumentSnapshot> read) {
            if (!read)
                return finish(read.error());
            try {
                if (!read.value().exists)
                    return finish(ShowError::make(ShowErrorCase::showNotFound));
                return finish(read.value().decode<FirestoreShow>());
            } catch (const std::exception&) {
                return finish(ShowError::make(ShowErrorCase::showNotFound));
            }
        });
    };
    // Kept as a function object because the look beforehand reaches it from two places: when the
    // invitation gives cause for doubt, and when the user turns out not to be a member yet.
    auto join = [db, invitationPath, showsCollection, userId, nowSeconds, finish, readJoinedShow] {
        db->runTransaction(
            [invitationPath, showsCollection, userId, nowSeconds](Transaction& transaction) -> DocumentResult<Json> {
                // Read inside the transaction, so of two people using the same code at once only
                // one can find it unused. Firestore also requires the reads of a transaction to
                // come before its writes.
                auto read = transaction.getDocument(invitationPath);
                if (!read)
                    return read.error();
                FirestoreInvitation invitation;
                try {
                    if (!read.value().exists)
                        return joinError(404, "Invitation code not found.");
                    invitation = read.value().decode<FirestoreInvitation>();
                } catch (const std::exception&) {
                    return joinError(404, "Invitation code not found.");
                }
                // Expiry is tested before use, so a code that is both expired and used is reported
                // as expired.
                if (nowSeconds > invitation.expiresAt)
                    return joinError(410, "This invitation has expired.");
                if (invitation.usedBy)
                    return joinError(409, "This invitation has already been used.");
                const DocumentPath showPath = showsCollection.document(invitation.showId);
                if (!showPath.isValid())
                    return joinError(404, "Invitation code not found.");
                // Both updates belong to one transaction: a code is not used up without the user
                // being added, and the user is not added without the code being used up.
                transaction.updateData(invitationPath,
                                       Json{{"usedBy", userId}, {"usedAt", FieldValue::serverTimestamp()}});
                // The entry names its code, so the access rules can see the invitation it used.
                transaction.updateData(showPath, Json{{"collaborators." + userId,
                                                       Json{{"role", invitation.role},
                                                            {"status", "accepted"},
                                                            {"addedAt", FieldValue::serverTimestamp()},
                                                            {"inviteCode", invitationPath.documentId()}}},
                                                      {"updatedAt", FieldValue::serverTimestamp()}});
                // Hands the show's id to the completion, which has no other way of learning it,
                // since the caller knows only the code.
                return Json{{"showId", invitation.showId}, {"role", invitation.role}};
            },
            [finish, readJoinedShow](DocumentResult<Json> result) {
                if (!result)
                    return finish(result.error());
                const Json& pair = result.value();
                if (!pair.is_object() || !pair.contains("showId") || !pair["showId"].is_string())
                    return finish(ShowError::make(ShowErrorCase::invitationNotFound));
                readJoinedShow(pair["showId"].get<std::string>());
            });
    };
    // A user who already has an accepted entry (the owner too) keeps it, and a valid code stays
    // unused: looked at before the transaction, since a stranger may not read the show. Any
    // doubt goes on to the transaction, which checks the code again and reports.
    db_->getDocument(invitationPath, [db, userId, nowSeconds, join, finish](DocumentResult<DocumentSnapshot> read) {
        std::optional<FirestoreInvitation> invitation;
        try {
            if (read && read.value().exists)
                invitation = read.value().decode<FirestoreInvitation>();
        } catch (const std::exception&) {
        }
        // No error is reported here for a missing, expired or used invitation; the transaction
        // makes the same tests and names the reason.
        if (!invitation || nowSeconds > invitation->expiresAt || invitation->usedBy)
            return join();
        const DocumentPath showPath = FirestorePath::showDocument(invitation->showId);
        db->getDocument(showPath, [userId, join, finish](DocumentResult<DocumentSnapshot> show) {
            if (show && show.value().exists) {
                try {
                    FirestoreShow decoded = show.value().decode<FirestoreShow>();
                    const auto entry = decoded.collaborators.find(userId);
                    if (entry != decoded.collaborators.end() && entry->second.status == CollaboratorStatus::accepted)
                        return finish(std::move(decoded));
                } catch (const std::exception&) {
                }
            }
            // Reached when the show could not be read or decoded, or when the user has no accepted
            // entry. A user with a pending entry comes here too, and the transaction replaces that
            // entry with an accepted one.
            join();
        });
    });
}

// Stores the current list as one text value in the local defaults, replacing the previous one.
// There is a single copy for all users, so after a change of user the first delivery overwrites
// what the other user had.
void ShowManager::keepShows(const std::string& userId) const {
    Json kept = Json::array();
    for (const FirestoreShow& show : shows_) {
        // keptShows builds a document path from the id, so a show without one could not be read
        // back.
        if (!show.id)
            continue;
        try {
            kept.push_back(Json{{"id", *show.id}, {"fields", encodeDocument(show)}});
        } catch (const std::exception&) {
            // A show that does not encode is left out of the kept copy.
        }
    }
    // The user id is stored beside the shows, and keptShows compares it before it returns
    // anything.
    const Json value{{"userId", userId}, {"shows", std::move(kept)}};
    defaults_.setValue(QLatin1String(keptShowsKey), QString::fromStdString(documentDataText(value)));
}

// Reads back what keepShows stored for this user. A missing or unreadable text, another user's
// copy or an unexpected shape gives an empty list, not an error.
std::vector<FirestoreShow> ShowManager::keptShows(const std::string& userId) const {
    std::vector<FirestoreShow> shows;
    const auto text = defaults_.string(QLatin1String(keptShowsKey));
    if (!text)
        return shows;
    const Json value = documentDataFromText(text->toStdString()).value_or(Json());
    // Another user's shows are never listed.
    if (!value.is_object() || value.value("userId", Json()) != Json(userId) || !value.contains("shows")
        || !value["shows"].is_array())
        return shows;
    // Each entry is rebuilt as a document snapshot and decoded like one from the cloud, so both
    // sources pass through the same decoding. An entry that fails does not affect the others.
    for (const Json& entry : value["shows"]) {
        try {
            const DocumentPath path =
                DocumentPath::fromString(std::string(FirestorePath::shows) + "/" + entry.at("id").get<std::string>());
            shows.push_back(DocumentSnapshot{path, true, entry.at("fields")}.decode<FirestoreShow>());
        } catch (const std::exception&) {
            // An entry that does not read is left out.
        }
    }
    return shows;
}

// ---------------------------------------------------------------------------------------
// Published state

void ShowManager::setOffline(bool offline) {
    // std::exchange stores the new value and returns the old one, so the signal is sent only on a
    // real change and receivers already see the new state.
    if (std::exchange(offline_, offline) != offline)
        Q_EMIT isOfflineChanged();
}

// The one place that announces the current show. It emits without comparing old and new:
// applyLocalRename and restoreRename edit currentShow_ in place and then pass it here, and an
// equality test would swallow their signal.
void ShowManager::setCurrentShow(std::optional<FirestoreShow> show) {
    currentShow_ = std::move(show);
    // The logger's context follows the open show, so errors logged later carry its id and name,
    // and it is emptied when the show closes.
    if (currentShow_)
        ErrorLogger::shared().updateShowContext(currentShow_->id, currentShow_->name);
    else
        ErrorLogger::shared().updateShowContext(std::nullopt, std::nullopt);
    Q_EMIT currentShowChanged();
}

// Emits only on a change, so methods may set the state they need without checking it first. The
// two setters for the initial load and the cloud preference work the same way.
void ShowManager::setLoading(bool loading) {
    if (isLoading_ == loading)
        return;
    isLoading_ = loading;
    Q_EMIT isLoadingChanged();
}

void ShowManager::setInitialLoadCompleted(bool completed) {
    if (initialLoadCompleted_ == completed)
        return;
    initialLoadCompleted_ = completed;
    Q_EMIT initialLoadCompletedChanged();
}

// Emits even if the text is the same, so a failure that repeats is announced again.
void ShowManager::setErrorMessage(std::string message) {
    errorMessage_ = std::move(message);
    Q_EMIT errorMessageChanged();
}

void ShowManager::setCloudPreferenceResolved(bool resolved) {
    if (cloudPreferenceResolved_ == resolved)
        return;
    cloudPreferenceResolved_ = resolved;
    Q_EMIT cloudPreferenceResolvedChanged();
}

}  // namespace velumbra
