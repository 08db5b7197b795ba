// The rich profile document: resources, cloud documents and the profile cache all read it.
#include "fixtures/library/rich_profile_decoder.h"
#include "fuzz_support.h"

using namespace velumbra;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceQtLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::text(data, size);
    const auto profile = RichProfileDecoder::decode(input);

    RichProfileJSON document;
    try {
        document = parseJson(input).get<RichProfileJSON>();
    } catch (const DecodeError&) {
        if (profile)
            fuzz::fail("the decoder took a document the record refuses");
        return 0;
    }
    fuzz::requireRoundTrip(
        document, [](const RichProfileJSON& d) { return Json(d); },
        [](const Json& j) { return j.get<RichProfileJSON>(); }, "rich profile document");

    // The decoded profile goes to the cache as the fixture model's JSON.
    if (profile)
        fuzz::requireRoundTrip(
            *profile, [](const FixtureProfile& p) { return Json(p); },
            [](const Json& j) { return j.get<FixtureProfile>(); }, "decoded fixture profile");
    return 0;
}
