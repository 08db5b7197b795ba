// Command palette: ranking a large show's commands (61 fixed, 150 scene programs with three
// commands each, 500 fixtures and the rest cue lists, groups and layouts: 1,500 in all) on each
// keystroke of a typed query. Aim: 3 ms or less per keystroke.

#include "app/ui/command_matcher.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <vector>

namespace {

using namespace velumbra;

// Takes the title as UTF-8 text, so callers can use fmt for it, and converts it to the QString the
// matcher works on.
PaletteCommand benchCommand(std::string id, const std::string& title, std::vector<QString> keywords,
                            std::optional<QString> subtitle) {
    PaletteCommand c;
    c.id = std::move(id);
    c.title = QString::fromStdString(title);
    c.keywords = std::move(keywords);
    c.subtitle = std::move(subtitle);
    return c;
}

// Adds 61 fixed commands, 150 × 3 = 450 for scenes and 500 for fixtures, 1,011 in all; the groups
// fill the remaining 489.
std::vector<PaletteCommand> largeShow() {
    std::vector<PaletteCommand> commands;
    for (int i = 0; i < 61; ++i)
        commands.push_back(benchCommand(fmt::format("fixed.{}", i), fmt::format("Fixed Command {}", i),
                                        {QStringLiteral("open"), QStringLiteral("panel"), QStringLiteral("navigate")},
                                        QStringLiteral("Open panel")));
    for (int i = 0; i < 150; ++i) {
        const std::string name = fmt::format("Verse Chase {}", i);
        // The last keyword is an empty QString, so ranking also meets an empty keyword in these
        // 150 commands.
        commands.push_back(benchCommand("scene.activate." + std::to_string(i), "Activate & play: " + name,
                                        {QStringLiteral("go"), QStringLiteral("run"), QStringLiteral("start"), QString()},
                                        QStringLiteral("Scene \u00B7 4 steps")));
        commands.push_back(benchCommand("scene.edit." + std::to_string(i), "Edit scene: " + name,
                                        {QStringLiteral("open"), QStringLiteral("matrix"), QStringLiteral("modify")},
                                        QStringLiteral("Open in editor")));
        commands.push_back(benchCommand("scene.delete." + std::to_string(i), "Delete scene: " + name,
                                        {QStringLiteral("remove")}, QStringLiteral("Scene")));
    }
    // The number is both a keyword and the end of the subtitle: fixture 42 gets 1 + 42 × 19 = 799.
    // A typed number can therefore meet a title, a keyword and a subtitle.
    for (int i = 0; i < 500; ++i)
        commands.push_back(benchCommand("fixture.select." + std::to_string(i), fmt::format("Wash Left {}", i),
                                        {QStringLiteral("select"), QStringLiteral("find"), QString::number(1 + i * 19)},
                                        QStringLiteral("Fixture \u00B7 DMX ") + QString::number(1 + i * 19)));
    // Bounded by the list's size rather than by i, so the total stays 1,500 if the counts above
    // change, as long as they add up to less.
    for (int i = 0; commands.size() < 1500; ++i)
        commands.push_back(benchCommand("group.select." + std::to_string(i), fmt::format("Select Group: Truss {}", i),
                                        {QStringLiteral("fixtures"), QStringLiteral("members")},
                                        QStringLiteral("Group \u00B7 12 fixtures")));
    return commands;
}

// One iteration ranks the whole list 12 times, once for each prefix of the query from "w" to "wash
// left 42". The full query is the start of 11 titles: Wash Left 42 and Wash Left 420 to 429.
void BM_RankPerKeystroke(benchmark::State& state) {
    const auto commands = largeShow();
    const QString typed = QStringLiteral("wash left 42");
    std::size_t kept = 0;
    for (auto _ : state) {
        // One pass over the keystrokes of the query, as the palette ranks after each.
        for (qsizetype n = 1; n <= typed.size(); ++n)
            kept += CommandMatcher::rank(typed.left(n), commands).size();
    }
    // The running total makes each ranking's result count, so the compiler cannot drop the calls.
    benchmark::DoNotOptimize(kept);
    // Seconds per keystroke (shown as "m" for milliseconds).
    state.counters["per_keystroke"] = benchmark::Counter(double(state.iterations()) * double(typed.size()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// The reported time is for a whole query, so 36 ms here means 3 ms per keystroke. The
// per_keystroke counter does that division: its rate is keystrokes per second, and inverting it
// gives seconds per keystroke.
BENCHMARK(BM_RankPerKeystroke)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
