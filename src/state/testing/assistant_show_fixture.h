#pragma once
// A seeded show for the assistant's edit actions on a real application state: the RGB par, the
// 8-head bar and the spot of the built-in library, five patched fixtures (one disabled), a
// colour-macro wash from the profile cache, and an applier over the state's assistant context.

#include "assistant/actions/scene_chat_action_applier.h"
#include "platform/app_paths.h"
#include "show/programs/model/scene_config_json.h"
#include "state/testing/rig_fixture.h"

#include <QDir>
#include <QFile>

namespace velumbra {

// Whole results in failure messages.
inline void PrintTo(const ActionResult& result, std::ostream* out) {
    *out << result.toolResultJSON();
    if (!result.success && result.stateSnapshot)
        *out << " (snapshot " << *result.stateSnapshot << ")";
}

namespace testing {

inline constexpr const char* kBar = "lumora-bar-8-rgb";   // 26ch: dimmer, strobe, head1Red ... head8Blue
inline constexpr const char* kSpot = "vireo-spot-230";     // 15ch: pan, panFine, tilt, ... colorWheel
inline constexpr const char* kFog = "nebulor-fog-1500";    // smoke, fan
inline constexpr const char* kLaser = "strahlwerk-rgb-2000";
inline constexpr const char* kMacroWash = "t-macro-wash";  // dimmer, colorMacro; no RGB

class AssistantShowFixture : public RigFixture {
protected:
    AssistantShowFixture() {
        cacheProfile(kMacroWash, "Macro Wash", "parLight", {"dimmer", "colorMacro"});
        seed("par-1", "Par 1", kPar, 1);
        seed("par-2", "Par 2", kPar, 8);
        seed("par-3", "Par 3", kPar, 15, false);
        seed("bar-1", "Bar", kBar, 22);
        seed("spot-1", "Spot", kSpot, 48);
        store->save();
        makeState();
        programs->startSync("show-1", "user");
        applier = SceneChatActionApplier(state->assistantContext());
        program.id = "PROGRAM-1";
        program.name = "Working";
    }

    void seed(const std::string& id, const std::string& name, const std::string& profile, std::int64_t address,
              bool enabled = true) {
        storePatchedFixture(*store, PatchedFixture(id, name, profile, address, 1, enabled));
    }

    // A library profile in the cache folder, read when the state starts: one mode, channels by
    // machine name (which gives the type).
    static void cacheProfile(const std::string& id, const std::string& name, const std::string& category,
                             const std::vector<std::string>& channels) {
        const QString cache = AppPaths::appSubfolder(QStringLiteral("FixtureProfileCache"));
        QDir().mkpath(cache);
        QFile marker(cache + QStringLiteral("/.schemaVersion"));
        EXPECT_TRUE(marker.open(QIODevice::WriteOnly));
        marker.write("1");
        marker.close();
        Json list = Json::array();
        for (std::size_t i = 0; i < channels.size(); ++i)
            list.push_back(Json{{"index", i}, {"name", channels[i]}, {"label", channels[i]}, {"defaultValue", 0}});
        const Json profile{{"id", id},
                           {"name", name},
                           {"manufacturer", "Testworks"},
                           {"category", category},
                           {"modes", Json{{"std", Json{{"id", "std"},
                                                       {"label", "Standard"},
                                                       {"channelCount", channels.size()},
                                                       {"channels", list}}}}}};
        QFile file(cache + QStringLiteral("/%1.json").arg(QString::fromStdString(id)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(profile.dump()));
    }

    ActionResult apply(SceneEditAction action) { return applier.apply(action, program); }

    // The program as its stored JSON, for "nothing changed" comparisons.
    static std::string programJson(const SceneConfig& config) {
        return dumpJson(Json::parse(SceneConfigJson::encode(config, DateForm::referenceSeconds).dump()));
    }

    // An empty step with a fixed id, so programs compare as JSON.
    static SceneStep plainStep(std::string id, std::optional<std::string> name = std::nullopt,
                               std::map<std::string, StepSlotValues> values = {},
                               StepTrackingMode mode = StepTrackingMode::track) {
        return SceneStep(std::move(id), std::move(name), 0, 1000, std::move(values), mode);
    }

    SceneChatActionApplier applier;
    SceneConfig program;
};

}  // namespace testing
}  // namespace velumbra
