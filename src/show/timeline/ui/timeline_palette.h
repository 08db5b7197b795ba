#pragma once
// The timeline views' colour roles on the one brand palette: their "background" is the
// palette's surface (#FFFFFF / #121214), their "surface" its secondary surface
// (#F0F0F2 / #1A1A1E), their "border" its divider (#E4E4E8 / #27272A).

#include "ui/theme.h"

namespace velumbra::TimelinePalette {

inline QColor background(double opacity = 1) { return themeColor(ColorToken::surface, opacity); }
inline QColor surface(double opacity = 1) { return themeColor(ColorToken::surfaceSecondary, opacity); }
inline QColor border() { return themeColor(ColorToken::divider); }
inline QColor primaryText() { return themeColor(ColorToken::textPrimary); }
inline QColor secondaryText() { return themeColor(ColorToken::textSecondary); }
inline QColor tertiaryText(double opacity = 1) { return themeColor(ColorToken::textTertiary, opacity); }
inline QColor accent(double opacity = 1) { return themeColor(ColorToken::accent, opacity); }
inline QColor amber() { return themeColor(ColorToken::warning); }
inline QColor red() { return themeColor(ColorToken::danger); }

}  // namespace velumbra::TimelinePalette
