#pragma once
// The current show's MIDI mappings, kept in step with the show's one mapping document
// (shows/<showId>/midi/mappings): a live listener replaces the list with every report, and
// each edit shows at once and writes the whole list back. Answers which mapping an incoming
// event triggers. Follows a CurrentShowSource; main thread only.
//
// Edits are refused (lastError) until the show's document has been read: the list is empty
// until then, and writing it would erase the stored mappings. That refusal goes once it is read. Re-publishing the same show
// keeps the listener and the list. While this store's own writes are pending, reports (their
// echoes among them) are held back, so an older echo never undoes a newer edit; the newest one
// is applied once the last write has finished. A failed write restores the list from before
// the edit only while the list is still the one that write installed.

#include "inputs/midi_event.h"
#include "inputs/midi_mapping.h"
#include "platform/auth_client.h"
#include "platform/document_database.h"
#include "platform/listener_lifecycle.h"
#include "platform/log.h"
#include "platform/store_write_done.h"

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velumbra {

class CurrentShowSource;

class MIDIMappingStore : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        std::shared_ptr<DocumentDatabase> database;  // DocumentDatabase::shared() when empty
        std::shared_ptr<AuthClient> auth;            // AuthClient::shared() when empty
        std::function<Timestamp()> wallClock;        // Timestamp::now when empty
    };

    static constexpr const char* noShowMessage = "No active show \u2014 mappings won't sync";
    static constexpr const char* notLoadedMessage = "MIDI mappings haven't loaded yet \u2014 the change was not saved";
    static std::string saveFailedMessage(const std::string& failure) { return "Failed to save mappings: " + failure; }
    static constexpr const char* loadFailedPrefix = "Failed to load MIDI mappings: ";
    static constexpr const char* decodeFailedPrefix = "Failed to decode mappings: ";
    // An edit whose write had not answered when the store went (a quit).
    static constexpr const char* quitBeforeSavedMessage =
        "Velumbra quit before the MIDI mappings were saved: the change may not have been kept";
    // Whether the text is one a failed read of the show's document sets.
    static bool isReadFailureMessage(const std::string& text);

    explicit MIDIMappingStore(Dependencies dependencies = {}, QObject* parent = nullptr);
    ~MIDIMappingStore() override;

    const std::vector<MIDIMapping>& mappings() const { return mappings_; }
    // Stands while its cause does: a failed save until a save gets through, a failed read until
    // a report reads or another show is followed, no show until one is.
    const std::optional<std::string>& lastError() const { return lastError_; }
    const std::optional<std::string>& currentShowId() const { return currentShowId_; }
    // Whether the current show's document has been read (edits are accepted only then);
    // loadedChanged when that changes.
    bool hasLoaded() const { return loaded_; }
    // Edits would be refused as still loading: a show is followed whose mappings are not read.
    bool isLoading() const { return currentShowId_ && !loaded_; }
    // The show's document could not be read (it does not decode, or the listener was refused):
    // lastError() says why. Edits stay refused; a later report that reads clears it.
    bool readFailed() const { return isLoading() && readFailure_; }
    // The text an edit made now would be refused with (no show, a failed read, still loading);
    // none when it would be written. What captures a mapping (a learn, a bind) asks first.
    std::optional<std::string> editRefusal() const;
    // Runs `action` at once unless the mappings are loading (or earlier actions still wait);
    // else once they are read, or no show is followed any more, in the order asked. What acts
    // on a mapping waits so, as resolved against the empty list it would find none. Nothing
    // waits on a read that failed: those actions are dropped with the store's error, as are
    // the ones past maxActionsAwaitingLoad while the read is outstanding.
    void whenLoaded(std::function<void()> action);
    bool hasActionsAwaitingLoad() const { return !awaitingLoad_.empty(); }
    static constexpr std::size_t maxActionsAwaitingLoad = 256;

    // Follows the source's current show (replacing an earlier source) and attaches now.
    void observeCurrentShow(CurrentShowSource* source);
    // The show's mappings listener joins the lifecycle of the show's other listeners.
    void setListenerLifecycle(std::weak_ptr<ListenerLifecycle> lifecycle);

    // The mapping the event triggers for a source of `model`; notes are looked up in `bank`.
    std::optional<MIDIMapping> resolveMapping(const MIDIEvent& event, MIDIDeviceModel model,
                                              std::optional<std::int64_t> bank) const;
    // The mapping indexed under exactly that trigger.
    std::optional<MIDIMapping> mappingForTrigger(const MIDITrigger& trigger) const;

    // Edits: applied at once, then the whole list is written. `done` runs on the main thread
    // when the write has finished, or at once when nothing is written, with the text the edit
    // set in lastError() (none on success).
    using Done = StoreWriteDone;
    // Replaces the mapping with the same id in place, else drops the mappings on the same
    // trigger and appends it; stamps updatedAt.
    void upsert(MIDIMapping mapping, Done done = {});
    void removeMapping(const QUuid& id, Done done = {});
    void clearAll(Done done = {});
    void saveMappings(std::vector<MIDIMapping> mappings, Done done = {});
    // The owner is going (a quit): whoever waits for a write not answered yet hears at once,
    // with quitBeforeSavedMessage; the database's later answer goes to nobody. The store's end
    // does the same for what is left.
    void answerWritesAtQuit();

    // shows/<showId>/midi/mappings
    static DocumentPath documentPath(const std::string& showId);

Q_SIGNALS:
    void mappingsChanged();
    void lastErrorChanged();
    void loadedChanged();

private:
    struct LookupKey {
        std::string deviceModel;
        std::optional<std::int64_t> bank;
        MIDITrigger::TriggerKey key;
        bool operator==(const LookupKey&) const = default;
    };
    struct LookupKeyHash {
        std::size_t operator()(const LookupKey& k) const noexcept;
    };

    void follow(const std::optional<std::string>& showId);
    void attach(const std::optional<std::string>& showId);
    void listen(const std::string& showId);
    void applySnapshot(const DocumentSnapshot* snapshot, const DocumentDatabaseError* error);
    void finishWrite(std::uint64_t generation);
    void writeSucceeded(std::uint64_t generation);
    void setMappings(std::vector<MIDIMapping> mappings);
    void rebuildLookup();
    void setLastError(std::string text);
    void setLoaded(bool loaded);
    void runAwaitingLoad();
    void setReadFailed(std::string text);

    Logger log_{"com.velumbra", "MIDIMappingStore"};
    Dependencies deps_;
    std::vector<MIDIMapping> mappings_;
    std::optional<std::string> lastError_;
    ListenerRegistration listener_;
    ListenerMembership membership_{ListenerLifecycle::midiMappingListener};
    std::optional<std::string> currentShowId_;
    bool loaded_ = false;
    std::optional<std::string> readFailure_;
    bool overflowLogged_ = false;
    std::uint64_t attachGeneration_ = 0;
    int inFlight_ = 0;                         // this show's writes awaiting completion
    std::optional<DocumentSnapshot> skipped_;  // newest report held back while writes were pending
    QMetaObject::Connection showConnection_;
    std::unordered_map<LookupKey, MIDIMapping, LookupKeyHash> lookup_;
    std::vector<std::function<void()>> awaitingLoad_;
    // The callers of writes not answered yet: a store that goes first (a quit) answers them.
    std::map<std::uint64_t, Done> unanswered_;
    std::uint64_t lastWrite_ = 0;
};

}  // namespace velumbra
