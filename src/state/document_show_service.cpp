/*
 * Keeps the current show in step with the id stored in the user defaults. A change of that id runs
 * follow(), which drops the old document listener and registers one for the new id; each snapshot
 * then passes through decodeShow into setCurrentShow. followedId_ ties this together: it stops
 * repeated work for the same id and lets a callback see that it is out of date. Writes take a
 * separate path through mergeFields and do not set the current show themselves.
 */
#include "state/document_show_service.h"

#include "platform/log.h"
#include "platform/user_defaults.h"

namespace velumbra {

namespace {
const Logger& documentShowServiceLog() {
    static const Logger logger("com.velumbra", "ShowManager");
    return logger;
}
}  // namespace

DocumentShowService::DocumentShowService(UserDefaults& defaults, std::shared_ptr<DocumentDatabase> database,
                                         QObject* parent)
    : ShowService(parent), defaults_(defaults), database_(std::move(database)) {
    connect(&defaults_, &UserDefaults::changed, this, [this](const QString& key) {
        if (key == QLatin1String(currentShowIdKey))
            follow();
    });
    // The connection reports later changes, so an id already stored is picked up here.
    follow();
}

DocumentShowService::~DocumentShowService() {
    // The listener's callback captures this, so it must not outlive the object.
    listener_.remove();
}

CurrentShow DocumentShowService::decodeShow(const std::string& showId, const Json& data) {
    CurrentShow show{showId, {}, std::nullopt};
    // A missing or wrongly typed field keeps its default: a name stored as the number 5 gives an
    // empty name, not an exception.
    if (auto name = data.find("name"); name != data.end() && name->is_string())
        show.name = name->get<std::string>();
    if (auto isAuto = data.find("nameIsAuto"); isAuto != data.end() && isAuto->is_boolean())
        show.nameIsAuto = isAuto->get<bool>();
    if (auto plan = data.find("rigTemplate"); plan != data.end() && !plan->is_null()) {
        // The conversion throws on a mismatch; catching it here keeps the name decoded above.
        try {
            show.rigTemplate = plan->get<RigTemplate>();
        } catch (const std::exception& e) {
            documentShowServiceLog().error(QStringLiteral("[ShowManager] Show %1 has an unreadable rig template: %2")
                            .arg(QString::fromStdString(showId), QString::fromUtf8(e.what())));
        }
    }
    return show;
}

void DocumentShowService::follow() {
    std::optional<std::string> id;
    if (auto stored = defaults_.string(QLatin1String(currentShowIdKey)); stored && !stored->isEmpty())
        id = stored->toStdString();
    // followedId_ starts empty, so a first call without a stored id ends here and sets nothing.
    if (id == followedId_)
        return;
    // Set before the listener is registered, because the callback compares against it and would
    // drop a snapshot that came at once.
    followedId_ = id;
    listener_.remove();
    if (!id) {
        setCurrentShow(std::nullopt);
        return;
    }
    // A show id that cannot name a document (empty segment, "/") names no show.
    const DocumentPath path = DocumentPath::fromString("shows/" + *id);
    if (!path.isValid()) {
        // followedId_ keeps the invalid id, so the same value is not tried and logged again.
        documentShowServiceLog().error(QStringLiteral("[ShowManager] Invalid current show id"));
        setCurrentShow(std::nullopt);
        return;
    }
    listener_ = database_->addDocumentListener(path, [this, id](const DocumentSnapshot* snapshot,
                                                                  const DocumentDatabaseError* error) {
        // After a switch from show a to show b, a late snapshot of a ends here instead of
        // replacing b.
        if (followedId_ != id)
            return;
        if (error) {
            documentShowServiceLog().error(QStringLiteral("[ShowManager] Show listener failed: %1")
                            .arg(QString::fromStdString(error->message)));
            // The last show set stays current when the listener fails.
            return;
        }
        // A document that does not exist still gives a current show, with its id and an empty
        // name.
        setCurrentShow(snapshot->exists ? decodeShow(*id, snapshot->data) : CurrentShow{*id, {}, std::nullopt});
    });
}

void DocumentShowService::updateRigTemplate(const std::string& showId, const RigTemplate& plan,
                                            std::function<void(std::optional<std::string>)> done) {
    Json fields;
    fields["rigTemplate"] = plan;
    mergeFields(showId, std::move(fields), std::move(done));
}

void DocumentShowService::writeShowName(const std::string& showId, const std::string& name,
                                        std::function<void(std::optional<std::string>)> done) {
    Json fields;
    fields["name"] = name;
    // Written together with the name, so a chosen name is never stored while still marked
    // automatic.
    fields["nameIsAuto"] = false;
    mergeFields(showId, std::move(fields), std::move(done));
}

// An invalid id reports its error through done before this returns; otherwise done runs from the
// database's callback, with no value meaning success. done may be empty.
void DocumentShowService::mergeFields(const std::string& showId, Json fields,
                                      std::function<void(std::optional<std::string>)> done) {
    const DocumentPath path = DocumentPath::fromString("shows/" + showId);
    if (!path.isValid()) {
        if (done)
            done(path.error());
        return;
    }
    database_->setData(path, std::move(fields), SetOptions{true}, [done](const std::optional<DocumentDatabaseError>& error) {
        if (done)
            done(error ? std::optional<std::string>(error->message) : std::nullopt);
    });
}

}  // namespace velumbra
