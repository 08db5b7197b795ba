/*
 * Builds the panel as a fixed frame (header, divider, scroll area, error and loading labels)
 * around content that is thrown away and rebuilt from the store and the source on each refresh.
 * Controls do not edit the rows themselves: they call the store, and its change signals queue one
 * rebuild through scheduleRefresh. Rows are plain widgets that carry their ids as dynamic
 * properties, which the shared event filter reads to turn clicks into selection or fixture changes
 * and drags into scene drops. What has to outlive a rebuild, such as the name draft, the help flag
 * and the pending flag, is kept on the panel.
 */
#include "show/timeline/ui/show_timeline_panel_view.h"

#include "ui/icons.h"
#include "show/timeline/show_timeline_store.h"
#include "show/timeline/ui/timeline_help_view.h"
#include "show/timeline/ui/timeline_palette.h"

#include <QApplication>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <algorithm>

namespace velumbra {

namespace {

// The colour goes in through the palette's WindowText role, which QLabel draws its text with. The
// palette is copied, changed and set back because palette() only gives read access.
QLabel* panelText(const QString& content, FontToken font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(content, parent);
    label->setFont(themeFont(font));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// Renders the icon at the parent's pixel ratio so that it stays sharp on high-density screens. The
// parent is dereferenced and so must not be null.
QLabel* symbol(const char* name, int size, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(Icons::pixmap(name, size, color, parent->devicePixelRatioF()));
    return label;
}

// Needs a parent for the same reason as symbol: the icon is drawn at its pixel ratio.
QToolButton* iconButton(const char* name, int size, const QColor& color, const QString& tip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(QIcon(Icons::pixmap(name, size, color, parent->devicePixelRatioF())));
    button->setIconSize(QSize(size, size));
    button->setToolTip(tip);
    return button;
}

// A box on the surface colour (track and clip editors), or a rounded row.
QWidget* tinted(QWidget* parent, const QColor& color, int radius) {
    auto* box = new QWidget(parent);
    // Tells Qt to draw the style sheet background on this otherwise plain widget.
    box->setAttribute(Qt::WA_StyledBackground, true);
    // HexArgb keeps the alpha channel, so the 0.12 accent of a selected track stays a faint tint
    // and an unselected row stays see-through.
    box->setStyleSheet(QStringLiteral("background-color: %1; border-radius: %2px;").arg(color.name(QColor::HexArgb)).arg(radius));
    return box;
}

// Searches track by track and returns a pointer into the timeline passed in, so the result is
// valid only while that object lives. An id that matches no clip, such as one left from a deleted
// clip, gives nullptr.
const TimelineClip* findClip(const ShowTimeline& timeline, const QUuid& id) {
    for (const auto& track : timeline.tracks)
        for (const auto& clip : track.clips)
            if (clip.id == id)
                return &clip;
    return nullptr;
}

}  // namespace

// A maximum below the minimum is raised to it, which keeps the range valid for std::clamp. The
// value itself is kept as given, even outside the range, and does not change afterwards: a click
// only proposes a new value through stepped, and the owner builds a new stepper to show the
// result.
TimelineStepper::TimelineStepper(std::int64_t value, std::int64_t minimum, std::int64_t maximum, std::int64_t step,
                                 QWidget* parent)
    : QWidget(parent), value_(value), minimum_(minimum), maximum_(std::max(minimum, maximum)), step_(step) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    up_ = new QToolButton(this);
    up_->setArrowType(Qt::UpArrow);
    down_ = new QToolButton(this);
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {up_, down_}) {
        b->setFixedSize(18, 11);
        b->setAutoRaise(true);
        column->addWidget(b);
    }
    // Each arrow is enabled only while there is room on its side. A value already past the maximum
    // can therefore only go down.
    up_->setEnabled(value_ < maximum_);
    down_->setEnabled(value_ > minimum_);
    setToolTip(QString::fromStdString(fmt::format("{} ms", value_)));
    // A step that overshoots lands on the limit: with a maximum of 600000, 599900 + 250 gives
    // 600150 and emits 600000.
    connect(up_, &QToolButton::clicked, this,
            [this] { emit stepped(std::clamp(value_ + step_, minimum_, std::max(maximum_, value_))); });
    // Limits from above first, then from below. With a range of 0 to 600000, 100 emits 0 instead
    // of -150, and 700000 goes straight to 600000 instead of 699750.
    connect(down_, &QToolButton::clicked, this,
            [this] { emit stepped(std::max(std::min(value_ - step_, maximum_), minimum_)); });
}

// The frame is built first because the closing refresh() writes to the scroll area, the labels and
// the add button. That first call can be direct, as no row control exists yet whose handler could
// be running.
ShowTimelinePanelView::ShowTimelinePanelView(ShowTimelineStore* store, TimelineViewSource source, QWidget* parent)
    : QWidget(parent), store_(store), source_(std::move(source)) {
    setObjectName("ShowTimelinePanelView");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 8, 12, 8);
    header->setSpacing(8);
    header->addWidget(panelText("Timeline", FontToken::headline, TimelinePalette::primaryText(), this));
    help_ = iconButton("questionmark.circle", 13, TimelinePalette::secondaryText(), "How the Show Timeline works", this);
    connect(help_, &QToolButton::clicked, this, [this] { setShowHelp(!showHelp_); });
    header->addWidget(help_);
    header->addStretch(1);
    addTrack_ = iconButton("plus", 13, TimelinePalette::secondaryText(), "Add Track", this);
    connect(addTrack_, &QToolButton::clicked, this, [this] {
        if (store_)
            store_->addTrack(std::nullopt, {});
    });
    header->addWidget(addTrack_);
    column->addLayout(header);

    auto* divider = new QWidget(this);
    // The widget only reserves a one-pixel strip in the layout. paintEvent finds it by this name
    // and fills its rectangle, so the two names must match.
    divider->setObjectName("TimelinePanelDivider");
    divider->setFixedHeight(1);
    column->addWidget(divider);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The content takes the width of the viewport, which fits with the horizontal scroll bar being
    // switched off.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(scroll_, 1);

    // The error and loading labels sit below the scroll area, outside the rebuilt content, so
    // refresh only has to change their text and visibility.
    error_ = panelText(QString(), FontToken::caption, TimelinePalette::red(), this);
    error_->setContentsMargins(8, 8, 8, 8);
    error_->setWordWrap(true);
    column->addWidget(error_);
    loading_ = panelText("Loading timeline\u2026", FontToken::caption, TimelinePalette::secondaryText(), this);
    loading_->setContentsMargins(8, 8, 8, 8);
    column->addWidget(loading_);

    // The store is held in a QPointer that turns null when the store is destroyed, hence the check
    // here and again in each handler. A change of the selected track has its own slot because the
    // name draft must be reset before the rows are rebuilt.
    if (store_) {
        connect(store_, &ShowTimelineStore::timelineChanged, this, &ShowTimelinePanelView::scheduleRefresh);
        connect(store_, &ShowTimelineStore::selectedClipIdChanged, this, &ShowTimelinePanelView::scheduleRefresh);
        connect(store_, &ShowTimelineStore::lastErrorChanged, this, &ShowTimelinePanelView::scheduleRefresh);
        connect(store_, &ShowTimelineStore::selectedTrackIdChanged, this, &ShowTimelinePanelView::onSelectedTrackChanged);
    }
    source_.observe(this, [this] { scheduleRefresh(); });
    refresh();
}

// helpCard_ is set exactly while a card is open, so repeating the same value neither opens a
// second card nor closes one twice.
void ShowTimelinePanelView::setShowHelp(bool value) {
    showHelp_ = value;
    if (value && !helpCard_) {
        helpCard_ = new TimelineHelpView(this);
        helpCard_->setWindowFlags(Qt::Popup);
        // A popup is closed by Qt on a click outside it, without passing through this method. The
        // filter catches that Hide event and resets showHelp_ and helpCard_.
        helpCard_->installEventFilter(this);
        // A popup is a window of its own and is placed in screen coordinates, here just under the
        // help button.
        helpCard_->move(help_->mapToGlobal(QPoint(0, help_->height())));
        helpCard_->show();
    } else if (!value && helpCard_) {
        helpCard_->removeEventFilter(this);
        helpCard_->deleteLater();
        helpCard_ = nullptr;
    }
}

void ShowTimelinePanelView::onSelectedTrackChanged() {
    // The draft follows the selection; a panel built over a selected track starts empty.
    const TimelineTrack* track =
        store_ && store_->selectedTrackId() ? store_->timeline().track(*store_->selectedTrackId()) : nullptr;
    // Text typed but not confirmed is dropped when the selection changes. With no track selected,
    // or an id the timeline does not know, the draft becomes empty.
    trackNameDraft_ = track ? QString::fromStdString(track->name) : QString();
    scheduleRefresh();
}

void ShowTimelinePanelView::scheduleRefresh() {
    // The rows are rebuilt on the next turn of the event loop: the control whose action
    // changed the store is still on the stack now.
    if (refreshPending_)
        return;
    // Several signals in one turn of the event loop share one rebuild: the first sets the flag and
    // the others return early.
    refreshPending_ = true;
    // The flag is tested again because a direct refresh() may have run in the meantime and cleared
    // it, which makes the queued call needless. With the panel as context, Qt drops the call if
    // the panel is destroyed first.
    QMetaObject::invokeMethod(this, [this] {
        if (refreshPending_)
            refresh();
    }, Qt::QueuedConnection);
}

// Builds a complete new content widget and swaps it in at the end. The swap destroys the old
// buttons, steppers and name field, so do not call this directly from one of their handlers; use
// scheduleRefresh there.
void ShowTimelinePanelView::refresh() {
    refreshPending_ = false;
    // Must be read before the pointer is cleared, since the field goes away with the old content.
    const bool nameHadFocus = nameField_ && nameField_->hasFocus();
    // Stays null when no track is selected, so trackNameField() does not return a field from the
    // old content.
    nameField_ = nullptr;
    // Created without a parent; the scroll area takes ownership in setWidget below.
    content_ = new QWidget;
    auto* stack = new QVBoxLayout(content_);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(12);

    // A local copy, so that the track and clip pointers taken from it stay valid for the whole
    // rebuild. They end with this call, which is why the handlers below capture ids and not
    // pointers.
    const ShowTimeline timeline = store_ ? store_->timeline() : ShowTimeline();
    const std::optional<QUuid> selectedTrackId = store_ ? store_->selectedTrackId() : std::nullopt;
    const TimelineTrack* selectedTrack = selectedTrackId ? timeline.track(*selectedTrackId) : nullptr;
    const TimelineClip* selectedClip =
        store_ && store_->selectedClipId() ? findClip(timeline, *store_->selectedClipId()) : nullptr;
    const std::set<std::string> shared = timeline.conflictingFixtureIds();

    // Track list.
    auto* tracks = new QVBoxLayout;
    tracks->setSpacing(4);
    tracks->addWidget(panelText("TRACKS", FontToken::captionStrong, TimelinePalette::tertiaryText(), content_));
    // Until the show's timeline is read (a launch or a switch waiting for the cloud) it loads:
    // no empty timeline to add to yet.
    const bool loading = store_ && store_->currentShowId() && !store_->hasLoaded() && !store_->lastError();
    // Loading means a show is current, its timeline is not read and no error is set. An error
    // therefore ends the loading state and brings the button back.
    addTrack_->setVisible(!loading);
    if (timeline.tracks.empty() && !loading)
        tracks->addWidget(panelText("No tracks. Add one to start composing.", FontToken::caption, TimelinePalette::tertiaryText(), content_));
    for (const auto& track : timeline.tracks) {
        // Compares an optional with a plain id, which is false for each track when nothing is
        // selected.
        const bool selected = selectedTrackId == track.id;
        QWidget* row = tinted(content_, selected ? TimelinePalette::accent(0.12) : QColor(Qt::transparent), 6);
        row->setObjectName("trackRow:" + QString::fromStdString(track.name));
        // The event filter recognises a track row by this property and takes the id from it. The
        // object name holds the track's name, which two tracks may share.
        row->setProperty("trackId", track.id);
        // The labels in the row ignore mouse events, so Qt passes them up and the filter sees
        // clicks on the text and icon too.
        row->installEventFilter(this);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(8, 6, 8, 6);
        layout->setSpacing(8);
        layout->addWidget(symbol(track.isMuted ? "speaker.slash" : "rectangle.stack", 11, TimelinePalette::secondaryText(), row));
        layout->addWidget(panelText(QString::fromStdString(track.name), FontToken::body, TimelinePalette::primaryText(), row));
        layout->addStretch(1);
        layout->addWidget(panelText(QString::number(track.clips.size()), FontToken::caption, TimelinePalette::tertiaryText(), row));
        tracks->addWidget(row);
    }
    stack->addLayout(tracks);

    // Track editor.
    if (selectedTrack) {
        QWidget* box = tinted(content_, TimelinePalette::surface(), 0);
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(8, 8, 8, 8);
        layout->setSpacing(8);
        layout->addWidget(panelText("TRACK", FontToken::captionStrong, TimelinePalette::tertiaryText(), box));
        auto* nameRow = new QHBoxLayout;
        // Filled from the draft and not from the track, so text being typed survives a rebuild
        // caused by some other change.
        nameField_ = new QLineEdit(trackNameDraft_, box);
        nameField_->setPlaceholderText("Track name");
        connect(nameField_, &QLineEdit::textEdited, this, [this](const QString& t) { trackNameDraft_ = t; });
        const QUuid trackId = selectedTrack->id;
        // The name reaches the store only on Enter; until then typing changes just the draft.
        connect(nameField_, &QLineEdit::returnPressed, this, [this, trackId] {
            if (store_)
                store_->renameTrack(trackId, trackNameDraft_.toStdString());
        });
        nameRow->addWidget(nameField_, 1);
        auto* remove = iconButton("trash", 13, TimelinePalette::red(), "Delete track", box);
        remove->setObjectName("deleteTrack");
        connect(remove, &QToolButton::clicked, this, [this, trackId] {
            if (store_)
                store_->removeTrack(trackId);
        });
        nameRow->addWidget(remove);
        layout->addLayout(nameRow);
        layout->addWidget(panelText("FIXTURES", FontToken::captionStrong, TimelinePalette::tertiaryText(), box));
        for (const auto& fixture : source_.patchedFixtures()) {
            if (!fixture)
                continue;
            // Compares ids, as the track lists its fixtures by id and not by pointer.
            const bool assigned = std::find(selectedTrack->fixtureIds.begin(), selectedTrack->fixtureIds.end(),
                                            fixture->id()) != selectedTrack->fixtureIds.end();
            auto* row = new QWidget(box);
            row->setObjectName("fixtureRow:" + QString::fromStdString(fixture->id()));
            row->setProperty("fixtureId", QString::fromStdString(fixture->id()));
            // Describes the row as it was built. A click does not rely on it: the event filter
            // looks the fixture up in the store again.
            row->setProperty("assigned", assigned);
            row->installEventFilter(this);
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            rowLayout->setSpacing(8);
            rowLayout->addWidget(symbol(assigned ? "checkmark.square.fill" : "square", 13,
                                        assigned ? TimelinePalette::accent() : TimelinePalette::tertiaryText(), row));
            rowLayout->addWidget(panelText(QString::fromStdString(fixture->name()), FontToken::caption, TimelinePalette::secondaryText(), row));
            // The mark needs both conditions: a fixture shared by two other tracks but not
            // assigned to the selected one shows none.
            if (assigned && shared.contains(fixture->id())) {
                QLabel* mark = symbol("exclamationmark.triangle.fill", 9, TimelinePalette::amber(), row);
                mark->setObjectName("conflictMark");
                mark->setToolTip("Also on another track");
                rowLayout->addWidget(mark);
            }
            rowLayout->addStretch(1);
            layout->addWidget(row);
        }
        stack->addWidget(box);
    }

    // Clip editor.
    if (selectedClip) {
        QWidget* box = tinted(content_, TimelinePalette::surface(), 0);
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(8, 8, 8, 8);
        layout->setSpacing(8);
        layout->addWidget(panelText("CLIP", FontToken::captionStrong, TimelinePalette::tertiaryText(), box));
        const auto names = source_.sceneNames();
        // Fallback shown when the clip's scene id is not among the names the source returns.
        QString sceneName = "Scene";
        if (auto it = names.find(selectedClip->sceneConfigId.value_or(std::string())); it != names.end())
            sceneName = QString::fromStdString(it->second);
        layout->addWidget(panelText(sceneName, FontToken::body, TimelinePalette::primaryText(), box));
        // One entry per stepper: lower is its minimum, and which picks the member to change (0
        // start, 1 duration, 2 fade in, 3 fade out).
        struct Field {
            const char* name;
            std::int64_t value;
            std::int64_t lower;
            int which;
        };
        // The duration stops at one snap grid step, the others at 0. With a grid of 500, a
        // duration of 700 steps down to 500, not to 450.
        const Field fields[] = {{"Start", selectedClip->startMs, 0, 0},
                                {"Duration", selectedClip->durationMs, timeline.snapGridMs, 1},
                                {"Fade in", selectedClip->fadeInMs, 0, 2},
                                {"Fade out", selectedClip->fadeOutMs, 0, 3}};
        const QUuid clipId = selectedClip->id;
        for (const Field& field : fields) {
            auto* row = new QHBoxLayout;
            row->addWidget(panelText(field.name, FontToken::caption, TimelinePalette::secondaryText(), box));
            row->addStretch(1);
            auto* stepper = new TimelineStepper(field.value, field.lower, stepperMaximum, stepperStep, box);
            stepper->setObjectName(QStringLiteral("stepper:%1").arg(field.name));
            // Copied out of the loop because the fields array is gone by the time an arrow is
            // clicked.
            const std::int64_t lower = field.lower;
            const int which = field.which;
            connect(stepper, &TimelineStepper::stepped, this, [this, clipId, lower, which](std::int64_t value) {
                if (!store_)
                    return;
                // Only the member picked by which is assigned, so a click on one stepper passes on
                // no new value for the other three.
                ShowTimelineStore::ClipChange change;
                const std::int64_t v = std::max(value, lower);
                (which == 0 ? change.startMs : which == 1 ? change.durationMs : which == 2 ? change.fadeInMs : change.fadeOutMs) = v;
                store_->updateClip(clipId, change, false);
            });
            row->addWidget(stepper);
            layout->addLayout(row);
        }
        auto* remove = new QToolButton(box);
        remove->setObjectName("deleteClip");
        remove->setAutoRaise(true);
        remove->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        remove->setText("Delete clip");
        remove->setIcon(QIcon(Icons::pixmap("trash", 11, TimelinePalette::red(), devicePixelRatioF())));
        QPalette palette = remove->palette();
        palette.setColor(QPalette::ButtonText, TimelinePalette::red());
        remove->setPalette(palette);
        connect(remove, &QToolButton::clicked, this, [this, clipId] {
            if (store_)
                store_->removeClip(clipId);
        });
        layout->addWidget(remove, 0, Qt::AlignLeft);
        stack->addWidget(box);
    }

    // Scene list.
    auto* scenes = new QVBoxLayout;
    scenes->setSpacing(4);
    scenes->addWidget(panelText("SCENES", FontToken::captionStrong, TimelinePalette::tertiaryText(), content_));
    auto* hint = panelText("Drag a scene onto a track lane, or select a track and tap +.", FontToken::caption,
                      TimelinePalette::tertiaryText(), content_);
    hint->setWordWrap(true);
    scenes->addWidget(hint);
    // Held in a local for the loop and for the empty check after it, so both see the same list.
    const auto programs = source_.programs();
    for (const auto& config : programs) {
        QWidget* row = tinted(content_, TimelinePalette::surface(), 6);
        row->setObjectName("sceneRow:" + QString::fromStdString(config.id));
        row->setProperty("sceneId", QString::fromStdString(config.id));
        row->installEventFilter(this);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(8, 6, 8, 6);
        layout->setSpacing(8);
        layout->addWidget(symbol("theatermasks.fill", 11, TimelinePalette::accent(), row));
        layout->addWidget(panelText(QString::fromStdString(config.name), FontToken::caption, TimelinePalette::primaryText(), row));
        layout->addStretch(1);
        // Without a selected track there is nothing to add to, so the button is left out and a
        // scene can only be dragged.
        if (selectedTrack) {
            auto* add = iconButton("plus.circle", 13, TimelinePalette::secondaryText(),
                                   "Add to '" + QString::fromStdString(selectedTrack->name) + "' at 0:00", row);
            add->setObjectName("addScene");
            // Captures the scene by value, since the list it comes from ends with this refresh.
            connect(add, &QToolButton::clicked, this, [this, config] { addSceneClip(config); });
            layout->addWidget(add);
        }
        scenes->addWidget(row);
    }
    if (programs.empty())
        scenes->addWidget(panelText("No scenes yet \u2014 create one in the Scenes section.", FontToken::caption,
                               TimelinePalette::tertiaryText(), content_));
    stack->addLayout(scenes);
    stack->addStretch(1);

    scroll_->setWidget(content_);  // deletes the previous content
    const auto& error = store_ ? store_->lastError() : std::nullopt;
    error_->setVisible(error.has_value());
    error_->setText(error ? QString::fromStdString(*error) : QString());
    // Until the show's timeline is read (a launch or a switch waiting for the cloud) it loads.
    loading_->setVisible(loading);
    // Gives the keyboard back to the new name field, so a rebuild does not interrupt typing. It
    // comes after setWidget, when the field is part of the panel.
    if (nameField_ && nameHadFocus)
        nameField_->setFocus();
}

// Reads the selection at the moment of the click and does nothing if it is gone.
void ShowTimelinePanelView::addSceneClip(const SceneConfig& config) {
    if (!store_ || !store_->selectedTrackId())
        return;
    const auto& tracks = store_->timeline().tracks;
    const QUuid trackId = *store_->selectedTrackId();
    const auto it = std::find_if(tracks.begin(), tracks.end(), [&](const TimelineTrack& t) { return t.id == trackId; });
    // The track's position picks the clip colour: a clip on the third track gets clipColor(2). An
    // id that is not in the list falls back to index 0.
    const std::size_t index = it == tracks.end() ? 0 : static_cast<std::size_t>(it - tracks.begin());
    store_->addClip(trackId, TimelineClip(QUuid::createUuid(), config.id, 0, 5000, 0, 0, TimelineClip::clipColor(index)));
}

// Serves the help card and the three kinds of row, which it tells apart by the property they
// carry: trackId, fixtureId or sceneId. Returning true ends the event here; what is not handled
// goes on to QWidget.
bool ShowTimelinePanelView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == helpCard_ && event->type() == QEvent::Hide) {
        showHelp_ = false;
        // Deletion is deferred because the card is still in the middle of its own Hide event.
        helpCard_->deleteLater();
        helpCard_ = nullptr;
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    // Without a store the rows do not react at all, scene drags included.
    if (!widget || !store_)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonPress) {
        // Remembered on the row itself, in its own coordinates, as the start point for the drag
        // test. The press is not consumed.
        widget->setProperty("pressPos", static_cast<QMouseEvent*>(event)->position().toPoint());
    } else if (event->type() == QEvent::MouseMove && widget->property("sceneId").isValid()) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint start = widget->property("pressPos").toPoint();
        // The pointer has to travel some distance with the left button down, so that a shaky click
        // does not start a drag. With a start distance of 10, moving 6 across and 5 down counts as
        // 11 and starts one.
        if ((mouse->buttons() & Qt::LeftButton)
            && (mouse->position().toPoint() - start).manhattanLength() >= QApplication::startDragDistance()) {
            // Scene programs travel as plain text holding their id.
            auto* mime = new QMimeData;
            mime->setText(widget->property("sceneId").toString());
            auto* drag = new QDrag(widget);
            drag->setMimeData(mime);
            // Returns only after the drop or a cancel. Only copying is offered, so the scene stays
            // in the list.
            drag->exec(Qt::CopyAction);
            return true;
        }
    } else if (event->type() == QEvent::MouseButtonRelease) {
        if (widget->property("trackId").isValid()) {
            // Tracks are selected on release, not on press. The row's highlight follows from the
            // rebuild that the store's signal queues.
            store_->setSelectedTrackId(widget->property("trackId").toUuid());
            return true;
        }
        if (widget->property("fixtureId").isValid() && store_->selectedTrackId()) {
            // The track is read afresh from the store. If the selected id no longer exists, the
            // click is consumed without a change.
            const TimelineTrack* track = store_->timeline().track(*store_->selectedTrackId());
            if (!track)
                return true;
            // Works on a copy and hands the whole list back, so the store makes the change itself.
            // From {a, b}, a click on b gives {a}, and a click on c gives {a, b, c}.
            std::vector<std::string> ids = track->fixtureIds;
            const std::string id = widget->property("fixtureId").toString().toStdString();
            // Removes the first occurrence only; a twice-listed fixture stays assigned.
            if (auto it = std::find(ids.begin(), ids.end(), id); it != ids.end())
                ids.erase(it);
            else
                ids.push_back(id);
            store_->setTrackFixtures(track->id, std::move(ids));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Paints beneath the child widgets: first the background, then the divider line in the strip the
// layout reserved for it.
void ShowTimelinePanelView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), TimelinePalette::background());
    if (auto* divider = findChild<QWidget*>("TimelinePanelDivider"))
        painter.fillRect(divider->geometry(), TimelinePalette::border());
}

}  // namespace velumbra
