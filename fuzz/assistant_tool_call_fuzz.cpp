// The assistant's tool-call dispatcher: a tool name and argument text, as a model might send
// them, through `parseJson` into `handleToolCall`. Checks that every action is the named tool's
// case, that the same call gives the same action (fixture-option ids apart), and that no number that could not be written
// back (an infinity narrowed from a double) or out of its stated range slips into an action.
#include "assistant/tools/scene_editing_functions.h"
#include "fuzz_support.h"

#include <cmath>
#include <map>

using namespace velumbra;
using A = SceneEditAction;

namespace {

// Splits each input into a tool name and JSON arguments, runs the dispatcher on them twice and
// checks what comes back. Text that is not a JSON object ends the run quietly; otherwise the two
// results must match, even when there is no action. If there is one, its name must be in this
// table with the action's kind beside it, and only then does checkAction look at the contents. The
// table is built once, and its keys are literals that stay valid for the whole process. A tool
// added to the dispatcher needs a row here, or its first action is reported as coming from an
// unknown name.
const std::map<std::string_view, A::Case>& toolCases() {
    static const std::map<std::string_view, A::Case> cases{
        {"set_scene_metadata", A::Case::setMetadata},
        {"add_step", A::Case::addStep},
        {"remove_step", A::Case::removeStep},
        {"update_step_timing", A::Case::updateStepTiming},
        {"set_step_values", A::Case::setStepValues},
        {"set_steps_batch", A::Case::setStepsBatch},
        {"add_fixture_slot", A::Case::addSlot},
        {"remove_fixture_slot", A::Case::removeSlot},
        {"clear_step_slot", A::Case::clearStepSlot},
        {"duplicate_step", A::Case::duplicateStep},
        {"set_step_tracking_mode", A::Case::setStepTrackingMode},
        {"suggest_fixture_options", A::Case::suggestFixtureOptions},
        {"add_fixture_to_show", A::Case::addFixtureToShow},
        {"update_fixture_position", A::Case::updateFixturePosition},
        {"arrange_fixtures", A::Case::arrangeFixtures},
        {"move_fixture_to_universe", A::Case::moveFixtureToUniverse},
        {"remove_fixture_from_show", A::Case::removeFixtureFromShow},
        {"set_fixture_enabled", A::Case::setFixtureEnabled},
        {"rename_show", A::Case::renameShow},
        {"add_stage_element", A::Case::addStageElement},
        {"remove_stage_element", A::Case::removeStageElement},
        {"update_stage_element", A::Case::updateStageElement},
        {"mount_fixture_on_element", A::Case::mountFixtureOnElement},
        {"configure_stage", A::Case::configureStage},
        {"aim_fixture", A::Case::aimFixture},
        {"program_scene", A::Case::programScene},
        {"modify_scene", A::Case::modifyScene},
        {"generate_movement", A::Case::generateMovement},
        {"apply_preset", A::Case::applyPreset},
        {"program_positional_chase", A::Case::programPositionalChase},
        {"configure_virtual_console", A::Case::configureVirtualConsole},
        {"get_available_profiles", A::Case::getAvailableProfiles},
        {"get_fixture_details", A::Case::getFixtureDetails},
        {"complete_onboarding", A::Case::completeOnboarding},
    };
    return cases;
}

// An absent value passes, and so do exactly 0 and 1. The test negates the in-range condition so
// that NaN, for which both comparisons are false, is reported too; asking for below 0 or above 1
// would let it through.
void checkUnitFloat(const std::optional<float>& value, const char* what) {
    if (value && !(*value >= 0.0f && *value <= 1.0f))
        fuzz::fail(what, std::to_string(*value));
}

// Sets no range, only that a present value is neither NaN nor infinite. A number such as 1e300 is
// finite as a double but too large for a float, so this is where an unchecked narrowing shows.
void checkFiniteFloat(const std::optional<float>& value, const char* what) {
    if (value && !std::isfinite(*value))
        fuzz::fail(what, std::to_string(*value));
}

// Kept apart from the float check because passing a double through float would turn a finite 1e300
// into infinity and report a failure that is not there.
void checkFiniteDouble(const std::optional<double>& value, const char* what) {
    if (value && !std::isfinite(*value))
        fuzz::fail(what, std::to_string(*value));
}

// Used for the slots of both program_scene and modify_scene. One colour for the slot and colours
// per head exclude each other; either one alone, or neither, passes.
void checkSlot(const SemanticSlotValues& values) {
    if (values.color && values.perHeadColors)
        fuzz::fail("a slot with both one colour and per-head colours");
    checkUnitFloat(values.intensity, "a slot intensity outside 0...1");
    // asCoordinates gives null for an aim of another form, and such an aim is not checked further.
    if (values.aim)
        if (const auto* point = values.aim->asCoordinates()) {
            checkFiniteDouble(point->x, "an aim x that is not finite");
            checkFiniteDouble(point->y, "an aim y that is not finite");
            checkFiniteDouble(point->height, "an aim height that is not finite");
        }
    if (values.features)
        for (const auto& [name, feature] : *values.features) {
            // A closed list compared by exact spelling: a new semantic feature has to be added
            // here, or each use of it is reported.
            if (name != "zoom" && name != "gobo" && name != "focus" && name != "prism" && name != "speed"
                && name != "pattern" && name != "strobe" && name != "gobo_rotation")
                fuzz::fail("a feature that is not a semantic feature name", name);
            // A feature without a numeric level gives null and is held to its name alone. A
            // numeric level has to be finite but may be of any size.
            if (const float* level = feature.asNumeric(); level && !std::isfinite(*level))
                fuzz::fail("a feature level that is not finite", name);
        }
}

// as() gives null unless the action holds the type asked for, so at most one of these blocks
// applies to an action. Kinds with no block here, such as removeStep, pass on their name and kind
// alone.
void checkAction(const A& action) {
    if (const auto* step = action.as<A::AddStep>(); step && step->values)
        for (const auto& [slot, values] : *step->values)
            checkUnitFloat(values.intensity, "a step intensity outside 0...1");
    // Only finiteness is required here and for batch entries, unlike the range for add_step: an
    // intensity of 1.5 passes here and fails there.
    if (const auto* values = action.as<A::SetStepValues>())
        checkFiniteFloat(values->intensity, "an intensity that is not finite");
    if (const auto* batch = action.as<A::SetStepsBatch>()) {
        if (batch->entries.empty())
            fuzz::fail("an empty batch");
        for (const auto& entry : batch->entries)
            checkFiniteFloat(entry.intensity, "a batch intensity that is not finite");
    }
    if (const auto* program = action.as<A::ProgramScene>()) {
        if (program->input.steps.empty())
            fuzz::fail("a program without steps");
        for (const auto& step : program->input.steps)
            for (const auto& [slot, values] : step.values)
                checkSlot(values);
    }
    if (const auto* modify = action.as<A::ModifyScene>()) {
        if (modify->operations.empty())
            fuzz::fail("a modification without operations");
        // Slot values can arrive through three kinds of operation, and each is unpacked to reach
        // checkSlot. An added step may come without values, so that pointer is tested before use;
        // other operations pass as they are.
        for (const auto& operation : modify->operations) {
            if (const auto* update = operation.as<SceneModifyOperation::UpdateStep>())
                checkSlot(update->changes);
            if (const auto* all = operation.as<SceneModifyOperation::UpdateAllSteps>())
                for (const auto& [slot, values] : all->changesBySlot)
                    checkSlot(values);
            if (const auto* add = operation.as<SceneModifyOperation::AddStep>(); add && add->values)
                for (const auto& [slot, values] : *add->values)
                    checkSlot(values);
        }
    }
    // Fields left out of the call are empty optionals and pass. The braced list needs all seven to
    // be of one type, so a field of another type would need a check of its own.
    if (const auto* element = action.as<A::AddStageElement>())
        for (const auto& value : {element->x, element->y, element->z, element->rotation, element->width, element->height,
                                  element->depth})
            checkFiniteFloat(value, "a stage number that is not finite");
    if (const auto* element = action.as<A::UpdateStageElement>())
        for (const auto& value : {element->x, element->y, element->z, element->rotation, element->width, element->height,
                                  element->depth})
            checkFiniteFloat(value, "a stage number that is not finite");
    if (const auto* mount = action.as<A::MountFixtureOnElement>())
        for (const auto& value : {mount->offsetX, mount->offsetY, mount->offsetZ})
            checkFiniteFloat(value, "a mount offset that is not finite");
    if (const auto* movement = action.as<A::GenerateMovement>()) {
        // Both ends are allowed, so 2 and 64 steps pass while 1 and 65 fail, and a start step of 0
        // is valid.
        if (movement->input.steps < 2 || movement->input.steps > 64 || movement->input.startStep < 0)
            fuzz::fail("a movement with steps outside 2...64 or a negative start");
        checkFiniteDouble(movement->input.radius, "a movement radius that is not finite");
    }
    if (const auto* preset = action.as<A::ApplyPreset>()) {
        const auto& input = preset->input;
        // slot has to repeat the first entry of slotNames. The test for an empty list must stay in
        // front, because front() on an empty list is undefined.
        if (input.slotNames.empty() || input.slot != input.slotNames.front() || input.startStep < 0)
            fuzz::fail("a preset without its first slot or with a negative start");
        for (const auto& name : input.slotNames)
            if (name.empty())
                fuzz::fail("a preset with an empty slot name");
        checkUnitFloat(input.intensity, "a preset intensity outside 0...1");
        // An absent step count is accepted; the limits hold only for one that is given.
        if (input.stepCount && (*input.stepCount < 2 || *input.stepCount > 64))
            fuzz::fail("a preset step count outside 2...64");
        if (input.speed.fadeMs < 0 || input.speed.holdMs < 0)
            fuzz::fail("a preset with a negative time");
    }
    if (const auto* chase = action.as<A::ProgramPositionalChase>()) {
        if (chase->input.fadeMs < 0 || chase->input.holdMs < 0)
            fuzz::fail("a chase with a negative time");
        // Absent and empty mean different things here: a chase that names no list passes, while a
        // list that is present must have at least one name.
        if (chase->input.fixtureNames && chase->input.fixtureNames->empty())
            fuzz::fail("a chase with an empty, present fixture list");
    }
    if (const auto* options = action.as<A::SuggestFixtureOptions>(); options && options->options.empty())
        fuzz::fail("a choice without options");
    if (const auto* console = action.as<A::ConfigureVirtualConsole>(); console && console->widgets.empty())
        fuzz::fail("a console without widgets");
    if (const auto* rename = action.as<A::RenameShow>(); rename && rename->name.empty())
        fuzz::fail("a show renamed to nothing");
    if (const auto* aim = action.as<A::AimFixture>()) {
        checkFiniteDouble(aim->targetX, "an aim target that is not finite");
        checkFiniteDouble(aim->targetY, "an aim target that is not finite");
    }
}

}  // namespace

// libFuzzer calls this once, before the first input, so the log is already quiet when the
// dispatcher starts to run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceQtLog();
    return 0;
}

// The input is the tool name, a line feed, and the argument text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text(data, size);
    // Only the first line feed splits, so the argument text may contain more of them.
    const std::size_t split = input.find('\n');
    const std::string_view name = input.substr(0, split);
    // With no line feed the whole input is the name and the arguments become an empty object, so a
    // bare tool name still reaches the dispatcher. An input that ends in its first line feed
    // instead gives empty argument text to the parser.
    const std::string_view arguments = split == std::string_view::npos ? std::string_view("{}") : input.substr(split + 1);
    Json parsed;
    // DecodeError is the one expected answer to malformed text. Any other exception leaves this
    // function uncaught, and the fuzzer reports it as a crash.
    try {
        parsed = parseJson(arguments);
    } catch (const DecodeError&) {
        return 0;
    }
    // The chat client hands over objects only.
    if (!parsed.is_object())
        return 0;
    const auto action = SceneEditingFunctions::handleToolCall(name, parsed);
    const auto again = SceneEditingFunctions::handleToolCall(name, parsed);
    // Option ids may differ between two equal calls, so they are blanked before comparing. The
    // parameter is taken by value, which leaves the ids in the action that is checked afterwards
    // untouched.
    auto withoutIds = [](std::optional<A> value) {
        if (value)
            if (auto* options = std::get_if<A::SuggestFixtureOptions>(&value->value))
                for (auto& option : options->options)
                    option.id.clear();
        return value;
    };
    if (withoutIds(action) != withoutIds(again))
        fuzz::fail("the same call gave two different results", std::string(name), std::string(arguments));
    // No action is a valid answer, and the checks below dereference the optional, so they must
    // come after this return.
    if (!action)
        return 0;
    const auto it = toolCases().find(name);
    // The next check reads it->second, so it depends on fail not returning when the name is
    // missing.
    if (it == toolCases().end())
        fuzz::fail("an unknown tool name gave an action", std::string(name));
    if (action->kind() != it->second)
        fuzz::fail("a tool gave another tool's case", std::string(name));
    checkAction(*action);
    return 0;
}
