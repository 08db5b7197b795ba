/*
 * Keeps the current show's palettes with local edits visible before they are saved. The shown
 * collection is computed as the stored list, then the writes in flight, then the debounced changes
 * still pending. An edit becomes a Change, is shown at once and is applied again to the stored
 * document inside a transaction. Snapshots replace the stored list, and a finished write leaves
 * the in-flight list. Edits are refused until the show's palettes have been read.
 */
#include "show/scenes/palette_store.h"

#include "platform/log.h"

#include <QPointer>

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace velumbra {

namespace {

const Logger& paletteStoreLog() {
    static const Logger log("com.velumbra", "PaletteStore");
    return log;
}

constexpr const char* errorDomain = "PaletteStore";

}  // namespace

// An upsert carries its id inside the palette; the separate id field is filled only for a rename
// or a removal.
const std::string& PaletteStore::Change::paletteId() const {
    return kind == Kind::upsert ? palette.id : id;
}

// Applies the changes in list order, so the last one to a palette wins. Both the shown list and
// the transaction use it, which keeps the preview and the saved result in step. An upsert of a
// known id replaces the palette in place and so keeps its display position; a new one goes to the
// end. Renaming or removing an unknown id does nothing.
void PaletteStore::applyChanges(std::vector<Palette>& palettes, const std::vector<Change>& changes) {
    for (const Change& change : changes) {
        switch (change.kind) {
        case Change::Kind::upsert: {
            auto it = std::find_if(palettes.begin(), palettes.end(),
                                   [&](const Palette& p) { return p.id == change.palette.id; });
            if (it != palettes.end())
                *it = change.palette;
            else
                palettes.push_back(change.palette);
            break;
        }
        case Change::Kind::rename: {
            auto it = std::find_if(palettes.begin(), palettes.end(), [&](const Palette& p) { return p.id == change.id; });
            if (it != palettes.end()) {
                it->name = change.name;
                it->updatedAt = change.updatedAt;
            }
            break;
        }
        case Change::Kind::remove:
            // The built-in flag is tested again on the list being changed, which inside a
            // transaction is the stored document and may differ from the list deletePalette looked
            // at.
            std::erase_if(palettes, [&](const Palette& p) { return p.id == change.id && !p.isBuiltIn; });
            break;
        }
    }
}

PaletteStore::PaletteStore(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      core_(this, std::move(dependencies),
            PerShowStoreCore::Hooks::of(this, &PaletteStore::documentPath, &PaletteStore::flushPending,
                                        &PaletteStore::resetForShow, &PaletteStore::applySnapshot)) {
    // Until a show's document is read, the collection offers the built-in palettes.
    stored_ = Palette::builtInColorPalettes();
    collection_.palettes = stored_;
}

PaletteStore::~PaletteStore() {
    // The final value of a burst of edits is always written.
    core_.close();
}

void PaletteStore::clearLastError() {
    if (!lastError_)
        return;
    lastError_.reset();
    emit lastErrorChanged();
}

DocumentPath PaletteStore::documentPath(const std::string& showId) {
    return CollectionPath::fromString("shows").document(showId).collection("palettes").document("collection");
}

double PaletteStore::now() const {
    return core_.wallClockNow();
}

void PaletteStore::observeCurrentShow(CurrentShowSource* source) {
    // A republished show (a rename) keeps the list, the listener and any pending write.
    core_.follow(source);
}

// Once loaded_ is false, refusal() turns edits down until a snapshot of the new show has been
// applied, so no change based on the old list gets into the new show.
void PaletteStore::resetForShow() {
    setLoaded(false);
    stored_ = Palette::builtInColorPalettes();
    inFlight_.clear();   // their completions still report, but no longer shape this show's list
    pending_.clear();
    setCollection(stored_);
}

// A read or decode failure returns early and leaves the stored list and the loaded flag as they
// were, so palettes already on screen stay. A document that does not exist is no failure: it reads
// as the built-in palettes and counts as loaded.
void PaletteStore::applySnapshot(const DocumentSnapshot* snapshot, const DocumentDatabaseError* error) {
    if (error) {
        readError_ = "Failed to load palettes: " + error->message;
        setLastError(*readError_);
        return;
    }
    if (snapshot && snapshot->exists) {
        try {
            stored_ = PaletteJson::decodeDocument(snapshot->data, DateForm::documentTimestamp).collection.palettes;
        } catch (const DecodeError& e) {
            readError_ = std::string("Failed to decode palettes: ") + e.what();
            setLastError(*readError_);
            return;
        }
    } else {
        stored_ = Palette::builtInColorPalettes();
    }
    clearReadError();
    // Recomputing before setLoaded means that receivers of loadedChanged already find the new
    // collection.
    recompute();
    setLoaded(true);
}

// Stamps updatedAt itself, whatever the caller set, and writes without waiting for the debounce.
void PaletteStore::upsert(Palette palette, Done done) {
    palette.updatedAt = now();
    Change change;
    change.kind = Change::Kind::upsert;
    change.palette = std::move(palette);
    persist(std::move(change), std::move(done));
}

// For bursts of edits, such as dragging a colour: the change is shown at once, but its write waits
// for the scheduled flush. There is no completion callback, so a refusal is reported only through
// the last error.
void PaletteStore::upsertDebounced(Palette palette) {
    if (auto why = refusal()) {
        setLastError(std::move(*why));
        return;
    }
    palette.updatedAt = now();
    Change change;
    change.kind = Change::Kind::upsert;
    change.palette = std::move(palette);
    // Changes are appended, not merged. Three edits to one palette leave three entries, which go
    // out in one transaction where the third one wins.
    pending_.push_back(std::move(change));
    recompute();
    core_.scheduleFlush(debounceSeconds);
}

// Once the palettes are loaded, an unknown id completes without an error and without a write.
void PaletteStore::rename(const std::string& id, std::string name, Done done) {
    // Palettes not read yet cannot tell an unknown id from one still to come.
    if (!collection_.palette(id) && !isLoading()) {
        if (done)
            done(std::nullopt);
        return;
    }
    Change change;
    change.kind = Change::Kind::rename;
    change.id = id;
    change.name = std::move(name);
    change.updatedAt = now();
    persist(std::move(change), std::move(done));
}

// A built-in palette, or an id unknown after loading, completes without an error and is left as it
// is.
void PaletteStore::deletePalette(const std::string& id, Done done) {
    const Palette* palette = collection_.palette(id);
    if ((!palette && !isLoading()) || (palette && palette->isBuiltIn)) {
        if (done)
            done(std::nullopt);
        return;
    }
    Change change;
    change.kind = Change::Kind::remove;
    change.id = id;
    persist(std::move(change), std::move(done));
}

void PaletteStore::persist(Change change, Done done) {
    // Without a show, or before its palettes are read, local edits are not kept.
    if (auto why = refusal()) {
        setLastError(*why);
        if (done)
            done(std::move(why));
        return;
    }
    // The pending debounced changes go with this write.
    core_.cancelScheduledFlush();
    // The older pending changes come first and the new one last, so the new one wins for the same
    // palette. pending_ must be empty before startWrite, whose recompute would otherwise apply
    // these changes a second time.
    std::vector<Change> changes = std::move(pending_);
    pending_.clear();
    changes.push_back(std::move(change));
    startWrite(std::move(changes), std::move(done));
}

// Without a show the changes stay pending, because startWrite reads the show id without checking
// it.
void PaletteStore::flushPending() {
    if (pending_.empty() || !currentShowId())
        return;
    std::vector<Change> changes = std::move(pending_);
    pending_.clear();
    startWrite(std::move(changes), {});
}

// Needs a current show. The caller has already taken the changes out of pending_, and adding them
// to inFlight_ before recomputing keeps them visible while the transaction runs.
void PaletteStore::startWrite(std::vector<Change> changes, Done done) {
    const std::string showId = *currentShowId();
    // The rising number identifies the write when it completes and tells finishWrite which other
    // writes are newer.
    const std::uint64_t sequence = nextSequence_++;
    inFlight_.push_back(Write{sequence, changes});
    recompute();

    // User, time and path are read here because the transaction body must not touch the store. A
    // repeated run then also writes the same user and time.
    const std::optional<std::string> updatedBy = core_.currentUserId();
    const double writtenAt = now();
    const DocumentPath path = documentPath(showId);

    // Runs on the database's thread, possibly more than once: only its captures and the
    // transaction.
    TransactionBody body = [path, changes = std::move(changes), updatedBy,
                            writtenAt](Transaction& transaction) -> DocumentResult<Json> {
        // The changes are applied to the document as it is stored now, not to the list on screen,
        // so palettes edited meanwhile on another device are kept. Each run reads afresh and
        // leaves its captured changes untouched, so running it again is harmless.
        auto current = transaction.getDocument(path);
        if (!current.ok())
            return current.error();
        std::vector<Palette> palettes;
        if (current.value().exists) {
            try {
                palettes = PaletteJson::decodeDocument(current.value().data, DateForm::documentTimestamp)
                               .collection.palettes;
            } catch (const DecodeError& e) {
                // Never write over palettes that cannot be read.
                return DocumentDatabaseError::custom(
                    errorDomain, 1, fmt::format("the stored palette document cannot be read ({})", e.what()));
            }
        } else {
            // The first write of a show without a document stores the built-in palettes together
            // with the changes.
            palettes = Palette::builtInColorPalettes();
        }
        applyChanges(palettes, changes);
        Json data;
        try {
            data = PaletteJson::encode(PaletteDocument{PaletteCollection{std::move(palettes)}, writtenAt, updatedBy},
                                       DateForm::documentTimestamp);
        } catch (const EncodeError& e) {
            return DocumentDatabaseError::custom(errorDomain, 2, e.what());
        }
        transaction.setData(path, std::move(data));
        return Json::object();
    };

    // The store may be destroyed before the transaction completes. Its own bookkeeping is then
    // skipped, but the caller's callback still runs. Otherwise finishWrite goes first, so the
    // callback finds the collection and last error up to date.
    QPointer<PaletteStore> self(this);
    core_.database().runTransaction(
        std::move(body), [self, sequence, showId, done = std::move(done)](DocumentResult<Json> result) {
            if (self)
                self->finishWrite(sequence, showId, result.ok() ? std::nullopt : std::optional(result.error()));
            if (done)
                done(result.ok() ? std::nullopt : std::optional(saveFailedMessage(result.error())));
        });
}

// Settles one write. After a change of show its entry is gone from inFlight_, so the lists are
// left alone, though a failure is still reported.
void PaletteStore::finishWrite(std::uint64_t sequence, const std::string& showId,
                               const std::optional<DocumentDatabaseError>& error) {
    auto it = std::find_if(inFlight_.begin(), inFlight_.end(), [&](const Write& w) { return w.sequence == sequence; });
    const bool current = it != inFlight_.end() && currentShowId() == showId;

    if (!error) {
        if (current) {
            // The listener has seen this write already; without a live listener, keep the
            // changes in the stored list ourselves.
            if (!core_.isListening())
                applyChanges(stored_, it->changes);
            inFlight_.erase(it);
            recompute();
        }
        return;
    }

    if (current) {
        // Moved out before the erase, which invalidates the iterator; the changes are needed
        // below.
        Write failed = std::move(*it);
        inFlight_.erase(it);
        // Without a newer change the failed ones are simply dropped, and the recompute below
        // returns the collection to what is stored and still in flight.
        const bool newerChange =
            !pending_.empty() || std::any_of(inFlight_.begin(), inFlight_.end(),
                                             [&](const Write& w) { return w.sequence > failed.sequence; });
        if (newerChange) {
            // Keep the failed changes on screen and send them with the next write, unless a newer
            // change to the same palette replaced them.
            std::set<std::string> newerIds;
            auto collect = [&](const std::vector<Change>& changes) {
                for (const auto& c : changes)
                    newerIds.insert(c.paletteId());
            };
            // If write 4 with upserts of palettes A and B fails while write 5 upserts A, newerIds
            // holds A and only B is carried over.
            collect(pending_);
            for (const auto& w : inFlight_)
                if (w.sequence > failed.sequence)
                    collect(w.changes);
            std::vector<Change> carried;
            for (auto& c : failed.changes)
                if (!newerIds.contains(c.paletteId()))
                    carried.push_back(std::move(c));
            // Inserted at the front because they are older than the changes already pending, which
            // must be applied after them.
            pending_.insert(pending_.begin(), std::make_move_iterator(carried.begin()),
                            std::make_move_iterator(carried.end()));
            // When the newer change is already being written, nothing else would send the
            // carried changes: retry them, or the shown and stored palettes differ until the
            // next edit.
            if (!pending_.empty() && !core_.isFlushScheduled())
                core_.scheduleFlush(debounceSeconds);
        }
        recompute();
    }
    setLastError(saveFailedMessage(*error));
    paletteStoreLog().error(fmt::format("Save failed: {}", error->message));
}

// Layers run from oldest to newest. A write the listener has already delivered may be applied once
// more until it completes; repeating an upsert, rename or removal gives the same palette state.
void PaletteStore::recompute() {
    std::vector<Palette> palettes = stored_;
    for (const auto& write : inFlight_)
        applyChanges(palettes, write.changes);
    applyChanges(palettes, pending_);
    setCollection(std::move(palettes));
}

// The comparison covers each field, updatedAt included, so an identical snapshot emits no signal.
void PaletteStore::setCollection(std::vector<Palette> palettes) {
    if (collection_.palettes == palettes)
        return;
    collection_.palettes = std::move(palettes);
    emit collectionChanged();
}

// Gives the reason an edit cannot be accepted, or nothing when it can. The show is tested first,
// so that having none is not reported as still loading.
std::optional<std::string> PaletteStore::refusal() const {
    if (!currentShowId())
        return std::string(noShowMessage);
    if (!loaded_)
        return std::string(notLoadedMessage);
    return std::nullopt;
}

void PaletteStore::setLoaded(bool loaded) {
    if (loaded_ == loaded)
        return;
    loaded_ = loaded;
    // An edit refused while the palettes were loading is no failure once they are read.
    if (loaded && lastError_ == notLoadedMessage)
        clearLastError();
    emit loadedChanged();
}

// A read failure's text goes once the document reads again (a save's failure stays).
void PaletteStore::clearReadError() {
    // The remembered text is dropped in either case, but the visible error is cleared only if it
    // is still that text.
    if (const auto text = std::exchange(readError_, std::nullopt); text && lastError_ == text)
        clearLastError();
}

void PaletteStore::setLastError(std::string text) {
    if (lastError_ == text)
        return;
    lastError_ = std::move(text);
    emit lastErrorChanged();
}

}  // namespace velumbra
