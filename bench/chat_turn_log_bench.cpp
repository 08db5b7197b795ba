// The chat-turn log with a payload at its 700,000-byte cap: how long `logTurn` holds the main
// thread, and how long the whole write takes until its completion (token refresh, encoding on
// the logger's queue, the set on a real SQLite file).
//
// Run: build/bench/chat_turn_log_bench
#include "assistant/chat/api_key_manager.h"
#include "assistant/chat/chat_turn_log.h"
#include "platform/auth_client.h"
#include "platform/document_database_embedded.h"
#include "platform/keychain.h"
#include "platform/main_thread.h"
#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

using namespace velumbra;
using Clock = std::chrono::steady_clock;

// A signed-in user whose token refresh answers on the main thread's next turn.
class BenchAuthClient final : public AuthClient {
public:
    // The user id is the one fullRecord() puts into the record, so the turn belongs to the
    // signed-in user.
    std::optional<AuthUser> currentUser() const override { return AuthUser{"bench-user", false}; }
    int addStateListener(AuthStateListener) override { return 1; }
    void removeStateListener(int) override {}
    // Answers with a fixed token and no error, whatever the flag says. The answer is handed to the
    // main thread, so whoever waits for it there has to keep the event loop running, as
    // BM_LogTurn700KB does.
    void getIdToken(bool, std::function<void(std::optional<std::string>, std::optional<AuthClientError>)> done) override {
        runOnMainThread([done] { done(std::string("token"), std::nullopt); });
    }
    void signInAnonymously(AuthUserCompletion) override {}
    std::optional<AuthClientError> signOut() override { return std::nullopt; }
};

// Takes the samples by value, so sorting leaves the caller's list in its measured order.
double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // The index is p times the count, cut to a whole number and held to the last element. With 40
    // samples, 0.5 gives index 20, 0.9 gives 36 and 0.99 gives 39, the largest sample.
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

ChatTurnRecord fullRecord() {
    ChatTurnRecord record;
    record.sessionId = "bench-session";
    record.timestamp = Timestamp::now();
    // Derived from the timestamp, which therefore has to be set first.
    record.ttlAt = ChatTurnRules::expiry(record.timestamp);
    record.userId = "bench-user";
    record.showId = "bench-show";
    record.showName = "Bench";
    record.outcome = "success";
    record.actionTypes = {"add_step", "program_scene"};
    Json raw = Json::array();
    // 700 messages of 900 characters make 630,000 bytes of content before the JSON keys and quotes
    // are added.
    for (int i = 0; i < 700; ++i)
        raw.push_back(Json{{"role", "tool"}, {"content", std::string(900, char('a' + i % 26))}});
    const auto payload = ChatTurnRules::payload(Json{{"userMessage", "make it blue"}, {"rawOpenAIMessages", raw}});
    record.payloadJSON = payload.json;
    // Brings the text to exactly the cap whatever length the payload came out at: a shorter text
    // is padded with spaces, which JSON allows after a value, and a longer one would be cut.
    record.payloadJSON.resize(ChatTurnRules::kMaxPayloadBytes, ' ');
    // Read after the resize, so the recorded size agrees with the text.
    record.payloadBytes = std::int64_t(record.payloadJSON.size());
    return record;
}

// Installs the shared database, auth client and keychain before the logger is used and clears them
// at the end. The temporary folder is declared first and so removed last, after the local database
// handle is gone.
void BM_LogTurn700KB(benchmark::State& state) {
    QTemporaryDir dir;
    EmbeddedDocumentDatabaseOptions options;
    options.filePath = dir.filePath("CloudDocuments.sqlite");
    auto database = std::make_shared<EmbeddedDocumentDatabase>(options);
    DocumentDatabase::setShared(database);
    AuthClient::setShared(std::make_shared<BenchAuthClient>());
    Keychain::setShared(Keychain::inMemory());
    APIKeyManager::saveOpenAIKey("sk-bench-key-0123456789");
    auto defaults = UserDefaults::inMemory();
    ChatTurnLogger logger(*defaults);
    const ChatTurnRecord record = fullRecord();

    std::vector<double> callUs, writeMs;
    int n = 0;
    for (auto _ : state) {
        ChatTurnRecord copy = record;  // the view model hands its record over
        // Gives each write its own id, from BENCH-0 upwards, so no iteration repeats an earlier
        // turn.
        copy.turnId = "BENCH-" + std::to_string(n++);
        bool done = false;
        const auto start = Clock::now();
        // The completion sets a local flag by reference, so the iteration must not end before it
        // has run.
        logger.logTurn(std::move(copy), [&](const std::string&) { done = true; });
        const auto returned = Clock::now();
        // Sleeps until an event arrives instead of spinning. Processing events here is also what
        // lets work queued for the main thread run, without which the write could not finish.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const auto finished = Clock::now();
        // Both durations start at the same instant, so the write time includes the time spent
        // inside logTurn.
        callUs.push_back(std::chrono::duration<double, std::micro>(returned - start).count());
        writeMs.push_back(std::chrono::duration<double, std::milli>(finished - start).count());
    }
    state.counters["logTurn_median_us"] = percentile(callUs, 0.5);
    state.counters["logTurn_p99_us"] = percentile(callUs, 0.99);
    state.counters["write_median_ms"] = percentile(writeMs, 0.5);
    state.counters["write_p90_ms"] = percentile(writeMs, 0.9);
    state.counters["payload_bytes"] = double(record.payloadBytes);
    DocumentDatabase::setShared(nullptr);
    AuthClient::setShared(nullptr);
    Keychain::setShared(nullptr);
}
// Real time is needed because the write happens partly on other threads while this one waits; its
// own CPU time would leave that out.
BENCHMARK(BM_LogTurn700KB)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Has to exist before the benchmark runs, since the wait for the completion processes Qt
    // events.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
