// "GET /state/inspector" over a real bridge server and a real application state whose library
// holds profiles made here (one per category, from a par's channels), read from the profile cache.

#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_test_support.h"
#include "model/fixture_card_ids.h"
#include "fixtures/library/fixture_manager.h"
#include "platform/app_paths.h"
#include "state/selection_manager.h"
#include "state/testing/rig_fixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace velumbra {
namespace mcp_inspector_route_test {

// Checks what the inspector route answers for a selection: which live panel, which cards, which
// note, and which fixture data. The InspectorRoute constructor first writes synthetic profiles
// into the cache folder, start() then stores the patch and builds state and bridge, and inspect()
// sets the selection and reads the route. That order matters, since the state is built over
// profile files and a patch that are already saved. Scene card lists are compared with what
// cardIds() computes from the loaded profile, so the tests follow the shared card rule and not a
// typed list.
Json resourceProfile(const QString& name) {
    QFile file(QStringLiteral(":/profiles/") + name + QStringLiteral(".json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return parseJson(file.readAll().toStdString());
}

class InspectorRoute : public testing::RigFixture {
protected:
    InspectorRoute() {
        const QString cache = AppPaths::appSubfolder(QStringLiteral("FixtureProfileCache"));
        // QFile does not create missing folders, so without this the stamp and profile files could
        // not be opened for writing.
        QDir().mkpath(cache);
        // A cache without its schema stamp is wiped at start.
        QFile stamp(cache + QStringLiteral("/.schemaVersion"));
        EXPECT_TRUE(stamp.open(QIODevice::WriteOnly));
        stamp.write(QByteArray::number(1));
        stamp.close();
        // ASSERT_TRUE expands to a return statement, so it fits in this void lambda but not in the
        // constructor body. A failure ends only the one write, and the constructor goes on with
        // the next profile.
        const auto write = [&](const Json& profile) {
            // The id doubles as the file name, so ids must differ: opening with WriteOnly empties
            // an existing file, and a repeated id would replace the earlier profile.
            QFile file(cache + QLatin1Char('/') + QString::fromStdString(profile["id"].get<std::string>())
                       + QStringLiteral(".json"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray::fromStdString(dumpJson(profile)));
        };
        const Json par = resourceProfile(QStringLiteral("lumora-par-7x10-rgb"));
        // These copies differ only in id and category, so a different panel among them comes from
        // the category and not from the channels.
        for (const char* category : {"parLight", "movingHead", "laser", "smokeMachine", "hazeMachine", "flameThrower",
                                     "strobe", "dimmerPack", "ledBar", "spotLight", "blinder", "cycLight", "effect",
                                     "profileSpot", "other"}) {
            Json profile = par;
            profile["id"] = std::string("synthetic-") + category;
            profile["category"] = category;
            write(profile);
        }
        // This one keeps the category of synthetic-strobe and changes only the physical model,
        // which is enough to move it from the "strobe" panel to "ledStrobe".
        Json grid = par;
        grid["id"] = "synthetic-gridStrobe";
        grid["category"] = "strobe";
        grid["physicalModel"] = resourceProfile(QStringLiteral("blitzkern-ledstrobe-960"))["physicalModel"];
        write(grid);
        // A laser whose pattern channel becomes a tilt: a tilting bar without a pattern channel.
        std::string barText = dumpJson(resourceProfile(QStringLiteral("strahlwerk-beambar-4")));
        // The length 14 covers the twelve letters and both quotes, and the quotes keep longer
        // words from matching. Searching from the start again still ends, because the replacement
        // does not contain the searched text.
        for (auto at = barText.find("\"laserPattern\""); at != std::string::npos; at = barText.find("\"laserPattern\""))
            barText.replace(at, 14, "\"tilt\"");
        Json bar = parseJson(barText);
        bar["id"] = "synthetic-laserBar";
        write(bar);
    }
    // A fixture without a mode is reported with a null modeId and the profile's 7 channels, while
    // "3ch" gives 3.
    struct Patch {
        std::string id, name, profile;
        std::int64_t address;
        std::optional<std::string> mode;
    };
    void start(const std::vector<Patch>& rig) {
        for (const auto& p : rig)
            storePatchedFixture(*store, PatchedFixture(p.id, p.name, p.profile, p.address, 1, true, std::nullopt, p.mode));
        // The patch has to be saved before makeState(), which builds the application state that
        // the route reads.
        store->save();
        makeState();
        MCPBridgeHandlers::registerInspectorHandlers(routes);
        http = std::make_unique<testing::BridgeHttp>(*state, routes, scheduler);
    }
    // ASSERT macros cannot be used in a function that returns a value, so a wrong status is only
    // recorded here and the body still goes back to the caller.
    Json inspect(SelectionManager::IdSet ids) {
        state->selectionManager().selectFixtures(std::move(ids));
        const auto reply = http->get("/state/inspector");
        EXPECT_EQ(reply.status, 200) << dumpJson(reply.body);
        return reply.body;
    }
    Json cardIds(const std::string& profileId) {
        // at() throws for a profile id that was not loaded, so a caller must be sure of the id
        // first.
        const auto& profile = state->fixtureManager().profiles().at(profileId);
        return sharedCardIds(profile.category, &profile);
    }

    MCPRouteTable routes;
    // Declared after routes so that the server is destroyed before the route table it was built
    // with.
    std::unique_ptr<testing::BridgeHttp> http;
};

TEST_F(InspectorRoute, EveryPanelRow) {
    struct Row {
        std::string profile;
        std::string panel;
        bool delegates;
        std::string noteStart;
    };
    const std::vector<Row> rows = {
        {"synthetic-movingHead", "movingHead", true, "Delegates to the shared FixtureControlCards; the Home"},
        {"synthetic-laserBar", "laserBar", true, "Delegates to the shared LaserBarCard"},
        {"synthetic-laser", "laser", true, "Delegates mode/pattern/color"},
        {"synthetic-smokeMachine", "smoke", false, "Bespoke \u2014 output is entangled with burst/cooldown"},
        {"synthetic-hazeMachine", "haze", false, "Bespoke \u2014 output is entangled with auto-mode"},
        {"synthetic-gridStrobe", "ledStrobe", false, "LED matrix"},
        {"synthetic-strobe", "strobe", true, "Delegates colour to the shared ColorCard"},
        {"synthetic-dimmerPack", "dimmer", false, "Bespoke level fader"},
        {"synthetic-ledBar", "ledBar", true, "Delegates to the shared FixtureControlCards; the segment"},
        {"synthetic-effect", "effect", true, "Delegates to the shared EffectCard"},
        {"synthetic-parLight", "standard", true, "Delegates to the shared FixtureControlCards."},
        {"synthetic-flameThrower", "standard", true, "Delegates to the shared FixtureControlCards."},
        {"synthetic-spotLight", "standard", true, "Delegates to the shared FixtureControlCards."},
        {"synthetic-blinder", "standard", true, "Delegates to the shared FixtureControlCards."},
        {"synthetic-cycLight", "standard", true, "Delegates to the shared FixtureControlCards."},
        {"synthetic-profileSpot", "standard", true, "Delegates to the shared FixtureControlCards."},
        {"synthetic-other", "standard", true, "Delegates to the shared FixtureControlCards."},
    };
    std::vector<Patch> rig;
    std::int64_t address = 1;
    for (const auto& row : rows) {
        // The profile id also serves as the fixture id, so a row's one string is enough to patch,
        // select and look up. Starts lie 30 apart: the 17 rows run from 1 to 481, and the last, a
        // 7-channel par copy, ends at 487, within the 512 channels of a DMX universe.
        rig.push_back({row.profile, row.profile + " name", row.profile, address, std::nullopt});
        address += 30;
    }
    start(rig);
    for (const auto& row : rows) {
        // Fatal on purpose: cardIds() below would throw for a profile missing from the manager.
        ASSERT_TRUE(state->fixtureManager().profiles().count(row.profile)) << row.profile;
        const Json reply = inspect({row.profile});
        const Json cardList = cardIds(row.profile);
        EXPECT_EQ(reply["livePanel"], row.panel) << row.profile;
        EXPECT_EQ(reply["liveDelegatesToSharedCards"], row.delegates) << row.profile;
        // A panel that does not delegate reports an empty array, not null, while sceneCards holds
        // the full list either way.
        EXPECT_EQ(reply["liveCards"], row.delegates ? cardList : Json::array()) << row.profile;
        EXPECT_EQ(reply["sceneCards"], cardList) << row.profile;
        // rfind with position 0 can match only at the start, so this is a prefix test and the rest
        // of the note may change freely.
        EXPECT_EQ(reply["note"].get<std::string>().rfind(row.noteStart, 0), 0u) << row.profile << ": " << reply["note"];
        EXPECT_EQ(reply["isMultiSelect"], false);
        EXPECT_EQ(reply["selection"], Json::array({row.profile}));
    }
}

TEST_F(InspectorRoute, TheFixtureAndMixedSelections) {
    // The fixtures sit at addresses 1, 20, 40 and 60, and "ghost" names a profile that does not
    // exist.
    start({{"a", "Par A", "synthetic-parLight", 1, std::nullopt},
           {"b", "Par B", "synthetic-parLight", 20, std::nullopt},
           {"c", "Par C", "synthetic-parLight", 40, "3ch"},
           {"ghost", "Ghost", "no-such-profile", 60, std::nullopt}});

    Json reply = inspect({"a"});
    EXPECT_EQ(reply["fixture"], (Json{{"id", "a"},
                                      {"name", "Par A"},
                                      {"profileId", "synthetic-parLight"},
                                      {"category", "parLight"},
                                      {"modeId", nullptr},
                                      {"channelCount", 7}}));
    reply = inspect({"c"});
    EXPECT_EQ(reply["fixture"]["modeId"], "3ch");
    EXPECT_EQ(reply["fixture"]["channelCount"], 3);

    // One profile and mode at two start addresses is mixed.
    reply = inspect({"b", "a"});
    EXPECT_EQ(reply["selection"], Json::array({"a", "b"}));
    // The fixture block describes a single fixture even for two: "a" at address 1, ahead of "b" at
    // 20.
    EXPECT_EQ(reply["fixture"]["id"], "a");
    EXPECT_EQ(reply["isMultiSelect"], true);
    EXPECT_EQ(reply["livePanel"], "multiSelect");
    EXPECT_EQ(reply["liveDelegatesToSharedCards"], true);
    // A mixed selection narrows the live cards to these two, while sceneCards stays the par's
    // complete list.
    EXPECT_EQ(reply["liveCards"], Json::array({"color", "output"}));
    EXPECT_EQ(reply["sceneCards"], cardIds("synthetic-parLight"));

    // An empty selection and one holding only unpatched ids get the same answer, except that the
    // unpatched ids are still echoed.
    for (const SelectionManager::IdSet& none : {SelectionManager::IdSet{}, SelectionManager::IdSet{"gone", "x"}}) {
        reply = inspect(none);
        Json selection = Json::array();
        // Filling the expected array from the set gives it the set's own order.
        for (const auto& id : none)
            selection.push_back(id);
        // The whole body is compared, so the reply must not carry panel or card keys here.
        EXPECT_EQ(reply, (Json{{"ok", true},
                               {"selection", selection},
                               {"fixture", nullptr},
                               {"note", "No fixture selected \u2014 open the fixture inspector first."}}));
    }

    state->selectionManager().selectFixtures({"ghost", "a"});
    const auto refused = http->get("/state/inspector");
    EXPECT_EQ(refused.status, 200);  // "a" comes first in address order
    // inspect() expects status 200, so this request is made directly.
    state->selectionManager().selectFixtures({"ghost"});
    const auto unresolved = http->get("/state/inspector");
    EXPECT_EQ(unresolved.status, 400);
    // A patched fixture without a profile is an error, unlike the unpatched ids above, which count
    // as no selection.
    EXPECT_EQ(unresolved.body,
              (Json{{"ok", false}, {"error", "Could not resolve a profile for the selected fixture."}}));
}

}  // namespace mcp_inspector_route_test
}  // namespace velumbra
