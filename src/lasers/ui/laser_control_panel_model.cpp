/*
 * Keeps the state behind one laser fixture's control panel and carries it both ways between the
 * controls and DMX. The LaserPanelRules functions look only at the profile and the head mode to
 * decide which channels and sections a panel has. syncFromDMX reads the stage into v_ and emits
 * changed(). A setter stores its value in v_ first and then calls an apply method, which queues
 * the write through onStage, so the order matters: queued writes read v_ when they run. While
 * writes wait, syncFromDMX leaves v_ alone, and retire() keeps the model alive until they are
 * done.
 */
#include "lasers/ui/laser_control_panel_model.h"

#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "fixtures/library/fixture_manager.h"
#include "fixtures/ui/channel_controls_card.h"
#include "lasers/laser_controller.h"
#include "lasers/laser_effects_engine.h"
#include "lasers/laser_service.h"
#include "lasers/ui/laser_card.h"
#include "lasers/ui/laser_view_support.h"
#include "state/app_state.h"
#include "ui/system_colors.h"
#include "ui/theme.h"

#include <QPointer>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace velumbra {

namespace {

// Takes the text by value so the caller's name stays as it was. The lambda takes unsigned char
// because std::tolower is undefined for negative values, which a plain char can hold for bytes
// above 127.
std::string panelLowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// For values already on the 0 to 255 scale, such as the colours in v_. Fractions from 0 to 1 go
// through laserFractionByte instead.
std::uint8_t panelByte(double value) {
    return laserRawByte(value);
}

}  // namespace

namespace LaserPanelRules {

// Picks the first channel in profile order that has the type and whose name contains the word
// anywhere. Only the channel's name is lowered, so the word must be given in lower case: "master"
// finds "Master Red", but "Master" would find nothing.
std::optional<ChannelDefinition> namedChannel(const FixtureProfile& profile, ChannelType type, std::string_view word) {
    for (const auto& channel : profile.channels())
        if (channel.type == type && panelLowered(channel.name).find(word) != std::string::npos)
            return channel;
    return std::nullopt;
}

// Compares the semantic name exactly, case included, unlike the loose match in namedChannel.
// Channels without a semantic name are passed over.
std::optional<ChannelDefinition> semanticChannel(const FixtureProfile& profile, std::string_view semanticName) {
    for (const auto& channel : profile.channels())
        if (channel.semanticName && *channel.semanticName == semanticName)
            return channel;
    return std::nullopt;
}

// Profile order decides when several channels share a type, so a second pattern channel is not
// seen through this lookup.
std::optional<ChannelDefinition> firstOfType(const FixtureProfile& profile, ChannelType type) {
    for (const auto& channel : profile.channels())
        if (channel.type == type)
            return channel;
    return std::nullopt;
}

// The type has to be custom as well: a channel of another type with "reset" in its name does not
// count, and resetNow then sends nothing.
std::optional<ChannelDefinition> resetChannel(const FixtureProfile& profile) {
    return namedChannel(profile, ChannelType::custom, "reset");
}

// A profile that lists exactly one head is treated as a single laser, the same as one that lists
// none. Code guarded by this check may dereference profile.heads.
bool hasSeveralHeads(const FixtureProfile& profile) {
    return profile.heads && profile.heads->size() > 1;
}

// The head badge comes first and is left out for single lasers. A profile with four heads and a
// blue channel gives "4-Head" and "RGB"; one with neither gives just "RG".
std::vector<std::pair<QString, QColor>> headerBadges(const FixtureProfile& profile) {
    std::vector<std::pair<QString, QColor>> badges;
    if (hasSeveralHeads(profile))
        badges.emplace_back(QString::number(profile.heads->size()) + QStringLiteral("-Head"), SystemColor::orange());
    if (profile.hasChannel(ChannelType::laserBlue) || profile.hasChannel(ChannelType::blue))
        badges.emplace_back(QStringLiteral("RGB"), themeColor(ColorToken::accentSecondary));
    else
        badges.emplace_back(QStringLiteral("RG"), themeColor(ColorToken::accent));
    return badges;
}

// Needs two layers of red: a channel named "master" for the whole fixture and a red channel in the
// head itself. The first head stands for the others, and the empty check must come before front().
bool hasMasterRGBDimming(const FixtureProfile& profile) {
    return namedChannel(profile, ChannelType::laserRed, "master") && profile.heads && !profile.heads->empty()
           && profile.heads->front().channelIndex(ChannelType::laserRed).has_value();
}

// Both axes are required; with just one of them the profile does not get the pair, and the plain
// size channel stays on the laser card.
bool hasSizeHV(const FixtureProfile& profile) {
    return semanticChannel(profile, "horizontalSize") && semanticChannel(profile, "verticalSize");
}

bool hasBuiltInEffects(const FixtureProfile& profile) {
    return namedChannel(profile, ChannelType::laserPattern, "self")
           || namedChannel(profile, ChannelType::laserPattern, "effect");
}

// Only the first pattern channel is examined, and it must describe at least one value range.
bool hasEffectsCard(const FixtureProfile& profile) {
    const auto pattern = firstOfType(profile, ChannelType::laserPattern);
    return pattern && pattern->valueRanges && !pattern->valueRanges->empty();
}

// Head tilt belongs to one chosen head, so it is offered in individual mode alone. The check for
// several heads also guards the dereference of profile.heads below.
bool hasHeadTilt(const FixtureProfile& profile, LaserHeadControlMode mode) {
    if (mode != LaserHeadControlMode::individual || !hasSeveralHeads(profile))
        return false;
    return std::any_of(profile.heads->begin(), profile.heads->end(),
                       [](const HeadConfiguration& head) { return head.channelIndex(ChannelType::tilt).has_value(); });
}

// The answer depends on the mode too: a bar with tilt in its heads but no pan and no master tilt
// gains this card when it switches to individual control and loses it on the way back.
bool hasPanTiltCard(const FixtureProfile& profile, LaserHeadControlMode mode) {
    return profile.hasChannel(ChannelType::pan) || namedChannel(profile, ChannelType::tilt, "master")
           || hasHeadTilt(profile, mode);
}

// Types that already have a place on the panel. sectionTitles subtracts them to find what is left
// for Extra Controls, so a type added here disappears from that card and needs a control
// elsewhere.
const std::vector<ChannelType>& dedicatedChannelTypes() {
    using T = ChannelType;
    static const std::vector<ChannelType> types{
        T::dimmer,          T::laserPattern,       T::laserRed,        T::laserGreen,         T::laserBlue,
        T::strobe,          T::laserRotation,      T::laserRotationFine, T::laserSize,        T::laserSizeFine,
        T::laserXPosition,  T::laserXPositionFine, T::laserYPosition,  T::laserYPositionFine, T::laserScanSpeed,
        T::laserBlanking,   T::laserBlankShift,    T::safetyZone,      T::safetyZoneIntensity, T::laserColorEffect,
        T::laserColorSpeed, T::mode,               T::speed,           T::pan,                T::panFine,
        T::tilt,            T::tiltFine};
    return types;
}

// These channels are matched by semantic name, so they leave Extra Controls whatever their type
// is. The names are the ones hasSizeHV looks for.
const std::set<std::string>& dedicatedSemanticNames() {
    static const std::set<std::string> names{"horizontalSize", "verticalSize"};
    return names;
}

const std::vector<std::string>& quickEffectIds() {
    static const std::vector<std::string> ids{"beam-sweep", "tunnel-pulse", "rainbow-beams", "color-chase",
                                              "slow-wave"};
    return ids;
}

// Returns a copy, and default settings when the fixture has none or when its payload belongs to
// another kind of fixture. Callers therefore need no check for missing settings.
LaserSettings laserSettings(const PatchedFixture& fixture) {
    if (const auto settings = fixture.settings())
        if (const auto* laser = std::get_if<LaserSettings>(&settings->payload()))
            return *laser;
    return LaserSettings{};
}

// Titles are added in a fixed order, and the monitor, "Laser" and "Safety" are there for every
// profile. A single laser with just dimmer, red, green and a pattern channel without ranges, whose
// name holds neither "self" nor "effect", yields those three alone.
QStringList sectionTitles(const FixtureProfile& profile, LaserHeadControlMode mode) {
    QStringList titles{QStringLiteral("DMX Channel Monitor")};
    if (hasSeveralHeads(profile))
        titles << QStringLiteral("Heads");
    titles << QStringLiteral("Laser");
    if (hasPanTiltCard(profile, mode))
        titles << QStringLiteral("Pan / Tilt");
    if (hasMasterRGBDimming(profile))
        titles << QStringLiteral("Master RGB Dimming");
    if (hasSizeHV(profile))
        titles << QStringLiteral("Size (H/V)");
    if (profile.hasChannel(ChannelType::strobe) || profile.hasChannel(ChannelType::laserBlanking)
        || profile.hasChannel(ChannelType::safetyZone))
        titles << QStringLiteral("Advanced");
    // The card lists what the dedicated sections leave; with nothing left it is not shown.
    if (!ChannelControlsCard::remainingChannels(
             profile, std::set<ChannelType>(dedicatedChannelTypes().begin(), dedicatedChannelTypes().end()),
             dedicatedSemanticNames())
             .empty())
        titles << QStringLiteral("Extra Controls");
    if (hasBuiltInEffects(profile))
        titles << QStringLiteral("Built-in Effects");
    if (hasEffectsCard(profile))
        titles << QStringLiteral("Effects");
    titles << QStringLiteral("Safety");
    return titles;
}

}  // namespace LaserPanelRules

using namespace LaserPanelRules;

LaserControlPanelModel::LaserControlPanelModel(AppState& state, PatchedFixturePtr fixture, FixtureProfile profile,
                                               QObject* parent)
    : QObject(parent), state_(state), fixture_(std::move(fixture)), profile_(std::move(profile)) {
    // The signals report changes only, so the present state is copied once here; otherwise an
    // effect already running when the panel opens would not show. Without a laser service both
    // fields keep their defaults.
    if (auto* engine = effectsEngine()) {
        connect(engine, &LaserEffectsEngine::isPlayingChanged, this, &LaserControlPanelModel::mirrorEffects);
        connect(engine, &LaserEffectsEngine::currentEffectIdChanged, this, &LaserControlPanelModel::mirrorEffects);
        v_.isEffectPlaying = engine->isPlaying();
        v_.currentEffectId = engine->currentEffectId();
    }
}

// Swaps the profile and nothing else: v_ keeps its values and no signal goes out until the next
// syncFromDMX. Writes still waiting look up their channels when they run, so they use the new
// profile.
void LaserControlPanelModel::setProfile(FixtureProfile profile) {
    profile_ = std::move(profile);
}

// Built afresh on each call so that it works with the present profile and the present DMX engine.
// It should not be kept across a call to setProfile.
DMXChannelAccessor LaserControlPanelModel::accessor() const {
    return DMXChannelAccessor(fixture_, profile_, state_.dmxStateManager().dmxEngine());
}

// Null when the state manager has no laser service, so each caller has to check.
LaserController* LaserControlPanelModel::controller() const {
    auto* service = LaserService::of(state_.dmxStateManager());
    return service ? &service->laserController() : nullptr;
}

LaserEffectsEngine* LaserControlPanelModel::effectsEngine() const {
    auto* service = LaserService::of(state_.dmxStateManager());
    return service ? &service->laserEffectsEngine() : nullptr;
}

// Logs the error itself, for a missing service as well as a missing engine, so callers can simply
// stop on null.
DMXEngine* LaserControlPanelModel::controllerEngine() const {
    auto* laser = controller();
    DMXEngine* engine = laser ? laser->dmxEngine() : nullptr;
    if (!engine)
        laserControllerLog().error("[LaserController] DMX engine not configured");
    return engine;
}

// Serves both engine signals and copies both values each time, so the pair stays in step whichever
// one changed. It emits effectStateChanged rather than changed, since no control value has moved.
void LaserControlPanelModel::mirrorEffects() {
    auto* engine = effectsEngine();
    if (!engine)
        return;
    v_.isEffectPlaying = engine->isPlaying();
    v_.currentEffectId = engine->currentEffectId();
    Q_EMIT effectStateChanged();
}

// ---------------------------------------------------------------------------------------
// Patterns: the profile's own ranges where it describes them, else the standard table.

std::string LaserControlPanelModel::patternIdForByte(std::uint8_t value) const {
    for (const auto& pattern : StandardLaserPatterns::patterns(profile_))
        if (pattern.contains(value))
            return pattern.id;
    return "off";
}

// Gives the centre of the pattern's range, so the exact byte inside a range is not kept on a trip
// through the id. An unknown id gives nullopt, and each caller decides what that means.
std::optional<std::uint8_t> LaserControlPanelModel::patternByte(const std::string& id) const {
    for (const auto& pattern : StandardLaserPatterns::patterns(profile_))
        if (pattern.id == id)
            return pattern.centerValue();
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Reading back

void LaserControlPanelModel::loadLaserState(const LaserState& state) {
    // Tilt is not copied here, because only a bar has a selected head to tilt; syncFromDMX sets it
    // separately. No signal is sent either, as the caller has more values to fill in first.
    v_.selectedPatternId = state.patternId;
    v_.colorR = state.colorR;
    v_.colorG = state.colorG;
    v_.colorB = state.colorB;
    v_.rotation = state.rotation;
    v_.size = state.size;
    v_.laserState = state;
}

// Rebuilds the whole list, so references into the old head states do not survive this call.
// Without a controller the list is empty, and code that indexes it must check the size.
void LaserControlPanelModel::readHeadStates() {
    auto* laser = controller();
    v_.headStates = laser ? laser->readHeadStates(*fixture_, profile_) : std::vector<LaserState>{};
    // The controller names patterns by the standard table; the heads' own bytes name the profile's.
    // A head without a pattern channel shows the bar's own pattern.
    const DMXChannelAccessor dmx = accessor();
    const auto barPattern = profile_.channelIndex(ChannelType::laserPattern);
    if (profile_.heads)
        for (std::size_t i = 0; i < v_.headStates.size() && i < profile_.heads->size(); ++i) {
            // Channel indexes inside a head count from the head's own start. With a head offset of
            // 10 and a pattern index of 2, the byte is read at fixture offset 12.
            const auto& head = (*profile_.heads)[i];
            if (const auto index = head.channelIndex(ChannelType::laserPattern))
                v_.headStates[i].patternId = patternIdForByte(dmx.getValue(head.channelOffset + *index));
            else if (barPattern)
                v_.headStates[i].patternId = patternIdForByte(dmx.getValue(*barPattern));
        }
}

void LaserControlPanelModel::syncFromDMX() {
    // A control moved while its write waits shows what was set on it, not the stage before it.
    if (waitingWrites_ > 0)
        return;
    auto* laser = controller();
    const DMXChannelAccessor dmx = accessor();
    if (hasSeveralHeads(profile_)) {
        readHeadStates();
        // A selected index of -1 is raised to 0 before the conversion, since a negative number
        // would turn into a huge unsigned one. The test on the next line still looks at the
        // original value, so -1 falls back to the first head.
        const auto index = std::size_t(std::max(v_.selectedHeadIndex, 0));
        const LaserState head = v_.selectedHeadIndex >= 0 && index < v_.headStates.size() ? v_.headStates[index]
                                : !v_.headStates.empty()                                  ? v_.headStates.front()
                                                                                          : LaserState::defaultState();
        loadLaserState(head);
        v_.selectedHeadTilt = head.tilt;
    } else {
        LaserState state = laser ? laser->readState(*fixture_, profile_) : LaserState::defaultState();
        // The controller's pattern id is replaced by one read from the profile's own ranges, so
        // that selectedPatternId can be turned back into a byte by patternByte.
        if (const auto pattern = profile_.channelIndex(ChannelType::laserPattern))
            state.patternId = patternIdForByte(dmx.getValue(*pattern));
        loadLaserState(state);
    }
    // A channel the profile lacks leaves its target untouched, so v_ keeps the earlier or default
    // value. A byte of 51 becomes 0.2.
    const auto fraction = [&](const std::optional<ChannelDefinition>& channel, double& target) {
        if (channel)
            target = dmx.getValue(channel->index) / 255.0;
    };
    // Makes a bare definition so that channels found by type can go through the same fraction
    // helper. Only the index and type are filled in, which is enough because fraction reads just
    // the index.
    const auto typed = [&](ChannelType type) -> std::optional<ChannelDefinition> {
        if (const auto offset = profile_.channelIndex(type)) {
            ChannelDefinition channel;
            channel.index = *offset;
            channel.type = type;
            return channel;
        }
        return std::nullopt;
    };
    fraction(typed(ChannelType::dimmer), v_.masterDimmer);
    // With a fine channel the two bytes form one 16-bit number: coarse 128 and fine 0 give 32768 /
    // 65535, about 0.50001, and 255 with 255 gives exactly 1. Without it, the coarse byte alone is
    // divided by 255.
    const auto position = [&](ChannelType coarse, ChannelType fine, double& target) {
        const auto high = profile_.channelIndex(coarse);
        if (!high)
            return;
        if (const auto low = profile_.channelIndex(fine))
            target = (dmx.getValue(*high) * 256.0 + dmx.getValue(*low)) / 65535.0;
        else
            target = dmx.getValue(*high) / 255.0;
    };
    position(ChannelType::laserXPosition, ChannelType::laserXPositionFine, v_.laserXPos);
    position(ChannelType::laserYPosition, ChannelType::laserYPositionFine, v_.laserYPos);
    // The strobe level stays a raw 0 to 255 value in v_, unlike the fractions around it, and
    // applyStrobe writes it back on the same scale.
    if (const auto strobe = profile_.channelIndex(ChannelType::strobe))
        v_.strobeLevel = dmx.getValue(*strobe);
    fraction(typed(ChannelType::laserScanSpeed), v_.scanSpeed);
    fraction(namedChannel(profile_, ChannelType::tilt, "master"), v_.allHeadsTilt);
    fraction(typed(ChannelType::pan), v_.panPosition);
    fraction(namedChannel(profile_, ChannelType::speed, "pan"), v_.panSpeed);
    fraction(namedChannel(profile_, ChannelType::speed, "tilt"), v_.tiltSpeed);
    fraction(namedChannel(profile_, ChannelType::laserRed, "master"), v_.masterRed);
    fraction(namedChannel(profile_, ChannelType::laserGreen, "master"), v_.masterGreen);
    fraction(namedChannel(profile_, ChannelType::laserBlue, "master"), v_.masterBlue);
    // Mode channels select by byte, so the number is kept whole instead of being scaled to a
    // fraction.
    if (const auto self = namedChannel(profile_, ChannelType::laserPattern, "self"))
        v_.selfPropelledMode = dmx.getValue(self->index);
    fraction(namedChannel(profile_, ChannelType::speed, "self"), v_.selfPropelledSpeed);
    if (const auto effect = namedChannel(profile_, ChannelType::laserPattern, "effect"))
        v_.laserEffectMode = dmx.getValue(effect->index);
    fraction(namedChannel(profile_, ChannelType::speed, "effect"), v_.laserEffectSpeed);
    fraction(semanticChannel(profile_, "horizontalSize"), v_.horizontalSize);
    fraction(semanticChannel(profile_, "verticalSize"), v_.verticalSize);
    Q_EMIT changed();
}

// ---------------------------------------------------------------------------------------
// The laser card's dictionary

ControlChannels LaserControlPanelModel::cardChannels() const {
    ControlChannels channels;
    channels[kLaserRedKey] = panelByte(v_.colorR);
    channels[kLaserGreenKey] = panelByte(v_.colorG);
    if (hasBlueChannel(profile_))
        channels[kLaserBlueKey] = panelByte(v_.colorB);
    if (profile_.hasChannel(ChannelType::dimmer))
        channels["dimmer"] = laserFractionByte(v_.masterDimmer);
    // An unknown pattern id becomes 0. setCardChannels uses the same fallback when it compares, so
    // such an id handed back unchanged is not taken for a new choice.
    channels[kLaserPatternKey] = patternByte(v_.selectedPatternId).value_or(0);
    if (profile_.hasChannel(ChannelType::laserRotation))
        channels["laserRotation"] = laserFractionByte(v_.rotation);
    // Left out when the profile has separate horizontal and vertical sizes, which have their own
    // section.
    if (profile_.hasChannel(ChannelType::laserSize) && !hasSizeHV(profile_))
        channels["laserSize"] = laserFractionByte(v_.size);
    if (profile_.hasChannel(ChannelType::laserXPosition))
        channels[kLaserXKey] = laserFractionByte(v_.laserXPos);
    if (profile_.hasChannel(ChannelType::laserYPosition))
        channels[kLaserYKey] = laserFractionByte(v_.laserYPos);
    if (profile_.hasChannel(ChannelType::laserScanSpeed))
        channels["laserScanSpeed"] = laserFractionByte(v_.scanSpeed);
    // Mode and colour effect have no field in v_, so their bytes are read from DMX here, and
    // setCardChannels compares against DMX for the same reason.
    const DMXChannelAccessor dmx = accessor();
    for (const ChannelType type : {ChannelType::mode, ChannelType::laserColorEffect})
        if (const auto channel = firstOfType(profile_, type))
            channels[channel->valueKey(profile_)] = dmx.getValue(channel->index);
    return channels;
}

void LaserControlPanelModel::setCardChannels(const ControlChannels& channels) {
    // Keeps a missing key apart from a zero: nullopt means the card did not send the value, while
    // 0 is a real setting.
    const auto entry = [&](const std::string& key) -> std::optional<std::uint8_t> {
        const auto found = channels.find(key);
        return found == channels.end() ? std::nullopt : std::optional<std::uint8_t>(found->second);
    };
    const double r = entry(kLaserRedKey).value_or(0), g = entry(kLaserGreenKey).value_or(0),
                 b = entry(kLaserBlueKey).value_or(0);
    // A colour the card did not send keeps its present value, so a dictionary without blue does
    // not set blue to 0.
    const double red = entry(kLaserRedKey) ? r : v_.colorR, green = entry(kLaserGreenKey) ? g : v_.colorG,
                 blue = entry(kLaserBlueKey) ? b : v_.colorB;
    // The three colours are compared and written as one, so a drag that moves all of them causes a
    // single colour write.
    if (red != v_.colorR || green != v_.colorG || blue != v_.colorB) {
        v_.colorR = red;
        v_.colorG = green;
        v_.colorB = blue;
        applyColor();
    }
    if (const auto dimmer = entry("dimmer"); dimmer && *dimmer / 255.0 != v_.masterDimmer) {
        v_.masterDimmer = *dimmer / 255.0;
        applyDimmer();
    }
    // Only a pattern the card changed is written: a colour picked for one head hands back the
    // whole dictionary, pattern included.
    if (const auto pattern = entry(kLaserPatternKey);
        pattern && *pattern != patternByte(v_.selectedPatternId).value_or(0)) {
        // Two bytes in the same range name the same pattern, so moving within a range writes
        // nothing. A new pattern goes out as the centre of its range, not as the byte the card
        // sent.
        const std::string id = patternIdForByte(*pattern);
        if (id != v_.selectedPatternId)
            applyPattern(id);
    }
    if (const auto rotation = entry("laserRotation"); rotation && *rotation / 255.0 != v_.rotation) {
        v_.rotation = *rotation / 255.0;
        applyRotation();
    }
    if (const auto size = entry("laserSize"); size && *size / 255.0 != v_.size) {
        v_.size = *size / 255.0;
        applySize();
    }
    // Both axes are stored before anything is written, because applyPosition sends x and y
    // together. A diagonal move thus makes one write instead of two.
    bool moved = false;
    if (const auto x = entry(kLaserXKey); x && *x / 255.0 != v_.laserXPos) {
        v_.laserXPos = *x / 255.0;
        moved = true;
    }
    if (const auto y = entry(kLaserYKey); y && *y / 255.0 != v_.laserYPos) {
        v_.laserYPos = *y / 255.0;
        moved = true;
    }
    if (moved)
        applyPosition();
    if (const auto scan = entry("laserScanSpeed"); scan && *scan / 255.0 != v_.scanSpeed) {
        v_.scanSpeed = *scan / 255.0;
        applyScanSpeed();
    }
    const DMXChannelAccessor dmx = accessor();
    for (const ChannelType type : {ChannelType::mode, ChannelType::laserColorEffect})
        if (const auto channel = firstOfType(profile_, type))
            if (const auto value = entry(channel->valueKey(profile_)); value && *value != dmx.getValue(channel->index))
                writeChannel(*channel, *value);
    // Sent once after all the entries are stored, so listeners do not see a half-updated set.
    Q_EMIT changed();
}

// ---------------------------------------------------------------------------------------
// Writers

void LaserControlPanelModel::onStage(std::function<void()> act) {
    // Raised before the step is handed over, so the count is right even if the callback runs at
    // once, and syncFromDMX holds back from this moment.
    ++waitingWrites_;
    // Queued behind what waits already, so a panel retired meanwhile still writes first.
    state_.whenStageIsBack([self = QPointer<LaserControlPanelModel>(this), act = std::move(act)] {
        // The step was made with a plain pointer to the model, so it may run only while the model
        // exists.
        if (!self)
            return;
        // Lowered before the step runs, so the step does not count itself as still waiting.
        --self->waitingWrites_;
        act();
    });
}

// Call this instead of deleting the model. Changing the parent to the app state keeps the old
// parent's destruction from taking the model along, and the deletion joins the queue after the
// writes already in it. The guarded pointer covers the case where the app state deletes its child
// first.
void LaserControlPanelModel::retire() {
    // Writes still waiting for a relaunch's look act before the model goes.
    setParent(&state_);
    state_.whenStageIsBack([self = QPointer<LaserControlPanelModel>(this)] {
        if (self)
            self->deleteLater();
    });
}

// An empty offset means the profile has no such channel, and the write is quietly skipped. Callers
// can pass the result of channelIndex straight in.
void LaserControlPanelModel::writeOffset(std::optional<std::int64_t> offset, std::uint8_t value) {
    if (offset)
        accessor().setValue(value, *offset, state_);
}

// The value is a fraction from 0 to 1. As in writeOffset, a missing channel means no write, so
// lookups by name can be passed directly.
void LaserControlPanelModel::writeFraction(const std::optional<ChannelDefinition>& channel, double value) {
    if (channel)
        accessor().setValue(laserFractionByte(value), channel->index, state_);
}

// Writes to the engine without going through the accessor and does not pause scene playback
// itself, so callers do that first. False means there is no engine; an offset outside the
// fixture's footprint is skipped and still returns true.
bool LaserControlPanelModel::writeDirect(std::int64_t offset, std::uint8_t value) {
    DMXEngine* engine = controllerEngine();
    if (!engine)
        return false;
    // If the fixture manager cannot tell whether the offset fits, the write goes ahead; only a
    // definite no stops it.
    if (!state_.fixtureManager().isWithinFootprint(*fixture_, offset).value_or(true))
        return true;
    // Offsets count from zero, so a fixture at address 101 has its offset 4 on channel 105.
    engine->setChannel(int(fixture_->dmxAddress() + offset), value, universeIndex());
    return true;
}

void LaserControlPanelModel::writeChannel(const ChannelDefinition& channel, std::uint8_t value) {
    accessor().setValue(value, channel.index, state_);
}

// The colour is read from v_ when the step runs, not when it is queued. Several changes made
// during a wait therefore all send the latest colour.
void LaserControlPanelModel::applyColor() {
    onStage([this] {
        auto* laser = controller();
        if (!laser)
            return;
        // Without a blue channel blue is sent as 0, whatever v_.colorB still holds from an earlier
        // state.
        const RGBColor color{laserRawByte(v_.colorR), laserRawByte(v_.colorG),
                             hasBlueChannel(profile_) ? laserRawByte(v_.colorB) : std::uint8_t(0)};
        // Read at the time of writing so that the fixture's current settings apply. The controller
        // gets a pointer to this local copy, which lives until the step ends.
        const LaserSettings settings = laserSettings(*fixture_);
        if (hasSeveralHeads(profile_)) {
            if (v_.headControlMode == LaserHeadControlMode::allHeads)
                laser->applyToHeads(*fixture_, profile_, std::nullopt, color.r, color.g, color.b, std::nullopt,
                                    std::nullopt, &settings);
            else
                laser->applyToHead(*fixture_, profile_, v_.selectedHeadIndex, color, &settings);
            // The stored head states feed selectHead, so they are read again after the write;
            // otherwise choosing another head and coming back would load the old colour.
            readHeadStates();
        } else {
            laser->setColor(*fixture_, profile_, color, &settings);
        }
    });
}

void LaserControlPanelModel::applyDimmer() {
    onStage([this] {
        writeOffset(profile_.channelIndex(ChannelType::dimmer), laserFractionByte(v_.masterDimmer));
    });
}

// The selection changes at once so the panel shows it, while the id is copied into the step.
// Unlike the colour, each queued pattern write keeps the pattern it was made for.
void LaserControlPanelModel::applyPattern(const std::string& patternId) {
    v_.selectedPatternId = patternId;
    onStage([this, patternId] {
        const auto value = patternByte(patternId);
        // The two arms yield one temporary copy of the heads, and the const reference keeps it
        // alive to the end of the step.
        const auto& heads = hasSeveralHeads(profile_) ? *profile_.heads : std::vector<HeadConfiguration>{};
        const bool headsHavePatterns = std::any_of(heads.begin(), heads.end(), [](const HeadConfiguration& head) {
            return head.channelIndex(ChannelType::laserPattern).has_value();
        });
        // A bar whose heads carry only colour and tilt shows the pattern of its own channel: the
        // heads stay dark until that channel leaves its "off" range.
        if (hasSeveralHeads(profile_) && headsHavePatterns) {
            // With patterns in the heads, an id the profile does not know writes nothing. On the
            // fixture's own channel further down, the same case writes 0.
            if (value) {
                // writeDirect does not pause playback, so a scene that controls this fixture is
                // paused before the bytes go out.
                state_.pauseScenePlaybackIfControlling(*fixture_);
                const auto writeHead = [&](const HeadConfiguration& head) {
                    if (const auto index = head.channelIndex(ChannelType::laserPattern))
                        writeDirect(head.channelOffset + *index, *value);
                };
                // Individual mode writes to the selected head alone and logs an index outside the
                // list. In the other mode each head that has a pattern channel gets the same byte.
                if (v_.headControlMode == LaserHeadControlMode::individual) {
                    if (v_.selectedHeadIndex >= 0 && std::size_t(v_.selectedHeadIndex) < heads.size())
                        writeHead(heads[std::size_t(v_.selectedHeadIndex)]);
                    else
                        laserControllerLog().error(fmt::format("[LaserController] Invalid head index {} for fixture {}",
                                                               v_.selectedHeadIndex, fixture_->name()));
                } else {
                    for (const auto& head : heads)
                        writeHead(head);
                }
            }
            readHeadStates();
            return;
        }
        // A single laser: the byte of the profile's own range straight to its pattern channel.
        if (const auto offset = profile_.channelIndex(ChannelType::laserPattern)) {
            state_.pauseScenePlaybackIfControlling(*fixture_);
            writeDirect(*offset, value.value_or(0));
        }
        // Heads without their own pattern channel show the bar's pattern in headStates, so the
        // list has to be read again after the bar's channel changes.
        if (hasSeveralHeads(profile_))
            readHeadStates();
    });
}

// Playback is paused only when the profile has a rotation channel, so a profile without one does
// not disturb a running scene.
void LaserControlPanelModel::applyRotation() {
    onStage([this] {
        if (const auto offset = profile_.channelIndex(ChannelType::laserRotation)) {
            state_.pauseScenePlaybackIfControlling(*fixture_);
            writeDirect(*offset, laserFractionByte(float(v_.rotation)));
        }
    });
}

void LaserControlPanelModel::applySize() {
    onStage([this] {
        if (const auto offset = profile_.channelIndex(ChannelType::laserSize)) {
            state_.pauseScenePlaybackIfControlling(*fixture_);
            writeDirect(*offset, laserFractionByte(float(v_.size)));
        }
    });
}

// Both axes are sent in one call on every move, and how they map to the profile's channels is left
// to the controller.
void LaserControlPanelModel::applyPosition() {
    onStage([this] {
        state_.pauseScenePlaybackIfControlling(*fixture_);
        if (auto* laser = controller())
            laser->setPosition(*fixture_, profile_, float(v_.laserXPos), float(v_.laserYPos));
    });
}

void LaserControlPanelModel::applyScanSpeed() {
    onStage([this] {
        writeOffset(profile_.channelIndex(ChannelType::laserScanSpeed), laserFractionByte(v_.scanSpeed));
    });
}

void LaserControlPanelModel::applyPan() {
    onStage([this] {
        writeOffset(profile_.channelIndex(ChannelType::pan), laserFractionByte(v_.panPosition));
    });
}

void LaserControlPanelModel::applyPanSpeed() {
    onStage([this] {
        writeFraction(namedChannel(profile_, ChannelType::speed, "pan"), v_.panSpeed);
    });
}

void LaserControlPanelModel::applyMasterTilt() {
    onStage([this] {
        writeFraction(namedChannel(profile_, ChannelType::tilt, "master"), v_.allHeadsTilt);
    });
}

void LaserControlPanelModel::applyTiltSpeed() {
    onStage([this] {
        writeFraction(namedChannel(profile_, ChannelType::speed, "tilt"), v_.tiltSpeed);
    });
}

// Each master found by name is written by itself, and one that is missing is skipped without
// stopping the rest.
void LaserControlPanelModel::applyMasterRGB() {
    onStage([this] {
        // The masters scale the heads' beams, so they are held to the fixture's power cap too.
        const float factor = LaserController::powerFactor(*fixture_, nullptr);
        const std::pair<ChannelType, double> masters[] = {{ChannelType::laserRed, v_.masterRed},
                                                          {ChannelType::laserGreen, v_.masterGreen},
                                                          {ChannelType::laserBlue, v_.masterBlue}};
        for (const auto& [type, value] : masters)
            if (const auto channel = namedChannel(profile_, type, "master"))
                accessor().setValue(LaserController::scaledByte(float(laserFractionByte(value)), factor), channel->index,
                                    state_);
    });
}

void LaserControlPanelModel::applyHorizontalSize() {
    onStage([this] {
        writeFraction(semanticChannel(profile_, "horizontalSize"), v_.horizontalSize);
    });
}

void LaserControlPanelModel::applyVerticalSize() {
    onStage([this] {
        writeFraction(semanticChannel(profile_, "verticalSize"), v_.verticalSize);
    });
}

// Uses the raw byte conversion because the strobe level is stored from 0 to 255; treating it as a
// fraction would give the wrong scale.
void LaserControlPanelModel::applyStrobe() {
    onStage([this] {
        writeOffset(profile_.channelIndex(ChannelType::strobe), laserRawByte(v_.strobeLevel));
    });
}

// The mode is written as the exact byte that was chosen, since syncFromDMX reads it back unscaled.
void LaserControlPanelModel::applySelfPropelledMode() {
    onStage([this] {
        if (const auto channel = namedChannel(profile_, ChannelType::laserPattern, "self"))
            writeChannel(*channel, v_.selfPropelledMode);
    });
}

void LaserControlPanelModel::applySelfPropelledSpeed() {
    onStage([this] {
        writeFraction(namedChannel(profile_, ChannelType::speed, "self"), v_.selfPropelledSpeed);
    });
}

void LaserControlPanelModel::applyLaserEffectMode() {
    onStage([this] {
        if (const auto channel = namedChannel(profile_, ChannelType::laserPattern, "effect"))
            writeChannel(*channel, v_.laserEffectMode);
    });
}

void LaserControlPanelModel::applyLaserEffectSpeed() {
    onStage([this] {
        writeFraction(namedChannel(profile_, ChannelType::speed, "effect"), v_.laserEffectSpeed);
    });
}

// Tries the head's own tilt channel first and falls back to the fixture's list of tilt channels.
// The selected index is read when the step runs, so a head chosen during the wait is the one that
// moves.
void LaserControlPanelModel::applySelectedHeadTilt() {
    onStage([this] {
        state_.pauseScenePlaybackIfControlling(*fixture_);
        // Checked once up front so that a missing engine is logged a single time and not again by
        // each writeDirect below.
        if (controllerEngine()) {
            const Laser16Bit bytes = encodeLaser16Bit(float(v_.selectedHeadTilt));
            const int index = v_.selectedHeadIndex;
            if (profile_.heads && index >= 0 && std::size_t(index) < profile_.heads->size()) {
                const auto& head = (*profile_.heads)[std::size_t(index)];
                if (const auto tilt = head.channelIndex(ChannelType::tilt)) {
                    writeDirect(head.channelOffset + *tilt, bytes.coarse);
                    // The fine byte is sent only if the head has a channel for it; otherwise the
                    // head moves in coarse steps of 1/255 of its range.
                    if (const auto fine = head.channelIndex(ChannelType::tiltFine))
                        writeDirect(head.channelOffset + *fine, bytes.fine);
                } else {
                    // Here the list is matched to the heads by position: head index 2 uses the
                    // third tilt channel. A head beyond the end of the list is not written.
                    const auto tilts = LaserController::headTiltChannels(profile_);
                    if (std::size_t(index) < tilts.size())
                        writeDirect(tilts[std::size_t(index)].index, bytes.coarse);
                }
            } else {
                laserControllerLog().error(
                    fmt::format("[LaserController] Invalid head index {} for fixture {}", index, fixture_->name()));
            }
        }
        readHeadStates();
    });
}

// ---------------------------------------------------------------------------------------
// Section controls

void LaserControlPanelModel::setHeadControlMode(LaserHeadControlMode mode) {
    // Changes which heads later writes reach, without writing anything or touching the selected
    // index. The signal matters because sections such as Pan / Tilt depend on the mode.
    v_.headControlMode = mode;
    Q_EMIT changed();
}

// Loads the head's values from the stored head states and sends nothing to the stage. In all-heads
// mode the call is ignored.
void LaserControlPanelModel::selectHead(int index) {
    if (v_.headControlMode != LaserHeadControlMode::individual)
        return;
    v_.selectedHeadIndex = index;
    // An index outside the list, such as -1, is still stored, but colour, pattern and tilt stay as
    // they were.
    if (index >= 0 && std::size_t(index) < v_.headStates.size()) {
        const LaserState& head = v_.headStates[std::size_t(index)];
        v_.colorR = head.colorR;
        v_.colorG = head.colorG;
        v_.colorB = head.colorB;
        v_.selectedPatternId = head.patternId;
        v_.selectedHeadTilt = head.tilt;
    }
    Q_EMIT changed();
}

// The field must be set before the writer is called, because the writer's step reads it from v_
// and not from an argument. changed() follows without waiting for the write, so the control shows
// the new value at once.
#define VELUMBRA_LASER_SETTER(name, field, writer)            \
    void LaserControlPanelModel::name(double value) {         \
        v_.field = value;                                     \
        writer();                                             \
        Q_EMIT changed();                                     \
    }

// These setters take fractions from 0 to 1, except setStrobeLevel, which takes a level from 0 to
// 255. Values are stored as given, without clamping.
VELUMBRA_LASER_SETTER(setPanPosition, panPosition, applyPan)
VELUMBRA_LASER_SETTER(setPanSpeed, panSpeed, applyPanSpeed)
VELUMBRA_LASER_SETTER(setAllHeadsTilt, allHeadsTilt, applyMasterTilt)
VELUMBRA_LASER_SETTER(setTiltSpeed, tiltSpeed, applyTiltSpeed)
VELUMBRA_LASER_SETTER(setSelectedHeadTilt, selectedHeadTilt, applySelectedHeadTilt)
VELUMBRA_LASER_SETTER(setHorizontalSize, horizontalSize, applyHorizontalSize)
VELUMBRA_LASER_SETTER(setVerticalSize, verticalSize, applyVerticalSize)
VELUMBRA_LASER_SETTER(setStrobeLevel, strobeLevel, applyStrobe)
VELUMBRA_LASER_SETTER(setSelfPropelledSpeed, selfPropelledSpeed, applySelfPropelledSpeed)
VELUMBRA_LASER_SETTER(setLaserEffectSpeed, laserEffectSpeed, applyLaserEffectSpeed)

#undef VELUMBRA_LASER_SETTER

void LaserControlPanelModel::setMasterRGB(double red, double green, double blue) {
    // All three are stored before the single write, as applyMasterRGB sends the whole set.
    v_.masterRed = red;
    v_.masterGreen = green;
    v_.masterBlue = blue;
    applyMasterRGB();
    Q_EMIT changed();
}

void LaserControlPanelModel::setSelfPropelledMode(std::uint8_t value) {
    v_.selfPropelledMode = value;
    applySelfPropelledMode();
    Q_EMIT changed();
}

void LaserControlPanelModel::setLaserEffectMode(std::uint8_t value) {
    v_.laserEffectMode = value;
    applyLaserEffectMode();
    Q_EMIT changed();
}

// ---------------------------------------------------------------------------------------
// Reset and effects

void LaserControlPanelModel::sendResetCommand() {
    // The whole pulse waits for a relaunch's look, so its 255 is held its second on the stage.
    onStage([this] { resetNow(); });
}

void LaserControlPanelModel::resetNow() {
    // Runs a pulse in three steps: 255 now, 0 after the hold time, then a fresh read of the stage
    // after a further delay. A profile without a reset channel ends here with nothing sent.
    const auto reset = resetChannel(profile_);
    if (!reset)
        return;
    accessor().setValue(255, reset->index, state_);
    // The steps carry their own copies and end on the fixture's lifetime, not the panel's.
    AppState* state = &state_;
    QPointer<PatchedFixture> fixture = fixture_.get();
    // The offset is copied so that a profile change during the hold cannot send the closing 0 to a
    // different channel.
    const std::int64_t offset = reset->index;
    QPointer<LaserControlPanelModel> self = this;
    state_.scheduler()->schedule(kResetHoldSeconds, fixture_.get(), [state, fixture, offset, self] {
        // The fixture is what the 0 needs, so the pulse ends properly even when the panel has
        // closed. Only the final read depends on the panel.
        if (!fixture)
            return;
        state->setChannel(int(fixture->dmxAddress() + offset), 0, int(fixture->universeIndex()));
        state->scheduler()->schedule(kResetRereadSeconds, fixture.data(), [self] {
            if (self)
                self->syncFromDMX();
        });
    });
}

// The effect is copied into the step because the caller's reference may be gone by the time it
// runs. Playing state is not set here: it arrives through the engine's signals and mirrorEffects.
void LaserControlPanelModel::playEffect(const LaserEffect& effect) {
    onStage([this, effect] {
        if (auto* engine = effectsEngine())
            engine->play(effect, {LaserEffectTarget{fixture_.get(), profile_}}, laserSettings(*fixture_));
    });
}

void LaserControlPanelModel::stopEffect() {
    onStage([this] {
        if (auto* engine = effectsEngine())
            engine->stop();
    });
}

// QColor::fromRgbF expects parts from 0 to 1, so each colour is divided by 255 and clamped against
// values outside the byte range. Red 51 becomes 0.2.
QColor LaserControlPanelModel::accentColor() const {
    return QColor::fromRgbF(std::clamp(v_.colorR / 255.0, 0.0, 1.0), std::clamp(v_.colorG / 255.0, 0.0, 1.0),
                            std::clamp(v_.colorB / 255.0, 0.0, 1.0), 1.0);
}

// Goes by the chosen colour alone: any part above 0 counts as active, and the dimmer and pattern
// play no role.
bool LaserControlPanelModel::isLaserActive() const {
    return v_.colorR > 0 || v_.colorG > 0 || v_.colorB > 0;
}

}  // namespace velumbra
