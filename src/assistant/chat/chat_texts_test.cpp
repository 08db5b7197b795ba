// The chat's own words: save intent, the condensed action list, failure texts, the fixture
// choice's answer and the greeting of a loaded program.

#include "assistant/chat/chat_texts.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using namespace ChatTexts;

// The word has to stand whole, in any case, but punctuation may end it: "save." and "scene-wide"
// count, while "saved", "saving" and "scenery" do not, although they begin with the same letters.
TEST(ChatTexts, SaveIntentIsTheWordSaveOrSceneAlone) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"SAVE this look", true},       {"please save.", true},         {"make it a scene", true},
        {"two Scenes please", true},    {"I saved it", false},          {"saving is slow", false},
        {"nice scenery", false},        {"red wash", false},            {"scene-wide", true},
        {"", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(hasSaveIntent(text), expected) << text;
}

// Whether the words ask to store what was played, ask that nothing be stored, or may mean keep
// it; and whether a reply of the model says something was stored.
TEST(ChatTexts, SaveWordsNegationsAndClaims) {
    // One text with the expected answer of each of the three tests. No row expects more than one
    // true, so a text that one test takes by mistake shows up even when the right test also
    // answers correctly.
    struct Case {
        const char* text;
        bool save;
        bool dontSave;
        bool keep;
    };
    // A negated save has to switch asksToSave off as well as asksNotToSave on; "try it, but don't
    // save" contains the word "save" and still expects false in the first column. The negation is
    // tried with the plain apostrophe and with the curly one (U+2019). "keep the old one" speaks
    // of another scene, so it is no request to keep what was played.
    const Case cases[] = {
        {"ok save it", true, false, false},
        {"store it in this scene", true, false, false},
        {"try it, but don't save", false, true, false},
        {"try it, but don\u2019t save it", false, true, false},
        {"do NOT store this", false, true, false},
        {"just play it without saving", false, true, false},
        {"no need to save that", false, true, false},
        {"keep that", false, false, true},
        {"I like it, keep it", false, false, true},
        {"keep the old one", false, false, false},
        {"make it red", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(asksToSave(c.text), c.save) << c.text;
        EXPECT_EQ(asksNotToSave(c.text), c.dontSave) << c.text;
        EXPECT_EQ(asksToKeep(c.text), c.keep) << c.text;
    }
    // Claims are recognised without the word "save" too: "Kept it for you." and "Created" followed
    // by a quoted name are enough.
    for (const char* claim : {"Done, I saved it.", "Stored as Sunset!", "Kept it for you.", "Created \u201cSunset\u201d."})
        EXPECT_TRUE(claimsStored(claim)) << claim;
    for (const char* plain : {"Here is a warmer look.", "Step 1 is red now."})
        EXPECT_FALSE(claimsStored(plain)) << plain;
    // With a kept scene the sentence names it; with nullopt the whole second half drops out, not
    // just the name.
    EXPECT_EQ(notSavedText("Sea Chase"), "Nothing was saved; \u201cSea Chase\u201d is kept as it was.");
    EXPECT_EQ(notSavedText(std::nullopt), "Nothing was saved.");
    // The store's own wording, "no active show", is turned into advice the operator can act on;
    // the raw error does not appear in the text.
    EXPECT_EQ(notStoredText("Sunset", "Failed to save scene: no active show"),
              "\u201cSunset\u201d was not saved: no show is open. Open a show, then save it again.");
}

// What the operator's words ask for: a scene of its own, or a new name for the one at hand.
TEST(ChatTexts, NewSceneAndRenameIntents) {
    // The two answers are independent, so a text may expect both: "make a copy and call it Dawn"
    // wants a new scene and also gives a name.
    struct Case {
        const char* text;
        bool newScene;
        bool rename;
    };
    // The rows come in near pairs that mark the limits. "make a second warm wash" asks for a
    // scene, but "make the second one brighter" points at something that exists, and "a second
    // state" is a part of the scene. "save it as new" differs from "save it as is", "copy this
    // scene" from "copy step 1". "give it a new name" is a rename despite its "new", and
    // "renaming:" matches where "renewed" must not.
    const Case cases[] = {
        {"now make a new amber chase with three steps and save it", true, false},
        {"Another one, but blue", true, false},
        {"a NEW scene please", true, false},
        {"make a second warm wash", true, false},
        {"save it as new", true, false},
        {"make a copy and dim it", true, false},
        {"duplicate it", true, false},
        {"make a red version", true, false},
        {"copy this scene", true, false},
        {"save this as Sunset", true, false},
        {"keep this one and make a green one too", true, false},
        {"make a copy and call it Dawn", true, true},
        {"add a new step", false, false},
        {"add a new step to the chase", false, false},
        {"make the second step of this chase red", false, false},
        {"make the second one brighter", false, false},
        {"copy step 1 to the end", false, false},
        {"save it as is", false, false},
        {"give it a new name", false, true},
        {"duplicate step 2", false, false},
        {"try a quick white hit", false, false},
        {"renewed colours", false, false},
        {"Rename it to Night Chase", false, true},
        {"renaming: Night Chase", false, true},
        {"call it Night Chase", false, true},
        {"name this scene Harbour", false, true},
        {"change its name to Lagoon", false, true},
        {"call the fixture group up", false, false},
        {"fork this into a pink one", true, false},
        {"leave this alone and make me a pink one", true, false},
        {"don't touch the original, make it pink", true, false},
        {"keep the blue one, do a red one as well", true, false},
        {"give it a second state that is dim", false, false},
        {"", false, false},
    };
    // Both tests run on each row, so widening the word list of one intent fails here as soon as it
    // takes in a sentence meant for the other.
    for (const auto& c : cases) {
        EXPECT_EQ(asksForNewScene(c.text), c.newScene) << c.text;
        EXPECT_EQ(asksToRename(c.text), c.rename) << c.text;
    }
    EXPECT_EQ(keptEditsText({"Hold"}), "While I was working you changed Hold too. Your version is kept there, so my "
                                       "change to it was not applied \u2014 ask again if you want it.");
    // The first 55 characters end right after "Step", before its number. That covers how three
    // parts are joined, with a comma and then "and"; the single-part case above checks the full
    // sentence.
    EXPECT_EQ(keptEditsText({"the name", "Loop", "Step 2"}).substr(0, 55),
              "While I was working you changed the name, Loop and Step");
}

// Checks the list as a whole first, then the two helpers behind the grouping: the category key of
// a description and the sentence for a key and a count.
TEST(ChatTexts, CondensingGroupsSimilarDescriptions) {
    using List = std::vector<std::string>;
    // Two descriptions pass through untouched, and from three on those of one category merge. A
    // category with a single member keeps its original words, like "Updated "Intro"". A merged
    // line stands where its first member stood: the two Par fixtures come before "Truss", although
    // the second Par was added after it.
    const std::vector<std::pair<List, List>> cases = {
        {{"Added step 1", "Added step 2"}, {"Added step 1", "Added step 2"}},
        {{"Added step 1", "Added step 2", "Updated \"Intro\""}, {"Added 2 steps", "Updated \"Intro\""}},
        {{"Added \"Par 1\" at DMX address 1", "Added \"Truss\"", "Added \"Par 2\" at DMX address 8"},
         {"Added 2 fixtures to show", "Added \"Truss\""}},
        {{"Waved", "Waved", "Waved"}, {"3 actions"}},
        {{"Set red in step 1", "Set blue in step 2", "Step 2: fade 500 ms"}, {"Set values on 2 fixture-steps", "Step 2: fade 500 ms"}},
        {{"Removed slot pars", "Removed \"Truss\"", "Mounted \"A\"", "Mounted \"B\""}, {"Removed 2 items", "Mounted 2 fixtures"}},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(condenseActionDescriptions(in), out) << in.front();

    // Opposite actions can share a key, as "Enabled" and "Disabled" do. A description that fits no
    // known pattern is its own key, which is why three times "Waved" merges into "3 actions"
    // above.
    const std::vector<std::pair<std::string, std::string>> categories = {
        {"Added slot pars", "addedSlot"}, {"Duplicated step 2", "duplicated"}, {"Enabled Par 1", "toggled"},
        {"Disabled Par 1", "toggled"},    {"Step 3 timing", "stepTiming"},     {"Something else", "Something else"},
    };
    for (const auto& [description, key] : categories)
        EXPECT_EQ(actionCategory(description), key);
    EXPECT_EQ(actionSummary("addedSlot", 4), "Added 4 fixture slots");
    EXPECT_EQ(actionSummary("toggled", 2), "Toggled 2 fixtures");
    EXPECT_EQ(actionSummary("stepTiming", 12), "Updated timing on 12 steps");
}

TEST(ChatTexts, FailureTextsAndKinds) {
    using C = SceneChatError::Case;
    using K = SceneChatFailureKind;
    struct Case {
        SceneChatError error;
        std::string text;
        K kind;
    };
    // Which details reach the operator depends on the case: "slow down" and "boom" are left out in
    // favour of fixed advice, while the message of an apiError is shown as it is. The status
    // number appears for serverError (503) and httpError (418). Cases without a kind of their own,
    // a missing key among them, report unknown.
    const std::vector<Case> cases = {
        {{C::rateLimited, "slow down", 0}, "OpenAI is rate-limiting. I retried a few times \u2014 please wait a moment and try again.", K::rateLimit},
        {{C::serverError, "boom", 503}, "OpenAI returned a server error (503) and retries didn't help. Try again in a moment.", K::server},
        {{C::promptTemplateMissing, "", 0},
         "Prompt template not loaded \u2014 the AI would operate without instructions. Please reinstall Velumbra.", K::promptMissing},
        {{C::noAPIKey, "", 0}, "Set your OpenAI API key in Settings to use AI scene editing", K::unknown},
        {{C::apiError, "Model overloaded", 0}, "Model overloaded", K::unknown},
        {{C::httpError, "", 418}, "HTTP error 418", K::unknown},
        {{C::invalidResponse, "", 0}, "Invalid response from OpenAI", K::unknown},
    };
    for (const auto& c : cases) {
        const auto [text, kind] = failureMessage(c.error);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(kind, c.kind) << c.text;
    }
    // The transport overload puts the message in brackets unchanged, so its own full stop stays
    // inside: "out.).".
    const auto [text, kind] = failureMessage(SceneChatTransportError{SceneChatTransportError::kTimedOut, "The request timed out."});
    EXPECT_TRUE(text.starts_with("Network problem (")) << text;
    EXPECT_EQ(text, "Network problem (The request timed out.). Check your connection and try again.");
    EXPECT_EQ(kind, K::network);
}

TEST(ChatTexts, FixtureChoiceAnswersAndGreetings) {
    // An option that carries "Wash 1" is answered with that name alone; its profile and id are not
    // sent.
    EXPECT_EQ(fixtureChoiceAnswer({"1", "Wash", "wash19", std::nullopt, std::string("Wash 1")}), "Use \"Wash 1\"");
    EXPECT_EQ(fixtureChoiceAnswer({"2", "Par 64", "par64", std::string("3ch"), std::string("")}),
              "Use the \"Par 64\" \u2014 profile_id: par64 (mode 3ch)");
    // Without a mode the bracket after the profile id is left out, where the case above ends in
    // "(mode 3ch)".
    EXPECT_EQ(fixtureChoiceAnswer({"3", "Par 64", "par64", std::nullopt, std::nullopt}),
              "Use the \"Par 64\" \u2014 profile_id: par64");

    SceneConfig intro;
    intro.name = "Intro";
    intro.fixtures["a"] = SceneFixtureSlot("p", std::nullopt, 1);
    // Slots and steps take their plural separately: one slot is singular while zero steps is
    // plural.
    EXPECT_EQ(loadedGreeting(intro), "Now editing \"Intro\" (1 fixture slot, 0 steps). What would you like to change?");
    // Copying the slot under two more keys makes three, and one default step turns the step count
    // singular, so both forms of both words are covered.
    intro.fixtures["b"] = intro.fixtures["c"] = intro.fixtures["a"];
    intro.steps.emplace_back();
    EXPECT_EQ(loadedGreeting(intro), "Now editing \"Intro\" (3 fixture slots, 1 step). What would you like to change?");

    // The name is trimmed before it is compared with the placeholder, and the whole name has to
    // match: "New Scene 2" counts as a real name.
    EXPECT_FALSE(isNamed("  New Scene"));
    EXPECT_FALSE(isNamed(" \t"));
    EXPECT_TRUE(isNamed("New Scene 2"));
    EXPECT_EQ(savedText("Sunset"), "Saved \u201cSunset\u201d to your scenes.");
}

}  // namespace
}  // namespace velumbra
