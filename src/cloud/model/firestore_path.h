#pragma once
// Where every cloud document lives. The builders spell paths as plain strings and insert the
// show identifier verbatim; an empty identifier or one with "/" would change the number of
// segments and so the meaning of the path. Readers and writers therefore address documents
// through `showCollection` / `showDocument`, which build the path segment by segment: a bad
// identifier gives a path that carries its reason, and the database refuses it and writes
// nothing.

#include "platform/document_path.h"

#include <string>
#include <string_view>

namespace velumbra::FirestorePath {

inline constexpr std::string_view users = "users";
inline constexpr std::string_view shows = "shows";
inline constexpr std::string_view invitations = "invitations";
inline constexpr std::string_view chatFeedback = "chatFeedback";
inline constexpr std::string_view chatLogs = "chatLogs";
inline constexpr std::string_view errorLogs = "errorLogs";

std::string fixtures(std::string_view showId);
std::string scenes(std::string_view showId);
std::string layouts(std::string_view showId);
std::string cueLists(std::string_view showId);
std::string liveState(std::string_view showId);
std::string presence(std::string_view showId);
std::string sceneConfigs(std::string_view showId);
std::string sceneBindings(std::string_view showId);
std::string roomScans(std::string_view showId);
std::string chatConversation(std::string_view showId);
std::string virtualConsoleLayout(std::string_view showId);
std::string projectionSurfaces(std::string_view showId);
std::string projectionContent(std::string_view showId);
std::string calibrationCommands(std::string_view showId);
std::string calibrationResults(std::string_view showId);
std::string presenceDocument(std::string_view showId, std::string_view userId);

// The show's command collection; the one collection without a builder of its own.
inline constexpr std::string_view commandsCollection = "commands";

// Checked paths: "shows/<showId>", "shows/<showId>/<collectionId>" and
// "shows/<showId>/<collectionId>/<documentId>". Each identifier must be one valid segment.
DocumentPath showDocument(std::string_view showId);
CollectionPath showCollection(std::string_view showId, std::string_view collectionId);
DocumentPath showDocument(std::string_view showId, std::string_view collectionId, std::string_view documentId);

}  // namespace velumbra::FirestorePath
