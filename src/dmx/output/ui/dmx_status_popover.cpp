/*
 * Shows the state of two DMX interfaces, a SIUDI device and a serial USB one, and lets the user
 * scan, connect, disconnect and change the protocol. A change signal from either interface, like a
 * step of a scan, leads to `rebuild()`, which replaces `content_` with widgets built from the
 * current state. Showing the popover starts a scan that runs a little later as a scheduled task;
 * hiding or destroying it cancels that task. The lookup methods at the end search the current
 * content by type, text or object name, so a widget they return lasts only until the next rebuild.
 */
#include "dmx/output/ui/dmx_status_popover.h"

#include "ui/button_style.h"
#include "ui/icons.h"
#include "ui/status_indicator.h"
#include "ui/theme.h"
#include "dmx/output/siudi_interface.h"
#include "ui/segmented_control.h"
#include "ui/spinner_view.h"
#include "dmx/output/usb_dmx_interface.h"
#include "ui/themed_label.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace velumbra {

namespace {

// Small white text on the accent colour.
class ConnectButton : public QPushButton {
public:
    explicit ConnectButton(QWidget* parent = nullptr) : QPushButton(QStringLiteral("Connect"), parent) {
        setFont(themeFont(FontToken::captionStrong));
        setCursor(Qt::PointingHandCursor);
        // The lookup methods find the button by this name inside its row.
        setObjectName(QStringLiteral("connect"));
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        // Leaves 10 pixels on each side of the text and 4 above and below: a text 50 wide and 14
        // high gives 70 by 22.
        return QSize(metrics.horizontalAdvance(text()) + 20, metrics.height() + 8);
    }

protected:
    // Paints everything itself without calling the base class, so the pressed state has to be
    // drawn here; it shows as a fainter fill.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 5, 5);
        painter.fillPath(path, themeColor(ColorToken::accent, isDown() ? 0.8 : 1.0));
        painter.setPen(Qt::white);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// A line of a symbol and a text.
QWidget* symbolLine(const QString& symbol, const QString& text, ColorToken symbolColor, ColorToken textColor,
                    FontToken font = FontToken::body) {
    // Created without a parent; the layout the caller adds it to takes care of that.
    auto* line = new QWidget;
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new SymbolView(symbol, 13, symbolColor));
    auto* label = new ThemedLabel(text, font, textColor);
    label->setWordWrap(true);
    // The stretch gives the label all the width left beside the symbol, and the text wraps within
    // it.
    layout->addWidget(label, 1);
    return line;
}

// One serial port with its connect button. The row knows nothing of the interface: the click only
// runs the callback given by `rebuild()`.
class PortRow : public RoundedPanel {
public:
    PortRow(const SerialPortDescription& port, std::function<void()> onConnect)
        : RoundedPanel(ColorToken::surfaceSecondary, 6.0) {
        setAttribute(Qt::WA_Hover);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(8, 5, 6, 5);
        layout->setSpacing(8);
        layout->addWidget(new SymbolView(QStringLiteral("cable.connector"), 13, ColorToken::textTertiary));
        auto* name =
            new ThemedLabel(port.name.isEmpty() ? port.path : port.name, FontToken::caption, ColorToken::textSecondary);
        // The name comes from the port description; without this, a label would treat text that
        // looks like markup as rich text.
        name->setTextFormat(Qt::PlainText);
        name->setToolTip(port.path);
        layout->addWidget(name, 1);
        auto* connectButton = new ConnectButton;
        layout->addWidget(connectButton);
        QObject::connect(connectButton, &QPushButton::clicked, this, std::move(onConnect));
        // `portConnectButtons()` collects the rows by this name.
        setObjectName(QStringLiteral("port"));
    }

protected:
    void enterEvent(QEnterEvent*) override {
        isHovered_ = true;
        update();
    }
    void leaveEvent(QEvent*) override {
        isHovered_ = false;
        update();
    }
    // Replaces the base class's painting so that the fill can follow `isHovered_`. The radius
    // repeats the 6.0 passed to the base, so change both together.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(path, themeColor(isHovered_ ? ColorToken::surfaceTertiary : ColorToken::surfaceSecondary));
    }

private:
    bool isHovered_ = false;
};

// Frame for the error text and the driver hint: a faint fill with a stronger outline of the same
// colour.
class TintedBox : public QWidget {
public:
    explicit TintedBox(ColorToken tint) : tint_(tint) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The pen is 1 pixel wide and centred on the path. Moving a 100 pixel wide box in to 0.5
        // and 99.5 keeps the whole line inside the widget instead of cutting off its outer half.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter.fillPath(path, themeColor(tint_, 0.1));
        painter.setPen(QPen(themeColor(tint_, 0.3), 1.0));
        painter.drawPath(path);
    }

private:
    ColorToken tint_;
};

QString protocolName(DMXProtocolType type) {
    // Every value other than `openDMX` reads as "DMX USB Pro"; the picker in `rebuild()` makes the
    // same split.
    return type == DMXProtocolType::openDMX ? QStringLiteral("Open DMX") : QStringLiteral("DMX USB Pro");
}

class Badge : public QLabel {
public:
    explicit Badge(const QString& text) : QLabel(text) {
        setFont(themeFont(FontToken::caption));
        // Widens the label beyond its text, so that the round ends drawn below don't touch the
        // letters.
        setContentsMargins(6, 0, 6, 0);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The radius is half the box height, which makes the ends full half circles: a badge 20
        // high gives a box 17 high and a radius of 8.5.
        const QRectF box = QRectF(rect()).adjusted(0.5, 1.5, -0.5, -1.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(themeColor(ColorToken::textTertiary, 0.15));
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        painter.setPen(themeColor(ColorToken::textTertiary));
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

}  // namespace

// Works in two forms: inline as a plain child widget without margins, frame or separators, or as a
// popup window that draws its own. The first `rebuild()` runs here, so there is content before the
// popover is shown.
DMXStatusPopover::DMXStatusPopover(USBDMXInterface& dmxInterface, SIUDIInterface& siudiInterface,
                                   std::function<void()> onReconnect, bool isInline, QWidget* parent,
                                   std::shared_ptr<DelayedTaskScheduler> scheduler)
    : QWidget(parent, isInline ? Qt::WindowFlags() : Qt::WindowFlags(Qt::Popup)),
      dmx_(dmxInterface),
      siudi_(siudiInterface),
      onReconnect_(std::move(onReconnect)),
      inline_(isInline),
      scheduler_(std::move(scheduler)),
      layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(isInline ? 0 : 16, isInline ? 0 : 14, isInline ? 0 : 16, isInline ? 0 : 14);
    setMinimumWidth(280);
    connect(&dmx_, &USBDMXInterface::changed, this, [this] { rebuild(); });
    connect(&siudi_, &SIUDIInterface::changed, this, [this] { rebuild(); });
    rebuild();
}

// The scheduled task captures `this`, and the scheduler is shared and may live on, so the task has
// to be cancelled here.
DMXStatusPopover::~DMXStatusPopover() {
    cancelScan();
}

// Keeps at most one scan pending by cancelling the previous one. With `delayed` false the task
// does the scan itself; with true it only calls `startScan()`, which shows the scanning state and
// schedules the real scan as a second task.
void DMXStatusPopover::scheduleScan(int delayMs, bool delayed) {
    cancelScan();
    delayedScan_ = delayed;
    // Dividing by 1000.0 keeps fractions of a second: 250 ms becomes 0.25, where whole numbers
    // would give 0.
    pendingScan_ = scheduler_->schedule(delayMs / 1000.0, this, [this] {
        // Cleared first, because `startScan()` schedules again and would otherwise cancel the id
        // of the task that is running now.
        pendingScan_ = 0;
        if (std::exchange(delayedScan_, false))
            startScan();
        else
            scanNow();
    });
}

void DMXStatusPopover::cancelScan() {
    // The id is reset to 0, meaning no pending task, in the same step, so the same id isn't
    // cancelled twice.
    scheduler_->cancel(std::exchange(pendingScan_, 0));
}

QUrl DMXStatusPopover::driverDownloadUrl() {
    return QUrl(QStringLiteral("https://www.wch-ic.com/downloads/CH341SER_LINUX_ZIP.html"));
}

void DMXStatusPopover::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    startScan();
}

void DMXStatusPopover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    stopScan();
}

void DMXStatusPopover::startScan() {
    // A scan that is already waiting keeps its time; repeated clicks or show events don't push it
    // back. A waiting reconnect scan doesn't set the flag, so it is replaced by this one.
    if (isScanning_)
        return;
    isScanning_ = true;
    // The scan is left to a later task, so the `rebuild()` below can put up the scanning state
    // first.
    scheduleScan(kScanDelayMs, false);
    rebuild();
}

void DMXStatusPopover::scanNow() {
    siudi_.detectHardware();
    // Kept between scans, so a rebuild caused by a change signal still lists the ports found last.
    availablePorts_ = dmx_.scanPorts();
    isScanning_ = false;
    rebuild();
}

// Also drops a scan waiting after a reconnect. That one has `isScanning_` false and nothing on
// display to undo, so it needs no rebuild.
void DMXStatusPopover::stopScan() {
    cancelScan();
    delayedScan_ = false;
    if (isScanning_) {
        isScanning_ = false;
        rebuild();
    }
}

void DMXStatusPopover::reconnect() {
    if (onReconnect_)
        onReconnect_();
    // "Reconnect" stays enabled during a scan, and `scheduleScan()` below cancels that scan. If
    // the flag stayed set, the delayed `startScan()` would return at once and no scan would
    // follow.
    isScanning_ = false;
    scheduleScan(kReconnectScanDelayMs, true);
    rebuild();
}

void DMXStatusPopover::paintEvent(QPaintEvent*) {
    // Inline, the surface of the surrounding widget shows through.
    if (inline_)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(path, themeColor(ColorToken::surfaceSecondary));
    painter.setPen(QPen(themeColor(ColorToken::border), 1.0));
    painter.drawPath(path);
}

void DMXStatusPopover::rebuild() {
    // A rebuild often starts from a click on a button inside the old content, so that content is
    // hidden and taken out of the layout now but deleted only once control is back in the event
    // loop.
    if (content_) {
        content_->hide();
        layout_->removeWidget(content_);
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    auto* v = new QVBoxLayout(content_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    // Adds nothing when inline, so callers needn't check the form themselves.
    const auto separator = [&] {
        if (!inline_) {
            auto* divider = new Divider;
            divider->setObjectName(QStringLiteral("separator"));
            v->addWidget(divider);
        }
    };

    const bool siudiConnected = siudi_.isConnected();
    const bool usbConnected = dmx_.isConnected();
    const bool connected = siudiConnected || usbConnected;

    v->addWidget(new ThemedLabel(QStringLiteral("DMX Interface"), FontToken::headline, ColorToken::textPrimary));
    separator();

    auto* status = new QHBoxLayout;
    status->setSpacing(8);
    status->addWidget(new StatusDot(connected, 10));
    status->addWidget(
        connected ? new ThemedLabel(QStringLiteral("Connected"), FontToken::body, ColorToken::success)
                  : new ThemedLabel(QStringLiteral("Disconnected"), FontToken::body, ColorToken::textSecondary));
    status->addStretch(1);
    v->addLayout(status);

    // A connection without a port name shows only the "Connected" line.
    if (siudiConnected && siudi_.portName()) {
        v->addWidget(symbolLine(QStringLiteral("cable.connector"), *siudi_.portName(), ColorToken::textSecondary,
                                ColorToken::textPrimary));
        v->addWidget(symbolLine(QStringLiteral("bolt.fill"), QStringLiteral("Direct USB"), ColorToken::textSecondary,
                                ColorToken::textPrimary));
    }
    // When both interfaces are connected the SIUDI one wins, and the serial port's details and
    // protocol picker are left out.
    if (!siudiConnected && usbConnected && dmx_.portName()) {
        v->addWidget(symbolLine(QStringLiteral("cable.connector"), *dmx_.portName(), ColorToken::textSecondary,
                                ColorToken::textPrimary));
        auto* protocolLine = new QHBoxLayout;
        protocolLine->setSpacing(6);
        protocolLine->addWidget(new SymbolView(QStringLiteral("waveform"), 13, ColorToken::textSecondary));
        protocolLine->addWidget(
            new ThemedLabel(protocolName(dmx_.protocolType()), FontToken::body, ColorToken::textPrimary));
        if (dmx_.isAutoDetected())
            protocolLine->addWidget(new Badge(QStringLiteral("auto")));
        protocolLine->addStretch(1);
        v->addLayout(protocolLine);
        auto* pickerRow = new QHBoxLayout;
        pickerRow->setSpacing(8);
        pickerRow->addWidget(
            new ThemedLabel(QStringLiteral("Protocol"), FontToken::caption, ColorToken::textSecondary));
        // Segment 0 is DMX USB Pro and 1 is Open DMX. The two index conversions and the handler
        // below depend on this order.
        auto* picker = new SegmentedControl({QStringLiteral("DMX USB Pro"), QStringLiteral("Open DMX")});
        picker->setObjectName(QStringLiteral("protocol"));
        picker->setCurrentIndex(dmx_.protocolType() == DMXProtocolType::openDMX ? 1 : 0);
        connect(picker, &SegmentedControl::segmentRequested, this, [this, picker](int index) {
            // Without an open port the change is ignored and the picker keeps the interface's value.
            if (!dmx_.serialPort()) {
                picker->setCurrentIndex(dmx_.protocolType() == DMXProtocolType::openDMX ? 1 : 0);
                return;
            }
            dmx_.setProtocol(index == 1 ? DMXProtocolType::openDMX : DMXProtocolType::dmxUSBPro);
        });
        pickerRow->addWidget(picker, 1);
        v->addLayout(pickerRow);
    }

    // Only one error is shown at a time, the SIUDI one first; the serial one appears once that is
    // gone.
    const std::optional<QString> error = siudi_.error() ? siudi_.error() : dmx_.error();
    if (error) {
        auto* box = new TintedBox(ColorToken::danger);
        auto* boxLayout = new QHBoxLayout(box);
        boxLayout->setContentsMargins(10, 8, 10, 8);
        boxLayout->setSpacing(8);
        boxLayout->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 13, ColorToken::errorText),
                             0, Qt::AlignTop);
        auto* text = new ThemedLabel(*error, FontToken::caption, ColorToken::errorText);
        text->setWordWrap(true);
        // Shows the error text as it is, even if it contains characters that look like markup.
        text->setTextFormat(Qt::PlainText);
        boxLayout->addWidget(text, 1);
        v->addWidget(box);
    }

    // With either interface connected there is nothing to choose from, so the device list is left
    // out.
    if (!connected) {
        separator();
        v->addWidget(
            new ThemedLabel(QStringLiteral("Available Devices"), FontToken::captionStrong, ColorToken::textTertiary));
        if (siudi_.hardwareDetected()) {
            auto* row = new RoundedPanel(ColorToken::surface, 6.0);
            // Lets `siudiConnectButton()` tell this row's button from those of the serial ports,
            // which share the name "connect".
            row->setObjectName(QStringLiteral("siudi"));
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(8, 5, 6, 5);
            rowLayout->setSpacing(8);
            rowLayout->addWidget(new SymbolView(QStringLiteral("bolt.fill"), 13, ColorToken::accent));
            rowLayout->addWidget(
                new ThemedLabel(QStringLiteral("SIUDI10A detected"), FontToken::caption, ColorToken::textPrimary), 1);
            auto* connectButton = new ConnectButton;
            connect(connectButton, &QPushButton::clicked, this, [this] { siudi_.connect(); });
            rowLayout->addWidget(connectButton);
            v->addWidget(row);
        }
        // The first case that holds decides: found ports, then the SIUDI row alone, then the
        // driver hint, then the line saying that nothing was found. The driver hint therefore
        // never appears beside a usable device.
        if (!availablePorts_.empty()) {
            // Each callback keeps its own copy of the port, because a later scan replaces
            // `availablePorts_` while the row may still exist.
            for (const SerialPortDescription& port : availablePorts_)
                v->addWidget(new PortRow(port, [this, port] { dmx_.connect(port, std::nullopt); }));
        } else if (siudi_.hardwareDetected()) {
            // The SIUDI row says it all.
        } else if (dmx_.driverMissing()) {
            auto* box = new TintedBox(ColorToken::warning);
            box->setObjectName(QStringLiteral("driverHint"));
            auto* hint = new QVBoxLayout(box);
            hint->setContentsMargins(10, 8, 10, 10);
            hint->setSpacing(6);
            hint->addWidget(symbolLine(QStringLiteral("exclamationmark.triangle.fill"),
                                       QStringLiteral("CH340 driver required"), ColorToken::warning,
                                       ColorToken::warning, FontToken::captionStrong));
            auto* what =
                new ThemedLabel(QStringLiteral("A USB device was detected but the serial driver isn't installed."),
                                FontToken::caption, ColorToken::textSecondary);
            what->setWordWrap(true);
            hint->addWidget(what);
            auto* download = new QPushButton(QStringLiteral("Download Driver"));
            download->setIcon(Icons::icon(QStringLiteral("arrow.down.circle")));
            download->setIconSize(QSize(14, 14));
            VelumbraButtonStyle(VelumbraButtonStyle::Style::primary).apply(download);
            connect(download, &QPushButton::clicked, this, [] { QDesktopServices::openUrl(driverDownloadUrl()); });
            hint->addWidget(download, 0, Qt::AlignLeft);
            auto* after = new ThemedLabel(
                QStringLiteral("After installing, add your user to the \"dialout\" group (sudo usermod -aG dialout "
                               "$USER), log out and in again, then re-plug the device."),
                FontToken::caption, ColorToken::textTertiary);
            after->setWordWrap(true);
            hint->addWidget(after);
            v->addWidget(box);
        } else {
            v->addWidget(symbolLine(QStringLiteral("info.circle"), QStringLiteral("No DMX interfaces detected"),
                                    ColorToken::textTertiary, ColorToken::textTertiary, FontToken::caption));
        }
    }

    separator();
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    if (siudiConnected || usbConnected) {
        auto* disconnect = new QPushButton(QStringLiteral("Disconnect"));
        VelumbraButtonStyle(VelumbraButtonStyle::Style::secondary).apply(disconnect);
        // Drops one interface per click, chosen by the state at build time. With both connected
        // the SIUDI one goes first, and the serial one can be dropped from the content built after
        // that.
        connect(disconnect, &QPushButton::clicked, this, [this, siudiConnected] {
            if (siudiConnected)
                siudi_.disconnect();
            else
                dmx_.disconnect();
        });
        buttons->addWidget(disconnect, 1);
    } else {
        auto* scan = new QPushButton(isScanning_ ? QStringLiteral("Scanning…") : QStringLiteral("Scan Devices"));
        // The visible text changes during a scan, so `button()` can find this one by a fixed name.
        scan->setObjectName(QStringLiteral("Scan Devices"));
        if (isScanning_) {
            // A turning spinner at the button's leading edge while the scan runs.
            auto* inside = new QHBoxLayout(scan);
            inside->setContentsMargins(10, 0, 0, 0);
            auto* spinner = new SpinnerView(12, 1.5, themeColor(ColorToken::textSecondary), scan);
            spinner->setObjectName(QStringLiteral("scanSpinner"));
            inside->addWidget(spinner, 0, Qt::AlignVCenter);
            inside->addStretch(1);
        }
        VelumbraButtonStyle(VelumbraButtonStyle::Style::secondary).apply(scan);
        // Mirrors the check in `startScan()`, which would ignore a click during a scan anyway.
        setEnabledDimmed(scan, !isScanning_);
        connect(scan, &QPushButton::clicked, this, [this] { startScan(); });
        auto* again = new QPushButton(QStringLiteral("Reconnect"));
        VelumbraButtonStyle(VelumbraButtonStyle::Style::primary).apply(again);
        connect(again, &QPushButton::clicked, this, [this] { reconnect(); });
        buttons->addWidget(scan, 1);
        buttons->addWidget(again, 1);
    }
    v->addLayout(buttons);
    layout_->addWidget(content_);
    // A child added to a parent already on screen stays hidden until it is shown explicitly.
    content_->show();
    // A popup has no outer layout to fit it to the new content; inline, the surrounding layout
    // does that.
    if (!inline_ && isWindow())
        adjustSize();
}

// Hidden labels are skipped by their own flag, so the result is the same whether or not the
// popover is on screen. Content replaced by a rebuild isn't searched.
QStringList DMXStatusPopover::visibleTexts() const {
    QStringList texts;
    if (!content_)
        return texts;
    for (auto* label : content_->findChildren<QLabel*>())
        if (!label->isHidden())
            texts << label->text();
    return texts;
}

// Returns the first button whose text or object name matches, or null. "Scan Devices" is found
// even while the button reads "Scanning…".
QPushButton* DMXStatusPopover::button(const QString& text) const {
    if (!content_)
        return nullptr;
    for (auto* b : content_->findChildren<QPushButton*>())
        if (b->text() == text || b->objectName() == text)
            return b;
    return nullptr;
}

// Searches in two steps, row first, and gives null when no SIUDI row is shown.
QWidget* DMXStatusPopover::siudiConnectButton() const {
    auto* row = content_ ? content_->findChild<QWidget*>(QStringLiteral("siudi")) : nullptr;
    return row ? row->findChild<QWidget*>(QStringLiteral("connect")) : nullptr;
}

std::vector<QWidget*> DMXStatusPopover::portConnectButtons() const {
    std::vector<QWidget*> out;
    if (!content_)
        return out;
    // The rows are direct children of `content_`, and their order is that of `availablePorts_`.
    for (auto* row : content_->findChildren<QWidget*>(QStringLiteral("port"), Qt::FindDirectChildrenOnly))
        out.push_back(row->findChild<QWidget*>(QStringLiteral("connect")));
    return out;
}

// Null unless the serial interface's details are shown, since the picker is built only with them.
SegmentedControl* DMXStatusPopover::protocolPicker() const {
    return content_ ? content_->findChild<SegmentedControl*>(QStringLiteral("protocol")) : nullptr;
}

// Always 0 when inline. The popup has 2 while connected and 3 while disconnected, the extra one
// standing above the device list.
int DMXStatusPopover::separatorCount() const {
    return content_ ? int(content_->findChildren<Divider*>(QStringLiteral("separator")).size()) : 0;
}

}  // namespace velumbra
