// The live control store over 100 selected pars: one card write of a channel (strobe) and one
// colour write, each reaching every fixture in the engine (aim: under 1 ms each). And the head
// colour card over a 500-head bar: "Fill All" through the live store, and one paint of its
// grid (aim: under 5 ms each). And the LED strobe panel's 48-cell pixel grid: "Fill All" (48
// cells, three writes each) and the grid's one repaint that follows (aim: under 4 ms).

#include "dmx/engine/live_dmx_snapshot.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "fixtures/library/fixture_manager.h"
#include "fixtures/ui/cards/head_color_card.h"
#include "fixtures/library/rich_profile_decoder.h"
#include "fixtures/ui/fixture_control_store.h"
#include "fixtures/ui/panels/led_strobe_control_panel.h"
#include "platform/json_coding.h"
#include "model/patched_fixture_store.h"
#include "platform/document_database_embedded.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "show/scenes/show_record_store.h"
#include "state/app_state.h"

#include <QApplication>
#include <QImage>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

namespace velumbra {
namespace {

constexpr int kFixtures = 100;

// Members are destroyed in reverse order, so the control store goes before the snapshot and the
// app state it was built on, and those go before the object store and the defaults.
struct ControlBench {
    std::unique_ptr<LocalObjectStore> store = LocalObjectStore::inMemory(
        {patchedFixtureEntitySchema(), lightingSceneEntitySchema(), fixtureGroupEntitySchema(), cueListEntitySchema()});
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    std::unique_ptr<AppState> state;
    LiveDMXSnapshot snapshot;
    std::unique_ptr<LiveFixtureControlStore> control;

    // Start addresses step by 7 and restart after 50 pars: f = 49 starts at channel 344 and ends
    // at 350 in universe 1, and f = 50 starts at channel 1 of universe 2. The pars are stored and
    // saved before the app state is built over the store, because the later steps take the
    // fixtures from that state and need at least one.
    ControlBench() {
        // 100 pars of 7 channels: 70 per universe, two universes.
        for (int f = 0; f < kFixtures; ++f)
            storePatchedFixture(*store, PatchedFixture("par-" + std::to_string(f), "Par", "lumora-par-7x10-rgb",
                                                       1 + (f % 50) * 7, 1 + f / 50));
        store->save();
        AppStateServices services;
        services.defaults = defaults.get();
        services.scheduler = scheduler;
        // The engine reads the clock of the same scheduler that is handed over for delayed tasks,
        // so both follow one time.
        services.engineClock = scheduler->sharedClock();
        services.outputs = std::make_shared<PhysicalOutputProvider>(*defaults, std::make_shared<USBDMXInterface>(),
                                                                    std::make_shared<SIUDIInterface>());
        services.shows = std::make_shared<ShowService>();
        services.database = std::make_shared<EmbeddedDocumentDatabase>(EmbeddedDocumentDatabaseOptions{});
        state = std::make_unique<AppState>(*store, std::move(services));
        const auto& fixtures = state->fixtures();
        // All pars name the same profile id, so the profile of the first serves for the whole
        // selection. It may be absent, in which case the snapshot is given a null pointer.
        auto profile = state->fixtureManager().profile(*fixtures.front());
        // These are borrowed pointers; the app state's list keeps the fixtures alive.
        std::vector<PatchedFixture*> pointers;
        for (const auto& fixture : fixtures)
            pointers.push_back(fixture.get());
        // The snapshot is filled before the control store is built on it.
        snapshot.refresh(pointers, profile ? &*profile : nullptr, state->dmxApplicationContext());
        control = std::make_unique<LiveFixtureControlStore>(*state, fixtures, profile, snapshot);
    }
};

// Setup stands outside the loop and is not timed. Each pass copies the whole channel map, changes
// one entry and hands the map back, so the copy is part of the figure. The value wraps from 255 to
// 0, so two passes in a row never write the same strobe value.
void BM_ChannelsWrite100(benchmark::State& bm) {
    ControlBench bench;
    std::uint8_t value = 0;
    for (auto _ : bm) {
        ControlChannels channels = bench.control->channels();
        channels["strobe"] = ++value;
        bench.control->setChannels(std::move(channels));
    }
}
BENCHMARK(BM_ChannelsWrite100)->Unit(benchmark::kMicrosecond);

// Only green moves, and it wraps from 255 to 0, so each pass writes a colour different from the
// one before.
void BM_ColorWrite100(benchmark::State& bm) {
    ControlBench bench;
    std::uint8_t value = 0;
    for (auto _ : bm)
        bench.control->setColor(RGBColor{255, ++value, 0});
}
BENCHMARK(BM_ColorWrite100)->Unit(benchmark::kMicrosecond);

// A 500-head RGB bar: 1,500 channels in one profile (those past 512 are dropped by the engine).
FixtureProfile benchBarProfile() {
    std::vector<ChannelDefinition> channels;
    const char* words[] = {"Red", "Green", "Blue"};
    const ChannelType types[] = {ChannelType::red, ChannelType::green, ChannelType::blue};
    for (int head = 0; head < 500; ++head)
        for (int c = 0; c < 3; ++c) {
            ChannelDefinition channel;
            // Channel indexes start at 0 while head names start at 1: head = 499 with c = 2 gives
            // index 1499 and the name "head500Blue", the last of the 1,500 channels.
            channel.index = head * 3 + c;
            channel.type = types[c];
            channel.semanticName = "head" + std::to_string(head + 1) + words[c];
            channels.push_back(channel);
        }
    return FixtureProfile("bench-bar-500", "Bar 500", "Bench", 1500, std::move(channels), FixtureCategory::ledBar);
}

// Puts the bar profile on the first par of the base setup, with a control store and snapshot of
// its own instead of those over 100 fixtures. The base is declared first and so outlives the store
// and card that use its state; the card is declared last and goes before its store.
struct HeadsBench {
    ControlBench base;
    LiveDMXSnapshot snapshot;
    std::unique_ptr<LiveFixtureControlStore> control;
    std::unique_ptr<HeadColorCard> card;
    HeadsBench() {
        control = std::make_unique<LiveFixtureControlStore>(
            *base.state, std::vector<PatchedFixturePtr>{base.state->fixtures().front()}, benchBarProfile(), snapshot);
        card = std::make_unique<HeadColorCard>(*control);
        // The card is never shown, so it and its grid are given their sizes by hand. The grid's
        // height follows from its width, as a layout would ask for it.
        card->resize(336, card->sizeHint().height());
        card->grid()->resize(312, card->grid()->heightForWidth(312));
    }
};

// The first pass paints off and the second paints hue 0.3, and so on in turn. Choosing the paint
// is timed along with the fill.
void BM_FillAll500Heads(benchmark::State& bm) {
    HeadsBench bench;
    bool off = false;
    for (auto _ : bm) {
        // Alternate so that every head changes each time.
        if ((off = !off))
            bench.card->setPaintOff();
        else
            bench.card->setPaintHue(0.3);
        bench.card->fillAll();
    }
}
BENCHMARK(BM_FillAll500Heads)->Unit(benchmark::kMicrosecond);

// The heads are filled once beforehand, so the loop times painting alone. The image has the grid's
// size and is made once, which keeps its allocation out of the figure.
void BM_PaintHeadGrid500(benchmark::State& bm) {
    HeadsBench bench;
    bench.card->fillAll();
    QImage image(bench.card->grid()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : bm)
        bench.card->grid()->render(&image);
}
BENCHMARK(BM_PaintHeadGrid500)->Unit(benchmark::kMicrosecond);

// A 154-channel LED strobe: dimmer, strobe, 48 RGB heads and 8 white zones on a 12 × 4 screen.
FixtureProfile benchLEDStrobeProfile() {
    Json channels = Json::array();
    const auto add = [&](const std::string& name) {
        // The index is the array's size before the push, so channels are numbered in the order
        // they are added: dimmer 0, strobe 1, head1Red 2, head48Blue 145, white1 146 and white8
        // 153. That makes 154, which must agree with the channelCount below. Adding or removing a
        // channel means changing both.
        channels.push_back(Json{{"index", channels.size()}, {"name", name}, {"label", name}, {"defaultValue", 0}});
    };
    add("dimmer");
    add("strobe");
    for (int head = 1; head <= 48; ++head)
        for (const char* colour : {"Red", "Green", "Blue"})
            add("head" + std::to_string(head) + colour);
    for (int zone = 1; zone <= 8; ++zone)
        add("white" + std::to_string(zone));
    // The 12 by 4 screen grid gives 48 cells, one for each RGB head.
    const Json document{
        {"id", "bench-ledstrobe"},
        {"name", "LED Strobe"},
        {"manufacturer", "Bench"},
        {"category", "strobe"},
        {"modes", Json{{"px", Json{{"id", "px"}, {"label", "154"}, {"channelCount", 154}, {"channels", channels}}}}},
        {"physicalModel", Json{{"body", Json{{"shape", "box"}, {"width", 560}, {"height", 220}, {"depth", 110}}},
                               {"screenGrid", Json{{"columns", 12}, {"rows", 4}}}}}};
    // The result is dereferenced unchecked, so the document above must stay one that the decoder
    // accepts.
    return *RichProfileDecoder::decode(document.dump());
}

// The panel gets the strobe profile directly, in place of the first par's own. It is declared
// after the base, so it is destroyed while the app state still exists.
struct LEDStrobeBench {
    ControlBench base;
    std::unique_ptr<LEDStrobeControlPanel> panel;
    LEDStrobeBench() {
        panel = std::make_unique<LEDStrobeControlPanel>(*base.state, base.state->fixtures().front(),
                                                        benchLEDStrobeProfile());
        panel->resize(380, 1200);
        // The grid is sized by hand because the panel is never shown; its paint benchmarks take
        // their image size from here.
        panel->pixelGrid()->resize(332, panel->pixelGrid()->heightForWidth(332));
    }
    // Black stands for off and cyan for on. Setting the paint belongs to the timed work wherever
    // this is called inside a loop.
    void fill(bool off) {
        // Alternate so that every cell changes each time.
        panel->setPaintColor(off ? RGBColor{0, 0, 0} : RGBColor{0, 255, 255});
        panel->fillAll();
    }
};

// The flag is flipped in the argument itself, so the first pass fills black, the second cyan, and
// so on.
void BM_LEDStrobeFillAll48(benchmark::State& bm) {
    LEDStrobeBench bench;
    bool off = false;
    for (auto _ : bm)
        bench.fill(off = !off);
}
BENCHMARK(BM_LEDStrobeFillAll48)->Unit(benchmark::kMicrosecond);

// One cyan fill before the loop gives the grid lit cells to draw; the passes then repaint without
// any writes between them.
void BM_LEDStrobeGridRepaint48(benchmark::State& bm) {
    LEDStrobeBench bench;
    bench.fill(false);
    QImage image(bench.panel->pixelGrid()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : bm)
        bench.panel->pixelGrid()->render(&image);
}
BENCHMARK(BM_LEDStrobeGridRepaint48)->Unit(benchmark::kMicrosecond);

// What a click on "Fill All" costs on screen: the 48 cell writes, then the one coalesced repaint.
void BM_LEDStrobeFillAllAndRepaint48(benchmark::State& bm) {
    LEDStrobeBench bench;
    QImage image(bench.panel->pixelGrid()->size(), QImage::Format_ARGB32_Premultiplied);
    bool off = false;
    for (auto _ : bm) {
        bench.fill(off = !off);
        // The render call paints directly instead of waiting for the event loop, so the paint is
        // timed in the same pass as its fill.
        bench.panel->pixelGrid()->render(&image);
    }
}
BENCHMARK(BM_LEDStrobeFillAllAndRepaint48)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velumbra

int main(int argc, char** argv) {
    // The benchmarks build widgets, which need an existing QApplication, so it is created before
    // any of them runs.
    QApplication app(argc, argv);
    // Debug and info messages in these categories are switched off, so that writing log lines does
    // not add to the timings.
    QLoggingCategory::setFilterRules(QStringLiteral("com.velumbra.*.debug=false\ncom.velumbra.*.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
