#pragma once
// The state of the two USB DMX interfaces (USB serial widget, SIUDI10A), with a scan of the
// devices present and Connect, Disconnect and Reconnect. Shown as a popup of its own, or
// inline inside another panel (no background, no separator lines).

#include "dmx/output/serial_port_catalog.h"
#include "platform/delayed_task_scheduler.h"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QPushButton;
class QVBoxLayout;

namespace velumbra {

class SegmentedControl;
class SIUDIInterface;
class USBDMXInterface;

class DMXStatusPopover : public QWidget {
    Q_OBJECT
public:
    static constexpr int kScanDelayMs = 300;
    static constexpr int kReconnectScanDelayMs = 500;

    DMXStatusPopover(USBDMXInterface& dmxInterface, SIUDIInterface& siudiInterface, std::function<void()> onReconnect,
                     bool isInline, QWidget* parent = nullptr,
                     std::shared_ptr<DelayedTaskScheduler> scheduler = DelayedTaskScheduler::mainThread());
    ~DMXStatusPopover() override;

    // Shown: starts a scan; hidden: stops it.
    void startScan();
    void stopScan();
    void reconnect();

    bool isScanning() const { return isScanning_; }
    const std::vector<SerialPortDescription>& availablePorts() const { return availablePorts_; }
    bool isInline() const { return inline_; }

    // The CH340 driver page of the chip's vendor.
    static QUrl driverDownloadUrl();

    // What is drawn now (tests): texts of every label, and the named controls.
    QStringList visibleTexts() const;
    QPushButton* button(const QString& text) const;
    // The Connect buttons: of the SIUDI row, of each port row in order.
    QWidget* siudiConnectButton() const;
    std::vector<QWidget*> portConnectButtons() const;
    SegmentedControl* protocolPicker() const;
    int separatorCount() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void scanNow();

    USBDMXInterface& dmx_;
    SIUDIInterface& siudi_;
    std::function<void()> onReconnect_;
    bool inline_;

    std::vector<SerialPortDescription> availablePorts_;
    bool isScanning_ = false;
    void scheduleScan(int delayMs, bool delayed);
    void cancelScan();

    std::shared_ptr<DelayedTaskScheduler> scheduler_;
    // The pending scan, or the delayed scan of Reconnect: at most one at a time.
    DelayedTaskScheduler::TaskId pendingScan_ = 0;
    bool delayedScan_ = false;

    QVBoxLayout* layout_;
    QWidget* content_ = nullptr;
};

}  // namespace velumbra
