/*
 * Holds one fixture's attributes and tells observers when a write really changes one. The
 * behaviour settings are kept as JSON bytes, which are the stored truth; the decoded container is
 * only a cache made from them. setSettings() encodes and hands over to setSettingsData(), which
 * drops the cache, and settings() decodes again on the next read. The constructors write the
 * attributes directly, so they emit no signals.
 */
#include "model/patched_fixture.h"

namespace velumbra {

PatchedFixture::PatchedFixture(std::string id, std::string name, std::string profileId, std::int64_t dmxAddress,
                               std::int64_t universe, bool isEnabled, std::optional<FixtureSettingsContainer> settings,
                               std::optional<std::string> selectedModeId, QObject* parent)
    : QObject(parent) {
    a_.id = std::move(id);
    a_.name = std::move(name);
    a_.profileId = std::move(profileId);
    a_.dmxAddress = dmxAddress;
    a_.universe = universe;
    a_.isEnabled = isEnabled;
    // Settings that cannot be encoded leave settingsData absent, and the constructor does not
    // report it. The cache stays empty, so the first settings() call decodes these bytes.
    a_.settingsData = settings ? encodeSettings(*settings) : std::nullopt;
    a_.selectedModeId = std::move(selectedModeId);
}

PatchedFixture::PatchedFixture(PatchedFixtureAttributes attributes, QObject* parent)
    : QObject(parent), a_(std::move(attributes)) {}

// Writing an equal value returns early and emits nothing, which also ends loops between bound
// views. The new value is in place before the signals go out, so a slot that reads the fixture
// sees it.
#define VELUMBRA_SETTER(Setter, field, Type, signal) \
    void PatchedFixture::Setter(Type value) {        \
        if (a_.field == value)                       \
            return;                                  \
        a_.field = std::move(value);                 \
        emit signal();                               \
        emit attributesChanged();                    \
    }

VELUMBRA_SETTER(setId, id, std::string, idChanged)
VELUMBRA_SETTER(setName, name, std::string, nameChanged)
VELUMBRA_SETTER(setProfileId, profileId, std::string, profileIdChanged)
VELUMBRA_SETTER(setDmxAddress, dmxAddress, std::int64_t, dmxAddressChanged)
VELUMBRA_SETTER(setUniverse, universe, std::int64_t, universeChanged)
VELUMBRA_SETTER(setIsEnabled, isEnabled, bool, isEnabledChanged)
VELUMBRA_SETTER(setSelectedModeId, selectedModeId, std::optional<std::string>, selectedModeIdChanged)
#undef VELUMBRA_SETTER

void PatchedFixture::setSettingsData(std::optional<QByteArray> value) {
    if (a_.settingsData == value)
        return;
    a_.settingsData = std::move(value);
    // Written out by hand, unlike the other setters, because of this step. The cache must go
    // before the signals, or a slot calling settings() would get the container decoded from the
    // old bytes.
    settingsCache_.reset();
    emit settingsDataChanged();
    emit attributesChanged();
}

std::optional<FixtureSettingsContainer> PatchedFixture::settings() const {
    // The outer optional says whether decoding has been tried, the inner one whether it gave a
    // container. Bytes that do not decode are thus tried once, not on each read.
    if (!settingsCache_)
        settingsCache_ = a_.settingsData ? decodeSettings(*a_.settingsData) : std::nullopt;
    return *settingsCache_;
}

void PatchedFixture::setSettings(const std::optional<FixtureSettingsContainer>& settings) {
    // A container that fails to encode clears the stored bytes, just as passing none does.
    setSettingsData(settings ? encodeSettings(*settings) : std::nullopt);
}

std::optional<QByteArray> PatchedFixture::encodeSettings(const FixtureSettingsContainer& settings) {
    try {
        Json j;
        to_json(j, settings);
        const auto text = dumpJson(j);
        return QByteArray(text.data(), qsizetype(text.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<FixtureSettingsContainer> PatchedFixture::decodeSettings(const QByteArray& data) {
    try {
        // The view borrows the bytes without copying, so data has to outlive the parse, as it does
        // here.
        const auto j = parseJson(std::string_view(data.constData(), std::size_t(data.size())));
        return decodeFixtureSettingsContainer(j);
    } catch (const std::exception&) {
        // Broken JSON and JSON of the wrong shape both end here as none. The raw bytes in
        // settingsData are left as they were.
        return std::nullopt;
    }
}

}  // namespace velumbra
