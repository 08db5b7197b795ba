/*
 * Lays out the timeline dock: the transport bar on top, and below it either a message with a
 * button or the track headers beside the lanes. The store's timeline and error signals lead to
 * refreshLayout, which chooses the page and rebuilds the headers, while zoom changes pass through
 * setPxPerSecond to bar and lanes alike. The button's edit goes to the store, and the view shows
 * the result when the store signals it. The store may be null, and the dock then stays on the
 * empty page.
 */
#include "show/timeline/ui/show_timeline_dock_view.h"

#include "ui/themed_label.h"
#include "ui/button_style.h"
#include "ui/icons.h"
#include "show/timeline/show_runner.h"
#include "show/timeline/show_timeline_store.h"
#include "show/timeline/ui/timeline_lanes_area.h"
#include "show/timeline/ui/timeline_palette.h"
#include "show/timeline/ui/timeline_transport_bar.h"
#include "show/timeline/ui/track_header_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace velumbra {

namespace {

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, color);
    l->setPalette(palette);
    return l;
}

QFont sizedFont(FontToken token, int pixels) {
    QFont font = themeFont(token);
    font.setPixelSize(pixels);
    return font;
}

}  // namespace

// The source parameter has been moved from before the body starts, so the body must use source_.
// Its observe and sceneNames functions are called without a check and must be set; observeStage
// may be missing.
ShowTimelineDockView::ShowTimelineDockView(ShowTimelineStore* store, ShowRunner* runner, TimelineViewSource source,
                                           QWidget* parent)
    : QWidget(parent), store_(store), runner_(runner), source_(std::move(source)) {
    setObjectName("ShowTimelineDockView");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    transport_ = new TimelineTransportBar(runner, store, this);
    transport_->setActOnStage(source_.actOnStage);
    transport_->setPauseOnStage(source_.pauseOnStage);
    transport_->setPlayheadOnItsWay(source_.playheadOnItsWay);
    // Done before the signal is connected, because the connected setPxPerSecond also uses lanes_,
    // which is not built yet.
    transport_->setPxPerSecond(pxPerSecond_);
    connect(transport_, &TimelineTransportBar::pxPerSecondChanged, this, &ShowTimelineDockView::setPxPerSecond);
    column->addWidget(transport_);
    auto* divider = new QWidget(this);
    divider->setObjectName("TimelineDockDivider");
    divider->setFixedHeight(1);
    column->addWidget(divider);

    stack_ = new QStackedWidget(this);
    empty_ = buildEmptyState();
    stack_->addWidget(empty_);

    trackArea_ = new QScrollArea(this);
    trackArea_->setFrameShape(QFrame::NoFrame);
    // Sideways scrolling belongs to the lanes' own bar, so the headers stay in view; this area
    // moves headers and lanes together up and down.
    trackArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    trackArea_->setWidgetResizable(true);
    trackContent_ = new QWidget;
    auto* row = new QHBoxLayout(trackContent_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    headerColumn_ = new QWidget(trackContent_);
    headerColumn_->setFixedWidth(headerWidth);
    headerLayout_ = new QVBoxLayout(headerColumn_);
    headerLayout_->setContentsMargins(0, 0, 0, 0);
    headerLayout_->setSpacing(0);
    row->addWidget(headerColumn_, 0, Qt::AlignTop);
    lanes_ = new TimelineLanesArea(store, runner, trackContent_);
    lanes_->setActOnStage(source_.actOnStage);
    lanes_->setPlayheadOnItsWay(source_.playheadOnItsWay);
    // The playhead on its way back goes once the stage is back.
    if (source_.observeStage)
        source_.observeStage(this, [this] {
            transport_->refreshPlayhead();
            lanes_->repaintPlayhead();
        });
    row->addWidget(lanes_, 1, Qt::AlignTop);
    trackArea_->setWidget(trackContent_);
    stack_->addWidget(trackArea_);
    column->addWidget(stack_, 1);

    if (store_) {
        connect(store_, &ShowTimelineStore::timelineChanged, this, &ShowTimelineDockView::refreshLayout);
        // A first read that fails ends the loading state through lastError, so the page has to be
        // worked out again then too.
        connect(store_, &ShowTimelineStore::lastErrorChanged, this, &ShowTimelineDockView::refreshLayout);
    }
    if (store_)
        connect(store_, &ShowTimelineStore::selectedTrackIdChanged, headerColumn_, qOverload<>(&QWidget::update));
    source_.observe(this, [this] { refreshSceneNames(); });
    refreshSceneNames();
    refreshLayout();
}

QWidget* ShowTimelineDockView::buildEmptyState() {
    auto* empty = new QWidget(this);
    auto* stack = new QVBoxLayout(empty);
    stack->setSpacing(12);
    stack->addStretch(1);
    auto* icon = new QLabel(empty);
    icon->setPixmap(Icons::pixmap("timeline.selection", 28, TimelinePalette::tertiaryText(), devicePixelRatioF()));
    stack->addWidget(icon, 0, Qt::AlignHCenter);
    emptyTitle_ = label("No tracks yet", sizedFont(FontToken::headline, 14), TimelinePalette::secondaryText(), empty);
    stack->addWidget(emptyTitle_, 0, Qt::AlignHCenter);
    auto* hint = emptyHint_ = label("Add a track in the left panel, assign it fixtures, then drag scenes onto its lane.",
                       themeFont(FontToken::caption), TimelinePalette::tertiaryText(), empty);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignHCenter);
    hint->setMaximumWidth(340);
    addHorizontallyCentred(stack, hint);
    addTrack_ = new QPushButton(Icons::icon("plus"), "Add Track", empty);
    VelumbraButtonStyle(VelumbraButtonStyle::Style::primary).apply(addTrack_);
    // No name is given, so the store numbers the track itself. The new track appears here through
    // timelineChanged.
    connect(addTrack_, &QPushButton::clicked, this, [this] {
        if (store_)
            store_->addTrack(std::nullopt, {});
    });
    stack->addWidget(addTrack_, 0, Qt::AlignHCenter);
    stack->addStretch(1);
    return empty;
}

// A change made in the bar is handed back to it here, so the bar must not signal a value it
// already has, or the two would call each other without end.
void ShowTimelineDockView::setPxPerSecond(double value) {
    pxPerSecond_ = value;
    transport_->setPxPerSecond(value);
    lanes_->setPxPerSecond(value);
}

void ShowTimelineDockView::refreshSceneNames() {
    lanes_->setSceneNames(source_.sceneNames());
}

bool ShowTimelineDockView::showsEmptyState() const {
    return stack_->currentWidget() == empty_;
}

void ShowTimelineDockView::refreshLayout() {
    const bool hasTracks = store_ && !store_->timeline().tracks.empty();
    stack_->setCurrentWidget(hasTracks ? static_cast<QWidget*>(trackArea_) : empty_);
    // The show's timeline not read yet (a launch or a switch waiting for the cloud) is no empty
    // timeline: nothing to add a track to yet.
    const bool loading = store_ && store_->currentShowId() && !store_->hasLoaded() && !store_->lastError();
    emptyTitle_->setText(loading ? QStringLiteral("Loading timeline\u2026") : QStringLiteral("No tracks yet"));
    emptyHint_->setVisible(!loading);
    addTrack_->setVisible(!loading);
    rebuildHeaders();
    // Room for the horizontal bar is added to the height of the lanes so that it covers no track.
    // The header column gets the same height, which keeps each header beside its lane.
    const int lanesHeight = lanes_->contentHeight() + lanes_->horizontalScrollBar()->sizeHint().height();
    lanes_->setFixedHeight(lanesHeight);
    headerColumn_->setFixedHeight(lanesHeight);
}

// Builds the headers anew on each call. Old layout items are deleted at once but their widgets
// only later, because a header may itself have made the edit that led here and still be running
// its handler. The stretch at the end has no widget, hence the check.
void ShowTimelineDockView::rebuildHeaders() {
    while (QLayoutItem* item = headerLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    // Leaves the ruler's height free so that the first header stands beside the first lane.
    auto* blank = new QWidget(headerColumn_);
    blank->setFixedHeight(static_cast<int>(TimelineLanesArea::rulerHeight));
    headerLayout_->addWidget(blank);
    if (!store_)
        return;
    const ShowTimeline& timeline = store_->timeline();
    const std::set<std::string> shared = timeline.conflictingFixtureIds();
    for (const auto& track : timeline.tracks) {
        // Marks a track if one of its fixtures is also in another track: with tracks {f1}, {f1,
        // f3} and {f2}, the first two are marked.
        const bool conflicting = std::any_of(track.fixtureIds.begin(), track.fixtureIds.end(),
                                             [&](const std::string& id) { return shared.contains(id); });
        auto* header = new TrackHeaderView(store_, track, conflicting, headerColumn_);
        header->setFixedHeight(static_cast<int>(TimelineLanesArea::laneHeight));
        headerLayout_->addWidget(header);
    }
    headerLayout_->addStretch(1);
}

// The divider is a plain QWidget that draws nothing itself, so its colour is painted here
// underneath it. As a direct child, its geometry is already in this widget's coordinates.
void ShowTimelineDockView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), TimelinePalette::background());
    if (auto* divider = findChild<QWidget*>("TimelineDockDivider"))
        painter.fillRect(divider->geometry(), TimelinePalette::border());
}

}  // namespace velumbra
