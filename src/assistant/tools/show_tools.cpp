// The show and fixture tools: library look-ups, fixture choices, patching, placing, routing,
// enabling, renaming, and the end of the guided set-up.
#include "assistant/tools/scene_editing_functions.h"
#include "assistant/tools/tool_arguments.h"
#include "model/stage_configuration.h"

namespace velumbra::SceneEditingFunctions {

using namespace ToolArguments;

namespace {

// Smallest schema entry, a type with its description. Callers that need more, such as enum, items
// or bounds, add those keys to the returned object before passing it on.
Json showToolProperty(const char* type, const char* description) {
    return Json{{"type", type}, {"description", description}};
}

// Adds an inclusive lower bound and, when given, an upper one. Without a maximum the key is left
// out altogether, so the schema states no upper limit. The parse functions below are given no
// bounds, so a range stated here describes the argument and is not applied by them.
Json showToolBounded(const char* type, const char* description, int minimum, std::optional<int> maximum = std::nullopt) {
    Json property = showToolProperty(type, description);
    property["minimum"] = minimum;
    if (maximum)
        property["maximum"] = *maximum;
    return property;
}

// Wraps a tool in the name, description and parameters layout that each definition here shares.
// The properties are taken by value and moved in, so a caller can hand over a temporary. Nothing
// compares the required names with the property keys, so a renamed argument has to be changed in
// both lists and in the parser that reads it.
Json showTool(const char* name, const char* description, Json properties, std::vector<const char*> required) {
    Json parameters{{"type", "object"}, {"properties", std::move(properties)}};
    // A tool with no mandatory arguments gets no required key, rather than an empty array. The
    // profile look-up and the onboarding tool take this path.
    if (!required.empty())
        parameters["required"] = required;
    return Json{{"name", name}, {"description", description}, {"parameters", std::move(parameters)}};
}

// Shared by the position and universe tools, so both describe in the same words how a fixture is
// identified.
const char* const kFixtureNameToMove = "Exact name of the fixture to move (must match a name from FIXTURES IN THE SHOW)";

}  // namespace

// The definition is built on the first call and kept in a function-local static, which C++
// initialises once even when threads race. Callers get a reference that stays valid for the rest
// of the run. The other definition functions below work the same way. Both arguments are optional
// here, so a call with an empty object fits the schema.
const Json& getAvailableProfilesTool() {
    // A lambda is used because category needs its enum added before it is moved into the
    // properties, while the static itself must be const.
    static const Json definition = [] {
        Json category = showToolProperty(
            "string", "Optional category filter. Omit to see all profiles (or use `query` for a brand/keyword search).");
        // The schema admits just these spellings, so a new category has to be added here before a
        // call can filter by it.
        category["enum"] = {"parLight",    "movingHead",   "laser",        "ledBar", "strobe", "blinder",
                            "cycLight",    "hazeMachine",  "smokeMachine", "flameThrower", "effect", "other"};
        return showTool(
            "get_available_profiles",
            "Retrieve the fixture library to see what profiles are available for adding to the show. Call this before "
            "using add_fixture_to_show or add_fixture_slot with a profile that isn't already in FIXTURES IN THE SHOW. "
            "Each result shows the fixture's manufacturer, channel count, DMX modes, and category. Filter by "
            "`category`, OR search by brand/type/keyword with `query` (e.g. query \"eurolite\" for a named "
            "manufacturer, query \"wash\" for washes). Prefer `query` when the user names a brand or uses a "
            "fuzzy/misspelled type word; omit both to list everything.",
            {{"category", std::move(category)},
             {"query", showToolProperty("string",
                                        "Optional free-text search across manufacturer, name, id, and category "
                                        "(case-insensitive; all terms must match). Use for brand names ('eurolite') or "
                                        "fuzzy type words ('wash'). Falls back to the full library if nothing "
                                        "matches.")}},
            {});
    }();
    return definition;
}

const Json& suggestFixtureOptionsTool() {
    static const Json definition = [] {
        // Schema for one choice. The two required keys match parseFixtureOption, which drops an
        // option that lacks either; mode_id and fixture_name may be left out.
        Json option{{"type", "object"},
                    {"properties",
                     {{"label", showToolProperty("string", "Display label (e.g., 'Stage Left PAR — generic-rgb-par, addr 1')")},
                      {"profile_id", showToolProperty("string", "Profile ID of the fixture")},
                      {"mode_id", showToolProperty("string", "Mode ID if the fixture uses a specific mode")},
                      {"fixture_name",
                       showToolProperty("string", "The patched fixture's user-given name, used as the slot name")}}},
                    {"required", {"label", "profile_id"}}};
        Json options = showToolProperty("array", "Fixture options for the user to choose from");
        // Nests the option schema under the array, which tells the caller the shape of each
        // element and not merely that a list is wanted. The wish for two to four options is stated
        // in the description text and not as a bound, and the parser accepts a list with one
        // usable entry.
        options["items"] = std::move(option);
        return showTool(
            "suggest_fixture_options",
            "Present the user with 2-4 clickable fixture options when which fixture they mean is GENUINELY ambiguous "
            "AND there are at least TWO different candidates they could want. NEVER call this with a single option — "
            "if only one profile plausibly matches (even an imperfect type match, e.g. the one brand match for a "
            "'wash' is a PAR), do NOT ask: just use that profile and tell the user what you picked, noting any "
            "substitution. Call this when: 2+ patched fixtures match a request; 2+ library profiles plausibly match an "
            "add-fixture request; the requested fixture type is garbled/misspelled/fuzzy (e.g. 'waserers') AND yields "
            "2+ candidates; or you'd otherwise be guessing across different categories (e.g. wash vs laser) with 2+ "
            "options. Each option's label should be short and clearly distinct (name + manufacturer + what it is). Do "
            "NOT silently substitute a different fixture type when several plausible types exist — ask instead.",
            {{"question", showToolProperty("string", "A short question to display above the options (e.g., 'Which PAR "
                                                     "do you want to add?')")},
             {"options", std::move(options)}},
            {"question", "options"});
    }();
    return definition;
}

// Only profile_id is required. The parser leaves other absent values unset instead of filling in
// defaults, so the defaults quoted in these texts, such as universe 1 or a height of 3.0, must
// agree with the code that carries out the action.
const Json& addFixtureToShowTool() {
    // The address is bounded to 1 to 512 because a DMX universe has 512 channels. The universe
    // number has just a lower bound, and positions are fractions of the stage from 0 to 1, while
    // height is in meters and so has no upper limit.
    static const Json definition = showTool(
        "add_fixture_to_show",
        "Add a new fixture to the show's patch from the fixture library. The fixture gets an auto-assigned DMX "
        "address unless you specify one. Use this when the user wants to add a fixture to their rig/stage that isn't "
        "already patched. ALWAYS pass x AND y to place the fixture on the stage layout — a fixture added without x/y "
        "sits at the default spot (unspread, unlayered) and the result returns a warning to fix it. See STAGE "
        "POSITIONING for coordinate conventions and typical placement by category.",
        {{"profile_id", showToolProperty("string", "Profile ID (call get_available_profiles to see the fixture library, "
                                                   "e.g., 'generic-rgb-par')")},
         {"name", showToolProperty("string",
                                   "Fixture name (e.g., 'Stage Left PAR'). Auto-generated from profile name if omitted.")},
         {"mode_id", showToolProperty("string", "DMX mode ID for multi-mode fixtures")},
         {"address", showToolBounded("integer",
                                     "DMX start address (1-indexed). If omitted, auto-assigned to the next available "
                                     "address. Use this when the user specifies a specific channel/address.",
                                     1, 512)},
         {"universe", showToolBounded("integer",
                                      "DMX universe (1-indexed). Defaults to 1. Set higher when the user says 'on "
                                      "universe 2', 'second universe', etc.",
                                      1)},
         {"x", showToolBounded("number", "Horizontal position (0.0 = stage left, 0.5 = center, 1.0 = stage right)", 0, 1)},
         {"y", showToolBounded("number", "Depth position (0.0 = front/audience side, 0.5 = mid-stage, 1.0 = upstage/back)",
                               0, 1)},
         {"height",
          showToolBounded("number", "Height in meters above stage floor (default 3.0 for overhead, 0.15 for floor)", 0)},
         {"is_overhead",
          showToolProperty("boolean", "true = mounted overhead on truss (default), false = placed on floor")}},
        {"profile_id"});
    return definition;
}

// With only the name required, a call can change one value by itself. Sending just x leaves y,
// height and is_overhead unset in the action, which keeps "not mentioned" distinct from a real 0
// or false.
const Json& updateFixturePositionTool() {
    static const Json definition = showTool(
        "update_fixture_position",
        "Move an existing fixture to a new position on the stage. Use this when the user wants to reposition fixtures "
        "that are already in the show. Identify the fixture by its exact name from FIXTURES IN THE SHOW.",
        {{"fixture_name", showToolProperty("string", kFixtureNameToMove)},
         {"x", showToolBounded("number", "New horizontal position (0.0 = stage left, 0.5 = center, 1.0 = stage right)",
                               0, 1)},
         {"y", showToolBounded("number",
                               "New depth position (0.0 = front/audience side, 0.5 = mid-stage, 1.0 = upstage/back)", 0,
                               1)},
         {"height", showToolBounded("number", "New height in meters above stage floor", 0)},
         {"is_overhead", showToolProperty("boolean", "true = mounted overhead on truss, false = placed on floor")}},
        {"fixture_name"});
    return definition;
}

// The list order carries meaning: the first name is the leftmost fixture in the row. The call
// holds no x positions at all, since spacing is worked out from the fixture widths when the action
// is carried out.
const Json& arrangeFixturesTool() {
    static const Json definition = [] {
        Json names = showToolProperty("array",
                                      "Exact fixture names (from FIXTURES IN THE SHOW) in left→right order for the row.");
        // Restricts the elements to strings, in line with readStringArray in the parser; an array
        // type alone would allow any element.
        names["items"] = Json{{"type", "string"}};
        Json anchor = showToolProperty("string", "Where to anchor the row across the stage. Defaults to 'center'.");
        // Neither the schema nor parseArrangeFixtures supplies the default. An omitted anchor
        // reaches the action unset, and centring is left to the code that acts on it.
        anchor["enum"] = {"center", "left", "right"};
        return showTool(
            "arrange_fixtures",
            "Lay out several existing fixtures in a single straight row along x, evenly spaced with NO overlap — the "
            "app computes the exact positions from each fixture's real physical width and the live stage width, so "
            "you NEVER do the spacing math yourself. This is the correct tool for \"place them touching / "
            "edge-to-edge / right next to each other / in a row with no gap\". List the fixtures in the left→right "
            "order you want them; by default they end up centered and touching (flush). Identify each fixture by its "
            "exact name from FIXTURES IN THE SHOW. (The app also independently prevents any two fixtures from "
            "overlapping, so a row is never on top of itself.)",
            {{"fixture_names", std::move(names)},
             {"y", showToolBounded("number",
                                   "Optional depth position for the whole row (0.0 = front, 1.0 = back). If omitted, "
                                   "each fixture keeps its current y.",
                                   0, 1)},
             {"gap_m", showToolBounded("number",
                                       "Optional gap between fixtures in meters. Defaults to 0 (touching, edge-to-edge).",
                                       0)},
             {"anchor", std::move(anchor)}},
            {"fixture_names"});
    }();
    return definition;
}

// The definition is built once and cannot change with the show. That is why the universe has a
// minimum but no maximum, and why the text points to the DMX UNIVERSES section for the current
// count.
const Json& moveFixtureToUniverseTool() {
    static const Json definition = showTool(
        "move_fixture_to_universe",
        "Move an already-patched fixture to a different DMX universe, keeping its DMX start address unchanged. Use "
        "this when the user wants to re-route a fixture's output to another universe (e.g. \"move the wash to "
        "universe 2\", \"put the lasers on the second universe\"). This is about DMX routing, NOT stage position — "
        "use update_fixture_position for where the fixture sits on stage. The available universes (count + names) "
        "are listed in DMX UNIVERSES; each fixture's current universe is shown in FIXTURES IN THE SHOW.",
        {{"fixture_name", showToolProperty("string", kFixtureNameToMove)},
         {"universe", showToolBounded("integer",
                                      "Target DMX universe (1-indexed). Must be within the show's universe count (see "
                                      "DMX UNIVERSES). Add more universes in DMX Output settings to use higher ones.",
                                      1)}},
        {"fixture_name", "universe"});
    return definition;
}

// The name is a single string, so removing several fixtures takes one call for each.
const Json& removeFixtureFromShowTool() {
    static const Json definition = showTool(
        "remove_fixture_from_show",
        "Remove a fixture from the show. Use this when the user wants to delete a fixture they no longer need, or "
        "when replacing fixtures with different ones (remove the old ones first, then add new ones). The fixture is "
        "permanently removed from the patch.",
        {{"fixture_name", showToolProperty("string", "Exact name of the fixture to remove (must match a name from "
                                                     "FIXTURES IN THE SHOW)")}},
        {"fixture_name"});
    return definition;
}

// The flag is required and the name is not, because leaving the name out has a meaning of its own:
// the change applies to the whole rig. Making the name mandatory would take away that form of the
// call.
const Json& setFixtureEnabledTool() {
    static const Json definition = showTool(
        "set_fixture_enabled",
        "Enable or disable fixtures in the show. Disabled fixtures are hidden from the stage and do not output DMX. "
        "Omit fixture_name to enable/disable ALL fixtures at once.",
        {{"fixture_name",
          showToolProperty("string", "Name of the fixture to enable/disable. Omit to apply to ALL fixtures.")},
         {"enabled", showToolProperty("boolean", "true to enable (show on stage), false to disable (hide from stage)")}},
        {"enabled"});
    return definition;
}

// The rules on when to rename and how long a title may be are instructions in the text alone. What
// the parser enforces is that a name is there and is not empty.
const Json& renameShowTool() {
    static const Json definition = showTool(
        "rename_show",
        "Rename the whole show (not a scene) to a short, evocative title that fits what the show is FOR, inferred from "
        "the conversation — e.g. a birthday party, a wedding, a techno club night, a corporate product launch, a "
        "specific band/DJ, a holiday event. ONLY call this when CURRENT SHOW says the name is an auto-generated "
        "placeholder AND you're reasonably confident about the show's purpose. Do not ask the user for a name — infer "
        "it. Don't rename a show the user already named, and don't rename for a vague or purely technical request "
        "(e.g. \"add a PAR\"). Keep it 1–4 words, no quotes, no year.",
        {{"name", showToolProperty("string", "The new show title (e.g., 'Zelna's 30th', 'Midnight Techno', 'Acme Launch "
                                             "Party'). 1–4 words.")}},
        {"name"});
    return definition;
}

// The summary is optional, so the call is valid with no arguments and setup can be finished
// without one.
const Json& completeOnboardingTool() {
    static const Json definition = showTool(
        "complete_onboarding",
        "Mark onboarding as complete for the current show. Call this when the guided setup conversation is finished "
        "— after you've helped the user add fixtures and set up their show. Include a brief summary of what was set "
        "up as the show_context.",
        {{"show_context", showToolProperty("string", "Brief summary of the show setup (e.g., 'DJ set with 4 PAR lights "
                                                     "and 2 moving heads')")}},
        {});
    return definition;
}

// Turns one JSON entry into an option, or nullopt if label or profile_id cannot be read. Returning
// nullopt rather than failing the call lets parseSuggestFixtureOptions skip this entry and keep
// its neighbours.
std::optional<FixtureOption> parseFixtureOption(const Json& option) {
    auto label = readString(option, "label");
    auto profileId = readString(option, "profile_id");
    if (!label || !profileId)
        return std::nullopt;
    // The id is made here because the arguments carry none. Parsing the same entry twice therefore
    // calls for a new id each time, so ids should not be expected to match between calls. The mode
    // and fixture name stay optional.
    return FixtureOption{newUUIDString(), std::move(*label), std::move(*profileId), readString(option, "mode_id"),
                         readString(option, "fixture_name")};
}

// Needs a question and at least one usable option. For example, three entries of which the second
// lacks profile_id give an action with the first and third, in their original order.
std::optional<SceneEditAction> parseSuggestFixtureOptions(const Json& args) {
    auto question = readString(args, "question");
    const auto options = readObjectArray(args, "options");
    if (!question || !options || options->empty())
        return std::nullopt;
    SceneEditAction::SuggestFixtureOptions suggestion{std::move(*question), {}};
    for (const Json* option : *options)
        if (auto kept = parseFixtureOption(*option))
            suggestion.options.push_back(std::move(*kept));
    // The earlier check catches an empty array; this one catches an array whose entries were all
    // dropped. Without it the user could be shown a question with nothing to choose.
    if (suggestion.options.empty())
        return std::nullopt;
    return SceneEditAction{std::move(suggestion)};
}

// A readable profile_id is the one condition for success. Every other field is passed on as read,
// so {"profile_id": "p", "x": 0.2} gives an action with x set and y unset, and the missing half is
// dealt with later.
std::optional<SceneEditAction> parseAddFixtureToShow(const Json& args) {
    auto profileId = readString(args, "profile_id");
    if (!profileId)
        return std::nullopt;
    // Fields are assigned by name instead of through a positional list. With this many optional
    // values of like type, that keeps a swapped pair such as x and y from slipping through the
    // compiler.
    SceneEditAction::AddFixtureToShow fixture;
    fixture.name = readString(args, "name");
    fixture.profileId = std::move(*profileId);
    fixture.modeId = readString(args, "mode_id");
    fixture.x = readNumber(args, "x");
    fixture.y = readNumber(args, "y");
    fixture.height = readNumber(args, "height");
    fixture.isOverhead = readBoolean(args, "is_overhead");
    // Address and universe go through the whole-number reader, unlike the coordinates above,
    // because a DMX address or universe has no fractional part.
    fixture.address = readWholeNumber(args, "address");
    fixture.universe = readWholeNumber(args, "universe");
    return SceneEditAction{std::move(fixture)};
}

// The name alone is enough, and then the action carries no new placement values.
std::optional<SceneEditAction> parseUpdateFixturePosition(const Json& args) {
    auto name = readString(args, "fixture_name");
    if (!name)
        return std::nullopt;
    // The values fill the struct by position. x, y and height are read by the same function, so
    // changing the order of these arguments or of the members would still compile and would mix up
    // the coordinates.
    return SceneEditAction{SceneEditAction::UpdateFixturePosition{std::move(*name), readNumber(args, "x"),
                                                                  readNumber(args, "y"), readNumber(args, "height"),
                                                                  readBoolean(args, "is_overhead")}};
}

// Refuses a missing or empty list, since there would be no row to lay out. A single name is
// accepted, and the names are passed on in the order given.
std::optional<SceneEditAction> parseArrangeFixtures(const Json& args) {
    auto names = readStringArray(args, "fixture_names");
    if (!names || names->empty())
        return std::nullopt;
    // Row depth and gap are both plain numbers filled in by position, so their order must follow
    // the struct. An unset depth differs from 0: unset keeps each fixture's own y, while 0 moves
    // the row to the front.
    return SceneEditAction{SceneEditAction::ArrangeFixtures{std::move(*names), readNumber(args, "y"),
                                                            readNumber(args, "gap_m"), readString(args, "anchor")}};
}

// Both values are mandatory, since a move needs a fixture and a target. The universe is passed on
// counted from 1, as in the schema; nothing here shifts it to a zero-based index.
std::optional<SceneEditAction> parseMoveFixtureToUniverse(const Json& args) {
    auto name = readString(args, "fixture_name");
    const auto universe = readWholeNumber(args, "universe");
    if (!name || !universe)
        return std::nullopt;
    return SceneEditAction{SceneEditAction::MoveFixtureToUniverse{std::move(*name), *universe}};
}

std::optional<SceneEditAction> parseSetFixtureEnabled(const Json& args) {
    const auto enabled = readBoolean(args, "enabled");
    // Tests whether the flag was given, not its value. A call with enabled set to false passes
    // this check and disables the fixture; only a flag that could not be read refuses the call.
    if (!enabled)
        return std::nullopt;
    // A missing name is not an error here. It is handed on unset, which stands for all fixtures,
    // so the receiver must treat an unset name differently from a name that matches nothing.
    return SceneEditAction{SceneEditAction::SetFixtureEnabled{readString(args, "fixture_name"), *enabled}};
}

std::optional<SceneEditAction> parseRenameShow(const Json& args) {
    auto name = readString(args, "name");
    // An empty string is refused along with a missing name, because accepting it would leave the
    // show with a blank title.
    if (!name || name->empty())
        return std::nullopt;
    return SceneEditAction{SceneEditAction::RenameShow{std::move(*name)}};
}

}  // namespace velumbra::SceneEditingFunctions
