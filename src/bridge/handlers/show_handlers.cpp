// The show routes: shows created, made current, renamed and deleted, collaborators added,
// removed and re-roled, invite codes and e-mail invitations. Everything goes through the
// state's show manager, which checks roles again before each write (and the database's access
// rules after it); these checks answer first, in a fixed order (missing key, sign-in, a show
// the list does not hold, ownership), so a refused request writes nothing.

#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_replies.h"
#include "bridge/mcp_route_table.h"
#include "cloud/auth/auth_manager.h"
#include "cloud/shows/show_error.h"
#include "cloud/shows/show_manager.h"
#include "platform/delayed_task_scheduler.h"
#include "state/app_state.h"

#include <QPointer>
#include <QString>

#include <algorithm>
#include <limits>

namespace velumbra::MCPBridgeHandlers {

namespace {

using namespace MCPBridgeParams;
using MCPBridgeReplies::okResponse;

// Checks requests about shows and hands the accepted ones to the ShowManager, which does the work.
// The require helpers throw MCPHandlerError, so a handler that gets past them holds valid
// parameters and can go on to the manager. Handlers that write receive a completion and answer
// through it once the manager reports back, while those that only switch shows return their
// response directly. Before a switch the open editor is asked whether it may close, and the switch
// itself goes through selectKeepingNavigation.
constexpr double kCreatePauseSeconds = 0.5;
// Starts with a space and has no subject: the caller puts "It" or "The show" in front.
constexpr const char* kRetryHint = " may not have synced yet — wait 1-2 seconds and retry.";

// The manager is dereferenced right after the check, so notAvailable must not return.
ShowManager& requireShowManager(AppState& state) {
    ShowManager* manager = showManagerOf(state);
    if (!manager)
        notAvailable();
    return *manager;
}

std::string requireSignedInUser(AppState& state) {
    auto userId = signedInAuth(state)->currentUserId();
    if (!userId)
        throw MCPHandlerError("Not authenticated", 401);
    return *userId;
}

// The result points into the manager's own list and holds only until that list changes;
// requireOwnedShow copies the show for this reason. A listed show without an id can never match.
const FirestoreShow* listedShow(const ShowManager& manager, const std::string& showId) {
    for (const FirestoreShow& show : manager.shows())
        if (show.id && *show.id == showId)
            return &show;
    return nullptr;
}

// Holds copies, so the values stay valid whatever happens to the manager's list during the calls
// that follow.
struct OwnedShow {
    std::string showId;
    std::string userId;
    FirestoreShow show;
};

// "showId", the signed-in user, the listed show and its owner, in this order; `notOwner` is the
// refusal's text.
OwnedShow requireOwnedShow(const Json& params, AppState& state,
                           const char* notOwner = "Only the show owner can manage collaborators") {
    OwnedShow owned;
    owned.showId = requireString("showId", params);
    owned.userId = requireSignedInUser(state);
    const FirestoreShow* show = listedShow(requireShowManager(state), owned.showId);
    if (!show)
        throw MCPHandlerError("Show not found: " + owned.showId + ". It" + kRetryHint, 404);
    // Being a collaborator is not enough here, whatever the role; the signed-in id must equal the
    // show's ownerId.
    if (show->ownerId != owned.userId)
        throw MCPHandlerError(notOwner, 403);
    owned.show = *show;
    return owned;
}

// The id becomes a field path ("collaborators." + id): one that could address another entry
// is refused before anything is written.
std::string requireUserId(const Json& params) {
    std::string userId = requireString("userId", params);
    if (!ShowError::isUsableUserId(userId))
        throw MCPHandlerError("Missing or invalid 'userId'");
    return userId;
}

// Ignores case, so "Editor" and "EDITOR" both give editor. An unknown word gives nothing, and the
// two functions below decide what that means.
std::optional<CollaboratorRole> showRoleNamed(const std::string& text) {
    const std::string lower = QString::fromStdString(text).toLower().toStdString();
    if (lower == "owner")
        return CollaboratorRole::owner;
    if (lower == "editor")
        return CollaboratorRole::editor;
    if (lower == "viewer")
        return CollaboratorRole::viewer;
    return std::nullopt;
}

// A missing role and an unknown one both become editor, so a misspelt role is not reported.
CollaboratorRole optionalRole(const Json& params) {
    const auto text = optionalString("role", params);
    return (text ? showRoleNamed(*text) : std::nullopt).value_or(CollaboratorRole::editor);
}

// Used where the role is the whole point of the request: an unknown word is refused instead of
// turning into editor.
CollaboratorRole requireRole(const Json& params) {
    const std::string text = requireString("role", params);
    if (const auto role = showRoleNamed(text))
        return *role;
    throw MCPHandlerError("Invalid role \"" + text + "\" — expected owner, editor, or viewer");
}

// The show manager's outcome as the reply: "Failed: " + its text, or success.
WriteCompletion showWriteReply(MCPCompletion done) {
    // No error in the optional means that the write succeeded.
    return [done = std::move(done)](const std::optional<DocumentDatabaseError>& error) {
        done(error ? MCPBridgeReplies::failure(500, "Failed: " + error->message) : okResponse());
    };
}

// Keeps the main window's navigation through a switch the bridge asked for.
void selectKeepingNavigation(AppState& state, ShowManager& manager, const FirestoreShow& show) {
    // Set before selectShow, since the flag has to be in place when the switch happens.
    state.selectionManager().setPreserveNavigationOnShowSwitch(true);
    manager.selectShow(show);
}

// A show's name as the user means it: surrounding spaces dropped; none left is no name.
std::string requireShowName(const Json& params) {
    // "  Club  " becomes "Club", while a name of spaces only is refused just like an empty one.
    const std::string name = QString::fromStdString(requireString("name", params)).trimmed().toStdString();
    if (name.empty())
        throw MCPHandlerError("Missing or invalid 'name'");
    return name;
}

void showsCreate(const Json& params, AppState& state, MCPCompletion done) {
    const std::string name = requireShowName(params);
    const std::string userId = requireSignedInUser(state);
    ShowManager& manager = requireShowManager(state);
    // The new show opens over the current one: refused before it is made.
    requireEditorMayClose(state);
    // The show is created asynchronously, and the state or the manager may be destroyed before the
    // completion runs. Weak pointers let it notice that.
    QPointer<AppState> weakState(&state);
    QPointer<ShowManager> weakManager(&manager);
    manager.createShow(name, userId, false, [weakState, weakManager, done](DocumentResult<FirestoreShow> created) {
        if (!created) {
            done(MCPBridgeReplies::failure(500, "Failed to create show: " + created.error().message));
            return;
        }
        const FirestoreShow show = created.value();
        const Json reply{{"showId", show.id ? Json(*show.id) : Json(nullptr)}};
        // The show exists by now, so the client still gets its id and a success even though
        // nothing is left to select it in.
        if (!weakState || !weakManager) {
            done(okResponse(reply));
            return;
        }
        selectKeepingNavigation(*weakState, *weakManager, show);
        // A show made current meanwhile (the list's restore, another request) gives way to the new one.
        weakState->scheduler()->schedule(kCreatePauseSeconds, nullptr, [weakManager, show, reply, done] {
            // Checked again, because the manager may have gone away during the half-second pause.
            // The new show is selected a second time only if another one, or none, is current by
            // then; the reply is sent in either case.
            if (weakManager) {
                const auto& current = weakManager->currentShow();
                if (!current || !current->id || current->id != show.id)
                    weakManager->selectShow(show);
            }
            done(okResponse(reply));
        });
    });
}

HTTPResponse showsSetCurrent(const Json& params, AppState& state) {
    const std::string showId = requireString("showId", params);
    ShowManager& manager = requireShowManager(state);
    // Choosing the show that is already current succeeds at once, without asking the editor to
    // close and without selecting it again.
    if (const auto& current = manager.currentShow(); current && current->id == showId)
        return okResponse();
    const FirestoreShow* show = listedShow(manager, showId);
    if (!show)
        throw MCPHandlerError("Show not found: " + showId + ". The show" + kRetryHint);
    // The manager would refuse it silently; a pending invitation is not a show to work on.
    if (const auto& listening = manager.currentListeningUserId()) {
        // Only a pending entry is refused. A listening user with no entry among the collaborators
        // passes this check.
        const auto entry = show->collaborators.find(*listening);
        if (entry != show->collaborators.end() && entry->second.status == CollaboratorStatus::pending)
            throw MCPHandlerError(MCPRouteTable::kNoPermissionMessage, 403);
    }
    // Asked last, once nothing else can refuse the request, and before the switch begins.
    requireEditorMayClose(state);
    selectKeepingNavigation(state, manager, *show);
    return okResponse();
}

HTTPResponse showsSelectMostRecent(AppState& state) {
    const std::string userId = requireSignedInUser(state);
    ShowManager& manager = requireShowManager(state);
    std::vector<FirestoreShow> shows = manager.joinedShows(userId);
    // Newest first. A show without an update time counts as older than any dated one: times 30,
    // none and 50 come out as 50, 30, none. Shows with equal times keep the order joinedShows gave
    // them.
    std::stable_sort(shows.begin(), shows.end(), [](const FirestoreShow& a, const FirestoreShow& b) {
        constexpr double earliest = -std::numeric_limits<double>::infinity();
        return a.updatedAt.value_or(earliest) > b.updatedAt.value_or(earliest);
    });
    if (shows.empty())
        throw MCPHandlerError("No shows available");
    const FirestoreShow show = shows.front();
    // If the newest show is already current, nothing has to close, so the editor is not asked. The
    // selection below is still made, which also sets the navigation flag.
    if (const auto& current = manager.currentShow(); !current || current->id != show.id)
        requireEditorMayClose(state);
    selectKeepingNavigation(state, manager, show);
    return okResponse(Json{{"showId", show.id ? Json(*show.id) : Json(nullptr)}, {"showName", show.name}});
}

void showsUpdateName(const Json& params, AppState& state, MCPCompletion done) {
    const std::string showId = requireString("showId", params);
    const std::string name = requireShowName(params);
    const std::string userId = requireSignedInUser(state);
    ShowManager& manager = requireShowManager(state);
    const FirestoreShow* show = listedShow(manager, showId);
    if (!show)
        throw MCPHandlerError("Show not found: " + showId + ". It" + kRetryHint, 404);
    // Renaming needs permission to edit, not ownership, which is why this handler looks the show
    // up itself instead of calling requireOwnedShow.
    if (!show->allowsEditing(userId))
        throw MCPHandlerError(MCPRouteTable::kNoPermissionMessage, 403);
    manager.renameShow(showId, name, false, showWriteReply(std::move(done)));
}

void showsDelete(const Json& params, AppState& state, MCPCompletion done) {
    const std::string showId = requireString("showId", params);
    ShowManager& manager = requireShowManager(state);
    // Tested before sign-in and ownership, so a request for the current show gets this message
    // whoever sends it.
    if (const auto& current = manager.currentShow(); current && current->id == showId)
        throw MCPHandlerError("Cannot delete the currently active show. Switch to another show first.");
    const OwnedShow owned = requireOwnedShow(params, state, "Only the show owner can delete a show");
    manager.deleteShow(owned.showId, showWriteReply(std::move(done)));
}

// Ownership is checked before the other parameters: a user who does not own the show gets 403 even
// if userId is missing or unusable. The role may be left out and is then editor.
void showsAddCollaborator(const Json& params, AppState& state, MCPCompletion done) {
    const OwnedShow owned = requireOwnedShow(params, state);
    const std::string userId = requireUserId(params);
    const CollaboratorRole role = optionalRole(params);
    requireShowManager(state).addCollaborator(owned.showId, userId, role, showWriteReply(std::move(done)));
}

void showsRemoveCollaborator(const Json& params, AppState& state, MCPCompletion done) {
    const OwnedShow owned = requireOwnedShow(params, state);
    const std::string userId = requireUserId(params);
    requireShowManager(state).removeCollaborator(owned.showId, userId, showWriteReply(std::move(done)));
}

void showsUpdateCollaboratorRole(const Json& params, AppState& state, MCPCompletion done) {
    const OwnedShow owned = requireOwnedShow(params, state);
    const std::string userId = requireUserId(params);
    // Read before the manager is called, so a missing or unknown role leaves the collaborator's
    // present role untouched.
    const CollaboratorRole role = requireRole(params);
    requireShowManager(state).updateCollaboratorRole(owned.showId, userId, role, showWriteReply(std::move(done)));
}

void showsCreateInvitation(const Json& params, AppState& state, MCPCompletion done) {
    const OwnedShow owned = requireOwnedShow(params, state);
    const CollaboratorRole role = optionalRole(params);
    // The outcome carries a value, the invitation code, so showWriteReply does not fit and the
    // reply is built here. The show's name comes from the copy made by the ownership check.
    requireShowManager(state).createInvitation(
        owned.showId, owned.show.name, owned.userId, role, ShowManager::invitationLifetimeSeconds,
        [done = std::move(done)](DocumentResult<std::string> code) {
            done(code ? okResponse(Json{{"code", code.value()}})
                      : MCPBridgeReplies::failure(500, "Failed: " + code.error().message));
        });
}

void showsInviteByEmail(const Json& params, AppState& state, MCPCompletion done) {
    const OwnedShow owned = requireOwnedShow(params, state);
    const std::string email = requireString("email", params);
    const CollaboratorRole role = optionalRole(params);
    // The e-mail address and the inviting user's id are both strings, so swapping them would still
    // compile; the address goes before the role and the inviter after it.
    requireShowManager(state).inviteCollaborator(owned.showId, email, role, owned.userId,
                                                 showWriteReply(std::move(done)));
}

}  // namespace

// asyncBody is for handlers that answer through a completion, sync for those that return their
// response. selectMostRecent takes no parameters and so uses read, whose handler receives only the
// state, although its route is a POST that changes the current show.
void registerShowHandlers(MCPRouteTable& table) {
    table.registerHandler("POST /shows/create", MCPRoute::asyncBody(showsCreate));
    table.registerHandler("POST /shows/setCurrent", MCPRoute::sync(showsSetCurrent));
    table.registerHandler("POST /shows/selectMostRecent", MCPRoute::read(showsSelectMostRecent));
    table.registerHandler("POST /shows/updateName", MCPRoute::asyncBody(showsUpdateName));
    table.registerHandler("POST /shows/delete", MCPRoute::asyncBody(showsDelete));
    table.registerHandler("POST /shows/addCollaborator", MCPRoute::asyncBody(showsAddCollaborator));
    table.registerHandler("POST /shows/removeCollaborator", MCPRoute::asyncBody(showsRemoveCollaborator));
    table.registerHandler("POST /shows/updateCollaboratorRole", MCPRoute::asyncBody(showsUpdateCollaboratorRole));
    table.registerHandler("POST /shows/createInvitation", MCPRoute::asyncBody(showsCreateInvitation));
    table.registerHandler("POST /shows/inviteByEmail", MCPRoute::asyncBody(showsInviteByEmail));
}

}  // namespace velumbra::MCPBridgeHandlers
