/*
 * Works out which clip covers a position and how strongly it plays, and turns timelines into JSON
 * and back. A caller asks a track for its active clip and that clip for its level. Decoding goes
 * from the document down through timeline, tracks and clips, and a DecodeError at any depth
 * abandons the whole read; encoding walks the same tree. Values built through the constructors are
 * clamped, while clips read from JSON are filled in field by field and follow looser bounds.
 */
#include "show/timeline/show_timeline.h"

#include <algorithm>
#include <map>

namespace velumbra {

// The arguments may come in any range. A start of -200 becomes 0 and a length of 0 becomes 1, so a
// clip built here covers at least one millisecond. The two fades are not limited to the clip's
// length.
TimelineClip::TimelineClip(QUuid id_, std::optional<std::string> sceneConfigId_, std::int64_t startMs_,
                           std::int64_t durationMs_, std::int64_t fadeInMs_, std::int64_t fadeOutMs_,
                           std::string colorHex_, ClipKind kind_)
    : id(id_),
      kind(kind_),
      sceneConfigId(std::move(sceneConfigId_)),
      startMs(std::clamp<std::int64_t>(startMs_, 0, maxTimeMs)),
      durationMs(std::clamp<std::int64_t>(durationMs_, 1, maxTimeMs)),
      fadeInMs(std::clamp<std::int64_t>(fadeInMs_, 0, maxTimeMs)),
      fadeOutMs(std::clamp<std::int64_t>(fadeOutMs_, 0, maxTimeMs)),
      colorHex(std::move(colorHex_)) {}

// Starts from full level and lets each fade lower it. For a clip at 1000 ms with length 4000,
// fade-in 1000 and fade-out 2000: at 1250 the level is 250/1000 = 0.25, at 3000 it is 1, and at
// 4500 it is 500/2000 = 0.25.
float TimelineClip::level(std::int64_t atMs) const {
    if (!isActive(atMs))
        return 0.0f;
    const std::int64_t elapsed = atMs - startMs;
    // At least 1 here, since the end itself is not active. A fade-out therefore ends just above 0
    // on the last millisecond, while a fade-in starts at exactly 0.
    const std::int64_t remaining = startMs + durationMs - atMs;
    float factor = 1.0f;
    if (fadeInMs > 0 && elapsed < fadeInMs)
        factor = static_cast<float>(elapsed) / static_cast<float>(fadeInMs);
    // In a 1000 ms clip whose fades are both 1000 ms, position 250 gives 0.25 from the fade-in and
    // 0.75 from the fade-out, so 0.25 is returned.
    if (fadeOutMs > 0 && remaining < fadeOutMs)
        factor = std::min(static_cast<float>(remaining) / static_cast<float>(fadeOutMs), factor);
    return std::clamp(factor, 0.0f, 1.0f);
}

const std::vector<std::string>& TimelineClip::clipColorPalette() {
    static const std::vector<std::string> colors{"#4A90D9", "#E0529C", "#50C878", "#F5A623",
                                                 "#9B59B6", "#1ABC9C", "#E74C3C", "#3498DB"};
    return colors;
}

const std::string& TimelineClip::clipColor(std::size_t index) {
    const auto& colors = clipColorPalette();
    // Wraps round the eight colours, so any index is valid: 10 gives the colour at 2.
    return colors[index % colors.size()];
}

const TimelineClip* TimelineTrack::activeClip(std::int64_t atMs) const {
    // Searched from the back, because the first hit is then the clip that wins an overlap. The
    // pointer returned points into `clips` and lasts only until that vector changes.
    for (auto it = clips.rbegin(); it != clips.rend(); ++it)
        if (it->isActive(atMs))
            return &*it;
    return nullptr;
}

// Both times are also capped at `maxTimeMs`. The schema version and tempo are taken as given, so a
// caller has to compare the version itself.
ShowTimeline::ShowTimeline(std::int64_t schemaVersion_, std::vector<TimelineTrack> tracks_, std::int64_t durationMs_,
                           std::optional<double> bpm_, std::int64_t snapGridMs_)
    : schemaVersion(schemaVersion_),
      tracks(std::move(tracks_)),
      durationMs(std::clamp(durationMs_, minDurationMs, TimelineClip::maxTimeMs)),
      bpm(bpm_),
      snapGridMs(std::clamp<std::int64_t>(snapGridMs_, 1, TimelineClip::maxTimeMs)) {}

const TimelineTrack* ShowTimeline::track(const QUuid& id) const {
    for (const auto& t : tracks)
        if (t.id == id)
            return &t;
    return nullptr;
}

TimelineTrack* ShowTimeline::track(const QUuid& id) {
    // Reuses the const lookup so the two cannot drift apart. Casting const away is allowed because
    // this overload runs on a non-const timeline.
    return const_cast<TimelineTrack*>(std::as_const(*this).track(id));
}

std::set<std::string> ShowTimeline::conflictingFixtureIds() const {
    std::map<std::string, int> counts;
    for (const auto& t : tracks) {
        // A set per track, so an id listed twice in one track counts once. With tracks {a, a, b}
        // and {b}, the counts are a = 1 and b = 2, and only b is a conflict.
        const std::set<std::string> ids(t.fixtureIds.begin(), t.fixtureIds.end());
        for (const auto& id : ids)
            ++counts[id];
    }
    std::set<std::string> result;
    for (const auto& [id, count] : counts)
        if (count >= 2)
            result.insert(id);
    return result;
}

namespace TimelineJson {
namespace {

QUuid requireUuid(const Json& j, std::string_view key) {
    const auto text = requireField<std::string>(j, key);
    const QUuid id(QString::fromStdString(text));
    // QUuid turns text it cannot parse into the null id, so this one test catches malformed text
    // and a stored null UUID alike.
    if (id.isNull())
        throw DecodeError("Field \"" + std::string(key) + "\": not a UUID: " + text);
    return id;
}

// Ids are written in upper case without braces. Reading accepts either case, since ids are
// compared as QUuid values and not as text.
std::string uuidText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// An empty array is fine, but a missing or null one is not. Elements keep their order, and an
// exception from `decode` passes straight through, so one bad element rejects the whole array.
template <typename T>
std::vector<T> requireArray(const Json& j, std::string_view key, T (*decode)(const Json&)) {
    if (!j.is_object())
        throw DecodeError("Expected an object");
    auto it = j.find(key);
    if (it == j.end() || !it->is_array())
        throw DecodeError("Field \"" + std::string(key) + "\": expected an array");
    std::vector<T> out;
    out.reserve(it->size());
    for (const auto& element : *it)
        out.push_back(decode(element));
    return out;
}

std::string decodeString(const Json& j) {
    return decodeValue<std::string>(j, "fixture id");
}

}  // namespace

TimelineClip decodeClip(const Json& j) {
    // Starts from a default clip instead of the clamping constructor, so a stored length of 0 or
    // below survives; such a clip is never active.
    TimelineClip clip;
    clip.id = requireUuid(j, "id");
    if (!j.contains("kind") || j.at("kind").is_null())
        throw DecodeError("Missing field \"kind\"");
    clip.kind = enumFromJson<ClipKind>(j.at("kind"));
    clip.sceneConfigId = optionalField<std::string>(j, "sceneConfigId");
    // Read as stored, below 0 included, but never past the longest time either way.
    const auto bounded = [&j](std::string_view key) {
        // 3000000000 reads as 2147483647 and -500 stays -500. With both ends bounded, start plus
        // length fits easily in 64 bits.
        return std::clamp(requireField<std::int64_t>(j, key), -TimelineClip::maxTimeMs, TimelineClip::maxTimeMs);
    };
    clip.startMs = bounded("startMs");
    clip.durationMs = bounded("durationMs");
    clip.fadeInMs = bounded("fadeInMs");
    clip.fadeOutMs = bounded("fadeOutMs");
    clip.colorHex = requireField<std::string>(j, "colorHex");
    return clip;
}

TimelineTrack decodeTrack(const Json& j) {
    TimelineTrack track;
    track.id = requireUuid(j, "id");
    track.name = requireField<std::string>(j, "name");
    track.fixtureIds = requireArray<std::string>(j, "fixtureIds", &decodeString);
    track.clips = requireArray<TimelineClip>(j, "clips", &decodeClip);
    track.isMuted = requireField<bool>(j, "isMuted");
    return track;
}

ShowTimeline decodeTimeline(const Json& j) {
    if (!j.is_object())
        throw DecodeError("Expected an object");
    std::vector<TimelineTrack> tracks;
    // Missing or null tracks mean an empty timeline; any other value that is not an array throws.
    if (auto it = j.find("tracks"); it != j.end() && !it->is_null())
        tracks = requireArray<TimelineTrack>(j, "tracks", &decodeTrack);
    // Going through the constructor applies its clamps, so a stored `durationMs` of 0 reads as
    // 1000 and a `snapGridMs` of 0 as 1.
    return ShowTimeline(fieldOr<std::int64_t>(j, "schemaVersion", ShowTimeline::currentSchemaVersion),
                        std::move(tracks),
                        fieldOr<std::int64_t>(j, "durationMs", ShowTimeline::defaultDurationMs),
                        optionalField<double>(j, "bpm"),
                        fieldOr<std::int64_t>(j, "snapGridMs", ShowTimeline::defaultSnapGridMs));
}

ShowTimelineDocument decodeDocument(const Json& j, DateForm form) {
    ShowTimelineDocument document;
    if (!j.is_object())
        throw DecodeError("Expected an object");
    auto timeline = j.find("timeline");
    // Stricter than the tracks inside it: a missing or null timeline is an error and does not read
    // as an empty one.
    if (timeline == j.end() || !timeline->is_object())
        throw DecodeError("Field \"timeline\": expected an object");
    document.timeline = decodeTimeline(*timeline);
    auto updatedAt = j.find("updatedAt");
    if (updatedAt == j.end() || updatedAt->is_null())
        throw DecodeError("Missing field \"updatedAt\"");
    document.updatedAt = DateCodec::decode(*updatedAt, form, "updatedAt");
    document.updatedBy = optionalField<std::string>(j, "updatedBy");
    return document;
}

Json encode(const TimelineClip& clip) {
    Json j = Json::object();
    j["id"] = uuidText(clip.id);
    j["kind"] = clip.kind;
    putOptional(j, "sceneConfigId", clip.sceneConfigId);
    j["startMs"] = clip.startMs;
    j["durationMs"] = clip.durationMs;
    j["fadeInMs"] = clip.fadeInMs;
    j["fadeOutMs"] = clip.fadeOutMs;
    j["colorHex"] = clip.colorHex;
    return j;
}

Json encode(const TimelineTrack& track) {
    Json j = Json::object();
    j["id"] = uuidText(track.id);
    j["name"] = track.name;
    j["fixtureIds"] = track.fixtureIds;
    Json clips = Json::array();
    for (const auto& clip : track.clips)
        clips.push_back(encode(clip));
    j["clips"] = std::move(clips);
    j["isMuted"] = track.isMuted;
    return j;
}

Json encode(const ShowTimeline& timeline) {
    Json j = Json::object();
    // Writes the version the timeline carries, not the current one, so saving does not raise the
    // version of an older timeline.
    j["schemaVersion"] = timeline.schemaVersion;
    Json tracks = Json::array();
    for (const auto& track : timeline.tracks)
        tracks.push_back(encode(track));
    j["tracks"] = std::move(tracks);
    j["durationMs"] = timeline.durationMs;
    putOptional(j, "bpm", timeline.bpm);
    j["snapGridMs"] = timeline.snapGridMs;
    return j;
}

Json encode(const ShowTimelineDocument& document, DateForm form) {
    Json j = Json::object();
    j["timeline"] = encode(document.timeline);
    j["updatedAt"] = DateCodec::encode(document.updatedAt, form);
    putOptional(j, "updatedBy", document.updatedBy);
    return j;
}

}  // namespace TimelineJson
}  // namespace velumbra
