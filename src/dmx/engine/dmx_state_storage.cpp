/*
 * Turns the look on stage, and the record of what was playing it, into JSON and back, and keeps
 * the text in UserDefaults. Saving encodes a PersistedDMXState under one key; loading parses it
 * again and gives none when the text does not decode. The decoders have two levels of strictness:
 * a missing or malformed core field throws and ends the enclosing record, while many secondary
 * fields fall back to a neutral value so that the rest survives. A second, smaller record, the
 * RunningOwner, says how far playback had got after the copy was saved. keptOwner joins the two,
 * and accepts the running record only when its keptAt matches the copy's savedAt.
 */
#include "dmx/engine/dmx_state_storage.h"

#include "dmx/engine/dmx_frame.h"

#include "platform/format.h"
#include "platform/log.h"
#include "platform/user_defaults.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velumbra {
namespace {

// The logger is built on the first call, not at program start, so it does not depend on the order
// in which static objects of other source files are set up.
const Logger& storageLog() {
    static const Logger log("com.velumbra", "DMXStateStorage");
    return log;
}

// A timeline's clips lie within 2^31 ms; a playhead beyond that is no playhead.
constexpr std::int64_t maxKeptTimelineMs = 2147483647;

const char* boolText(bool v) {
    return v ? "true" : "false";
}

}  // namespace

// Copies what the snapshot keeps of a laser's state. Tilt, strobe and the active flag are not
// taken over; laserState() fills them in again.
FixtureLaserSnapshot::FixtureLaserSnapshot(const LaserState& state, std::string id)
    : fixtureId(std::move(id)),
      patternId(state.patternId),
      colorR(state.colorR),
      colorG(state.colorG),
      colorB(state.colorB),
      rotation(state.rotation),
      size(state.size) {}

// Rebuilds a full state from the kept part. Tilt comes back at 0.5 and the strobe at 0 whatever
// they were before. The active flag is derived from the colour: (0, 0, 0) gives an inactive laser,
// while (0, 0, 1) is enough for an active one.
LaserState FixtureLaserSnapshot::laserState() const {
    LaserState state;
    state.patternId = patternId;
    state.colorR = colorR;
    state.colorG = colorG;
    state.colorB = colorB;
    state.rotation = rotation;
    state.size = size;
    state.tilt = 0.5f;
    state.strobeValue = 0;
    state.isActive = colorR != 0 || colorG != 0 || colorB != 0;
    return state;
}

// Stamps savedAt with the current time, which is later the link to the running record, so two
// states built one after the other count as different copies. The owner, show id and universe
// count are not parameters; a caller that wants them kept has to assign them afterwards.
PersistedDMXState::PersistedDMXState(RGBColor color, float intensity_, bool isBlackout_,
                                     std::optional<std::vector<FixturePanTiltSnapshot>> panTilt,
                                     std::optional<std::vector<FixtureColorSnapshot>> colors,
                                     std::optional<std::vector<FixtureLaserSnapshot>> lasers)
    : colorR(color.r),
      colorG(color.g),
      colorB(color.b),
      intensity(intensity_),
      isBlackout(isBlackout_),
      savedAt(ReferenceDate::fromDateTime(QDateTime::currentDateTimeUtc())),
      fixturePanTilt(std::move(panTilt)),
      fixtureColors(std::move(colors)),
      laserStates(std::move(lasers)) {}

void to_json(Json& j, const FixtureColorSnapshot& s) {
    j = Json{{"fixtureId", s.fixtureId}, {"r", s.r}, {"g", s.g}, {"b", s.b}};
    putOptional(j, "channels", s.channels);
    // A fade is written only with both its target and its end, matching from_json, which drops one
    // without the other. The time it was kept at means nothing alone and goes inside the same
    // condition.
    if (s.fadingTo && s.fadeEndsAt) {
        j["fadingTo"] = *s.fadingTo;
        j["fadeEndsAt"] = encodeValue(*s.fadeEndsAt);
        if (s.fadeKeptAt)
            j["fadeKeptAt"] = encodeValue(*s.fadeKeptAt);
    }
    // An empty list is left out, since channelOffsets reads an empty list as none anyway.
    if (s.byHand && !s.byHand->empty())
        j["byHand"] = *s.byHand;
}

namespace {

// Bytes, strictly (300 is refused, not wrapped), and no longer than a universe.
std::optional<std::vector<std::uint8_t>> channelBytes(const Json& j, const char* key) {
    // An absent or null key is a legitimate "none". A key that is there with the wrong content
    // throws instead, and the error passes on through the from_json that called.
    const auto channels = j.find(key);
    if (channels == j.end() || channels->is_null())
        return std::nullopt;
    const std::string field = fmt::format("Field \"{}\"", key);
    if (!channels->is_array() || channels->size() > std::size_t(DMXConstants::maxChannel))
        throw DecodeError(field + ": expected at most 512 channel values");
    std::vector<std::uint8_t> values;
    values.reserve(channels->size());
    for (const Json& value : *channels)
        values.push_back(decodeInteger<std::uint8_t>(value, field.c_str()));
    return values;
}

// Offsets inside a footprint of `length` channels; anything else reads as none (the look
// itself stays good without them).
std::optional<std::vector<std::uint16_t>> channelOffsets(const Json& j, const char* key, std::size_t length) {
    // With a length of 4, offsets 0 to 3 are good and a 4 voids the whole list, not just that
    // entry.
    const auto offsets = j.find(key);
    if (offsets == j.end() || !offsets->is_array() || offsets->empty())
        return std::nullopt;
    std::vector<std::uint16_t> values;
    values.reserve(offsets->size());
    for (const Json& value : *offsets) {
        // The JSON parser stores a non-negative whole number as unsigned and a negative one as
        // signed, so this one test turns away -1, 1.5 and text before the value is read.
        if (!value.is_number_unsigned() || value.get<std::uint64_t>() >= length)
            return std::nullopt;
        values.push_back(std::uint16_t(value.get<std::uint64_t>()));
    }
    return values;
}

}  // namespace

// The channels have to be read before the hand marks and the fade are judged, because both are
// measured against the number of channels.
void from_json(const Json& j, FixtureColorSnapshot& s) {
    s.fixtureId = requireField<std::string>(j, "fixtureId");
    s.r = requireField<std::uint8_t>(j, "r");
    s.g = requireField<std::uint8_t>(j, "g");
    s.b = requireField<std::uint8_t>(j, "b");
    s.channels = channelBytes(j, "channels");
    s.fadingTo = channelBytes(j, "fadingTo");
    s.fadeEndsAt = optionalField<double>(j, "fadeEndsAt");
    s.fadeKeptAt = optionalField<double>(j, "fadeKeptAt");
    if (s.channels)
        s.byHand = channelOffsets(j, "byHand", s.channels->size());
    // A fade is kept whole or not at all: a target without its end, or one that does not fit
    // the footprint, reads as a settled look.
    if (!s.fadingTo || !s.fadeEndsAt || !s.channels || s.fadingTo->size() != s.channels->size()) {
        // The three are cleared together, so no later reader meets half a fade. A target of 6
        // values over a look of 8 channels, for example, leaves the 8 channels as they are with no
        // fade.
        s.fadingTo.reset();
        s.fadeEndsAt.reset();
        s.fadeKeptAt.reset();
    }
}

void to_json(Json& j, const FixturePanTiltSnapshot& s) {
    j = Json{{"fixtureId", s.fixtureId}, {"pan", encodeValue(s.pan)}, {"tilt", encodeValue(s.tilt)}};
}
void from_json(const Json& j, FixturePanTiltSnapshot& s) {
    s.fixtureId = requireField<std::string>(j, "fixtureId");
    s.pan = requireField<float>(j, "pan");
    s.tilt = requireField<float>(j, "tilt");
}

void to_json(Json& j, const FixtureLaserSnapshot& s) {
    j = Json{{"fixtureId", s.fixtureId},   {"patternId", s.patternId}, {"colorR", s.colorR},
             {"colorG", s.colorG},         {"colorB", s.colorB},       {"rotation", encodeValue(s.rotation)},
             {"size", encodeValue(s.size)}};
}
void from_json(const Json& j, FixtureLaserSnapshot& s) {
    s.fixtureId = requireField<std::string>(j, "fixtureId");
    s.patternId = requireField<std::string>(j, "patternId");
    s.colorR = requireField<std::uint8_t>(j, "colorR");
    s.colorG = requireField<std::uint8_t>(j, "colorG");
    s.colorB = requireField<std::uint8_t>(j, "colorB");
    s.rotation = requireField<float>(j, "rotation");
    s.size = requireField<float>(j, "size");
}

namespace {

// Reads a whole number from lowest to INT32_MAX, with the fallback for anything else. With a
// lowest of 0, a stored -1, 2.5 or 3000000000 gives the fallback. The upper limit is what lets
// callers narrow the result to int without losing digits.
std::int64_t countField(const Json& j, const char* key, std::int64_t lowest, std::int64_t fallback) {
    const auto found = j.find(key);
    // An unsigned value is compared before it is converted: one above the signed 64-bit range
    // would otherwise turn negative and be judged by the wrong number.
    if (found == j.end() || !found->is_number_integer() || (found->is_number_unsigned() && found->get<std::uint64_t>() > INT32_MAX))
        return fallback;
    const std::int64_t value = found->get<std::int64_t>();
    return value >= lowest && value <= INT32_MAX ? value : fallback;
}

Json tapTempoJson(const LookOwner::TapTempo& tap) {
    Json j{{"bpm", encodeValue(tap.bpm)}, {"beat", tap.beat}, {"sinceBeat", encodeValue(tap.sinceBeat)}};
    if (tap.beatAt)
        j["beatAt"] = encodeValue(*tap.beatAt);
    return j;
}

// The speed, beat sync mode and tap tempo an owner or the evening's playback record holds.
float readSpeed(const Json& j) {
    // Absent, not a number, not finite, zero or negative: each reads as normal speed, 1.0. The
    // writers rely on this when they leave out a speed of exactly 1.
    const auto speed = j.find("speed");
    const double kept = speed != j.end() && speed->is_number() ? speed->get<double>() : 1.0;
    return std::isfinite(kept) && kept > 0 ? float(kept) : 1.0f;
}

std::optional<float> readStepSpeed(const Json& j) {
    // Unlike readSpeed this gives none instead of 1.0, because the LookOwner writer omits a step
    // speed equal to the general speed, and absence must not be mistaken for a step speed of 1.
    const auto speed = j.find("stepSpeed");
    if (speed == j.end() || !speed->is_number() || !std::isfinite(speed->get<double>()) || !(speed->get<double>() > 0))
        return std::nullopt;
    return float(speed->get<double>());
}

std::optional<std::string> readBeatSync(const Json& j) {
    // Only these three texts are modes. Any other text reads as no beat sync, so a new mode has to
    // be added here as well or it is lost on loading.
    if (const auto mode = j.find("beatSync");
        mode != j.end() && mode->is_string()
        && (*mode == "everyBeat" || *mode == "everyBar" || *mode == "everyNBeats"))
        return mode->get<std::string>();
    return std::nullopt;
}

// Reads a tapped tempo whole or not at all as far as tempo and beat go; the times are forgiven. A
// bpm of 120 with beat 3 and sinceBeat -0.2 comes back as 120, 3 and 0.0, while a bpm of 1200 or a
// beat of 5 gives none.
std::optional<LookOwner::TapTempo> readTapTempo(const Json& j) {
    const auto tap = j.find("tapTempo");
    if (tap == j.end() || !tap->is_object())
        return std::nullopt;
    const auto bpm = tap->find("bpm");
    const auto beat = tap->find("beat");
    const auto since = tap->find("sinceBeat");
    // A missing or mistyped tempo becomes 0 and a missing beat -1, both outside the ranges tested
    // below, so the single range check also covers absence.
    const double tempo = bpm != tap->end() && bpm->is_number() ? bpm->get<double>() : 0.0;
    const std::int64_t number = beat != tap->end() && beat->is_number_integer() ? beat->get<std::int64_t>() : -1;
    const double ago = since != tap->end() && since->is_number() ? since->get<double>() : 0.0;
    if (!(std::isfinite(tempo) && tempo > 0 && tempo <= 1000 && number >= 0 && number <= 4))
        return std::nullopt;
    LookOwner::TapTempo kept{tempo, int(number), std::isfinite(ago) && ago > 0 ? ago : 0.0};
    if (const auto at = tap->find("beatAt"); at != tap->end() && at->is_number() && std::isfinite(at->get<double>()))
        kept.beatAt = at->get<double>();
    return kept;
}

// A list of identifiers; none when absent or not a list, anything but text left out.
std::optional<std::vector<std::string>> readIds(const Json& j, const char* key) {
    const auto found = j.find(key);
    if (found == j.end() || !found->is_array())
        return std::nullopt;
    // A list that is present but holds no text comes back as an empty list, which is distinct from
    // the none returned above for an absent key.
    std::vector<std::string> ids;
    for (const Json& id : *found)
        if (id.is_string())
            ids.push_back(id.get<std::string>());
    return ids;
}

}  // namespace

// Defaults are left out, so ordinary playback at speed 1 without sync or tapped tempo becomes an
// empty object. from_json fills the same defaults in again.
void to_json(Json& j, const KeptPlayback& s) {
    j = Json::object();
    if (s.speed != 1.0f)
        j["speed"] = encodeValue(s.speed);
    if (s.beatSync) {
        j["beatSync"] = *s.beatSync;
        j["beatsPerStep"] = s.beatsPerStep;
    }
    if (s.tapTempo)
        j["tapTempo"] = tapTempoJson(*s.tapTempo);
}
// None of the readers used here throws: a damaged entry costs only its own setting.
// PersistedDMXState calls this outside a try block on that basis, so a strict field added here
// would need one there.
void from_json(const Json& j, KeptPlayback& s) {
    s.speed = readSpeed(j);
    s.beatSync = readBeatSync(j);
    s.beatsPerStep = int(countField(j, "beatsPerStep", 1, 1));
    s.tapTempo = readTapTempo(j);
}

// Writes the basic position always and the rest only when it says something. Where a field is
// skipped, its absence has to read back as the value that was skipped: loop 0, speed 1, no sync.
void to_json(Json& j, const LookOwner& s) {
    j = Json{{"cueIndex", s.cueIndex}, {"stepIndex", s.stepIndex}, {"paused", s.paused}, {"byCue", s.programByCue},
             {"stepElapsed", encodeValue(s.stepElapsed)}};
    putOptional(j, "cueListId", s.cueListId);
    putOptional(j, "programId", s.programId);
    if (s.outgoing)
        j["outgoing"] = *s.outgoing;
    if (s.played)
        j["played"] = *s.played;
    if (s.timeline) {
        j["timeline"] = Json{{"positionMs", s.timeline->positionMs}, {"paused", s.timeline->paused}};
        if (!s.timeline->clips.empty()) {
            Json clips = Json::array();
            for (const auto& clip : s.timeline->clips) {
                clips.push_back(Json{{"clipId", clip.clipId}, {"stepIndex", clip.stepIndex},
                                     {"stepElapsed", encodeValue(clip.stepElapsed)}});
                // A count of 0 is left out; from_json gives 0 when the key is missing.
                if (clip.stepsRun > 0)
                    clips.back()["stepsRun"] = clip.stepsRun;
            }
            j["timeline"]["clips"] = std::move(clips);
        }
    }
    if (s.cueLoop > 0)
        j["cueLoop"] = s.cueLoop;
    if (s.cueWaitEndsAt)
        j["cueWaitEndsAt"] = encodeValue(*s.cueWaitEndsAt);
    if (s.cueWaitLeft)
        j["cueWaitLeft"] = encodeValue(*s.cueWaitLeft);
    // The length is written only along with the time left, since from_json ignores a length that
    // stands alone.
    if (s.cuePassLeft) {
        j["cuePassLeft"] = encodeValue(*s.cuePassLeft);
        if (s.cuePassLength)
            j["cuePassLength"] = encodeValue(*s.cuePassLength);
    }
    if (s.beatSync) {
        j["beatSync"] = *s.beatSync;
        j["beatsPerStep"] = s.beatsPerStep;
        j["beatCount"] = s.beatCount;
    }
    if (s.speed != 1.0f)
        j["speed"] = encodeValue(s.speed);
    // A step speed equal to the general speed is not written, so it comes back as none and not as
    // the same number.
    if (s.stepSpeed && *s.stepSpeed != s.speed)
        j["stepSpeed"] = encodeValue(*s.stepSpeed);
    if (s.tapTempo)
        j["tapTempo"] = tapTempoJson(*s.tapTempo);
}
// Cue index, step index and pause are required and throw when they do not read. For a saved state
// that costs only the owner, as PersistedDMXState catches it; for a RunningOwner it makes the
// whole record unreadable. Most other fields fall back without an error.
void from_json(const Json& j, LookOwner& s) {
    s.cueListId = optionalField<std::string>(j, "cueListId");
    s.cueIndex = requireField<std::int64_t>(j, "cueIndex");
    s.programId = optionalField<std::string>(j, "programId");
    s.stepIndex = requireField<std::int64_t>(j, "stepIndex");
    s.paused = requireField<bool>(j, "paused");
    // A record without this key counts as a program started by its cue.
    s.programByCue = optionalField<bool>(j, "byCue").value_or(true);
    const double elapsed = optionalField<double>(j, "stepElapsed").value_or(0.0);
    s.stepElapsed = std::isfinite(elapsed) && elapsed > 0 ? elapsed : 0.0;
    s.outgoing = readIds(j, "outgoing");
    s.played = readIds(j, "played");
    // A playhead that does not read (not a whole number of milliseconds within the timeline's
    // range) is no timeline: the rest of the owner stands.
    s.timeline.reset();
    const auto found = j.find("timeline");
    if (found != j.end() && found->is_object()) {
        const auto position = found->find("positionMs");
        const auto paused = found->find("paused");
        if (position != found->end() && position->is_number_integer() && paused != found->end() && paused->is_boolean()) {
            // Signed and unsigned values are tested separately, because an unsigned number beyond
            // the signed range would change its value when read as int64. The largest unsigned
            // number would otherwise appear as -1.
            const bool inRange = position->is_number_unsigned()
                                     ? position->get<std::uint64_t>() <= std::uint64_t(maxKeptTimelineMs)
                                     : position->get<std::int64_t>() >= 0 && position->get<std::int64_t>() <= maxKeptTimelineMs;
            if (inRange)
                s.timeline = LookOwner::Timeline{position->get<std::int64_t>(), paused->get<bool>(), {}};
        }
    }
    // The timeline exists only if `found` points at an object, so it also guards the use of
    // `found`. Without it j.end() is a mere placeholder: the next condition stops at s.timeline
    // and never compares it with an iterator of another object.
    const auto clips = s.timeline ? found->find("clips") : j.end();
    if (s.timeline && clips != found->end() && clips->is_array()) {
        for (const Json& clip : *clips) {
            if (!clip.is_object())
                continue;
            const auto id = clip.find("clipId");
            const auto step = clip.find("stepIndex");
            const auto elapsed = clip.find("stepElapsed");
            // A clip needs its identifier and a step; one without them is skipped and the other
            // clips are still read.
            if (id == clip.end() || !id->is_string() || step == clip.end() || !step->is_number_integer())
                continue;
            const bool stepInRange = step->is_number_unsigned() ? step->get<std::uint64_t>() <= std::uint64_t(INT32_MAX)
                                                                : step->get<std::int64_t>() >= 0 && step->get<std::int64_t>() <= INT32_MAX;
            if (!stepInRange)
                continue;
            // An elapsed time that is missing, negative or not finite only restarts the step's
            // clock at 0; the clip itself is kept.
            double seconds = elapsed != clip.end() && elapsed->is_number() ? elapsed->get<double>() : 0.0;
            if (!std::isfinite(seconds) || seconds < 0)
                seconds = 0;
            const auto run = clip.find("stepsRun");
            // A step count that does not read becomes 0, the same as an absent one, and does not
            // cost the clip.
            const bool runReads = run != clip.end() && run->is_number_integer()
                                  && (run->is_number_unsigned() ? run->get<std::uint64_t>() <= std::uint64_t(INT32_MAX)
                                                                : run->get<std::int64_t>() > 0 && run->get<std::int64_t>() <= INT32_MAX);
            s.timeline->clips.push_back({id->get<std::string>(), step->get<std::int64_t>(), seconds,
                                         runReads ? run->get<std::int64_t>() : 0});
        }
    }
    // What does not read is as if never set: the owner itself stands.
    const auto count = [&j](const char* key, std::int64_t lowest, std::int64_t fallback) {
        return countField(j, key, lowest, fallback);
    };
    s.cueLoop = count("cueLoop", 0, 0);
    s.cueWaitEndsAt.reset();
    if (const auto ends = j.find("cueWaitEndsAt"); ends != j.end() && ends->is_number() && std::isfinite(ends->get<double>()))
        s.cueWaitEndsAt = ends->get<double>();
    s.cueWaitLeft.reset();
    // A negative rest is a wait already over, so -0.5 is kept as 0.
    if (const auto left = j.find("cueWaitLeft"); left != j.end() && left->is_number() && std::isfinite(left->get<double>()))
        s.cueWaitLeft = std::max(0.0, left->get<double>());
    const auto seconds = [&j](const char* key) -> std::optional<double> {
        const auto found = j.find(key);
        if (found == j.end() || !found->is_number() || !std::isfinite(found->get<double>()))
            return std::nullopt;
        return std::max(0.0, found->get<double>());
    };
    s.cuePassLeft = seconds("cuePassLeft");
    // A pass length is only taken together with the time left of the pass. One of 0 is dropped
    // just below, so a length that is present is above zero.
    s.cuePassLength = s.cuePassLeft ? seconds("cuePassLength") : std::nullopt;
    if (s.cuePassLength && !(*s.cuePassLength > 0))
        s.cuePassLength.reset();
    s.beatSync = readBeatSync(j);
    // At least one beat per step, but the beat count may start at 0; hence the different lower
    // limits.
    s.beatsPerStep = int(count("beatsPerStep", 1, 1));
    s.beatCount = int(count("beatCount", 0, 0));
    s.speed = readSpeed(j);
    s.stepSpeed = readStepSpeed(j);
    s.tapTempo = readTapTempo(j);
}

// Tells whether two records describe the same playback in the same pause state. Step, elapsed
// time, playhead and speed are deliberately outside the comparison, since they move on by
// themselves: the same program at step 2 and at step 5 is still the same owner. Two absent owners
// are equal, one absent and one present are not.
bool sameLookOwner(const std::optional<LookOwner>& a, const std::optional<LookOwner>& b) {
    if (!a || !b)
        return !a && !b;
    return a->cueListId == b->cueListId && a->cueIndex == b->cueIndex && a->programId == b->programId
           && a->programByCue == b->programByCue && a->paused == b->paused
           && a->timeline.has_value() == b->timeline.has_value() && (!a->timeline || a->timeline->paused == b->timeline->paused);
}

// Tells whether time still changes anything for this owner, which decides if keptOwner looks for a
// running record at all. With a timeline only the timeline's own pause counts. Otherwise a running
// program, a cue wait with a deadline, a cue pass without a program or a tapped tempo is enough,
// so a paused program with a tapped tempo still gives true.
bool ownerClocksRun(const LookOwner& owner) {
    if (owner.timeline)
        return !owner.timeline->paused;
    // The tap tempo's beats run on under a paused program.
    return (owner.programId && !owner.paused) || owner.cueWaitEndsAt.has_value()
           || (owner.cuePassLeft && !owner.programId) || owner.tapTempo.has_value();
}

// keptAt is the savedAt of the copy this record continues, and at is the moment it was noted.
// Readers need both to tell a matching record from a stale one.
void to_json(Json& j, const RunningOwner& s) {
    j = Json{{"keptAt", encodeValue(s.keptAt)}, {"at", encodeValue(s.at)}, {"owner", s.owner}};
    if (s.steppedOn)
        j["steppedOn"] = true;
    if (s.leftKeptStepAt)
        j["leftKeptStepAt"] = encodeValue(*s.leftKeptStepAt);
}
// Both times and the owner are required, because the record is of no use without them. The moment
// the kept step was left only refines the result, so a bad value there is dropped quietly.
void from_json(const Json& j, RunningOwner& s) {
    s.keptAt = requireField<double>(j, "keptAt");
    s.at = requireField<double>(j, "at");
    s.owner = requireField<LookOwner>(j, "owner");
    s.steppedOn = optionalField<bool>(j, "steppedOn").value_or(false);
    s.leftKeptStepAt.reset();
    if (const auto left = j.find("leftKeptStepAt"); left != j.end() && left->is_number() && std::isfinite(left->get<double>()))
        s.leftKeptStepAt = left->get<double>();
}

void to_json(Json& j, const UnpatchedChannels& s) {
    j = Json{{"universe", s.universe}, {"addresses", s.addresses}, {"values", s.values}};
    if (!s.byHand.empty())
        j["byHand"] = s.byHand;
}
// Strict about addresses and values, which belong together by position, and forgiving about the
// hand marks. An error thrown here costs this universe alone: PersistedDMXState catches it for
// each record.
void from_json(const Json& j, UnpatchedChannels& s) {
    s.universe = requireField<int>(j, "universe");
    if (s.universe < 0)
        throw DecodeError("Field \"universe\": expected a universe index");
    s.addresses.clear();
    const auto addresses = j.find("addresses");
    if (addresses == j.end() || !addresses->is_array() || addresses->size() > std::size_t(DMXConstants::maxChannel))
        throw DecodeError("Field \"addresses\": expected at most 512 addresses");
    for (const Json& address : *addresses) {
        const auto value = decodeInteger<std::uint16_t>(address, "Field \"addresses\"");
        if (value < DMXConstants::minChannel || value > DMXConstants::maxChannel)
            throw DecodeError("Field \"addresses\": expected addresses 1...512");
        s.addresses.push_back(value);
    }
    // None from channelBytes means the key is absent or null, which is an error here. Three
    // addresses with two values are refused too, since it would be unclear which address lacks its
    // value.
    auto values = channelBytes(j, "values");
    if (!values || values->size() != s.addresses.size())
        throw DecodeError("Field \"values\": expected one value per address");
    s.values = std::move(*values);
    // Marks that do not read are none: the values stay good without them.
    s.byHand.clear();
    const auto byHand = j.find("byHand");
    if (byHand != j.end() && byHand->is_array()) {
        for (const Json& address : *byHand) {
            // A mark has to name one of the addresses read above, so the addresses must come
            // first. One bad mark clears them all. A match also means the number is at most 512,
            // so the narrowing below loses nothing.
            if (!address.is_number_unsigned()
                || std::find(s.addresses.begin(), s.addresses.end(), address.get<std::uint64_t>()) == s.addresses.end()) {
                s.byHand.clear();
                break;
            }
            s.byHand.push_back(std::uint16_t(address.get<std::uint64_t>()));
        }
    }
}

void to_json(Json& j, const PersistedDMXState& s) {
    j = Json{{"colorR", s.colorR},         {"colorG", s.colorG},
             {"colorB", s.colorB},         {"intensity", encodeValue(s.intensity)},
             {"isBlackout", s.isBlackout}, {"savedAt", encodeValue(s.savedAt)}};
    putOptional(j, "fixturePanTilt", s.fixturePanTilt);
    putOptional(j, "fixtureColors", s.fixtureColors);
    putOptional(j, "laserStates", s.laserStates);
    putOptional(j, "showId", s.showId);
    putOptional(j, "owner", s.owner);
    putOptional(j, "universes", s.universeCount);
    putOptional(j, "fromLiveStateAt", s.fromLiveStateAt);
    // Written only when true; an absent key means false.
    if (s.keptAtQuit)
        j["keptAtQuit"] = true;
    putOptional(j, "playback", s.playback);
    if (s.unpatchedChannels && !s.unpatchedChannels->empty())
        j["unpatchedChannels"] = *s.unpatchedChannels;
}
// The fields up to the show id are read outside any try block, so an error in them ends the whole
// decode and load returns none. From there on each part is guarded separately, because the look is
// worth restoring without it.
void from_json(const Json& j, PersistedDMXState& s) {
    s.colorR = requireField<std::uint8_t>(j, "colorR");
    s.colorG = requireField<std::uint8_t>(j, "colorG");
    s.colorB = requireField<std::uint8_t>(j, "colorB");
    s.intensity = requireField<float>(j, "intensity");
    s.isBlackout = requireField<bool>(j, "isBlackout");
    s.savedAt = requireField<double>(j, "savedAt");
    s.fixturePanTilt = optionalField<std::vector<FixturePanTiltSnapshot>>(j, "fixturePanTilt");
    s.fixtureColors = optionalField<std::vector<FixtureColorSnapshot>>(j, "fixtureColors");
    s.laserStates = optionalField<std::vector<FixtureLaserSnapshot>>(j, "laserStates");
    s.showId = optionalField<std::string>(j, "showId");
    // A time that does not read leaves the copy dated by its own.
    try {
        s.fromLiveStateAt = optionalField<double>(j, "fromLiveStateAt");
    } catch (const std::exception&) {
        s.fromLiveStateAt.reset();
    }
    if (const auto quit = j.find("keptAtQuit"); quit != j.end() && quit->is_boolean())
        s.keptAtQuit = quit->get<bool>();
    // The look comes back whatever became of its owner's record: without one, as by hand.
    try {
        s.owner = optionalField<LookOwner>(j, "owner");
    } catch (const std::exception&) {
        s.owner.reset();
    }
    s.playback.reset();
    if (const auto kept = j.find("playback"); kept != j.end() && kept->is_object())
        s.playback = kept->get<KeptPlayback>();
    // A count that does not read (or is out of range) leaves the engine as it is.
    try {
        s.universeCount = optionalField<int>(j, "universes");
    } catch (const std::exception&) {
        s.universeCount.reset();
    }
    // Zero and negative counts parse as integers and do not throw, so they are turned away here.
    if (s.universeCount && *s.universeCount < 1)
        s.universeCount.reset();
    // Each universe's record on its own: one that does not read is left out.
    s.unpatchedChannels.reset();
    if (const auto kept = j.find("unpatchedChannels"); kept != j.end() && kept->is_array()) {
        std::vector<UnpatchedChannels> records;
        for (const Json& record : *kept) {
            try {
                // The record is decoded completely before it is added, so a failure leaves no
                // half-filled entry in the list.
                records.push_back(record.get<UnpatchedChannels>());
            } catch (const std::exception&) {
            }
        }
        // When no record could be read the result stays none, not an empty list.
        if (!records.empty())
            s.unpatchedChannels = std::move(records);
    }
}

// Encodes first and stores afterwards, so a state that cannot be encoded leaves the previous copy
// in place. The failure is only logged; the caller gets no sign of it.
void DMXStateStorage::save(UserDefaults& defaults, const PersistedDMXState& state) {
    std::string text;
    try {
        text = dumpJson(Json(state));
    } catch (const std::exception& e) {
        storageLog().error(fmt::format("Failed to save state: {}", e.what()));
        return;
    }
    defaults.setValue(stateKey, QByteArray::fromStdString(text));
    storageLog().debug(fmt::format("Saved state: color=({},{},{}), intensity={:f}, blackout={}", state.colorR,
                                   state.colorG, state.colorB, state.intensity, boolText(state.isBlackout)));
}

// Builds a state dated now and writes it to the standard settings. It carries no owner, and since
// it uses the same key it replaces an earlier copy together with the owner that one had.
void DMXStateStorage::save(RGBColor color, float intensity, bool isBlackout,
                           const std::optional<std::vector<FixturePanTiltSnapshot>>& fixturePanTilt,
                           const std::optional<std::vector<FixtureColorSnapshot>>& fixtureColors,
                           const std::optional<std::vector<FixtureLaserSnapshot>>& laserStates) {
    save(UserDefaults::standard(),
         PersistedDMXState(color, intensity, isBlackout, fixturePanTilt, fixtureColors, laserStates));
}

// Nothing saved and a copy that does not decode both give none; only the log level tells them
// apart. The unreadable text is not removed.
std::optional<PersistedDMXState> DMXStateStorage::load(UserDefaults& defaults) {
    const auto data = defaults.data(stateKey);
    if (!data) {
        storageLog().debug("No saved state found");
        return std::nullopt;
    }
    try {
        auto state = parseJson(data->toStdString()).get<PersistedDMXState>();
        storageLog().debug(fmt::format("Loaded state: color=({},{},{}), intensity={:f}, blackout={}", state.colorR,
                                       state.colorG, state.colorB, state.intensity, boolText(state.isBlackout)));
        return state;
    } catch (const std::exception& e) {
        storageLog().error(fmt::format("Failed to load state: {}", e.what()));
        return std::nullopt;
    }
}

// The running record lies beside the settings file, under its name with ".running" added. Settings
// without a file give an empty name, which tells loadRunning to use the key instead.
QString DMXStateStorage::runningFile(const UserDefaults& defaults) {
    const QString file = defaults.fileName();
    return file.isEmpty() ? file : file + QStringLiteral(".running");
}

// Reads the running record from its own file, or from the settings when they have no file. A file
// that cannot be opened or holds only white space is simply no record.
std::optional<RunningOwner> DMXStateStorage::loadRunning(const UserDefaults& defaults) {
    std::optional<QByteArray> data;
    if (const QString file = runningFile(defaults); file.isEmpty()) {
        data = defaults.data(runningKey);
    } else if (QFile f(file); f.open(QIODevice::ReadOnly)) {
        data = f.readAll();
    }
    if (!data || data->trimmed().isEmpty())
        return std::nullopt;
    try {
        auto running = parseJson(data->toStdString()).get<RunningOwner>();
        // NaN makes every ordering comparison false, so it would slip through the tests in
        // keptOwner and lastKnownRunning, which reject by "greater" and "less". It has to be
        // stopped here.
        if (!std::isfinite(running.keptAt) || !std::isfinite(running.at))
            return std::nullopt;
        return running;
    } catch (const std::exception& e) {
        // Torn by a power cut: the kept copy stands on its own.
        storageLog().debug(fmt::format("The running owner's record does not read: {}", e.what()));
        return std::nullopt;
    }
}

// Works out who owned the look and at what moment that was last known. It starts from the saved
// copy and moves on to the running record only if that belongs to this copy. kept.at always goes
// with kept.owner, and the remaining wait is worked out last, because it depends on both.
DMXStateStorage::KeptOwner DMXStateStorage::keptOwner(const UserDefaults& defaults, const PersistedDMXState& saved) {
    KeptOwner kept{saved.owner, saved.savedAt};
    // A running wait's deadline is on the clock: what it had left then, not now (the time the
    // application was not running does not count).
    const auto waitAsOfThen = [&kept] {
        // With a deadline of 1000 and a last known time of 990, 10 seconds are left; with a time
        // of 1005 it is 0. A rest that was already recorded is not overwritten.
        if (kept.owner && kept.owner->cueWaitEndsAt && !kept.owner->cueWaitLeft)
            kept.owner->cueWaitLeft = std::max(0.0, *kept.owner->cueWaitEndsAt - kept.at);
    };
    // If nothing was running, the saved position is still right and no running record is needed.
    if (!saved.owner || !ownerClocksRun(*saved.owner)) {
        waitAsOfThen();
        return kept;
    }
    // The record must carry this copy's savedAt, to within a microsecond, must not be older than
    // the copy, and must name the same owner. If any test fails, the saved copy stands alone.
    const auto running = loadRunning(defaults);
    // Noted after this copy was queued, of the owner it keeps: an owner that changed meanwhile
    // was kept at once in a copy of its own, which this record does not go on from.
    if (!running || std::abs(running->keptAt - saved.savedAt) > 1e-6 || running->at < saved.savedAt
        || !sameLookOwner(saved.owner, running->owner)) {
        waitAsOfThen();
        return kept;
    }
    kept.owner = running->owner;
    kept.at = running->at;
    // The saved look belongs to the step saved with it, while the running record may already be
    // further on. Different step numbers show that; when the numbers are equal, only steppedOn can
    // tell.
    if (kept.owner->programId && !kept.owner->timeline
        && (running->steppedOn || kept.owner->stepIndex != saved.owner->stepIndex)) {
        // Notes which step the saved colours show, so that it is not confused with stepIndex,
        // which is now the later one.
        kept.owner->stepOnStage = saved.owner->stepIndex;
        // Left after the copy was kept and before the step noted began: the steps between ran
        // since, and the copy's look goes on from where it stood then.
        const double began = running->at - kept.owner->stepElapsed;
        // The time of leaving must lie between the save and the start of the current step, with
        // 0.05 s of play at both ends. Saved at 100, noted at 110 with 2 s elapsed, the step began
        // at 108: 103 is accepted, 99.9 and 108.1 are not.
        if (running->leftKeptStepAt && *running->leftKeptStepAt >= saved.savedAt - 0.05
            && *running->leftKeptStepAt <= began + 0.05) {
            // The tolerance lets through a time slightly after the step began, such as 108.03
            // against 108. Taking the smaller value keeps the span below from going negative: that
            // case gives 0, and leaving at 103 gives 5.
            kept.stepOnStageLeftAt = std::min(*running->leftKeptStepAt, began);
            kept.owner->stepOnStageLeftAgo = began - *kept.stepOnStageLeftAt;
        }
    }
    // This has to follow the change of kept.at, or the remaining wait would be counted from the
    // time of the save.
    waitAsOfThen();
    return kept;
}

// Gives the latest moment for which a record exists. It makes the same time tests as keptOwner but
// does not compare the owners or ask whether their clocks ran, so it can be later than the time
// keptOwner returns.
double DMXStateStorage::lastKnownRunning(const UserDefaults& defaults, const PersistedDMXState& saved) {
    const auto running = loadRunning(defaults);
    if (!running || std::abs(running->keptAt - saved.savedAt) > 1e-6 || running->at < saved.savedAt)
        return saved.savedAt;
    return running->at;
}

std::optional<PersistedDMXState> DMXStateStorage::load() {
    return load(UserDefaults::standard());
}

// Removes the saved copy only. The running record stays where it is, and is accepted later only
// for a copy whose savedAt it matches.
void DMXStateStorage::clear(UserDefaults& defaults) {
    defaults.remove(stateKey);
    storageLog().debug("Cleared saved state");
}

void DMXStateStorage::clear() {
    clear(UserDefaults::standard());
}

// Restoring is on unless a stored value clearly says otherwise: a missing value, an unexpected
// type or unknown text counts as true.
bool DMXStateStorage::autoRestoreEnabled(const UserDefaults& defaults) {
    const QVariant v = defaults.value(autoRestoreKey);
    if (!v.isValid())
        return true;
    switch (v.typeId()) {
        case QMetaType::Bool:
            return v.toBool();
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::Double:
            return v.toDouble() != 0;  // 0 is false; 1 and any other number read as true
        case QMetaType::QString: {
            // The settings file gives a stored Boolean back as "true"/"false" text, a number as digits.
            const QString s = v.toString();
            // The comparison is exact, so only "false" and "0" switch it off; "False" or "no"
            // would read as true.
            if (s == QLatin1String("false") || s == QLatin1String("0"))
                return false;
            return true;
        }
        default:
            return true;
    }
}

bool DMXStateStorage::autoRestoreEnabled() {
    return autoRestoreEnabled(UserDefaults::standard());
}

void DMXStateStorage::setAutoRestoreEnabled(UserDefaults& defaults, bool enabled) {
    defaults.setValue(autoRestoreKey, enabled);
}

void DMXStateStorage::setAutoRestoreEnabled(bool enabled) {
    setAutoRestoreEnabled(UserDefaults::standard(), enabled);
}

}  // namespace velumbra
