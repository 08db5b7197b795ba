// The fixture and group routes: fixtures patched (also at a stage position, named and
// addressed for them), changed and removed, groups kept. Show edits: each change is saved
// through the show's sync and the published lists are reloaded.

#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_replies.h"
#include "bridge/mcp_route_table.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "fixtures/library/fixture_manager.h"
#include "fixtures/library/fixture_profile_asset_downloader.h"
#include "show/scenes/fixture_group.h"
#include "model/patched_fixture.h"
#include "platform/main_thread.h"
#include "platform/serial_queue.h"
#include "state/app_state.h"
#include "state/app_state_seams.h"
#include "state/app_state_stage.h"

#include <QFile>

#include <algorithm>
#include <string_view>

namespace velumbra::MCPBridgeHandlers {

namespace {

using namespace MCPBridgeParams;
using MCPBridgeReplies::okResponse;

Json fixtureCount(AppState& state) {
    return Json{{"fixtureCount", state.fixtures().size()}};
}

// Manuals run to tens of megabytes: reading, encoding and writing the reply happen here, off
// the main thread.
SerialQueue& manualQueue() {
    static SerialQueue* queue = new SerialQueue("com.velumbra.MCPBridge.manuals");
    return *queue;
}

HTTPResponse manualReply(const QString& file, const std::string& name) {
    QFile pdf(file);
    if (!pdf.open(QIODevice::ReadOnly))
        return MCPBridgeReplies::failure(500, "Failed to load manual: " + pdf.errorString().toStdString());
    // Written by hand rather than through a JSON value, read and encoded in slices straight into
    // the reply: the text is tens of megabytes, and a whole copy of the file would only add a
    // second large buffer. Base64 holds no character JSON escapes except "/", which the replies
    // write as "\/".
    HTTPResponse response;
    std::string& out = response.jsonData;
    const std::size_t encodedSize = std::size_t(std::max<qint64>(pdf.size(), 0) + 2) / 3 * 4;
    out.reserve(encodedSize + encodedSize / 16 + 256);
    out += "{\"base64\":\"";
    constexpr qsizetype kSlice = 3 * 65536;
    QByteArray slice(kSlice, Qt::Uninitialized);
    for (bool atEnd = false; !atEnd;) {
        // Every slice but the last is whole, so the pieces encode as the file would at once.
        qsizetype filled = 0;
        while (filled < kSlice) {
            const qint64 n = pdf.read(slice.data() + filled, kSlice - filled);
            if (n < 0 || pdf.error() != QFileDevice::NoError)
                return MCPBridgeReplies::failure(500, "Failed to load manual: " + pdf.errorString().toStdString());
            if (n == 0) {
                atEnd = true;
                break;
            }
            filled += qsizetype(n);
        }
        const QByteArray encoded = QByteArray::fromRawData(slice.constData(), filled).toBase64();
        std::string_view rest(encoded.constData(), std::size_t(encoded.size()));
        for (std::size_t slash; (slash = rest.find('/')) != std::string_view::npos; rest.remove_prefix(slash + 1)) {
            out.append(rest.substr(0, slash));
            out += "\\/";
        }
        out.append(rest);
    }
    out += "\",\"fileName\":" + MCPBridgeReplies::writeJson(Json(name + ".pdf"))
           + ",\"name\":" + MCPBridgeReplies::writeJson(Json(name)) + ",\"ok\":true}";
    return response;
}

}  // namespace

void registerFixtureHandlers(MCPRouteTable& table, FixtureProfileAssetDownloader* downloader) {
    auto route = [&table](std::string_view key, std::function<Json(const Json&, AppState&)> body) {
        table.registerHandler(key, MCPRoute::sync([body = std::move(body)](const Json& params, AppState& state) {
            return okResponse(body(params, state));
        }));
    };
    const Json empty = Json::object();

    route("POST /fixtures/add", [](const Json& params, AppState& state) {
        const auto name = requireString("name", params);
        const auto profileId = requireString("profileId", params);
        const auto address = requireInt("dmxAddress", params);
        const auto mode = optionalString("modeId", params);
        const auto universe = optionalWhole("universe", params).value_or(1);
        // A fixture without a profile would go out unknown: nothing is patched. A document
        // whose every mode was refused when read never reached the library either.
        if (!state.fixtureManager().profiles().count(profileId))
            throw MCPHandlerError("Profile not found: " + profileId
                                  + " (not in the library, or none of its modes could be read)");
        state.addFixture(name, profileId, address, mode, std::nullopt, universe);
        state.syncManager().save();
        state.refreshFixtures();
        return fixtureCount(state);
    });

    route("POST /fixtures/addAtPosition", [](const Json& params, AppState& state) {
        const auto profileId = requireString("profileId", params);
        FixturePosition position;
        position.x = optionalDouble("x", params).value_or(0.5);
        position.y = optionalDouble("y", params).value_or(0.5);
        position.height = optionalDouble("height", params).value_or(3.0);
        position.isOverhead = optionalBoolean("isOverhead", params).value_or(true);
        const auto mode = optionalString("modeId", params);
        const auto universe = optionalWhole("universe", params).value_or(1);
        if (!state.fixtureManager().profiles().count(profileId))
            throw MCPHandlerError("Profile not found: " + profileId);
        // The stage announces a universe without room; the reply says so rather than success.
        std::optional<std::string> noRoom;
        AppStageState& stage = state.stage();
        const auto connection = QObject::connect(&stage, &AppStageState::noFreeAddress,
                                                 [&noRoom](const QString& name, qint64 u) {
                                                     noRoom = QStringLiteral("No free DMX address in universe %1 for %2")
                                                                  .arg(u)
                                                                  .arg(name)
                                                                  .toStdString();
                                                 });
        const auto fixture = stage.addFixtureFromProfile(profileId, position, mode, universe);
        QObject::disconnect(connection);
        if (!fixture)
            throw MCPHandlerError(noRoom.value_or("Profile not found: " + profileId));
        return fixtureCount(state);
    });

    route("POST /fixtures/remove", [empty](const Json& params, AppState& state) {
        state.removeFixture(requireString("fixtureId", params));
        return empty;
    });

    route("POST /fixtures/update", [empty](const Json& params, AppState& state) {
        const auto id = requireString("fixtureId", params);
        const auto& fixtures = state.fixtures();
        const auto found = std::find_if(fixtures.begin(), fixtures.end(), [&](const PatchedFixturePtr& f) { return f->id() == id; });
        if (found == fixtures.end())
            throw MCPHandlerError("Fixture not found: " + id);
        const PatchedFixturePtr fixture = *found;
        const auto name = optionalString("name", params);
        const auto address = optionalWhole("dmxAddress", params);
        const auto enabled = optionalBoolean("isEnabled", params);
        const auto mode = optionalString("modeId", params);
        const auto universe = optionalWhole("universe", params);
        // A moved fixture's old channels go dark (a laser must not run on out of reach) and its
        // new ones start at rest, as a new fixture's do.
        state.updateFixturePatch(*fixture, [&](PatchedFixture& target) {
            if (name)
                target.setName(*name);
            if (address)
                target.setDmxAddress(*address);
            if (enabled)
                target.setIsEnabled(*enabled);
            if (mode)
                target.setSelectedModeId(*mode);
            if (universe)
                target.setUniverse(*universe);
        });
        return empty;
    });

    route("POST /fixtures/addGroup", [](const Json& params, AppState& state) {
        const auto name = requireString("name", params);
        const auto ids = requireStringArray("fixtureIds", params);
        const auto group = state.addGroup(name, ids);
        return Json{{"groupId", group ? group->id() : std::string()}};
    });

    route("POST /fixtures/updateGroup", [empty](const Json& params, AppState& state) {
        const auto id = requireString("id", params);
        state.updateGroup(id, optionalString("name", params), optionalStringArray("fixtureIds", params));
        return empty;
    });

    route("POST /fixtures/removeGroup", [empty](const Json& params, AppState& state) {
        state.removeGroup(requireString("id", params));
        return empty;
    });

    table.registerHandler("POST /fixtures/manual", MCPRoute::asyncBody([downloader](const Json& params, AppState& state,
                                                                                    MCPCompletion done) {
        const auto profileId = optionalString("profileId", params);
        if (!profileId) {
            done(MCPBridgeReplies::failure(400, "Missing profileId"));
            return;
        }
        const auto& profiles = state.fixtureManager().profiles();
        const auto found = profiles.find(*profileId);
        if (found == profiles.end()) {
            done(MCPBridgeReplies::failure(404, "Profile not found: " + *profileId));
            return;
        }
        const FixtureProfile profile = found->second;
        if (!profile.pdfStoragePath) {
            done(MCPBridgeReplies::failure(404, "No manual available for this fixture."));
            return;
        }
        // The downloader keeps every file inside its cache: identifiers and storage paths that
        // would lead outside it are refused there.
        FixtureProfileAssetDownloader& assets = downloader ? *downloader : FixtureProfileAssetDownloader::shared();
        assets.fetch(*profile.pdfStoragePath, profile.id, QStringLiteral("manual.pdf"), profile.version,
                     [done, name = profile.name](std::optional<QString> file,
                                                 std::optional<FixtureProfileAssetDownloader::AssetError> error) {
                         if (!file || error) {
                             done(MCPBridgeReplies::failure(
                                 500, "Failed to load manual: " + (error ? error->description() : std::string("no file"))));
                             return;
                         }
                         manualQueue().async([done, name, path = *file] {
                             auto reply = std::make_shared<HTTPResponse>(manualReply(path, name));
                             runOnMainThread([done, reply] { done(std::move(*reply)); });
                         });
                     });
    }));
}

}  // namespace velumbra::MCPBridgeHandlers
