/*
 * Swaps the one set of working layout keys between shows by way of a JSON shelf held in the same
 * user defaults. A switch reads the shelf, moves the outgoing show's values in and the incoming
 * show's out, then turns the result into text before it touches a working key, so a failure there
 * changes nothing. Only after that are the keys cleared and refilled and the shelf stored.
 */
#include "state/show_layout_shelf.h"

#include "platform/json_coding.h"
#include "platform/user_defaults.h"

namespace velumbra {

namespace {

// Both takeWorking and putBack go by this list: a layout key left out of it would not travel with
// its show.
const char* const workingKeys[] = {LayoutStorage::layoutsKey, LayoutStorage::activeLayoutIdKey,
                                   LayoutStorage::userSetLayoutIdKey};

// No shelf yet gives an empty object without a log; bytes that do not parse, or parse to something
// other than an object, are logged first.
Json readShelf(const UserDefaults& defaults, const Logger& log) {
    const auto data = defaults.data(QLatin1String(ShowLayoutShelf::shelfKey));
    if (!data)
        return Json::object();
    try {
        Json shelf = parseJson(std::string_view(data->constData(), std::size_t(data->size())));
        if (shelf.is_object())
            return shelf;
    } catch (const DecodeError&) {
    }
    log.error("[SyncManager] Unreadable per-show layouts; starting them afresh");
    return Json::object();
}

// The list is stored as bytes, the two identifiers as text.
bool isData(const char* key) {
    return std::string_view(key) == LayoutStorage::layoutsKey;
}

// The working keys as text (null when absent).
Json takeWorking(const UserDefaults& defaults) {
    Json kept = Json::object();
    for (const char* key : workingKeys) {
        std::optional<std::string> text;
        if (isData(key)) {
            if (const auto bytes = defaults.data(QLatin1String(key)))
                text = bytes->toStdString();
        } else if (const auto string = defaults.string(QLatin1String(key))) {
            text = string->toStdString();
        }
        kept[key] = text ? Json(*text) : Json(nullptr);
    }
    return kept;
}

void putBack(UserDefaults& defaults, const Json& kept) {
    for (const char* key : workingKeys) {
        const auto value = kept.find(key);
        // A null stands for a key that was absent when put aside: it is skipped, not written back
        // as an empty value.
        if (value == kept.end() || !value->is_string())
            continue;
        const std::string& text = value->get_ref<const std::string&>();
        if (isData(key))
            defaults.setValue(QLatin1String(key), QByteArray::fromStdString(text));
        else
            defaults.setValue(QLatin1String(key), QString::fromStdString(text));
    }
}

}  // namespace

void ShowLayoutShelf::switchTo(const std::string& showId) {
    UserDefaults& defaults = storage_.defaults();
    Json shelf = readShelf(defaults, log_);
    std::optional<std::string> owner;
    if (const auto working = shelf.find("workingShowId"); working != shelf.end() && working->is_string())
        owner = working->get<std::string>();
    // With no owner recorded this is false, so a first switch goes on and records one.
    if (owner == showId)
        return;
    Json& shows = shelf["shows"];
    if (!shows.is_object())
        shows = Json::object();
    Json incoming;
    // From "a" to "b": the working values go under "a", and the entry of "b" is taken out, since
    // its layouts will live in the working keys.
    if (owner) {
        shows[*owner] = takeWorking(defaults);
        if (const auto kept = shows.find(showId); kept != shows.end()) {
            incoming = std::move(*kept);
            shows.erase(kept);
        }
    }
    shelf["workingShowId"] = showId;
    std::string text;
    try {
        text = dumpJson(shelf);
    } catch (const std::exception& e) {
        // Bytes that are not text cannot be kept aside: the working layouts stay as they are.
        log_.error(QStringLiteral("[SyncManager] Could not keep the show's layouts aside: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    if (owner) {
        // As the cloud sync does: the previous show's layouts leave, the new show's come back.
        storage_.clearAll();
        // A show with nothing on the shelf leaves this null and starts from the cleared keys.
        if (incoming.is_object())
            putBack(defaults, incoming);
    }
    defaults.setValue(QLatin1String(shelfKey), QByteArray::fromStdString(text));
}

}  // namespace velumbra
