/*
 * Feeds two four-beat bars to beatAdvances for each mode and compares the complete row of results,
 * so a wrong beat anywhere in the eight fails the case.
 */
#include "show/programs/beat_sync_mode.h"

#include <gtest/gtest.h>

#include <vector>

namespace velumbra {
namespace {

TEST(BeatSyncMode, DecidesWhichBeatsAdvanceTheProgram) {
    struct Case {
        const char* name;
        BeatSyncMode mode;
        std::vector<bool> advances;  // for beats 1, 2, 3, 4, 1, 2, 3, 4
    };
    const std::vector<Case> cases = {
        {"every beat", beat_sync::EveryBeat{}, {true, true, true, true, true, true, true, true}},
        {"every bar", beat_sync::EveryBar{}, {true, false, false, false, true, false, false, false}},
        {"every 3 beats", beat_sync::EveryNBeats{3}, {false, false, true, false, false, true, false, false}},
        {"every 1 beat", beat_sync::EveryNBeats{1}, {true, true, true, true, true, true, true, true}},
        {"N below 1", beat_sync::EveryNBeats{0}, {true, true, true, true, true, true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh counter per case keeps one mode's leftover count out of the next. With N at 3 it
        // runs 1, 2, then resets on beats 3 and 6, ending at 2.
        int counter = 0;
        std::vector<bool> advances;
        for (int i = 0; i < 8; ++i)
            advances.push_back(beatAdvances(c.mode, i % 4 + 1, counter));
        EXPECT_EQ(advances, c.advances);
    }
}

}  // namespace
}  // namespace velumbra
