/*
 * Maps users, shows, collaborators, invitations and presence to and from JSON documents, and holds
 * the rules for creating a show and for who may edit it. Nested values go through their own
 * converters: a user contains preferences, and a show contains a map of collaborators and perhaps
 * a rig template. The from_json functions assign fields as they read them, so an exception
 * part-way leaves the target partly filled and it should be discarded.
 */
#include "cloud/model/user_records.h"

#include "cloud/model/record_coding.h"
#include "platform/format.h"

namespace velumbra {

using CloudRecord::optionalDate;
using CloudRecord::putDate;
using CloudRecord::putOptionalDate;
using CloudRecord::requireDate;

// The parameters share the members' names; inside the initialisers and their std::move calls the
// name means the parameter.
FirestoreShow::FirestoreShow(std::optional<std::string> id, std::string name, std::optional<bool> nameIsAuto,
                             std::string ownerId, std::map<std::string, Collaborator> collaborators, double createdAt,
                             std::optional<double> updatedAt, std::optional<RigTemplate> rigTemplate,
                             std::optional<std::int64_t> schemaVersion)
    : id(std::move(id)),
      name(std::move(name)),
      nameIsAuto(nameIsAuto),
      ownerId(std::move(ownerId)),
      collaborators(std::move(collaborators)),
      createdAt(createdAt),
      updatedAt(updatedAt),
      rigTemplate(std::move(rigTemplate)),
      schemaVersion(schemaVersion) {}

FirestoreShow FirestoreShow::makeNew(std::string name, std::string ownerId, bool nameIsAuto) {
    // One clock reading serves the owner's addedAt and the show's createdAt and updatedAt, so the
    // three are exactly equal in a new show.
    const double now = ReferenceDate::now();
    std::map<std::string, Collaborator> collaborators;
    // The owner's identifier is copied in as the map key here, before the next statement moves the
    // string away; swapping the two would file the owner under a moved-from string. The identifier
    // of the show itself stays empty.
    collaborators[ownerId] = Collaborator{CollaboratorRole::owner, CollaboratorStatus::accepted, now, {}, {}};
    return FirestoreShow(std::nullopt, std::move(name), nameIsAuto, std::move(ownerId), std::move(collaborators), now,
                         now, RigTemplate::defaultUniverses(), currentSchemaVersion);
}

// Looks only at the collaborator map, never at ownerId: an owner without an entry there is
// refused. A pending editor and an accepted viewer are refused too, while an accepted editor
// passes.
bool FirestoreShow::allowsEditing(const std::string& userId) const {
    auto it = collaborators.find(userId);
    return it != collaborators.end() && it->second.status == CollaboratorStatus::accepted && canEdit(it->second.role);
}

void to_json(Json& j, const UserPreferences& value) {
    j = Json::object();
    putOptional(j, "defaultShowId", value.defaultShowId);
    j["autoConnect"] = value.autoConnect;
}

void from_json(const Json& j, UserPreferences& value) {
    value.defaultShowId = optionalField<std::string>(j, "defaultShowId");
    // Read as a required field; the struct's default of true does not stand in when it is missing.
    value.autoConnect = requireField<bool>(j, "autoConnect");
}

void to_json(Json& j, const FirestoreUser& value) {
    j = Json::object();
    putOptional(j, "id", value.id);
    j["email"] = value.email;
    putOptional(j, "displayName", value.displayName);
    putOptional(j, "photoURL", value.photoURL);
    putDate(j, "createdAt", value.createdAt);
    putDate(j, "lastLoginAt", value.lastLoginAt);
    j["preferences"] = value.preferences;
}

void from_json(const Json& j, FirestoreUser& value) {
    value.id = optionalField<std::string>(j, "id");
    value.email = requireField<std::string>(j, "email");
    value.displayName = optionalField<std::string>(j, "displayName");
    value.photoURL = optionalField<std::string>(j, "photoURL");
    value.createdAt = requireDate(j, "createdAt");
    value.lastLoginAt = requireDate(j, "lastLoginAt");
    // Preferences are required as a whole, though defaultShowId within them may be absent.
    value.preferences = requireField<UserPreferences>(j, "preferences");
}

void to_json(Json& j, const Collaborator& value) {
    j = Json::object();
    j["role"] = value.role;
    j["status"] = value.status;
    putDate(j, "addedAt", value.addedAt);
    putOptional(j, "invitedBy", value.invitedBy);
    putOptional(j, "email", value.email);
}

void from_json(const Json& j, Collaborator& value) {
    value.role = requireField<CollaboratorRole>(j, "role");
    // The fallback has an effect on rights: an entry with role "editor" and no status counts as
    // accepted, so allowsEditing returns true for that user.
    value.status = fieldOr<CollaboratorStatus>(j, "status", CollaboratorStatus::accepted);
    value.addedAt = requireDate(j, "addedAt");
    value.invitedBy = optionalField<std::string>(j, "invitedBy");
    value.email = optionalField<std::string>(j, "email");
}

void to_json(Json& j, const FirestoreShow& value) {
    j = Json::object();
    putOptional(j, "id", value.id);
    j["name"] = value.name;
    putOptional(j, "nameIsAuto", value.nameIsAuto);
    j["ownerId"] = value.ownerId;
    // Starts as an explicit object so that a show without collaborators writes an empty map. A
    // default Json would be null, which from_json rejects as not being a map.
    Json collaborators = Json::object();
    for (const auto& [userId, collaborator] : value.collaborators)
        collaborators[userId] = collaborator;
    j["collaborators"] = std::move(collaborators);
    putDate(j, "createdAt", value.createdAt);
    putOptionalDate(j, "updatedAt", value.updatedAt);
    // Without a template the key is left out altogether, and reading treats the field as optional.
    if (value.rigTemplate) {
        Json rig;
        to_json(rig, *value.rigTemplate);
        j["rigTemplate"] = std::move(rig);
    }
    putOptional(j, "schemaVersion", value.schemaVersion);
}

void from_json(const Json& j, FirestoreShow& value) {
    value.id = optionalField<std::string>(j, "id");
    value.name = requireField<std::string>(j, "name");
    value.nameIsAuto = optionalField<bool>(j, "nameIsAuto");
    value.ownerId = requireField<std::string>(j, "ownerId");
    const auto it = j.find("collaborators");
    // A missing map and a value of the wrong kind get separate messages; neither is taken as an
    // empty list of collaborators.
    if (it == j.end())
        throw DecodeError("Missing field \"collaborators\"");
    if (!it->is_object())
        throw DecodeError("Field \"collaborators\": expected a map");
    // The target may already hold a show; without this its old collaborators would remain beside
    // the ones read.
    value.collaborators.clear();
    // The user identifier goes into the label passed to the decoder to tell entries apart. One
    // entry that fails to decode stops the whole show from being read.
    for (const auto& [userId, entry] : it->items())
        value.collaborators[userId] = decodeValue<Collaborator>(entry, "Collaborator \"" + userId + "\"");
    value.createdAt = requireDate(j, "createdAt");
    value.updatedAt = optionalDate(j, "updatedAt");
    value.rigTemplate = optionalField<RigTemplate>(j, "rigTemplate");
    // A document without a version keeps this empty rather than receiving currentSchemaVersion, so
    // the difference stays visible to callers.
    value.schemaVersion = optionalField<std::int64_t>(j, "schemaVersion");
}

void to_json(Json& j, const FirestoreInvitation& value) {
    j = Json::object();
    putOptional(j, "id", value.id);
    j["showId"] = value.showId;
    j["showName"] = value.showName;
    j["createdBy"] = value.createdBy;
    j["role"] = value.role;
    putDate(j, "expiresAt", value.expiresAt);
    putOptional(j, "usedBy", value.usedBy);
    putOptionalDate(j, "usedAt", value.usedAt);
}

void from_json(const Json& j, FirestoreInvitation& value) {
    value.id = optionalField<std::string>(j, "id");
    value.showId = requireField<std::string>(j, "showId");
    value.showName = requireField<std::string>(j, "showName");
    value.createdBy = requireField<std::string>(j, "createdBy");
    // Required here, so an invitation without a role does not fall back to the struct's viewer
    // default.
    value.role = requireField<CollaboratorRole>(j, "role");
    value.expiresAt = requireDate(j, "expiresAt");
    // usedBy and usedAt are read independently; nothing here checks that both are present or both
    // absent.
    value.usedBy = optionalField<std::string>(j, "usedBy");
    value.usedAt = optionalDate(j, "usedAt");
}

void to_json(Json& j, const FirestorePresence& value) {
    j = Json::object();
    putOptional(j, "id", value.id);
    j["isOnline"] = value.isOnline;
    putDate(j, "lastSeen", value.lastSeen);
    j["deviceName"] = value.deviceName;
    j["deviceType"] = value.deviceType;
}

// Everything except the identifier is required, including both device fields.
void from_json(const Json& j, FirestorePresence& value) {
    value.id = optionalField<std::string>(j, "id");
    value.isOnline = requireField<bool>(j, "isOnline");
    value.lastSeen = requireDate(j, "lastSeen");
    value.deviceName = requireField<std::string>(j, "deviceName");
    value.deviceType = requireField<std::string>(j, "deviceType");
}

}  // namespace velumbra
