#include "state/navigation.h"

#include <array>
#include <utility>

namespace velumbra {

namespace {
constexpr std::array<std::pair<SidebarSection, const char*>, 9> sectionNames{{
    {SidebarSection::scenes, "scenes"},
    {SidebarSection::cues, "cues"},
    {SidebarSection::fixtures, "fixtures"},
    {SidebarSection::fixtureLibrary, "fixtureLibrary"},
    {SidebarSection::stageBuilder, "stageBuilder"},
    {SidebarSection::virtualConsole, "virtualConsole"},
    {SidebarSection::timeline, "timeline"},
    {SidebarSection::midi, "midi"},
    {SidebarSection::semanticTest, "semanticTest"},
}};
}  // namespace

const char* rawValue(SidebarSection section) {
    for (const auto& [value, name] : sectionNames)
        if (value == section)
            return name;
    return "";
}

std::optional<SidebarSection> sidebarSectionFromRawValue(const std::string& raw) {
    for (const auto& [value, name] : sectionNames)
        if (raw == name)
            return value;
    return std::nullopt;
}

const std::vector<SidebarSection>& allSidebarSections() {
    static const std::vector<SidebarSection> all = [] {
        std::vector<SidebarSection> sections;
        for (const auto& entry : sectionNames)
            sections.push_back(entry.first);
        return sections;
    }();
    return all;
}

}  // namespace velumbra
