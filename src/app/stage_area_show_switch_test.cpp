// The stage area through a show switch over a real application state: "Loading show..." shows
// while the switch runs and goes when the show's first sync ends it.

#include "app/stage_area_view.h"

#include "app/window_test_support.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

class StageAreaSwitchScene : public StageSceneWidget {
public:
    explicit StageAreaSwitchScene(QWidget* parent) : StageSceneWidget(parent) {}
    void setInputs(BabylonStageInputs) override {}
};

class StageAreaShowSwitchTest : public window_test::WindowTest {};

TEST_F(StageAreaShowSwitchTest, LoadingShowGoesWhenTheFirstSyncEndsTheSwitch) {
    storeFixture("F1", "Wash 1", 1);
    makeState();
    StageAreaView view(*state, defaults.get(), nullptr,
                       [](BabylonStageInputs, QWidget* parent) { return new StageAreaSwitchScene(parent); });
    view.resize(1000, 700);
    view.show();
    settle();
    auto* loading = view.findChild<QWidget*>(QStringLiteral("loadingCard"));
    ASSERT_NE(loading, nullptr);
    EXPECT_FALSE(loading->isVisible());

    for (const char* show : {"show-1", "show-2"}) {
        shows->publish(CurrentShow{show, show, std::nullopt});
        state->switchToShow(show, "user");
        EXPECT_TRUE(state->isSwitchingShow()) << show;
        EXPECT_TRUE(loading->isVisible()) << show;
        ASSERT_TRUE(testing::waitUntil([&] { return !state->isSwitchingShow(); })) << show;
        settle();
        EXPECT_FALSE(loading->isVisible()) << show;
    }
}

}  // namespace
}  // namespace velumbra
