// A show's output patches per universe (as the physical output store keeps them) and its rig
// template.
#include "dmx/output/rig_template.h"
#include "dmx/output/universe_output_patch.h"
#include "fuzz_support.h"

using namespace velumbra;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceQtLog();
    return 0;
}

namespace {

void checkPatch(const Json& element) {
    // The optional lets the patch outlive the try block without a default value.
    std::optional<UniverseOutputPatch> decoded;
    try {
        decoded = decodePatch(element);
    } catch (const DecodeError&) {
        return;
    }
    // The three calls that follow are made only to see that they cope with whatever decoded; their
    // results are not needed.
    const UniverseOutputPatch& patch = *decoded;
    (void)patch.backendId();
    (void)patch.displayName();
    (void)patch.universeError();
    fuzz::requireRoundTrip(
        patch, [](const UniverseOutputPatch& p) { return Json(encodePatch(p)); },
        [](const Json& j) { return decodePatch(j); }, "output patch");
    // Compares the patches themselves, since a field missing from both encodings would leave the
    // texts equal.
    if (!(decodePatch(Json(encodePatch(patch))) == patch))
        fuzz::fail("an output patch changed on a round trip", element.dump());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Json json;
    try {
        json = parseJson(fuzz::text(data, size));
    } catch (const DecodeError&) {
        return 0;
    }
    if (json.is_object()) {
        // Keys are not looked at, and values that are not arrays are passed over. A refused
        // element does not stop the ones after it.
        for (const auto& [key, list] : json.items())
            if (list.is_array())
                for (const auto& element : list)
                    checkPatch(element);
    }
    // The whole input is also tried as one patch, so a bare patch needs no surrounding object.
    checkPatch(json);

    RigTemplate rig;
    try {
        // The same JSON now gets its chance as a rig template, whatever came of the patches. A
        // refusal here ends the run.
        rig = json.get<RigTemplate>();
    } catch (const DecodeError&) {
        return 0;
    } catch (const Json::exception&) {
        return 0;
    }
    (void)RigTemplate::engineUniverseCount(rig, 4);
    (void)RigTemplate::normalizedUniverses(rig.universes);
    fuzz::requireRoundTrip(
        rig, [](const RigTemplate& r) { return Json(r); }, [](const Json& j) { return j.get<RigTemplate>(); },
        "rig template");
    // As with the patches, equality of the values is checked on top of equal texts.
    if (!(parseJson(dumpJson(Json(rig))).get<RigTemplate>() == rig))
        fuzz::fail("a rig template changed on a round trip", dumpJson(Json(rig)));
    return 0;
}
