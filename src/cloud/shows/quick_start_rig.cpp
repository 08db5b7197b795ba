/*
 * Adds a fixed starter set of fixtures to universe 1 and places them on the stage. Each fixture
 * gets the next free address from the context, and those that were added are then arranged
 * together in a copy of the active layout. That copy is written back if the active layout is a
 * stored one, otherwise its contents go into a newly created layout.
 */
#include "cloud/shows/quick_start_rig.h"

#include "model/fixture_profile.h"
#include "platform/log.h"
#include "stage/layout/layout_coordinator.h"
#include "stage/layout/stage_layout.h"

#include <algorithm>

namespace velumbra {

namespace {
constexpr std::int64_t quickStartUniverseSize = 512;
constexpr std::int64_t quickStartRows = 2;
}  // namespace

const std::vector<QuickStartRigEntry>& quickStartRig() {
    static const std::vector<QuickStartRigEntry> rig{
        {"lumora-par-12x8-rgbw", "PAR", 4},
        {"vireo-wash-19", "Moving Head", 2},
        {"blitzkern-ledstrobe-960", "Strobe", 2},
    };
    return rig;
}

// Returns how many of the eight fixtures were left out; zero means the whole set was added.
int addQuickStartRig(QuickStartRigContext& context) {
    static const Logger log("com.velumbra", "QuickStartRig");
    int leftOut = 0;
    std::vector<std::string> added;
    for (const QuickStartRigEntry& entry : quickStartRig()) {
        const FixtureProfile* profile = context.profile(entry.profileId);
        if (!profile) {
            // Without a profile the entry's full count is lost, for example 4 for the "PAR" entry.
            leftOut += entry.count;
            continue;
        }
        for (int n = 1; n <= entry.count; ++n) {
            const std::string name = std::string(entry.label) + " " + std::to_string(n);
            const std::int64_t channels = profile->channelCount;
            // Asked afresh for each fixture, after the previous one was added and saved. With 16
            // channels, address 497 ends at 512 and fits; 498 would end at 513 and is left out.
            const std::int64_t address = context.nextAvailableAddress(channels);
            // A fixture whose channels would pass the universe's end outputs nothing.
            if (channels < 1 || address < 1 || address + channels - 1 > quickStartUniverseSize) {
                log.error(QStringLiteral("Quick start: no room in universe 1 for %1").arg(QString::fromStdString(name)));
                ++leftOut;
                continue;
            }
            added.push_back(context.addFixture(name, entry.profileId, address));
            context.saveAndRefresh();
        }
    }
    if (added.empty())
        return leftOut;

    LayoutCoordinator& coordinator = context.layoutCoordinator();
    // A copy: arranging it changes nothing in the coordinator until setActiveLayout is called.
    StageLayout arranged = coordinator.activeLayout();
    arranged.arrangeFixtures(added, quickStartRows);
    // Active and stored: the active id names one of the coordinator's layouts.
    const auto& stored = coordinator.stageLayouts();
    const auto activeId = coordinator.activeLayoutId();
    const bool isStored = activeId && activeId == arranged.id &&
                          std::any_of(stored.begin(), stored.end(),
                                      [&](const StageLayout& layout) { return layout.id == arranged.id; });
    if (isStored) {
        coordinator.setActiveLayout(arranged);
        return leftOut;
    }
    // The shared default layout is stored nowhere: keep the placement in a new layout.
    coordinator.createLayout(arranged.name);
    // Relies on createLayout having made the new layout active. Only the contents are copied over,
    // so the new layout keeps its own identifier.
    StageLayout created = coordinator.activeLayout();
    created.stageConfig = arranged.stageConfig;
    created.stageElements = arranged.stageElements;
    created.fixturePositions = arranged.fixturePositions;
    created.updatedAt = arranged.updatedAt;
    coordinator.setActiveLayout(created);
    return leftOut;
}

}  // namespace velumbra
