/*
 * Builds the errors of show and invitation operations and recognises them again. A case becomes a
 * `DocumentDatabaseError` by casting its enumerator to the numeric code, and `caseOf` reverses
 * that cast, so the order of the enumerators is the contract between the two. User identifiers are
 * checked here as well, with a matching error for a refused one.
 */
#include "cloud/shows/show_error.h"

namespace velumbra::ShowError {

std::string message(ShowErrorCase kind, const std::string& underlying) {
    switch (kind) {
        case ShowErrorCase::unknown:
            return underlying;
        case ShowErrorCase::showNotFound:
            return "Show not found.";
        case ShowErrorCase::invitationNotFound:
            return "Invitation code not found.";
        case ShowErrorCase::invitationExpired:
            return "This invitation has expired.";
        case ShowErrorCase::invitationAlreadyUsed:
            return "This invitation has already been used.";
        case ShowErrorCase::notAuthorized:
            return "You don't have permission to perform this action.";
        case ShowErrorCase::userNotFound:
            return "No Velumbra account found with that email address.";
        case ShowErrorCase::alreadyCollaborator:
            return "This user is already a collaborator on this show.";
        case ShowErrorCase::alreadyInvited:
            return "This user already has a pending invitation to this show.";
    }
    // Reached only by a value that matches no enumerator, since every listed case returns above.
    return underlying;
}

DocumentDatabaseError make(ShowErrorCase kind, const std::string& underlying) {
    return DocumentDatabaseError::custom(domain, static_cast<int>(kind), message(kind, underlying));
}

std::optional<ShowErrorCase> caseOf(const DocumentDatabaseError& error) {
    // `alreadyInvited` serves as the upper bound, so it has to stay the last enumerator: code 8
    // maps to it, while 9 or -1 gives none.
    if (error.domain != domain || error.numericCode < 0 ||
        error.numericCode > static_cast<int>(ShowErrorCase::alreadyInvited))
        return std::nullopt;
    return static_cast<ShowErrorCase>(error.numericCode);
}

bool isUsableUserId(const std::string& userId) {
    return !userId.empty() && userId.find_first_of("./`") == std::string::npos;
}

DocumentDatabaseError invalidUserId() {
    return DocumentDatabaseError::make(DocumentDatabaseErrorCode::invalidArgument,
                                       "A user identifier must be non-empty and hold no \".\", \"/\" or \"`\"");
}

}  // namespace velumbra::ShowError
