#pragma once
// The current show's palettes, kept in step with the show's palette document
// (shows/{showId}/palettes/collection): a live listener brings other devices' changes in, and
// every local change shows at once and is written, immediately or 0.3 s after the last of a
// burst of continuous edits.
//
// Until the attached show's document has been read (its first snapshot, or "no document"),
// edits change nothing and report "Palettes are still loading — edit not saved"; that report
// goes once the palettes are read.
// A write never replaces palettes this store has not seen: it applies this store's own changes
// (upsert, rename, delete, by palette id) to the stored list in a read-then-update transaction,
// so an edit made beside another device's edit keeps both.
// Until a write completes, its changes are laid over every snapshot that arrives, so the
// collection never flickers back. A failed write is undone only when no newer local change was
// made; otherwise its changes ride along with the next write, which is scheduled when none is.
//
// The store follows a CurrentShowSource and re-attaches only when the show id changes; a
// pending debounced write is written to its own show before the store detaches from it.
// Main thread only.

#include "show/scenes/palette.h"
#include "platform/store_write_done.h"
#include "show/scenes/per_show_store_core.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

class CurrentShowSource;

class PaletteStore : public QObject {
    Q_OBJECT

public:
    static constexpr double debounceSeconds = 0.3;

    using Dependencies = PerShowStoreDependencies;

    // Attached to no show; the collection holds the built-in colour palettes.
    explicit PaletteStore(Dependencies dependencies = {}, QObject* parent = nullptr);
    ~PaletteStore() override;

    const PaletteCollection& collection() const { return collection_; }
    // The latest failure; the store never clears it, a view may.
    const std::optional<std::string>& lastError() const { return lastError_; }
    void clearLastError();
    const std::optional<std::string>& currentShowId() const { return core_.showId(); }
    // Whether the attached show's palettes have been read (loadedChanged when that changes).
    bool hasLoaded() const { return loaded_; }
    // Edits would be refused as still loading: a show is attached whose palettes are not read.
    bool isLoading() const { return currentShowId() && !loaded_; }
    // The show's document listener joins the lifecycle of the show's other listeners.
    void setListenerLifecycle(std::weak_ptr<ListenerLifecycle> lifecycle) {
        core_.setListenerLifecycle(std::move(lifecycle), ListenerLifecycle::paletteListener);
    }

    // Follows the source's current show (replacing any earlier source) and attaches to it now.
    void observeCurrentShow(CurrentShowSource* source);

    // `done` runs on the main thread once the write has finished (or at once when nothing is
    // written), with the text the write set in lastError() (none on success).
    using Done = StoreWriteDone;
    // Stamps updatedAt, replaces the palette with the same id in place or appends it, writes.
    void upsert(Palette palette, Done done = {});
    // The same change, shown at once; written debounceSeconds after the last such call.
    void upsertDebounced(Palette palette);
    // Renames (built-ins too; the text unchanged) and stamps updatedAt. Unknown ids write nothing.
    void rename(const std::string& id, std::string name, Done done = {});
    // Removes the palette unless it is built in. Unknown ids and built-ins write nothing.
    void deletePalette(const std::string& id, Done done = {});

    // shows/{showId}/palettes/collection
    static DocumentPath documentPath(const std::string& showId);

    static constexpr const char* noShowMessage = "No active show \u2014 palettes won't sync";
    static constexpr const char* notLoadedMessage = "Palettes are still loading \u2014 edit not saved";
    static std::string saveFailedMessage(const DocumentDatabaseError& error) {
        return "Failed to save palettes: " + error.message;
    }

signals:
    void collectionChanged();
    void lastErrorChanged();
    void loadedChanged();

public:
    // One local change, applied by palette id to whatever list it lands on.
    struct Change {
        enum class Kind { upsert, rename, remove };
        Kind kind = Kind::upsert;
        Palette palette;          // upsert
        std::string id;           // rename, remove
        std::string name;         // rename
        double updatedAt = 0;     // rename

        const std::string& paletteId() const;
    };
    // Applies the changes in order; built-in palettes are never removed.
    static void applyChanges(std::vector<Palette>& palettes, const std::vector<Change>& changes);

private:
    struct Write {
        std::uint64_t sequence = 0;
        std::vector<Change> changes;
    };

    void resetForShow();
    void applySnapshot(const DocumentSnapshot* snapshot, const DocumentDatabaseError* error);
    void persist(Change change, Done done);
    void flushPending();
    void startWrite(std::vector<Change> changes, Done done);
    void finishWrite(std::uint64_t sequence, const std::string& showId, const std::optional<DocumentDatabaseError>& error);
    void recompute();
    void setCollection(std::vector<Palette> palettes);
    void setLastError(std::string text);
    void clearReadError();
    // The text an edit is refused with now (no show, not read yet), if any.
    std::optional<std::string> refusal() const;
    void setLoaded(bool loaded);
    double now() const;

    PerShowStoreCore core_;
    PaletteCollection collection_;
    std::optional<std::string> lastError_;
    std::optional<std::string> readError_;  // the last read failure's text, while it stands
    bool loaded_ = false;                   // the attached show's document has been read

    std::vector<Palette> stored_;      // the show's document as last seen (built-ins when none)
    std::vector<Write> inFlight_;      // this show's writes awaiting completion, oldest first
    std::vector<Change> pending_;      // local changes not yet written
    std::uint64_t nextSequence_ = 1;
};

}  // namespace velumbra
