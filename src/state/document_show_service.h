#pragma once
// The show seam until the show manager exists: "currentShowId" of the user defaults names the
// current show, and its document "shows/<id>" of the document database gives its name and rig
// template. The document is followed live; an undecodable template counts as none.

#include "platform/document_database.h"
#include "state/app_state_seams.h"

#include <memory>

namespace velumbra {

class UserDefaults;

class DocumentShowService final : public ShowService {
    Q_OBJECT
public:
    static constexpr const char* currentShowIdKey = "currentShowId";

    DocumentShowService(UserDefaults& defaults, std::shared_ptr<DocumentDatabase> database, QObject* parent = nullptr);
    ~DocumentShowService() override;

    void updateRigTemplate(const std::string& showId, const RigTemplate& plan,
                           std::function<void(std::optional<std::string> error)> done) override;
    void writeShowName(const std::string& showId, const std::string& name,
                       std::function<void(std::optional<std::string> error)> done) override;

    // Decodes the show document's fields; an unreadable "rigTemplate" is logged and left out.
    static CurrentShow decodeShow(const std::string& showId, const Json& data);

private:
    void follow();
    void mergeFields(const std::string& showId, Json fields, std::function<void(std::optional<std::string>)> done);

    UserDefaults& defaults_;
    std::shared_ptr<DocumentDatabase> database_;
    std::optional<std::string> followedId_;
    ListenerRegistration listener_;
};

}  // namespace velumbra
