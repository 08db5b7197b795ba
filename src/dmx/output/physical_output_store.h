#pragma once
// Which physical outputs this computer drives for each universe of a show: universe index ->
// patches, kept in the user defaults under "dmx.physicalOutputs." + show identifier as UTF-8
// JSON ({"0": [patch, ...], "3": [...]}). Never in the cloud. Used on the UI thread only; the
// store holds values and never builds backends itself.

#include "dmx/output/universe_output_patch.h"

#include <QObject>
#include <QString>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace velumbra {

class UserDefaults;

class PhysicalOutputStore : public QObject {
    Q_OBJECT
public:
    using PatchList = std::vector<UniverseOutputPatch>;
    using PatchMap = std::map<int, PatchList>;

    explicit PhysicalOutputStore(QObject* parent = nullptr);
    explicit PhysicalOutputStore(UserDefaults& defaults, QObject* parent = nullptr);

    const PatchMap& patches() const { return patches_; }
    const std::optional<QString>& activeShowId() const { return activeShowId_; }

    // Loads the show's patches (empty without a show; nothing is then read or written).
    void setActiveShow(const std::optional<QString>& showId);
    void addPatch(const UniverseOutputPatch& patch, int universe);
    // Removes every patch of the universe whose backendId equals `backendId`.
    void removePatch(const std::string& backendId, int universe);
    void setPatches(PatchList patches, int universe);
    void clearAll();
    void deleteStoredPatches(const QString& showId);

    // Why `patch` may not be added: a message when an output of any universe already sends the
    // same stream (the producers refuse it; the store itself keeps what it is given).
    std::optional<std::string> duplicateError(const UniverseOutputPatch& patch) const;
    // The patches of the universe that an identifier names: a patch's own identifier, or the id
    // its running backend was listed under (see noteRunningId).
    std::vector<std::string> patchIdsNamed(const std::string& id, int universe) const;
    // The id under which the backend built for a patch of the universe runs.
    void noteRunningId(int universe, const std::string& patchId, const std::string& runningId);

    // The lowest universe with a USB patch.
    std::optional<int> usbUniverse() const;
    // (universe, patches) in ascending universe order.
    std::vector<std::pair<int, PatchList>> sortedEntries() const;

    PatchMap loadPatches(const QString& showId) const;
    void savePatches(const PatchMap& patches, const QString& showId);

    static QString storageKey(const QString& showId);

Q_SIGNALS:
    void patchesChanged();

private:
    void saveIfActive();

    UserDefaults& defaults_;
    PatchMap patches_;
    std::map<int, std::map<std::string, std::string>> runningIds_;  // universe -> patch id -> running id
    std::optional<QString> activeShowId_;
};

}  // namespace velumbra
