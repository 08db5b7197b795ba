/*
 * Turns the live state and its two nested states into JSON objects and back. The live state's
 * functions do the outer work: assigning or reading "cueState" and "sceneConfigState" runs the
 * conversions of the nested types defined before them. The two nested readers differ in
 * strictness, since one fills gaps with defaults and the other requires its counters and flags.
 * Each writer starts from a fresh object, so nothing left in the target survives. The readers
 * assign field by field, so if one throws, the target is left partly filled and must not be used.
 */
#include "cloud/model/live_state_coding.h"

#include "cloud/model/record_coding.h"

namespace velumbra {

void to_json(Json& j, const FirestoreCueState& value) {
    j = Json::object();
    putOptional(j, "activeCueListName", value.activeCueListName);
    j["currentCueIndex"] = value.currentCueIndex;
    putOptional(j, "currentCueName", value.currentCueName);
    putOptional(j, "currentCueNumber", value.currentCueNumber);
    putOptional(j, "nextCueName", value.nextCueName);
    putOptional(j, "nextCueNumber", value.nextCueNumber);
    j["cueCount"] = value.cueCount;
    // JSON has no notation for NaN or infinity, so both durations of this state pass through a
    // helper that also gets the key's name.
    j["transitionProgress"] = finiteForJson(value.transitionProgress, "transitionProgress");
    j["isTransitioning"] = value.isTransitioning;
    j["waitTimeRemaining"] = finiteForJson(value.waitTimeRemaining, "waitTimeRemaining");
    j["currentLoopIteration"] = value.currentLoopIteration;
    j["currentCueLoopCount"] = value.currentCueLoopCount;
    putOptional(j, "activeCueListId", value.activeCueListId);
}

void from_json(const Json& j, FirestoreCueState& value) {
    // Nothing below is a required field, so the type is checked first: a number or a list under
    // "cueState" is an error, while an empty map is a valid state.
    if (!j.is_object())
        throw DecodeError("cueState: expected a map");
    value.activeCueListName = optionalField<std::string>(j, "activeCueListName");
    // With no index stored the value is -1, which stays distinct from 0, the first position. An
    // empty map therefore gives index -1, cue count 0, loop iteration 0 and loop count 1.
    value.currentCueIndex = fieldOr<std::int64_t>(j, "currentCueIndex", -1);
    value.currentCueName = optionalField<std::string>(j, "currentCueName");
    value.currentCueNumber = optionalField<double>(j, "currentCueNumber");
    value.nextCueName = optionalField<std::string>(j, "nextCueName");
    value.nextCueNumber = optionalField<double>(j, "nextCueNumber");
    value.cueCount = fieldOr<std::int64_t>(j, "cueCount", 0);
    value.transitionProgress = fieldOr<double>(j, "transitionProgress", 0);
    value.isTransitioning = fieldOr<bool>(j, "isTransitioning", false);
    value.waitTimeRemaining = fieldOr<double>(j, "waitTimeRemaining", 0);
    value.currentLoopIteration = fieldOr<std::int64_t>(j, "currentLoopIteration", 0);
    value.currentCueLoopCount = fieldOr<std::int64_t>(j, "currentCueLoopCount", 1);
    value.activeCueListId = optionalField<std::string>(j, "activeCueListId");
}

void to_json(Json& j, const FirestoreSceneConfigState& value) {
    j = Json::object();
    putOptional(j, "activeConfigId", value.activeConfigId);
    putOptional(j, "activeConfigName", value.activeConfigName);
    j["currentStepIndex"] = value.currentStepIndex;
    j["stepCount"] = value.stepCount;
    j["isPlaying"] = value.isPlaying;
    j["isPaused"] = value.isPaused;
    putOptional(j, "playedByCue", value.playedByCue);
}

void from_json(const Json& j, FirestoreSceneConfigState& value) {
    value.activeConfigId = optionalField<std::string>(j, "activeConfigId");
    value.activeConfigName = optionalField<std::string>(j, "activeConfigName");
    value.currentStepIndex = requireField<std::int64_t>(j, "currentStepIndex");
    value.stepCount = requireField<std::int64_t>(j, "stepCount");
    value.isPlaying = requireField<bool>(j, "isPlaying");
    value.isPaused = requireField<bool>(j, "isPaused");
    value.playedByCue = optionalField<bool>(j, "playedByCue");
}

void to_json(Json& j, const FirestoreLiveState& value) {
    j = Json::object();
    j["globalColorR"] = value.globalColorR;
    j["globalColorG"] = value.globalColorG;
    j["globalColorB"] = value.globalColorB;
    // The intensity is a float: widened to double as it stands, 0.8f would become
    // 0.800000011920929, hence the helper instead of a plain assignment.
    j["globalIntensity"] = shortestFloatJson(value.globalIntensity, "globalIntensity");
    j["isBlackout"] = value.isBlackout;
    CloudRecord::putOptionalDate(j, "updatedAt", value.updatedAt);
    putOptional(j, "updatedBy", value.updatedBy);
    putOptional(j, "updatedByDevice", value.updatedByDevice);
    // The key is left out only when there is no list at all. An empty list is still written, so
    // "not recorded" and "recorded, with no entries" remain different documents; the same holds
    // for the two lists that follow.
    if (value.fixturePanTilt)
        j["fixturePanTilt"] = *value.fixturePanTilt;
    if (value.fixtureColors)
        j["fixtureColors"] = *value.fixtureColors;
    if (value.laserStates)
        j["laserStates"] = *value.laserStates;
    if (value.cueState)
        j["cueState"] = *value.cueState;
    if (value.sceneConfigState)
        j["sceneConfigState"] = *value.sceneConfigState;
}

void from_json(const Json& j, FirestoreLiveState& value) {
    value.globalColorR = requireField<std::uint8_t>(j, "globalColorR");
    value.globalColorG = requireField<std::uint8_t>(j, "globalColorG");
    value.globalColorB = requireField<std::uint8_t>(j, "globalColorB");
    value.globalIntensity = requireField<float>(j, "globalIntensity");
    value.isBlackout = requireField<bool>(j, "isBlackout");
    value.updatedAt = CloudRecord::optionalDate(j, "updatedAt");
    value.updatedBy = optionalField<std::string>(j, "updatedBy");
    value.updatedByDevice = optionalField<std::string>(j, "updatedByDevice");
    value.fixturePanTilt = optionalField<std::vector<FixturePanTiltSnapshot>>(j, "fixturePanTilt");
    value.fixtureColors = optionalField<std::vector<FixtureColorSnapshot>>(j, "fixtureColors");
    value.laserStates = optionalField<std::vector<FixtureLaserSnapshot>>(j, "laserStates");
    // A document without this key gives no cue state, whereas one holding an empty map gives a cue
    // state made of defaults. Code that reads the result must tell the two apart.
    value.cueState = optionalField<FirestoreCueState>(j, "cueState");
    value.sceneConfigState = optionalField<FirestoreSceneConfigState>(j, "sceneConfigState");
}

}  // namespace velumbra
