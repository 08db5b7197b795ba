/*
 * Keeps the mappings of the current show in step with its stored document, finds the mapping a
 * MIDI event runs, and saves edits. A change of show attaches a listener, whose reports are
 * decoded into one list with a lookup table built from it. An edit shows at once, is written as a
 * whole document and is taken back if the write fails; reports that come meanwhile are held. A
 * generation number, raised with each attach, marks late answers for an earlier show. Actions
 * played before the mappings are read wait in a queue.
 */
#include "inputs/midi_mapping_store.h"

#include "show/scenes/current_show_source.h"

#include <QPointer>

#include <fmt/format.h>

#include <algorithm>

namespace velumbra {

std::size_t MIDIMappingStore::LookupKeyHash::operator()(const LookupKey& k) const noexcept {
    std::size_t h = std::hash<std::string>{}(k.deviceModel);
    h = h * 31 + (k.bank ? std::hash<std::int64_t>{}(*k.bank) + 1 : 0);
    return h * 31 + std::hash<MIDITrigger::TriggerKey>{}(k.key);
}

// Dependencies handed in are kept and only the empty ones are filled. Nothing is listened to until
// a show is followed.
MIDIMappingStore::MIDIMappingStore(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {
    if (!deps_.database)
        deps_.database = DocumentDatabase::shared();
    if (!deps_.auth)
        deps_.auth = AuthClient::shared();
    if (!deps_.wallClock)
        deps_.wallClock = [] { return Timestamp::now(); };
}

MIDIMappingStore::~MIDIMappingStore() {
    // The listener goes first, so that no report reaches the store while the waiting callers run
    // their callbacks below.
    listener_.remove();
    answerWritesAtQuit();
}

// The map is swapped out before the loop, so a callback that comes back into the store cannot
// disturb the iteration, and each caller is answered once.
void MIDIMappingStore::answerWritesAtQuit() {
    // Nobody hears the database's answer now: each caller is told at once rather than never.
    for (auto& [write, done] : std::exchange(unanswered_, {}))
        if (done)
            done(std::string(quitBeforeSavedMessage));
}

bool MIDIMappingStore::isReadFailureMessage(const std::string& text) {
    return text.starts_with(loadFailedPrefix) || text.starts_with(decodeFailedPrefix);
}

// Asks in the same order as saveMappings, so a caller can learn beforehand what an edit would be
// told. The failed read comes before the loading test because an undecodable document leaves
// loaded_ false too.
std::optional<std::string> MIDIMappingStore::editRefusal() const {
    if (!currentShowId_)
        return std::string(noShowMessage);
    if (readFailed())
        return *readFailure_;
    if (!loaded_)
        return std::string(notLoadedMessage);
    return std::nullopt;
}

DocumentPath MIDIMappingStore::documentPath(const std::string& showId) {
    return CollectionPath::fromString("shows").document(showId).collection("midi").document("mappings");
}

// A null source ends the following but leaves the show attached last, with its listener and list,
// in place.
void MIDIMappingStore::observeCurrentShow(CurrentShowSource* source) {
    QObject::disconnect(showConnection_);
    if (!source)
        return;
    showConnection_ = source->follow(this, [this](const std::optional<std::string>& showId) { follow(showId); });
}

void MIDIMappingStore::follow(const std::optional<std::string>& showId) {
    // The same show again (a rename) keeps its listener and list; re-attaching would empty the
    // list until the next report.
    if (showId == currentShowId_ && (!showId || listener_.isActive()))
        return;
    attach(showId);
}

void MIDIMappingStore::attach(const std::optional<std::string>& showId) {
    listener_.remove();
    listener_ = {};
    // Raised before any signal below, so callbacks still under way for the last show, from its
    // listener or its writes, find another number and leave this show's list alone.
    ++attachGeneration_;
    currentShowId_ = showId;
    // The last show's failed read, or the want of a show, is no cause any more.
    if (lastError_ && (lastError_ == readFailure_ || (showId && lastError_ == noShowMessage))) {
        lastError_.reset();
        emit lastErrorChanged();
    }
    // Cleared only now, because the comparison above needs the old text.
    readFailure_.reset();
    overflowLogged_ = false;
    // loaded_ falls before the list empties, so a slot on mappingsChanged does not take the empty
    // list for a show that was read and has no mappings.
    setLoaded(false);
    inFlight_ = 0;  // earlier writes still report, but no longer shape this show's list
    skipped_.reset();
    setMappings({});
    membership_.left();
    if (!showId) {
        runAwaitingLoad();
        return;
    }
    listen(*showId);
}

void MIDIMappingStore::setListenerLifecycle(std::weak_ptr<ListenerLifecycle> lifecycle) {
    membership_.setLifecycle(std::move(lifecycle));
    if (currentShowId_ && listener_.isActive())
        listen(*currentShowId_);
}

// Registered again by the lifecycle after it ended: the same show, whose next report replaces
// the list.
void MIDIMappingStore::listen(const std::string& showId) {
    QPointer<MIDIMappingStore> self(this);
    const std::uint64_t generation = attachGeneration_;
    listener_.remove();
    membership_.attached([self, generation] {
        if (self && self->attachGeneration_ == generation && self->currentShowId_)
            self->listen(*self->currentShowId_);
    });
    // The callback must compare its own token, which exists only once addDocumentListener returns,
    // so it reads it from a shared holder filled in afterwards. The generation alone would not do:
    // listening again to the same show keeps the generation but replaces the listener.
    auto registration = std::make_shared<ListenerRegistration>();
    *registration = deps_.database->addDocumentListener(
        documentPath(showId),
        [self, generation, registration](const DocumentSnapshot* snapshot, const DocumentDatabaseError* error) {
            if (!self || self->attachGeneration_ != generation || self->listener_.token() != registration->token())
                return;
            // Told before the report is applied, because applying it can run waiting actions, and
            // one of those may end the store.
            self->membership_.heard(error);
            self->applySnapshot(snapshot, error);
        });
    listener_ = *registration;
}

void MIDIMappingStore::applySnapshot(const DocumentSnapshot* snapshot, const DocumentDatabaseError* error) {
    if (error) {
        // The cloud not reached for now: the listener stays and delivers once it is, so the
        // mappings are still loading (or stand as last read), not failed.
        if (error->code == DocumentDatabaseErrorCode::unavailable) {
            log_.info(fmt::format("MIDI mapping listener waits for the cloud: {}", error->message));
            return;
        }
        setReadFailed(loadFailedPrefix + error->message);
        return;
    }
    // A report that comes during a write may lack the edit already shown. Only the latest is kept,
    // and finishWrite applies it when the last open write is answered.
    if (inFlight_ > 0) {
        if (snapshot)
            skipped_ = *snapshot;
        return;
    }
    // A show without the document simply has no mappings yet; that counts as a successful read and
    // allows edits.
    if (!snapshot || !snapshot->exists) {
        setMappings({});
        setLoaded(true);
        return;
    }
    try {
        auto document = decodeMIDIMappingsDocument(snapshot->data);
        // Decoding has finished by now, so a failure there leaves the list as it was. The list
        // goes in before setLoaded, which runs the waiting actions, and these need the new
        // mappings.
        setMappings(std::move(document.mappings));
        setLoaded(true);
    } catch (const DecodeError& e) {
        // The stored document stays unread, so edits stay refused rather than overwrite it.
        setLoaded(false);
        setReadFailed(decodeFailedPrefix + std::string(e.what()));
    }
}

std::optional<MIDIMapping> MIDIMappingStore::resolveMapping(const MIDIEvent& event, MIDIDeviceModel model,
                                                            std::optional<std::int64_t> bank) const {
    using Key = MIDITrigger::TriggerKey;
    const std::string modelText = midiDeviceModelRawValue(model);
    auto find = [&](std::optional<std::int64_t> b, const Key& key) -> std::optional<MIDIMapping> {
        auto it = lookup_.find(LookupKey{modelText, b, key});
        if (it == lookup_.end())
            return std::nullopt;
        return it->second;
    };
    if (const auto* cc = event.as<MIDIEvent::ControlChange>())
        return find(std::nullopt, Key::controlChange(cc->channel, cc->controller));
    if (const auto* pc = event.as<MIDIEvent::ProgramChange>()) {
        if (bank)
            if (auto hit = find(bank, Key::programChange(pc->channel, pc->program)))
                return hit;
        return find(std::nullopt, Key::programChange(pc->channel, pc->program));
    }

    // What is left must be a note on or a note off; another event type needs its own branch above.
    // Notes are scanned rather than looked up, because they match without regard to the channel,
    // and another model's mapping can serve.
    const int note = event.as<MIDIEvent::NoteOn>() ? event.as<MIDIEvent::NoteOn>()->note
                                                   : event.as<MIDIEvent::NoteOff>()->note;
    std::vector<const MIDIMapping*> noteMatches;
    for (const auto& m : mappings_)
        if (m.trigger.key.kind == Key::Kind::note && m.trigger.key.number == note)
            noteMatches.push_back(&m);
    auto first = [&](auto&& predicate) -> std::optional<MIDIMapping> {
        for (const MIDIMapping* m : noteMatches)
            if (predicate(*m))
                return *m;
        return std::nullopt;
    };
    auto ofModel = [&](const MIDIMapping& m) { return m.trigger.deviceModel == modelText; };
    // The event's own model counts for more than the bank. With bank 1 the order is this model in
    // bank 1, this model without a bank, any model in bank 1, and last any model without a bank;
    // within a step the first in the list wins.
    if (bank) {
        if (auto hit = first([&](const MIDIMapping& m) { return ofModel(m) && m.trigger.bank == bank; }))
            return hit;
        if (auto hit = first([&](const MIDIMapping& m) { return ofModel(m) && !m.trigger.bank; }))
            return hit;
        if (auto hit = first([&](const MIDIMapping& m) { return m.trigger.bank == bank; }))
            return hit;
    }
    if (auto hit = first([&](const MIDIMapping& m) { return ofModel(m) && !m.trigger.bank; }))
        return hit;
    return first([&](const MIDIMapping& m) { return !m.trigger.bank; });
}

// Exact match on model, bank, channel and number, with none of resolveMapping's fallbacks.
std::optional<MIDIMapping> MIDIMappingStore::mappingForTrigger(const MIDITrigger& trigger) const {
    auto it = lookup_.find(LookupKey{trigger.deviceModel, trigger.bank, trigger.key});
    if (it == lookup_.end())
        return std::nullopt;
    return it->second;
}

void MIDIMappingStore::upsert(MIDIMapping mapping, Done done) {
    mapping.updatedAt = deps_.wallClock();
    std::vector<MIDIMapping> list = mappings_;
    // A known id is replaced where it stands, which keeps its rank among note matches. A new id
    // first displaces any mapping with the same trigger, then goes to the end.
    auto same = std::find_if(list.begin(), list.end(), [&](const MIDIMapping& m) { return m.id == mapping.id; });
    if (same != list.end()) {
        *same = std::move(mapping);
    } else {
        std::erase_if(list, [&](const MIDIMapping& m) { return m.trigger == mapping.trigger; });
        list.push_back(std::move(mapping));
    }
    saveMappings(std::move(list), std::move(done));
}

void MIDIMappingStore::removeMapping(const QUuid& id, Done done) {
    std::vector<MIDIMapping> list = mappings_;
    // An id not in the list removes nothing, yet the unchanged list still goes to saveMappings.
    std::erase_if(list, [&](const MIDIMapping& m) { return m.id == id; });
    saveMappings(std::move(list), std::move(done));
}

void MIDIMappingStore::clearAll(Done done) {
    saveMappings({}, std::move(done));
}

void MIDIMappingStore::saveMappings(std::vector<MIDIMapping> list, Done done) {
    // Holds done by reference, so it serves only the paths that end before done is moved into
    // unanswered_.
    auto finish = [&done](std::optional<std::string> error) {
        if (done)
            done(std::move(error));
    };
    if (!currentShowId_) {
        setLastError(noShowMessage);
        return finish(std::string(noShowMessage));
    }
    if (readFailed()) {
        // The read's failure stays what the store shows: it is why the edit cannot be kept.
        return finish(*readFailure_);
    }
    if (!loaded_) {
        setLastError(notLoadedMessage);
        return finish(std::string(notLoadedMessage));
    }

    std::vector<MIDIMapping> previous = mappings_;
    setMappings(list);

    MIDIMappingsDocument document{list, deps_.wallClock(), std::nullopt};
    if (auto user = deps_.auth->currentUser())
        document.updatedBy = user->uid;

    const std::string showId = *currentShowId_;
    const std::uint64_t generation = attachGeneration_;
    QPointer<MIDIMappingStore> self(this);
    auto failed = [self, generation, list, previous = std::move(previous)](const std::string& message) {
        if (!self)
            return;
        // A later edit or report is never undone by this failure, nor is another show's list.
        if (self->attachGeneration_ == generation && self->mappings_ == list)
            self->setMappings(previous);
        self->setLastError(saveFailedMessage(message));
        self->log_.error(fmt::format("Save failed: {}", message));
    };

    // Encoded before the write is counted, so a failure here leaves no open write behind to hold
    // reports back.
    Json data;
    try {
        data = encodeMIDIMappingsDocument(document);
    } catch (const EncodeError& e) {
        failed(e.what());
        return finish(saveFailedMessage(e.what()));
    }
    // Counted and registered before setData is called, so the answer finds both in place however
    // soon it comes, and the destructor can answer the caller if the store goes first.
    ++inFlight_;
    const std::uint64_t write = ++lastWrite_;
    if (done)
        unanswered_[write] = std::move(done);
    deps_.database->setData(documentPath(showId), std::move(data),
                            [self, generation, write, failed = std::move(failed)](
                                const std::optional<DocumentDatabaseError>& error) {
                                if (error)
                                    failed(error->message);
                                if (!self)
                                    return;  // answered as the store went
                                if (!error)
                                    self->writeSucceeded(generation);
                                // A failed edit has been dealt with by now, so a held report
                                // applied here has the last word on the list.
                                self->finishWrite(generation);
                                auto waiting = self->unanswered_.extract(write);
                                if (!waiting.empty() && waiting.mapped())
                                    waiting.mapped()(error ? std::optional(saveFailedMessage(error->message)) : std::nullopt);
                            });
}

// The show's mappings as they stand are stored: an earlier failure to save them, or a refusal,
// no longer holds. A read failure stays until a report reads.
void MIDIMappingStore::writeSucceeded(std::uint64_t generation) {
    if (generation != attachGeneration_ || !lastError_ || lastError_ == readFailure_)
        return;
    lastError_.reset();
    emit lastErrorChanged();
}

void MIDIMappingStore::finishWrite(std::uint64_t generation) {
    if (generation != attachGeneration_)
        return;
    // With two writes open and a report held, the first answer lowers the count to 1 and the
    // report stays held; the second lowers it to 0 and lets it through.
    inFlight_ = std::max(0, inFlight_ - 1);
    if (inFlight_ > 0 || !skipped_)
        return;
    DocumentSnapshot snapshot = std::move(*skipped_);
    skipped_.reset();
    applySnapshot(&snapshot, nullptr);
}

void MIDIMappingStore::setMappings(std::vector<MIDIMapping> mappings) {
    if (mappings == mappings_)
        return;
    mappings_ = std::move(mappings);
    // The lookup is rebuilt before the signal, so a slot that resolves an event sees both in step.
    rebuildLookup();
    emit mappingsChanged();
}

void MIDIMappingStore::rebuildLookup() {
    lookup_.clear();
    // When two mappings share model, bank and key, the later one in the list wins.
    for (const auto& m : mappings_)
        lookup_.insert_or_assign(LookupKey{m.trigger.deviceModel, m.trigger.bank, m.trigger.key}, m);
}

void MIDIMappingStore::setLoaded(bool loaded) {
    // Done before the early return below: a listener error can leave loaded_ true, and the next
    // good report must still clear that failure.
    if (loaded) {
        overflowLogged_ = false;
        // A read that failed before is no failure once the document reads.
        if (auto failure = std::exchange(readFailure_, std::nullopt); failure && lastError_ == failure) {
            lastError_.reset();
            emit lastErrorChanged();
        }
    }
    if (loaded_ == loaded)
        return;
    loaded_ = loaded;
    // An edit refused while the mappings were loading is no failure once they are read.
    if (loaded && lastError_ == notLoadedMessage) {
        lastError_.reset();
        emit lastErrorChanged();
    }
    emit loadedChanged();
    if (loaded)
        runAwaitingLoad();
}

void MIDIMappingStore::whenLoaded(std::function<void()> action) {
    // A queue that is not empty makes even a loaded store line the action up, so one that arrives
    // while others are being run does not overtake them.
    if (!isLoading() && awaitingLoad_.empty())
        return action();
    if (readFailed()) {
        log_.warning(fmt::format("A MIDI action is dropped: {}", lastError_.value_or(std::string())));
        return;
    }
    if (awaitingLoad_.size() >= maxActionsAwaitingLoad) {
        // Played on while the read is outstanding: the earliest keep their order, the rest go.
        if (!std::exchange(overflowLogged_, true))
            log_.warning(fmt::format("MIDI actions are dropped: {} already wait for the show's mappings",
                                     awaitingLoad_.size()));
        return;
    }
    awaitingLoad_.push_back(std::move(action));
}

void MIDIMappingStore::setReadFailed(std::string text) {
    // The same text goes into both fields; setLoaded and attach compare them to tell whether the
    // error shown is still this one.
    readFailure_ = text;
    setLastError(std::move(text));
    // Only a read that comes later would run them, at some moment the player did not choose.
    if (readFailed() && !awaitingLoad_.empty()) {
        log_.warning(fmt::format("{} waiting MIDI action(s) dropped: {}", awaitingLoad_.size(), *lastError_));
        awaitingLoad_.clear();
    }
}

void MIDIMappingStore::runAwaitingLoad() {
    QPointer<MIDIMappingStore> self(this);
    // An action may end the store or start another show's load; the rest then wait on.
    while (self && !isLoading() && !awaitingLoad_.empty()) {
        // Taken off the queue before it runs, so an action that leads back here is not run twice.
        auto action = std::move(awaitingLoad_.front());
        awaitingLoad_.erase(awaitingLoad_.begin());
        action();
    }
}

void MIDIMappingStore::setLastError(std::string text) {
    if (lastError_ == text)
        return;
    lastError_ = std::move(text);
    emit lastErrorChanged();
}

}  // namespace velumbra
