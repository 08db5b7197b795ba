#pragma once
// Which of the main window's five screens shows: one rule for the window and for the bridge's
// "GET /state/app", so that both always agree.

#include "cloud/auth/auth_types.h"

#include <string>

namespace velumbra {

class AppState;
class AuthManager;

enum class RootScreen { loading, login, showRestoration, showList, content };

struct RootGateInputs {
    AuthState::Case auth = AuthState::Case::unknown;
    bool initialLoadCompleted = false;
    bool cloudPreferenceResolved = false;
    bool realtimeSyncDegraded = false;
    bool hasCurrentShow = false;
};

RootScreen rootScreen(const RootGateInputs& inputs);
// The state's readings: the show manager's two restoration flags (both true without a show
// manager, which has nothing to restore), the state's current show and `auth`'s sign-in state.
RootGateInputs rootGateInputs(AppState& state, const AuthManager& auth);
// The bridge's names: "loading" (also while the shows are being restored), "login", "showList", "main".
std::string rootScreenName(RootScreen screen);

}  // namespace velumbra
