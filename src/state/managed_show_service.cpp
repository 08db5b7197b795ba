/*
 * Stands between the application state and the show manager. A change signal from the manager
 * leads to `follow`, which reduces the manager's show to a `CurrentShow` and hands it on only if
 * it differs. Edits go the other way, straight to the manager, with its error and snapshot types
 * translated so that callers need not know them.
 */
#include "state/managed_show_service.h"

#include "cloud/shows/show_manager.h"

namespace velumbra {

namespace {

// The text is empty on success and holds the error's message on failure. An empty `done` is
// accepted and the outcome is then dropped.
std::function<void(const std::optional<DocumentDatabaseError>&)> asTextCompletion(
    std::function<void(std::optional<std::string>)> done) {
    return [done = std::move(done)](const std::optional<DocumentDatabaseError>& error) {
        if (done)
            done(error ? std::optional<std::string>(error->message) : std::nullopt);
    };
}

}  // namespace

ManagedShowService::ManagedShowService(std::shared_ptr<ShowManager> manager, QObject* parent)
    : ShowService(parent), manager_(std::move(manager)) {
    connect(manager_.get(), &ShowManager::currentShowChanged, this, &ManagedShowService::follow);
    // The signal reports later changes only, so a show selected before this object existed is
    // picked up here.
    follow();
}

ManagedShowService::~ManagedShowService() = default;

std::optional<CurrentShow> ManagedShowService::toCurrentShow(const std::optional<FirestoreShow>& show) {
    if (!show)
        return std::nullopt;
    // A show without an id gets an empty string, and one without `nameIsAuto` counts as named by
    // hand.
    return CurrentShow{show->id.value_or(std::string()), show->name, show->rigTemplate, show->nameIsAuto.value_or(false)};
}

void ManagedShowService::follow() {
    auto next = toCurrentShow(manager_->currentShow());
    // The manager republishes on every assignment; the state reacts only to a real change.
    if (next == currentShow_)
        return;
    setCurrentShow(std::move(next));
}

bool ManagedShowService::canEditCurrentShow() const {
    if (!manager_->currentShow())
        return true;
    // Asked of the manager on each call, not kept, because `CurrentShow` carries no role. Without
    // an acting user the answer is no.
    const auto userId = manager_->actingUserId();
    return userId && manager_->canEditCurrentShow(*userId);
}

void ManagedShowService::updateRigTemplate(const std::string& showId, const RigTemplate& plan,
                                           std::function<void(std::optional<std::string>)> done) {
    manager_->updateRigTemplate(showId, plan, asTextCompletion(std::move(done)));
}

std::optional<ShowRenameRollback> ManagedShowService::renameShowLocally(const std::string& showId,
                                                                        const std::string& name) {
    const auto snapshot = manager_->applyLocalRename(showId, name, false);
    if (!snapshot)
        return std::nullopt;
    // The generation goes out with the old name and comes back unchanged in `restoreRename`, so
    // the caller has to keep the whole rollback.
    return ShowRenameRollback{snapshot->showId, snapshot->name, snapshot->nameIsAuto, snapshot->generation};
}

void ManagedShowService::restoreRename(const ShowRenameRollback& rollback) {
    manager_->restoreRename(
        ShowManager::RenameSnapshot{rollback.showId, rollback.previousName, rollback.previousNameIsAuto, rollback.generation});
}

void ManagedShowService::writeShowName(const std::string& showId, const std::string& name,
                                       std::function<void(std::optional<std::string>)> done) {
    manager_->writeShowName(showId, name, false, asTextCompletion(std::move(done)));
}

}  // namespace velumbra
