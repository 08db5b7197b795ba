// The two library look-ups: the profile catalogue narrowed by category and search words, and
// one profile's details. Read only.

#include "assistant/actions/applier_work.h"
#include "assistant/chat/scene_chat_prompt.h"
#include "model/text_utils.h"

#include <algorithm>

namespace velumbra::applier {

namespace {

// Put in front only when the show already has fixtures, to steer the model away from adding
// profiles when it just needs to change existing lights.
constexpr const char* kLibraryHeader =
    "These are LIBRARY profiles for ADDING NEW fixtures. The fixtures already in this show are listed in your prompt "
    "\u2014 to change their color/intensity/movement, prefer program_scene with those names over re-listing "
    "profiles.\n\n";
// A non-empty note also tells profileListText to return the list as it is instead of the "No
// profiles found" text.
constexpr const char* kFullLibraryNote =
    "No profiles matched that filter \u2014 showing the FULL library instead. Match the user's brand/type using the "
    "Manufacturer and Category shown on each line.\n\n";

// Splits at spaces only and drops empty pieces, so "par  64" with two spaces gives "par" and "64".
// Expects lower-case text, since the words are compared with a lower-case haystack.
std::vector<std::string> queryWords(const std::string& lowered) {
    std::vector<std::string> words;
    std::size_t from = 0;
    while (from <= lowered.size()) {
        const auto space = lowered.find(' ', from);
        const auto end = space == std::string::npos ? lowered.size() : space;
        if (end > from)
            words.push_back(lowered.substr(from, end - from));
        // Stepping past the end of the text is what stops the loop: after the last word `from` is
        // size + 1.
        from = end + 1;
    }
    return words;
}

}  // namespace

// Narrows by category, then by words, and falls back to the whole library when a filter matches
// nothing.
std::string profileListText(const std::map<std::string, FixtureProfile>& library,
                            const std::optional<std::string>& category, const std::optional<std::string>& query,
                            bool showHasFixtures) {
    // Keeps the user's capitals for the message at the end; only the copy used for searching is
    // lowered. A query of blanks alone yields no words and filters nothing.
    const std::string trimmed = query ? std::string(text::trimBlanks(*query)) : std::string();
    const auto words = queryWords(text::lowercased(trimmed));
    std::vector<const FixtureProfile*> kept;
    for (const auto& [id, profile] : library) {
        // The category must equal the enum name exactly, and an empty string means no category
        // filter.
        if (category && !category->empty() && enumName(profile.category) != *category)
            continue;
        if (!words.empty()) {
            // Each word must occur somewhere in this joined text, in any order and also inside
            // longer words. It includes the category's display name, so a category typed as a
            // search word matches too.
            const std::string haystack = text::lowercased(profile.manufacturer + " " + profile.name + " " + profile.id +
                                                          " " + std::string(displayName(profile.category)));
            const bool all = std::all_of(words.begin(), words.end(),
                                         [&](const std::string& word) { return text::contains(haystack, word); });
            if (!all)
                continue;
        }
        kept.push_back(&profile);
    }
    const bool filtered = !trimmed.empty() || category.has_value();
    const char* note = "";
    // The pointers in `kept` refer to entries of `library`, which must outlive the list.
    if (kept.empty() && filtered) {
        for (const auto& [id, profile] : library)
            kept.push_back(&profile);
        note = kFullLibraryNote;
    }
    const std::string list = SceneChatPrompt::profileCatalogText(std::move(kept));
    if (*note || !list.empty())
        return std::string(showHasFixtures ? kLibraryHeader : "") + note + list;

    // Reached only with no note and an empty catalogue text. A filter that matched nothing does
    // not get here, because it set the note above.
    std::vector<std::string> filters;
    if (category)
        filters.push_back(*category);
    if (!trimmed.empty())
        filters.push_back(quoted(trimmed));
    const std::string filterText = joined(filters, " / ");
    return "No profiles found " + (filterText.empty() ? std::string("(all)") : "(" + filterText + ")") + ".";
}

ActionResult getAvailableProfiles(ApplierWork& work, const SceneEditAction::GetAvailableProfiles& payload) {
    auto* app = work.app();
    if (!app)
        return failed("App state unavailable");
    // The header depends on whether the show has any fixture at all, enabled or not.
    const auto& provider = app->fixtureProvider();
    return ActionResult{true, profileListText(provider.profiles(), payload.category, payload.query,
                                              !provider.fixtures().empty()),
                        std::nullopt, {}, {}, {}};
}

ActionResult getFixtureDetails(ApplierWork& work, const std::string& profileId) {
    if (!work.app())
        return failed("App state unavailable");
    // Takes the profile as stored in the library, with no mode applied, since no slot is involved.
    const auto* profile = work.storedProfile(profileId);
    if (!profile)
        return failed("Profile '" + profileId + "' not found in the fixture library");
    return ActionResult{true, SceneChatPrompt::fixtureDetailsText(*profile), std::nullopt, {}, {}, {}};
}

}  // namespace velumbra::applier
