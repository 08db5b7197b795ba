/*
 * Shows one row for each of three beat sources (DJ Link, microphone and tap tempo) and a choice of
 * how the beat advances the active scene. Clicks go out as requests to the state, the engines or
 * the playback coordinator. What the rows show comes back through refresh(), which change signals
 * trigger and which reads the sources afresh instead of keeping a copy here. Static helpers turn
 * those readings into detail text, a severity and a segment index. refresh() uses nearly all the
 * widgets, so the constructor first calls it once they exist.
 */
#include "inputs/ui/beat_sources_panel.h"

#include "ui/icons.h"
#include "ui/segmented_control.h"
#include "ui/switch_toggle.h"
#include "ui/theme.h"
#include "ui/themed_label.h"
#include "inputs/microphone_bpm_engine.h"
#include "inputs/pro_dj_link_engine.h"
#include "inputs/tap_tempo_engine.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "state/app_state.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <fmt/format.h>

namespace velumbra {

namespace {

QString beatPanelText(const std::string& text) { return QString::fromStdString(text); }

// Idle leaves the switch and shares the final return, so a value outside the enumerators still
// gets a colour. With no default label, compilers that check enum switches can point out a
// severity added later.
ColorToken beatPanelColor(BeatSourcesPanel::Severity severity) {
    switch (severity) {
    case BeatSourcesPanel::Severity::healthy:
        return ColorToken::success;
    case BeatSourcesPanel::Severity::degraded:
        return ColorToken::warning;
    case BeatSourcesPanel::Severity::idle:
        break;
    }
    return ColorToken::textTertiary;
}

// The row's icon: the symbol on a 28-point circle of its colour at 15 %.
QPixmap beatPanelIcon(const QString& symbol, const QColor& color, qreal ratio) {
    // Sized in device pixels, then tagged with the ratio so that the drawing below works in
    // points: at ratio 2 this is 56 by 56 pixels, still addressed as 28 by 28.
    QPixmap pixmap(QSize(28, 28) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's contents are undefined; without this fill the corners outside the circle
    // could show garbage.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The fade goes on a copy, since the symbol is drawn with `color` at its own opacity.
    QColor fill = color;
    fill.setAlphaF(0.15);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(0, 0, 28, 28));
    // Centres the 12-point symbol: 8 + 12 + 8 = 28.
    painter.drawPixmap(QPointF(8, 8), Icons::pixmap(symbol, 12, color, ratio));
    return pixmap;
}

QLabel* beatPanelLabel(const QString& text, FontToken font, ColorToken color, QWidget* parent) {
    // Keeps its colour across appearance changes.
    return new ThemedLabel(text, font, color, parent);
}

// A row: icon, label over detail, and the trailing control when there is one.
QHBoxLayout* beatPanelRow(QLabel*& icon, const QString& title, QLabel*& detail, QWidget* parent) {
    // Has no parent yet; the caller's column->addLayout() takes it over. The labels belong to
    // `parent` from the start.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);
    // `icon` and `detail` refer to the caller's pointers, so this sets the panel's members. Both
    // labels stay blank until refresh() fills them.
    icon = new QLabel(parent);
    icon->setFixedSize(28, 28);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(beatPanelLabel(title, FontToken::body, ColorToken::textPrimary, parent));
    detail = beatPanelLabel(QString(), FontToken::caption, ColorToken::textSecondary, parent);
    detail->setWordWrap(true);
    texts->addWidget(detail);
    // The stretch gives the spare width to the texts, which pushes a control appended by the
    // caller to the right edge.
    row->addLayout(texts, 1);
    return row;
}

QWidget* beatPanelDivider(QWidget* parent) {
    return new Divider(parent);
}

}  // namespace

BeatSourcesPanel::RowState BeatSourcesPanel::djLinkRow(bool listening, int deviceCount, std::optional<double> bpm) {
    // The order of the tests decides: a source that is off reads idle whatever count or tempo it
    // still reports, and a tempo with no device, such as (true, 0, 128.0), still reads as
    // scanning.
    if (!listening)
        return {QStringLiteral("Tap to scan for CDJs and DJM mixers."), Severity::idle};
    if (deviceCount == 0)
        return {QStringLiteral("Scanning\u2026"), Severity::degraded};
    // Finding a device is enough for healthy, even before a tempo is known.
    if (!bpm)
        return {beatPanelText(fmt::format("{} device(s)", deviceCount)), Severity::healthy};
    return {beatPanelText(fmt::format("{} device \u00B7 {:.1f} BPM", deviceCount, *bpm)), Severity::healthy};
}

BeatSourcesPanel::RowState BeatSourcesPanel::microphoneRow(bool listening, std::optional<double> bpm,
                                                           double confidence, bool permissionGranted) {
    if (listening && !bpm)
        return {QStringLiteral("Listening\u2026"), Severity::degraded};
    // `bpm` holds a value here, as the test above returned for an empty one. Confidence is a
    // fraction: 124.26 and 0.874 give 124.3 BPM and 87%.
    if (listening)
        return {beatPanelText(fmt::format("{:.1f} BPM \u00B7 {:.0f}% conf.", *bpm, confidence * 100)),
                Severity::healthy};
    return {permissionGranted ? QStringLiteral("Tap to detect BPM from ambient music.")
                              : QStringLiteral("Microphone access required."),
            Severity::idle};
}

QString BeatSourcesPanel::tapTempoDetail(std::optional<double> bpm) {
    return bpm ? beatPanelText(fmt::format("{:.1f} BPM", *bpm)) : QStringLiteral("Tap the button on the beat to set tempo.");
}

// The indexes follow the order of the labels given to the SegmentedControl, and chooseAdvance()
// maps them back. Change all three together.
int BeatSourcesPanel::advanceSegment(const std::optional<BeatSyncMode>& mode) {
    if (!mode)
        return 0;
    if (std::holds_alternative<beat_sync::EveryBeat>(*mode))
        return 1;
    if (std::holds_alternative<beat_sync::EveryBar>(*mode))
        return 2;
    // A mode with no segment of its own would show as Off.
    return 0;
}

BeatSourcesPanel::BeatSourcesPanel(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("beatSources"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // DJ Link: the switch goes through the state, which starts the listener on a later turn.
    auto* dj = beatPanelRow(djIcon_, QStringLiteral("DJ Link"), djDetail_, this);
    djLinkSwitch_ = new SwitchToggle(false, this);
    connect(djLinkSwitch_, &SwitchToggle::switchRequested, this, [this](bool on) { state_.setProDJLinkEnabled(on); });
    dj->addWidget(djLinkSwitch_, 0, Qt::AlignTop);
    column->addLayout(dj);
    column->addWidget(beatPanelDivider(this));

    auto* mic = beatPanelRow(micIcon_, QStringLiteral("Mic BPM"), micDetail_, this);
    micSwitch_ = new SwitchToggle(false, this);
    connect(micSwitch_, &SwitchToggle::switchRequested, this, [this](bool on) {
        if (on)
            state_.microphoneBPMEngine().start();
        else
            state_.microphoneBPMEngine().stop();
    });
    mic->addWidget(micSwitch_, 0, Qt::AlignTop);
    column->addLayout(mic);
    grant_ = new QPushButton(QStringLiteral("Grant Microphone Access"), this);
    grant_->setFlat(true);
    grant_->setFont(themeFont(FontToken::caption));
    grant_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0 12px 8px 12px; text-align: right; }")
                              .arg(themeColor(ColorToken::accent).name()));
    // The answer may come after the panel is gone, which the QPointer detects. The queued call
    // starts the engine from the event loop, not inside the permission callback, and is dropped if
    // the panel dies first. A refusal starts nothing.
    connect(grant_, &QPushButton::clicked, this, [this] {
        QPointer<BeatSourcesPanel> self(this);
        state_.microphoneBPMEngine().requestPermission([self](bool granted) {
            if (self && granted)
                QMetaObject::invokeMethod(
                    self, [self] { self->state_.microphoneBPMEngine().start(); }, Qt::QueuedConnection);
        });
    });
    column->addWidget(grant_);
    column->addWidget(beatPanelDivider(this));

    // Tap tempo: header line, the Tap button and the beat-follow choice.
    auto* tapHeader = beatPanelRow(tapIcon_, QStringLiteral("Tap Tempo"), tapDetail_, this);
    // Drops the row's usual bottom margin, because the button row below brings its own 8 points on
    // top; the gap would otherwise be 16.
    tapHeader->setContentsMargins(12, 8, 12, 0);
    stop_ = new QToolButton(this);
    stop_->setAutoRaise(true);
    stop_->setIcon(QIcon(Icons::pixmap(QStringLiteral("stop.fill"), 12, themeColor(ColorToken::danger))));
    stop_->setToolTip(QStringLiteral("Stop tap tempo"));
    connect(stop_, &QToolButton::clicked, this, [this] { state_.tapTempoEngine().stop(); });
    tapHeader->addWidget(stop_, 0, Qt::AlignTop);
    column->addLayout(tapHeader);
    auto* tapRow = new QHBoxLayout;
    tapRow->setContentsMargins(12, 8, 12, 0);
    tap_ = new QPushButton(QStringLiteral("Tap"), this);
    tap_->setFont(themeFont(FontToken::body));
    tap_->setMinimumHeight(28);
    tap_->setToolTip(QStringLiteral("Tap repeatedly on the beat to set the tempo"));
    // From a stopped engine one click changes nothing visible. A second within 2 s sets the tempo:
    // 0.5 s apart gives 120 BPM.
    connect(tap_, &QPushButton::clicked, this, [this] { state_.tapTempoEngine().tap(); });
    tapRow->addWidget(tap_);
    column->addLayout(tapRow);
    auto* follow = new QHBoxLayout;
    follow->setContentsMargins(12, 8, 12, 8);
    follow->setSpacing(8);
    follow->addWidget(beatPanelLabel(QStringLiteral("Advance scene:"), FontToken::caption, ColorToken::textSecondary, this));
    advance_ = new SegmentedControl({QStringLiteral("Off"), QStringLiteral("Beat"), QStringLiteral("Bar")}, this);
    advance_->setToolTip(QStringLiteral("Advance the active scene's steps on each beat / bar of the active tempo"));
    connect(advance_, &SegmentedControl::segmentRequested, this, &BeatSourcesPanel::chooseAdvance);
    follow->addWidget(advance_, 1);
    column->addLayout(follow);
    column->addWidget(beatPanelDivider(this));

    // Every signal leads to the same full refresh, so their order and repeats don't matter. No DJ
    // Link engine signal is connected here; that row is brought up to date when one of these
    // fires.
    connect(&state_, &AppState::changed, this, &BeatSourcesPanel::refresh);
    connect(&state_.tapTempoEngine(), &TapTempoEngine::currentBPMChanged, this, &BeatSourcesPanel::refresh);
    connect(&state_.tapTempoEngine(), &TapTempoEngine::isRunningChanged, this, &BeatSourcesPanel::refresh);
    connect(&state_.microphoneBPMEngine(), &MicrophoneBPMEngine::confidenceChanged, this, &BeatSourcesPanel::refresh);
    connect(&state_.microphoneBPMEngine(), &MicrophoneBPMEngine::permissionGrantedChanged, this,
            &BeatSourcesPanel::refresh);
    connect(&state_.sceneConfigPlayback(), &SceneConfigPlaybackCoordinator::beatSyncModeChanged, this,
            &BeatSourcesPanel::refresh);
    // The row icons are pixmaps with the theme's colours painted in, so a new appearance needs
    // them drawn again.
    connect(&Theme::shared(), &Theme::appearanceChanged, this, &BeatSourcesPanel::refresh);
    // The signals report only later changes; this call fills in the state at opening.
    refresh();
}

QString BeatSourcesPanel::djLinkDetail() const { return djDetail_->text(); }
QString BeatSourcesPanel::microphoneDetail() const { return micDetail_->text(); }
QString BeatSourcesPanel::tapDetail() const { return tapDetail_->text(); }

// Leaves the control alone: the coordinator's beatSyncModeChanged leads to refresh(), which sets
// the segment. An index other than 1 or 2 switches the sync off.
void BeatSourcesPanel::chooseAdvance(int segment) {
    auto& playback = state_.sceneConfigPlayback();
    if (segment == 1)
        playback.enableBeatSync(beat_sync::EveryBeat{});
    else if (segment == 2)
        playback.enableBeatSync(beat_sync::EveryBar{});
    else
        playback.disableBeatSync();
}

void BeatSourcesPanel::refresh() {
    const qreal ratio = devicePixelRatioF();
    const ProDJLinkEngine& dj = state_.proDJLinkEngine();
    const RowState djRow = djLinkRow(dj.isListening(), int(dj.discoveredDevices().size()), dj.currentBPM());
    djDetail_->setText(djRow.detail);
    djIcon_->setPixmap(beatPanelIcon(QStringLiteral("music.note"), themeColor(beatPanelColor(djRow.severity)), ratio));
    djLinkSwitch_->setOn(dj.isListening());

    const MicrophoneBPMEngine& mic = state_.microphoneBPMEngine();
    const RowState micRow = microphoneRow(mic.isListening(), mic.currentBPM(), mic.confidence(), mic.permissionGranted());
    micDetail_->setText(micRow.detail);
    micIcon_->setPixmap(beatPanelIcon(QStringLiteral("mic.fill"), themeColor(beatPanelColor(micRow.severity)), ratio));
    micSwitch_->setOn(mic.isListening());
    // Offered only while access is missing and the engine is not listening, so a running
    // microphone hides it whatever the permission flag says.
    grant_->setVisible(!mic.permissionGranted() && !mic.isListening());

    const TapTempoEngine& tapEngine = state_.tapTempoEngine();
    tapDetail_->setText(tapTempoDetail(tapEngine.currentBPM()));
    tapIcon_->setPixmap(beatPanelIcon(QStringLiteral("hand.tap.fill"),
                                      themeColor(tapEngine.isRunning() ? ColorToken::success : ColorToken::textTertiary),
                                      ratio));
    stop_->setVisible(tapEngine.isRunning());
    // Read from the coordinator, so a mode set outside this panel moves the segment too.
    advance_->setCurrentIndex(advanceSegment(state_.sceneConfigPlayback().beatSyncMode()));
}

}  // namespace velumbra
