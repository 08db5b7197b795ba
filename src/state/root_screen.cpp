/*
 * Chooses the screen in two steps: rootGateInputs copies the live sign-in, restoration and show
 * state into plain flags, and rootScreen decides from those flags alone, so the rule can be run
 * without an app state or a manager.
 */
#include "state/root_screen.h"

#include "cloud/auth/auth_manager.h"
#include "cloud/shows/show_manager.h"
#include "state/app_state.h"
#include "state/app_state_seams.h"

namespace velumbra {

RootScreen rootScreen(const RootGateInputs& in) {
    switch (in.auth) {
    case AuthState::Case::unknown:
        return RootScreen::loading;
    case AuthState::Case::signedOut:
        return RootScreen::login;
    case AuthState::Case::signedIn:
        break;
    }
    // Degraded realtime sync opens the gate on its own: with both restoration flags false and
    // realtimeSyncDegraded true, ready is true and hasCurrentShow picks between content and
    // showList.
    const bool ready = (in.initialLoadCompleted && in.cloudPreferenceResolved) || in.realtimeSyncDegraded;
    if (!ready)
        return RootScreen::showRestoration;
    return in.hasCurrentShow ? RootScreen::content : RootScreen::showList;
}

RootGateInputs rootGateInputs(AppState& state, const AuthManager& auth) {
    RootGateInputs in;
    in.auth = auth.authState().kind();
    in.realtimeSyncDegraded = auth.realtimeSyncDegraded();
    const ShowManager* manager = state.showManager().manager();
    in.initialLoadCompleted = !manager || manager->initialLoadCompleted();
    in.cloudPreferenceResolved = !manager || manager->cloudPreferenceResolved();
    in.hasCurrentShow = state.showManager().currentShow().has_value();
    return in;
}

std::string rootScreenName(RootScreen screen) {
    switch (screen) {
    case RootScreen::loading:
    case RootScreen::showRestoration:
        return "loading";
    case RootScreen::login:
        return "login";
    case RootScreen::showList:
        return "showList";
    case RootScreen::content:
        return "main";
    }
    // Reached just for a value outside the enum.
    return "loading";
}

}  // namespace velumbra
