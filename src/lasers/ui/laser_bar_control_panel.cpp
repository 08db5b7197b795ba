/*
 * Shows the controls of one laser bar in the inspector and keeps them in step with the DMX engine.
 * Live bytes are read into a shared snapshot; the store serves them to the card, and the
 * snapshot's change signal recolours the header. The motor reset runs as a chain of timed steps
 * that hold what they need themselves, so closing the panel does not cut it short. Teardown has a
 * fixed order, container, then store, then snapshot, because each uses the next. The block at the
 * end registers the panel and the laser cards with their factories.
 */
#include "lasers/ui/laser_bar_control_panel.h"

#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "dmx/engine/live_dmx_snapshot.h"
#include "fixtures/ui/fixture_control_store.h"
#include "fixtures/ui/inspector/dmx_channel_accessor.h"
#include "fixtures/ui/inspector_card.h"
#include "fixtures/ui/fixture_control_cards.h"
#include "lasers/ui/laser_bar_card.h"
#include "lasers/ui/laser_card.h"
#include "state/app_state.h"
#include "ui/icons.h"
#include "ui/staggered_appear_modifier.h"
#include "ui/system_colors.h"
#include "ui/theme.h"
#include "ui/themed_label.h"
#include "ui/view_factories.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace velumbra {

namespace {

// Passed to the scheduler as the wait between the first sync and the cards' entrance.
constexpr double kLaserBarRevealDelay = 0.1;

// "Reset Motors": a white symbol and text on an orange, full-width rounded button.
class LaserResetButton : public QAbstractButton {
public:
    explicit LaserResetButton(QWidget* parent) : QAbstractButton(parent) {
        setText(QStringLiteral("Reset Motors"));
        setFont(themeFont(FontToken::body));
        setCursor(Qt::PointingHandCursor);
        // A click must not take the keyboard focus from the control that has it.
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // The width is only a hint, since the size policy stretches the button across the card. The
    // height leaves 8 pixels above and below the text.
    QSize sizeHint() const override { return {200, QFontMetrics(font()).height() + 16}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(shape, isDown() ? SystemColor::orange().darker(115) : SystemColor::orange());
        const QFontMetrics metrics(font());
        const int textWidth = metrics.horizontalAdvance(text());
        // Symbol (14), gap (8) and text are centred as one group. In a button 300 wide with a text
        // of 100, the total is 122, the symbol starts at 89 and the text at 89 + 22 = 111.
        const int total = 14 + 8 + textWidth;
        const int left = (width() - total) / 2;
        Icons::paint(painter, QStringLiteral("arrow.counterclockwise"), QRectF(left, (height() - 14) / 2.0, 14, 14),
                     Qt::white);
        painter.setPen(Qt::white);
        painter.drawText(QRect(left + 22, 0, textWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
};

}  // namespace

// Refreshes the snapshot first and lays the colour bytes over the result. In the opposite order
// the refresh could discard them.
void syncLaserBarSnapshot(AppState& state, PatchedFixture& fixture, const FixtureProfile& profile,
                          LiveDMXSnapshot& snapshot) {
    snapshot.refresh({&fixture}, &profile, state.dmxApplicationContext());
    // This is a copy, so the colour bytes are added aside and published in one step below.
    auto channels = snapshot.channels();
    const DMXEngine& engine = state.dmxStateManager().dmxEngine();
    bool filled = false;
    // A colour the profile cannot resolve to an offset is skipped and its key is left as the
    // refresh had it.
    for (const char* key : {kLaserRedKey, kLaserGreenKey, kLaserBlueKey})
        if (const auto offset = resolveControlChannelOffset(key, profile)) {
            channels[key] = engine.getChannel(int(fixture.dmxAddress() + *offset), int(fixture.universeIndex()));
            filled = true;
        }
    // Without a resolved colour the copy equals what the snapshot already holds, so publishing it
    // again is left out.
    if (filled)
        snapshot.setChannels(std::move(channels));
}

// Builds from the inside out: the store over the snapshot, the header, the cards, and finally the
// container that frames them. The staggered cards are created in their hidden state and collected
// in reveals_ for revealSoon.
LaserBarControlPanel::LaserBarControlPanel(AppState& state, PatchedFixturePtr fixture, FixtureProfile profile,
                                           const InspectorPanelRegistry& registry, QWidget* parent)
    : InspectorTypePanel(parent), state_(state), fixture_(std::move(fixture)), profile_(std::move(profile)),
      snapshot_(std::make_shared<LiveDMXSnapshot>()) {
    store_ = new LiveFixtureControlStore(state_, {fixture_}, profile_, *snapshot_, this);
    header_ = new ControlPanelHeader(state_, fixture_, profile_, QStringLiteral("laser.burst"),
                                     themeColor(ColorToken::textTertiary), false, headerBadges(profile_));
    auto* controls = new QWidget;
    auto* column = new QVBoxLayout(controls);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    card_ = new LaserBarCard(*store_, LaserBarTiltMode::individual, controls);
    column->addWidget(card_);
    reveals_.push_back(staggeredAppear(card_, 2, false));
    // A profile without a mode channel gets no "Utilities" card, and reset_ and utilities_ stay
    // null, so callers of their accessors must check.
    if (const auto mode = modeChannel(profile_)) {
        auto* body = new QWidget;
        auto* content = new QVBoxLayout(body);
        content->setContentsMargins(0, 0, 0, 0);
        content->setSpacing(InspectorCard::kSpacing);
        reset_ = new LaserResetButton(body);
        connect(reset_, &QAbstractButton::clicked, this, &LaserBarControlPanel::resetMotors);
        content->addWidget(reset_);
        content->addWidget(new ThemedLabel(QStringLiteral("Sends reset command (hold for 5 seconds)"),
                                           FontToken::caption, ColorToken::textTertiary, body));
        utilities_ = new InspectorCard(QStringLiteral("Utilities"), QStringLiteral("exclamationmark.triangle.fill"),
                                       SystemColor::yellow(), body, controls);
        column->addWidget(utilities_);
        reveals_.push_back(staggeredAppear(utilities_, 3, false));
    }
    // The callback reads the live values before it schedules the reveal, so the cards do not
    // appear with outdated values.
    container_ = new ControlPanelContainer(
        state_, fixture_, profile_, viewState_,
        [this] {
            syncFromDMX();
            revealSoon();
        },
        header_, controls, registry, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(container_);
    // The snapshot can outlive the panel through a running reset. Qt drops this connection when
    // the panel is destroyed, so a late change does not reach a dead header.
    connect(snapshot_.get(), &LiveDMXSnapshot::channelsChanged, this, &LaserBarControlPanel::updateHeader);
}

// The explicit deletes are needed because C++ destroys the members before the QObject base deletes
// its children. Left to the base, the store would outlive this panel's hold on the snapshot it
// refers to.
LaserBarControlPanel::~LaserBarControlPanel() {
    // The cards hold the store; the store reads the snapshot.
    delete container_;
    delete store_;
}

void LaserBarControlPanel::setEffectiveProfile(const FixtureProfile& profile) {
    container_->setProfile(profile);
}

// A profile without a head list counts as one head and reads "1-Head".
std::vector<ControlPanelHeader::Badge> LaserBarControlPanel::headerBadges(const FixtureProfile& profile) {
    const std::size_t heads = profile.heads ? profile.heads->size() : 1;
    return {{QString::number(heads) + QStringLiteral("-Head"), SystemColor::orange()},
            {QStringLiteral("RGB"), themeColor(ColorToken::accentSecondary)}};
}

// Light needs an open dimmer and at least one colour above 0. A key missing from the map counts as
// 0, so red 255 with no dimmer entry is still inactive.
bool LaserBarControlPanel::isLaserActive(const std::map<std::string, std::uint8_t>& channels) {
    const auto dimmer = channels.find("dimmer");
    if (dimmer == channels.end() || dimmer->second == 0)
        return false;
    for (const char* key : {kLaserRedKey, kLaserGreenKey, kLaserBlueKey})
        if (const auto value = channels.find(key); value != channels.end() && value->second > 0)
            return true;
    return false;
}

// Scales the bytes to the 0 to 1 range QColor expects; a missing colour counts as 0. The dimmer
// has no part in it, so red 255 at a dimmer of 10 still gives full red.
QColor LaserBarControlPanel::liveColor(const std::map<std::string, std::uint8_t>& channels) {
    const auto byte = [&](const char* key) {
        const auto found = channels.find(key);
        return found == channels.end() ? 0.0 : found->second / 255.0;
    };
    return QColor::fromRgbF(byte(kLaserRedKey), byte(kLaserGreenKey), byte(kLaserBlueKey), 1.0);
}

// The first mode channel in profile order wins. An empty result both hides the "Utilities" card
// and makes resetMotors do nothing.
std::optional<ChannelDefinition> LaserBarControlPanel::modeChannel(const FixtureProfile& profile) {
    for (const auto& channel : profile.channels())
        if (channel.type == ChannelType::mode)
            return channel;
    return std::nullopt;
}

// The explicit header update covers the case where the sync changes nothing and no signal arrives.
void LaserBarControlPanel::syncFromDMX() {
    syncLaserBarSnapshot(state_, *fixture_, profile_, *snapshot_);
    updateHeader();
}

// While inactive the header takes the neutral text colour, because the stored colour may be black
// or one the closed dimmer keeps dark.
void LaserBarControlPanel::updateHeader() {
    const bool active = isLaserActive(snapshot_->channels());
    header_->setAccentColor(active ? liveColor(snapshot_->channels()) : themeColor(ColorToken::textTertiary));
    header_->setActive(active);
}

// Runs at most once for each panel: revealScheduled_ is never cleared, so repeated syncs before
// the cards appear do not queue further reveals.
void LaserBarControlPanel::revealSoon() {
    if (viewState_.hasAppeared || revealScheduled_)
        return;
    revealScheduled_ = true;
    QPointer<LaserBarControlPanel> self = this;
    state_.scheduler()->schedule(kLaserBarRevealDelay, this, [self] {
        if (!self)
            return;
        for (auto* reveal : self->reveals_)
            reveal->setVisibleState(true);
    });
}

// Each step captures the fixture weakly, the profile by value and the snapshot as a shared owner.
// The application state is a plain pointer and must outlive the pending steps.
void LaserBarControlPanel::resetMotors() {
    const auto mode = modeChannel(profile_);
    if (!mode)
        return;
    // The steps hold their own values and run on the fixture's lifetime, not the panel's. The
    // whole pulse waits for a relaunch's look, so its 255 is held its time on the stage.
    QPointer<PatchedFixture> fixture = fixture_.get();
    AppState* state = &state_;
    const FixtureProfile profile = profile_;
    const std::shared_ptr<LiveDMXSnapshot> snapshot = snapshot_;
    const std::int64_t offset = mode->index;
    state_.whenStageIsBack([fixture, state, profile, snapshot, offset] {
        if (!fixture)
            return;
        // The mode channel's index is added to the fixture's address: address 101 with index 12
        // writes channel 113 in the fixture's universe.
        state->dmxStateManager().dmxEngine().setChannel(int(fixture->dmxAddress() + offset), 255,
                                                        int(fixture->universeIndex()));
        // The hold is counted from the moment the 255 was written, because this step is scheduled
        // inside the first one and not beside it.
        state->scheduler()->schedule(kResetHoldSeconds, fixture.data(), [fixture, state, profile, snapshot, offset] {
            if (!fixture)
                return;
            state->dmxStateManager().dmxEngine().setChannel(int(fixture->dmxAddress() + offset), 0,
                                                            int(fixture->universeIndex()));
            // The values are read back after a further pause, so the snapshot shows the 0 that
            // ended the pulse. If the panel has closed, only the shared snapshot is updated.
            state->scheduler()->schedule(kResetRereadSeconds, fixture.data(), [fixture, state, profile, snapshot] {
                if (fixture)
                    syncLaserBarSnapshot(*state, *fixture, profile, *snapshot);
            });
        });
    });
}

}  // namespace velumbra

// The macro stands outside the namespace, hence the using directive inside the lambda. The widgets
// are created later, on each factory call, and belong to the parent passed in.
VELUMBRA_REGISTER_VIEWS([](velumbra::ViewFactories&) {
    using namespace velumbra;
    InspectorPanelRegistry::shared().registerPanel(
        InspectorPanelKind::laserBar,
        [](AppState& state, PatchedFixturePtr fixture, FixtureProfile profile, QWidget* parent) -> InspectorTypePanel* {
            return new LaserBarControlPanel(state, std::move(fixture), std::move(profile),
                                            InspectorPanelRegistry::shared(), parent);
        });
    FixtureControlCards::setLaserCardFactory(FixtureControlCards::LaserCardKind::laser,
                                             [](FixtureControlStore& store, QWidget* parent) -> QWidget* {
                                                 return new LaserCard(store, parent);
                                             });
    FixtureControlCards::setLaserCardFactory(FixtureControlCards::LaserCardKind::laserBar,
                                             [](FixtureControlStore& store, QWidget* parent) -> QWidget* {
                                                 return new LaserBarCard(store, LaserBarTiltMode::individual, parent);
                                             });
});
