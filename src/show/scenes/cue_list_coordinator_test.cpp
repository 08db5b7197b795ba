/*
 * Runs a CueListCoordinator on a scheduler advanced by hand, so waits and fades pass only when a
 * test calls advance(). The handlers write what the coordinator asks of its owner into the
 * fixture's fields, and the tests play the owner's part by reporting playthroughs and fades
 * themselves. Nothing moves on after a GO until such a report comes. The texts of the log lines
 * are compared too, so a changed wording fails here.
 */
#include "show/scenes/cue_list_coordinator.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velumbra {
namespace {

using testing::LogCapture;

// Name and program follow from the id: "a" gives "Cue a" playing "program-a", so an activation
// tells which cue ran. The defaults are one pass, no wait and no fade override.
Cue cue(std::string id, double number, std::int64_t loops = 1, double wait = 0,
        std::optional<std::int64_t> transitionOverride = std::nullopt) {
    return Cue{id, number, "Cue " + id, "program-" + id, loops, wait, transitionOverride};
}

struct Queue : ::testing::Test {
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    // Must stay below the scheduler: members are initialized in the order declared, and this one
    // takes it.
    CueListCoordinator cues{scheduler};
    // (program, override) per activation request, and the go-to-black calls.
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> activations;
    int blackouts = 0;
    std::vector<FirestoreCueState> states;

    void SetUp() override {
        cues.onActivateSceneConfig = [this](const std::string& id, std::optional<std::int64_t> fade) {
            activations.emplace_back(id, fade);
        };
        cues.onGoToBlack = [this] { ++blackouts; };
        cues.onCueStateChanged = [this](const FirestoreCueState& state) { states.push_back(state); };
    }

    // Lists made here share the id "list", which is what a refresh goes by.
    CueListPtr list(std::vector<Cue> list, CueListEndBehavior end = CueListEndBehavior::holdLastScene) {
        return std::make_shared<CueList>("list", "Main", list, false, end);
    }
};

// Walks a three-cue list by GO, BACK and jump, with a press that must be refused at each end.
TEST_F(Queue, ActivationArmsTheFirstCueAndGoBackWalkIt) {
    LogCapture log;
    cues.go();
    cues.back();
    EXPECT_EQ(log.count("GO called with no active cue list"), 1);
    EXPECT_EQ(log.count("BACK called with no active cue list"), 1);

    cues.activate(list({cue("a", 1), cue("b", 2, 1, 0, 3000), cue("c", 3)}));
    EXPECT_EQ(log.count("Activated cue list: Main (3 cues, end: holdLastScene)"), 1);
    // Activation stands before the first cue, at index -1, and starts no program; the first GO
    // moves to index 0.
    EXPECT_EQ(cues.currentCueIndex(), -1);
    EXPECT_EQ(cues.nextCue()->id, "a");
    EXPECT_FALSE(cues.canGoBack());
    EXPECT_TRUE(activations.empty());

    cues.go();
    cues.back();
    EXPECT_EQ(log.count("Already at first cue"), 1);
    cues.go();
    EXPECT_EQ(log.count("Executing cue 2.000000: \"Cue b\" (scene: program-b, loops: 1)"), 1);
    cues.jump(5);
    EXPECT_EQ(log.count("Jump index 5 out of range (0..<3)"), 1);
    cues.jump(2);
    cues.go();
    EXPECT_EQ(log.count("Already at last cue"), 1);
    cues.back();
    // Programs start for a (GO), b (GO), c (jump) and b again (BACK). The refused BACK, jump and
    // GO add nothing, and b gets its 3000 override on both entries.
    EXPECT_EQ(activations, (std::vector<std::pair<std::string, std::optional<std::int64_t>>>{
                               {"program-a", std::nullopt},
                               {"program-b", 3000},
                               {"program-c", std::nullopt},
                               {"program-b", 3000}}));

    // An empty list makes GO and BACK silent.
    cues.activate(list({}));
    // Drops the line logged by the activation, so the check below sees only what GO and BACK log.
    log.clear();
    cues.go();
    cues.back();
    EXPECT_TRUE(log.messages("com.velumbra.CueListCoordinator").isEmpty());
}

// A loop count of 0 repeats without end, and -1 counts as a single pass.
TEST_F(Queue, LoopCountsRepeatTheProgramWithoutTheEntryFade) {
    struct Case {
        std::int64_t loops;
        int playthroughsBeforeNext;  // 0: never moves on by itself
    };
    for (const Case& c : {Case{1, 1}, Case{3, 3}, Case{-1, 1}, Case{0, 0}}) {
        SCOPED_TRACE(c.loops);
        LogCapture log;
        activations.clear();
        cues.activate(list({cue("a", 1, c.loops, 0, 500), cue("b", 2)}));
        cues.go();
        // The endless cue gets five reports, enough to show that it stays put.
        const int reports = c.playthroughsBeforeNext == 0 ? 5 : c.playthroughsBeforeNext;
        for (int i = 1; i <= reports; ++i) {
            // Checked before each report, so moving on earlier than the last pass fails.
            EXPECT_EQ(cues.currentCueIndex(), 0);
            cues.handleScenePlaythroughComplete();
        }
        if (c.playthroughsBeforeNext == 0) {
            EXPECT_EQ(cues.currentCueIndex(), 0);
            EXPECT_EQ(cues.currentLoopIteration(), 5);
            EXPECT_EQ(log.count("Infinite loop — reactivating scene (iteration 3)"), 1);
            // One start by GO and one restart for each of the five reports make 6.
            EXPECT_EQ(activations.size(), 6u);
        } else {
            EXPECT_EQ(cues.currentCueIndex(), 1);
            // A cue of 3 loops starts once by GO and twice as a loop, and then cue b starts: 3 + 1
            // = 4.
            EXPECT_EQ(activations.size(), std::size_t(c.playthroughsBeforeNext + 1));
            EXPECT_EQ(log.count("All loops done for cue 0"), 1);
        }
        if (c.loops == 3) {
            EXPECT_EQ(log.count("Loop 1/3 — reactivating scene"), 1);
            EXPECT_EQ(log.count("Loop 2/3 — reactivating scene"), 1);
        }
        EXPECT_EQ(activations[0].second, 500);
        // With three loops the second activation is a repeat of a, which carries no override: the
        // 500 belongs to the entry alone. With one pass the second activation is already cue b, so
        // there is nothing to compare.
        if (activations.size() > 1 && c.playthroughsBeforeNext != 1) {
            EXPECT_EQ(activations[1], (std::pair<std::string, std::optional<std::int64_t>>{"program-a", std::nullopt}));
        }
    }
}

TEST_F(Queue, WaitsCountDownOnDeadlinesAndEndInGo) {
    struct Case {
        double wait;
        std::vector<double> remaining;  // after each tick
    };
    // The wait is split into whole ticks that end on its deadline, so a tick can be longer than
    // 0.2 s: 1.1 s runs as 5 ticks of 0.22 s, 2 s as 10 of 0.2 s, and 0.1 s has no tick at all.
    for (const Case& c : {Case{0.1, {}}, Case{1.1, {0.88, 0.66, 0.44, 0.22, 0}},
                          Case{2, {1.8, 1.6, 1.4, 1.2, 1.0, 0.8, 0.6, 0.4, 0.2, 0}}}) {
        SCOPED_TRACE(c.wait);
        cues.activate(list({cue("a", 1, 1, c.wait), cue("b", 2)}));
        cues.go();
        activations.clear();
        std::vector<double> seen;
        // Connected before the playthrough is reported, so the full wait comes first in seen and
        // the ticks follow from index 1.
        auto connection = QObject::connect(&cues, &CueListCoordinator::waitTimeRemainingChanged,
                                           [&] { seen.push_back(cues.waitTimeRemaining()); });
        cues.handleScenePlaythroughComplete();
        EXPECT_EQ(cues.waitTimeRemaining(), c.wait);
        // Under one tick no wait is observed; otherwise GO comes exactly `wait` after the playthrough.
        const double goAt = c.remaining.empty() ? 0.0 : c.wait;
        if (goAt > 0) {
            // Stops 1 ms short of the deadline; the 2 ms step below then ends 1 ms past it, which
            // pins the GO to within a millisecond.
            scheduler->advance(goAt - 0.001);
            EXPECT_TRUE(activations.empty());
        }
        scheduler->advance(0.002);
        EXPECT_EQ(activations.size(), 1u);
        EXPECT_EQ(cues.currentCueIndex(), 1);
        // The slot refers to seen, which ends with this pass of the loop, while cues lives on.
        QObject::disconnect(connection);
        ASSERT_GE(seen.size(), c.remaining.size());
        for (std::size_t i = 0; i < c.remaining.size(); ++i)
            EXPECT_NEAR(seen[i + 1], c.remaining[i], 1e-9) << i;
    }

    // GO during the wait cancels it and plays the next cue once.
    cues.activate(list({cue("a", 1, 1, 2), cue("b", 2), cue("c", 3)}));
    cues.go();
    cues.handleScenePlaythroughComplete();
    scheduler->advance(0.5);
    cues.go();
    EXPECT_EQ(cues.waitTimeRemaining(), 0);
    // Runs well past the 2 s at which the cancelled wait would have ended. A GO left over from it
    // would have moved on to cue c at index 2.
    scheduler->advance(5);
    EXPECT_EQ(cues.currentCueIndex(), 1);

    // A bad jump leaves a running wait alone; reset cancels it.
    cues.jump(0);
    cues.handleScenePlaythroughComplete();
    // The range is checked before anything is cancelled, so a refused jump costs the operator
    // nothing.
    cues.jump(7);
    EXPECT_GT(cues.waitTimeRemaining(), 0);
    cues.reset();
    EXPECT_EQ(cues.waitTimeRemaining(), 0);
    scheduler->advance(5);
    EXPECT_EQ(cues.currentCueIndex(), -1);

    // A huge wait counts down as a day, in 0.2 s ticks.
    cues.activate(list({cue("a", 1, 1, 1e300), cue("b", 2)}));
    cues.go();
    cues.handleScenePlaythroughComplete();
    // One tick into the capped wait leaves 86400 - 0.2 = 86399.8 s.
    scheduler->advance(0.2);
    EXPECT_NEAR(cues.waitTimeRemaining(), CueListCoordinator::maxWaitTime - 0.2, 1e-6);
    cues.go();
    // GO must take the countdown's task off the scheduler, not just ignore it when it fires.
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

// The wait of the last cue leads to no further cue, so the end behaviour acts as soon as the
// playthrough is reported, without the 5 s passing.
TEST_F(Queue, EndBehaviourHoldsOrGoesToBlackAndIgnoresTheLastWait) {
    LogCapture log;
    cues.activate(list({cue("a", 1, 1, 5)}, CueListEndBehavior::goToBlack));
    cues.go();
    cues.handleScenePlaythroughComplete();
    EXPECT_EQ(blackouts, 1);
    EXPECT_EQ(log.count("Queue ended — going to black"), 1);
    EXPECT_EQ(cues.waitTimeRemaining(), 0);
    // The list stays active at its last cue after the end, which is why the next GO is refused
    // instead of starting over.
    EXPECT_EQ(cues.currentCueIndex(), 0);
    cues.go();
    EXPECT_EQ(log.count("Already at last cue"), 1);

    cues.activate(list({cue("a", 1)}));
    cues.go();
    cues.handleScenePlaythroughComplete();
    // Still the one blackout of the first list: holding the last scene asks for none.
    EXPECT_EQ(blackouts, 1);
    EXPECT_EQ(log.count("Queue ended — holding last scene"), 1);
    EXPECT_TRUE(cues.activeCueListId());
}

// The list is edited while cue c plays at index 2; the position must follow the cue, not the
// number.
TEST_F(Queue, RefreshFollowsTheCurrentCueByIdentifier) {
    auto stored = list({cue("a", 1), cue("b", 2), cue("c", 3)});
    cues.activate(stored);
    cues.jump(2);
    // Cleared so that the check below sees only what the refresh itself sets off.
    states.clear();
    activations.clear();

    auto moved = std::make_shared<CueList>("list", "Main", std::vector<Cue>{cue("c", 3), cue("a", 1)}, false,
                                           CueListEndBehavior::goToBlack);
    cues.refreshActiveCueList(moved);
    EXPECT_EQ(cues.currentCueIndex(), 0);
    EXPECT_EQ(cues.endBehavior(), CueListEndBehavior::goToBlack);
    EXPECT_TRUE(activations.empty() && states.empty());  // nothing restarts, nothing broadcasts

    cues.refreshActiveCueList(std::make_shared<CueList>("list", "Main", std::vector<Cue>{cue("a", 1)}, false,
                                                        CueListEndBehavior::goToBlack));
    // The current cue is no longer in the list, so the position falls back to before the first
    // cue.
    EXPECT_EQ(cues.currentCueIndex(), -1);
    cues.refreshActiveCueList(std::make_shared<CueList>("other", "Other", std::vector<Cue>{}, false,
                                                        CueListEndBehavior::holdLastScene));
    // A list with another id is ignored: the active one still has its one cue, where the other has
    // none.
    EXPECT_EQ(cues.activeCueList()->cueCount(), 1u);
}

// A relaunch puts the list back at its cue without running that cue again: GO goes on to the
// next one, BACK to the one before.
TEST_F(Queue, ResumingAtACueRunsNothingAndGoGoesOnFromIt) {
    const auto main = list({cue("a", 1), cue("b", 2, 3), cue("c", 3)});
    // Index 3 is one past the last of three cues, so the call fails and must leave no list active.
    EXPECT_FALSE(cues.resumeAt(main, 3));
    EXPECT_FALSE(cues.activeCueListId());
    ASSERT_TRUE(cues.resumeAt(main, 1));
    EXPECT_EQ(cues.activeCueListId(), std::optional<std::string>("list"));
    EXPECT_EQ(cues.currentCueIndex(), 1);
    EXPECT_EQ(cues.currentCueLoopCount(), 3);
    EXPECT_TRUE(activations.empty());
    // Resuming starts no program but does broadcast, so listeners learn the restored position.
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().activeCueListId, std::optional<std::string>("list"));
    EXPECT_EQ(states.back().nextCueName, std::optional<std::string>("Cue c"));
    // From b at index 1, GO starts c and the two BACKs start b and then a.
    cues.go();
    cues.back();
    cues.back();
    EXPECT_EQ(activations, (std::vector<std::pair<std::string, std::optional<std::int64_t>>>{
                               {"program-c", std::nullopt}, {"program-b", std::nullopt}, {"program-a", std::nullopt}}));
}

TEST_F(Queue, CueStateDescribesThePosition) {
    // With no list active the state equals a default-constructed one; deactivate() broadcasts that
    // same state below.
    EXPECT_EQ(cues.makeCueState(), FirestoreCueState());
    cues.activate(list({cue("a", 1, 2), cue("b", 2.5)}));
    cues.go();
    // The first of cue a's two passes ends, so the state stands at pass 1 of 2 with cue b still
    // next.
    cues.handleScenePlaythroughComplete();
    const FirestoreCueState state = cues.makeCueState();
    FirestoreCueState expected("Main", 0, "Cue a", 1.0, "Cue b", 2.5, 2, 0, false, 0, 1, 2);
    // The list's id is not among the constructor's arguments and is set on its own.
    expected.activeCueListId = "list";
    EXPECT_EQ(state, expected);
    EXPECT_EQ(states.back(), state);
    cues.deactivate();
    EXPECT_EQ(states.back(), FirestoreCueState());
}

TEST_F(Queue, TracksTheReportedEntryFade) {
    cues.activate(list({cue("a", 1)}));
    cues.go();
    cues.trackCueTransition(1.0);
    EXPECT_TRUE(cues.isTransitioning());
    scheduler->advance(0.5);
    // Progress is published in ticks of 0.033 s, so in a 1 s fade it may lag by about that much;
    // 0.04 covers one tick.
    EXPECT_NEAR(cues.transitionProgress(), 0.5, 0.04);
    // Takes the clock to 1.1 s, past the end of the fade; progress then stays at 1 instead of
    // going back to 0.
    scheduler->advance(0.6);
    EXPECT_FALSE(cues.isTransitioning());
    EXPECT_EQ(cues.transitionProgress(), 1.0);
    // A second fade is cut off by deactivate(), which must reset the progress to 0 and leave no
    // tracking task pending.
    cues.trackCueTransition(2.0);
    cues.deactivate();
    EXPECT_FALSE(cues.isTransitioning());
    EXPECT_EQ(cues.transitionProgress(), 0);
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

}  // namespace
}  // namespace velumbra
