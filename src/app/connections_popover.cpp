/*
 * Builds the connections panel and its rows and keeps them current by rereading rather than by
 * tracking changes. Signals from the application state, both DMX interfaces, the MIDI manager and
 * the theme lead to refresh(), which pushes text, severity and switch position into the rows. User
 * input runs the other way: a switch or action calls into the state, and the row follows at the
 * next refresh. The DMX detail panel exists only while unfolded, its pointer doubling as the
 * unfolded flag, and two delayed scroll tasks belong to it. No signal of the sync manager is
 * connected here, so the sync row changes only when something else triggers a refresh.
 */
#include "app/connections_popover.h"

#include "ui/icons.h"
#include "ui/switch_toggle.h"
#include "ui/theme.h"
#include "ui/themed_label.h"
#include "ui/widget_stacking.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/ui/dmx_status_popover.h"
#include "dmx/output/usb_dmx_interface.h"
#include "inputs/midi_manager.h"
#include "inputs/ui/beat_sources_panel.h"
#include "state/app_state.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace velumbra {

namespace {

QLabel* popoverLabel(const QString& text, int pixelSize, QFont::Weight weight, ColorToken color, QWidget* parent) {
    // Keeps its colour across appearance changes.
    auto* label = new ThemedLabel(text, FontToken::body, color, parent);
    // Starts from the body font and overrides only size and weight, so callers give the size in
    // pixels.
    QFont font = themeFont(FontToken::body);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

QWidget* popoverDivider(QWidget* parent) {
    return new Divider(parent);
}

std::vector<std::string> popoverMIDINames(const MIDIManager& midi) {
    std::vector<std::string> names;
    for (const auto& device : midi.connectedDevices())
        names.push_back(device.name);
    return names;
}

}  // namespace

// The optional parts are created only on request: without hasSwitch, toggle() returns null, and
// with an empty actionTitle, actionButton() returns null. Check how a row was built before
// connecting to either.
ConnectionPopoverRow::ConnectionPopoverRow(const QString& icon, const QString& label, bool hasSwitch,
                                           const QString& actionTitle, QWidget* parent)
    : QWidget(parent), icon_(icon) {
    setAttribute(Qt::WA_Hover);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);
    iconLabel_ = new QLabel(this);
    iconLabel_->setFixedSize(28, 28);
    row->addWidget(iconLabel_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(popoverLabel(label, 13, QFont::Normal, ColorToken::textPrimary, this));
    // Starts empty; the popover's constructor ends with a refresh() that fills it in.
    detail_ = popoverLabel(QString(), 11, QFont::Normal, ColorToken::textSecondary, this);
    detail_->setWordWrap(true);
    // Two lines at most; a third is cut.
    detail_->setMaximumHeight(QFontMetrics(detail_->font()).lineSpacing() * 2 + 1);
    texts->addWidget(detail_);
    row->addLayout(texts, 1);
    if (hasSwitch) {
        switch_ = new SwitchToggle(false, this);
        row->addWidget(switch_, 0, Qt::AlignTop);
    }
    column->addLayout(row);
    if (!actionTitle.isEmpty()) {
        action_ = new QPushButton(actionTitle, this);
        action_->setFlat(true);
        QFont font = themeFont(FontToken::body);
        font.setPixelSize(11);
        action_->setFont(font);
        action_->setCursor(Qt::PointingHandCursor);
        action_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0 12px 8px 12px; }")
                                   .arg(themeColor(ColorToken::accent).name()));
        column->addWidget(action_, 0, Qt::AlignRight);
    }
    // Draws the icon for the default idle severity, so the row is complete before its first
    // setState().
    paintIcon();
}

// Text and severity are replaced together. An appearance change also arrives here, through the
// popover's refresh(), usually with the same values, so an early return for equal input would
// leave the icon in the old colours.
void ConnectionPopoverRow::setState(const QString& detail, ConnectionRowState::Severity severity) {
    detail_->setText(detail);
    // Repainted every time: the idle colour follows the appearance.
    severity_ = severity;
    paintIcon();
}

// Does nothing on a row built without a switch.
void ConnectionPopoverRow::setSwitchOn(bool on) {
    if (switch_)
        switch_->setOn(on);
}

// Changes the text of an existing button only; a row built without an action does not gain one
// here.
void ConnectionPopoverRow::setActionTitle(const QString& title) {
    if (action_)
        action_->setText(title);
}

QString ConnectionPopoverRow::detail() const { return detail_->text(); }

// Renders a tinted disc with the glyph on top into a pixmap for the icon label. The colour depends
// on the severity and on the dark or light appearance, so a change of either needs a new call.
void ConnectionPopoverRow::paintIcon() {
    const qreal ratio = devicePixelRatioF();
    const QColor color = severityColor(severity_, Theme::shared().isDark());
    // Allocated in device pixels: at a ratio of 2 it is 56 by 56. Setting the same ratio on the
    // pixmap lets the drawing below keep using 28 by 28 logical coordinates.
    QPixmap pixmap(QSize(28, 28) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap has undefined content, so the corners outside the disc must be cleared first.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // A copy takes the 15 percent opacity, leaving the glyph's own colour at full strength.
    QColor fill = color;
    fill.setAlphaF(0.15);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(0, 0, 28, 28));
    // The 12 pixel glyph is centred in the 28 pixel disc: (28 - 12) / 2 = 8 on each axis.
    painter.drawPixmap(QPointF(8, 8), Icons::pixmap(icon_, 12, color, ratio));
    // Finishes the drawing before the label receives the pixmap.
    painter.end();
    iconLabel_->setPixmap(pixmap);
}

// The highlight is drawn in paintEvent() from this flag, so the flag changes first and update()
// then asks for the repaint.
void ConnectionPopoverRow::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QWidget::enterEvent(event);
}

void ConnectionPopoverRow::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QWidget::leaveEvent(event);
}

// Paints nothing unless hovered, which lets the popover's own background show through. The labels
// are child widgets and are drawn above this fill.
void ConnectionPopoverRow::paintEvent(QPaintEvent*) {
    if (!hovered_)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), themeColor(ColorToken::surfaceTertiary));
}

ConnectionsPopover::ConnectionsPopover(AppState& state, QWidget* parent, std::shared_ptr<DelayedTaskScheduler> scheduler)
    : QWidget(parent, Qt::Popup), state_(state), scheduler_(std::move(scheduler)) {
    setObjectName(QStringLiteral("connectionsPopover"));
    // Closing the panel also schedules its deletion, so a raw pointer to it must not be used once
    // the event loop has handled that.
    setAttribute(Qt::WA_DeleteOnClose);
    letSheetsOutlivePopover(this);
    // A click on the indicator that closes the panel must not open it again.
    setAttribute(Qt::WA_NoMouseReplay);
    // The window never grows with its content. Unfolded details and device lines make the list
    // scroll instead, which is why unfolding the DMX panel has to bring its end into view.
    setFixedSize(kWidth, kHeight);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* title = popoverLabel(QStringLiteral("Connections"), 14, QFont::DemiBold, ColorToken::textPrimary, this);
    title->setContentsMargins(12, 12, 12, 8);
    outer->addWidget(title);
    outer->addWidget(popoverDivider(this));

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The content takes the viewport's width, so with the horizontal bar off the wrapped detail
    // texts break within the panel.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);

    dmxRow_ = new ConnectionPopoverRow(QStringLiteral("bolt.fill"), QStringLiteral("DMX"), false,
                                       QStringLiteral("Configure\u2026"), content);
    connect(dmxRow_->actionButton(), &QPushButton::clicked, this, [this] { setShowDMXDetail(!showDMXDetail()); });
    column_->addWidget(dmxRow_);
    // A permanent holder between the DMX row and the divider, so the detail panel unfolds in place
    // without any index into the column. It is hidden while empty because its margins would
    // otherwise leave a gap.
    dmxDetailHost_ = new QWidget(content);
    auto* detailColumn = new QVBoxLayout(dmxDetailHost_);
    detailColumn->setContentsMargins(12, 0, 12, 8);
    detailColumn->setSpacing(0);
    dmxDetailHost_->hide();
    column_->addWidget(dmxDetailHost_);
    column_->addWidget(popoverDivider(content));

    beats_ = new BeatSourcesPanel(state_, content);
    column_->addWidget(beats_);

    midiRow_ = new ConnectionPopoverRow(QStringLiteral("pianokeys"), QStringLiteral("MIDI"), true,
                                        QStringLiteral("Open Mappings"), content);
    // Only the manager is told. The row is not changed here; refresh() later sets the switch from
    // isListening(), so it ends up showing what the manager really does, not what was requested.
    connect(midiRow_->toggle(), &SwitchToggle::switchRequested, this, [this](bool on) {
        if (on)
            state_.midiManager().start();
        else
            state_.midiManager().stop();
    });
    connect(midiRow_->actionButton(), &QPushButton::clicked, this,
            [this] { state_.selectionManager().toggleControlMode(ControlMode::midi); });
    column_->addWidget(midiRow_);
    midiDevices_ = new QWidget(content);
    // The layout installs itself on the widget, which then owns it. rebuildMIDIDevices() casts it
    // back to QVBoxLayout, so the type here must match.
    new QVBoxLayout(midiDevices_);
    midiDevices_->layout()->setContentsMargins(12, 0, 12, 8);
    midiDevices_->layout()->setSpacing(4);
    column_->addWidget(midiDevices_);
    column_->addWidget(popoverDivider(content));

    // Has neither a switch nor an action, so toggle() and actionButton() are null for this row.
    syncRow_ = new ConnectionPopoverRow(QStringLiteral("icloud.fill"), QStringLiteral("Sync"), false, QString(), content);
    column_->addWidget(syncRow_);
    column_->addWidget(popoverDivider(content));
    // Takes up spare height, keeping the rows at the top when the list is shorter than the
    // viewport.
    column_->addStretch(1);
    // setWidget() takes ownership of the content and turns its background filling on, so the
    // filling has to be switched off after this call even though it was already off before.
    scroll_->setWidget(content);
    // The panel's own background shows through the list.
    content->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll_, 1);

    const auto& outputs = state_.physicalOutputs();
    connect(&state_, &AppState::changed, this, &ConnectionsPopover::refresh);
    connect(outputs.dmxInterface().get(), &USBDMXInterface::changed, this, &ConnectionsPopover::refresh);
    connect(outputs.siudiInterface().get(), &SIUDIInterface::changed, this, &ConnectionsPopover::refresh);
    connect(&state_.midiManager(), &MIDIManager::changed, this, &ConnectionsPopover::refresh);
    // refresh() redraws the severity icons and device dots in the new colours; update() is needed
    // as well for the background painted by this widget itself.
    connect(&Theme::shared(), &Theme::appearanceChanged, this, [this] {
        refresh();
        update();
    });
    // Has to come after all rows are built, since refresh() uses them without null checks.
    refresh();
}

// Rereads everything on each call, whichever source changed. The DMX action title comes from
// showDMXDetail(), so folding code must update dmxDetail_ before calling this.
void ConnectionsPopover::refresh() {
    const auto reading = connection_status::readDMX(state_);
    const auto dmx = connection_status::popoverDMXRow(reading);
    dmxRow_->setState(dmx.detail, dmx.severity);
    dmxRow_->setActionTitle(showDMXDetail() ? QStringLiteral("Hide details") : QStringLiteral("Configure\u2026"));

    const MIDIManager& midi = state_.midiManager();
    const auto midiState = connection_status::popoverMIDIRow(midi.isListening(), popoverMIDINames(midi));
    midiRow_->setState(midiState.detail, midiState.severity);
    midiRow_->setSwitchOn(midi.isListening());
    // Replaces the device lines on every refresh, so pointers to them do not survive one.
    rebuildMIDIDevices();

    const auto sync = connection_status::popoverSyncRow(state_.syncManager().syncStatus());
    syncRow_->setState(sync.detail, sync.severity);
}

void ConnectionsPopover::rebuildMIDIDevices() {
    auto* layout = static_cast<QVBoxLayout*>(midiDevices_->layout());
    // A layout item does not own its widget, so both are deleted; spacing items have a null
    // widget, which delete accepts. Deleting at once rather than later keeps old lines out of the
    // lookups by object name.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const MIDIManager& midi = state_.midiManager();
    // Hiding the whole container also removes its margins from the column. The last event is shown
    // only under at least one device line, because the early return skips it too.
    const bool shown = midi.isListening() && !midi.connectedDevices().empty();
    midiDevices_->setVisible(shown);
    if (!shown)
        return;
    const qreal ratio = devicePixelRatioF();
    for (const auto& device : midi.connectedDevices()) {
        auto* line = new QWidget(midiDevices_);
        // midiDeviceTexts() finds the lines by this name, which also sets them apart from the
        // divider and the last event line.
        line->setObjectName(QStringLiteral("midiDevice"));
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto* dot = new QLabel(line);
        dot->setPixmap(Icons::pixmap(QStringLiteral("circle.fill"), 6, themeColor(ColorToken::success), ratio));
        row->addWidget(dot);
        row->addWidget(popoverLabel(QString::fromStdString(device.name), 11, QFont::Normal, ColorToken::textSecondary, line));
        row->addStretch(1);
        // Only two texts exist: a hint other than generic is shown as the AKAI model.
        row->addWidget(popoverLabel(device.modelHint == MIDIDeviceModel::generic ? QStringLiteral("Generic MIDI Device")
                                                                                 : QStringLiteral("AKAI MPD218"),
                                    11, QFont::Normal, ColorToken::textTertiary, line));
        layout->addWidget(line);
    }
    if (const auto& event = midi.lastEvent()) {
        layout->addSpacing(2);
        layout->addWidget(popoverDivider(midiDevices_));
        layout->addSpacing(2);
        auto* line = new QWidget(midiDevices_);
        line->setObjectName(QStringLiteral("midiLastEvent"));
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        auto* wave = new QLabel(line);
        wave->setPixmap(Icons::pixmap(QStringLiteral("waveform"), 10, themeColor(ColorToken::textTertiary), ratio));
        row->addWidget(wave);
        auto* text = popoverLabel(QStringLiteral("Last: ") + QString::fromStdString(event->description()), 11,
                                  QFont::Normal, ColorToken::textTertiary, line);
        text->setObjectName(QStringLiteral("lastEventText"));
        row->addWidget(text, 1);
        layout->addWidget(line);
    }
}

// Reads the lines back from the widgets, so it reports what is displayed. It asks isHidden(),
// which reflects the container's own state, and not isVisible(), which would also be false while
// the panel itself is not shown.
QStringList ConnectionsPopover::midiDeviceTexts() const {
    QStringList texts;
    if (midiDevices_->isHidden())
        return texts;
    for (auto* line : midiDevices_->findChildren<QWidget*>(QStringLiteral("midiDevice"), Qt::FindDirectChildrenOnly)) {
        QStringList parts;
        // The dot label carries a pixmap and no text, so it is skipped and a line reads as name,
        // separator, model.
        for (auto* label : line->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                parts << label->text();
        texts << parts.join(QStringLiteral(" | "));
    }
    return texts;
}

QString ConnectionsPopover::midiLastEventText() const {
    if (midiDevices_->isHidden())
        return {};
    auto* label = midiDevices_->findChild<QLabel*>(QStringLiteral("lastEventText"));
    return label ? label->text() : QString();
}

// Zeroes each slot as its id is handed to the scheduler; 0 stands for no pending task, the same
// value a task leaves when it runs.
void ConnectionsPopover::cancelScrolls() {
    for (auto& task : scrollTasks_)
        scheduler_->cancel(std::exchange(task, 0));
}

// Repeating the current state returns before anything is cancelled, so a second request to show
// does not restart the pending scrolls.
void ConnectionsPopover::setShowDMXDetail(bool show) {
    if (show == showDMXDetail())
        return;
    cancelScrolls();
    auto* layout = dmxDetailHost_->layout();
    if (!show) {
        while (QLayoutItem* item = layout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        // Both pointers are cleared before refresh(), which reads dmxDetail_ to pick the button
        // title, and before any later check of dmxDetailBottom_.
        dmxDetail_ = nullptr;
        dmxDetailBottom_ = nullptr;
        dmxDetailHost_->hide();
        refresh();
        return;
    }
    auto& outputs = state_.physicalOutputs();
    // The callback below keeps this raw pointer, so the interface must outlive the detail panel.
    USBDMXInterface* usb = outputs.dmxInterface().get();
    dmxDetail_ = new DMXStatusPopover(*usb, *outputs.siudiInterface(), [usb] { usb->autoConnect(); }, true,
                                      dmxDetailHost_);
    layout->addWidget(dmxDetail_);
    // Closes the section visually and marks its end; the scroll tasks measure this widget.
    dmxDetailBottom_ = popoverDivider(dmxDetailHost_);
    dmxDetailBottom_->setObjectName(QStringLiteral("dmxDetailBottom"));
    layout->addWidget(dmxDetailBottom_);
    dmxDetailHost_->show();
    refresh();
    // Twice: once the panel is laid out, and again after its first scan may have grown it.
    const double delays[2] = {0.05, 0.25};
    // Both delays count from now, so the second scroll comes 0.2 seconds after the first. Each
    // task captures its own index and clears its slot on running, so cancelScrolls() does not
    // later cancel a finished id.
    for (int i = 0; i < 2; ++i) {
        scrollTasks_[i] = scheduler_->schedule(delays[i], this, [this, i] {
            scrollTasks_[i] = 0;
            if (!dmxDetailBottom_)
                return;
            // Counts the runs, including those where the bar does not move.
            ++dmxScrolls_;
            // The unfolded panel's layout settles first, so its end has a place to scroll to.
            // Each pass lets one more level of the nested layouts take its new size.
            for (int pass = 0; pass < 6; ++pass)
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            // The panel's end aligned to the bottom of the list, as far as the list scrolls.
            QScrollBar* bar = scroll_->verticalScrollBar();
            // Measured in the content's coordinates, so the current scroll position does not
            // matter. With an end at 600 and a viewport 350 high the bar goes to 250; an end at
            // 300 gives -50, which is clamped to the minimum.
            const int end = dmxDetailBottom_->mapTo(scroll_->widget(), QPoint(0, dmxDetailBottom_->height())).y();
            bar->setValue(std::clamp(end - scroll_->viewport()->height(), bar->minimum(), bar->maximum()));
        });
    }
}

// Fills the whole panel; the list and its viewport leave their backgrounds unfilled, so this
// colour is the one seen behind the rows.
void ConnectionsPopover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), themeColor(ColorToken::surfaceSecondary));
}

}  // namespace velumbra
