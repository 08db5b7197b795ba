#pragma once
// Relaunches of the real application state over one store and one document file, with the two
// pars of the show's rig read back by an sACN receiver on loopback: a launch following show-1,
// a first launch with nothing kept, the operator's sign-out and a launch nobody signs in to.
// The show's programs and timeline are kept on this computer, as the application keeps them.

#include "cloud/model/firestore_path.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/scenes/cue_list_coordinator.h"
#include "show/timeline/show_timeline_store.h"
#include "state/testing/rig_fixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <functional>

namespace velumbra::testing {

class RelaunchFixture : public RigFixture {
protected:
    void SetUp() override {
        patch("par-a", 1);  // dimmer, red, green, blue, strobe, macro, speed
        patch("par-b", 8);
        shows->publish(CurrentShow{"show-1", "One", std::nullopt});
        programs->setKeptCopiesFolder(keptPrograms.path());
    }

    // A launch following show-1: the kept look goes back, and its owner once the show's
    // programs and cue lists are listed. `meanwhile` runs as the application is made;
    // `liveState` is the show's live state its first pull finds.
    void launch(const std::function<void()>& meanwhile = {}, const FirestoreLiveState* liveState = nullptr) {
        endRun();
        makeState();
        keepTimelines();
        if (meanwhile)
            meanwhile();
        addSacnReceiver();
        state->stateRestorationCoordinator().restoreFixturesOnEngineReady();
        state->switchToShow("show-1", "user");
        if (liveState)
            state->stateRestorationCoordinator().restoreInitialLiveState(*liveState);
        waitForTheLook();
    }
    void firstLaunch() {
        endRun();
        defaults = UserDefaults::inMemory();
        shows->publish(CurrentShow{"show-1", "One", std::nullopt});
        launch();
    }
    // The operator signs out: no show is current or followed; the stage goes on.
    void signOut() {
        shows->publish(std::nullopt);
        state->stopShowSync();
        settle();
    }
    // A launch nobody signs in to: the kept show's stage goes on from what this computer kept.
    // `meanwhile` runs once the launch knows it stays signed out, before the engine is ready.
    void launchSignedOut(const std::function<void()>& meanwhile = {}) {
        endRun();
        shows->publish(std::nullopt);
        makeState();
        keepTimelines();
        ASSERT_TRUE(state->continueKeptShowSignedOut());
        if (meanwhile)
            meanwhile();
        addSacnReceiver();
        state->stateRestorationCoordinator().restoreFixturesOnEngineReady();
        waitForTheLook();
    }

    CueListCoordinator& cues() { return state->cueListCoordinator(); }
    // The show's first cue list, from its first cue.
    void startList() {
        cues().activate(state->cueLists().front());
        cues().go();
    }
    // The cue list and the program it or the list played, stopped.
    void stop() {
        cues().deactivate();
        state->sceneConfigPlayback().deactivate();
    }
    std::vector<int> wire() { return onWire(14); }
    // A looping three-step program of three pars, played by one clip of the show timeline
    // from its start over these fixtures.
    void clipOver(const std::vector<std::string>& fixtureIds) {
        // Each step sets every colour: a step carries the values of the steps before it.
        SceneConfig three = parProgram("three", {rawStep("r", 0, 400, {{"dimmer", 255}, {"red", 255}, {"green", 0}, {"blue", 0}}),
                                                 rawStep("g", 0, 400, {{"dimmer", 200}, {"red", 0}, {"green", 255}, {"blue", 0}}),
                                                 rawStep("b", 0, 400, {{"dimmer", 150}, {"red", 0}, {"green", 0}, {"blue", 255}})},
                                       3);
        three.loop = true;
        addProgram(three);
        clipOf("three", fixtureIds);
    }
    // One clip of the show timeline playing the program from its start, on a track of these fixtures.
    void clipOf(const std::string& programId, const std::vector<std::string>& fixtureIds, std::int64_t fadeInMs = 0) {
        ShowTimelineStore& timeline = state->showTimelineStore();
        ASSERT_TRUE(waitUntil([&] {
            settle();
            return timeline.hasLoaded();
        }));
        std::optional<QUuid> track;
        timeline.addTrack(std::string("Pars"), fixtureIds, [&](const QUuid& id, std::optional<std::string> error) {
            EXPECT_EQ(error, std::nullopt);
            track = id;
        });
        ASSERT_TRUE(waitUntil([&] {
            settle();
            return track.has_value();
        }));
        bool added = false;
        timeline.addClip(*track, TimelineClip(QUuid::createUuid(), programId, 0, 600000, fadeInMs, 0, "#E74C3C"),
                         [&](std::optional<std::string> error) {
                             EXPECT_EQ(error, std::nullopt);
                             added = true;
                         });
        ASSERT_TRUE(waitUntil([&] {
            settle();
            return added;
        }));
    }

    // A second track on these fixtures whose clip of the program plays from `fromMs` on.
    void laterTrackOf(const std::string& programId, const std::vector<std::string>& fixtureIds, std::int64_t fromMs) {
        ShowTimeline timeline = state->showTimelineStore().timeline();
        TimelineTrack later;
        later.id = QUuid::createUuid();
        later.fixtureIds = fixtureIds;
        later.name = "Later";
        later.clips.push_back(TimelineClip(QUuid::createUuid(), programId, fromMs, 60000, 0, 0, "#3498DB"));
        timeline.tracks.push_back(later);
        state->showTimelineStore().persist(timeline);
        settle();
    }

    // Ends the run and takes the program out of the show meanwhile: the relaunch waits for it.
    void goneWhileDown(const std::string& id) {
        endRun();
        bool deleted = false;
        programs->deleteConfig(id, [&](std::optional<std::string>) { deleted = true; });
        ASSERT_TRUE(waitUntil([&] {
            settle();
            return deleted && !programs->config(id);
        }));
    }
    // Another computer deletes the program from the show's document.
    void deleteProgramElsewhere(const std::string& id) {
        const auto other = openDocumentFile(documentFile, 10);
        bool done = false;
        other->deleteDocument(FirestorePath::showDocument("show-1", "sceneConfigs", id),
                              [&](std::optional<DocumentDatabaseError> error) {
                                  EXPECT_FALSE(error.has_value());
                                  done = true;
                              });
        ASSERT_TRUE(waitUntil([&] {
            settle();
            return done;
        }));
    }

    // ... and from the copy this computer keeps of the show's programs, while it is not running:
    // a relaunch finds it nowhere.
    QJsonObject keptCopiesHere() {
        QFile file(keptPrograms.path() + QStringLiteral("/show-1.json"));
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject{};
    }
    bool keptHere(const std::string& id) {
        return keptCopiesHere().value(QStringLiteral("sceneConfigs")).toObject().contains(QString::fromStdString(id));
    }
    // Called while the application still runs: its copy of the program is on disk before it goes.
    void deleteProgramAndItsCopyHere(const std::string& id) {
        ASSERT_TRUE(waitUntil([&] {
            if (keptHere(id))
                return true;
            if (state)
                settle();
            return keptHere(id);
        }));
        endRun();
        deleteProgramElsewhere(id);
        QJsonObject copies = keptCopiesHere();
        QJsonObject programs = copies.value(QStringLiteral("sceneConfigs")).toObject();
        QFile file(keptPrograms.path() + QStringLiteral("/show-1.json"));
        programs.remove(QString::fromStdString(id));
        copies.insert(QStringLiteral("sceneConfigs"), programs);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(copies).toJson());
    }

    QTemporaryDir keptPrograms;

    // The application before a relaunch goes; its wire with it.
    void endRun() {
        if (backend) {
            backend->stop();
            backend.reset();
        }
        state.reset();
        last.clear();
    }
    void keepTimelines() { state->showTimelineStore().setKeptCopiesFolder(keptPrograms.path() + QStringLiteral("/timelines")); }
    void waitForTheLook() {
        ASSERT_TRUE(waitUntil([&] {
            settle();
            return state->stateRestorationCoordinator().isLookRestored();
        }));
        // And for its owner, as an operator's action waits for it: the show's timeline and
        // programs are read off the main thread. One that never comes (a program deleted
        // meanwhile) is waited for only briefly; its tests go on with it pending.
        waitUntil(
            [&] {
                settle();
                return !state->stageOnItsWay();
            },
            std::chrono::seconds(2));
        settle();
    }
};

}  // namespace velumbra::testing
