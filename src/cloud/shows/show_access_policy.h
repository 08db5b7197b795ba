#pragma once
// Who may change which show document, enforced once at the document database's access layer
// (the same rules as resources/firestore.rules; the table is in docs/shows.md):
// - "shows/{id}/...": accepted collaborators whose role may edit; "presence/{uid}" by that user
//   only (viewers too), deleted also by the owner (show deletion); a new command only with
//   "createdBy" equal to the writer;
// - "shows/{id}": created by its owner with the one owner entry; name, "nameIsAuto", rig
//   template and schema by editors; other entries and deletion by the owner; a user may accept
//   or drop their own pending entry, or add their own accepted entry naming its "inviteCode" in a
//   commit that marks that valid, unused invitation of the show used by them, with its role;
// - the owner's own entry is never rewritten or removed, by anyone;
// - "users/{uid}" by that user; "invitations/{code}" created by the show's owner, never
//   overwritten, then only "usedBy" (the writer) and "usedAt"; deleted by the show's owner;
//   listed only by "showId", by that show's owner.
// Other collections are not this policy's business.

#include "platform/document_access_policy.h"

#include <functional>
#include <memory>

namespace velumbra {

class AuthClient;

class ShowAccessPolicy : public DocumentAccessPolicy {
public:
    // `now` decides whether an invitation is still valid; the system clock when empty.
    explicit ShowAccessPolicy(std::function<Timestamp()> now = {});

    bool checksAccess() const override { return true; }
    std::optional<std::string> refuseCommit(const std::optional<std::string>& userId,
                                            const std::vector<DocumentEffect>& effects,
                                            const DocumentLookup& lookup) const override;
    std::vector<DocumentPath> listingDocuments(const Query& query) const override;
    std::optional<std::string> refuseListing(const std::optional<std::string>& userId, const Query& query,
                                             const DocumentLookup& lookup) const override;

    // Wraps `database` so every call meets these rules for the user of `auth`.
    static std::shared_ptr<DocumentDatabase> wrap(std::shared_ptr<DocumentDatabase> database,
                                                  std::shared_ptr<AuthClient> auth);
    // The same for the user of whichever client `currentAuth` names at each check.
    static std::shared_ptr<DocumentDatabase> wrap(std::shared_ptr<DocumentDatabase> database,
                                                  std::function<std::shared_ptr<AuthClient>()> currentAuth);
    // Wraps the process-wide database once (main thread, before any store takes it), for the
    // user of the shared authentication client current at each check.
    static void installShared();

private:
    std::function<Timestamp()> now_;
};

}  // namespace velumbra
