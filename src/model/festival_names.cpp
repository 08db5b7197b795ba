/*
 * Picks a random show name from a fixed list, leaving out names already in use. randomName brings
 * the used and the built-in names to the same Unicode form, gathers the built-in names that remain
 * and draws one of them. Once none remain it draws from the whole list, so the caller still gets a
 * name, but one that is already in use. The list is shared, read-only data, and no choice is
 * remembered between calls.
 */
#include "model/festival_names.h"

#include <QRandomGenerator>
#include <QString>

#include <unordered_set>

namespace velumbra::FestivalNames {

// Hands out the one shared list by reference. It is const and lives until the program exits, so
// the pointers that randomName takes into it stay valid.
const std::vector<std::string>& names() {
    // Invented names: two unrelated words each, none of them an event.
    static const std::vector<std::string> list = {
        "Amber Tide",      "Cobalt Orbit",    "Velvet Harbor",    "Neon Canopy",     "Lunar Meridian",
        "Prism Lantern",   "Ember Cascade",   "Static Signal",    "Quartz Thicket",  "Saffron Parallax",
        "Hollow Mirage",   "Vapor Isobar",    "Cinder Quarry",    "Opal Reverie",    "Basalt Tide",
        "Indigo Orbit",    "Amber Canopy",    "Cobalt Meridian",  "Velvet Lantern",  "Neon Cascade",
        "Lunar Signal",    "Prism Thicket",   "Ember Parallax",   "Static Mirage",   "Quartz Isobar",
        "Saffron Quarry",  "Hollow Reverie",  "Vapor Tide",       "Cinder Orbit",    "Opal Harbor",
        "Basalt Canopy",   "Indigo Meridian", "Amber Cascade",    "Cobalt Signal",   "Velvet Thicket",
        "Neon Parallax",   "Lunar Mirage",    "Prism Isobar",     "Ember Quarry",    "Static Reverie",
        "Quartz Tide",     "Saffron Orbit",   "Hollow Harbor",    "Vapor Canopy",    "Cinder Meridian",
        "Opal Lantern",    "Basalt Cascade",  "Indigo Signal",    "Amber Parallax",  "Cobalt Mirage",
        "Velvet Isobar",   "Neon Quarry",     "Lunar Reverie",    "Prism Tide",      "Ember Orbit",
        "Static Harbor",   "Quartz Canopy",   "Saffron Meridian", "Hollow Lantern",  "Vapor Cascade",
        "Cinder Signal",   "Opal Thicket",    "Basalt Parallax",  "Indigo Mirage",   "Amber Quarry",
        "Cobalt Reverie",  "Velvet Tide",     "Neon Orbit",       "Lunar Harbor",    "Prism Canopy",
        "Ember Meridian",  "Static Lantern",  "Quartz Cascade",   "Saffron Signal",  "Hollow Thicket",
        "Vapor Parallax",  "Cinder Mirage",   "Opal Isobar",      "Basalt Quarry",   "Indigo Reverie",
        "Amber Orbit",     "Cobalt Harbor",   "Velvet Canopy",    "Neon Meridian",   "Lunar Lantern",
        "Prism Cascade",   "Ember Signal",    "Static Thicket",   "Quartz Parallax", "Saffron Mirage",
        "Hollow Isobar",   "Vapor Quarry",    "Cinder Reverie",   "Opal Tide",       "Basalt Orbit",
        "Indigo Harbor",   "Amber Meridian",  "Cobalt Lantern",   "Velvet Cascade",  "Neon Signal",
        "Lunar Thicket",   "Prism Parallax",  "Ember Mirage",     "Static Isobar",   "Quartz Quarry",
        "Saffron Reverie", "Hollow Tide",     "Vapor Orbit",      "Cinder Harbor",   "Opal Canopy",
        "Basalt Meridian", "Indigo Lantern",  "Amber Signal",     "Cobalt Thicket",  "Velvet Parallax",
        "Neon Mirage",     "Lunar Isobar",    "Prism Quarry",     "Ember Reverie",   "Static Tide",
        "Quartz Orbit",    "Saffron Harbor",  "Hollow Canopy",    "Vapor Meridian",  "Cinder Lantern",
        "Opal Cascade",    "Basalt Signal",   "Indigo Thicket",   "Amber Mirage",    "Cobalt Isobar",
        "Velvet Quarry",   "Neon Reverie",    "Lunar Tide",       "Prism Orbit",     "Ember Harbor",
        "Static Canopy",   "Quartz Meridian", "Saffron Lantern",  "Hollow Cascade",  "Vapor Signal",
        "Cinder Thicket",  "Opal Parallax",   "Basalt Mirage",    "Indigo Isobar",   "Amber Reverie",
        "Cobalt Tide",     "Velvet Orbit",    "Neon Harbor",      "Lunar Canopy",    "Prism Meridian",
        "Ember Lantern",   "Static Cascade",  "Quartz Signal",    "Saffron Thicket", "Hollow Parallax",
        "Vapor Mirage",    "Cinder Isobar",   "Opal Quarry",      "Basalt Reverie",  "Indigo Tide",
        "Amber Harbor",    "Cobalt Canopy",   "Velvet Meridian",  "Neon Lantern",    "Lunar Cascade",
        "Prism Signal",    "Ember Thicket",   "Static Parallax",  "Quartz Mirage",   "Saffron Isobar",
        "Hollow Quarry",   "Vapor Reverie",   "Cinder Tide",      "Opal Orbit",      "Basalt Harbor",
        "Indigo Canopy",   "Amber Lantern",   "Cobalt Cascade",   "Velvet Signal",   "Neon Thicket",
        "Lunar Parallax",  "Prism Mirage",    "Ember Isobar",     "Static Quarry",   "Quartz Reverie",
        "Saffron Tide",    "Hollow Orbit",    "Vapor Harbor",     "Cinder Canopy",   "Opal Meridian",
        "Basalt Lantern",  "Indigo Cascade",  "Amber Thicket",    "Cobalt Parallax", "Velvet Mirage",
        "Neon Isobar",     "Lunar Quarry",    "Prism Reverie",    "Ember Tide",      "Static Orbit",
        "Quartz Harbor",   "Saffron Canopy",  "Hollow Meridian",  "Vapor Lantern",   "Cinder Cascade",
        "Opal Signal",     "Basalt Thicket",  "Indigo Parallax",  "Amber Isobar",    "Cobalt Quarry",
        "Velvet Reverie",  "Neon Tide",       "Lunar Orbit",      "Prism Harbor",    "Ember Canopy",
        "Static Meridian", "Quartz Lantern",  "Saffron Cascade",  "Hollow Signal",   "Vapor Thicket",
        "Cinder Parallax", "Opal Mirage",     "Basalt Isobar",    "Indigo Quarry"};
    return list;
}

// The result is not recorded anywhere, so two calls with the same set can return the same name. A
// caller that needs several names has to add each result to the set before the next call.
std::string randomName(const std::set<std::string>& namesInUse) {
    // Canonically equivalent texts count as the same name; case, blanks and punctuation count.
    std::unordered_set<std::string> used;
    // Form C joins a letter and its combining mark: e followed by U+0301 becomes the single
    // character U+00E9. Both sides of the comparison go through this step, or names that look the
    // same could be taken for different ones. Used names that are not in the built-in list have no
    // effect on the choice.
    for (const auto& name : namesInUse)
        used.insert(QString::fromStdString(name).normalized(QString::NormalizationForm_C).toStdString());

    // Holds pointers into the shared list, so no strings are copied. With three built-in names in
    // use, 221 pointers are left.
    std::vector<const std::string*> free;
    for (const auto& name : names())
        if (!used.count(QString::fromStdString(name).normalized(QString::NormalizationForm_C).toStdString()))
            free.push_back(&name);

    // The system generator is shared and needs no seed. Qt owns it, so the pointer must not be
    // deleted. It may be used from several threads at once, which the promise in the header
    // depends on.
    auto* random = QRandomGenerator::system();
    // bounded excludes its upper limit: 221 free names give an index in 0...220. The test for
    // emptiness comes first because an empty vector has no element to pick.
    if (!free.empty())
        return *free[random->bounded(static_cast<quint32>(free.size()))];
    // Reached when no built-in name is free. The draw then covers the indices 0...223 and returns
    // a used name unchanged, with no number added to tell the two shows apart.
    return names()[random->bounded(static_cast<quint32>(names().size()))];
}

}  // namespace velumbra::FestivalNames
