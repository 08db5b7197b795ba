// The show access rules: what the check adds to one awaited fixture write on a document file
// (the same write with and without the access layer, and the policy's decision alone), and
// joins per second when 8 users, each on a connection of their own to one file, join a show
// with codes of their own at the same time.
//
// Run: build/bench/show_access_bench
#include "cloud/auth/auth_manager.h"
#include "cloud/model/firestore_path.h"
#include "cloud/shows/show_access_policy.h"
#include "cloud/shows/show_manager.h"
#include "platform/document_database_embedded.h"
#include "platform/format.h"
#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace velumbra;

// Measures what the show access rules cost and how fast several users can join one show. Each
// database is a connection to a SQLite file in a temporary folder, used either raw or wrapped by
// checked(), which applies the policy for one fixed user. Seeding goes through a raw connection,
// so the rules have no say in it, and the measured calls then run through the wrapped ones.
// Completions arrive through callbacks, so the helpers pump the Qt event loop until a flag or a
// counter shows that the work has ended.
void spinUntil(const std::function<bool()>& done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

std::shared_ptr<EmbeddedDocumentDatabase> openFile(const QString& path) {
    EmbeddedDocumentDatabaseOptions options;
    options.filePath = path;
    return std::make_shared<EmbeddedDocumentDatabase>(options);
}

std::shared_ptr<DocumentDatabase> checked(std::shared_ptr<DocumentDatabase> inner, const std::string& userId) {
    AccessCheckedDocumentDatabase::Options options;
    options.inner = std::move(inner);
    options.policy = std::make_shared<ShowAccessPolicy>();
    // The id is captured by value because the callback lives on in the database wrapper after the
    // caller's string may have gone.
    options.currentUserId = [userId] { return std::optional<std::string>(userId); };
    return std::make_shared<AccessCheckedDocumentDatabase>(std::move(options));
}

// Turns the asynchronous write into a blocking one. The callback sets a local flag by reference,
// so the wait must end before the function returns.
void write(DocumentDatabase& db, const DocumentPath& path, Json data) {
    bool done = false;
    db.setData(path, std::move(data), [&](const auto&) { done = true; });
    spinUntil([&] { return done; });
}

Json showFields(const std::string& owner) {
    FirestoreShow show = FirestoreShow::makeNew("Gala", owner, false);
    // The show lists the user "editor" with an accepted editor role; the checked fixture writes
    // and the policy benchmark act as that user.
    show.collaborators["editor"] = Collaborator{CollaboratorRole::editor, CollaboratorStatus::accepted, 0, {}, {}};
    return encodeDocument(show);
}

// Both variants share this body, so the gap between their times is the price of the access layer.
// The show document is written first because the rules look up the user's role in it.
void fixtureWrites(benchmark::State& state, bool withRules) {
    QTemporaryDir folder;
    auto raw = openFile(folder.filePath(QStringLiteral("docs.sqlite")));
    write(*raw, FirestorePath::showDocument("S"), showFields("owner"));
    auto db = withRules ? checked(raw, "editor") : std::shared_ptr<DocumentDatabase>(raw);
    int index = 0;
    for (auto _ : state) {
        // The ids cycle through 50 documents, so after the first 50 writes the rest replace
        // existing ones, while the changing address keeps each write different.
        write(*db, FirestorePath::showDocument("S", "fixtures", "f" + std::to_string(index % 50)),
              Json{{"name", "Wash"}, {"startAddress", index++}});
    }
}

void BM_FixtureWriteWithoutRules(benchmark::State& state) { fixtureWrites(state, false); }
void BM_FixtureWriteWithRules(benchmark::State& state) { fixtureWrites(state, true); }
BENCHMARK(BM_FixtureWriteWithoutRules)->Unit(benchmark::kMicrosecond)->Iterations(500);
BENCHMARK(BM_FixtureWriteWithRules)->Unit(benchmark::kMicrosecond)->Iterations(500);

// The decision alone, for a fixture write of an editor (one lookup of the show).
void BM_PolicyDecision(benchmark::State& state) {
    ShowAccessPolicy policy;
    const Json show = showFields("owner");
    const std::vector<DocumentEffect> effects{
        {FirestorePath::showDocument("S", "fixtures", "f1"), Json{{"name", "Wash"}}, Json{{"name", "Spot"}}}};
    // Answers each lookup with a copy of the show held in memory, whatever the path, so no
    // database read is part of this time.
    const DocumentLookup lookup = [&](const DocumentPath&) { return std::optional<Json>(show); };
    const std::optional<std::string> user = "editor";
    for (auto _ : state)
        benchmark::DoNotOptimize(policy.refuseCommit(user, effects, lookup));
}
BENCHMARK(BM_PolicyDecision)->Unit(benchmark::kMicrosecond);

void BM_EightJoinersAtOnce(benchmark::State& state) {
    constexpr int joiners = 8;
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("docs.sqlite"));
    auto seed = openFile(file);
    write(*seed, FirestorePath::showDocument("S"), showFields("owner"));
    // The eight connections are opened once and reused in each round; only the people and their
    // managers are new.
    std::vector<std::shared_ptr<EmbeddedDocumentDatabase>> connections;
    for (int i = 0; i < joiners; ++i)
        connections.push_back(openFile(file));
    int round = 0;
    double joins = 0;
    for (auto _ : state) {
        // The reported time is set by hand below; pausing keeps the setup out of the library's own
        // timers as well.
        state.PauseTiming();
        struct Joiner {
            std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
            std::shared_ptr<AuthManager> auth = std::make_shared<AuthManager>();
            // Declared after the defaults it holds a plain pointer to, so it is destroyed before
            // them.
            std::unique_ptr<ShowManager> manager;
            std::string userId, code;
        };
        std::vector<Joiner> people(joiners);
        for (int i = 0; i < joiners; ++i) {
            Joiner& j = people[i];
            // User id and code both carry the round, so nobody joins twice and no code is used
            // again: round 2, person 3 is joiner2x3 with code R2X3.
            j.userId = "joiner" + std::to_string(round) + "x" + std::to_string(i);
            j.code = "R" + std::to_string(round) + "X" + std::to_string(i);
            FirestoreInvitation invitation;
            invitation.showId = "S";
            invitation.showName = "Gala";
            invitation.createdBy = "owner";
            invitation.role = CollaboratorRole::viewer;
            invitation.expiresAt = ReferenceDate::now() + 3600;
            write(*seed, CollectionPath::fromString("invitations").document(j.code), encodeDocument(invitation));
            ShowManager::Options options;
            options.database = checked(connections[i], j.userId);
            options.defaults = j.defaults.get();
            options.auth = j.auth;
            options.currentUser = [id = j.userId] { return User{id, std::string(), {}, {}, false}; };
            j.manager = std::make_unique<ShowManager>(std::move(options));
        }
        ++round;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        int finished = 0;
        // All eight joins are started before the loop is pumped below, so they compete for the
        // same show document. A failed join marks the run as an error but still counts as
        // finished; otherwise the wait would never end.
        for (Joiner& j : people)
            j.manager->joinShow(j.code, j.userId, [&](DocumentResult<FirestoreShow> result) {
                if (!result.ok())
                    state.SkipWithError(result.error().message.c_str());
                ++finished;
            });
        spinUntil([&] { return finished == joiners; });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        joins += joiners;
    }
    // The library divides the total by the summed manual time: 10 rounds make 80 joins, and if
    // they took 0.4 s together the counter would show 200.
    state.counters["joins/s"] = benchmark::Counter(joins, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EightJoinersAtOnce)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
