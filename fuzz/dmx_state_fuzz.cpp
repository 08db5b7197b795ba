// The saved DMX state in the user defaults, read at launch.
#include "dmx/engine/dmx_state_storage.h"
#include "fuzz_support.h"

using namespace velumbra;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceQtLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    PersistedDMXState state;
    try {
        // A refused input is an ordinary outcome: either exception ends the run with 0, so the
        // checks below see only states that decoded.
        state = parseJson(fuzz::text(data, size)).get<PersistedDMXState>();
    } catch (const DecodeError&) {
        return 0;
    } catch (const Json::exception&) {
        return 0;
    }
    fuzz::requireRoundTrip(
        state, [](const PersistedDMXState& s) { return Json(s); },
        [](const Json& j) { return j.get<PersistedDMXState>(); }, "saved DMX state");
    // requireRoundTrip compares two encodings as text, so a field that the encoder leaves out
    // would go unnoticed there. Comparing the states with == can catch it.
    const auto again = parseJson(dumpJson(Json(state))).get<PersistedDMXState>();
    if (!(again == state))
        fuzz::fail("the saved DMX state changed on a round trip", dumpJson(Json(state)), dumpJson(Json(again)));
    return 0;
}
