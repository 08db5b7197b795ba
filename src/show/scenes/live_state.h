#pragma once
// The lighting state that is live on the stage right now, as every device of a show sees it:
// the global colour, intensity and blackout, who pushed it, optional per-fixture snapshots and
// the positions of cue-list and scene-program playback. Plain values; the document coding lives
// with the cloud records (cloud/model/live_state_coding.h).

#include "dmx/engine/dmx_state_storage.h"
#include "model/colors.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velumbra {

// Where cue-list playback stands. Every field has a default, so a partial record reads whole.
struct FirestoreCueState {
    std::optional<std::string> activeCueListName;
    std::int64_t currentCueIndex = -1;  // -1: no current cue
    std::optional<std::string> currentCueName;
    std::optional<double> currentCueNumber;
    std::optional<std::string> nextCueName;
    std::optional<double> nextCueNumber;
    std::int64_t cueCount = 0;
    double transitionProgress = 0;
    bool isTransitioning = false;
    double waitTimeRemaining = 0;
    std::int64_t currentLoopIteration = 0;
    std::int64_t currentCueLoopCount = 1;
    // The active list itself (names need not be unique): a relaunch finds it by this.
    std::optional<std::string> activeCueListId;

    FirestoreCueState() = default;
    FirestoreCueState(std::optional<std::string> activeCueListName, std::int64_t currentCueIndex,
                      std::optional<std::string> currentCueName, std::optional<double> currentCueNumber,
                      std::optional<std::string> nextCueName, std::optional<double> nextCueNumber,
                      std::int64_t cueCount, double transitionProgress, bool isTransitioning,
                      double waitTimeRemaining, std::int64_t currentLoopIteration, std::int64_t currentCueLoopCount)
        : activeCueListName(std::move(activeCueListName)),
          currentCueIndex(currentCueIndex),
          currentCueName(std::move(currentCueName)),
          currentCueNumber(currentCueNumber),
          nextCueName(std::move(nextCueName)),
          nextCueNumber(nextCueNumber),
          cueCount(cueCount),
          transitionProgress(transitionProgress),
          isTransitioning(isTransitioning),
          waitTimeRemaining(waitTimeRemaining),
          currentLoopIteration(currentLoopIteration),
          currentCueLoopCount(currentCueLoopCount) {}

    bool operator==(const FirestoreCueState&) const = default;
};

// Where scene-program playback stands.
struct FirestoreSceneConfigState {
    std::optional<std::string> activeConfigId;
    std::optional<std::string> activeConfigName;
    std::int64_t currentStepIndex = 0;  // counted from 0
    std::int64_t stepCount = 0;
    bool isPlaying = false;
    bool isPaused = false;
    // Whether the program is the one the active cue started ("playedByCue"; absent in older
    // documents), not one played on its own over the cue list.
    std::optional<bool> playedByCue;

    FirestoreSceneConfigState() = default;
    FirestoreSceneConfigState(std::optional<std::string> activeConfigId, std::optional<std::string> activeConfigName,
                              std::int64_t currentStepIndex, std::int64_t stepCount, bool isPlaying, bool isPaused)
        : activeConfigId(std::move(activeConfigId)),
          activeConfigName(std::move(activeConfigName)),
          currentStepIndex(currentStepIndex),
          stepCount(stepCount),
          isPlaying(isPlaying),
          isPaused(isPaused) {}

    bool operator==(const FirestoreSceneConfigState&) const = default;
};

// The show's single live-state document. `updatedAt` is the server's time of the last push,
// in seconds since 2001-01-01 00:00:00 UTC; writers leave it empty.
struct FirestoreLiveState {
    std::uint8_t globalColorR = 0;
    std::uint8_t globalColorG = 0;
    std::uint8_t globalColorB = 0;
    float globalIntensity = 0;
    bool isBlackout = false;
    std::optional<double> updatedAt;
    std::optional<std::string> updatedBy;
    std::optional<std::string> updatedByDevice;
    std::optional<std::vector<FixturePanTiltSnapshot>> fixturePanTilt;
    std::optional<std::vector<FixtureColorSnapshot>> fixtureColors;
    std::optional<std::vector<FixtureLaserSnapshot>> laserStates;
    std::optional<FirestoreCueState> cueState;
    std::optional<FirestoreSceneConfigState> sceneConfigState;

    FirestoreLiveState() = default;
    FirestoreLiveState(std::uint8_t globalColorR, std::uint8_t globalColorG, std::uint8_t globalColorB,
                       float globalIntensity, bool isBlackout, std::optional<double> updatedAt,
                       std::optional<std::string> updatedBy, std::optional<std::string> updatedByDevice,
                       std::optional<std::vector<FixturePanTiltSnapshot>> fixturePanTilt,
                       std::optional<std::vector<FixtureColorSnapshot>> fixtureColors,
                       std::optional<std::vector<FixtureLaserSnapshot>> laserStates,
                       std::optional<FirestoreCueState> cueState,
                       std::optional<FirestoreSceneConfigState> sceneConfigState)
        : globalColorR(globalColorR),
          globalColorG(globalColorG),
          globalColorB(globalColorB),
          globalIntensity(globalIntensity),
          isBlackout(isBlackout),
          updatedAt(updatedAt),
          updatedBy(std::move(updatedBy)),
          updatedByDevice(std::move(updatedByDevice)),
          fixturePanTilt(std::move(fixturePanTilt)),
          fixtureColors(std::move(fixtureColors)),
          laserStates(std::move(laserStates)),
          cueState(std::move(cueState)),
          sceneConfigState(std::move(sceneConfigState)) {}

    // The global colour as one value; `updatedAt` stays empty.
    FirestoreLiveState(RGBColor globalColor, float globalIntensity, bool isBlackout,
                       std::optional<std::string> updatedBy, std::optional<std::string> updatedByDevice,
                       std::optional<std::vector<FixturePanTiltSnapshot>> fixturePanTilt,
                       std::optional<std::vector<FixtureColorSnapshot>> fixtureColors,
                       std::optional<std::vector<FixtureLaserSnapshot>> laserStates,
                       std::optional<FirestoreCueState> cueState,
                       std::optional<FirestoreSceneConfigState> sceneConfigState)
        : FirestoreLiveState(globalColor.r, globalColor.g, globalColor.b, globalIntensity, isBlackout, std::nullopt,
                             std::move(updatedBy), std::move(updatedByDevice), std::move(fixturePanTilt),
                             std::move(fixtureColors), std::move(laserStates), std::move(cueState),
                             std::move(sceneConfigState)) {}

    RGBColor globalColor() const { return {globalColorR, globalColorG, globalColorB}; }
    bool operator==(const FirestoreLiveState&) const = default;
};

}  // namespace velumbra
