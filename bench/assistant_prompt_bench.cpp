// The assistant's system prompt for a 200-fixture show (the bundled seed profiles and 300 made
// up, 64 steps x 16 slots, 20 stage elements, 60 saved scenes, 40 groups): median and p99 of
// buildSplitPrompt with the bytes of each half; and the library look-up over 2,000 profiles
// with a two-word query.

#include "assistant/actions/applier_work.h"
#include "assistant/chat/prompt_template.h"
#include "assistant/chat/scene_chat_prompt.h"
#include "fixtures/library/rich_profile_decoder.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace velumbra {
namespace {

namespace P = SceneChatPrompt;

// Times two text-building calls of the assistant on data built in memory. PromptShow fills one
// large show in its constructor, with profiles from the Qt resources and from madeUpProfile, and
// build() hands its members unchanged to buildSplitPrompt. The look-up benchmark fills a bare
// profile map from the same generator. Both keep their data in function statics, so it is built
// once and outside the samples, and take one wall-clock sample per iteration, which
// promptPercentile turns into counters after the loop.
double promptPercentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // The rank is the count times p, rounded down: 200 samples give index 100 for p = 0.5 and 198,
    // the second largest, for p = 0.99. The clamp matters for p = 1, which would point one past
    // the end.
    return values[std::min(values.size() - 1, std::size_t(double(values.size()) * p))];
}

ChannelDefinition benchChannel(std::int64_t index, ChannelType type, std::string name) {
    ChannelDefinition channel;
    channel.index = index;
    channel.type = type;
    channel.name = std::move(name);
    return channel;
}

const char* const kBenchMakers[] = {"Testworks", "Lumenfab", "Northbeam", "Quasarix"};
const FixtureCategory kBenchCategories[] = {FixtureCategory::parLight, FixtureCategory::movingHead,
                                            FixtureCategory::ledBar, FixtureCategory::strobe, FixtureCategory::laser};

// A made-up profile with dimmer, RGB and, every third one, pan/tilt and two modes.
FixtureProfile madeUpProfile(int n) {
    std::vector<ChannelDefinition> channels{benchChannel(0, ChannelType::dimmer, "Dimmer"),
                                            benchChannel(1, ChannelType::red, "Red"),
                                            benchChannel(2, ChannelType::green, "Green"),
                                            benchChannel(3, ChannelType::blue, "Blue")};
    if (n % 3 == 0) {
        channels.push_back(benchChannel(4, ChannelType::pan, "Pan"));
        channels.push_back(benchChannel(5, ChannelType::tilt, "Tilt"));
    }
    // Maker and category cycle at different lengths, 4 and 5, so a pair comes back every 20
    // profiles: n = 6 is a Northbeam movingHead, and so is n = 26. channels must not be moved
    // here, since the modes below read it again.
    FixtureProfile profile(fmt::format("made-up-{}", n), fmt::format("Model {} {}", n % 17, n), kBenchMakers[n % 4],
                           std::int64_t(channels.size()), channels, kBenchCategories[n % 5]);
    // The same test as above guarantees six channels here, so the four-channel mode can take the
    // range up to begin() + 4, which leaves out pan and tilt.
    if (n % 3 == 0)
        profile.modes = std::vector<FixtureDMXMode>{{"full", "Full", 6, channels, true, std::nullopt},
                                                    {"basic", "Basic", 4,
                                                     std::vector<ChannelDefinition>(channels.begin(), channels.begin() + 4),
                                                     false, std::nullopt}};
    return profile;
}

struct PromptShow {
    SceneConfig scene;
    P::ProfileMap profiles;
    std::vector<PatchedFixturePtr> fixtures;
    P::ElementMap elements;
    StageConfiguration stage;
    P::PositionMap positions;
    std::vector<UniverseConfig> universes{{0, "Main", "wash"}, {1, "Beams", "movers"}, {2, "Effects", std::nullopt}};
    std::vector<std::string> warnings{"Step 3: slot \"Slot 2\" is dark"};
    std::vector<P::ChatSceneRef> scenes;
    std::vector<P::ChatGroupRef> groups;

    // Order matters: the profiles come first, because the fixtures and scene slots further down
    // pick their profile from ids.
    PromptShow() {
        std::vector<std::string> ids;
        QDirIterator it(QStringLiteral(":/profiles"), {QStringLiteral("*.json")});
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            if (auto profile = RichProfileDecoder::decode(file.readAll().toStdString())) {
                // The id is copied out before the next line moves the profile away.
                ids.push_back(profile->id);
                profiles.emplace(profile->id, std::move(*profile));
            }
        }
        for (int n = 0; n < 300; ++n) {
            auto profile = madeUpProfile(n);
            // Just the first 20 of the 300 are put to use; the rest fill the library. They also
            // keep ids from being empty, which the modulo by ids.size() below needs.
            if (n < 20)
                ids.push_back(profile.id);
            profiles.emplace(profile.id, std::move(profile));
        }
        for (int f = 0; f < 200; ++f) {
            const auto id = fmt::format("fx-{}", f);
            // For f = 75 the address is 1 + 18 * 26 = 469 and the universe 1 + 75 / 70 = 2; over
            // 200 fixtures the universe runs from 1 to 3. The last argument is false for every
            // 25th fixture, starting with the first.
            fixtures.push_back(std::make_shared<PatchedFixture>(id, fmt::format("Fixture {}", f + 1),
                                                                ids[std::size_t(f) % ids.size()], 1 + (f % 19) * 26,
                                                                1 + f / 70, f % 25 != 0));
            // A grid of 20 columns and 10 rows: f = 45 lands at 5 / 19.0, about 0.26, and 2 / 10.0
            // = 0.2.
            positions[id] = FixturePosition((f % 20) / 19.0, (f / 20) / 10.0, 0, 0, 3, f % 2 == 0);
        }
        for (int e = 0; e < 20; ++e) {
            StageElement element(fmt::format("E{}", e), StageElementType::trussStraight, fmt::format("Truss {}", e),
                                 {float(e) - 10, 4, 2}, float(e * 5), 2, 0.3f, 0.3f, {}, {});
            elements.emplace(element.id, element);
        }
        scene.name = "Bench Scene";
        scene.loop = true;
        for (int s = 0; s < 16; ++s)
            scene.fixtures.emplace(fmt::format("Slot {}", s), SceneFixtureSlot(ids[std::size_t(s) % ids.size()], std::nullopt, 1));
        for (int step = 0; step < 64; ++step) {
            SceneStep entry(fmt::format("S{}", step), fmt::format("Step {}", step + 1), 200, 800);
            // The slot names repeat those put in scene.fixtures above, so each step has a value
            // for each slot. The colours stay within a byte: at most 63 * 4 = 252 and 15 * 16 =
            // 240.
            for (int s = 0; s < 16; ++s)
                entry.values[fmt::format("Slot {}", s)] =
                    StepSlotValues(RGBColor{std::uint8_t(step * 4), std::uint8_t(s * 16), 128}, 0.8f, {{"strobe", 0}},
                                   AimTarget::coordinates(0.5, 0.25));
            scene.steps.push_back(std::move(entry));
        }
        for (int i = 0; i < 60; ++i)
            scenes.push_back({fmt::format("SC{}", i), fmt::format("Scene {}", i)});
        for (int i = 0; i < 40; ++i)
            groups.push_back({fmt::format("G{}", i), fmt::format("Group {}", i), i % 9});
    }

    P::SplitPrompt build() const {
        return P::buildSplitPrompt(scene, profiles, fixtures, elements, stage, positions, universes, warnings,
                                   std::string("Bench Show"), false, scenes, groups);
    }
};

void BM_BuildSplitPrompt200Fixtures(benchmark::State& state) {
    static const PromptShow show;
    // Called ahead of the loop so that what the first call does is not counted in a sample.
    PromptTemplateLoader::currentTemplate();
    std::vector<double> ms;
    P::SplitPrompt last;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        last = show.build();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(last);
    }
    state.counters["median_ms"] = promptPercentile(ms, 0.5);
    state.counters["p99_ms"] = promptPercentile(ms, 0.99);
    state.counters["static_bytes"] = double(last.staticInstructions.size());
    state.counters["dynamic_bytes"] = double(last.dynamicState.size());
    state.counters["profiles"] = double(show.profiles.size());
}
BENCHMARK(BM_BuildSplitPrompt200Fixtures)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_ProfileQuery2000(benchmark::State& state) {
    // Filled by a lambda on the first call, before any sample; the ids carry n, so the 2,000
    // profiles do not collide.
    static const P::ProfileMap library = [] {
        P::ProfileMap map;
        for (int n = 0; n < 2000; ++n) {
            auto profile = madeUpProfile(n);
            map.emplace(profile.id, std::move(profile));
        }
        return map;
    }();
    std::vector<double> ms;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto text = applier::profileListText(library, std::nullopt, std::string("northbeam moving"), true);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["median_ms"] = promptPercentile(ms, 0.5);
    state.counters["p99_ms"] = promptPercentile(ms, 0.99);
    state.counters["answer_bytes"] = double(bytes);
}
BENCHMARK(BM_ProfileQuery2000)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
}  // namespace velumbra

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Log output from the app's own categories would otherwise be part of the measured time.
    QLoggingCategory::setFilterRules(QStringLiteral("com.velumbra.*=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
