/*
 * Keeps the factories that build the window's views and hands them back by key. Registering a key
 * again replaces its factory, and a lookup gives a pointer into the map, or null where there is
 * nothing to call. The sheet titles are a plain switch beside the registry.
 */
#include "ui/view_factories.h"

namespace velumbra {

const char* sheetTitle(SheetKind kind) {
    switch (kind) {
    case SheetKind::fixturePatch:
        return "Manage Fixtures";
    case SheetKind::showList:
        return "My Shows";
    case SheetKind::renameShow:
        return "Rename Show";
    case SheetKind::invite:
        return "Invite to Show";
    case SheetKind::settings:
        return "Show Settings";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

ViewFactories& ViewFactories::shared() {
    // Built on the first call, so registrations made during static initialization find it ready
    // whatever order the translation units start in.
    static ViewFactories registry;
    return registry;
}

void ViewFactories::registerSection(SidebarSection section, SectionViewFactory factory) {
    sections_[static_cast<int>(section)] = std::move(factory);
}

void ViewFactories::registerLevelTwo(LevelTwoKind kind, LevelTwoViewFactory factory) {
    levelTwo_[kind] = std::move(factory);
}

void ViewFactories::registerSheet(SheetKind kind, PresentedViewFactory factory) {
    sheets_[kind] = std::move(factory);
}

void ViewFactories::registerOverlay(OverlayKind kind, PresentedViewFactory factory) {
    overlays_[kind] = std::move(factory);
}

void ViewFactories::registerSettingsSection(SettingsSectionKind kind, SettingsSectionFactory factory) {
    settingsSections_[kind] = std::move(factory);
}

namespace {
// A stored but empty function counts as absent, so a non-null result can be invoked. The pointer
// leads into the map: registering the same key later changes the factory behind it.
template <typename Map, typename Key>
const typename Map::mapped_type* lookup(const Map& map, const Key& key) {
    auto it = map.find(key);
    return it != map.end() && it->second ? &it->second : nullptr;
}
}  // namespace

const SectionViewFactory* ViewFactories::section(SidebarSection section) const {
    return lookup(sections_, static_cast<int>(section));
}
const LevelTwoViewFactory* ViewFactories::levelTwo(LevelTwoKind kind) const {
    return lookup(levelTwo_, kind);
}
const PresentedViewFactory* ViewFactories::sheet(SheetKind kind) const {
    return lookup(sheets_, kind);
}
const PresentedViewFactory* ViewFactories::overlay(OverlayKind kind) const {
    return lookup(overlays_, kind);
}
const SettingsSectionFactory* ViewFactories::settingsSection(SettingsSectionKind kind) const {
    return lookup(settingsSections_, kind);
}

}  // namespace velumbra
