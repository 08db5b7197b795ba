#pragma once
// The errors of show and invitation operations, each with a fixed message for the user. They
// travel as `DocumentDatabaseError` values of the domain "ShowError" (the numeric code is the
// case), so one completion type carries them and the document database's own errors alike.

#include "platform/document_database.h"

#include <optional>
#include <string>

namespace velumbra {

enum class ShowErrorCase {
    unknown,
    showNotFound,
    invitationNotFound,
    invitationExpired,
    invitationAlreadyUsed,
    notAuthorized,
    userNotFound,
    alreadyCollaborator,
    alreadyInvited,
};

namespace ShowError {

inline constexpr const char* domain = "ShowError";

// The user's message of a case; `unknown` carries the underlying error's own text.
std::string message(ShowErrorCase kind, const std::string& underlying = {});
DocumentDatabaseError make(ShowErrorCase kind, const std::string& underlying = {});
// The case of an error of this domain; none for any other error.
std::optional<ShowErrorCase> caseOf(const DocumentDatabaseError& error);

// Whether a user identifier may name a field path segment ("collaborators.<id>"): not empty,
// and none of ".", "/" or "`".
bool isUsableUserId(const std::string& userId);
// `invalidArgument` for an identifier that fails `isUsableUserId`.
DocumentDatabaseError invalidUserId();

}  // namespace ShowError

}  // namespace velumbra
