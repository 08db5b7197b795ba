/*
 * Builds a fixed-size, scrollable help card once, in the constructor, and afterwards only paints
 * its background. Small helpers make the labels, icons and divider lines, and two local tables of
 * literals supply the numbered steps and the tips, so adding an entry to a table adds a row to the
 * card. Everything hangs off one content widget that is given to the scroll area at the end, which
 * then owns it and the labels parented to it. Label colours are taken from the palette at
 * construction, while the background colour is read again at each paint.
 */
#include "show/timeline/ui/timeline_help_view.h"

#include "ui/icons.h"
#include "show/timeline/ui/timeline_palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace velumbra {

namespace {

// The colour goes in through a copy of the label's palette, under WindowText, the role QLabel
// draws its text with. Word wrap is on by default here, so a caller that wants a single line has
// to turn it off.
QLabel* helpText(const QString& content, FontToken font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(content, parent);
    label->setFont(themeFont(font));
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// The parent is dereferenced for its pixel ratio, so it must not be null. The ratio is read once,
// when the pixmap is made.
QLabel* icon(const char* symbol, int size, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(Icons::pixmap(symbol, size, color, parent->devicePixelRatioF()));
    return label;
}

// A plain QWidget draws nothing of its own, so the line shows up through automatic background
// filling with the Window role set to the border colour.
QWidget* helpDivider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, TimelinePalette::border());
    line->setPalette(palette);
    return line;
}

// The pointers refer to string literals, so an entry owns nothing and needs no cleanup.
struct Step {
    const char* symbol;
    const char* title;
    const char* text;
};

struct Tip {
    const char* symbol;
    const char* text;
};

}  // namespace

TimelineHelpView::TimelineHelpView(QWidget* parent) : QScrollArea(parent) {
    setObjectName("TimelineHelpView");
    setFixedSize(cardWidth, cardHeight);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content follows the viewport's width, which makes long texts wrap. With the horizontal
    // scroll bar off, wider content could not be reached.
    setWidgetResizable(true);

    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(icon("timeline.selection", 18, TimelinePalette::accent(), content));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    titles->addWidget(helpText(tr("Show Timeline"), FontToken::headline, TimelinePalette::primaryText(), content));
    titles->addWidget(helpText(tr("Play scenes together, over time"), FontToken::caption, TimelinePalette::tertiaryText(), content));
    header->addLayout(titles, 1);
    stack->addLayout(header);

    stack->addWidget(helpText(tr("Arrange scenes as clips on parallel tracks and play them at the same time. Each track "
                             "drives its own fixtures \u2014 so a colour wash, a moving-head look and a laser effect "
                             "can all run at once on one playhead."),
                          FontToken::caption, TimelinePalette::secondaryText(), content));
    stack->addWidget(helpDivider(content));

    const Step steps[] = {
        {"rectangle.stack.badge.plus", "Add a track",
         "Tap \uFF0B to add a track, then select it and tick which fixtures it controls. Give each track a different "
         "set of fixtures."},
        {"theatermasks.fill", "Drop in scenes",
         "Drag a scene from the list onto a track's lane \u2014 or select a track and tap \uFF0B on a scene. Each clip "
         "plays that scene for its length."},
        {"arrow.left.and.right.square", "Arrange clips",
         "Drag a clip to move it, drag its right edge to resize. Select a clip and press \u232B to delete it. Set "
         "fade-in / fade-out and exact timing in the panel below."},
        {"play.fill", "Play the show",
         "Use \u25B6 / \u23F8 / \u23F9 in the bar above the lanes. Drag on the time ruler to scrub the playhead. "
         "Tracks all advance together."},
    };
    int number = 1;
    for (const Step& step : steps) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->setAlignment(Qt::AlignTop);
        // The counter rises as each badge is made, so the numbering follows the order of the
        // table.
        auto* badge = helpText(tr("%1").arg(number++), FontToken::captionStrong, TimelinePalette::accent(), content);
        badge->setFixedSize(26, 26);
        badge->setAlignment(Qt::AlignCenter);
        badge->setWordWrap(false);
        // The radius is half of the fixed 26 pixel side, which turns the square label into a
        // circle; change the two together.
        badge->setStyleSheet(QStringLiteral("background: rgba(37, 99, 235, 38); border-radius: 13px;"));
        // Top alignment keeps the badge level with the step's title when the text below it wraps
        // over several lines.
        row->addWidget(badge, 0, Qt::AlignTop);
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        auto* titleRow = new QHBoxLayout;
        titleRow->setSpacing(5);
        titleRow->addWidget(icon(step.symbol, 11, TimelinePalette::secondaryText(), content));
        titleRow->addWidget(helpText(step.title, FontToken::captionStrong, TimelinePalette::primaryText(), content), 1);
        column->addLayout(titleRow);
        column->addWidget(helpText(step.text, FontToken::caption, TimelinePalette::secondaryText(), content));
        row->addLayout(column, 1);
        stack->addLayout(row);
    }
    stack->addWidget(helpDivider(content));

    const Tip tips[] = {
        {"speaker.slash.fill", "Mute a track with its speaker icon to silence it without removing its clips."},
        {"exclamationmark.triangle.fill",
         "A \u26A0 on a track means a fixture is also used by another track \u2014 they'd fight for control. Keep "
         "each track's fixtures separate."},
        {"clock",
         "The timeline is time-based (seconds), independent of Tap Tempo. Tap Tempo drives beat-synced single "
         "scenes, not timeline clips."},
        {"rectangle.split.3x1",
         "Single-scene/cue playback and the timeline don't run at the same time \u2014 starting one stops the other."},
    };
    for (const Tip& tip : tips) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* symbol = icon(tip.symbol, 11, TimelinePalette::amber(), content);
        // A fixed column, wider than the 11 pixel icon, makes all tip texts start at the same x
        // whatever the shape of their symbol.
        symbol->setFixedWidth(16);
        symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        row->addWidget(symbol, 0, Qt::AlignTop);
        row->addWidget(helpText(tip.text, FontToken::caption, TimelinePalette::tertiaryText(), content), 1);
        stack->addLayout(row);
    }
    // The stretch takes up any spare height, so the rows stay packed at the top instead of
    // spreading apart.
    stack->addStretch(1);
    // The layout has to be in place before this call, as QScrollArea requires, and the scroll area
    // takes ownership of the content here.
    setWidget(content);
    viewport()->setAutoFillBackground(false);
}

// The inner block destroys the painter before the base class handles the same event, because a
// paint device takes one active painter at a time.
void TimelineHelpView::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(viewport());
        painter.fillRect(viewport()->rect(), TimelinePalette::surface());
    }
    QScrollArea::paintEvent(event);
}

}  // namespace velumbra
