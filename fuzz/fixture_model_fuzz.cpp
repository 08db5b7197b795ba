// The fixture model's own JSON: profiles and their containers, and per-fixture settings.
#include "fuzz_support.h"
#include "model/fixture_profile.h"
#include "model/fixture_settings_container.h"

using namespace velumbra;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceQtLog();
    return 0;
}

namespace {

// T has to be default constructible, as the value is declared ahead of the try block. A refusal
// just returns, so the caller can offer the same JSON to the next type.
template <typename T>
void roundTripOf(const Json& json, const char* what) {
    T value;
    try {
        value = json.get<T>();
    } catch (const DecodeError&) {
        return;
    } catch (const Json::exception&) {
        return;
    }
    fuzz::requireRoundTrip(
        value, [](const T& v) { return Json(v); }, [](const Json& j) { return j.get<T>(); }, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Json json;
    try {
        json = parseJson(fuzz::text(data, size));
    } catch (const DecodeError&) {
        return 0;
    }
    roundTripOf<FixtureProfile>(json, "fixture profile");
    roundTripOf<FixtureProfilesContainer>(json, "fixture profiles container");

    // Stays empty when the decoder refuses the JSON, and the round trip is then skipped. Settings
    // are read through decodeFixtureSettingsContainer both here and in the round trip, so the two
    // reads follow the same rules.
    std::optional<FixtureSettingsContainer> settings;
    try {
        settings = decodeFixtureSettingsContainer(json);
    } catch (const DecodeError&) {
    }
    if (settings)
        fuzz::requireRoundTrip(
            *settings, [](const FixtureSettingsContainer& s) { return Json(s); },
            [](const Json& j) { return decodeFixtureSettingsContainer(j); }, "fixture settings");
    return 0;
}
