/*
 * Keeps the list of stage layouts as one JSON value in the user defaults, reading or rewriting it
 * whole on each call, so no copy of the list is held between calls. Deletion is built on the other
 * steps: it loads the list, filters it, saves it, and then brings the two stored identifiers into
 * line. The one member that changes after construction is the time stamp shared by the debug
 * messages.
 */
#include "stage/layout/layout_storage.h"

#include "platform/user_defaults.h"

namespace velumbra {

// The defaults are held by plain pointer and not owned, so a store passed in must outlive this
// object.
LayoutStorage::LayoutStorage(UserDefaults* defaults, std::shared_ptr<const MonotonicClock> clock)
    : defaults_(defaults ? defaults : &UserDefaults::standard()),
      clock_(clock ? std::move(clock) : SteadyClock::shared()) {}

void LayoutStorage::logThrottled(const QString& message) {
    const double now = clock_->now();
    // A dropped message leaves the stamp as it was, so frequent calls can't silence the log for
    // good: after one at 100, those at 102 and 104 are dropped and one at 106 goes out.
    if (lastLogTime_ && now - *lastLogTime_ < 5.0)
        return;
    lastLogTime_ = now;
    log_.debug(message);
}

std::string LayoutStorage::encode(const std::vector<StageLayout>& layouts) {
    Json array = Json::array();
    for (const auto& layout : layouts)
        array.push_back(Json(layout));
    return dumpJson(array);
}

std::vector<StageLayout> LayoutStorage::decode(std::string_view json) {
    // With exceptions turned off, a syntax error comes back as a discarded value, which becomes a
    // DecodeError so that callers have a single type to catch.
    const Json array = Json::parse(json, nullptr, false);
    if (array.is_discarded())
        throw DecodeError("The data isn't in the correct format.");
    if (!array.is_array())
        throw DecodeError("Expected an array of layouts");
    std::vector<StageLayout> layouts;
    layouts.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i)
        layouts.push_back(decodeValue<StageLayout>(array[i], "Index " + std::to_string(i)));
    return layouts;
}

std::vector<StageLayout> LayoutStorage::loadLayouts() {
    const auto data = defaults_->data(layoutsKey);
    if (!data) {
        logThrottled(QStringLiteral("[LayoutStorage] No saved layouts, returning default"));
        return {StageLayout::defaultLayout()};
    }
    std::vector<StageLayout> layouts;
    try {
        layouts = decode(std::string_view(data->constData(), std::size_t(data->size())));
    } catch (const DecodeError& e) {
        log_.error(QStringLiteral("Failed to load layouts: %1").arg(QString::fromUtf8(e.what())));
        return {StageLayout::defaultLayout()};
    }
    logThrottled(QStringLiteral("[LayoutStorage] Loaded %1 layouts").arg(layouts.size()));
    // An empty array decodes without error, so it needs its own check.
    if (layouts.empty())
        return {StageLayout::defaultLayout()};
    return layouts;
}

bool LayoutStorage::hasSavedLayouts() const {
    const auto data = defaults_->data(layoutsKey);
    if (!data)
        return false;
    try {
        return !decode(std::string_view(data->constData(), std::size_t(data->size()))).empty();
    } catch (const DecodeError&) {
        return false;
    }
}

bool LayoutStorage::saveLayouts(const std::vector<StageLayout>& layouts) {
    std::string json;
    try {
        // Encoding finishes before the store is touched, so a throw here can't leave a partial
        // list behind.
        json = encode(layouts);
    } catch (const EncodeError& e) {
        log_.error(QStringLiteral("Failed to save layouts: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
    defaults_->setValue(layoutsKey, QByteArray::fromStdString(json));
    logThrottled(QStringLiteral("[LayoutStorage] Saved %1 layouts").arg(layouts.size()));
    return true;
}

void LayoutStorage::deleteLayout(const std::string& id) {
    auto layouts = loadLayouts();
    std::erase_if(layouts, [&](const StageLayout& layout) { return layout.id == id; });
    // Guarantees that front() below has an element.
    if (layouts.empty())
        layouts.push_back(StageLayout::defaultLayout());
    saveLayouts(layouts);
    const QString deleted = QString::fromStdString(id);
    // Only an identifier that names the deleted layout changes. With A and B stored and A active,
    // deleting A makes B active.
    if (defaults_->string(activeLayoutIdKey) == deleted)
        defaults_->setValue(activeLayoutIdKey, QString::fromStdString(layouts.front().id));
    if (defaults_->string(userSetLayoutIdKey) == deleted)
        defaults_->remove(userSetLayoutIdKey);
}

void LayoutStorage::clearAll() {
    defaults_->remove(layoutsKey);
    defaults_->remove(activeLayoutIdKey);
    defaults_->remove(userSetLayoutIdKey);
    log_.debug("Cleared all layouts");
}

}  // namespace velumbra
