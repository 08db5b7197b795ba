// The show-timeline routes: the timeline with its transport read; tracks and clips edited and the
// timeline cleared (show edits that answer with the store's outcome once its write is done); play,
// pause, stop and seek (live).

#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_replies.h"
#include "bridge/mcp_route_table.h"
#include "show/timeline/show_runner.h"
#include "show/timeline/show_timeline_store.h"
#include "state/app_state.h"
#include "state/owner_coming_back.h"
#include "state/scene_config_sync_service.h"

#include <QPointer>

#include <algorithm>
#include <unordered_set>

namespace velumbra::MCPBridgeHandlers {

namespace {

using namespace MCPBridgeParams;

// The timeline a relaunch is bringing back, still waiting for its clips' programs.
std::optional<LookOwner::Timeline> timelineComingBack(AppState& state) {
    // Once the runner plays, its own transport is what counts and this gives nothing. The result
    // is a copy made at the time of the call, so a caller that changes the transport has to ask
    // again.
    if (const auto owner = ownerComingBack(state); owner && owner->timeline && !state.showRunner().isPlaying())
        return owner->timeline;
    return std::nullopt;
}
using MCPBridgeReplies::okResponse;

// Times are milliseconds within the timeline's longest time (about 24.8 days).
constexpr std::int64_t kMaxTimelineMs = TimelineClip::maxTimeMs;
constexpr const char* kTimelineNotReadMessage = "Timeline is still loading: not played";

// No show and a show not read yet are the client's to wait for; anything else is ours.
HTTPResponse timelineStoreReply(const std::optional<std::string>& error, Json result) {
    // Callers build the result before the outcome is known; on an error it is dropped and only the
    // message goes out.
    if (!error)
        return okResponse(std::move(result));
    const bool clientSide =
        *error == ShowTimelineStore::noShowMessage || *error == ShowTimelineStore::notLoadedMessage;
    return MCPBridgeReplies::failure(clientSide ? 400 : 500, *error);
}

// Checks the id's form, then that a show is open, then that the track exists. Each check throws
// before the calling handler has asked the store for an edit.
QUuid timelineRequireTrackId(const Json& params, const ShowTimelineStore& store) {
    const std::string text = requireString("trackId", params);
    const auto id = parseUUID(text);
    if (!id)
        throw MCPHandlerError("Invalid trackId: " + text);
    // Without a show (signed out) nothing is edited, whatever timeline plays.
    if (!store.currentShowId())
        throw MCPHandlerError(ShowTimelineStore::noShowMessage);
    // Looked up in the store's timeline, not in state.playedTimeline(), which the read route
    // reports.
    if (!store.timeline().track(*id))
        throw MCPHandlerError("Track not found: " + text);
    return *id;
}

QUuid timelineClipId(const std::string& text) {
    const auto id = parseUUID(text);
    if (!id)
        throw MCPHandlerError("Invalid clipId: " + text);
    return *id;
}

// "fixtureIds" (none: an empty list), each naming a patched fixture, duplicates kept.
std::vector<std::string> timelineFixtureIds(const Json& params, AppState& state) {
    std::vector<std::string> ids = optionalStringArray("fixtureIds", params).value_or(std::vector<std::string>{});
    std::unordered_set<std::string> patched;
    patched.reserve(state.fixtures().size());
    for (const auto& fixture : state.fixtures())
        patched.insert(fixture->id());
    // One unknown id refuses the whole list, and the message names the first one in request order:
    // with a and b patched, the request [a, x, y] fails on x.
    for (const auto& id : ids)
        if (!patched.count(id))
            throw MCPHandlerError("Fixture not found: " + id);
    return ids;
}

// Only the upper end is checked here, and the limit itself is allowed. A caller that needs a
// positive value tests for it, as timelineAddClip does with durationMs.
std::int64_t timelineRequireMs(std::string_view key, const Json& params) {
    const std::int64_t ms = requireInt(key, params);
    if (ms > kMaxTimelineMs)
        throw MCPHandlerError("Missing or invalid '" + std::string(key) + "'");
    return ms;
}

// Unlike in timelineRequireMs, a value past the limit is not refused but read as if the key were
// missing. Adding a clip then uses a fade of 0, and updating one leaves that field of the change
// unset.
std::optional<std::int64_t> timelineOptionalMs(std::string_view key, const Json& params) {
    const auto ms = optionalTruncatedInt(key, params);
    if (ms && *ms > kMaxTimelineMs)
        return std::nullopt;
    return ms;
}

Json timelineState(AppState& state) {
    const ShowTimelineStore& store = state.showTimelineStore();
    const ShowRunner& runner = state.showRunner();
    // What plays: signed out, the show's timeline kept on this computer.
    const ShowTimeline& timeline = state.playedTimeline();
    Json result;
    // Encoding and the finite check share the try, so an exception from either is logged and
    // leaves as an EncodeError before any transport key is added.
    try {
        result = TimelineJson::encode(timeline);
        requireFinite(result);
    } catch (const std::exception& e) {
        MCPBridgeReplies::modelsLog().error(
            QStringLiteral("encodableToDict failed for ShowTimeline: %1").arg(QString::fromUtf8(e.what())));
        throw EncodeError(std::string("ShowTimeline: ") + e.what());
    }
    // A relaunch still bringing the timeline back (waiting for a clip's program) reads as the
    // timeline it brings back, where its playhead stands now.
    // Its clips under the playhead come back with it: they are its layers.
    if (const auto coming = timelineComingBack(state)) {
        // Written as a constant because timelineComingBack gives a value only while the runner is
        // not playing: runner.isPlaying() would say false here.
        result["isPlaying"] = true;
        result["isPaused"] = coming->paused;
        result["positionMs"] = coming->positionMs;
        // Worked out from the clips, not from the runner's layers. A muted track yields a null
        // clip and cannot count, nor can a clip without a sceneConfigId; one unmuted track with
        // such a clip under the playhead is enough.
        result["hasActiveLayers"] = std::any_of(timeline.tracks.begin(), timeline.tracks.end(), [&](const TimelineTrack& track) {
            const TimelineClip* clip = track.isMuted ? nullptr : track.activeClip(coming->positionMs);
            return clip && clip->sceneConfigId;
        });
    } else {
        result["isPlaying"] = runner.isPlaying();
        result["isPaused"] = runner.isPaused();
        result["positionMs"] = runner.positionMs();
        result["hasActiveLayers"] = !runner.layersByClip().empty();
    }
    // The set holds the ids sorted and without duplicates, so the list in the reply keeps the same
    // order from one read to the next.
    const std::set<std::string> conflicting = timeline.conflictingFixtureIds();
    result["conflictingFixtureIds"] = std::vector<std::string>(conflicting.begin(), conflicting.end());
    // The key is left out when there is no error. A client looks here for a write that failed
    // after timelineUpdateClip had already answered.
    if (store.lastError())
        result["lastError"] = *store.lastError();
    return result;
}

using Edit = std::function<void(const Json& params, AppState& state, MCPCompletion done)>;

void timelineAddTrack(const Json& params, AppState& state, MCPCompletion done) {
    auto name = optionalString("name", params);
    auto fixtureIds = timelineFixtureIds(params, state);
    ShowTimelineStore& store = state.showTimelineStore();
    // The callback may run after this handler has returned, when the store could be gone; the
    // QPointer then reads as null instead of dangling.
    QPointer<ShowTimelineStore> weak(&store);
    store.addTrack(std::move(name), std::move(fixtureIds),
                   ShowTimelineStore::AddTrackDone(
                       [weak, done](const QUuid& trackId, std::optional<std::string> error) {
                           // Counted when the callback runs, so it shows the timeline of that
                           // moment and not of the request. A store that is gone gives 0.
                           const std::size_t count = weak ? weak->timeline().tracks.size() : 0;
                           done(timelineStoreReply(error, {{"trackId", MCPBridgeParams::uuidText(trackId)}, {"trackCount", count}}));
                       }));
}

void timelineSetTrackFixtures(const Json& params, AppState& state, MCPCompletion done) {
    ShowTimelineStore& store = state.showTimelineStore();
    const QUuid trackId = timelineRequireTrackId(params, store);
    auto fixtureIds = timelineFixtureIds(params, state);
    // Taken before the list is moved away. Duplicates count, so ["a", "a"] answers with 2.
    const std::size_t count = fixtureIds.size();
    store.setTrackFixtures(trackId, std::move(fixtureIds), [done, trackId, count](std::optional<std::string> error) {
        done(timelineStoreReply(error, {{"trackId", MCPBridgeParams::uuidText(trackId)}, {"fixtureCount", count}}));
    });
}

void timelineRenameTrack(const Json& params, AppState& state, MCPCompletion done) {
    ShowTimelineStore& store = state.showTimelineStore();
    const QUuid trackId = timelineRequireTrackId(params, store);
    const std::string name = requireString("name", params);
    // The id and name are captured by value: params is only a reference, and the callback may run
    // after this handler has returned.
    store.renameTrack(trackId, name, [done, trackId, name](std::optional<std::string> error) {
        done(timelineStoreReply(error, {{"trackId", MCPBridgeParams::uuidText(trackId)}, {"name", name}}));
    });
}

void timelineSetTrackMuted(const Json& params, AppState& state, MCPCompletion done) {
    ShowTimelineStore& store = state.showTimelineStore();
    const QUuid trackId = timelineRequireTrackId(params, store);
    // This sets a state and does not toggle it: a request without "muted" unmutes the track.
    const bool muted = optionalBoolean("muted", params).value_or(false);
    store.setTrackMuted(trackId, muted, [done, trackId, muted](std::optional<std::string> error) {
        done(timelineStoreReply(error, {{"trackId", MCPBridgeParams::uuidText(trackId)}, {"muted", muted}}));
    });
}

void timelineRemoveTrack(const Json& params, AppState& state, MCPCompletion done) {
    ShowTimelineStore& store = state.showTimelineStore();
    const QUuid trackId = timelineRequireTrackId(params, store);
    store.removeTrack(trackId, [done, trackId](std::optional<std::string> error) {
        done(timelineStoreReply(error, {{"removed", MCPBridgeParams::uuidText(trackId)}}));
    });
}

void timelineAddClip(const Json& params, AppState& state, MCPCompletion done) {
    ShowTimelineStore& store = state.showTimelineStore();
    const QUuid trackId = timelineRequireTrackId(params, store);
    const std::string sceneConfigId = requireString("sceneConfigId", params);
    const SceneProgramCatalog& programs = state.sceneConfigSyncManager();
    if (!programs.config(sceneConfigId))
        throw MCPHandlerError("Scene not found: " + sceneConfigId);
    const std::int64_t startMs = timelineRequireMs("startMs", params);
    const std::int64_t durationMs = timelineRequireMs("durationMs", params);
    if (durationMs <= 0)
        throw MCPHandlerError("durationMs must be > 0");
    const std::int64_t fadeInMs = timelineOptionalMs("fadeInMs", params).value_or(0);
    const std::int64_t fadeOutMs = timelineOptionalMs("fadeOutMs", params).value_or(0);
    const std::string color = optionalString("colorHex", params).value_or("#4A90D9");
    // The clip raises a negative start and fades to 0.
    TimelineClip clip(QUuid::createUuid(), sceneConfigId, startMs, durationMs, fadeInMs, fadeOutMs, color);
    // The id is made here and not by the store, and is read before the move because the reply
    // needs it and a moved-from clip cannot be relied on.
    const QUuid clipId = clip.id;
    store.addClip(trackId, std::move(clip), [done, trackId, clipId](std::optional<std::string> error) {
        done(timelineStoreReply(error, {{"clipId", MCPBridgeParams::uuidText(clipId)}, {"trackId", MCPBridgeParams::uuidText(trackId)}}));
    });
}

// Answers before the write; a refusal known now is reported, a later write failure stays in
// the store's lastError.
void timelineUpdateClip(const Json& params, AppState& state, MCPCompletion done) {
    const std::string text = requireString("clipId", params);
    const QUuid clipId = timelineClipId(text);
    ShowTimelineStore::ClipChange change;
    // A key left out stays empty in the change, which keeps it apart from an explicit 0.
    change.startMs = timelineOptionalMs("startMs", params);
    change.durationMs = timelineOptionalMs("durationMs", params);
    change.fadeInMs = timelineOptionalMs("fadeInMs", params);
    change.fadeOutMs = timelineOptionalMs("fadeOutMs", params);
    ShowTimelineStore& store = state.showTimelineStore();
    // The store gets no callback from this handler, so these two refusals are tested and thrown
    // before the call.
    if (!store.currentShowId())
        throw MCPHandlerError(ShowTimelineStore::noShowMessage);
    if (!store.hasLoaded())
        throw MCPHandlerError(ShowTimelineStore::notLoadedMessage);
    store.updateClip(clipId, change, false);
    done(okResponse({{"clipId", text}}));
}

void timelineRemoveClip(const Json& params, AppState& state, MCPCompletion done) {
    const std::string text = requireString("clipId", params);
    const QUuid clipId = timelineClipId(text);
    state.showTimelineStore().removeClip(clipId, [done, text](std::optional<std::string> error) {
        // Echoes the id as the client wrote it, where the track routes send back the parsed id as
        // text.
        done(timelineStoreReply(error, {{"removed", text}}));
    });
}

void timelineClear(const Json&, AppState& state, MCPCompletion done) {
    // Playback stops before the empty timeline is written and is not started again if the write
    // fails, so an error reply still means a stopped runner.
    state.showRunner().stop();
    state.showTimelineStore().persist(ShowTimeline(), [done](std::optional<std::string> error) {
        done(timelineStoreReply(error, Json::object()));
    });
}

}  // namespace

// Three kinds of route are used. Plain reads and the transport buttons take only the state, seek
// also needs the parameters, and the edits get a completion to call, since most of them answer
// from the store's callback.
void registerTimelineHandlers(MCPRouteTable& table) {
    table.registerHandler("GET /state/timeline",
                          MCPRoute::read([](AppState& state) { return okResponse(timelineState(state)); }));
    const std::pair<std::string_view, Edit> edits[] = {
        {"POST /timeline/addTrack", timelineAddTrack},
        {"POST /timeline/setTrackFixtures", timelineSetTrackFixtures},
        {"POST /timeline/renameTrack", timelineRenameTrack},
        {"POST /timeline/setTrackMuted", timelineSetTrackMuted},
        {"POST /timeline/removeTrack", timelineRemoveTrack},
        {"POST /timeline/addClip", timelineAddClip},
        {"POST /timeline/updateClip", timelineUpdateClip},
        {"POST /timeline/removeClip", timelineRemoveClip},
        {"POST /timeline/clear", timelineClear},
    };
    for (const auto& [key, edit] : edits)
        table.registerHandler(key, MCPRoute::asyncBody(edit));
    table.registerHandler("POST /timeline/play", MCPRoute::read([](AppState& state) {
        // A paused timeline a relaunch is bringing back plays on from its playhead.
        if (const auto coming = timelineComingBack(state); coming && coming->paused) {
            state.setTimelinePaused(false);
            // Asked again because lifting the pause may have ended the wait. If the timeline is
            // still coming back, the reply gives its fresh playhead; if not, control falls through
            // to the runner below.
            if (const auto now = timelineComingBack(state))
                return okResponse({{"isPlaying", true}, {"positionMs", now->positionMs}});
        }
        // Also reached when the timeline coming back was not paused. What play() did is seen only
        // by asking the runner afterwards: if it is still not playing, the client gets the
        // not-read message as an error.
        ShowRunner& runner = state.showRunner();
        runner.play();
        if (!runner.isPlaying())
            throw MCPHandlerError(kTimelineNotReadMessage);
        return okResponse({{"isPlaying", runner.isPlaying()}, {"positionMs", runner.positionMs()}});
    }));
    table.registerHandler("POST /timeline/pause", MCPRoute::read([](AppState& state) {
        // The pause is set through the state before anything is read, so both replies below show
        // its effect. Nothing is thrown when it did not take hold: isPaused carries the value
        // found.
        state.setTimelinePaused(true);
        if (const auto coming = timelineComingBack(state))
            return okResponse({{"isPaused", coming->paused}, {"positionMs", coming->positionMs}});
        ShowRunner& runner = state.showRunner();
        return okResponse({{"isPaused", runner.isPaused()}, {"positionMs", runner.positionMs()}});
    }));
    table.registerHandler("POST /timeline/stop", MCPRoute::read([](AppState& state) {
        ShowRunner& runner = state.showRunner();
        runner.stop();
        return okResponse({{"isPlaying", runner.isPlaying()}});
    }));
    table.registerHandler("POST /timeline/seek", MCPRoute::sync([](const Json& params, AppState& state) {
        ShowRunner& runner = state.showRunner();
        runner.seek(requireInt("ms", params));
        // Read back from the runner instead of echoing "ms", so the client learns where the
        // playhead really stands.
        return okResponse({{"positionMs", runner.positionMs()}});
    }));
}

}  // namespace velumbra::MCPBridgeHandlers
