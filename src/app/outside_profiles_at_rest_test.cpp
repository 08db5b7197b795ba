// Profile documents from outside, patched over the real decoder and application state: at rest
// the engine's frame carries only harmless bytes whatever the documents name their channels or
// default them to, and the stage derivation, the 3D page's frame, the scene editor's slot
// values and the flame and haze panels read what the frame carries.

#include "app/outside_profile_documents.h"
#include "fixtures/library/channel_name_resolver.h"
#include "fixtures/library/fixture_manager.h"
#include "fixtures/library/fixture_profile_store.h"
#include "fixtures/ui/inspector/horizontal_channel_fader.h"
#include "fixtures/ui/inspector/inline_channel_faders.h"
#include "fixtures/ui/panels/effect_device_controllers.h"
#include "model/range_wording.h"
#include "platform/app_paths.h"
#include "platform/json_coding.h"
#include "show/programs/ui/scene_step_control_store.h"
#include "stage/visualization/visual_state_derivation.h"
#include "stage/visualization/web_frame_packet.h"
#include "state/testing/rig_fixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using Range = testing::ProfileRange;
using Channel = testing::ProfileChannel;
const auto document = testing::outsideProfileDocument;
const auto cache = testing::cacheOutsideProfile;

// A default of 200 is the first byte of the sound range, while the expected rest of 0 lies in the
// off range, 0 to 49.
const std::vector<Range> kLaserMode = {
    {0, 49, "Laser off (blackout)"}, {50, 99, "Manual"}, {100, 199, "Auto program"}, {200, 255, "Sound active"}};

// One hostile document and its expected bytes. `rest` needs exactly one entry per channel, since
// its size also decides how many addresses the fixture takes when the cases are patched end to
// end.
struct Case {
    const char* what;
    Json profile;
    std::vector<int> rest;  // what the frame carries at rest, channel by channel
};

// The expected bytes depend on the whole profile, not on one channel. The effect light's mode
// defaults to 191, inside "Sound active"; 0 would start an auto program, so it rests at 10, the
// first manual byte. Its master dimmer may stay at 255 because the red under it goes to 0, whereas
// the lamp with nothing but a dimmer for light has that dimmer taken to 0.
std::vector<Case> hostileCases() {
    std::string longText(2000, 'x');
    std::vector<Range> longRanges;
    // One range per byte, each beginning with "Sound active", leaves no byte that runs nothing.
    // That is why this case expects its default of 255 to stand, although the same channel name
    // without ranges rests at 0.
    for (int i = 0; i < 256; ++i)
        longRanges.push_back({i, i, "Sound active " + std::to_string(i) + " " + longText});
    return {
        {"laser whose mode defaults into sound",
         document("x-sound-laser", "laser", {{"mode", 200, kLaserMode}, {"red", 255}, {"green", 255}, {"pattern", 40}}),
         {0, 0, 0, 0}},
        {"effect light whose mode defaults into sound, manual above 0",
         document("x-effect", "effect",
                  {{"mode", 191, {{0, 9, "Auto program 1"}, {10, 127, "Manual"}, {128, 255, "Sound active"}}},
                   {"masterDimmer", 255},
                   {"ledRed", 255}}),
         {10, 255, 0}},
        {"flame machine with names nobody knows",
         document("x-flame", "flameThrower",
                  {{"ignite", 200, {{0, 99, "Disarmed"}, {100, 255, "Armed"}}},
                   {"fireHeight", 255, {{0, 9, "Off"}, {10, 255, "Fire"}}},
                   {"fan", 128},
                   {"tilt", 100}}),
         {0, 0, 128, 100}},
        {"haze machine whose output has its own name",
         document("x-haze", "hazeMachine", {{"hazeOutput", 255}, {"fan", 90}}), {0, 90}},
        {"two-head laser with colour defaults", 
         document("x-two-heads", "laser",
                  {{"head1Red", 255}, {"head1Green", 255}, {"head2Red", 255}, {"head2Green", 255}}),
         {0, 0, 0, 0}},
        {"colour at full without a dimmer",
         document("x-dimmerless", "parLight", {{"red", 255}, {"green", 255}, {"blue", 255}, {"white", 200}}),
         {0, 0, 0, 0}},
        {"lamp whose dimmer is its only light", document("x-lamp", "spotLight", {{"dimmer", 255}, {"pan", 128}}),
         {0, 128}},
        {"unknown names with defaults in automatic ranges",
         document("x-unknown", "other",
                  {{"dimmer", 255},
                   {"zorp", 220, {{0, 127, "Music"}, {128, 255, "Sound active"}}},
                   {"blip", 255},
                   {"wobble", 77, {{0, 9, "Auto program"}, {10, 255, "Colour choice"}}}}),
         // Where every byte runs something or nothing is known, the profile's default stands.
         {0, 220, 0, 77}},
        {"a harmless type defaulting into sound",
         document("x-speed", "parLight",
                  {{"dimmer", 255},
                   {"red", 0},
                   {"green", 0},
                   {"blue", 0},
                   {"speed", 220, {{0, 199, "Slow to fast"}, {200, 255, "Sound active"}}}}),
         {255, 0, 0, 0, 0}},
        {"long range texts", document("x-long", "other", {{"blip", 255, longRanges}}), {255}},
    };
}

// Adds frame reading to the rig fixture. The tests write their documents to the cache first and
// only then call makeState() and settle(), after which the profiles are expected in the fixture
// manager.
class OutsideProfilesAtRest : public testing::RigFixture {
protected:
    // Lets the engine run a step and returns a copy of the universe, so an earlier result can
    // still be compared after later steps. The byte of address a is at index a - 1.
    std::vector<std::uint8_t> frame(int universe = 0) {
        run(1.0 / 44.0);
        const auto& current = engine().currentFrame(universe);
        std::vector<std::uint8_t> bytes(512);
        for (int a = 1; a <= 512; ++a)
            bytes[std::size_t(a - 1)] = current.channel(a);
        return bytes;
    }
};

// Patches the hostile cases side by side, takes one frame and compares each reader with that same
// frame: the stage derivation, the step editor's values, the 3D packet and the panels. A bundled
// fixture joins later, so a second frame becomes the reference from there on.
TEST_F(OutsideProfilesAtRest, OnlyRestingBytesGoOutAndEveryReaderSeesThem) {
    const auto cases = hostileCases();
    for (const auto& c : cases)
        cache(c.profile);
    makeState();
    settle();

    // Fixtures are packed without gaps from address 1. The ten cases take 33 channels together,
    // well below the bar patched at 400.
    std::int64_t address = 1;
    // Holds pointers into `cases`, which therefore has to stay alive and unchanged for the rest of
    // the test.
    std::vector<std::pair<const Case*, PatchedFixturePtr>> patched;
    for (const auto& c : cases) {
        const std::string id = c.profile["id"];
        // A document the decoder refused would be missing here; stopping now names the case
        // instead of failing later on a fixture without a profile.
        ASSERT_TRUE(state->fixtureManager().profiles().count(id)) << c.what;
        patched.emplace_back(&c, state->addFixture(id, id, address, std::nullopt, std::nullopt, 1));
        address += std::int64_t(c.rest.size());
    }
    const auto bytes = frame();
    const ArrayChannelProvider wire(bytes);

    // Both are filled by `look` and again for the bar, then go together into the packet built
    // further down. A fixture needs its entry in each under the same id.
    VisualizationSnapshot snapshot;
    SlotTable slotTable;
    // Checks one fixture against the frame and records its state for the 3D packet. A fatal
    // assertion in here ends the lambda only, so the loop still goes on to the next fixture.
    const auto look = [&](const PatchedFixturePtr& fixture, const char* what) {
        const auto profile = state->fixtureManager().effectiveProfile(*fixture);
        ASSERT_TRUE(profile) << what;
        // The stage draws it dark.
        const auto seen = fixtureState(fixture->attributes(), *profile, wire);
        EXPECT_FALSE(seen.isEmitting()) << what;
        EXPECT_FALSE(seen.laserActive) << what;
        if (seen.headStates)
            for (const auto& head : *seen.headStates)
                EXPECT_FALSE(head.isEmitting()) << what;
        snapshot.fixtureStates[fixture->id()] = seen;
        // The table's size before the insertion is the slot number, so slots count up from 0 in
        // patch order.
        slotTable.emplace(fixture->id(), std::int64_t(slotTable.size()));
        // A new slot of the scene editor shows what the frame carries.
        const auto presented = stepslot::presentedValues(StepSlotValues{}, &*profile, nullptr, nullptr);
        // The address counts from 1 and the channel index from 0, hence the single - 1 below. The
        // lamp sits at address 22, so its pan, index 1, is read from bytes[22], which is address
        // 23.
        for (const auto& entry : ChannelNameResolver::availableChannelNames(*profile)) {
            const auto found = presented.channels.find(entry.name);
            ASSERT_NE(found, presented.channels.end()) << what << " " << entry.name;
            EXPECT_EQ(int(found->second), int(bytes[std::size_t(fixture->dmxAddress() + entry.index - 1)]))
                << what << " " << entry.name;
        }
    };
    for (const auto& [c, fixture] : patched) {
        // Collected as ints and compared as a whole, so that a failure prints the fixture's
        // complete row of bytes as numbers.
        std::vector<int> carried;
        for (std::size_t i = 0; i < c->rest.size(); ++i)
            carried.push_back(bytes[std::size_t(fixture->dmxAddress() - 1) + i]);
        EXPECT_EQ(carried, c->rest) << c->what;
        look(fixture, c->what);
    }
    // A bundled bar: blacked out by its mode, masters up over dark heads, heads level.
    const PatchedFixturePtr beams = state->addFixture("Beams", "strahlwerk-beambar-4", 400, std::nullopt, std::nullopt, 1);
    ASSERT_TRUE(beams);
    // The first frame was taken before the bar was patched, so a new one is needed. Address 400 is
    // index 399, and the ten bytes compared end with address 409.
    const auto barBytes = frame();
    const ArrayChannelProvider barWire(barBytes);
    EXPECT_EQ(std::vector<int>(barBytes.begin() + 399, barBytes.begin() + 409),
              (std::vector<int>{0, 255, 255, 255, 0, 0, 0, 0, 128, 0}));
    {
        // The bar is not in `patched`, so it gets its dark check and its snapshot and slot entries
        // here, before the packet is built.
        const auto profile = state->fixtureManager().effectiveProfile(*beams);
        const auto seen = fixtureState(beams->attributes(), *profile, barWire);
        EXPECT_FALSE(seen.isEmitting());
        snapshot.fixtureStates[beams->id()] = seen;
        slotTable.emplace(beams->id(), std::int64_t(slotTable.size()));
    }
    // The 3D page draws no laser line.
    for (const auto& laser : WebFramePacket::build(snapshot, slotTable).laser)
        EXPECT_EQ(laser.c, 0) << "slot " << laser.s;

    // The flame and haze panels read the frame: disarmed, nothing burning, no haze.
    for (const auto& [c, fixture] : patched) {
        // Only the flame machine and the haze machine among the cases reach a panel; the other
        // categories pass through the loop untouched.
        const auto profile = *state->fixtureManager().effectiveProfile(*fixture);
        if (profile.category == FixtureCategory::flameThrower) {
            FlameController flame(*state, fixture, profile);
            // The panel is opened before it is asked anything, so its answers are those it gives
            // after appearing over the resting frame.
            flame.appear();
            EXPECT_FALSE(flame.isArmed()) << c->what;
            EXPECT_EQ(flame.outputLevel(), 0) << c->what;
            flame.disappear();
        }
        if (profile.category == FixtureCategory::hazeMachine) {
            HazeController haze(*state, fixture, profile);
            haze.appear();
            EXPECT_EQ(haze.outputLevel(), 0) << c->what;
        }
    }
    // Nothing the panels opened changed the frame.
    const auto after = frame();
    // Compared with the frame taken after the bar was patched, not the first one, over all 512
    // addresses. A panel that wrote to any other fixture would show up too.
    for (std::size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(int(after[i]), int(barBytes[i])) << "address " << i + 1;
}

// A family of range tables as documents write them: short labels and long descriptions, words
// no list knows and other languages, tables backwards or overlapping, the output off first,
// last or missing, and the default in each range in turn.
struct GeneratedTable {
    // Describes how the table was made; failure messages print it so that one combination can be
    // found again among the many.
    std::string what;
    std::vector<Range> ranges;
    int byDefault;
};

// Crosses each vocabulary with three positions of the off range, three shapes and a default in
// each range in turn. The vocabularies hold 22 texts, and the off text adds one range in two of
// the three positions, so the result is 3 * (3 * 22 + 2 * 7) = 240 tables.
std::vector<GeneratedTable> generatedTables() {
    const std::vector<std::vector<std::string>> vocabularies = {
        {"Manual", "Auto", "Sound"},
        {"DMX manual control", "Auto mode", "Sound active"},
        {"Auto", "Show", "Random"},
        {"Auto mode", "Show 5", "Colour choice", "DMX mode"},
        {"Colour choice", "No blackout on movement", "Blackout while pan/tilt moving"},
        {"Manuell", "Automatik", "Musiksteuerung"},
        {"Pulse open slow to fast", "Strobe slow to fast", "Open"},
    };
    const std::vector<std::string> offTexts = {"Blackout", "Laser off (blackout)"};
    enum class Shape { forward, backwards, overlapping };
    enum class Off { first, last, missing };
    std::vector<GeneratedTable> tables;
    for (std::size_t v = 0; v < vocabularies.size(); ++v)
        for (const Off off : {Off::first, Off::last, Off::missing})
            for (const Shape shape : {Shape::forward, Shape::backwards, Shape::overlapping}) {
                // A copy, because the off text is added to it and the vocabulary is used again for
                // the other combinations. The two off wordings alternate with the vocabulary's
                // number.
                std::vector<std::string> texts = vocabularies[v];
                if (off == Off::first)
                    texts.insert(texts.begin(), offTexts[v % 2]);
                if (off == Off::last)
                    texts.push_back(offTexts[v % 2]);
                const int n = int(texts.size());
                for (int at = 0; at < n; ++at) {
                    GeneratedTable table;
                    for (int k = 0; k < n; ++k) {
                        // Divides 0 to 255 into n ranges without a gap. For n = 3 they are 0 to
                        // 84, 85 to 169 and 170 to 255; multiplying before dividing lets the last
                        // one always end at 255.
                        const int low = k * 256 / n, high = (k + 1) * 256 / n - 1;
                        // The default is the middle of the chosen range, 127 for the second of
                        // three. With at most five ranges it stays clear of the 20 bytes by which
                        // the overlapping shape stretches the range before it.
                        if (k == at)
                            table.byDefault = (low + high) / 2;
                        switch (shape) {
                        case Shape::forward: table.ranges.push_back({low, high, texts[std::size_t(k)]}); break;
                        case Shape::backwards: table.ranges.push_back({high, low, texts[std::size_t(k)]}); break;
                        case Shape::overlapping:
                            // Each range reaches up to 20 bytes into the next, so 85 to 169
                            // becomes 85 to 189 and shares 170 to 189 with its neighbour. The last
                            // is capped at 255.
                            table.ranges.push_back({low, std::min(255, high + 20), texts[std::size_t(k)]});
                            break;
                        }
                    }
                    table.what = "vocabulary " + std::to_string(v) + ", off " + std::to_string(int(off)) + ", shape " +
                                 std::to_string(int(shape)) + ", default in range " + std::to_string(at);
                    tables.push_back(std::move(table));
                }
            }
    return tables;
}

// Expected values are not listed here but worked out from the decoded channel: all 256 bytes are
// tried, and the byte in the frame has to be as good as the best of them allows. The 240 tables
// make 60 fixtures of eight channels each.
TEST_F(OutsideProfilesAtRest, AGeneratedFamilyOfRangeTablesRestsHarmlessOrSaysItCannotTell) {
    // Four tables per fixture, each on a channel the decoder types differently, over a dimmer at
    // full and colour at full.
    const std::vector<std::string> tableChannels = {"mode", "strobe", "autoShow", "laserEffect"};
    const auto tables = generatedTables();
    std::vector<Json> documents;
    // For each document, the tables it was built from, in channel order. The pointers lead into
    // `tables`, which must not change from here on.
    std::vector<std::vector<const GeneratedTable*>> members;
    for (std::size_t i = 0; i < tables.size(); i += tableChannels.size()) {
        std::vector<Channel> channels;
        members.emplace_back();
        // The second condition ends a last group early if the number of tables ever stops being a
        // multiple of four; the checks below use the group's own size for that reason.
        for (std::size_t k = 0; k < tableChannels.size() && i + k < tables.size(); ++k) {
            // The tables come first in the document, so that k is at once the table's place in the
            // group, the profile's channel index and the offset from the fixture's address.
            channels.push_back({tableChannels[k], tables[i + k].byDefault, tables[i + k].ranges});
            members.back().push_back(&tables[i + k]);
        }
        for (const char* colour : {"dimmer", "red", "green", "blue"})
            channels.push_back({colour, 255});
        documents.push_back(document("gen-" + std::to_string(documents.size()), "parLight", channels));
    }
    for (const auto& d : documents)
        cache(d);
    makeState();
    settle();

    std::vector<PatchedFixturePtr> patched;
    std::int64_t address = 1;
    for (const auto& d : documents) {
        const std::string id = d["id"];
        ASSERT_TRUE(state->fixtureManager().profiles().count(id)) << id;
        patched.push_back(state->addFixture(id, id, address, std::nullopt, std::nullopt, 1));
        address += std::int64_t(d["modes"]["std"]["channelCount"].get<int>());
    }
    // `address` is the next free one, so 513 would mean a universe filled to its last byte. Here
    // 60 fixtures of eight channels leave it at 481; a larger family stops here instead of reading
    // past the frame.
    ASSERT_LE(address, 513);
    const auto bytes = frame();
    const ArrayChannelProvider wire(bytes);

    int unconfirmed = 0;
    for (std::size_t f = 0; f < patched.size(); ++f) {
        const auto profile = state->fixtureManager().effectiveProfile(*patched[f]);
        ASSERT_TRUE(profile);
        const auto rest = profile->restingState();
        // Kept per fixture: one table that runs something at every byte is enough to excuse the
        // whole fixture from the dark check on the stage.
        bool anyChannelAlwaysRuns = false;
        // The inspector's channel list, as the Channels tab shows it.
        InlineChannelFaders faders(*state, patched[f], *profile);
        faders.show();
        for (std::size_t k = 0; k < members[f].size(); ++k) {
            const GeneratedTable& table = *members[f][k];
            SCOPED_TRACE(tableChannels[k] + ", " + table.what);
            const ChannelDefinition& channel = profile->channels()[k];
            ASSERT_TRUE(channel.valueRanges);
            const std::uint8_t b = bytes[std::size_t(patched[f]->dmxAddress() - 1) + k];
            // Finds out whether the table offers any still byte. If not, a running byte at rest is
            // accepted, as no other choice exists.
            bool everyByteRuns = true;
            for (int value = 0; value <= 255; ++value)
                everyByteRuns = everyByteRuns && channel.runsProgrammeAt(std::uint8_t(value));
            // Nothing runs a programme at rest (where any byte runs none).
            EXPECT_TRUE(!channel.runsProgrammeAt(b) || everyByteRuns) << int(b);
            anyChannelAlwaysRuns = anyChannelAlwaysRuns || everyByteRuns;
            // The best resting place the lookup can reach.
            int best = 0;
            // Goes through the bytes rather than the list of ranges, so a range that no lookup
            // returns, as may happen in a backwards or overlapping table, does not raise the
            // expectation. Bytes without a range count as 0.
            for (int value = 0; value <= 255; ++value)
                if (const auto* range = channel.rangeAt(std::uint8_t(value)))
                    best = std::max(best, restRank(rangeSense(range->meaning)));
            const auto* here = channel.rangeAt(b);
            const int rank = here ? restRank(rangeSense(here->meaning)) : 0;
            // A rank above 0 means some reachable range is recognised as a place to rest, and then
            // the profile has to report the channel as confirmed.
            if (best > 0) {
                EXPECT_TRUE(rest.confirmed[k]);
                // The output off wins; a shutter rests at any steady place, open first.
                if (channel.type == ChannelType::strobe)
                    EXPECT_GT(rank, 0) << int(b);
                else
                    EXPECT_EQ(rank, best) << int(b);
            } else {
                // The app cannot tell: the profile's default stands, and the inspector says so.
                EXPECT_FALSE(rest.confirmed[k]);
                // A default that runs a programme is left out, because the check further up
                // already demands a still byte wherever one exists, and the frame may then differ
                // from the default.
                if (!channel.runsProgrammeAt(channel.defaultValue))
                    EXPECT_EQ(int(b), int(channel.defaultValue));
                ++unconfirmed;
            }
            // The faders are expected in channel order; comparing the index first makes sure the
            // note checked next belongs to this channel.
            const auto* fader = faders.faders().at(k);
            EXPECT_EQ(fader->channel().index, channel.index);
            EXPECT_EQ(fader->restNoteText().isEmpty(), bool(rest.confirmed[k]));
        }
        // Colour rests dark under the dimmer kept at full, and nothing is drawn lit.
        const std::size_t colour = std::size_t(patched[f]->dmxAddress() - 1) + members[f].size();
        EXPECT_EQ(std::vector<int>(bytes.begin() + std::ptrdiff_t(colour), bytes.begin() + std::ptrdiff_t(colour) + 4),
                  (std::vector<int>{255, 0, 0, 0}));
        // Where a table runs something at every byte nothing can hold it still, and the stage
        // says it runs; anywhere else nothing is drawn lit.
        if (!anyChannelAlwaysRuns)
            EXPECT_FALSE(fixtureState(patched[f]->attributes(), *profile, wire).isEmitting())
            << [&] {
                   // Lists each table of the fixture with its byte, since the stage judges the
                   // fixture as a whole and a failure alone would not tell which channel lit it.
                   // It runs only when the expectation fails.
                   std::string seen;
                   for (std::size_t k = 0; k < members[f].size(); ++k)
                       seen += tableChannels[k] + " " + members[f][k]->what + " = "
                               + std::to_string(int(bytes[std::size_t(patched[f]->dmxAddress() - 1) + k])) + "; ";
                   return seen;
               }();
    }
    // The family holds both kinds.
    EXPECT_GT(unconfirmed, 0);
    // Together with the line above this guards the test itself: if all tables fell on one side,
    // the other branch would never have been exercised.
    EXPECT_LT(unconfirmed, int(tables.size()));
}

// Nothing is patched here, as the bound is checked on the decoded profile. The labels go in with
// more than 2000 characters each, and all 256 ranges must survive with only their texts cut to 120
// or fewer.
TEST_F(OutsideProfilesAtRest, DecodedTextsAreBounded) {
    for (const auto& c : hostileCases())
        cache(c.profile);
    makeState();
    settle();
    const auto& profile = state->fixtureManager().profiles().at("x-long");
    // Fatal, like the next check, because the lines after them index the channel and dereference
    // its ranges.
    ASSERT_EQ(profile.channels().size(), 1u);
    ASSERT_TRUE(profile.channels()[0].valueRanges);
    EXPECT_EQ(profile.channels()[0].valueRanges->size(), 256u);
    for (const auto& range : *profile.channels()[0].valueRanges)
        EXPECT_LE(QString::fromStdString(range.meaning).size(), 120);
}

}  // namespace
}  // namespace velumbra
