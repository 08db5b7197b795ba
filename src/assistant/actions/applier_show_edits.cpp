// The show's name and its fixtures: renaming, enabling, moving between universes, removing;
// and what every edit of the show, the stage and the console checks first.

#include "assistant/actions/applier_work.h"
#include "cloud/shows/show_error.h"
#include "platform/text_characters.h"

#include <QString>

#include <fmt/format.h>

#include <algorithm>

namespace velumbra::applier {

// Gates every edit in this file and the stage edits: callers return the refusal at once if there
// is one, and a nullopt result also tells them that work.app() is non-null, so they dereference it
// afterwards without checking again.
std::optional<ActionResult> showEditRefusal(const ApplierWork& work) {
    if (!work.app())
        return failed("App state unavailable");
    // The show's access rules hold for the assistant as for every other writer.
    if (!work.app()->canEditCurrentShow())
        return failed(ShowError::message(ShowErrorCase::notAuthorized));
    return std::nullopt;
}

// Scans the patched fixtures in list order and returns the first whose name sameName accepts, so
// with two matching names the earlier fixture wins. Null means either no app or no match; callers
// that passed showEditRefusal can read it as no match.
PatchedFixturePtr findFixture(const ApplierWork& work, const std::string& name) {
    if (!work.app())
        return nullptr;
    for (const auto& fixture : work.app()->fixtureProvider().fixtures())
        if (sameName(fixture->name(), name))
            return fixture;
    return nullptr;
}

// Dereferences the app without a check, so call it after showEditRefusal has returned nullopt. An
// empty show is passed to joined as an empty list.
std::string fixtureNamesText(const ApplierWork& work) {
    std::vector<std::string> names;
    for (const auto& fixture : work.app()->fixtureProvider().fixtures())
        names.push_back(fixture->name());
    return joined(names);
}

// Refuses in a fixed order: access, empty name, length, no show, then a name that was not set
// automatically. A refused call leaves the show untouched.
ActionResult renameShow(ApplierWork& work, const std::string& name) {
    if (auto refusal = showEditRefusal(work))
        return *refusal;
    // Trimming comes before both checks, so a name made of spaces counts as empty and outer spaces
    // do not use up the length limit.
    const QString trimmed = QString::fromStdString(name).trimmed();
    if (trimmed.isEmpty())
        return failed("Show name cannot be empty.");
    // Length is counted in graphemes, so an accented letter or an emoji built from several code
    // points counts once. A name of 60 passes and one of 61 is refused.
    if (graphemeCount(trimmed) > 60)
        return failed("Show name is too long — keep it to a few words.");
    const auto show = work.app()->currentShow();
    if (!show)
        return failed("There is no current show to rename.");
    // Only an automatic name may be replaced, which keeps the assistant from overwriting a name
    // that was already set.
    if (!show->nameIsAuto)
        return failed("The show already has a custom name (" + applier::quoted(show->name) +
                      ") — leave it as the user set it.");
    const std::string newName = trimmed.toStdString();
    // The same comparison as the state's, which raises the celebration only for a new name.
    const bool differs = trimmed.compare(QString::fromStdString(show->name), Qt::CaseInsensitive) != 0;
    // Called even when the names differ only in case, or not at all: the second reply below says
    // that the name is now marked as set. That is also why differs is worked out beforehand, while
    // show->name is still the old one.
    work.app()->renameCurrentShowFromAI(newName);
    if (differs)
        return ActionResult{true,
                            "Renamed the show to " + applier::quoted(newName) +
                                " and played a celebratory animation for the user. Do not rename it again.",
                            std::nullopt, {}, {}, {}};
    return ActionResult{true, "Kept the show name " + applier::quoted(newName) + " and marked it as set. Do not rename it again.",
                        std::nullopt, {}, {}, {}};
}

// With a fixture name it switches that one fixture; without one it switches every fixture whose
// state differs from the requested one. Asking for a state that already holds is a success and
// writes nothing.
ActionResult setFixtureEnabled(ApplierWork& work, const SceneEditAction::SetFixtureEnabled& payload) {
    if (auto refusal = showEditRefusal(work))
        return *refusal;
    const std::string state = payload.enabled ? "enabled" : "disabled";
    const std::string capitalised = payload.enabled ? "Enabled" : "Disabled";
    const auto& fixtures = work.app()->fixtureProvider().fixtures();
    if (payload.fixtureName) {
        const auto fixture = findFixture(work, *payload.fixtureName);
        if (!fixture) {
            std::vector<std::string> names;
            for (const auto& f : fixtures)
                names.push_back(applier::quoted(f->name()));
            return failed("Fixture " + applier::quoted(*payload.fixtureName) + " not found. Available: " + joined(names));
        }
        if (fixture->isEnabled() == payload.enabled)
            return ActionResult{true, applier::quoted(fixture->name()) + " is already " + state, std::nullopt, {}, {}, {}};
        // The name is copied before the write, so the reply does not depend on what the write does
        // to the fixture list.
        const std::string fixtureName = fixture->name();
        work.app()->setFixturesEnabled({fixture->id()}, payload.enabled);
        return ActionResult{true, capitalised + " " + applier::quoted(fixtureName), std::nullopt, {}, {}, {}};
    }
    // The ids are collected before the first write: the write refreshes the list.
    std::vector<std::string> ids;
    // Fixtures already in the wanted state are left out, so the reply counts real changes: with
    // five fixtures of which two are disabled, enabling all gives "Enabled 2 fixtures".
    for (const auto& fixture : fixtures)
        if (fixture->isEnabled() != payload.enabled)
            ids.push_back(fixture->id());
    if (ids.empty())
        return ActionResult{true, fmt::format("All {} fixtures are already {}", fixtures.size(), state), std::nullopt,
                            {}, {}, {}};
    work.app()->setFixturesEnabled(ids, payload.enabled);
    return ActionResult{true, fmt::format("{} {} fixture{}", capitalised, ids.size(), ids.size() == 1 ? "" : "s"),
                        std::nullopt, {}, {}, {}};
}

// Fits the requested universe into the show's range instead of refusing it, and reports a request
// that was too high as a warning on a successful result.
ActionResult moveFixtureToUniverse(ApplierWork& work, const SceneEditAction::MoveFixtureToUniverse& payload) {
    if (auto refusal = showEditRefusal(work))
        return *refusal;
    const auto fixture = findFixture(work, payload.fixtureName);
    if (!fixture)
        return failed("Fixture '" + payload.fixtureName + "' not found. Available fixtures: " + fixtureNamesText(work));
    const auto show = work.app()->currentShow();
    // Without a current show the limit is taken as 4 universes.
    const std::int64_t count = show ? show->universeCount : 4;
    const std::int64_t target = std::max<std::int64_t>(payload.universe, 1);
    // With 4 universes, a request for 6 gives target 6 and used 4, plus a warning; a request for 0
    // gives target 1 and used 1 with no warning.
    const std::int64_t used = std::min(target, count);
    std::vector<std::string> warnings;
    if (count < target)
        warnings.push_back(fmt::format("Requested universe {} exceeds this show's {} universe(s); kept {} on universe {}. "
                                       "Add more universes in DMX Output settings to use higher ones.",
                                       target, count, applier::quoted(fixture->name()), used));
    const std::string name = fixture->name();
    // Compared with the fitted universe, not the requested one: a fixture on 4 asked to go to 6 of
    // 4 stays where it is, and the reply still carries the warning.
    if (fixture->universe() == used)
        return ActionResult{true, fmt::format("{} is already on universe {}.", applier::quoted(name), used), std::nullopt,
                            std::move(warnings), {}, {}};
    // The old universe and the address are read before the change so that the reply can name where
    // the fixture came from.
    const std::int64_t old = fixture->universe();
    const std::int64_t address = fixture->dmxAddress();
    work.app()->changeFixtureUniverse(fixture->id(), used);
    return ActionResult{true,
                        fmt::format("Moved {} from universe {} to universe {} (DMX address {} unchanged).", applier::quoted(name),
                                    old, used, address),
                        std::nullopt, std::move(warnings), {}, {}};
}

ActionResult removeFixtureFromShow(ApplierWork& work, const std::string& fixtureName) {
    if (auto refusal = showEditRefusal(work))
        return *refusal;
    const auto fixture = findFixture(work, fixtureName);
    if (!fixture)
        return failed("Fixture '" + fixtureName + "' not found. Available fixtures: " + fixtureNamesText(work));
    // Name and address are taken before the removal, because the reply describes a fixture that is
    // no longer in the show.
    const std::string name = fixture->name();
    const std::int64_t address = fixture->dmxAddress();
    work.app()->removeFixture(fixture->id());
    return ActionResult{true, fmt::format("Removed {} (was at DMX address {}).", applier::quoted(name), address), std::nullopt,
                        {}, {}, {}};
}

}  // namespace velumbra::applier
