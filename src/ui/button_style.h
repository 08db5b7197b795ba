#pragma once
// The application's push-button look: four variants, a padded rounded label in the headline
// font, a hairline border, a slight shrink while the button is held down (animated with
// the snappy preset) and a faded look while it is disabled. Apply it to a button, or to
// every button inside a container.

#include "ui/brand_palette.h"

#include <QColor>

class QAbstractButton;
class QHBoxLayout;
class QPushButton;
class QString;
class QWidget;

namespace velumbra {

class VelumbraButtonStyle {
public:
    enum class Style { primary, secondary, danger, ghost };

    struct Colors {
        QColor fill;  // transparent for none
        QColor foreground;
        QColor border;  // transparent for none
        bool operator==(const Colors&) const = default;
    };

    static constexpr int kHorizontalPadding = 16;
    static constexpr int kVerticalPadding = 8;
    static constexpr double kCornerRadius = 8.0;
    static constexpr double kPressedScale = 0.97;
    static constexpr double kDisabledOpacity = 0.4;

    explicit VelumbraButtonStyle(Style style) : style_(style) {}
    Style style() const { return style_; }

    // The colours of a variant in one appearance and pressed state.
    static Colors colors(Style style, bool pressed, Appearance appearance);

    // Gives `button` this look (font, size, painting, press animation).
    void apply(QAbstractButton* button) const;
    // Gives every push button inside `container` this look.
    void applyToButtons(QWidget* container) const;

    // The variant a button was styled with, if any.
    static bool styleOf(const QAbstractButton* button, Style* style);
    // The scale a styled button is drawn at right now (1.0 at rest, 0.97 held down).
    static double currentScale(const QAbstractButton* button);

private:
    Style style_;
};

// The foot of a sheet: "Cancel" at the leading edge, the confirming button (the default, so
// Return presses it) at the trailing edge. The caller adds `row` and connects the buttons.
struct SheetButtons {
    QHBoxLayout* row = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* confirm = nullptr;
};
SheetButtons makeSheetButtons(QWidget* owner, const QString& confirmTitle);

}  // namespace velumbra
