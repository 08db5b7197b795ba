// Patching one library fixture into the show: mode, universe, address, name, the fit check
// with its advice, the mixed-mode warning and, when the model gave a spot, a place on the stage.

#include "assistant/actions/applier_work.h"
#include "platform/format.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace velumbra::applier {

namespace {

// Erases the phrase wherever it stands in the name, not only at the front. The search resumes at
// the spot of the erasure, so "Generic Generic Par" becomes "Par".
std::string withoutGenericPrefix(std::string name) {
    static const std::string prefix = "Generic ";
    for (auto at = name.find(prefix); at != std::string::npos; at = name.find(prefix, at))
        name.erase(at, prefix.size());
    return name;
}

// Both answers begin with a space because the caller appends them to a finished sentence. Only
// modes strictly below channelCount qualify: for 16 channels, a profile with modes of 8 and 16
// offers just the 8. A profile without a mode list gets the first answer.
std::string smallerModesAdvice(const FixtureProfile& profile, std::int64_t channelCount) {
    std::vector<FixtureDMXMode> smaller;
    if (profile.modes)
        for (const auto& mode : *profile.modes)
            if (mode.channelCount < channelCount)
                smaller.push_back(mode);
    if (smaller.empty())
        return " It has no smaller DMX mode.";
    // Smallest mode first; modes with equal counts keep the profile's order.
    std::stable_sort(smaller.begin(), smaller.end(),
                     [](const FixtureDMXMode& a, const FixtureDMXMode& b) { return a.channelCount < b.channelCount; });
    std::vector<std::string> entries;
    for (const auto& mode : smaller)
        entries.push_back(fmt::format("{} ({}ch)", mode.id, mode.channelCount));
    return " It has smaller DMX modes — retry with mode_id: " + joined(entries) + ".";
}

}  // namespace

// Each refusal returns before app.addFixture is called, so a refused request patches nothing.
// Lesser problems are gathered as warnings and notes and travel with the successful result. config
// is only read, for the scene summary.
ActionResult addFixtureToShow(ApplierWork& work, const SceneEditAction::AddFixtureToShow& payload,
                              const SceneConfig& config) {
    if (auto refusal = showEditRefusal(work))
        return *refusal;
    // Dereferenced only once showEditRefusal has let the edit through.
    AssistantAppContext& app = *work.app();
    const FixtureProfile* profile = work.storedProfile(payload.profileId);
    if (!profile)
        return failed("Profile '" + payload.profileId + "' not found in the fixture library");
    // Two views of one profile: the stored one supplies the mode list and the default mode, this
    // one the channel count that the fit check and the address search work with.
    const auto shared = work.effectiveProfile(payload.profileId, payload.modeId);
    if (!shared)
        return failed("Profile '" + payload.profileId + "' not found in the fixture library");
    const FixtureProfile& effective = *shared;
    const std::int64_t channelCount = effective.channelCount;
    const auto& fixtures = app.fixtureProvider().fixtures();

    std::string name;
    if (payload.name && !payload.name->empty()) {
        name = *payload.name;
    } else {
        // Numbers the fixture after those already patched from this profile: with two present, the
        // new one gets 3. The number is not compared with names in use; the final name is read
        // back after the patch.
        const auto sameProfile = std::count_if(fixtures.begin(), fixtures.end(), [&](const PatchedFixturePtr& f) {
            return f->profileId() == payload.profileId;
        });
        name = fmt::format("{} {}", withoutGenericPrefix(effective.name), sameProfile + 1);
    }

    std::vector<std::string> warnings;
    const auto show = app.currentShow();
    const std::int64_t count = show ? show->universeCount : 4;
    // A missing, zero or negative universe becomes 1. One above the show's count is lowered to the
    // last universe with a warning: 6 in a show of 4 patches to 4.
    const std::int64_t requested = std::max<std::int64_t>(payload.universe.value_or(1), 1);
    const std::int64_t universe = std::min(requested, count);
    if (count < requested)
        warnings.push_back(fmt::format("Requested universe {} exceeds this show's {} universe(s); patched to universe {}. "
                                       "Add more universes in DMX Output settings to use higher ones.",
                                       requested, count, universe));

    // An address from 1 to 512 is used as given, without a check here for channels that overlap
    // another fixture. Anything else, such as 0 or 600, falls back to the next available address.
    const std::int64_t address = payload.address && *payload.address >= 1 && *payload.address <= 512
                                     ? *payload.address
                                     : app.nextAvailableAddress(channelCount, universe);
    // The last channel used must not pass 512. With 16 channels, address 497 ends at 512 and fits,
    // while 498 ends at 513 and is refused with 15 channels reported free.
    if (address + channelCount - 1 >= 513)
        return failed(fmt::format("Cannot add {}: universe {} has only {}ch free (from address {}), but {} needs {}ch.",
                                  applier::quoted(name), universe, std::max<std::int64_t>(513 - address, 0), address,
                                  effective.name, channelCount) +
                      smallerModesAdvice(*profile, channelCount) +
                      " Or put it on another universe (set the 'universe' param), share an address, or add fewer "
                      "fixtures.");

    std::optional<std::string> mode = payload.modeId;
    if (!mode)
        if (auto fallback = profile->defaultMode())
            mode = fallback->id;
    // Compared before the patch, so the new fixture is not counted among the existing ones. The
    // set lists each mode in use once, with "default" for a fixture that has no mode id. When
    // neither the request nor the profile names a mode, the comparison is skipped.
    if (mode) {
        std::set<std::string> existing;
        for (const auto& fixture : fixtures)
            if (fixture->profileId() == payload.profileId)
                existing.insert(effectiveModeId(work, *fixture).value_or("default"));
        if (!existing.empty() && !existing.count(*mode)) {
            const std::string modes = joined(std::vector<std::string>(existing.begin(), existing.end()));
            warnings.push_back("Mixed DMX modes for " + profile->name + ": existing fixtures of this type use mode " +
                               modes + ", but " + applier::quoted(name) + " is being added on " + *mode +
                               ". Identical fixtures should ALL share ONE mode — re-add the others on " + *mode +
                               ", or add this one on " + modes + " instead.");
        }
    }

    const PatchedFixturePtr added = app.addFixture(name, payload.profileId, address, mode, universe);
    if (added)
        name = added->name();  // a name another fixture has became the next free one

    std::vector<std::string> notes;
    // A place is written only to a stored layout; on the shared default it would be dropped.
    const bool placeable = payload.x && payload.y && added && app.storedActiveLayout();
    if (!placeable) {
        warnings.push_back(applier::quoted(name) +
                           " was added WITHOUT a stage position — it sits at the default spot, not spread or layered. "
                           "Give it an x/y now via update_fixture_position (or re-add with x/y) so the rig is laid "
                           "out as requested.");
    } else {
        // Without height or isOverhead the fixture hangs at 3.0. A given height is kept and counts
        // as overhead unless isOverhead says otherwise; isOverhead alone picks 3.0 when true and
        // 0.15 when false.
        double height = 3.0;
        bool overhead = true;
        if (payload.height) {
            height = *payload.height;
            overhead = payload.isOverhead.value_or(true);
        } else if (payload.isOverhead) {
            overhead = *payload.isOverhead;
            height = overhead ? 3.0 : 0.15;
        }
        FixturePosition position(*payload.x, *payload.y, 0, 0, height, overhead);
        // The requested spot may be moved, so the resolved x and y replace it before the position
        // is stored, and the note quotes the coordinates really used.
        const FixturePlacement placed = app.resolveFixturePlacement(added->id(), position);
        position.x = placed.x;
        position.y = placed.y;
        app.setFixturePosition(position, added->id());
        if (placed.collided)
            notes.push_back("Placed " + applier::quoted(name) + " flush beside an existing fixture at x=" +
                            formatFixed(placed.x, 2) + ", y=" + formatFixed(placed.y, 2) +
                            " — the app keeps fixtures touching, never overlapping. This is final; no action needed.");
    }

    std::string description = fmt::format("Added {} at DMX address {} ({}ch)", applier::quoted(name), address, channelCount);
    if (universe != 1)
        description += fmt::format(" on universe {}", universe);
    description += ".";
    return ActionResult{true, std::move(description), SceneChatActionApplier::sceneSummary(config), std::move(warnings),
                        {}, std::move(notes)};
}

}  // namespace velumbra::applier
