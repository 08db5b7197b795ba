#include "platform/change_throttle.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

TEST(ChangeThrottle, ABurstGivesTheFirstAtOnceAndTheLastAfterTheInterval) {
    auto scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    QObject context;
    std::vector<double> deliveries;
    ChangeThrottle throttle(0.1, [&] { deliveries.push_back(scheduler->manualClock().now()); }, &context, scheduler);

    // Twenty changes within 50 ms: at most two deliveries, the last after the last change.
    for (int i = 0; i < 20; ++i) {
        throttle.trigger();
        scheduler->advance(0.0025);
    }
    scheduler->advance(1.0);
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_DOUBLE_EQ(deliveries[0], 0.0);
    EXPECT_NEAR(deliveries[1], 0.1, 1e-9);

    // A single change after a quiet period is delivered at once and only once.
    deliveries.clear();
    throttle.trigger();
    scheduler->advance(1.0);
    EXPECT_EQ(deliveries.size(), 1u);
}

TEST(ChangeThrottle, NothingIsDeliveredAfterItIsGone) {
    auto scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    QObject context;
    int deliveries = 0;
    {
        ChangeThrottle throttle(0.1, [&] { ++deliveries; }, &context, scheduler);
        throttle.trigger();
        throttle.trigger();
    }
    scheduler->advance(1.0);
    EXPECT_EQ(deliveries, 1);
}

}  // namespace
}  // namespace velumbra
