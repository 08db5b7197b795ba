// Document writes over the document service's REST interface (FirebaseRESTAuth's part that
// talks to the documents rather than to the identity service).

#include "cloud/auth/firebase_rest_auth.h"

#include "platform/cloud_configuration.h"
#include "platform/document_value.h"
#include "platform/identity_transport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QUrl>

namespace velumbra {

namespace {

// The document URL; none when a segment is unusable (the path carries its reason).
std::optional<QUrl> restDocumentUrl(bool valid, const std::vector<std::string>& segments, const QString& suffix = {}) {
    // The suffix is appended as given, so callers must pass it already percent-encoded and with
    // its leading "?".
    if (!valid || segments.empty())
        return std::nullopt;
    const CloudConfiguration configuration = CloudConfiguration::current();
    // The address is put together as encoded bytes and parsed once at the end. toPercentEncoding
    // also escapes "/" and "?", so the segment "a b?" becomes a%20b%3F and stays a single segment.
    QByteArray encoded = configuration.firestoreEndpoint().toEncoded() + "/v1/projects/" +
                         QUrl::toPercentEncoding(configuration.projectId) + "/databases/(default)/documents";
    for (const std::string& segment : segments)
        encoded += "/" + QUrl::toPercentEncoding(QString::fromStdString(segment));
    encoded += suffix.toUtf8();
    // Strict mode rejects a malformed address instead of repairing it, so a bad one ends as
    // nullopt and is never requested.
    QUrl url = QUrl::fromEncoded(encoded, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// Decodes and encodes again: if the bytes come back unchanged, the text is faithful and can be
// shown.
QString restBodyText(const QByteArray& body) {
    const QString text = QString::fromUtf8(body);
    // Not valid UTF-8: the decoder put replacement characters in.
    return text.toUtf8() == body ? text : QStringLiteral("unknown");
}

// Keeps the transport's own code and description, so a caller can tell a request that got no reply
// from one the service refused.
ForeignError restTransportFailure(const IdentityTransportError& error) { return ForeignError{error.code, error.description}; }

QByteArray restBody(const Json& fields) {
    return QByteArray::fromStdString(Json{{"fields", FirebaseRESTAuth::encodeFields(fields)}}.dump());
}

// Asks for a valid ID token first, which may mean a renewal, and sends once it arrives. The body
// is built before that wait because the fields are only a reference, which may be gone by the time
// the token comes.
void restSend(const QByteArray& verb, const QUrl& url, const Json& fields, std::function<void(IdentityResult)> done) {
    FirebaseRESTAuth::validIdToken([verb, url, body = restBody(fields), done](AuthResult<std::string> token) {
        if (!token.ok()) {
            // A reply that never went out: the token's own failure.
            done(IdentityTransportError{-2, asAuthError(token.failure()).description()});
            return;
        }
        IdentityTransport::shared()->sendJson(verb, url, QByteArray::fromStdString(token.value()), body, done);
    });
}

}  // namespace

// Wraps a value in an object whose single key names its type. The order of the tests matters, and
// maps and lists call back into this method for their elements.
Json FirebaseRESTAuth::encodeValue(const Json& value) {
    if (value.is_string())
        return Json{{"stringValue", value}};
    // Integers travel as text, so 42 becomes "42". Unsigned values are read as such, because one
    // above 9223372036854775807 would turn negative if read as signed.
    if (value.is_number_integer())
        return Json{{"integerValue", value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>())
                                                                : std::to_string(value.get<std::int64_t>())}};
    if (value.is_number_float())
        return Json{{"doubleValue", value}};
    if (value.is_boolean())
        return Json{{"booleanValue", value}};
    // Tried before the object and list branches, so whatever reads as a time stamp is sent as one
    // and not as a map or list.
    if (const auto stamp = timestampFromValue(value)) {
        // Fractions of a second are dropped, and UTC is needed because the format writes a literal
        // Z: 1700000000 gives 2023-11-14T22:13:20Z.
        const QDateTime utc = QDateTime::fromSecsSinceEpoch(stamp->seconds, Qt::UTC);
        return Json{{"timestampValue", utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'")).toStdString()}};
    }
    if (value.is_object())
        return Json{{"mapValue", {{"fields", encodeFields(value)}}}};
    if (value.is_array()) {
        Json values = Json::array();
        for (const Json& element : value)
            values.push_back(encodeValue(element));
        return Json{{"arrayValue", {{"values", std::move(values)}}}};
    }
    // What is left, such as null, goes out as its JSON text, so null becomes the string "null".
    return Json{{"stringValue", value.dump()}};
}

// Anything but an object gives an empty set of fields.
Json FirebaseRESTAuth::encodeFields(const Json& fields) {
    Json encoded = Json::object();
    if (fields.is_object())
        for (const auto& [name, value] : fields.items())
            encoded[name] = encodeValue(value);
    return encoded;
}

std::optional<std::string> FirebaseRESTAuth::documentId(const Json& response) {
    const auto name = response.find("name");
    if (name == response.end() || !name->is_string())
        return std::nullopt;
    const std::string text = name->get<std::string>();
    // Takes what follows the last slash. Without a slash, rfind returns npos and adding 1 wraps to
    // 0, so the whole name is returned.
    return text.substr(text.rfind('/') + 1);
}

void FirebaseRESTAuth::createDocument(const CollectionPath& collection, const Json& fields, Completion<Json> completion) {
    const auto url = restDocumentUrl(collection.isValid(), collection.segments());
    if (!url) {
        // Queued, so the completion runs from the event loop and not inside this call, as a caller
        // would expect of a reply from the network.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [completion] {
                if (completion)
                    completion(AuthError::signInFailed(QStringLiteral("Invalid Firestore URL")));
            },
            Qt::QueuedConnection);
        return;
    }
    restSend(QByteArrayLiteral("POST"), *url, fields, [completion](IdentityResult result) {
        if (!completion)
            return;
        if (const auto* error = std::get_if<IdentityTransportError>(&result)) {
            completion(restTransportFailure(*error));
            return;
        }
        const auto& reply = std::get<IdentityReply>(result);
        // Creation accepts status 200 with a JSON object and nothing else. Parsing doesn't throw;
        // an unreadable body fails the object test and falls through to the error below, which
        // then reads "Firestore error (200)".
        if (reply.status == 200) {
            Json object = Json::parse(reply.body.toStdString(), nullptr, false);
            if (object.is_object()) {
                completion(std::move(object));
                return;
            }
        }
        completion(AuthError::signInFailed(QStringLiteral("Firestore error (%1): %2")
                                               .arg(reply.status)
                                               .arg(restBodyText(reply.body))));
    });
}

// Writes in up to two steps. The first request carries all fields and requires that the document
// doesn't exist; if that is refused, a second one leaves out the createOnly fields. With an empty
// createOnly, one unconditional request is enough.
void FirebaseRESTAuth::setDocument(const DocumentPath& path, const Json& fields, const std::vector<std::string>& createOnly,
                                   Completion<> completion) {
    // The mask names every field sent, so the service keeps the document's other fields.
    auto maskOf = [](const Json& sent) {
        QString query;
        for (const auto& [name, value] : sent.items()) {
            (void)value;
            // Backticks make the name one field even if it contains a dot, which would otherwise
            // separate nested fields. "email" becomes updateMask.fieldPaths=%60email%60.
            query += QStringLiteral("%1updateMask.fieldPaths=%2")
                         .arg(query.isEmpty() ? QStringLiteral("?") : QStringLiteral("&"),
                              QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString("`" + name + "`"))));
        }
        return query;
    };
    Json later = fields;
    for (const std::string& name : createOnly)
        later.erase(name);
    // The "&" relies on the mask having begun the query with "?". An empty mask would break that,
    // which is one reason empty fields are turned away below.
    const auto first = restDocumentUrl(path.isValid(), path.segments(), maskOf(fields) + QStringLiteral("&currentDocument.exists=false"));
    const auto second = restDocumentUrl(path.isValid(), path.segments(), maskOf(later));
    if (!first || !second || fields.empty()) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [completion] {
                if (completion)
                    completion(AuthError::signInFailed(QStringLiteral("Invalid Firestore URL")));
            },
            Qt::QueuedConnection);
        return;
    }
    // Shared by both steps, so the caller gets one completion whichever request was the last. Any
    // 2xx status is a success here, unlike in createDocument.
    auto finish = [completion](const IdentityResult& result) {
        if (!completion)
            return;
        if (const auto* error = std::get_if<IdentityTransportError>(&result)) {
            completion(restTransportFailure(*error));
            return;
        }
        const auto& reply = std::get<IdentityReply>(result);
        if (reply.status >= 200 && reply.status <= 299)
            completion(std::monostate{});
        else
            completion(AuthError::signInFailed(QStringLiteral("Firestore set error: ") + restBodyText(reply.body)));
    };
    const bool needsSecond = !createOnly.empty();
    // Without createOnly names, "later" equals "fields" and the first request already goes to the
    // unconditional address. The callback copies what the second step needs, since it runs after
    // this method has returned.
    restSend(QByteArrayLiteral("PATCH"), needsSecond ? *first : *second, needsSecond ? fields : later,
             [second = *second, later, finish, needsSecond](IdentityResult result) {
                 const auto* reply = std::get_if<IdentityReply>(&result);
                 // The document exists already: its creation-only fields stay as they are.
                 if (needsSecond && reply && (reply->status == 400 || reply->status == 409)) {
                     // With only creation-only fields there is nothing left to write, so an
                     // existing document counts as success without another request.
                     if (later.empty()) {
                         finish(IdentityReply{200, {}});
                         return;
                     }
                     // The second request's result is the one reported; the refusal that led to it
                     // is not passed on.
                     restSend(QByteArrayLiteral("PATCH"), second, later, finish);
                     return;
                 }
                 finish(result);
             });
}

}  // namespace velumbra
