#pragma once
// The current show's timeline, kept in step with its document shows/<id>/timeline/master.
// A live listener brings in the stored timeline; every edit shows at once and writes the whole
// document (a set, never a merge), immediately or 0.3 s after the last of a burst of drag edits.
//
// The store never writes over a document it has not read: saves are refused until the first
// snapshot of the show has been applied, and while the stored document is of a newer schema
// than this program reads. A republished show with the same id (a rename) keeps the timeline,
// the selection and any pending write; on a real switch a pending delayed write still goes to
// the show it was made on. Snapshots that arrive while this store's own writes are under way
// (or a drag edit is pending) are held until those writes have landed, so the echo of an
// earlier write never undoes a later edit. Main thread only.

#include "platform/store_write_done.h"
#include "show/scenes/per_show_store_core.h"
#include "show/timeline/show_timeline.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

class CurrentShowSource;

class ShowTimelineStore : public QObject {
    Q_OBJECT

public:
    static constexpr double debounceSeconds = 0.3;

    using Dependencies = PerShowStoreDependencies;

    explicit ShowTimelineStore(Dependencies dependencies = {}, QObject* parent = nullptr);
    ~ShowTimelineStore() override;

    const ShowTimeline& timeline() const { return timeline_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    void setLastError(std::optional<std::string> text);
    const std::optional<QUuid>& selectedClipId() const { return selectedClipId_; }
    void setSelectedClipId(std::optional<QUuid> id);
    const std::optional<QUuid>& selectedTrackId() const { return selectedTrackId_; }
    void setSelectedTrackId(std::optional<QUuid> id);
    const std::optional<std::string>& currentShowId() const { return core_.showId(); }
    // The show's document listener joins the lifecycle of the show's other listeners.
    void setListenerLifecycle(std::weak_ptr<ListenerLifecycle> lifecycle) {
        core_.setListenerLifecycle(std::move(lifecycle), ListenerLifecycle::timelineListener);
    }
    // Whether the current show's document has been read (saves are refused until then).
    bool hasLoaded() const { return loaded_; }

    // The timeline of every show followed is kept in this folder as its document last read or
    // written, so the show's stage can play it on while nobody is signed in. None set: nothing
    // is kept.
    void setKeptCopiesFolder(const QString& folder) { keptFolder_ = folder; }
    // The show's timeline as this computer last kept it; none when nothing (readable) is kept.
    std::optional<ShowTimeline> keptTimeline(const std::string& showId) const;

    // Follows the source's current show and attaches to it now.
    void bind(CurrentShowSource* source);
    // Switches to a show (none: no active show). The same id again changes nothing.
    void attach(const std::optional<std::string>& showId);

    static DocumentPath timelineDocument(const std::string& showId);

    using Done = StoreWriteDone;
    // Shows the timeline and writes it; `done` runs once the write finished or was refused, with
    // the text it set in lastError() (none on success). A pending delayed write is dropped: the
    // timeline given is built on what it would write.
    void persist(ShowTimeline timeline, Done done = {});
    // Shows the timeline at once and writes it debounceSeconds after the last such call.
    void persistDebounced(ShowTimeline timeline);

    // `done` of the first form also gets the id of the track made here: once the write is done
    // the timeline's last track may be another (a collaborator's edit, a refused write).
    using AddTrackDone = std::function<void(const QUuid& trackId, std::optional<std::string> error)>;
    void addTrack(std::optional<std::string> name, std::vector<std::string> fixtureIds, AddTrackDone done);
    void addTrack(std::optional<std::string> name, std::vector<std::string> fixtureIds, Done done = {});
    void setTrackFixtures(const QUuid& trackId, std::vector<std::string> fixtureIds, Done done = {});
    void renameTrack(const QUuid& trackId, std::string name, Done done = {});
    void setTrackMuted(const QUuid& trackId, bool muted, Done done = {});
    void removeTrack(const QUuid& trackId, Done done = {});
    void addClip(const QUuid& trackId, TimelineClip clip, Done done = {});
    struct ClipChange {
        std::optional<std::int64_t> startMs;
        std::optional<std::int64_t> durationMs;
        std::optional<std::int64_t> fadeInMs;
        std::optional<std::int64_t> fadeOutMs;
    };
    void updateClip(const QUuid& clipId, ClipChange change, bool debounced, Done done = {});
    void removeClip(const QUuid& clipId, Done done = {});

    static constexpr const char* noShowMessage = "No active show \u2014 timeline won't sync";
    static constexpr const char* notLoadedMessage = "Timeline is still loading \u2014 edit not saved";
    static std::string newerVersionMessage(std::int64_t version);
    static std::string saveFailedMessage(const DocumentDatabaseError& error) {
        return "Failed to save timeline: " + error.message;
    }

signals:
    void timelineChanged();
    void lastErrorChanged();
    void selectedClipIdChanged();
    void selectedTrackIdChanged();

private:
    void resetForShow();
    void applySnapshot(const DocumentSnapshot* snapshot, const DocumentDatabaseError* error);
    void finishWrite(std::uint64_t generation, const ShowTimeline& written, const ShowTimeline& previous,
                     const std::optional<DocumentDatabaseError>& error);
    void applyHeldSnapshot();
    void clearReadError();
    void flushDebouncedWrite();
    void setTimeline(ShowTimeline timeline);
    // Why a save to the current show cannot happen now, if so.
    std::optional<std::string> refusal() const;
    QString keptCopyFile(const std::string& showId) const;
    void keepCopy(const ShowTimeline& timeline);

    PerShowStoreCore core_;
    ShowTimeline timeline_;
    std::optional<std::string> lastError_;
    std::optional<std::string> readError_;  // the last read failure's text, while it stands
    std::optional<QUuid> selectedClipId_;
    std::optional<QUuid> selectedTrackId_;
    bool attachedOnce_ = false;
    bool loaded_ = false;
    std::optional<std::int64_t> newerSchemaVersion_;
    std::optional<ShowTimeline> debouncedTimeline_;
    // Writes to the current show not yet completed, and the newest snapshot that arrived
    // meanwhile: echoes of this store's own writes must not undo a later local edit.
    int writesInFlight_ = 0;
    std::optional<ShowTimeline> heldSnapshot_;
    QString keptFolder_;
};

}  // namespace velumbra
