/*
 * Recognises wishes and claims in chat text and builds the sentences the chat answers with. The
 * predicates lower-case the text and match it against regular expressions compiled once; they only
 * report, and one message may satisfy several of them. The sentence builders depend on nothing but
 * the names, flags and errors passed in, and share small helpers for the kept scene and for lists
 * of names. Action descriptions are sorted into categories by their wording and merged into
 * counts, and chat errors become a message paired with a failure kind.
 */
#include "assistant/chat/chat_texts.h"

#include "show/programs/model/scene_config_sync_service.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>

namespace velumbra::ChatTexts {
namespace {

// Only spaces and tabs go; a line break at either end stays. Text made of nothing else gives an
// empty string, which has to be caught first because there is no first character to cut from. For
// " Dusk\t", first is 1 and last is 4, so 4 characters are kept.
std::string trimSpacesAndTabs(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool startsWith(const std::string& text, std::string_view prefix) { return text.starts_with(prefix); }
bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Everything but 1 takes the plural, zero included: "0 steps", "1 step", "2 steps". The noun must
// be one that forms its plural with a plain "s".
std::string counted(std::size_t n, const char* noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

}  // namespace

std::string savedText(const std::string& name) { return "Saved \u201c" + name + "\u201d to your scenes."; }

// With one slot and three steps the middle part reads "(1 fixture slot, 3 steps)".
std::string loadedGreeting(const SceneConfig& config) {
    return "Now editing \"" + config.name + "\" (" + counted(config.fixtures.size(), "fixture slot") + ", "
           + counted(config.steps.size(), "step") + "). What would you like to change?";
}

// The placeholder name counts as no name, even with spaces around it, because the trimmed text is
// compared. The comparison is exact, so another spelling or case of the placeholder is a real
// name.
bool isNamed(const std::string& name) {
    const auto trimmed = trimSpacesAndTabs(name);
    return !trimmed.empty() && trimmed != kUnnamedProgram;
}

// The program and its single step each get an id of their own. Both timestamps take the caller's
// `now`, so a new program starts with equal creation and update times.
SceneConfig defaultProgram(double now) {
    SceneConfig config;
    config.id = newSceneProgramId();
    config.schemaVersion = 2;
    config.name = kUnnamedProgram;
    config.steps.push_back(SceneStep(newSceneProgramId(), std::string("Step 1"), 0, 2000));
    config.createdAt = config.updatedAt = now;
    return config;
}

// Wider than asksToSave: a mere mention of a scene is enough, and negations are not looked at. The
// word boundaries keep out longer words, so "scenes" matches but "scenery" and "saved" do not.
bool hasSaveIntent(std::string_view text) {
    static const QRegularExpression save(QStringLiteral("\\bsave\\b"), QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression scene(QStringLiteral("\\bscenes?\\b"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    const QString lower = QString::fromUtf8(text.data(), qsizetype(text.size())).toLower();
    return save.match(lower).hasMatch() || scene.match(lower).hasMatch();
}

namespace {

// The size is passed along because a string_view need not end in a null character. The patterns
// that use this are written in lower case and set no case-insensitive option, so they depend on
// this step.
QString lowered(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())).toLower(); }

}  // namespace

// True when either pattern matches. In "a new amber chase", "amber" is taken as a filler word and
// "chase" as the noun. In "a new step to the chase" the lookahead refuses "step" as a filler, and
// it is no listed noun either, so the first pattern fails. In the second pattern, "duplicate this
// chase" counts, while "duplicate the second step" is turned down by the lookahead after the verb.
// "save it as" counts, but not "save it as it is".
bool asksForNewScene(std::string_view text) {
    // Up to three words may stand between "new" and the noun ("a new amber chase"), but not
    // words that make it part of the scene at hand ("a new step to the chase").
    static const QRegularExpression fresh(
        QStringLiteral("\\b(new|another|separate|a\\s+second)\\b"
                       "(\\s+(?!(steps?|slots?|to|of|in|on|for|at|the|this|that|it|its|with|into|and)\\b)[\\w'-]+){0,3}?\\s+"
                       "(scenes?|looks?|chases?|programs?|programmes?|ones?|versions?|variations?|effects?|"
                       "sequences?|washes|wash|presets?|moods?)\\b"),
        QRegularExpression::UseUnicodePropertiesOption);
    // A copy, a version or a variant of this one, or saved under another name; a copied or
    // duplicated step is an edit.
    static const QRegularExpression copy(
        QStringLiteral("\\b(cop(y|ies)|duplicate)\\b(?!(\\s+[\\w'-]+){0,3}?\\s+steps?\\b)|\\bversions?\\b|"
                       "\\bvariations?\\b|\\bvariants?\\b|\\bas\\s+new\\b|"
                       "\\bsave\\s+((it|this|that)\\s+)?as\\b(?!\\s+(it|is)\\b)|"
                       "\\b(keep|leave)\\s+(this|that|the)\\s+(one|original|old\\s+one|scene|look|chase)\\b|"
                       "\\bfork\\b|\\bleave\\s+(this|it|that)\\s+alone\\b|"
                       "\\b(don'?t|do\\s+not|never)\\s+(touch|change|overwrite)\\s+(this|that|the|it)\\b|"
                       "\\bkeep\\s+the\\s+[\\w'-]+\\s+one\\b"),
        QRegularExpression::UseUnicodePropertiesOption);
    const QString lower = lowered(text);
    return fresh.match(lower).hasMatch() || copy.match(lower).hasMatch();
}

// The stem "renam" has no closing boundary, so "rename", "renamed" and "renaming" all match.
// "call", "name" and "title" need an object that stands for the scene: "call it Dusk" matches,
// "call the first step Dusk" does not.
bool asksToRename(std::string_view text) {
    static const QRegularExpression rename(
        QStringLiteral("\\brenam|\\b(call|name|title)\\s+(it|this|this\\s+(one|scene|look|chase)|the\\s+(scene|look|chase))\\b|"
                       "\\bchange\\s+(its|the)\\s+name\\b|\\bnew\\s+name\\b"),
        QRegularExpression::UseUnicodePropertiesOption);
    return rename.match(lowered(text)).hasMatch();
}

namespace {

// "don't save", "do not store", "without saving", "no need to save" (either apostrophe).
const QRegularExpression& negatedSave() {
    // One pattern serves both asksToSave and asksNotToSave, so a single text cannot be read as yes
    // by one and as no by the other; a new wording belongs here, not in either caller. The
    // apostrophe is optional, which lets "dont save" match too.
    static const QRegularExpression negated(
        QStringLiteral("\\b(don['\u2019]?t|do\\s+not|never|without|not|no\\s+need\\s+to)\\s+(sav(e|ing)|stor(e|ing))\\b"),
        QRegularExpression::UseUnicodePropertiesOption);
    return negated;
}

}  // namespace

// A negated save anywhere in the text outweighs a plain one: "save it" is true, "save it, no,
// don't save it" is false. Only the base forms count, so "saved" is no request.
bool asksToSave(std::string_view text) {
    static const QRegularExpression save(QStringLiteral("\\b(save|store)\\b"), QRegularExpression::UseUnicodePropertiesOption);
    const QString lower = lowered(text);
    return save.match(lower).hasMatch() && !negatedSave().match(lower).hasMatch();
}

// Not the inverse of asksToSave: for a text that mentions no saving, such as "make it red", both
// are false.
bool asksNotToSave(std::string_view text) { return negatedSave().match(lowered(text)).hasMatch(); }

// The pronoun is required, so "keep the red" is not taken as a wish to keep the result.
bool asksToKeep(std::string_view text) {
    static const QRegularExpression keep(QStringLiteral("\\bkeep\\s+(it|that|this)\\b"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    return keep.match(lowered(text)).hasMatch();
}

// Looks for finished forms, so "saved" and "made you a new copy" match but "save" does not. The
// Unicode option matters most here: it makes accented letters count as word characters, without
// which the closing boundary would fail after words that end in "é", such as "guardé" before a
// space.
bool claimsStored(std::string_view text) {
    static const QRegularExpression claim(
        QStringLiteral("\\b(saved|stored|kept|created|renamed|duplicated|copied|(made|created|added)\\s+(you\\s+)?(a|another)\\s+(new\\s+)?(copy|scene|version)"
                       // German, Spanish, French
                       "|(ab)?gespeichert|gesichert|umbenannt|erstellt|angelegt|kopiert"
                       "|guardé|guardad[oa]s?|almacenad[oa]s?|creé|renombrad[oa]s?|copiad[oa]s?"
                       "|enregistrée?s?|sauvegardée?s?|créée?s?|renommée?s?|copiée?s?)\\b"),
        QRegularExpression::UseUnicodePropertiesOption);
    return claim.match(lowered(text)).hasMatch();
}

namespace {

// The kept scene, as the closing line names it.
std::string keptPhrase(const std::string& kept, bool changedHere) {
    // Two wordings, because a scene already changed here is not as it was before. The phrase
    // carries no full stop; the callers set it within a sentence and add their own.
    return "\u201c" + kept + (changedHere ? "\u201d is left as it is now" : "\u201d is kept as it was");
}

}  // namespace

std::string newSceneText(const std::string& name, const std::string& kept, bool changedHere) {
    return "Saved \u201c" + name + "\u201d as a new scene; " + keptPhrase(kept, changedHere) + ".";
}

std::string newSceneTriedText(const std::string& kept, bool changedHere) {
    return "Played it live as a new scene; " + keptPhrase(kept, changedHere) + ".";
}

std::string renamedText(const std::string& from, const std::string& to) {
    return "Renamed \u201c" + from + "\u201d to \u201c" + to + "\u201d.";
}

// The two halves differ on purpose: the new name is reported as done, the new look as only played.
// The hint uses the new name, since that is what the scene is called by now.
std::string renamedTriedText(const std::string& from, const std::string& to) {
    return renamedText(from, to) + " The change to its look was only played live; say \u201csave it\u201d to store it in \u201c"
           + to + "\u201d.";
}

// "this" in the closing hint is the look just played and "it" is the kept scene, so a later "save
// it" is announced as writing into that scene.
std::string triedOutText(const std::string& kept, bool changedHere) {
    return "Played it live; " + keptPhrase(kept, changedHere) + ". Say \u201csave it\u201d to store this in it.";
}

std::string changedText(const std::string& name) { return "Saved the change to \u201c" + name + "\u201d."; }

std::string restoredText(const std::string& name) {
    return "Brought back the earlier version of \u201c" + name + "\u201d.";
}

// Without a kept scene the second clause is dropped altogether.
std::string notSavedText(const std::optional<std::string>& kept, bool changedHere) {
    return kept ? "Nothing was saved; " + keptPhrase(*kept, changedHere) + "." : std::string("Nothing was saved.");
}

std::string notStoredText(const std::string& name, const std::string& error) {
    // Searched for within the error instead of compared with it, so the message is still
    // recognised when other text surrounds it. It then gives way to advice the operator can act
    // on; any other error is shown as it came, in brackets.
    if (error.find(SceneConfigSyncService::noActiveShowMessage) != std::string::npos)
        return "\u201c" + name + "\u201d was not saved: no show is open. Open a show, then save it again.";
    return "\u201c" + name + "\u201d was not saved (" + error + ").";
}

// Expects at least one name. The first-item test has to come before the last-item test, because a
// single name is both and must get no separator. Three names give “A”, “B” and “C” are back as
// before.
std::string undoneText(const std::vector<std::string>& names) {
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + ("\u201c" + names[i] + "\u201d");
    return "Undone: " + list + (names.size() == 1 ? " is" : " are") + " back as before.";
}

std::string notAppliedText(const std::string& kept) {
    return "Another scene was opened while I worked, so nothing was played; \u201c" + kept + "\u201d is kept as it was.";
}

namespace {

// Joins and quotes as undoneText does: one name stands alone, two are joined by "and", and from
// three on commas come before the final "and".
std::string quotedList(const std::vector<std::string>& names) {
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + ("\u201c" + names[i] + "\u201d");
    return list;
}

}  // namespace

std::string blankNameText(const std::string& kept) {
    return "A scene needs a name that is not blank; \u201c" + kept + "\u201d keeps its name.";
}

std::string otherShowText(const std::string& name) {
    return "\u201c" + name + "\u201d belongs to another show; nothing was stored in this one.";
}

// The verb follows the number of names: one "belongs", several "belong".
std::string otherShowUndoText(const std::vector<std::string>& names) {
    return "Not undone: " + quotedList(names) + (names.size() == 1 ? " belongs" : " belong")
           + " to another show. Open that show to undo it there.";
}

// The parts go in without quotation marks, since they are phrases and not scene names; they have
// to read well after "you changed". For "step 1" and "the name" the list is "step 1 and the name".
std::string keptEditsText(const std::vector<std::string>& parts) {
    std::string list;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            list += i + 1 == parts.size() ? " and " : ", ";
        list += parts[i];
    }
    return "While I was working you changed " + list
           + " too. Your version is kept there, so my change to it was not applied \u2014 ask again if you want it.";
}

// Maps a description to the key it is grouped under, by its wording alone, so a change in how
// descriptions are phrased must be followed here. The first match wins and the order matters: a
// fixture with a DMX address must be caught before the general Added test, and " in step " before
// "Updated ", or value changes would count as plain updates.
std::string actionCategory(const std::string& d) {
    if (startsWith(d, "Added slot"))
        return "addedSlot";
    if (startsWith(d, "Added \"") && contains(d, "DMX address"))
        return "addedFixture";
    if (startsWith(d, "Added step"))
        return "addedStep";
    if (startsWith(d, "Added \""))
        return "addedElement";
    if (startsWith(d, "Removed slot") || startsWith(d, "Removed \""))
        return "removed";
    if (startsWith(d, "Step "))
        return "stepTiming";
    if (contains(d, " in step "))
        return "setValues";
    if (startsWith(d, "Duplicated step"))
        return "duplicated";
    if (startsWith(d, "Updated "))
        return "updated";
    if (startsWith(d, "Mounted "))
        return "mounted";
    if (startsWith(d, "Enabled ") || startsWith(d, "Disabled "))
        return "toggled";
    // A wording not known here becomes its own key, so it is grouped only with exact repeats of
    // itself.
    return d;
}

// The texts are plural throughout, so the count should be 2 or more; condenseActionDescriptions
// keeps to that by using the original description for a single action. The keys must match those
// that actionCategory returns.
std::string actionSummary(const std::string& category, int count) {
    const std::string n = std::to_string(count);
    static const std::vector<std::pair<std::string_view, std::pair<const char*, const char*>>> texts = {
        {"addedSlot", {"Added ", " fixture slots"}},   {"addedFixture", {"Added ", " fixtures to show"}},
        {"addedStep", {"Added ", " steps"}},           {"addedElement", {"Added ", " stage elements"}},
        {"removed", {"Removed ", " items"}},           {"stepTiming", {"Updated timing on ", " steps"}},
        {"setValues", {"Set values on ", " fixture-steps"}}, {"duplicated", {"Duplicated ", " steps"}},
        {"updated", {"Updated ", " items"}},           {"mounted", {"Mounted ", " fixtures"}},
        {"toggled", {"Toggled ", " fixtures"}},
    };
    for (const auto& [key, text] : texts)
        if (key == category)
            return text.first + n + text.second;
    // Reached for keys that are whole descriptions: three repeats of an unknown one become "3
    // actions".
    return n + " actions";
}

// One or two descriptions are short enough to show unchanged. From three on, "Added step 1",
// "Added step 2" and "Enabled Par" become "Added 2 steps" and "Enabled Par".
std::vector<std::string> condenseActionDescriptions(const std::vector<std::string>& descriptions) {
    if (descriptions.size() < 3)
        return descriptions;
    struct Group {
        std::string key;
        int count = 1;
        std::string first;
    };
    std::vector<Group> groups;
    for (const auto& description : descriptions) {
        auto key = actionCategory(description);
        // A linear search over a vector keeps the groups in the order in which their first action
        // appeared, which a map sorted by key would lose.
        auto found = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.key == key; });
        if (found != groups.end())
            ++found->count;
        else
            groups.push_back({std::move(key), 1, description});
    }
    std::vector<std::string> result;
    result.reserve(groups.size());
    // A group of one keeps its full description, so details are given up only where something was
    // really merged.
    for (const auto& group : groups)
        result.push_back(group.count == 1 ? group.first : actionSummary(group.key, group.count));
    return result;
}

// Pairs the sentence to show with a kind the caller can branch on. Rate limits and server errors
// get a fixed text in place of the error's own; a missing template or key prefers the error's own
// description and falls back to a short one. The switch has no default, so a compiler that warns
// about unhandled enumerators will point here when a case is added.
std::pair<std::string, SceneChatFailureKind> failureMessage(const SceneChatError& error) {
    using C = SceneChatError::Case;
    using K = SceneChatFailureKind;
    const std::string own = error.errorDescription();
    switch (error.kind) {
    case C::rateLimited:
        return {"OpenAI is rate-limiting. I retried a few times \u2014 please wait a moment and try again.", K::rateLimit};
    case C::serverError:
        return {"OpenAI returned a server error (" + std::to_string(error.code)
                    + ") and retries didn't help. Try again in a moment.",
                K::server};
    case C::promptTemplateMissing: return {own.empty() ? "Prompt template missing" : own, K::promptMissing};
    case C::noAPIKey: return {own.empty() ? "Missing API key" : own, K::unknown};
    case C::apiError:
    case C::httpError:
    case C::invalidConfiguration:
    case C::invalidResponse: break;
    }
    return {own.empty() ? "Something went wrong: " + own : own, K::unknown};
}

// Transport errors have a type of their own and all count as network trouble; the description goes
// into the sentence unchanged.
std::pair<std::string, SceneChatFailureKind> failureMessage(const SceneChatTransportError& error) {
    return {"Network problem (" + error.description + "). Check your connection and try again.",
            SceneChatFailureKind::network};
}

// A fixture name, when there is one, is enough to identify the choice. An empty name counts as
// none, and the answer then spells out the label and the profile id, plus the mode if the option
// has one, because a label alone need not be unique.
std::string fixtureChoiceAnswer(const FixtureOption& option) {
    if (option.fixtureName && !option.fixtureName->empty())
        return "Use \"" + *option.fixtureName + "\"";
    std::string answer = "Use the \"" + option.label + "\" \u2014 profile_id: " + option.profileId;
    if (option.modeId)
        answer += " (mode " + *option.modeId + ")";
    return answer;
}

}  // namespace velumbra::ChatTexts
