/*
 * Builds the database paths of a show and of what is stored below it, so that the layout is
 * spelled in one place. The first group returns plain strings put together by `underShow`; the
 * second returns typed paths, each made by extending the one before. Ids are inserted as given.
 */
#include "cloud/model/firestore_path.h"

namespace velumbra::FirestorePath {

namespace {

// The suffix must bring its own leading slash: show "s1" with "/scenes" ends in "/s1/scenes". The
// extra 1 reserved is for the slash before the id, so the text fits without growing again.
std::string underShow(std::string_view showId, std::string_view suffix) {
    std::string path;
    path.reserve(shows.size() + 1 + showId.size() + suffix.size());
    path.append(shows).append("/").append(showId).append(suffix);
    return path;
}

}  // namespace

std::string fixtures(std::string_view showId) { return underShow(showId, "/fixtures"); }
std::string scenes(std::string_view showId) { return underShow(showId, "/scenes"); }
std::string layouts(std::string_view showId) { return underShow(showId, "/layouts"); }
std::string cueLists(std::string_view showId) { return underShow(showId, "/cueLists"); }
// Two segments after the show name a document, as collections and documents alternate in Firestore
// paths; a single segment such as "/scenes" names a collection.
std::string liveState(std::string_view showId) { return underShow(showId, "/state/current"); }
std::string presence(std::string_view showId) { return underShow(showId, "/presence"); }
std::string sceneConfigs(std::string_view showId) { return underShow(showId, "/sceneConfigs"); }
std::string sceneBindings(std::string_view showId) { return underShow(showId, "/sceneBindings"); }
std::string roomScans(std::string_view showId) { return underShow(showId, "/roomScans"); }
std::string chatConversation(std::string_view showId) { return underShow(showId, "/chat/conversation"); }
std::string virtualConsoleLayout(std::string_view showId) { return underShow(showId, "/virtualConsole/layout"); }
std::string projectionSurfaces(std::string_view showId) { return underShow(showId, "/projectionSurfaces"); }
std::string projectionContent(std::string_view showId) { return underShow(showId, "/projectionContent"); }
std::string calibrationCommands(std::string_view showId) { return underShow(showId, "/calibrationCommands"); }
std::string calibrationResults(std::string_view showId) { return underShow(showId, "/calibrationResults"); }

std::string presenceDocument(std::string_view showId, std::string_view userId) {
    // The suffix ends in a slash here because the user id follows as the document's name.
    std::string path = underShow(showId, "/presence/");
    path.append(userId);
    return path;
}

// The overload with one argument is the show itself; the one with three is a document inside one
// of its collections.
DocumentPath showDocument(std::string_view showId) {
    return CollectionPath::fromString(shows).document(showId);
}

CollectionPath showCollection(std::string_view showId, std::string_view collectionId) {
    return showDocument(showId).collection(collectionId);
}

// Goes from show to collection to document, so a change to where shows live needs no edit here.
DocumentPath showDocument(std::string_view showId, std::string_view collectionId, std::string_view documentId) {
    return showCollection(showId, collectionId).document(documentId);
}

}  // namespace velumbra::FirestorePath
