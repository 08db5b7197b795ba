#pragma once
// The account views' decisions, free of widgets: the avatar letter, the provider symbol, the
// profile save plan, the reset confirmation text and the password sheet's strength and match
// rules. Lengths and classes are taken per user-perceived character (grapheme cluster).

#include "cloud/auth/auth_types.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <string>

namespace velumbra::account_rules {

// First character of the display name when present (empty when the name is empty), else of
// the e-mail address, upper-cased; "?" without either or without a user.
QString avatarLetter(const std::optional<User>& user);

// "apple.logo" for "Apple", "g.circle.fill" for "Google", "envelope.fill" for any other name.
QString providerSymbol(const QString& providerName);

// What "Save" sends: a name only when the trimmed text is not empty and differs from the
// user's; a photo only when the parsed trimmed text (empty or unparsable: none) differs.
struct ProfileSavePlan {
    std::optional<std::string> displayName;
    // Outer: whether to send; inner: the new URL or none.
    std::optional<std::optional<QUrl>> photoURL;
    bool changesNothing() const { return !displayName && !photoURL; }
};
ProfileSavePlan profileSavePlan(const std::optional<User>& user, const QString& editedName, const QString& editedPhoto);

// "A password reset email will be sent to <email or "your email">."
QString resetConfirmationMessage(const std::optional<User>& user);

enum class PasswordStrength { weak, medium, strong };

int characterCount(const QString& text);
// 0 to 5: at least 6, at least 10 characters, upper and lower case, a number, a special one.
int passwordScore(const QString& password);
PasswordStrength passwordStrength(const QString& password);
QString strengthName(PasswordStrength strength);
// Not empty and equal to `newPassword` (canonically equivalent sequences count as equal).
bool passwordsMatch(const QString& newPassword, const QString& confirmation);
bool isPasswordChangeSubmittable(const QString& current, const QString& newPassword, const QString& confirmation,
                                 bool isChanging);

inline constexpr int kMinimumPasswordLength = 6;

}  // namespace velumbra::account_rules
