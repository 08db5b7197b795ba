// The fixture library's lists per keystroke over 5,000 profiles: the panel's (search, chips,
// favourites, sections) and the picker's (show first, search, headings), as pure derivations
// and as the views' whole update (lists, model reset, chip row).

#include "fixtures/library/fixture_manager.h"
#include "fixtures/ui/fixture_library_panel.h"
#include "fixtures/ui/library_lists.h"
#include "fixtures/ui/profile_picker_sheet.h"
#include "platform/auth_client_local.h"
#include "platform/document_database_in_memory.h"
#include "platform/json_coding.h"
#include "platform/user_defaults.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace velumbra {
namespace {

// Generates one fixed set of profiles and replays an eight-step typing sequence over it, at two
// depths. The list benchmarks call the library functions directly; the keystroke benchmarks set
// the text on a real panel or sheet and so take in the widgets' own work. The sequence wraps after
// its last step, so a reported time is a mean over short and long searches, not the cost of one
// text. Profiles, files and widgets are built before the timed loop, again whenever the benchmark
// library calls the function anew.
constexpr int kProfiles = 5000;
const char* const kManufacturers[] = {"Acme Lighting", "Vireo", "Lumora", "Strahlwerk", "Nova FX", "Glarex"};
const char* const kWords[] = {"PAR", "Spot", "Wash", "Beam", "Bar", "Strobe", "Fog", "Cyc", "Blinder", "Zoom"};
// What an operator types, one keystroke at a time.
const char* const kKeystrokes[] = {"a", "ac", "acm", "acme", "acme ", "acme p", "acme pa", "acme par"};

// Deterministic, so runs can be compared. The number in the name is i * 7919 mod 10007; as 10007
// is prime, the 5,000 numbers are distinct but scattered: i = 1 gives "Spot 7919", i = 2 gives
// "Wash 5831". Words repeat after 10 and manufacturers after 6, so an Acme PAR comes up at each
// multiple of 30, 167 times in all.
std::map<std::string, FixtureProfile> libraryBenchProfiles() {
    std::map<std::string, FixtureProfile> profiles;
    const auto& categories = allFixtureCategories();
    for (int i = 0; i < kProfiles; ++i) {
        const std::string id = "profile-" + std::to_string(i);
        FixtureProfile profile(id, std::string(kWords[i % 10]) + " " + std::to_string(i * 7919 % 10007),
                               kManufacturers[i % 6], 1 + i % 32, {}, categories[std::size_t(i) % categories.size()]);
        profiles.insert_or_assign(id, std::move(profile));
    }
    return profiles;
}

void BM_PanelLists(benchmark::State& state) {
    const auto profiles = libraryBenchProfiles();
    std::set<std::string> favorites;
    for (int i = 0; i < 200; ++i)
        favorites.insert("profile-" + std::to_string(i * 13));
    std::size_t key = 0;
    for (auto _ : state) {
        const QString text = QString::fromLatin1(kKeystrokes[key++ % std::size(kKeystrokes)]);
        const auto searched = library::searchFilteredProfiles(profiles, text);
        // Favourites and sections come from the category-filtered result, the chip categories from
        // the search result before that filter. No category is selected here.
        const auto filtered = library::categoryFilteredProfiles(searched, {});
        benchmark::DoNotOptimize(library::favoriteProfiles(filtered, favorites).size());
        benchmark::DoNotOptimize(library::groupedProfiles(filtered).size());
        benchmark::DoNotOptimize(library::availableCategories(searched).size());
    }
}
BENCHMARK(BM_PanelLists)->Unit(benchmark::kMillisecond);

void BM_PickerLists(benchmark::State& state) {
    const auto profiles = libraryBenchProfiles();
    // Holds pointers into the map, which therefore has to outlive it and stay unchanged.
    library::ProfileList all;
    for (const auto& [id, profile] : profiles)
        all.push_back(&profile);
    std::set<std::string> patched;
    for (int i = 0; i < 50; ++i)
        patched.insert("profile-" + std::to_string(i * 97));
    std::size_t key = 0;
    for (auto _ : state) {
        const QString text = QString::fromLatin1(kKeystrokes[key++ % std::size(kKeystrokes)]);
        const auto filtered = library::pickerFilteredProfiles(all, patched, text);
        benchmark::DoNotOptimize(library::pickerGroupedProfiles(filtered).size());
    }
}
BENCHMARK(BM_PickerLists)->Unit(benchmark::kMillisecond);

// The panel as a keystroke reaches it: lists, model reset, chip row and pinned header.
void BM_PanelKeystroke(benchmark::State& state) {
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + "/resources");
    // The files must be complete before the manager is pointed at their folder; each QFile closes,
    // and so flushes, at the end of its pass. The mode written has one channel, whatever the
    // profile's own channel count.
    for (const auto& [id, profile] : libraryBenchProfiles()) {
        const Json channel{{"index", 0}, {"name", "dimmer"}, {"label", "D"}};
        const Json document{{"id", id},
                            {"name", profile.name},
                            {"manufacturer", profile.manufacturer},
                            {"category", std::string(rawValue(profile.category))},
                            {"modes", {{"m", {{"id", "m"}, {"label", "M"}, {"channelCount", 1}, {"channels", {channel}}}}}}};
        QFile file(dir.path() + "/resources/" + QString::fromStdString(id) + ".json");
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray::fromStdString(document.dump()));
    }
    auto db = std::make_shared<InMemoryDocumentDatabase>();
    auto defaults = UserDefaults::inMemory();
    auto auth = std::make_shared<LocalAuthClient>(*defaults);
    FixtureManager::Options options;
    // The cache lives in the temporary folder too and goes away with it; dir is declared first and
    // so removed last.
    options.store = {db, dir.path() + "/cache"};
    options.resourceFolder = dir.path() + "/resources";
    options.auth = auth;
    options.defaults = defaults.get();
    FixtureManager manager(std::move(options));
    FixtureLibraryPanelContent panel(manager);
    panel.resize(300, 800);
    panel.show();
    QApplication::processEvents();
    std::size_t key = 0;
    for (auto _ : state) {
        // No events are processed in the loop, so work the panel posts for later is not part of
        // the time.
        panel.setSearchText(QString::fromLatin1(kKeystrokes[key++ % std::size(kKeystrokes)]));
        benchmark::DoNotOptimize(panel.entries().size());
    }
}
BENCHMARK(BM_PanelKeystroke)->Unit(benchmark::kMillisecond);

void BM_PickerKeystroke(benchmark::State& state) {
    std::vector<FixtureProfile> profiles;
    for (auto& [id, profile] : libraryBenchProfiles())
        profiles.push_back(profile);
    ProfilePickerSheet sheet(std::move(profiles), {"profile-0", "profile-97"}, nullptr);
    sheet.show();
    QApplication::processEvents();
    std::size_t key = 0;
    for (auto _ : state) {
        // setText emits textChanged only when the text is new; two successive steps differ, also
        // from "acme par" back to "a".
        sheet.searchField()->setText(QString::fromLatin1(kKeystrokes[key++ % std::size(kKeystrokes)]));
        benchmark::DoNotOptimize(sheet.entries().size());
    }
}
BENCHMARK(BM_PickerKeystroke)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velumbra

int main(int argc, char** argv) {
    // Has to be set before QApplication is constructed, which picks the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QLoggingCategory::setFilterRules(QStringLiteral("qt.*=false\ncom.velumbra.*.debug=false\ncom.velumbra.*.info=false"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
