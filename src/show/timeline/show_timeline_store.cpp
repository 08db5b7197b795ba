/*
 * Holds the current show's timeline, shows edits at once and saves them to the show's database
 * document. An edit changes a copy of `timeline_` and hands it to `persist`, or to
 * `persistDebounced` during a drag; `finishWrite` then settles the result or undoes it. Snapshots
 * arrive in `applySnapshot` and wait in `heldSnapshot_` while a write or a drag edit is pending.
 * Edits are refused until a show is attached and its timeline has been read. Readable snapshots
 * are also kept as a local file.
 */
#include "show/timeline/show_timeline_store.h"

#include "platform/document_value.h"
#include "platform/log.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QScopeGuard>
#include <QSaveFile>

#include <fmt/format.h>

#include <algorithm>

namespace velumbra {

namespace {

const Logger& showTimelineStoreLog() {
    static const Logger log("com.velumbra", "ShowTimelineStore");
    return log;
}

}  // namespace

// The core gets four methods of this object to call back: the document's path, the flush of a drag
// edit, the reset for a show and the handling of a snapshot.
ShowTimelineStore::ShowTimelineStore(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      core_(this, std::move(dependencies),
            PerShowStoreCore::Hooks::of(this, &ShowTimelineStore::timelineDocument,
                                        &ShowTimelineStore::flushDebouncedWrite, &ShowTimelineStore::resetForShow,
                                        &ShowTimelineStore::applySnapshot)) {}

ShowTimelineStore::~ShowTimelineStore() {
    // The last value of a drag is still written.
    core_.close();
}

// Used both when a snapshot is read and when a save is refused, so the two report the same text.
std::string ShowTimelineStore::newerVersionMessage(std::int64_t version) {
    return fmt::format("Timeline was authored by a newer app version (v{}).", version);
}

// A read failure's text goes once the document reads again (a save's failure stays).
void ShowTimelineStore::clearReadError() {
    // `readError_` is emptied even when `lastError_` holds another text by now, so an old read
    // failure cannot match and clear a later message.
    if (const auto text = std::exchange(readError_, std::nullopt); text && lastError_ == text)
        setLastError(std::nullopt);
}

// This setter and the three below compare first and signal only a real change, so callers can set
// the same value again without waking the views.
void ShowTimelineStore::setLastError(std::optional<std::string> text) {
    if (lastError_ == text)
        return;
    lastError_ = std::move(text);
    emit lastErrorChanged();
}

void ShowTimelineStore::setSelectedClipId(std::optional<QUuid> id) {
    if (selectedClipId_ == id)
        return;
    selectedClipId_ = id;
    emit selectedClipIdChanged();
}

void ShowTimelineStore::setSelectedTrackId(std::optional<QUuid> id) {
    if (selectedTrackId_ == id)
        return;
    selectedTrackId_ = id;
    emit selectedTrackIdChanged();
}

// The comparison covers every field down to the clips. A snapshot that repeats what is already
// shown, such as the echo of a finished save, therefore emits nothing.
void ShowTimelineStore::setTimeline(ShowTimeline timeline) {
    if (timeline_ == timeline)
        return;
    timeline_ = std::move(timeline);
    emit timelineChanged();
}

DocumentPath ShowTimelineStore::timelineDocument(const std::string& showId) {
    return CollectionPath::fromString("shows").document(showId).collection("timeline").document("master");
}

void ShowTimelineStore::bind(CurrentShowSource* source) {
    core_.follow(source, [this](const std::optional<std::string>& showId) { attach(showId); });
}

// `attachedOnce_` lets the first call through even when it brings no show, which would otherwise
// look like no change from the initial state.
void ShowTimelineStore::attach(const std::optional<std::string>& showId) {
    // A republished show (a rename) keeps the timeline, the listener and a pending drag edit,
    // so a playing runner keeps its clips.
    if (attachedOnce_ && showId == currentShowId())
        return;
    attachedOnce_ = true;
    core_.attach(showId);
}

// Leaves the store empty and not loaded, so edits are refused until the next good read. The write
// count can start again at 0 because `finishWrite` counts down only for writes of the current
// generation.
void ShowTimelineStore::resetForShow() {
    writesInFlight_ = 0;
    heldSnapshot_.reset();
    const bool wasLoaded = std::exchange(loaded_, false);
    newerSchemaVersion_.reset();
    // Copied before the reset to tell whether `setTimeline` emits by itself. The extra signal
    // below is for the case where it stayed silent, so listeners get one signal and not two.
    const ShowTimeline before = timeline_;
    setTimeline(ShowTimeline());
    // The views show the new show's timeline as loading, though both are empty.
    if (wasLoaded && before == timeline_)
        emit timelineChanged();
    setSelectedClipId(std::nullopt);
    setSelectedTrackId(std::nullopt);
}

// A failed read, whether a database error, bad data or a newer schema, leaves `timeline_` and
// `loaded_` as they were. Before the first good read this means that edits stay refused. A
// successful read sets `loaded_`, updates the kept file and then shows or holds the timeline.
void ShowTimelineStore::applySnapshot(const DocumentSnapshot* snapshot, const DocumentDatabaseError* error) {
    if (error) {
        readError_ = "Failed to load timeline: " + error->message;
        setLastError(readError_);
        return;
    }
    // The first read is news to the views even when it reads as the empty timeline shown.
    const bool firstRead = !loaded_;
    const ShowTimeline shown = timeline_;
    // Runs on every return below and so sees the final state. After a failed first read `loaded_`
    // is still false and nothing is announced.
    const auto announceRead = qScopeGuard([&] {
        if (!firstRead || !loaded_)
            return;
        // An edit refused while the timeline was loading is no failure once it is read.
        if (lastError_ == notLoadedMessage)
            setLastError(std::nullopt);
        // If the content differs from `shown`, `setTimeline` has already emitted, and a second
        // signal would be redundant.
        if (timeline_ == shown)
            emit timelineChanged();
    });
    // A missing document is a good read of an empty timeline: it marks the store loaded, so the
    // first edit of a new show can create the document.
    if (!snapshot || !snapshot->exists) {
        loaded_ = true;
        newerSchemaVersion_.reset();
        clearReadError();
        keepCopy(ShowTimeline());
        // Showing this now would wipe the pending edit from the views. Only the latest held
        // snapshot is kept, since it replaces any earlier one.
        if (writesInFlight_ > 0 || debouncedTimeline_) {
            heldSnapshot_ = ShowTimeline();
            return;
        }
        setTimeline(ShowTimeline());
        return;
    }
    ShowTimelineDocument document;
    try {
        document = TimelineJson::decodeDocument(snapshot->data, DateForm::documentTimestamp);
    } catch (const DecodeError& e) {
        readError_ = std::string("Failed to decode timeline: ") + e.what();
        setLastError(readError_);
        return;
    }
    // With the current version at 1, a stored 2 stops here. The timeline shown and the kept file
    // are left untouched.
    if (document.timeline.schemaVersion > ShowTimeline::currentSchemaVersion) {
        // Shown as a message only; saves stay refused so the newer document is not overwritten.
        newerSchemaVersion_ = document.timeline.schemaVersion;
        readError_ = newerVersionMessage(document.timeline.schemaVersion);
        setLastError(readError_);
        return;
    }
    loaded_ = true;
    newerSchemaVersion_.reset();
    clearReadError();
    // Done before the check for pending writes, so the file follows what was read from the
    // database even while the views show a newer edit.
    keepCopy(document.timeline);
    if (writesInFlight_ > 0 || debouncedTimeline_) {
        // Possibly the echo of an earlier write of ours; shown once our writes have landed.
        heldSnapshot_ = std::move(document.timeline);
        return;
    }
    // Anything still held is older than this snapshot, and `applyHeldSnapshot` below would put it
    // back on top.
    heldSnapshot_.reset();
    setTimeline(std::move(document.timeline));
    applyHeldSnapshot();
}

// Called after each finished write and each snapshot shown. It does two things: it shows a held
// snapshot once nothing is pending, and it drops a selection whose clip is gone. The second part
// also runs when nothing was held.
void ShowTimelineStore::applyHeldSnapshot() {
    if (heldSnapshot_ && writesInFlight_ == 0 && !debouncedTimeline_)
        setTimeline(*std::exchange(heldSnapshot_, std::nullopt));
    if (selectedClipId_) {
        const bool present = std::any_of(timeline_.tracks.begin(), timeline_.tracks.end(), [&](const TimelineTrack& t) {
            return std::any_of(t.clips.begin(), t.clips.end(),
                               [&](const TimelineClip& c) { return c.id == *selectedClipId_; });
        });
        if (!present)
            setSelectedClipId(std::nullopt);
    }
}

// Gives the reason a save is not allowed, or nothing when it is. The newer version is tested
// before `loaded_`, because such a document leaves a fresh store not loaded and the user should
// get the more exact message.
std::optional<std::string> ShowTimelineStore::refusal() const {
    if (!currentShowId())
        return std::string(noShowMessage);
    if (newerSchemaVersion_)
        return newerVersionMessage(*newerSchemaVersion_);
    if (!loaded_)
        return std::string(notLoadedMessage);
    return std::nullopt;
}

// An empty result means no file is kept, and both callers then do nothing. The id "show1" gives
// show1.json in `keptFolder_`, while "a/b" and ".x" give an empty path.
QString ShowTimelineStore::keptCopyFile(const std::string& showId) const {
    // A show id is a document id: never a path of its own.
    if (keptFolder_.isEmpty() || showId.empty() || showId.find('/') != std::string::npos || showId.starts_with('.'))
        return {};
    return QDir(keptFolder_).filePath(QString::fromStdString(showId) + QStringLiteral(".json"));
}

// Stores the bare timeline without the document's time and user, which is why `keptTimeline` reads
// it with `decodeTimeline`. Failures are only logged, since the database holds the real copy.
void ShowTimelineStore::keepCopy(const ShowTimeline& timeline) {
    const QString path = currentShowId() ? keptCopyFile(*currentShowId()) : QString();
    if (path.isEmpty())
        return;
    std::string text;
    try {
        text = documentDataText(TimelineJson::encode(timeline));
    } catch (const EncodeError& e) {
        showTimelineStoreLog().error(fmt::format("Could not keep the show's timeline: {}", e.what()));
        return;
    }
    QDir().mkpath(keptFolder_);
    // QSaveFile writes to a temporary file and replaces the old one in `commit`, so a write that
    // breaks off leaves the previous copy whole. If opening or writing fails, `commit` is not
    // reached and the old file stays.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(text)) < 0 || !file.commit())
        showTimelineStoreLog().error(
            fmt::format("Could not keep the show's timeline in {}: {}", path.toStdString(), file.errorString().toStdString()));
}

// Only reads and returns; the timeline shown and `loaded_` do not change, so a kept copy alone
// does not open the store for edits.
std::optional<ShowTimeline> ShowTimelineStore::keptTimeline(const std::string& showId) const {
    const QString path = keptCopyFile(showId);
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    // No file is the normal case for a show not read before, so it is not logged.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.readAll();
    const auto read = documentDataFromText(std::string_view(text.constData(), std::size_t(text.size())));
    try {
        // Text that is no object, a timeline that fails to decode and one with a newer schema all
        // end at the same log line below.
        if (read && read->is_object()) {
            ShowTimeline timeline = TimelineJson::decodeTimeline(*read);
            if (timeline.schemaVersion <= ShowTimeline::currentSchemaVersion)
                return timeline;
        }
    } catch (const DecodeError&) {
    }
    showTimelineStoreLog().error(fmt::format("The kept timeline in {} does not read; it is left out", path.toStdString()));
    return std::nullopt;
}

// Saves the whole timeline, not a difference. The order is: refuse if needed, drop the pending
// drag edit, show the new value, then write. `done` gets an empty value on success and otherwise
// the text of the refusal or failure.
void ShowTimelineStore::persist(ShowTimeline timeline, Done done) {
    if (auto why = refusal()) {
        setLastError(*why);
        if (done)
            done(std::move(why));
        return;
    }
    // A pending drag edit is already in the timeline shown, and so in every edit built from it;
    // written later it would undo this save (a drag's release, then a delete within 0.3 s).
    core_.cancelScheduledFlush();
    debouncedTimeline_.reset();
    const std::string showId = *currentShowId();
    // Taken before the new value is shown, because `finishWrite` needs it to undo a failed save.
    ShowTimeline previous = timeline_;
    setTimeline(timeline);

    const ShowTimelineDocument document{timeline, core_.wallClockNow(), core_.currentUserId()};
    Json data;
    try {
        data = TimelineJson::encode(document, DateForm::documentTimestamp);
    } catch (const EncodeError& e) {
        // Counted like a real write because `finishWrite` counts one down. With another save still
        // open the count goes 1, 2, 1; without this step it would fall to 0 and a held snapshot
        // would show too early.
        ++writesInFlight_;
        const auto error = DocumentDatabaseError::make(DocumentDatabaseErrorCode::invalidArgument, e.what());
        finishWrite(core_.generation(), timeline, previous, error);
        if (done)
            done(saveFailedMessage(error));
        return;
    }
    // The answer may come after the store is destroyed. The pointer is then null and `finishWrite`
    // is skipped, but `done` still runs.
    QPointer<ShowTimelineStore> self(this);
    // Captured now so that an answer arriving after a change of show can be told apart from one
    // for the current show.
    const std::uint64_t generation = core_.generation();
    // Raised before the call, so the count is right even if the answer comes before `setData`
    // returns.
    ++writesInFlight_;
    core_.database().setData(timelineDocument(showId), std::move(data),
                             [self, generation, timeline = std::move(timeline), previous = std::move(previous),
                              done = std::move(done)](const std::optional<DocumentDatabaseError>& error) {
                                 if (self)
                                     self->finishWrite(generation, timeline, previous, error);
                                 if (done)
                                     done(error ? std::optional(saveFailedMessage(*error)) : std::nullopt);
                             });
}

// Settles one write. The count, the undo and the held snapshot belong to the current show, so a
// write of an earlier generation leaves them alone; its error is still reported.
void ShowTimelineStore::finishWrite(std::uint64_t generation, const ShowTimeline& written, const ShowTimeline& previous,
                                    const std::optional<DocumentDatabaseError>& error) {
    const bool current = generation == core_.generation();
    if (current && writesInFlight_ > 0)
        --writesInFlight_;
    if (error) {
        // Only undo what nobody has changed since.
        if (current && timeline_ == written)
            setTimeline(previous);
        setLastError(saveFailedMessage(*error));
        showTimelineStoreLog().error(fmt::format("Save failed: {}", error->message));
    }
    if (current)
        applyHeldSnapshot();
}

// For edits that arrive in quick succession. Each call shows its value at once and replaces the
// pending one, so several drag steps before a flush cost a single write.
void ShowTimelineStore::persistDebounced(ShowTimeline timeline) {
    if (!currentShowId())
        return;
    if (auto why = refusal()) {
        setLastError(std::move(*why));
        return;
    }
    setTimeline(timeline);
    // While this is set, `applySnapshot` holds incoming timelines back, so a snapshot does not
    // make a dragged clip jump.
    debouncedTimeline_ = std::move(timeline);
    core_.scheduleFlush(debounceSeconds);
}

void ShowTimelineStore::flushDebouncedWrite() {
    // Emptied before saving, so a second flush finds nothing to write. No `Done` is passed on, so
    // a failure shows up in `lastError_` alone.
    if (auto pending = std::exchange(debouncedTimeline_, std::nullopt))
        persist(std::move(*pending));
}

// The id is made here and not by the database. `done` therefore receives it even when the save is
// refused or fails, and the caller has to check the error before using it.
void ShowTimelineStore::addTrack(std::optional<std::string> name, std::vector<std::string> fixtureIds,
                                 AddTrackDone done) {
    ShowTimeline next = timeline_;
    TimelineTrack track;
    track.id = QUuid::createUuid();
    // Numbered by the length of the list: with two tracks present the default name is "Track 3".
    track.name = name ? std::move(*name) : fmt::format("Track {}", next.tracks.size() + 1);
    track.fixtureIds = std::move(fixtureIds);
    const QUuid id = track.id;
    next.tracks.push_back(std::move(track));
    persist(std::move(next), [id, done = std::move(done)](std::optional<std::string> error) {
        if (done)
            done(id, std::move(error));
    });
}

void ShowTimelineStore::addTrack(std::optional<std::string> name, std::vector<std::string> fixtureIds, Done done) {
    addTrack(std::move(name), std::move(fixtureIds),
             AddTrackDone([done = std::move(done)](const QUuid&, std::optional<std::string> error) { done(std::move(error)); }));
}

namespace {
// Runs `change` on a copy's track and saves it; an unknown track writes nothing.
template <typename Change>
void editTrack(ShowTimelineStore& store, const ShowTimeline& current, const QUuid& trackId, Change change,
               ShowTimelineStore::Done done) {
    // Works on a copy, so `timeline_` still holds the old value when `persist` saves it for an
    // undo.
    ShowTimeline next = current;
    TimelineTrack* track = next.track(trackId);
    if (!track) {
        if (done)
            done(std::nullopt);
        return;
    }
    // `change` also gets the whole timeline, because `addClip` has to lengthen it. It runs before
    // this function returns, so the callers' lambdas may capture their arguments by reference and
    // move from them.
    change(*track, next);
    store.persist(std::move(next), std::move(done));
}
}  // namespace

void ShowTimelineStore::setTrackFixtures(const QUuid& trackId, std::vector<std::string> fixtureIds, Done done) {
    editTrack(*this, timeline_, trackId, [&](TimelineTrack& t, ShowTimeline&) { t.fixtureIds = std::move(fixtureIds); },
              std::move(done));
}

void ShowTimelineStore::renameTrack(const QUuid& trackId, std::string name, Done done) {
    editTrack(*this, timeline_, trackId, [&](TimelineTrack& t, ShowTimeline&) { t.name = std::move(name); },
              std::move(done));
}

void ShowTimelineStore::setTrackMuted(const QUuid& trackId, bool muted, Done done) {
    editTrack(*this, timeline_, trackId, [&](TimelineTrack& t, ShowTimeline&) { t.isMuted = muted; }, std::move(done));
}

void ShowTimelineStore::addClip(const QUuid& trackId, TimelineClip clip, Done done) {
    editTrack(*this, timeline_, trackId,
              [&](TimelineTrack& t, ShowTimeline& next) {
                  // Read before the clip is moved away on the next line. A 60000 ms timeline given
                  // a clip at 58000 with length 5000 grows to 63000; a shorter clip leaves the
                  // length alone.
                  next.durationMs = std::max(next.durationMs, clip.endMs());
                  t.clips.push_back(std::move(clip));
              },
              std::move(done));
}

void ShowTimelineStore::removeTrack(const QUuid& trackId, Done done) {
    ShowTimeline next = timeline_;
    // An unknown id removes nothing, yet the unchanged timeline is still saved, unlike in
    // `editTrack`.
    std::erase_if(next.tracks, [&](const TimelineTrack& t) { return t.id == trackId; });
    persist(std::move(next), std::move(done));
}

// Changes only the fields set in `change`; the others keep their values. The search stops at the
// first clip with this id.
void ShowTimelineStore::updateClip(const QUuid& clipId, ClipChange change, bool debounced, Done done) {
    ShowTimeline next = timeline_;
    bool found = false;
    for (auto& track : next.tracks) {
        for (auto& clip : track.clips) {
            if (clip.id != clipId)
                continue;
            // The fields are assigned directly and bypass the clip's constructor, so the same
            // limits are applied here: a dragged start of -40 becomes 0 and a length of 0 becomes
            // 1.
            constexpr std::int64_t most = TimelineClip::maxTimeMs;
            if (change.startMs)
                clip.startMs = std::clamp<std::int64_t>(*change.startMs, 0, most);
            if (change.durationMs)
                clip.durationMs = std::clamp<std::int64_t>(*change.durationMs, 1, most);
            if (change.fadeInMs)
                clip.fadeInMs = std::clamp<std::int64_t>(*change.fadeInMs, 0, most);
            if (change.fadeOutMs)
                clip.fadeOutMs = std::clamp<std::int64_t>(*change.fadeOutMs, 0, most);
            // Needs the new start and length together, so it follows both changes. Moving a 4000
            // ms clip to 59000 stretches a 60000 ms timeline to 63000, and moving it back does not
            // shrink it.
            next.durationMs = std::max(next.durationMs, clip.endMs());
            found = true;
            break;
        }
        if (found)
            break;
    }
    if (debounced) {
        // Replies before the write; only a refusal is known now.
        auto why = refusal();
        // An empty reply to `done` on this path means the edit was accepted, not that it was
        // saved.
        persistDebounced(std::move(next));
        if (done)
            done(std::move(why));
    } else {
        persist(std::move(next), std::move(done));
    }
}

void ShowTimelineStore::removeClip(const QUuid& clipId, Done done) {
    ShowTimeline next = timeline_;
    // Looks through every track, since the caller passes no track id.
    for (auto& track : next.tracks)
        std::erase_if(track.clips, [&](const TimelineClip& c) { return c.id == clipId; });
    // Cleared before the timeline changes, so listeners do not see the clip vanish while it is
    // still selected.
    if (selectedClipId_ == clipId)
        setSelectedClipId(std::nullopt);
    persist(std::move(next), std::move(done));
}

}  // namespace velumbra
