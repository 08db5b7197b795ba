#pragma once
// Labels a console widget from the show's data of this moment: its text, the name of what it
// drives, whether that still exists, and the live value a slider or XY pad shows. Nothing is
// cached. Main thread only.

#include "platform/json_coding.h"
#include "show/console/virtual_console_context.h"
#include "show/console/virtual_console_layout.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velumbra {

struct XYValue {
    double x = 0;
    double y = 0;
    bool operator==(const XYValue&) const = default;
};

struct ResolvedWidget {
    std::string widgetId;
    std::string type;
    std::string label;
    std::string subtitle;
    bool targetResolves = false;
    std::optional<double> liveValue;
    std::optional<XYValue> liveXY;
    std::optional<std::int64_t> groupFixtureCount;
    bool operator==(const ResolvedWidget&) const = default;
};

void to_json(Json& j, const XYValue& value);
void from_json(const Json& j, XYValue& value);
void to_json(Json& j, const ResolvedWidget& widget);
void from_json(const Json& j, ResolvedWidget& widget);

namespace VirtualConsoleResolver {

// The warning subtitles: U+26A0 U+FE0E, a space, the text.
inline constexpr const char* noSceneSubtitle = "\u26A0\uFE0E No scene";
inline constexpr const char* noGroupSubtitle = "\u26A0\uFE0E No group";

ResolvedWidget resolve(const VCWidget& widget, const VirtualConsoleContext& context);
std::string label(const VCWidget& widget);
std::string subtitle(const VCWidget& widget, const VirtualConsoleContext& context);
bool targetResolves(const VCWidget& widget, const VirtualConsoleContext& context);
std::optional<double> liveValue(const VCWidget& widget, const VirtualConsoleContext& context);
std::optional<XYValue> liveXY(const VCWidget& widget, const VirtualConsoleContext& context);
std::optional<std::int64_t> groupFixtureCount(const VCWidget& widget, const VirtualConsoleContext& context);

// ln(v) / ln(16) in single precision with v = 4 x max(s, 0.25) below 4 and 16 from there:
// the slider position of a speed multiplier, the inverse of the dispatcher's mapping.
double sliderPositionForSpeed(float speedMultiplier);

}  // namespace VirtualConsoleResolver

}  // namespace velumbra
