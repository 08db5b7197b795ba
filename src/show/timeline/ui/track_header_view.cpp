/*
 * Builds the header's widgets once in the constructor from a copy of the track, then paints the
 * selection and a right-hand border behind them. Clicks and presses change nothing here: they go
 * to the store, which is asked to mute or select by track id. The selection is read from the store
 * at paint time, while the mute icon, name and count stay as they were built.
 */
#include "show/timeline/ui/track_header_view.h"

#include "ui/icons.h"
#include "show/timeline/show_timeline_store.h"
#include "show/timeline/ui/timeline_palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <fmt/format.h>

namespace velumbra {

QString TrackHeaderView::fixtureCountText(std::size_t count) {
    return QString::fromStdString(fmt::format("{} fixture{}", count, count == 1 ? "" : "s"));
}

TrackHeaderView::TrackHeaderView(ShowTimelineStore* store, TimelineTrack track, bool isConflicting, QWidget* parent)
    : QWidget(parent), store_(store), track_(std::move(track)) {
    setObjectName("TrackHeaderView");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(8);

    mute_ = new QToolButton(this);
    mute_->setAutoRaise(true);
    mute_->setIconSize(QSize(11, 11));
    // The icon is drawn at the widget's device pixel ratio so that it stays sharp on a scaled
    // display.
    mute_->setIcon(QIcon(Icons::pixmap(track_.isMuted ? "speaker.slash.fill" : "speaker.wave.2.fill", 11,
                                       track_.isMuted ? TimelinePalette::red() : TimelinePalette::secondaryText(),
                                       devicePixelRatioF())));
    mute_->setToolTip(track_.isMuted ? "Unmute track" : "Mute track");
    connect(mute_, &QToolButton::clicked, this, [this] {
        // The request is the opposite of the copied state, which this click does not update. The
        // guard covers a store destroyed before this widget, since the QPointer is then null.
        if (store_)
            store_->setTrackMuted(track_.id, !track_.isMuted);
    });
    row->addWidget(mute_);

    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    auto* name = new QLabel(QString::fromStdString(track_.name), this);
    name->setFont(themeFont(FontToken::captionStrong));
    QPalette namePalette = name->palette();
    namePalette.setColor(QPalette::WindowText, TimelinePalette::primaryText());
    name->setPalette(namePalette);
    column->addWidget(name);

    auto* info = new QHBoxLayout;
    info->setSpacing(3);
    conflict_ = new QLabel(this);
    conflict_->setPixmap(Icons::pixmap("exclamationmark.triangle.fill", 8, TimelinePalette::amber(), devicePixelRatioF()));
    conflict_->setToolTip("Some fixtures are also on another track \u2014 layers will fight (HTP/LTP).");
    conflict_->setVisible(isConflicting);
    info->addWidget(conflict_);
    count_ = new QLabel(fixtureCountText(track_.fixtureIds.size()), this);
    count_->setFont(themeFont(FontToken::caption));
    QPalette countPalette = count_->palette();
    countPalette.setColor(QPalette::WindowText, TimelinePalette::tertiaryText());
    count_->setPalette(countPalette);
    info->addWidget(count_);
    info->addStretch(1);
    column->addLayout(info);
    row->addLayout(column, 1);
}

void TrackHeaderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (store_ && store_->selectedTrackId() == track_.id)
        painter.fillRect(rect(), TimelinePalette::accent(0.12));
    // Painted after the translucent selection fill so that the tint does not cover the border.
    painter.fillRect(QRect(width() - 1, 0, 1, height()), TimelinePalette::border());
}

void TrackHeaderView::mousePressEvent(QMouseEvent* event) {
    // The labels let presses through to this handler, while the mute button takes its own, so
    // muting does not select the track.
    if (event->button() == Qt::LeftButton && store_)
        store_->setSelectedTrackId(track_.id);
}

}  // namespace velumbra
