/*
 * Turns the errors of the subsystem into the text the user sees, and folds an error of another
 * kind into AuthError so that one description() serves both.
 */
#include "cloud/auth/auth_types.h"

namespace velumbra {

QString AuthError::description() const {
    // There is no default label, so a compiler that warns about switches can name a code added
    // without a text. The empty string after the switch is reached only by a value outside the
    // enum.
    switch (code_) {
    case Code::signInFailed:
        return QStringLiteral("Sign in failed: ") + message_;
    case Code::signOutFailed:
        return QStringLiteral("Sign out failed: ") + message_;
    case Code::unknown:
        return QStringLiteral("An error occurred: ") + message_;
    case Code::notConfigured:
        return QStringLiteral(
            "Cloud sign-in is not set up on this computer. Place its settings file, GoogleService-Info.plist, in "
            "~/.config/velumbra and restart Velumbra.");
    case Code::networkError:
        return QStringLiteral("Network error. Please check your connection.");
    case Code::cancelled:
        return QStringLiteral("Sign in was cancelled.");
    case Code::invalidCredential:
        return QStringLiteral("Invalid credentials provided.");
    case Code::emailAlreadyInUse:
        return QStringLiteral("This email is already associated with another account.");
    case Code::weakPassword:
        return QStringLiteral("Password is too weak. Please use at least 6 characters.");
    case Code::userNotFound:
        return QStringLiteral("No account found with this email.");
    case Code::wrongPassword:
        return QStringLiteral("Incorrect password.");
    case Code::requiresRecentLogin:
        return QStringLiteral("Please sign out and sign back in to change your password.");
    case Code::noEmailForUser:
        return QStringLiteral("No email associated with this account.");
    case Code::passwordMismatch:
        return QStringLiteral("New passwords do not match.");
    }
    return {};
}

// A ForeignError keeps its description but loses its number: code 7 with "timed out" becomes
// unknown("timed out"), shown as "An error occurred: timed out". An AuthError comes back
// unchanged.
AuthError asAuthError(const AuthFailure& failure) {
    if (const auto* error = std::get_if<AuthError>(&failure))
        return *error;
    return AuthError::unknown(std::get<ForeignError>(failure).description);
}

}  // namespace velumbra
