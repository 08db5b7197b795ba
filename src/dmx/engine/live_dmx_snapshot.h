#pragma once
// What one fixture outputs right now, for the control views: its channels (without the colour
// ones), its colour and its intensity, read back from the engine on refresh().

#include "model/colors.h"

#include <QObject>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

class DMXApplicationContext;
class DMXStateManager;
class FixtureProfile;
class PatchedFixture;

class LiveDMXSnapshot : public QObject {
    Q_OBJECT

public:
    explicit LiveDMXSnapshot(QObject* parent = nullptr) : QObject(parent) {}

    const std::map<std::string, std::uint8_t>& channels() const { return channels_; }
    const std::optional<RGBColor>& color() const { return color_; }
    const std::optional<float>& intensity() const { return intensity_; }

    // Reads the first fixture of the list through `profile` (none clears everything); nothing
    // while hand writes wait for a relaunch's look (the snapshot keeps what was set).
    void refresh(const std::vector<PatchedFixture*>& fixtures, const FixtureProfile* profile,
                 DMXApplicationContext& app);

    // The control store's channel write publishes the dictionary; the store writes the engine.
    void setChannels(std::map<std::string, std::uint8_t> channels) { publishChannels(std::move(channels)); }
    // The control store's setters: update the snapshot, then write every fixture of the store.
    // Colour none means black; intensity none means 0.
    // With `profile`, the first fixture's intensity is read from the output first.
    void setColor(std::optional<RGBColor> color, const std::vector<PatchedFixture*>& fixtures,
                  DMXApplicationContext& app, const FixtureProfile* profile = nullptr);
    void setIntensity(std::optional<float> intensity, const std::vector<PatchedFixture*>& fixtures,
                      DMXApplicationContext& app);

Q_SIGNALS:
    void channelsChanged();
    void colorChanged();
    void intensityChanged();

private:
    static float liveIntensity(const PatchedFixture& fixture, const FixtureProfile& profile, DMXStateManager& manager);
    void publishChannels(std::map<std::string, std::uint8_t> channels);
    void publishColor(std::optional<RGBColor> color);
    void publishIntensity(std::optional<float> intensity);

    std::map<std::string, std::uint8_t> channels_;
    std::optional<RGBColor> color_;
    std::optional<float> intensity_;
};

}  // namespace velumbra
