/*
 * Looks up scene programs and console widgets by id with a linear search; the result is a copy, so
 * it outlives the temporary list it came from.
 */
#include "inputs/midi_mappings_context.h"

namespace velumbra {

std::optional<MIDIMappingsContext::NamedItem> MIDIMappingsContext::sceneConfig(const std::string& id) const {
    for (auto& item : sceneConfigs())
        if (item.id == id)
            return item;
    return std::nullopt;
}

std::optional<MIDIMappingsContext::ConsoleWidget> MIDIMappingsContext::consoleWidget(const QUuid& id) const {
    for (auto& widget : consoleWidgets())
        if (widget.id == id)
            return widget;
    return std::nullopt;
}

}  // namespace velumbra
