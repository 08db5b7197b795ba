#pragma once
// A show's timeline: parallel tracks, each driving its own patched fixtures and holding clips
// that play one scene program for a span of milliseconds with optional fades. Plain values
// shared by the store, the runner and the views, and their stored JSON form.

#include "platform/date_codec.h"
#include "platform/json_coding.h"

#include <QUuid>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velumbra {

enum class ClipKind { scene };
VELUMBRA_JSON_ENUM(ClipKind, {{ClipKind::scene, "scene"}})

struct TimelineClip {
    // Every time of a timeline (clip start, length and fades, the timeline's length and grid)
    // is at most the longest the bridge takes (2^31 - 1 ms, about 24.8 days): stored times past
    // it read as that, so sums of them never wrap round.
    static constexpr std::int64_t maxTimeMs = 2147483647;

    QUuid id;
    ClipKind kind = ClipKind::scene;
    std::optional<std::string> sceneConfigId;  // none: an empty clip that plays nothing
    std::int64_t startMs = 0;
    std::int64_t durationMs = 1;
    std::int64_t fadeInMs = 0;
    std::int64_t fadeOutMs = 0;
    std::string colorHex;

    TimelineClip() = default;
    // Clamps the start and fades to 0...`maxTimeMs` and the length to 1 ms...`maxTimeMs`.
    TimelineClip(QUuid id, std::optional<std::string> sceneConfigId, std::int64_t startMs, std::int64_t durationMs,
                 std::int64_t fadeInMs, std::int64_t fadeOutMs, std::string colorHex, ClipKind kind = ClipKind::scene);

    std::int64_t endMs() const { return startMs + durationMs; }
    // Covers [startMs, endMs).
    bool isActive(std::int64_t atMs) const { return startMs <= atMs && atMs < endMs(); }
    // Clips that only touch do not overlap.
    bool overlaps(const TimelineClip& other) const { return other.startMs < endMs() && startMs < other.endMs(); }
    // The fade level 0...1; where both ramps apply, the smaller wins.
    float level(std::int64_t atMs) const;

    static const std::vector<std::string>& clipColorPalette();
    static const std::string& clipColor(std::size_t index);

    bool operator==(const TimelineClip&) const = default;
};

struct TimelineTrack {
    QUuid id;
    std::string name;
    std::vector<std::string> fixtureIds;  // order kept, duplicates allowed
    std::vector<TimelineClip> clips;      // of overlapping clips, the later one plays
    bool isMuted = false;

    // The clip latest in the list that covers the position.
    const TimelineClip* activeClip(std::int64_t atMs) const;

    bool operator==(const TimelineTrack&) const = default;
};

struct ShowTimeline {
    static constexpr std::int64_t currentSchemaVersion = 1;
    static constexpr std::int64_t minDurationMs = 1000;
    static constexpr std::int64_t defaultDurationMs = 60000;
    static constexpr std::int64_t defaultSnapGridMs = 250;

    std::int64_t schemaVersion = currentSchemaVersion;
    std::vector<TimelineTrack> tracks;
    std::int64_t durationMs = defaultDurationMs;
    std::optional<double> bpm;
    std::int64_t snapGridMs = defaultSnapGridMs;

    ShowTimeline() = default;
    // Clamps the length to at least 1000 ms and the grid to at least 1 ms.
    ShowTimeline(std::int64_t schemaVersion, std::vector<TimelineTrack> tracks, std::int64_t durationMs,
                 std::optional<double> bpm, std::int64_t snapGridMs);

    const TimelineTrack* track(const QUuid& id) const;
    TimelineTrack* track(const QUuid& id);
    // Fixture ids that more than one track drives (muted tracks count).
    std::set<std::string> conflictingFixtureIds() const;

    bool operator==(const ShowTimeline&) const = default;
};

struct ShowTimelineDocument {
    ShowTimeline timeline;
    double updatedAt = 0;  // seconds since 2001, by the writer's clock
    std::optional<std::string> updatedBy;
};

namespace TimelineJson {
// Throws DecodeError; a "kind" other than "scene" fails, and so does the whole document.
TimelineClip decodeClip(const Json& j);
TimelineTrack decodeTrack(const Json& j);
// Applies the defaults and the reading clamps of the stored form.
ShowTimeline decodeTimeline(const Json& j);
ShowTimelineDocument decodeDocument(const Json& j, DateForm form);
// Throw EncodeError for a non-finite tempo.
Json encode(const TimelineClip& clip);
Json encode(const TimelineTrack& track);
Json encode(const ShowTimeline& timeline);
Json encode(const ShowTimelineDocument& document, DateForm form);
}  // namespace TimelineJson

}  // namespace velumbra
