#pragma once
// The values of the authentication subsystem: the signed-in `User`, `AuthError` (the error of
// the whole subsystem, each case with the text the user sees) and the result of an asynchronous
// call, which fails with an `AuthError` or with an error of another kind passed on unchanged.

#include <QString>
#include <QUrl>

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace velumbra {

struct User {
    std::string id;
    std::optional<std::string> email;
    std::optional<std::string> displayName;
    std::optional<QUrl> photoURL;
    bool isAnonymous = false;

    bool operator==(const User&) const = default;
};

// Who is signed in, as the whole program follows it.
class AuthState {
public:
    enum class Case { signedIn, unknown, signedOut };

    static AuthState signedIn(User user) { return AuthState(Case::signedIn, std::move(user)); }
    static AuthState unknown() { return AuthState(Case::unknown, std::nullopt); }
    static AuthState signedOut() { return AuthState(Case::signedOut, std::nullopt); }

    Case kind() const { return case_; }
    bool isSignedIn() const { return case_ == Case::signedIn; }
    // The payload of signedIn, otherwise none.
    const std::optional<User>& user() const { return user_; }

    bool operator==(const AuthState&) const = default;

private:
    AuthState(Case c, std::optional<User> user) : case_(c), user_(std::move(user)) {}
    Case case_;
    std::optional<User> user_;
};

class AuthError {
public:
    enum class Code {
        signInFailed,
        signOutFailed,
        unknown,
        notConfigured,
        networkError,
        cancelled,
        invalidCredential,
        emailAlreadyInUse,
        weakPassword,
        userNotFound,
        wrongPassword,
        requiresRecentLogin,
        noEmailForUser,
        passwordMismatch,
    };

    // The cases without payload.
    AuthError(Code code) : code_(code) {}  // NOLINT(google-explicit-constructor): reads as the case
    static AuthError signInFailed(QString message) { return {Code::signInFailed, std::move(message)}; }
    static AuthError signOutFailed(QString message) { return {Code::signOutFailed, std::move(message)}; }
    // Another error, by its own description.
    static AuthError unknown(QString errorDescription) { return {Code::unknown, std::move(errorDescription)}; }

    Code code() const { return code_; }
    // The payload of signInFailed, signOutFailed and unknown; empty for the others.
    const QString& message() const { return message_; }
    // What every view shows and every operation writes into the error message.
    QString description() const;

    bool operator==(const AuthError&) const = default;

private:
    AuthError(Code code, QString message) : code_(code), message_(std::move(message)) {}
    Code code_;
    QString message_;
};

// An error that is not an AuthError, passed on as it came: the transport's own (no connection,
// time-out) or a request that could not be written.
struct ForeignError {
    int code = 0;
    QString description;
    bool operator==(const ForeignError&) const = default;
};

using AuthFailure = std::variant<AuthError, ForeignError>;

// The failure as the user sees it: an error of another kind becomes AuthError::unknown.
AuthError asAuthError(const AuthFailure& failure);

template <typename T = std::monostate>
class AuthResult {
public:
    AuthResult(T value) : state_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
    AuthResult(AuthError error) : state_(AuthFailure(std::move(error))) {}  // NOLINT
    AuthResult(ForeignError error) : state_(AuthFailure(std::move(error))) {}  // NOLINT
    AuthResult(AuthFailure failure) : state_(std::move(failure)) {}  // NOLINT

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<0>(state_); }
    const AuthFailure& failure() const { return std::get<1>(state_); }
    AuthError error() const { return asAuthError(failure()); }

private:
    std::variant<T, AuthFailure> state_;
};

}  // namespace velumbra
