#include "cloud/auth/ui/account_rules.h"

#include <QTextBoundaryFinder>

#include <vector>

namespace velumbra::account_rules {

namespace {

// The grapheme clusters of `text`.
std::vector<QString> accountGraphemes(const QString& text) {
    std::vector<QString> clusters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end > start)
            clusters.push_back(text.mid(start, end - start));
        start = end;
    }
    return clusters;
}

QString firstCharacterUpper(const std::string& text) {
    const auto clusters = accountGraphemes(QString::fromStdString(text));
    return clusters.empty() ? QString() : clusters.front().toUpper();
}

char32_t firstScalar(const QString& cluster) {
    const auto scalars = cluster.toUcs4();
    return scalars.isEmpty() ? 0 : scalars.front();
}

bool isUpperCaseScalar(char32_t c) {
    return QChar::isUpper(c) || (QChar::toUpper(c) == c && QChar::toLower(c) != c);
}

bool isLowerCaseScalar(char32_t c) {
    return QChar::isLower(c) || (QChar::toLower(c) == c && QChar::toUpper(c) != c);
}

}  // namespace

QString avatarLetter(const std::optional<User>& user) {
    if (!user)
        return QStringLiteral("?");
    if (user->displayName)
        return firstCharacterUpper(*user->displayName);
    if (user->email)
        return firstCharacterUpper(*user->email);
    return QStringLiteral("?");
}

QString providerSymbol(const QString& providerName) {
    if (providerName == QLatin1String("Apple"))
        return QStringLiteral("apple.logo");
    if (providerName == QLatin1String("Google"))
        return QStringLiteral("g.circle.fill");
    if (providerName == QLatin1String("Guest"))
        return QStringLiteral("person.fill");
    return QStringLiteral("envelope.fill");
}

ProfileSavePlan profileSavePlan(const std::optional<User>& user, const QString& editedName, const QString& editedPhoto) {
    ProfileSavePlan plan;
    const QString name = editedName.trimmed();
    const std::optional<std::string> currentName = user ? user->displayName : std::nullopt;
    if (!name.isEmpty() && (!currentName || QString::fromStdString(*currentName) != name))
        plan.displayName = name.toStdString();
    const QString photoText = editedPhoto.trimmed();
    std::optional<QUrl> photo;
    if (!photoText.isEmpty()) {
        const QUrl parsed(photoText, QUrl::StrictMode);
        if (parsed.isValid())
            photo = parsed;
    }
    const std::optional<QUrl> currentPhoto = user ? user->photoURL : std::nullopt;
    if (photo != currentPhoto)
        plan.photoURL = photo;
    return plan;
}

QString resetConfirmationMessage(const std::optional<User>& user) {
    const QString email = user && user->email ? QString::fromStdString(*user->email) : QStringLiteral("your email");
    return QStringLiteral("A password reset email will be sent to ") + email + QStringLiteral(".");
}

int characterCount(const QString& text) { return int(accountGraphemes(text).size()); }

int passwordScore(const QString& password) {
    const auto clusters = accountGraphemes(password);
    bool upper = false, lower = false, number = false, special = false;
    for (const QString& cluster : clusters) {
        const char32_t c = firstScalar(cluster);
        const bool letter = QChar::isLetter(c);
        const bool digit = QChar::isNumber(c);
        upper = upper || isUpperCaseScalar(c);
        lower = lower || isLowerCaseScalar(c);
        number = number || digit;
        special = special || (!letter && !digit);
    }
    const auto n = clusters.size();
    return int(n >= 6) + int(n >= 10) + int(upper && lower) + int(number) + int(special);
}

PasswordStrength passwordStrength(const QString& password) {
    const int score = passwordScore(password);
    if (score >= 5)
        return PasswordStrength::strong;
    return score >= 3 ? PasswordStrength::medium : PasswordStrength::weak;
}

QString strengthName(PasswordStrength strength) {
    switch (strength) {
    case PasswordStrength::weak:
        return QStringLiteral("Weak");
    case PasswordStrength::medium:
        return QStringLiteral("Medium");
    case PasswordStrength::strong:
        return QStringLiteral("Strong");
    }
    return {};
}

bool passwordsMatch(const QString& newPassword, const QString& confirmation) {
    return !confirmation.isEmpty() &&
           confirmation.normalized(QString::NormalizationForm_C) == newPassword.normalized(QString::NormalizationForm_C);
}

bool isPasswordChangeSubmittable(const QString& current, const QString& newPassword, const QString& confirmation,
                                 bool isChanging) {
    return !current.isEmpty() && characterCount(newPassword) >= kMinimumPasswordLength &&
           passwordsMatch(newPassword, confirmation) && !isChanging;
}

}  // namespace velumbra::account_rules
