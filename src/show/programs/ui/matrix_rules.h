#pragma once
// The texts and derived looks of the scene-program matrix: the one-line summary of a step's
// slot values, the step rail's durations and tracking badge, the slot header's binding status,
// and what a cell shows. Pure functions of their arguments; the views only draw them.

#include "model/fixture_output.h"
#include "model/fixture_profile.h"
#include "model/patched_fixture.h"
#include "show/programs/model/scene_config.h"

#include <QColor>
#include <QLocale>
#include <QString>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velumbra::matrix {

// --- Summary text -----------------------------------------------------------------------

// "White", "Red", ... or "RGB(r,g,b)".
QString colorName(std::uint8_t r, std::uint8_t g, std::uint8_t b);
// "Red, 50%, aimed at center"; "Off" when every channel is 0 and nothing else is said;
// "Not set" otherwise.
// "strobing" follows the slot profile's shutter ranges when a profile is given.
QString valuesSummary(const StepSlotValues& values, const FixtureProfile* profile = nullptr);
// Falls back to the inherited values (" (inherited from Step 3)") when the own ones are empty.
QString valuesSummary(const StepSlotValues& values, const std::optional<StepSlotValues>& inherited,
                      std::optional<int> inheritedFromStep, const FixtureProfile* profile = nullptr);
// Whether a slot's byte under a shutter key ("strobe", "laserStrobe") flashes: read from the
// profile's ranges for that channel, else above 8.
bool slotStrobes(const std::string& key, std::uint8_t value, const FixtureProfile* profile);

// --- Program end --------------------------------------------------------------------------

// What a program played on its own does after its steps, for the option bar: "Loops", "Holds
// the last step", "Waits for GO at step N" (a step that never ends by time), or "Goes dark
// after 2.0 s" (the time at speed 1, to the end of the last step's fade and hold).
struct ProgramEnd {
    QString text;
    bool goesDark = false;
};
ProgramEnd programEnd(const SceneConfig& config, const QLocale& locale = QLocale());

// --- Step rail ----------------------------------------------------------------------------

// 999 -> "999"; 1000 -> "1s"; 1500 -> "1.5s" (one fractional digit at most, in `locale`).
QString durationText(std::int64_t milliseconds, const QLocale& locale = QLocale());
struct TrackingBadge {
    QString letter;
    QColor letterColor;
    QColor boxColor;
    QString tooltip;
};
// Colours resolved in the theme's current appearance.
TrackingBadge trackingBadge(StepTrackingMode mode);
// The three items of the badge's menu and of the "Tracking Mode" submenu, in order.
std::vector<std::pair<QString, StepTrackingMode>> trackingModeItems();
// The drag preview's text: the step's name, or "Step 3".
QString stepDragText(const SceneStep& step, int index);

// --- Slot column header ---------------------------------------------------------------

struct HeaderStatus {
    bool noRigFixture = false;  // the warning "no rig fixture"
    int dots = 0;               // accent circles, at most 5
    QString text;               // "auto", "+2" or ""
};
HeaderStatus headerStatus(const std::vector<PatchedFixturePtr>& bound, const std::vector<PatchedFixturePtr>& compatible);
QString headerTooltip(const std::string& slotName, const std::vector<PatchedFixturePtr>& bound,
                      const std::vector<PatchedFixturePtr>& compatible);
struct BindingMenuItem {
    QString label;  // "Par 1 — CH 17"
    std::string fixtureId;
    bool checked = false;
};
std::vector<BindingMenuItem> bindingMenuItems(const std::vector<PatchedFixturePtr>& bound,
                                              const std::vector<PatchedFixturePtr>& compatible);

// --- Matrix cell ------------------------------------------------------------------------

struct CellBadge {
    QString icon;
    enum class Tint { yellow, teal, secondary } tint = Tint::secondary;
    QString label;
    bool operator==(const CellBadge&) const = default;
};

// What one cell shows: its own values and those it inherits, seen through the slot's profile.
class CellLook {
public:
    CellLook(StepSlotValues own, std::optional<StepSlotValues> inherited, const FixtureProfile* profile);

    bool isBlank() const;
    bool isShowingInherited() const;
    const StepSlotValues& displayed() const { return isShowingInherited() ? *inherited_ : own_; }

    // Pure red, green and/or blue from laser channels of 128 or more.
    std::optional<QColor> laserColor() const;
    bool hasNoColorSource() const;
    // None: the surface colour of the theme.
    std::optional<QColor> swatchColor() const;
    double swatchLevel() const;
    bool isOff() const;
    std::optional<std::uint8_t> activeStrobeValue() const;
    static QString strobeRateLabel(std::uint8_t value);
    std::optional<std::string> rangeMeaning(ChannelType type, const std::string& key) const;
    std::optional<QString> patternName() const;
    std::optional<QString> goboName() const;
    std::optional<QString> aimSummary() const;
    static QString patternIcon(const QString& patternName);
    std::optional<CellBadge> badge() const;
    std::optional<int> levelPercent() const;
    // What the cell's values make the fixture do, read from the bytes they send; none without
    // a profile.
    const std::optional<FixtureOutput>& output() const { return output_; }
    // Channels by key, plain byte order of the keys.
    std::vector<std::pair<std::string, std::uint8_t>> rawLines() const;
    bool isLaserProfile() const;

private:
    std::optional<QString> namedCut(const char* feature, ChannelType type, const char* key,
                                    std::initializer_list<const char*> excluded) const;

    StepSlotValues own_;
    std::optional<StepSlotValues> inherited_;
    const FixtureProfile* profile_;
    // What the slot's bytes do on the fixture (its rest under the slot's values), with a profile.
    std::optional<FixtureOutput> output_;
};

}  // namespace velumbra::matrix
