// The identity REST client's round trips against the Firebase Auth emulator: e-mail sign-in
// (request, reply, session kept in an in-memory keychain) and token refresh.
//
// Run: scripts/auth-emulator start /tmp/emu && scripts/auth-emulator run /tmp/emu build/bench/identity_rest_bench;
//      scripts/auth-emulator stop /tmp/emu
#include "cloud/auth/firebase_rest_auth.h"
#include "platform/cloud_configuration.h"
#include "platform/environment.h"
#include "platform/keychain.h"
#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

namespace {

using namespace velumbra;

// Signs up a throwaway account, times requests one at a time, blocking on each answer, and deletes
// the account at the end. Configuration, keychain and defaults are set statically, so main puts
// them in place before the first request. The benchmarks share the account name through a global
// and the session through the client itself. Samples are sorted in a copy and read at index
// floor(n * p), capped at the last: of 200, the median is index 100 and the 90th percentile index
// 180; an empty list gives 0.
double percentileOf(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

// Turns a callback into a blocking call by running the event loop until the completion has set ok;
// if that happens within call itself, the loop is skipped. A completion that never comes keeps
// this waiting. type_identity_t keeps T from being deduced, so a lambda can convert to
// std::function.
template <typename T = std::monostate>
bool awaitResult(const std::type_identity_t<std::function<void(FirebaseRESTAuth::Completion<T>)>>& call) {
    std::optional<bool> ok;
    call([&ok](AuthResult<T> result) { ok = result.ok(); });
    while (!ok)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return *ok;
}

double elapsedMs(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string benchEmail;

void BM_SignInRoundTrip(benchmark::State& state) {
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!awaitResult<User>([](auto d) { FirebaseRESTAuth::signIn(benchEmail, "bench-secret-1", d); }))
            state.SkipWithError("sign-in failed");
        samples.push_back(elapsedMs(start));
    }
    state.counters["median_ms"] = percentileOf(samples, 0.5);
    state.counters["p90_ms"] = percentileOf(samples, 0.9);
}
// Real time, because the thread sleeps while it waits for the reply and CPU time would leave that
// out.
BENCHMARK(BM_SignInRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

// Names no account: it relies on the session left by the sign-up in main or by a later sign-in.
void BM_RefreshRoundTrip(benchmark::State& state) {
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!awaitResult<>([](auto d) { FirebaseRESTAuth::refreshIdToken(d); }))
            state.SkipWithError("refresh failed");
        samples.push_back(elapsedMs(start));
    }
    state.counters["median_ms"] = percentileOf(samples, 0.5);
    state.counters["p90_ms"] = percentileOf(samples, 0.9);
}
BENCHMARK(BM_RefreshRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const char* host = std::getenv("VELUMBRA_TEST_AUTH_EMULATOR");
    if (!host || !*host) {
        std::fprintf(stderr, "identity_rest_bench: run it through scripts/auth-emulator run (needs the Auth emulator)\n");
        return 1;
    }
    // The emulator's configuration: a demo project with any key, nothing from the user's files.
    EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_AUTH_EMULATOR_HOST"), QString::fromLatin1(host));
    auto settings = UserDefaults::inMemory();
    CloudConfiguration configuration = CloudConfiguration::load(*settings);
    configuration.apiKey = QStringLiteral("bench-key");
    configuration.projectId = QStringLiteral("demo-velumbra");
    CloudConfiguration::setCurrent(configuration);
    Keychain::setShared(Keychain::inMemory());
    auto defaults = UserDefaults::inMemory();
    // Passed as a raw pointer, so defaults has to live until the account is deleted at the end of
    // main.
    FirebaseRESTAuth::setUserDefaults(defaults.get());

    // Twelve hex digits of a new UUID, so a second run against the same emulator does not meet an
    // existing account.
    benchEmail = "bench-" + QUuid::createUuid().toString(QUuid::Id128).left(12).toStdString() + "@example.test";
    if (!awaitResult<User>([](auto d) { FirebaseRESTAuth::signUp(benchEmail, "bench-secret-1", d); })) {
        std::fprintf(stderr, "identity_rest_bench: sign-up on the emulator failed\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The result is ignored; a failed deletion does not change the exit code.
    awaitResult<>([](auto d) { FirebaseRESTAuth::deleteAccount(d); });
    return 0;
}
