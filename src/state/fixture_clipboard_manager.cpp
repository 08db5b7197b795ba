/*
 * Copies fixtures as plain records and patches new ones from them. copy takes a snapshot of the
 * selection with its stage positions; paste finds each entry an address, adds the fixture through
 * the state and notes its position in a working copy of the active layout. Layout, save, refresh
 * and selection follow once, after the loop. paste also moves the positions held in entries_, so
 * repeated pastes step across the stage.
 */
#include "state/fixture_clipboard_manager.h"

#include "fixtures/library/fixture_manager.h"
#include "platform/log.h"
#include "stage/layout/layout_provider.h"
#include "state/app_state.h"

#include <algorithm>

namespace velumbra {

namespace {
const Logger& fixtureClipboardManagerLog() {
    static const Logger logger("com.velumbra", "AppState");
    return logger;
}
}  // namespace

void FixtureClipboardManager::copy(AppState& state) {
    const auto selected = state.selectedFixtures();
    if (selected.empty())
        return;
    const StageLayout layout = layouts_ ? layouts_->activeLayout() : StageLayout();
    std::vector<CopiedFixtureData> copied;
    copied.reserve(selected.size());
    for (const auto& fixture : selected) {
        // A fixture never placed on the active layout is copied with the default position.
        const auto found = layout.fixturePositions.find(fixture->id());
        copied.push_back({fixture->profileId(), fixture->name(), fixture->selectedModeId(), fixture->settingsData(),
                          found != layout.fixturePositions.end() ? found->second : FixturePosition(),
                          fixture->universe()});
    }
    entries_ = std::move(copied);
    Q_EMIT entriesChanged();
}

FixtureClipboardManager::PasteResult FixtureClipboardManager::paste(AppState& state) {
    PasteResult result;
    if (entries_.empty() || !layouts_)
        return result;
    const auto activeId = layouts_->activeLayoutId();
    if (!activeId)
        return result;
    const auto& layouts = layouts_->stageLayouts();
    const auto match = std::find_if(layouts.begin(), layouts.end(), [&](const StageLayout& l) { return l.id == *activeId; });
    // Leaving before the loop means no fixture is patched that would have no layout to stand on.
    if (match == layouts.end())
        return result;
    // A copy, so the provider sees all new positions in one change after the loop.
    StageLayout working = *match;

    const auto& profiles = state.fixtureManager().profiles();
    // Fixtures pasted earlier in this paste occupy their addresses too (the mirror is refreshed
    // only at the end).
    std::vector<PatchedFixturePtr> occupied = state.fixtures();
    bool entriesMoved = false;
    for (auto& entry : entries_) {
        const auto profile = profiles.find(entry.profileId);
        // An entry whose profile is gone is passed over without being listed in
        // skippedFullUniverse, which is kept for missing addresses.
        if (profile == profiles.end())
            continue;
        // The footprint of the mode the copy keeps, searched in the copy's own universe and
        // never past its last channel.
        const std::int64_t channelCount = profile->second.applyingMode(entry.selectedModeId).channelCount;
        std::vector<PatchedFixturePtr> sameUniverse;
        // Addresses are counted per universe, so a fixture at address 1 elsewhere does not block
        // address 1 here.
        std::copy_if(occupied.begin(), occupied.end(), std::back_inserter(sameUniverse),
                     [&](const PatchedFixturePtr& f) { return f->universe() == entry.universe; });
        const std::int64_t address = state.fixtureManager().nextAvailableAddress(channelCount, sameUniverse);
        // The last channel counts too: 15 channels at 498 end on 512 and fit, while at 499 they
        // would end on 513 and are refused.
        if (channelCount > 512 || address < 1 || address + channelCount - 1 > 512) {
            fixtureClipboardManagerLog().error(QStringLiteral("[AppState] No free DMX address in universe %1 to paste %2 (%3 channels)")
                            .arg(entry.universe)
                            .arg(QString::fromStdString(entry.name))
                            .arg(channelCount));
            result.skippedFullUniverse.push_back(entry.name);
            continue;
        }
        static const std::string suffix = " Copy";
        // Pasting a copy of "Front Copy" asks for "Front Copy" again, not "Front Copy Copy".
        const bool hasSuffix = entry.name.size() >= suffix.size() &&
                               entry.name.compare(entry.name.size() - suffix.size(), suffix.size(), suffix) == 0;
        const std::string name = hasSuffix ? entry.name : entry.name + suffix;
        std::optional<FixtureSettingsContainer> settings;
        if (entry.settingsData)
            settings = PatchedFixture::decodeSettings(*entry.settingsData);

        auto fixture = state.addFixture(name, entry.profileId, address, entry.selectedModeId, settings, entry.universe);
        FixturePosition position = entry.position;
        // Clamped to the right edge: 0.99 + 0.03 becomes 1.0.
        position.x = std::min(position.x + pasteOffset, 1.0);
        working.setPosition(position, fixture->id());
        // The next paste starts from here: an original at 0.2 gives 0.23, then 0.26.
        entry.position = position;
        entriesMoved = true;
        occupied.push_back(fixture);
        result.pastedIds.push_back(fixture->id());
    }

    // Replaces the stored layout with the same id and schedules its save and upload.
    layouts_->setActiveLayout(working);
    state.syncManager().save();
    state.refreshFixtures();
    // Comes after the refresh, so the state already lists the new fixtures. If every entry was
    // skipped, this empties the selection.
    state.selectionManager().selectFixtures({result.pastedIds.begin(), result.pastedIds.end()});
    if (entriesMoved)
        Q_EMIT entriesChanged();
    return result;
}

}  // namespace velumbra
