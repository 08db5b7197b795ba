/*
 * Draws a toolbar capsule with a status dot and a short summary, and opens a panel of details when
 * clicked. Change signals from the application state, the DMX side and the microphone engine lead
 * to refresh(), which works out the rows again and asks for a repaint only if the drawn text or
 * severity differs. While the panel is open, a task that books its own successor refreshes both
 * panel and capsule. The hover scale is applied only while painting, so sizeHint() reserves space
 * for the enlarged capsule in advance.
 */
#include "app/connections_status_indicator.h"

#include "app/connections_popover.h"
#include "ui/motion.h"
#include "ui/theme.h"
#include "dmx/engine/dmx_state_manager.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "inputs/microphone_bpm_engine.h"
#include "inputs/midi_manager.h"
#include "inputs/pro_dj_link_engine.h"
#include "state/app_state.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velumbra {

namespace {

// Shared by sizeHint() and paintEvent(): both must measure with the same font, or the text would
// not fit the reserved width.
QFont indicatorFont() {
    QFont font = themeFont(FontToken::body);
    font.setPixelSize(11);
    font.setWeight(QFont::Normal);
    return font;
}

// Room around the capsule for the 1.05 hover scale and the dot's glow.
constexpr double kIndicatorRoom = 4.0;

}  // namespace

ConnectionsStatusIndicator::ConnectionsStatusIndicator(AppState& state, QWidget* parent,
                                                       std::shared_ptr<DelayedTaskScheduler> scheduler)
    : QAbstractButton(parent), state_(state), scheduler_(std::move(scheduler)) {
    setObjectName(QStringLiteral("connectionsIndicator"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, &ConnectionsStatusIndicator::togglePopover);
    const auto& outputs = state_.physicalOutputs();
    connect(&state_, &AppState::changed, this, &ConnectionsStatusIndicator::refresh);
    connect(&state_.dmxStateManager(), &DMXStateManager::changed, this, &ConnectionsStatusIndicator::refresh);
    connect(outputs.dmxInterface().get(), &USBDMXInterface::changed, this, &ConnectionsStatusIndicator::refresh);
    connect(outputs.siudiInterface().get(), &SIUDIInterface::changed, this, &ConnectionsStatusIndicator::refresh);
    connect(&state_.microphoneBPMEngine(), &MicrophoneBPMEngine::permissionGrantedChanged, this,
            &ConnectionsStatusIndicator::refresh);
    // Confidence and permission are both inputs of the microphone row, so a change in either can
    // alter the summary.
    connect(&state_.microphoneBPMEngine(), &MicrophoneBPMEngine::confidenceChanged, this,
            &ConnectionsStatusIndicator::refresh);
    // Colours are looked up while painting, so a repaint is enough here. refresh() would skip it,
    // because text and severity stay the same.
    connect(&Theme::shared(), &Theme::appearanceChanged, this, [this] { update(); });
    refresh();
}

std::vector<ConnectionRowState> ConnectionsStatusIndicator::rows() const {
    auto& state = const_cast<AppState&>(state_);
    const auto dmx = connection_status::readDMX(state);
    const ProDJLinkEngine& dj = state.proDJLinkEngine();
    const MicrophoneBPMEngine& mic = state.microphoneBPMEngine();
    const MIDIManager& midi = state.midiManager();
    std::vector<std::string> names;
    for (const auto& device : midi.connectedDevices())
        names.push_back(device.name);
    (void)syncTick_;  // the tick only asks for this re-evaluation
    return {connection_status::dmxRow(dmx),
            connection_status::djLinkRow(dj.isListening(), int(dj.discoveredDevices().size()), dj.currentBPM()),
            connection_status::micRow(mic.isListening(), mic.currentBPM(), mic.confidence(), mic.permissionGranted()),
            connection_status::midiRow(midi.isListening(), names),
            connection_status::syncRow(state.syncManager().syncStatus())};
}

// Nothing is cached: each call builds the rows again. paintEvent() also comes through here, so the
// dot shows the severity at paint time, not the value refresh() stored.
ConnectionRowState::Severity ConnectionsStatusIndicator::aggregateSeverity() const {
    return connection_status::aggregateSeverity(rows());
}

QString ConnectionsStatusIndicator::summaryText() const { return connection_status::summaryText(rows()); }

QString ConnectionsStatusIndicator::helpText() const { return connection_status::helpText(aggregateSeverity()); }

void ConnectionsStatusIndicator::refresh() {
    const QString summary = summaryText();
    const QString help = helpText();
    // The preferred width depends on the text, so the layout is asked to measure again, but only
    // when the text really changed.
    if (summary != text()) {
        setText(summary);
        setAccessibleName(summary);
        updateGeometry();
    }
    setToolTip(help);
    // Repaint only when what is drawn changes: this runs on every state change.
    const auto severity = aggregateSeverity();
    // Severity is compared as well because it can change while the text stays the same.
    // paintedSeverity_ starts empty and an empty optional equals no severity, so the first refresh
    // requests a paint.
    if (summary != paintedText_ || severity != paintedSeverity_) {
        paintedText_ = summary;
        paintedSeverity_ = severity;
        update();
    }
}

// Setter of the animated Qt property. It changes only the drawing and not the widget's size, so
// neighbouring toolbar items stay put during the hover animation.
void ConnectionsStatusIndicator::setScale(double value) {
    scale_ = value;
    update();
}

QSize ConnectionsStatusIndicator::sizeHint() const {
    const QFontMetricsF metrics(indicatorFont());
    // Wide enough for the longest summary with two-digit counts, so the toolbar does not jump.
    const double textWidth = std::max(metrics.horizontalAdvance(text()), metrics.horizontalAdvance(QStringLiteral("Connections 5/5")));
    // Left padding 8, dot 8, gap 4, text, right padding 8; paintEvent() uses the same sum. A text
    // 90 wide gives 118, and 118 * 1.05 + 2 * 4 = 131.9 is rounded up to 132.
    const double width = 8 + 8 + 4 + textWidth + 8;
    const double height = 4 + std::max(8.0, metrics.height()) + 4;
    return QSize(int(std::ceil(width * 1.05 + 2 * kIndicatorRoom)), int(std::ceil(height * 1.05 + 2 * kIndicatorRoom)));
}

void ConnectionsStatusIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = indicatorFont();
    const QFontMetricsF metrics(font);
    const double textWidth = metrics.horizontalAdvance(text());
    const double faceWidth = 8 + 8 + 4 + textWidth + 8;
    const double faceHeight = 4 + std::max(8.0, metrics.height()) + 4;
    const QPointF centre = QRectF(rect()).center();
    // With the origin at the widget's centre, scaling enlarges the capsule evenly on all sides,
    // and the face rectangle can be laid out around zero.
    painter.translate(centre);
    painter.scale(scale_, scale_);
    const QRectF face(-faceWidth / 2, -faceHeight / 2, faceWidth, faceHeight);
    painter.setPen(QPen(themeColor(ColorToken::border), 1));
    painter.setBrush(themeColor(ColorToken::surfaceSecondary));
    // The half-pixel inset keeps the one-pixel outline inside the face, and a radius of half the
    // height makes the ends round.
    painter.drawRoundedRect(face.adjusted(0.5, 0.5, -0.5, -0.5), faceHeight / 2, faceHeight / 2);

    const auto aggregate = aggregateSeverity();
    const QColor dot = severityColor(aggregate, Theme::shared().isDark());
    const QPointF dotCentre(face.left() + 8 + 4, 0);
    if (aggregate != ConnectionRowState::Severity::idle) {
        // The glow: radius 4 at half opacity, fading outwards.
        painter.setPen(Qt::NoPen);
        // Rings are drawn from the outside in and overlap, so opacity builds up towards the dot:
        // radius 8 has alpha 0.05, radius 5 has 0.2. The solid dot painted afterwards covers the
        // middle.
        for (int i = 4; i >= 1; --i) {
            QColor ring = dot;
            ring.setAlphaF(0.5 * (1.0 - i / 5.0) / 2);
            painter.setBrush(ring);
            painter.drawEllipse(dotCentre, 4.0 + i, 4.0 + i);
        }
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(dot);
    painter.drawEllipse(dotCentre, 4.0, 4.0);
    painter.setFont(font);
    painter.setPen(themeColor(ColorToken::textSecondary));
    painter.drawText(QRectF(face.left() + 8 + 8 + 4, face.top(), textWidth + 1, faceHeight), Qt::AlignVCenter | Qt::AlignLeft,
                     text());
}

void ConnectionsStatusIndicator::enterEvent(QEnterEvent* event) {
    isHovered_ = true;
    // Names the scale property declared in the header, whose setter triggers the repaint of each
    // step.
    Motion::animate(this, "scale", 1.05, MotionPreset::snappy);
    QAbstractButton::enterEvent(event);
}

void ConnectionsStatusIndicator::leaveEvent(QEvent* event) {
    isHovered_ = false;
    Motion::animate(this, "scale", 1.0, MotionPreset::snappy);
    QAbstractButton::leaveEvent(event);
}

// popover_ is a QPointer and turns null by itself once the panel is destroyed, so the next click
// opens a new panel instead of closing the old one.
void ConnectionsStatusIndicator::togglePopover() {
    if (popover_) {
        popover_->close();
        return;
    }
    auto* popover = new ConnectionsPopover(state_, this, scheduler_);
    popover_ = popover;
    connect(popover, &QObject::destroyed, this, [this] {
        // Ends the refresh cycle together with the panel it serves. A tick_ of zero means that no
        // task is pending.
        scheduler_->cancel(std::exchange(tick_, 0));
        update();
    });
    // Below the indicator, centred on it, kept on its screen.
    QPoint at = mapToGlobal(QPoint(width() / 2 - ConnectionsPopover::kWidth / 2, height()));
    at.setX(std::max(at.x(), mapToGlobal(QPoint(0, 0)).x() - ConnectionsPopover::kWidth / 2));
    popover->move(at);
    popover->show();
    scheduleTick();
}

void ConnectionsStatusIndicator::scheduleTick() {
    // Cancelling first keeps at most one task pending, however often this is called.
    scheduler_->cancel(std::exchange(tick_, 0));
    tick_ = scheduler_->schedule(kTickSeconds, this, [this] {
        // This task has already fired, so its id is cleared before scheduleTick() could cancel it.
        // If the panel is gone, the early return books no successor and the chain stops.
        tick_ = 0;
        if (!popover_)
            return;
        ++syncTick_;
        popover_->refresh();
        // The summary counts the sync row too, so the capsule is worked out again along with the
        // panel.
        refresh();
        scheduleTick();
    });
}

}  // namespace velumbra
