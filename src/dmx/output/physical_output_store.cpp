/*
 * Holds the patches of one show in memory and mirrors them into the user defaults. An edit changes
 * patches_, then calls saveIfActive, then emits patchesChanged, so a listener runs after the save
 * has been attempted. setActiveShow swaps the whole map for what loadPatches reads, so patches
 * added while no show was active are dropped at that point. Loading is all or nothing, and neither
 * a failed load nor a failed save touches the stored text. The running ids are a separate lookup
 * that is not saved.
 */
#include "dmx/output/physical_output_store.h"

#include <algorithm>

#include "platform/log.h"
#include "platform/user_defaults.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>

namespace velumbra {
namespace {

const Logger& physicalOutputStoreLog() {
    static const Logger logger("com.velumbra", "PhysicalOutputStore");
    return logger;
}

// A decimal integer with an optional sign; anything else (or a number beyond an int) is
// not a universe.
std::optional<int> parseUniverseKey(const std::string& text) {
    // std::from_chars accepts a leading '-' but not a '+', so one sign is taken off by hand.
    std::string_view digits(text);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // A second sign must be refused here: from_chars would read the rest of "+-3" as -3.
    if (digits.empty() || digits.front() == '+' || digits.front() == '-')
        return std::nullopt;
    long long value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The end check refuses trailing text such as "3x"; a number too long for long long arrives as
    // an error code.
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    if (negative)
        value = -value;
    // The sign is applied before the range check, so "-2147483648" passes while "2147483648" is
    // refused.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(value);
}

}  // namespace

PhysicalOutputStore::PhysicalOutputStore(QObject* parent) : PhysicalOutputStore(UserDefaults::standard(), parent) {}

PhysicalOutputStore::PhysicalOutputStore(UserDefaults& defaults, QObject* parent)
    : QObject(parent), defaults_(defaults) {}

QString PhysicalOutputStore::storageKey(const QString& showId) {
    return QStringLiteral("dmx.physicalOutputs.") + showId;
}

void PhysicalOutputStore::setActiveShow(const std::optional<QString>& showId) {
    activeShowId_ = showId;
    if (!showId) {
        patches_.clear();
    } else {
        patches_ = loadPatches(*showId);
        physicalOutputStoreLog().debug(fmt::format("[PhysicalOutputStore] loaded {} universe(s) for show {}", patches_.size(),
                                showId->toStdString()));
    }
    // Emitted even when the new map equals the old one. Loading writes nothing back.
    Q_EMIT patchesChanged();
}

void PhysicalOutputStore::addPatch(const UniverseOutputPatch& patch, int universe) {
    // operator[] creates the universe's entry on its first patch.
    patches_[universe].push_back(patch);
    saveIfActive();
    Q_EMIT patchesChanged();
}

std::optional<std::string> PhysicalOutputStore::duplicateError(const UniverseOutputPatch& patch) const {
    // Covers all universes, not just the one the patch is meant for. The message counts from one:
    // a clash at index 0 reads "universe 1".
    for (const auto& [universe, list] : patches_)
        for (const UniverseOutputPatch& existing : list)
            if (existing.sendsSameStreamAs(patch))
                return existing.displayName() + " is already an output of universe " + std::to_string(universe + 1)
                       + ": remove it first to change it";
    return std::nullopt;
}

std::vector<std::string> PhysicalOutputStore::patchIdsNamed(const std::string& id, int universe) const {
    std::vector<std::string> ids;
    const auto list = patches_.find(universe);
    if (list == patches_.end())
        return ids;
    // A patch noted as running under another id answers to both: with patch id "a" noted as "b",
    // asking for "a" or for "b" gives "a".
    const auto running = runningIds_.find(universe);
    for (const UniverseOutputPatch& patch : list->second) {
        const std::string patchId = patch.backendId();
        bool named = patchId == id;
        if (!named && running != runningIds_.end()) {
            const auto built = running->second.find(patchId);
            named = built != running->second.end() && built->second == id;
        }
        // Equal patches in one universe share a backendId, which is listed once.
        if (named && std::find(ids.begin(), ids.end(), patchId) == ids.end())
            ids.push_back(patchId);
    }
    return ids;
}

void PhysicalOutputStore::noteRunningId(int universe, const std::string& patchId, const std::string& runningId) {
    // A later note for the same patch replaces the earlier one. A note that outlives its patch
    // names nothing, since patchIdsNamed starts from patches_.
    runningIds_[universe][patchId] = runningId;
}

void PhysicalOutputStore::removePatch(const std::string& backendId, int universe) {
    // find, not operator[], so that an unknown universe is not created; it also causes no save and
    // no signal.
    auto it = patches_.find(universe);
    if (it == patches_.end())
        return;
    // The entry stays when its last patch goes, and is then saved as an empty array.
    std::erase_if(it->second, [&](const UniverseOutputPatch& p) { return p.backendId() == backendId; });
    saveIfActive();
    Q_EMIT patchesChanged();
}

void PhysicalOutputStore::setPatches(PatchList patches, int universe) {
    patches_[universe] = std::move(patches);
    saveIfActive();
    Q_EMIT patchesChanged();
}

void PhysicalOutputStore::clearAll() {
    // Stores an empty object for the active show; the key itself goes only through
    // deleteStoredPatches.
    patches_.clear();
    saveIfActive();
    Q_EMIT patchesChanged();
}

// Leaves the map in memory alone and emits nothing, so a later edit of a show that is still active
// stores the key again.
void PhysicalOutputStore::deleteStoredPatches(const QString& showId) { defaults_.remove(storageKey(showId)); }

std::optional<int> PhysicalOutputStore::usbUniverse() const {
    for (const auto& [universe, list] : patches_)  // ascending
        for (const auto& patch : list)
            if (patch.asUsb())
                return universe;
    return std::nullopt;
}

std::vector<std::pair<int, PhysicalOutputStore::PatchList>> PhysicalOutputStore::sortedEntries() const {
    return {patches_.begin(), patches_.end()};
}

PhysicalOutputStore::PatchMap PhysicalOutputStore::loadPatches(const QString& showId) const {
    PatchMap result;
    const auto data = defaults_.data(storageKey(showId));
    if (!data)
        return result;
    try {
        const Json json = parseJson(std::string_view(data->constData(), std::size_t(data->size())));
        if (!json.is_object())
            throw DecodeError("Expected an object of universes");
        PatchMap decoded;
        for (const auto& [key, list] : json.items()) {
            if (!list.is_array())
                throw DecodeError("Universe \"" + key + "\": expected an array");
            PatchList patches;
            // Patches are decoded before the key is judged, so a bad patch fails the whole load
            // even under a key that would be skipped.
            for (const auto& element : list)
                patches.push_back(decodePatch(element));
            // A key that is no integer is skipped without an error. "3" and "+3" name the same
            // universe, and the one read later replaces the other.
            if (auto universe = parseUniverseKey(key))
                decoded[*universe] = std::move(patches);
        }
        result = std::move(decoded);
    } catch (const std::exception& e) {
        physicalOutputStoreLog().error(
            fmt::format("[PhysicalOutputStore] decode failed for {}: {}", showId.toStdString(), e.what()));
        return {};
    }
    return result;
}

void PhysicalOutputStore::savePatches(const PatchMap& patches, const QString& showId) {
    std::string text;
    // The text is finished before the defaults are touched, so an encoding error leaves the
    // previous value in place.
    try {
        OrderedJson json = OrderedJson::object();
        for (const auto& [universe, list] : patches) {
            OrderedJson array = OrderedJson::array();
            for (const auto& patch : list)
                array.push_back(encodePatch(patch));
            json[std::to_string(universe)] = std::move(array);
        }
        text = json.dump();
    } catch (const std::exception& e) {
        physicalOutputStoreLog().error(
            fmt::format("[PhysicalOutputStore] encode failed for {}: {}", showId.toStdString(), e.what()));
        return;
    }
    defaults_.setValue(storageKey(showId), QByteArray::fromStdString(text));
}

void PhysicalOutputStore::saveIfActive() {
    // Without a show there is no key to write to, and the edit lives in memory only.
    if (activeShowId_)
        savePatches(patches_, *activeShowId_);
}

}  // namespace velumbra
