#pragma once
// Where the main window's navigation stands: the open section of the sidebar drawer and the
// content of the second-level panel.

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velumbra {

enum class SidebarSection { scenes, cues, fixtures, fixtureLibrary, stageBuilder, virtualConsole, timeline, midi, semanticTest };
// The case name; a section is made only from its exact (case-sensitive) case name.
const char* rawValue(SidebarSection section);
std::optional<SidebarSection> sidebarSectionFromRawValue(const std::string& raw);
// Every section in declaration order.
const std::vector<SidebarSection>& allSidebarSections();

// What the console section shows.
enum class ControlMode { console, midi };
const char* rawValue(ControlMode mode);
std::optional<ControlMode> controlModeFromRawValue(const std::string& raw);

// The second-level panel's content. The scene editor names its program by id (none: a new
// program); equality compares the case and the payload.
struct LevelTwoContent {
    struct SceneEditor {
        std::optional<std::string> configId;
        bool operator==(const SceneEditor&) const = default;
    };
    struct SemanticTestDetail {
        std::string name;
        bool operator==(const SemanticTestDetail&) const = default;
    };
    struct FixtureInspector {
        bool operator==(const FixtureInspector&) const = default;
    };
    struct ElementInspector {
        bool operator==(const ElementInspector&) const = default;
    };
    std::variant<SceneEditor, SemanticTestDetail, FixtureInspector, ElementInspector> value;

    static LevelTwoContent sceneEditor(std::optional<std::string> configId = std::nullopt) {
        return {SceneEditor{std::move(configId)}};
    }
    static LevelTwoContent semanticTestDetail(std::string name) { return {SemanticTestDetail{std::move(name)}}; }
    static LevelTwoContent fixtureInspector() { return {FixtureInspector{}}; }
    static LevelTwoContent elementInspector() { return {ElementInspector{}}; }

    bool isFixtureInspector() const { return std::holds_alternative<FixtureInspector>(value); }
    bool isElementInspector() const { return std::holds_alternative<ElementInspector>(value); }
    bool operator==(const LevelTwoContent&) const = default;
};

}  // namespace velumbra
