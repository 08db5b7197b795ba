// Start-up cost of the profile library: the registry's load of the seed profiles among the
// resources, and the store's load of 500 cached profiles (40 channels each), decoded on worker
// threads, against the same files decoded one after another on the calling thread.
#include "fixtures/library/fixture_manager.h"
#include "fixtures/library/fixture_profile_store.h"
#include "fixtures/library/profile_file_loader.h"
#include "fixtures/library/rich_profile_decoder.h"
#include "platform/auth_client_local.h"
#include "platform/json_coding.h"
#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using velumbra::Json;

// Times the loading of profiles at several levels: a whole FixtureManager on an empty cache
// folder, a FixtureProfileStore on a folder of generated files, the file loader by itself with a
// set number of threads, and the bare decoder on bytes already in memory. The generated folder is
// written once, on the first call of cacheFolder(), and shared by the benchmarks that need it.
// Most results carry a count of profiles, so a run that loaded fewer than expected can be told
// from a fast one.
Json cachedProfile(int n) {
    Json channels = Json::array();
    for (int i = 0; i < 40; ++i) {
        const std::string head = "head" + std::to_string(i / 4 + 1);
        const char* parts[] = {"Red", "Green", "Blue", "White"};
        // Four channels make one cell: i = 5 gives head2Green with the label "Cell 2 Green", and i
        // = 39 gives head10White.
        channels.push_back(
            {{"index", i},
             {"name", head + parts[i % 4]},
             {"label", "Cell " + std::to_string(i / 4 + 1) + " " + parts[i % 4]},
             {"defaultValue", 0},
             {"ranges", Json::array({{{"min", 0}, {"max", 255}, {"label", "0-100%"}, {"description", "Level"}}})}});
    }
    const std::string id = "cached-profile-" + std::to_string(n);
    return {
        {"id", id},
        {"name", "Pixel Bar " + std::to_string(n)},
        {"manufacturer", "Bench"},
        {"category", "ledBar"},
        {"beamAngle", "15-40"},
        {"version", 3},
        {"modes", {{"40ch", {{"id", "40ch"}, {"label", "40-Channel"}, {"channelCount", 40}, {"channels", channels}}}}}};
}

// A temporary cache folder with one JSON file per profile. The member dir is constructed before
// the constructor body runs, so path() is usable there, and its destructor removes the folder with
// the files.
struct CacheFolder {
    CacheFolder() {
        QDir().mkpath(path());
        for (int n = 0; n < 500; ++n) {
            // The file object ends with each pass, which flushes and closes it before a benchmark
            // can read the folder.
            QFile file(path() + "/cached-profile-" + QString::number(n) + ".json");
            file.open(QIODevice::WriteOnly);
            file.write(QByteArray::fromStdString(cachedProfile(n).dump()));
        }
        // The marker has no .json suffix, so the "*.json" listings below leave it out.
        QFile marker(path() + "/.schemaVersion");
        marker.open(QIODevice::WriteOnly);
        marker.write("1");
    }
    QString path() const { return dir.path() + "/FixtureProfileCache"; }
    QTemporaryDir dir;
};

CacheFolder& cacheFolder() {
    // Built on first use and kept until the program exits. The benchmark library may call a
    // benchmark function several times while it settles the iteration count, and this avoids
    // writing 500 files again each time.
    static CacheFolder folder;
    return folder;
}

void BM_RegistryLoadsSeedLibrary(benchmark::State& state) {
    // Declared before auth and the managers, which are given access to it, so it is destroyed
    // after them.
    auto defaults = velumbra::UserDefaults::inMemory();
    auto auth = std::make_shared<velumbra::LocalAuthClient>(*defaults);
    QTemporaryDir emptyCache;
    std::size_t count = 0;
    for (auto _ : state) {
        // The options are moved into the manager, so each pass fills a new set. The manager is
        // also destroyed within the pass, so its teardown is part of the measured time.
        velumbra::FixtureManager::Options options;
        options.store.cacheFolder = emptyCache.path();
        options.auth = auth;
        options.defaults = defaults.get();
        velumbra::FixtureManager manager(std::move(options));
        count = manager.profiles().size();
    }
    state.counters["profiles"] = double(count);
}
BENCHMARK(BM_RegistryLoadsSeedLibrary)->Unit(benchmark::kMillisecond);

void BM_StoreLoads500CachedProfiles(benchmark::State& state) {
    const QString folder = cacheFolder().path();
    std::size_t count = 0;
    for (auto _ : state) {
        velumbra::FixtureProfileStore store(velumbra::FixtureProfileStore::Options{nullptr, folder});
        count = store.profiles().size();
    }
    state.counters["profiles"] = double(count);
}
BENCHMARK(BM_StoreLoads500CachedProfiles)->Unit(benchmark::kMillisecond);

// Reading and decoding the 500 files with 1, 2 and 4 threads.
void BM_Load500CachedProfileFiles(benchmark::State& state) {
    const QDir dir(cacheFolder().path());
    QStringList paths;
    for (const auto& name : dir.entryList({"*.json"}, QDir::Files))
        paths << dir.filePath(name);
    for (auto _ : state)
        benchmark::DoNotOptimize(velumbra::loadProfileFiles(paths, unsigned(state.range(0))));
}
// The argument is the thread count passed to loadProfileFiles. Elapsed time is used because the
// calling thread's CPU time would not include work done on other threads.
BENCHMARK(BM_Load500CachedProfileFiles)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Decode500CachedProfilesOnOneThread(benchmark::State& state) {
    const QDir dir(cacheFolder().path());
    // The files are read before the timed loop, so this measures decoding without disk access,
    // unlike the thread-count benchmark above.
    std::vector<QByteArray> files;
    for (const auto& name : dir.entryList({"*.json"}, QDir::Files)) {
        QFile file(dir.filePath(name));
        file.open(QIODevice::ReadOnly);
        files.push_back(file.readAll());
    }
    for (auto _ : state) {
        for (const auto& bytes : files)
            benchmark::DoNotOptimize(
                velumbra::RichProfileDecoder::decode(std::string_view(bytes.constData(), std::size_t(bytes.size()))));
    }
    state.counters["profiles"] = double(files.size());
}
BENCHMARK(BM_Decode500CachedProfilesOnOneThread)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.velumbra.*.debug=false"));
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows; anything left over, such as a mistyped flag, ends the
    // program with 1 before a benchmark starts.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
