#pragma once
// Who uses the system and which shows they share: users, shows with their collaborators,
// invitations and presence. Plain values; `id` is the document identifier, never written and
// filled on reading. Dates are seconds since 2001, stored as the database's time stamps.

#include "dmx/output/rig_template.h"
#include "platform/json_coding.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace velumbra {

enum class CollaboratorRole { owner, editor, viewer };
VELUMBRA_JSON_ENUM(CollaboratorRole, {{CollaboratorRole::owner, "owner"},
                                      {CollaboratorRole::editor, "editor"},
                                      {CollaboratorRole::viewer, "viewer"}})

// Owners and editors may change a show (and drive its lights remotely); viewers may not.
constexpr bool canEdit(CollaboratorRole role) { return role != CollaboratorRole::viewer; }

enum class CollaboratorStatus { pending, accepted };
VELUMBRA_JSON_ENUM(CollaboratorStatus, {{CollaboratorStatus::pending, "pending"},
                                        {CollaboratorStatus::accepted, "accepted"}})

struct UserPreferences {
    std::optional<std::string> defaultShowId;
    bool autoConnect = true;

    bool operator==(const UserPreferences&) const = default;
};

struct FirestoreUser {
    std::optional<std::string> id;
    std::string email;
    std::optional<std::string> displayName;
    std::optional<std::string> photoURL;
    double createdAt = 0;
    double lastLoginAt = 0;
    UserPreferences preferences;

    bool operator==(const FirestoreUser&) const = default;
};

struct Collaborator {
    CollaboratorRole role = CollaboratorRole::viewer;
    CollaboratorStatus status = CollaboratorStatus::accepted;  // a missing "status" reads as accepted
    double addedAt = 0;
    std::optional<std::string> invitedBy;
    std::optional<std::string> email;

    bool operator==(const Collaborator&) const = default;
};

struct FirestoreShow {
    static constexpr std::int64_t currentSchemaVersion = 2;

    std::optional<std::string> id;
    std::string name;
    std::optional<bool> nameIsAuto;
    std::string ownerId;
    std::map<std::string, Collaborator> collaborators;  // by user identifier
    double createdAt = 0;
    std::optional<double> updatedAt;
    std::optional<RigTemplate> rigTemplate;
    std::optional<std::int64_t> schemaVersion;

    FirestoreShow() = default;
    FirestoreShow(std::optional<std::string> id, std::string name, std::optional<bool> nameIsAuto, std::string ownerId,
                  std::map<std::string, Collaborator> collaborators, double createdAt, std::optional<double> updatedAt,
                  std::optional<RigTemplate> rigTemplate, std::optional<std::int64_t> schemaVersion);
    // A new show: the owner as its one accepted collaborator, created and updated now, the
    // default universes and the current schema version.
    static FirestoreShow makeNew(std::string name, std::string ownerId, bool nameIsAuto);

    // Whether `userId` is an accepted collaborator whose role may change the show.
    bool allowsEditing(const std::string& userId) const;

    bool operator==(const FirestoreShow&) const = default;
};

struct FirestoreInvitation {
    std::optional<std::string> id;  // the invite code
    std::string showId;
    std::string showName;
    std::string createdBy;
    CollaboratorRole role = CollaboratorRole::viewer;
    double expiresAt = 0;
    std::optional<std::string> usedBy;
    std::optional<double> usedAt;

    bool operator==(const FirestoreInvitation&) const = default;
};

struct FirestorePresence {
    std::optional<std::string> id;  // the user identifier
    bool isOnline = false;
    double lastSeen = 0;
    std::string deviceName;
    std::string deviceType;

    bool operator==(const FirestorePresence&) const = default;
};

void to_json(Json& j, const UserPreferences& value);
void from_json(const Json& j, UserPreferences& value);
void to_json(Json& j, const FirestoreUser& value);
void from_json(const Json& j, FirestoreUser& value);
void to_json(Json& j, const Collaborator& value);
void from_json(const Json& j, Collaborator& value);
void to_json(Json& j, const FirestoreShow& value);
void from_json(const Json& j, FirestoreShow& value);
void to_json(Json& j, const FirestoreInvitation& value);
void from_json(const Json& j, FirestoreInvitation& value);
void to_json(Json& j, const FirestorePresence& value);
void from_json(const Json& j, FirestorePresence& value);

}  // namespace velumbra
