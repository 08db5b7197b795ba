// Back in a show by a switch, what owned its look comes back with it once the show's records
// are read, as the running sync reads them: its live state a turn before its first sync's end
// stores the show's cue lists here. Read back by an sACN receiver on loopback over the real
// application state.

#include "dmx/engine/dmx_state_storage.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/scenes/cue_list.h"
#include "show/scenes/cue_list_coordinator.h"
#include "show/scenes/show_record_store.h"
#include "state/testing/relaunch_fixture.h"

#include <gtest/gtest.h>

#include <map>

namespace velumbra {
namespace show_switch_owner_wire_test {

using testing::parProgram;
using testing::rawStep;
using testing::waitUntil;

// Each show's cue lists are the cloud's: following another show takes the lists of the show
// left off this computer, and a show's first sync stores its own back before it completes.
class PullingShowSync final : public ShowSyncService {
public:
    void setCurrentShow(const std::string& showId, const std::string&) override {
        if (currentShowId_ && store_) {
            auto& left = cloud[*currentShowId_];
            left.clear();
            for (const CueListPtr& list : fetchCueLists(*store_)) {
                left.push_back(list);
                velumbra::deleteCueList(*store_, list->id());
            }
            store_->save();
        }
        currentShowId_ = showId;
        setPullMissed(false);
        setInitialSyncCompleted(false);
    }
    void completeFirstSync() {
        for (const CueListPtr& list : cloud[*currentShowId_])
            storeCueList(*store_, *list);
        store_->save();
        setInitialSyncCompleted(true);
    }
    std::map<std::string, std::vector<CueListPtr>> cloud;
};

class ShowSwitchOwner : public testing::RelaunchFixture {
protected:
    void follow(const std::string& show, const FirestoreLiveState* liveState = nullptr) {
        shows->publish(CurrentShow{show, show, std::nullopt});
        state->switchToShow(show, "user");
        // As the running sync: the live state read is published before the pull completes.
        if (liveState)
            liveStates->publishInitial(Json(*liveState));
        pulling->completeFirstSync();
        waitForTheLook();
    }
    std::shared_ptr<PullingShowSync> pulling = std::make_shared<PullingShowSync>();
};

// Show-2's owner kinds (a cue list at its second cue, its cue's program playing; a program
// played from the list) come back at a switch back to it, its look on the wire and the next
// GO going on from the cue; its live state keeps naming them. A list deleted from the show
// while away is gone once the show's lists are read: its look stays, owned by nobody.
TEST_F(ShowSwitchOwner, AShowSwitchedBackToGetsItsOwnerBackOnceItsRecordsAreRead) {
    enum class Owner { cueList, program, deletedList };
    struct Case {
        const char* name;
        Owner owner;
    };
    for (const Case& c : {Case{"cue list", Owner::cueList}, Case{"program from the list", Owner::program},
                          Case{"cue list deleted while away", Owner::deletedList}}) {
        SCOPED_TRACE(c.name);
        endRun();
        defaults = UserDefaults::inMemory();
        pulling = std::make_shared<PullingShowSync>();
        adjustServices = [this](AppStateServices& services) { services.sync = pulling; };
        sink->device = "this-computer";
        makeState();
        keepTimelines();
        addSacnReceiver();
        state->stateRestorationCoordinator().restoreFixturesOnEngineReady();
        follow("show-1");
        if (HasFatalFailure())
            return;

        follow("show-2");
        if (HasFatalFailure())
            return;
        addProgram(parProgram("two", {rawStep("s", 0, 0, {{"dimmer", 90}, {"green", 255}})}, 2, true));
        addProgram(parProgram("two-b", {rawStep("s", 0, 0, {{"dimmer", 40}, {"blue", 255}})}, 2, true));
        addProgram(parProgram("two-c", {rawStep("s", 0, 0, {{"dimmer", 20}, {"red", 255}})}, 2, true));
        state->saveCueList(
            std::make_shared<CueList>("L2", "Two",
                                      std::vector<Cue>{Cue{"c1", 1, "Two", "two", 1, 0, std::nullopt},
                                                       Cue{"c2", 2, "Two B", "two-b", 1, 0, std::nullopt},
                                                       Cue{"c3", 3, "Two C", "two-c", 1, 0, std::nullopt}},
                                      false, CueListEndBehavior::holdLastScene));
        settle();
        if (c.owner == Owner::program) {
            ASSERT_TRUE(state->activateSceneConfig("two-b"));
        } else {
            startList();
            cues().go();
        }
        run(1.0);
        const std::vector<int> look = onWire(14);
        ASSERT_FALSE(sink->pushes.empty());
        FirestoreLiveState two = sink->pushes.back();
        two.updatedByDevice = sink->device;
        two.updatedAt = state->now();

        follow("show-1");
        if (HasFatalFailure())
            return;
        ASSERT_EQ(state->sceneConfigPlayback().activeConfigId(), std::nullopt);
        if (c.owner == Owner::deletedList)
            pulling->cloud["show-2"].clear();
        follow("show-2", &two);
        if (HasFatalFailure())
            return;
        run(AppState::showSwitchOutputHold);
        EXPECT_EQ(onWire(14), look) << "show-2's look";
        switch (c.owner) {
            case Owner::cueList:
                EXPECT_EQ(cues().activeCueListId(), std::optional<std::string>("L2"));
                EXPECT_EQ(cues().currentCueIndex(), 1);
                EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::optional<std::string>("two-b"));
                cues().go();
                run(1.0);
                EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::optional<std::string>("two-c"))
                    << "GO did not go on from the cue";
                break;
            case Owner::program:
                EXPECT_EQ(cues().activeCueListId(), std::nullopt);
                EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::optional<std::string>("two-b"));
                break;
            case Owner::deletedList:
                EXPECT_EQ(cues().activeCueListId(), std::nullopt);
                EXPECT_EQ(state->lookOwner(), std::nullopt);
                EXPECT_FALSE(state->stageOnItsWay());
                break;
        }
        // What is kept of show-2's look from now on names its owner, or none.
        run(SettledLookKeeper::saveInterval + 1.0);
        const auto kept = DMXStateStorage::load(*defaults);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->showId, std::optional<std::string>("show-2"));
        EXPECT_EQ(kept->owner.has_value(), c.owner != Owner::deletedList) << "kept without its owner";
    }
}

}  // namespace show_switch_owner_wire_test
}  // namespace velumbra
