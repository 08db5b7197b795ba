/*
 * Checks how AppState hands over assistant conversations, opens the assistant panel and renames
 * the current show. A scripted show service records each name write and keeps its callback, so a
 * test decides when and how the write ends. A rename therefore takes several steps: the local
 * change happens at once, settle() starts the queued write, complete() reports its outcome, and a
 * second settle() delivers a failure to AppState. Delays run on a manual scheduler, so they pass
 * only when a test advances it.
 */
#include "state/app_state.h"

#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "model/patched_fixture_store.h"
#include "platform/environment.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "show/scenes/show_record_store.h"
#include "test_environment.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velumbra {
namespace assistant_handover_test {

// A show service whose current show the test sets, and whose name writes the test completes.
class ScriptedShows final : public ShowService {
public:
    void publish(std::optional<CurrentShow> show) { setCurrentShow(std::move(show)); }
    void writeShowName(const std::string& showId, const std::string& name,
                       std::function<void(std::optional<std::string>)> done) override {
        // Both vectors grow together, so the index of a recorded write is also the index to pass
        // to complete().
        writes.push_back(showId + ":" + name);
        pending.push_back(std::move(done));
    }
    // at() throws if that write has not started, which shows up a missing settle() before the
    // call.
    void complete(std::size_t index, std::optional<std::string> error) { pending.at(index)(std::move(error)); }
    std::vector<std::string> writes;
    std::vector<std::function<void(std::optional<std::string>)>> pending;
};

class KeyedAssistant final : public AssistantService {
public:
    bool hasOpenAIKey() const override { return true; }
};

class AssistantHandOverTest : public ::testing::Test {
protected:
    // The in-class initialisers have run by now, so defaults, shows and scheduler exist; the store
    // must be opened before AppState, which takes a reference to it.
    AssistantHandOverTest() {
        store = LocalObjectStore::openFile(folder.filePath(QStringLiteral("LocalStore.sqlite")),
                                           {patchedFixtureEntitySchema(), lightingSceneEntitySchema(),
                                            fixtureGroupEntitySchema(), cueListEntitySchema()});
        AppStateServices services;
        services.defaults = defaults.get();
        services.scheduler = scheduler;
        services.assistant = std::make_shared<KeyedAssistant>();
        services.outputs = std::make_shared<PhysicalOutputProvider>(
            *defaults, std::make_shared<USBDMXInterface>(), std::make_shared<SIUDIInterface>());
        // The test and AppState share this object, which lets a test publish shows and complete
        // writes from outside.
        services.shows = shows;
        state = std::make_unique<AppState>(*store, std::move(services));
    }
    // The override is set through a static call and would outlast the test, so it is removed even
    // for tests that never set it.
    ~AssistantHandOverTest() override { EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_HEADLESS"), std::nullopt); }

    // Runs the queued start of the write and then the queued outcome.
    static void settle() {
        // The write starts from a zero timer and a failure comes back as a queued call, so neither
        // happens until the event loop runs.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // First member, so it is constructed before the store and AppState and destroyed after them.
    testing::ScopedAppSupportFolder support;
    QTemporaryDir folder;
    std::unique_ptr<LocalObjectStore> store;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<ScriptedShows> shows = std::make_shared<ScriptedShows>();
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    // Last member, so it is destroyed first, while the store and the defaults it was given by
    // reference and by raw pointer still exist.
    std::unique_ptr<AppState> state;
};

// An empty rig opens the assistant shortly after the show arrives, unless the operator has
// opened or closed it meanwhile: their choice is the one kept.
TEST_F(AssistantHandOverTest, TheEmptyRigOpensTheAssistantUnlessTheOperatorChoseFirst) {
    for (const bool operatorActs : {false, true}) {
        SCOPED_TRACE(operatorActs ? "the operator closes it first" : "untouched");
        // Both rounds share one AppState, so the panel is closed again before each.
        state->setFlag(AppState::Flag::showSceneAIChat, false);
        state->openAssistantIfRigEmpty();
        if (operatorActs) {
            // Opening and closing leaves the flag as it was. AppState can't tell the operator's
            // choice from the value alone; it has to notice that the flag was changed.
            state->setFlag(AppState::Flag::showSceneAIChat, true);
            state->setFlag(AppState::Flag::showSceneAIChat, false);
        }
        // One second past the delay, so the delayed opening is due in both rounds.
        scheduler->advance(AppState::openAssistantDelaySeconds + 1);
        EXPECT_EQ(state->flag(AppState::Flag::showSceneAIChat), !operatorActs);
    }
}

TEST_F(AssistantHandOverTest, EachHandOverCountsAndTheLastOneIsCurrent) {
    // The vector owns the models, because AppState's reference to the current one is weak and its
    // replacement slot holds only the latest.
    std::vector<SceneChatViewModelPtr> models;
    for (int i = 0; i < 3; ++i) {
        models.push_back(std::make_shared<SceneChatViewModel>());
        state->replaceSceneChatViewModel(models.back());
    }
    // Three hand-overs count as three although none was taken in between; only the last is left to
    // take.
    EXPECT_EQ(state->chatViewModelReplacedGeneration(), 3);
    EXPECT_EQ(state->sceneChatViewModel(), models[2]);
    EXPECT_EQ(state->chatViewModelReplacementVM(), models[2]);
    EXPECT_EQ(state->takeChatViewModelReplacement(), models[2]);
    EXPECT_EQ(state->chatViewModelReplacementVM(), nullptr);
}

TEST_F(AssistantHandOverTest, OnlyAHeadlessRunKeepsTheHandedOverModelAlive) {
    // Only the exact text "1" means headless; "true" does not.
    const std::vector<std::pair<std::optional<QString>, bool>> cases = {
        {std::nullopt, false}, {QStringLiteral("0"), false}, {QStringLiteral("true"), false}, {QStringLiteral("1"), true}};
    for (const auto& [value, kept] : cases) {
        EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_HEADLESS"), value);
        auto model = std::make_shared<SceneChatViewModel>();
        std::weak_ptr<SceneChatViewModel> watch = model;
        state->replaceSceneChatViewModel(model);
        state->takeChatViewModelReplacement();  // the window's holder would take it...
        model.reset();                          // ...and let it go
        // The weak pointer shows whether the object itself survives. With the test's pointer reset
        // and the replacement taken, only AppState's headless ownership can keep it alive.
        EXPECT_EQ(!watch.expired(), kept) << (value ? value->toStdString() : "absent");
        EXPECT_EQ(state->sceneChatViewModel() != nullptr, kept);
    }
}

TEST_F(AssistantHandOverTest, NewChatCancelsTheRunningRequestAndOpensThePanel) {
    auto previous = std::make_shared<SceneChatViewModel>();
    int cancelled = 0;
    // The action stands in for a running request and counts how often it is cancelled.
    previous->setActiveTask([&] { ++cancelled; });
    state->replaceSceneChatViewModel(previous);
    // Closed first, so an open panel afterwards must come from startNewSceneChat().
    state->setFlag(AppState::Flag::showSceneAIChat, false);

    state->startNewSceneChat();
    EXPECT_EQ(cancelled, 1);
    EXPECT_FALSE(previous->hasActiveTask());
    EXPECT_TRUE(state->flag(AppState::Flag::showSceneAIChat));
    ASSERT_NE(state->chatViewModelReplacementVM(), nullptr);
    EXPECT_NE(state->chatViewModelReplacementVM(), previous);
    // One for the hand-over made by the test and one for the new chat.
    EXPECT_EQ(state->chatViewModelReplacedGeneration(), 2);
}

TEST_F(AssistantHandOverTest, RenameShowsAtOnceAndOffersANoticeUnlessOnlyTheCaseChanged) {
    state->renameCurrentShowFromAI("Anything");  // no show: nothing happens
    EXPECT_FALSE(state->showRenameCelebration());
    EXPECT_TRUE(shows->writes.empty());

    // The last value marks the name as automatic; a rename by the assistant clears that mark, even
    // when only the case changes.
    shows->publish(CurrentShow{"show-1", "Night Set", std::nullopt, true});
    state->renameCurrentShowFromAI("NIGHT SET");
    EXPECT_EQ(shows->currentShow()->name, "NIGHT SET");
    EXPECT_FALSE(shows->currentShow()->nameIsAuto);
    EXPECT_FALSE(state->showRenameCelebration());

    state->renameCurrentShowFromAI("Harbour Lights");
    ASSERT_TRUE(state->showRenameCelebration());
    EXPECT_EQ(state->showRenameCelebration()->name, "Harbour Lights");
    // The previous name is the one from the first rename, not "Night Set": the local change counts
    // before its write has even started.
    EXPECT_EQ(state->showRenameCelebration()->previousName, std::optional<std::string>("NIGHT SET"));
    settle();
    // Neither write had started until settle() ran, and they start in the order of the renames.
    EXPECT_EQ(shows->writes, (std::vector<std::string>{"show-1:NIGHT SET", "show-1:Harbour Lights"}));
    // Success changes nothing further: the new name and its notice both stay.
    shows->complete(1, std::nullopt);
    settle();
    EXPECT_EQ(shows->currentShow()->name, "Harbour Lights");
    EXPECT_TRUE(state->showRenameCelebration());
}

TEST_F(AssistantHandOverTest, FailedWriteRollsBackAndWithdrawsOnlyItsOwnNotice) {
    struct Case {
        const char* what;
        int noticeAfterFailure;  // 0: the first rename's notice stays, 1: dismissed, 2: a newer one
    };
    for (const Case c : {Case{"own notice", 0}, Case{"dismissed", 1}, Case{"newer notice", 2}}) {
        // The three cases share one AppState, so show, writes, callbacks and notice are all reset.
        // Clearing the callbacks makes index 0 the first rename of the current case again.
        shows->publish(CurrentShow{"show-1", "Old", std::nullopt, true});
        shows->writes.clear();
        shows->pending.clear();
        state->setShowRenameCelebration(std::nullopt);

        state->renameCurrentShowFromAI("First");
        if (c.noticeAfterFailure == 1)
            state->setShowRenameCelebration(std::nullopt);
        // Stays empty in the first two cases, where no notice may remain after the failure. In the
        // third it holds the notice for "Second", which the failure of "First" must leave in
        // place.
        std::optional<ShowRenameCelebration> newer;
        if (c.noticeAfterFailure == 2) {
            state->renameCurrentShowFromAI("Second");
            newer = state->showRenameCelebration();
        }
        settle();
        // This only queues the rollback; the settle() that follows carries it out.
        shows->complete(0, std::string("permission denied"));
        settle();

        // Each failure puts back what its own rename changed.
        EXPECT_EQ(shows->currentShow()->name, "Old") << c.what;
        EXPECT_TRUE(shows->currentShow()->nameIsAuto) << c.what;
        EXPECT_EQ(state->showRenameCelebration(), newer) << c.what;
    }
}

}  // namespace assistant_handover_test
}  // namespace velumbra
