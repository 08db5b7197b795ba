// Writes the starting corpus of each fuzz target into <out>/<target>/: the seed profiles given
// on the command line, their fixture-model encodings, and one encoded value of every case of
// the other records. Run by scripts/fuzz before the targets.
#include "dmx/engine/dmx_state_storage.h"
#include "dmx/output/rig_template.h"
#include "dmx/output/universe_output_patch.h"
#include "fixtures/library/rich_profile_decoder.h"
#include "fuzz_support.h"
#include "logging/log_entry.h"
#include "model/fixture_settings_container.h"
#include "platform/document_value.h"

#include <QTimeZone>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

using namespace velumbra;
namespace fs = std::filesystem;

namespace {

// Set once in main from the first argument; write() builds its paths on it, so no seed may be
// written earlier.
fs::path outRoot;
int written = 0;

// Puts one seed at <out>/<target>/gen-<name>, so "state.json" for dmx_state_fuzz becomes
// dmx_state_fuzz/gen-state.json. The file is truncated on opening, so a name used twice within a
// target keeps only the last text.
void write(const std::string& target, const std::string& name, const std::string& text) {
    const fs::path folder = outRoot / target;
    fs::create_directories(folder);
    // The stream is a temporary and closes at the end of this statement. Binary mode keeps line
    // feeds and zero bytes as they are.
    std::ofstream(folder / ("gen-" + name), std::ios::binary) << text;
    ++written;
}

// Gives the bytes unchanged, or an empty string if the file cannot be opened.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: make_seeds <corpus folder> [profile.json...]\n";
        return 2;
    }
    fuzz::silenceQtLog();
    outRoot = argv[1];

    std::vector<FixtureProfile> profiles;
    for (int i = 2; i < argc; ++i) {
        const fs::path path = argv[i];
        const std::string text = readFile(path);
        // The raw text is stored before decoding, so a profile the decoder refuses still serves as
        // a seed for the rich profile target. Only a decoded one also goes to the fixture model
        // target.
        write("rich_profile_fuzz", path.filename().string(), text);
        if (auto profile = RichProfileDecoder::decode(text)) {
            write("fixture_model_fuzz", path.filename().string(), dumpJson(Json(*profile)));
            profiles.push_back(*profile);
        }
    }
    // front() needs at least one decoded profile, hence the check.
    if (!profiles.empty())
        write("fixture_model_fuzz", "container.json", dumpJson(Json(FixtureProfilesContainer{{profiles.front()}})));
    // The category name is part of the file name; without it each category would overwrite the one
    // before.
    for (const auto category : allCases<FixtureCategory>())
        write("fixture_model_fuzz", "settings-" + std::string(enumName(category)) + ".json",
              dumpJson(Json(FixtureSettingsContainer::defaultSettings(category))));

    FixtureLaserSnapshot laser(LaserState{"circle", 1, 2, 3, 0.25f, 0.5f, 0.9f, 7, true}, "laser-1");
    // One snapshot of each kind puts the nested records into the seed, where empty lists would
    // leave their fields out.
    const PersistedDMXState state({10, 20, 30}, 0.75f, true, std::vector<FixturePanTiltSnapshot>{{"head", 0.5f, 0.6f}},
                                  std::vector<FixtureColorSnapshot>{{"par", 255, 128, 0}},
                                  std::vector<FixtureLaserSnapshot>{laser});
    write("dmx_state_fuzz", "state.json", dumpJson(Json(state)));

    // An object of arrays, the shape that output_patch_fuzz walks element by element. Key "2"
    // holds two patches, so a list with more than one entry is covered too.
    Json patches = Json::object();
    patches["0"] = Json::array({Json(encodePatch(UniverseOutputPatch::usb("auto", DMXProtocolType::dmxUSBPro)))});
    patches["1"] = Json::array({Json(encodePatch(UniverseOutputPatch::artNet("2.255.255.255", true, 3)))});
    patches["2"] = Json::array({Json(encodePatch(UniverseOutputPatch::sacn(7, 100, "10.0.0.9"))),
                                Json(encodePatch(UniverseOutputPatch::sacn(8, 50)))});
    write("output_patch_fuzz", "patches.json", dumpJson(patches));
    RigTemplate rig = RigTemplate::defaultUniverses();
    // Indexing relies on the default rig having at least two universes.
    rig.universes[1].intent = "Front wash";
    write("output_patch_fuzz", "rig.json", dumpJson(Json(rig)));

    // The id and the UTC time are fixed, so repeated runs write the same seed. The quotes in the
    // message need escaping in JSON, and the metadata nests a list and a map holding a null.
    const LogEntry entry{QUuid::fromString(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e")),
                         QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), QTimeZone::utc()), LogLevel::warning,
                         "DMXEngine", "Say \"hi\"",
                         LogMetadata{{"n", 3}, {"list", std::vector<AnyCodable>{1.5, "x", true}},
                                     {"map", std::map<std::string, AnyCodable>{{"k", nullptr}}}}};
    write("log_line_fuzz", "entry.jsonl", entry.jsonLine());

    // The byte array is given its length of 3 because its first byte is zero, which would
    // otherwise end the string at once.
    Json document = {{"name", "Show"},
                     {"createdAt", Timestamp{1'700'000'000, 500}},
                     {"updatedAt", FieldValue::serverTimestamp()},
                     {"gone", FieldValue::deleteField()},
                     {"bytes", bytesValue(QByteArray("\0{}", 3))},
                     {"collaborators", {{"u1", {{"role", "owner"}}}}},
                     {"list", {1, 2.5, "x", nullptr, false}}};
    // The line feed separates the path from the fields, as document_fuzz splits its input at the
    // first one.
    write("document_fuzz", "show.txt", "shows/s1/fixtures/f1\n" + document.dump());
    // The largest unsigned and the smallest signed 64-bit integer sit in one document, so
    // compareValues has to order two numbers that no single 64-bit integer type can hold.
    write("document_fuzz", "bounds.txt",
          "shows\n" + Json({{"early", Timestamp{-62'135'596'800, 0}}, {"late", Timestamp{253'402'300'799, 999'999'999}},
                            {"big", std::numeric_limits<std::uint64_t>::max()}, {"small", INT64_MIN}})
                          .dump());
    std::cout << "wrote " << written << " seeds into " << outRoot << "\n";
    return 0;
}
