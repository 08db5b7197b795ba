#pragma once
// A seeded show for the assistant's edit actions on a real application state: the RGB par, the
// 8-head bar and the spot of the built-in library, five patched fixtures (one disabled), a
// colour-macro wash from the profile cache, and an applier over the state's assistant context.

#include "assistant/actions/scene_chat_action_applier.h"
#include "platform/app_paths.h"
#include "show/programs/model/scene_config_json.h"
#include "stage/layout/layout_coordinator.h"
#include "state/app_state_stage.h"
#include "state/testing/rig_fixture.h"

#include <QDir>
#include <QFile>

#include <functional>
#include <utility>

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
    // `beforeState` runs once the fixtures are seeded, before the state starts (more cached
    // profiles, a published show).
    explicit AssistantShowFixture(const std::function<void()>& beforeState = {}) {
        cacheProfile(kMacroWash, "Macro Wash", "parLight", {"dimmer", "colorMacro"});
        seed("par-1", "Par 1", kPar, 1);
        seed("par-2", "Par 2", kPar, 8);
        seed("par-3", "Par 3", kPar, 15, false);
        seed("bar-1", "Bar", kBar, 22);
        seed("spot-1", "Spot", kSpot, 48);
        store->save();
        if (beforeState)
            beforeState();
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
        cacheProfileModes(id, name, category, {{"std", channels}});
    }
    // Several modes by id (stored in id order), each with its channels by machine name.
    static void cacheProfileModes(const std::string& id, const std::string& name, const std::string& category,
                                  const std::vector<std::pair<std::string, std::vector<std::string>>>& modes) {
        const QString cache = AppPaths::appSubfolder(QStringLiteral("FixtureProfileCache"));
        QDir().mkpath(cache);
        QFile marker(cache + QStringLiteral("/.schemaVersion"));
        EXPECT_TRUE(marker.open(QIODevice::WriteOnly));
        marker.write("1");
        marker.close();
        Json modeMap = Json::object();
        for (const auto& [modeId, channels] : modes) {
            Json list = Json::array();
            for (std::size_t i = 0; i < channels.size(); ++i)
                list.push_back(Json{{"index", i}, {"name", channels[i]}, {"label", channels[i]}, {"defaultValue", 0}});
            modeMap[modeId] = Json{{"id", modeId},
                                   {"label", modeId == "std" ? std::string("Standard") : modeId},
                                   {"channelCount", channels.size()},
                                   {"channels", list}};
        }
        const Json profile{{"id", id}, {"name", name}, {"manufacturer", "Testworks"}, {"category", category},
                           {"modes", modeMap}};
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

inline constexpr const char* kMulti = "t-multi";  // modes a16 (16ch, default: first), b8, c4, d8 (8ch)

// The seeded show as the show's own edits see it: the current show "show-1", named by the
// application, with a plan of two universes; a stored active layout; a profile of four modes.
class ShowEditFixture : public AssistantShowFixture {
protected:
    ShowEditFixture()
        : AssistantShowFixture([this] {
              auto channels = [](int n) { return std::vector<std::string>(std::size_t(n), "dimmer"); };
              cacheProfileModes(kMulti, "Multi 16", "parLight",
                                {{"a16", channels(16)}, {"b8", channels(8)}, {"c4", channels(4)}, {"d8", channels(8)}});
              shows->publish(CurrentShow{"show-1", "Untitled Show", twoUniverses(), true});
          }) {
        layouts().createLayout("Stage");
        layoutId = layouts().activeLayout().id;
    }

    static RigTemplate twoUniverses() { return RigTemplate{{{0, "Front", {}}, {1, "Back", {}}}}; }
    LayoutCoordinator& layouts() { return state->stage().layoutCoordinator(); }
    StageLayout layout() { return layouts().activeLayout(); }
    PatchedFixturePtr fixtureNamed(const std::string& name) {
        for (const auto& fixture : state->fixtures())
            if (fixture->name() == name)
                return fixture;
        return nullptr;
    }

    std::string layoutId;
};

}  // namespace testing
}  // namespace velumbra
