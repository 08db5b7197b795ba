#pragma once
// The assistant chat's own words: greetings, the save-intent test, the condensed list of what a
// turn changed, the failure texts and the answer a fixture choice sends. Pure functions.

#include "assistant/chat/scene_chat_types.h"
#include "model/fixture_option.h"
#include "show/programs/model/scene_config.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velumbra::ChatTexts {

inline constexpr const char* kStandaloneGreeting = "What should the lights do?";
inline constexpr const char* kBoundGreeting = "What should this scene become?";
inline constexpr const char* kThinking = "Thinking...";
inline constexpr const char* kStopped = "Stopped.";
inline constexpr const char* kKeyHint = "Set your OpenAI API key in Settings to use AI scene editing.";
inline constexpr const char* kNothingToSave = "There's nothing to save yet \u2014 set a look first.";
inline constexpr const char* kNameFirst = "Give this scene a name first \u2014 try \u201cname this scene <your name>\u201d.";
inline constexpr const char* kNamingHint =
    "Applied it live. To save it as a scene, give it a name \u2014 e.g. \u201csave this as <name>\u201d.";
inline constexpr const char* kUnnamedProgram = "New Scene";

// "Saved “<name>” to your scenes."
std::string savedText(const std::string& name);
// Now editing "<name>" (n fixture slots, m steps). What would you like to change?
std::string loadedGreeting(const SceneConfig& config);

// A name trimmed of spaces and tabs is neither empty nor "New Scene".
bool isNamed(const std::string& name);
// A fresh "New Scene" with one empty step (2000 ms hold, no fade), dated `now` (seconds since 2001).
SceneConfig defaultProgram(double now);

// The word "save", else the word "scene" or "scenes" (any case).
bool hasSaveIntent(std::string_view text);
// Asks for a scene of its own rather than a change of the one at hand: "new", "another",
// "separate" or "a second" before "scene", "look", "chase", "program", "one", "version" or a
// few others (up to three words between: "a new amber chase", none of them "step", "to", "the"
// and the like), "copy", "duplicate", "version", "variant", "save (this) as", "as new", or
// "keep this one". "a new step to the chase", "the second one", "copy step 2" do not.
bool asksForNewScene(std::string_view text);
// Asks to rename the scene at hand: a word starting with "rename", "call it", "name it",
// "name this scene", "title it", "change its name", "a new name" (any case).
bool asksToRename(std::string_view text);

// Asks in words to store what was tried out: "save", "store" (not "don't save").
bool asksToSave(std::string_view text);
// Asks in words that nothing be stored: "don't save", "do not store", "without saving".
bool asksNotToSave(std::string_view text);
// Words that may mean "store what was played" without saying save: "keep it", "keep that".
bool asksToKeep(std::string_view text);
// A reply of the model that says something was saved, stored, kept, created, copied or renamed
// (a few German, Spanish and French words too).
bool claimsStored(std::string_view text);

// What a turn did with the stored scene, said after the reply. `changedHere`: this
// conversation has changed the kept scene before, so it is not "as it was".
// "Saved “<name>” as a new scene; “<kept>” is kept as it was."
std::string newSceneText(const std::string& name, const std::string& kept, bool changedHere = false);
// "Played it live as a new scene; “<kept>” is kept as it was."
std::string newSceneTriedText(const std::string& kept, bool changedHere = false);
// "Renamed “<from>” to “<to>”."
std::string renamedText(const std::string& from, const std::string& to);
// A rename whose look was only tried out: the renamed scene keeps its own steps.
std::string renamedTriedText(const std::string& from, const std::string& to);
// "Played it live; “<kept>” is kept as it was. Say “save it” to store this in it."
std::string triedOutText(const std::string& kept, bool changedHere = false);
// A turn's change stored over the scene: "Saved the change to “<name>”."
std::string changedText(const std::string& name);
// A turn that brought back an earlier version of the scene.
std::string restoredText(const std::string& name);
// A turn that stored nothing where the operator asked to save or the reply says it did:
// "Nothing was saved; “<kept>” is kept as it was." (no kept scene: "Nothing was saved.")
std::string notSavedText(const std::optional<std::string>& kept, bool changedHere = false);
// A store the show's store refused (`error`, e.g. no show is open): nothing was saved.
std::string notStoredText(const std::string& name, const std::string& error);
// The reply's Undo put back what a turn stored over.
std::string undoneText(const std::vector<std::string>& names);
// What the closing line's button says.
inline constexpr const char* kUndo = "Undo";
// A turn sent on another scene than the one now open stores nothing there and plays nothing.
std::string notAppliedText(const std::string& kept);
// A turn's program, a try-out or a kept version belongs to a show that is no longer open:
// "“<name>” belongs to another show; nothing was stored in this one."
std::string otherShowText(const std::string& name);
// The reply's Undo of scenes of another show: nothing was undone.
std::string otherShowUndoText(const std::vector<std::string>& names);
// A turn whose actions left the program as it was.
inline constexpr const char* kNothingChanged = "Nothing was changed; the scene is as it was.";
// A name of only blanks was refused: "A scene needs a name; “<kept>” keeps its name."
std::string blankNameText(const std::string& kept);
// The operator changed these parts while a turn worked; theirs was kept.
std::string keptEditsText(const std::vector<std::string>& parts);

std::string actionCategory(const std::string& description);
std::string actionSummary(const std::string& category, int count);
// Fewer than three descriptions stay as they are; otherwise similar ones are counted together.
std::vector<std::string> condenseActionDescriptions(const std::vector<std::string>& descriptions);

// The text shown for a failed send and its kind.
std::pair<std::string, SceneChatFailureKind> failureMessage(const SceneChatError& error);
std::pair<std::string, SceneChatFailureKind> failureMessage(const SceneChatTransportError& error);

// What choosing a fixture option sends.
std::string fixtureChoiceAnswer(const FixtureOption& option);

}  // namespace velumbra::ChatTexts
