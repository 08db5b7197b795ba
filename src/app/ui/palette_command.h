#pragma once
// One entry of the command palette and the group it is filed under.

#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

enum class PaletteCategory {
    navigation = 0,
    playback = 1,
    lighting = 2,
    stageView = 3,
    scenes = 4,
    cues = 5,
    fixtures = 6,
    groups = 7,
    layout = 8,
    shows = 9,
    system = 10,
};

std::optional<PaletteCategory> paletteCategoryFromRawValue(int raw);
const std::array<PaletteCategory, 11>& allPaletteCategories();

struct PaletteCommand {
    std::string id;
    QString title;
    std::optional<QString> subtitle;
    QString systemImage;
    PaletteCategory category = PaletteCategory::system;
    std::vector<QString> keywords;
    std::optional<QString> shortcutHint;
    bool isEnabled = true;
    std::optional<QString> confirmationMessage;
    // Runs on the main thread.
    std::function<void()> action;

    // The same entry of a list whatever the other fields.
    bool operator==(const PaletteCommand& other) const { return id == other.id; }
};

}  // namespace velumbra
