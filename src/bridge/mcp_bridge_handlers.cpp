/*
 * Answers the small bridge routes by calling the application state directly or through the
 * replaceable services, and supplies the helpers those routes share. Registration stores one
 * closure per route in the table; a request then runs its closure, whose result is wrapped as an
 * ok reply. The closures hold a reference to the services struct and look up the service pointer
 * at each call, so a service can be exchanged while the routes stay registered. Service defaults
 * defined here throw instead of returning, which ends the handler before it can report success.
 */
#include "bridge/mcp_bridge_handlers.h"

#include "assistant/chat/api_key_manager.h"
#include "bridge/mcp_bridge_replies.h"
#include "bridge/mcp_bridge_server.h"
#include "bridge/mcp_route_table.h"
#include "dmx/engine/dmx_state_manager.h"
#include "cloud/auth/auth_manager.h"
#include "cloud/shows/show_manager.h"
#include "platform/environment.h"
#include "platform/main_thread.h"
#include "state/app_state.h"
#include "state/selection_manager.h"

namespace velumbra {

void BridgeLayouts::autoArrangeFixtures() {
    MCPBridgeHandlers::notAvailable();
}

void BridgeLayouts::loadLayouts() {
    MCPBridgeHandlers::notAvailable();
}

void BridgeSemanticTest::deactivate() {
    MCPBridgeHandlers::notAvailable();
}

void BridgeQuickStart::quickStart(AppState&) {
    MCPBridgeHandlers::notAvailable();
}

}  // namespace velumbra

namespace velumbra::MCPBridgeHandlers {

using MCPBridgeReplies::okResponse;

// Thrown rather than returned, so a service method without a result can still decide the reply.
// Statements after the service call in a handler do not run.
void notAvailable() {
    throw MCPHandlerError("Not available", 501);
}

ShowManager* showManagerOf(AppState& state) { return state.showManager().manager(); }

std::shared_ptr<AuthManager> signedInAuth(AppState& state) {
    // Falls through to the shared manager in two cases: there is no show manager, or there is one
    // without an auth manager.
    if (ShowManager* manager = showManagerOf(state); manager && manager->authManager())
        return manager->authManager();
    return AuthManager::shared();
}

MCPBridgeServices& sharedServices() {
    // Built on the first call and kept until static destruction, so it can outlive an application
    // state. Services that point into a state must be handed back before that state goes.
    static MCPBridgeServices services;
    return services;
}

Json healthResult() {
    // When the lookup yields nothing, the instance is reported as "primary".
    const auto instance = EnvironmentSwitches::value(QStringLiteral("VELUMBRA_TEST_INSTANCE"));
    return Json{{"version", "1.0"},
                {"bridgePort", MCPBridgeServer::bridgePort()},
                {"instance", instance ? instance->toStdString() : std::string("primary")}};
}

// Capture `s` by reference in new handlers, and not a copy of one of its pointers: a copied
// pointer would keep calling the service that was in place at registration.
void registerRouteFileHandlers(MCPRouteTable& table, MCPBridgeServices& s) {
    // Most of these take the body parameters by kind but read none of them.
    auto plain = [&table](std::string_view key, std::function<Json(AppState&)> body) {
        // The body is moved into the stored handler, which must not refer to `plain` or `table`.
        // Its object is merged into the ok reply, so an empty object gives just {"ok": true}.
        table.registerHandler(key, MCPRoute::sync([body = std::move(body)](const Json&, AppState& state) {
            return okResponse(body(state));
        }));
    };
    // An object and not a default Json, which would be null. The handlers copy it because they run
    // after this function has returned.
    const Json empty = Json::object();

    plain("GET /health", [](AppState&) { return healthResult(); });
    // Closing panels has no animation to run here: no view observes the selection headless, and
    // windowed views animate their own changes.
    plain("POST /nav/closeLevelTwo", [empty](AppState& state) {
        // `navigate` refuses by leaving this handler, so the ok result below is reached only when
        // the change was made.
        navigate(state, [](SelectionManager& selection) { selection.closeLevelTwo(); });
        return empty;
    });
    plain("POST /nav/closeAll", [empty](AppState& state) {
        navigate(state, [](SelectionManager& selection) { selection.closeAll(); });
        return empty;
    });
    plain("POST /nav/clearSelection", [empty](AppState& state) {
        // Goes straight to the selection manager, without the unsaved-edits check that `navigate`
        // makes.
        state.selectionManager().clearSelection();
        return empty;
    });
    plain("POST /nav/toggleAIChat", [](AppState& state) {
        state.setFlag(AppState::Flag::showSceneAIChat, !state.flag(AppState::Flag::showSceneAIChat));
        // The flag is read again after the change, so the reply carries the new value: false
        // before the request gives true here.
        return Json{{"showAIChat", state.flag(AppState::Flag::showSceneAIChat)}};
    });
    plain("POST /fixtures/copySelected", [&s, empty](AppState& state) {
        s.clipboard->copySelected(state);
        return empty;
    });
    plain("POST /fixtures/paste", [&s, empty](AppState& state) {
        s.clipboard->paste(state);
        return empty;
    });
    plain("POST /dmx/toggleBlackout", [](AppState& state) {
        // Taken before the toggle, so the choice to push rests on the situation the request met.
        // While a remote state is being applied the blackout still toggles, but it is not sent
        // back to the cloud.
        const bool applyingRemote = state.stateRestorationCoordinator().isApplyingRemoteState();
        state.dmxStateManager().toggleBlackout();
        if (!applyingRemote) {
            // The state may be destroyed before the posted work runs; the QPointer is then null
            // and the push is skipped.
            QPointer<AppState> weak(&state);
            runOnMainThread(&state, [weak] {
                if (weak)
                    weak->lightingCoordinator().pushCurrentStateToCloud();
            });
        }
        return Json{{"isBlackout", state.dmxStateManager().isBlackout()}};
    });
    plain("POST /scenes/deactivate", [&s, empty](AppState& state) {
        state.sceneConfigPlayback().deactivate();
        // A copy of the shared pointer: the posted work keeps this service alive and uses it even
        // if `s` is given another one in the meantime.
        auto playback = s.scenePlayback;
        runOnMainThread(&state, [playback] { playback->pushPlaybackStateToCloud(); });
        return empty;
    });
    plain("POST /scenes/go", [&s, empty](AppState&) {
        // Saved before the move, so that an undo returns to the look before GO. Pause and resume
        // save no entry.
        s.undo->saveUndoState();
        s.scenePlayback->goNext();
        return empty;
    });
    plain("POST /scenes/back", [&s, empty](AppState&) {
        s.undo->saveUndoState();
        s.scenePlayback->goBack();
        return empty;
    });
    plain("POST /scenes/pause", [&s, empty](AppState&) {
        s.scenePlayback->pause();
        return empty;
    });
    plain("POST /scenes/resume", [&s, empty](AppState&) {
        s.scenePlayback->resume();
        return empty;
    });
    plain("POST /cues/go", [&s, empty](AppState&) {
        s.undo->saveUndoState();
        s.cueLists->go();
        return empty;
    });
    plain("POST /cues/back", [&s, empty](AppState&) {
        s.undo->saveUndoState();
        s.cueLists->back();
        return empty;
    });
    plain("POST /cues/deactivate", [&s, empty](AppState& state) {
        state.sceneConfigPlayback().deactivate();
        s.cueLists->deactivate();
        return empty;
    });
    plain("POST /cues/restart", [&s, empty](AppState& state) {
        // Without an active cue list the request leaves the running scene program alone and still
        // answers ok.
        if (s.cueLists->activeCueListId()) {
            state.sceneConfigPlayback().deactivate();
            s.cueLists->reset();
        }
        return empty;
    });
    plain("POST /layouts/autoLayout", [&s, empty](AppState&) {
        s.layouts->autoArrangeFixtures();
        return empty;
    });
    table.registerHandler("POST /settings/clearApiKey", MCPRoute::read([&s](AppState&) {
        APIKeyManager::deleteOpenAIKey();
        return okResponse(Json{{"cleared", true}});
    }));
    plain("POST /semantic-test/deactivate", [&s](AppState&) {
        s.semanticTest->deactivate();
        // A fixed value, reached only once `deactivate` has returned; the default service throws
        // before it.
        return Json{{"isActive", false}};
    });
    // Nothing to undo (an empty history, a relaunch: the history is not kept) answers ok, as
    // clients expect, but says that nothing was undone.
    table.registerHandler("POST /system/undo", MCPRoute::sync([&s](const Json&, AppState&) {
        // Asked first because the default's `canUndo` is false as well: without this check it
        // would pass for an empty history and answer ok instead of 501.
        if (!s.undo->available())
            notAvailable();
        if (!s.undo->canUndo())
            return okResponse(Json{{"undone", false}, {"canUndo", false}});
        s.undo->undo();
        // `canUndo` is asked again after the undo: two entries give true here, and the next
        // request gives false.
        return okResponse(Json{{"undone", true}, {"canUndo", s.undo->canUndo()}});
    }));
    auto reload = [&s](AppState& state) {
        state.refreshFixtures();
        state.refreshScenes();
        state.refreshGroups();
        state.refreshCueLists();
        // The default service throws here, so anything placed after this call would be skipped
        // over it; the four refreshes above have already run.
        s.layouts->loadLayouts();
    };
    plain("POST /system/save", [reload, empty](AppState& state) {
        state.syncManager().save();
        reload(state);
        return empty;
    });
    plain("POST /system/reload", [reload, empty](AppState& state) {
        reload(state);
        return empty;
    });
    plain("POST /system/quickStart", [&s, empty](AppState& state) {
        s.quickStart->quickStart(state);
        return empty;
    });
    table.registerHandler("POST /system/signOut", MCPRoute::sync([](const Json&, AppState& state) {
        // Comes before the sign-out, so a refusal over unsaved scene edits leaves the operator
        // signed in.
        requireEditorMayClose(state);
        // A returned error means failure and becomes a 500 with its description; no error means
        // signed out.
        if (const auto error = signedInAuth(state)->signOut())
            return MCPBridgeReplies::failure(500, "Sign out failed: " + error->description().toStdString());
        return okResponse();
    }));
}

}  // namespace velumbra::MCPBridgeHandlers
