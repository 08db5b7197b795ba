/*
 * Turns mappings, activity entries and show content into the words, orders and colour roles that
 * the mappings view draws. The functions keep no state: the time comes in as `now`, and names are
 * looked up through the context on each call. For a pad, padMapping() picks the binding,
 * padActionLabel() names it, and padMenuSectionTitle() or padTooltip() puts that name into a
 * sentence. The label stored in a mapping mostly serves as the fallback for a show item that is
 * gone.
 */
#include "inputs/ui/midi_mappings_texts.h"

#include <fmt/format.h>

#include <cmath>

namespace velumbra::MIDIMappingsTexts {

using Kind = MIDIMappingAction::Kind;

// Adds the bank to the code of "A": bank 1 gives 66, "B", and bank 26 runs on to "[". Surrogates
// and codes outside Unicode cannot be turned into text, so they fall back to the number, as bank
// -66 gives "-65".
std::string bankLetter(int bank) {
    const long code = 65L + bank;
    if (code < 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::to_string(long(bank) + 1);
    const char32_t c = char32_t(code);
    return QString::fromUcs4(&c, 1).toStdString();
}

// Fractions are cut off, not rounded: 59.9 s reads "59s ago", 60 s "1m ago" and 125 s "2m ago". A
// timestamp later than `now` gives a negative age and reads "just now".
std::string ageSuffix(double timestamp, double now) {
    const auto seconds = static_cast<long long>(std::trunc(now - timestamp));
    if (seconds < 1)
        return " \u00B7 just now";
    if (seconds > 59)
        return fmt::format(" \u00B7 {}m ago", seconds / 60);
    return fmt::format(" \u00B7 {}s ago", seconds);
}

// The first match wins, so the entries must come newest first. Other events and notes that belong
// to no pad are passed over, and an older pad press behind them is still found.
std::optional<std::string> lastPadText(const std::vector<MIDIActivityLog::Entry>& entries,
                                       const MIDIDeviceLayout& layout, double now) {
    for (const auto& entry : entries) {
        const auto* on = entry.event.as<MIDIEvent::NoteOn>();
        if (!on)
            continue;
        const auto pad = layout.locatePad(on->note);
        if (!pad)
            continue;
        return fmt::format("Last pad: Bank {} \u00B7 Pad {} (note {}){}", bankLetter(pad->bank), pad->pad + 1,
                           on->note, ageSuffix(entry.timestamp, now));
    }
    return std::nullopt;
}

bool hasUnrecognizedNotes(const std::vector<MIDIActivityLog::Entry>& entries, const MIDIDeviceLayout& layout,
                          double now) {
    for (const auto& entry : entries) {
        const auto* on = entry.event.as<MIDIEvent::NoteOn>();
        // The limit is strict: an entry exactly 30 s old no longer counts. Recognized notes do not
        // end the search.
        if (on && now - entry.timestamp < 30.0 && !layout.locatePad(on->note))
            return true;
    }
    return false;
}

// Rounds up to whole groups of four and walks them from last to first, left to right within each.
// 16 pads give 12 to 15, 8 to 11, 4 to 7, 0 to 3; 6 pads give 4, 5, 0, 1, 2, 3.
std::vector<int> padDisplayOrder(int padCount) {
    std::vector<int> order;
    const int groups = (padCount + 3) / 4;
    for (int g = groups - 1; g >= 0; --g)
        for (int i = g * 4; i < std::min(padCount, g * 4 + 4); ++i)
            order.push_back(i);
    return order;
}

std::optional<MIDIMapping> padMapping(const std::vector<MIDIMapping>& mappings, MIDIDeviceModel model, int note,
                                      int bank) {
    const std::string modelText = midiDeviceModelRawValue(model);
    // Only remembered, not returned, because a mapping for the very bank may still follow. It
    // points into `mappings`, which outlives the loop. The channel plays no part in the match.
    const MIDIMapping* bankless = nullptr;
    for (const auto& m : mappings) {
        if (m.trigger.deviceModel != modelText || m.trigger.key.kind != MIDITrigger::TriggerKey::Kind::note
            || m.trigger.key.number != note)
            continue;
        if (m.trigger.bank && *m.trigger.bank == bank)
            return m;
        if (!m.trigger.bank && !bankless)
            bankless = &m;
    }
    if (bankless)
        return *bankless;
    return std::nullopt;
}

std::string consoleButtonLabel(const MIDIMappingsContext::ConsoleWidget& widget) {
    using W = MIDIMappingsContext::ConsoleWidget::Kind;
    if (widget.label && !widget.label->empty())
        return *widget.label;
    switch (widget.kind) {
    case W::cueGo: return "Cue GO";
    case W::cueBack: return "Cue BACK";
    case W::toggleBlackout: return "Blackout";
    case W::activateScene: return "Activate Scene";
    default: return "Console Widget";
    }
}

std::string padActionLabel(const MIDIMapping& mapping, const MIDIMappingsContext& context) {
    const auto& action = mapping.action;
    // Used when the lookup by id fails: the name stored at binding time still tells the user what
    // the pad was for.
    auto orLabel = [&](const char* missing) { return mapping.label ? *mapping.label : std::string(missing); };
    switch (action.kind) {
    case Kind::activateCueList:
        for (const auto& list : context.cueLists())
            if (list.id == action.id)
                return list.name;
        return orLabel("Cue List (missing)");
    case Kind::activateSceneConfig:
        if (auto config = context.sceneConfig(action.id))
            return config->name;
        return orLabel("Scene (missing)");
    case Kind::triggerVCWidget:
        // The widget id is kept as text, so there are two ways to fail, text that is no UUID and a
        // widget that is gone. Both end in the same fallback.
        if (auto id = uuidFromText(action.widgetId))
            if (auto widget = context.consoleWidget(*id))
                return consoleButtonLabel(*widget);
        return orLabel("Console Widget (missing)");
    default: return mapping.label ? *mapping.label : action.displayName();
    }
}

std::string padMenuSectionTitle(const MIDIMapping& mapping, const std::string& label) {
    switch (mapping.action.kind) {
    case Kind::activateCueList: return "Cue List: " + label;
    case Kind::activateSceneConfig: return "Scene: " + label;
    default: return label;
    }
}

// The label passed in shows only for cue lists and scenes; other actions use their own display
// name. The index counts from 0 and the text from 1.
std::string padTooltip(int padIndex, const std::optional<MIDIMapping>& mapping, const std::optional<std::string>& label) {
    const std::string head = fmt::format("Pad {} \u2014 ", padIndex + 1);
    if (!mapping)
        return head + "Unmapped. Click to bind.";
    const std::string l = label ? *label : mapping->action.displayName();
    switch (mapping->action.kind) {
    case Kind::activateCueList: return head + "Cue List: " + l;
    case Kind::activateSceneConfig: return head + "Scene: " + l;
    default: return head + mapping->action.displayName();
    }
}

std::string sliderBindingLabel(const MIDIMapping& mapping, const MIDIMappingsContext& context) {
    // A slider that exists but has no label reads "Console Slider: Slider". The mapping's own
    // label comes in only when the widget cannot be found.
    if (mapping.action.kind == Kind::setVCSlider)
        if (auto id = uuidFromText(mapping.action.widgetId))
            if (auto widget = context.consoleWidget(*id))
                return "Console Slider: " + (widget->label && !widget->label->empty() ? *widget->label : "Slider");
    return mapping.label ? *mapping.label : "Console Slider";
}

std::optional<MIDIMappingAction> knobActionForIdentifier(const std::string& identifier,
                                                         const std::optional<MIDIMappingAction>& current) {
    // A range and an inverted direction survive a change of target, but only from a continuous
    // action; otherwise the knob starts at 0 to 1, not inverted.
    const MIDIValueAxis axis = current && current->isContinuous() ? current->axis : MIDIValueAxis{0, 1, false};
    if (identifier == "setGlobalIntensity")
        return MIDIMappingAction::globalIntensity(axis);
    if (identifier == "setGlobalColorHue")
        return MIDIMappingAction::globalColorHue(axis);
    if (identifier == "setGlobalColorSaturation")
        return MIDIMappingAction::globalColorSaturation(axis);
    // No match means no action, which setKnobAction() in the view takes as a request to unbind the
    // knob.
    return std::nullopt;
}

PadColorRole padColorRole(Kind kind) {
    switch (kind) {
    case Kind::jumpToCueIndex:
    case Kind::activateCueList:
    case Kind::goNextCue:
    case Kind::goPreviousCue: return PadColorRole::cue;
    case Kind::setGlobalIntensity:
    case Kind::setGlobalColorHue:
    case Kind::setGlobalColorSaturation: return PadColorRole::value;
    case Kind::toggleBlackout: return PadColorRole::blackout;
    // A kind without a case here, such as the scene step controls, gets the scene role without any
    // notice from the compiler.
    default: return PadColorRole::scene;
    }
}

}  // namespace velumbra::MIDIMappingsTexts
