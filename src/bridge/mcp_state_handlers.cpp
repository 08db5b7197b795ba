// The state routes: show content (fixtures, profiles, scene programs, cue lists, layouts, the
// element catalogue, shows), live state (DMX, application, connections), the assistant's key,
// the screenshot and the visual summary. Everything runs on the main thread; keyed maps are
// listed sorted by key so replies are stable.

#include "assistant/chat/api_key_manager.h"
#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_models.h"
#include "bridge/mcp_bridge_replies.h"
#include "bridge/mcp_route_table.h"
#include "bridge/mcp_visual_state.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "dmx/output/working_outputs.h"
#include "dmx/output/physical_output_provider.h"
#include "fixtures/library/fixture_manager.h"
#include "cloud/auth/auth_manager.h"
#include "cloud/shows/show_manager.h"
#include "platform/environment.h"
#include "platform/serial_queue.h"
#include "show/programs/model/scene_config_json.h"
#include "show/programs/model/scene_program_catalog.h"
#include "stage/layout/layout_provider.h"
#include "stage/layout/stage_element_catalog.h"
#include "stage/visualization/visualization_engine.h"
#include "state/app_state.h"
#include "state/root_screen.h"

#include <QPointer>

#include <algorithm>

namespace velumbra {

namespace {

// Stands in when the services carry no layout source. It offers the built-in default as the active
// layout but lists no layouts and names no active one, so with it the layouts route replies with
// an empty array and a null activeLayoutId.
class DefaultLayoutProvider final : public LayoutProvider {
public:
    StageLayout activeLayout() const override { return StageLayout::defaultLayout(); }
    // The layout passed in is dropped, so a later activeLayout() still returns the default.
    void setActiveLayout(const StageLayout&) override {}
    const std::vector<StageLayout>& stageLayouts() const override { return none_; }
    std::optional<std::string> activeLayoutId() const override { return std::nullopt; }

private:
    // stageLayouts() hands out a reference, so the empty list has to be a member that outlives the
    // call rather than a local.
    std::vector<StageLayout> none_;
};

}  // namespace

// The source is tested on each call, so one that is set later takes over from the next call on.
// The fallback is a function-local static: one instance shared by all services objects, and the
// reference to it stays valid after the return.
LayoutProvider& MCPBridgeServices::layoutProvider() {
    static DefaultLayoutProvider fallback;
    return layoutSource ? *layoutSource : fallback;
}

namespace MCPBridgeHandlers {

using MCPBridgeReplies::okResponse;

namespace {

// An absent value becomes JSON null rather than a missing key, so a reply has the same keys
// whether or not the value is there.
Json optionalText(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// Sorts iterators instead of copying entries. The result points into the map, so the map must
// outlive it and must not be changed while it is in use; passing a temporary map would leave the
// iterators dangling.
template <typename Map>
std::vector<typename Map::const_iterator> sortedByKey(const Map& map) {
    std::vector<typename Map::const_iterator> entries;
    entries.reserve(map.size());
    for (auto it = map.begin(); it != map.end(); ++it)
        entries.push_back(it);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a->first < b->first; });
    return entries;
}

Json simd(const Simd3& value) {
    return Json::array({shortestFloatJson(value.x), shortestFloatJson(value.y), shortestFloatJson(value.z)});
}

// The variant's index picks the name, so this table must list its names in the order of the
// variant's alternatives: index 2 gives "fixtureInspector". A new alternative needs its name added
// at the same position, or the lookup reads the wrong entry or runs past the end.
const char* levelTwoName(const LevelTwoContent& content) {
    static constexpr const char* names[] = {"sceneEditor", "semanticTestDetail", "fixtureInspector",
                                            "elementInspector"};
    return names[content.value.index()];
}

std::optional<std::string> currentUserId(AppState& state) { return signedInAuth(state)->currentUserId(); }

// The current show's document id, none without a current show.
std::optional<std::string> currentShowId(AppState& state) {
    const auto& current = state.showManager().currentShow();
    // A current show whose id is still an empty string counts as having none, so callers see null
    // and not "".
    if (!current || current->id.empty())
        return std::nullopt;
    return current->id;
}

// The show manager's list; a state without one lists nothing.
std::vector<FirestoreShow> listedShows(AppState& state) {
    // The manager is reached through a pointer that can be null here, unlike the reference from
    // state.showManager(). The list is returned by value; the loops over it are fine because a
    // range-for keeps the temporary alive until it ends.
    if (ShowManager* manager = showManagerOf(state))
        return manager->shows();
    return {};
}

// ---------------------------------------------------------------------------------------
// Show content

Json stateFixtures(AppState& state) {
    // Fixtures and groups keep the order the state holds them in; nothing is sorted here. The
    // fixtures go through their DTO, while the groups are written out by hand.
    std::vector<FixtureDTO> fixtures;
    fixtures.reserve(state.fixtures().size());
    for (const auto& fixture : state.fixtures())
        fixtures.push_back(FixtureDTO::from(*fixture));
    Json groups = Json::array();
    for (const auto& group : state.fixtureGroups()) {
        // Taken once, so that fixtureIds and fixtureCount describe the same list.
        const std::vector<std::string> ids = group->fixtureIds();
        groups.push_back(Json{{"id", group->id()},
                              {"name", group->name()},
                              {"fixtureIds", ids},
                              {"fixtureCount", ids.size()}});
    }
    return Json{{"fixtures", encodableToArray(fixtures, "FixtureDTO")}, {"groups", std::move(groups)}};
}

// Without a scene program catalogue the reply is an empty list and not an error. With one it is
// all or nothing: a single config that fails to encode fails the whole reply, and no partial list
// goes out.
Json stateScenes(MCPBridgeServices& s) {
    Json configs = Json::array();
    if (s.scenePrograms) {
        try {
            for (const SceneConfig& config : s.scenePrograms->sceneConfigs())
                configs.push_back(Json(SceneConfigJson::encode(config, DateForm::referenceSeconds)));
            // Checks the finished array inside the try, so an exception from here is logged and
            // rethrown in the same way as one from encoding a config.
            requireFinite(configs);
        } catch (const std::exception& e) {
            MCPBridgeReplies::modelsLog().error(
                QStringLiteral("encodableToArray failed for SceneConfig: %1").arg(QString::fromUtf8(e.what())));
            // Rethrown as EncodeError with the type name in front, so whatever the original
            // exception was, callers have one type to catch and a message that says what failed to
            // encode.
            throw EncodeError(std::string("SceneConfig: ") + e.what());
        }
    }
    return Json{{"sceneConfigs", std::move(configs)}};
}

Json stateCues(AppState& state) {
    Json lists = Json::array();
    for (const auto& list : state.cueLists()) {
        Json cues = Json::array();
        // The cues are fetched once; the cues array and cueCount both come from this vector and so
        // agree.
        const std::vector<Cue> decoded = list->cues();
        for (const Cue& cue : decoded) {
            cues.push_back(Json{{"id", cue.id},
                                {"number", cue.number},
                                {"name", cue.name},
                                {"sceneConfigId", cue.sceneConfigId},
                                {"loopCount", cue.loopCount},
                                {"waitTime", cue.waitTime},
                                {"transitionOverride", cue.transitionOverride ? Json(*cue.transitionOverride)
                                                                              : Json(nullptr)}});
        }
        lists.push_back(Json{{"id", list->id()},
                             {"name", list->name()},
                             {"cueCount", decoded.size()},
                             {"isActive", list->isActive()},
                             {"cues", std::move(cues)}});
    }
    return Json{{"cueLists", std::move(lists)}};
}

// Positions become an object keyed by the map key, while elements become an array ordered by map
// key in which only the element's own id appears. Sorting both keeps the output the same for the
// same layout, whatever order the maps iterate in.
Json layoutObject(const StageLayout& layout) {
    Json positions = Json::object();
    for (const auto& entry : sortedByKey(layout.fixturePositions)) {
        const FixturePosition& p = entry->second;
        positions[entry->first] = Json{{"x", p.x},           {"y", p.y},
                                       {"height", p.height}, {"isOverhead", p.isOverhead},
                                       {"rotation", p.rotation}, {"tilt", p.tilt}};
    }
    Json elements = Json::array();
    for (const auto& entry : sortedByKey(layout.stageElements)) {
        const StageElement& e = entry->second;
        elements.push_back(Json{{"id", e.id},
                                {"name", e.name},
                                {"type", std::string(enumName(e.type))},
                                {"pos", simd(e.position)},
                                {"rotation", shortestFloatJson(e.rotation)},
                                {"width", shortestFloatJson(e.width)},
                                {"height", shortestFloatJson(e.height)},
                                {"depth", shortestFloatJson(e.depth)},
                                {"mountedFixtureIds", e.mountedFixtureIds}});
    }
    const StageConfiguration& c = layout.stageConfig;
    return Json{{"id", layout.id},
                {"name", layout.name},
                {"fixturePositions", std::move(positions)},
                {"stageElements", std::move(elements)},
                {"stageConfig", Json{{"width", c.width},
                                     {"depth", c.depth},
                                     {"gridSize", c.gridSize},
                                     {"showGrid", c.showGrid},
                                     {"ambientLevel", c.ambientLevel}}}};
}

Json stateLayouts(MCPBridgeServices& s) {
    // May be the default provider, in which case the loop below has nothing to add.
    LayoutProvider& provider = s.layoutProvider();
    Json layouts = Json::array();
    for (const StageLayout& layout : provider.stageLayouts())
        layouts.push_back(layoutObject(layout));
    return Json{{"layouts", std::move(layouts)}, {"activeLayoutId", optionalText(provider.activeLayoutId())}};
}

// Joins two tables: the categories give the grouping and the order of types, the templates give
// the names and sizes. A category whose types all lack a template is still listed, with an empty
// items array.
Json stateElementCatalog() {
    Json categories = Json::array();
    for (const StageElementCategory& category : StageElementCatalog::categories()) {
        Json items = Json::array();
        for (StageElementType type : category.types) {
            const auto& templates = StageElementCatalog::templates();
            // A linear search by type; if two templates shared a type, the first would be used.
            const auto found = std::find_if(templates.begin(), templates.end(),
                                            [type](const StageElementTemplate& t) { return t.type == type; });
            // A type that a category lists but no template describes is left out, since there
            // would be no sizes to report.
            if (found == templates.end())
                continue;
            items.push_back(Json{{"type", std::string(enumName(type))},
                                 {"name", found->name},
                                 {"category", found->category},
                                 {"defaultWidth", shortestFloatJson(found->defaultWidth)},
                                 {"defaultHeight", shortestFloatJson(found->defaultHeight)},
                                 {"defaultDepth", shortestFloatJson(found->defaultDepth)},
                                 {"minDimensions", simd(found->minDimensions)},
                                 {"maxDimensions", simd(found->maxDimensions)}});
        }
        categories.push_back(Json{{"name", category.name}, {"items", std::move(items)}});
    }
    return Json{{"categories", std::move(categories)}};
}

Json stateShows(AppState& state) {
    const auto userId = currentUserId(state);
    Json shows = Json::array();
    for (const FirestoreShow& show : listedShows(state)) {
        Json collaborators = Json::array();
        for (const auto& [id, collaborator] : show.collaborators)  // std::map: sorted by user id
            collaborators.push_back(Json{{"userId", id},
                                         {"role", std::string(enumName(collaborator.role))},
                                         {"status", std::string(enumName(collaborator.status))},
                                         {"email", optionalText(collaborator.email)}});
        shows.push_back(Json{{"id", optionalText(show.id)},
                             {"name", show.name},
                             {"ownerId", show.ownerId},
                             {"collaborators", std::move(collaborators)}});
    }
    // The current show's first sync has ended and its content is loaded: what a machine
    // changes from now on starts from the show's own records and layouts.
    const auto current = currentShowId(state);
    // All four conditions must hold. The ids are compared because the sync manager may be on
    // another show: with current show "a" and the sync manager on "b", a completed first sync says
    // nothing about "a" and the answer is false. With no current show it is false whatever the
    // sync manager reports.
    const bool synced = current && state.syncManager().currentShowId() == current
                        && state.syncManager().initialSyncCompleted() && !state.isSwitchingShow();
    const ShowManager* manager = showManagerOf(state);
    // Without a show manager, offline is reported as false, the same as for a manager that is
    // online.
    return Json{{"shows", std::move(shows)},
                {"offline", manager && manager->isOffline()},
                {"currentShowId", optionalText(current)},
                {"currentShowSynced", synced},
                {"currentUserId", optionalText(userId)}};
}

// ---------------------------------------------------------------------------------------
// Live state

Json stateDmx(AppState& state) {
    // Reports each universe's channels and repeats universe 0 at the top level as "channels". With
    // no universes both arrays are empty.
    DMXEngine& engine = state.dmxStateManager().dmxEngine();
    const int count = engine.universeCount();
    Json universes = Json::array();
    Json first = Json::array();
    for (int u = 0; u < count; ++u) {
        // What goes out: blackout and master applied, as on the wire.
        const DMXFrame frame = engine.sentFrame(u);
        Json channels = Json::array();
        for (std::uint8_t value : frame.channels())
            channels.push_back(value);
        // This copy has to come before the push below, which moves channels away and leaves
        // nothing to copy.
        if (u == 0)
            first = channels;
        universes.push_back(Json{{"index", u}, {"channels", std::move(channels)}});
    }
    return Json{{"channels", std::move(first)}, {"universes", std::move(universes)},
                {"universeCount", engine.universeCount()}};
}

std::string currentScreenName(AppState& state) {
    // The window's own gate, so the route and the screen never disagree.
    return rootScreenName(rootScreen(rootGateInputs(state, *signedInAuth(state))));
}

// The listed shows on which the user's entry is accepted.
std::int64_t joinedShowCount(AppState& state, const std::optional<std::string>& userId) {
    std::int64_t count = 0;
    for (const FirestoreShow& show : listedShows(state)) {
        // Without a user id the search is replaced by the end iterator, so nothing matches and the
        // count is 0. Only the collaborator entry matters: a show the user owns but has no
        // accepted entry on is not counted. Of three shows where the user is accepted, has another
        // status and is absent, the result is 1.
        const auto it = userId ? show.collaborators.find(*userId) : show.collaborators.end();
        if (it != show.collaborators.end() && it->second.status == CollaboratorStatus::accepted)
            ++count;
    }
    return count;
}

// Gathers one snapshot from several managers into a DTO and encodes it at the end. Fields skipped
// by a condition below keep the DTO's initial value. The cue lists and undo services are used
// without a null check, so both must be set before this route is served.
Json stateApp(AppState& state, MCPBridgeServices& s) {
    AppStateDTO dto;
    dto.currentScreen = currentScreenName(state);
    dto.currentShowId = currentShowId(state);
    // Tests only that a show is current, not its id, so a show with an empty id reports a name
    // next to an absent currentShowId.
    if (const auto& current = state.showManager().currentShow())
        dto.currentShowName = current->name;
    // The count is worked out just for the show list screen. The text must match what
    // rootScreenName returns for that screen; renaming it there without changing it here would
    // silently stop the count from being filled in.
    if (dto.currentScreen == "showList")
        dto.availableShowCount = joinedShowCount(state, currentUserId(state));
    const SelectionManager& selection = state.selectionManager();
    if (selection.activeSection())
        dto.activeSection = rawValue(*selection.activeSection());
    if (selection.activeLevelTwo())
        dto.activeLevelTwo = levelTwoName(*selection.activeLevelTwo());
    for (const std::string& id : selection.selectedFixtureIds())  // a std::set: sorted
        dto.selectedFixtureIds.push_back(id);
    DMXStateManager& dmx = state.dmxStateManager();
    dto.isBlackout = dmx.isBlackout();
    dto.isEngineRunning = dmx.isEngineRunning();
    dto.activeSceneConfigId = state.sceneConfigPlayback().activeConfigId();
    dto.activeCueListId = s.cueLists->activeCueListId();
    dto.activeLayoutId = s.layoutProvider().activeLayoutId();
    dto.showAIChat = state.flag(AppState::Flag::showSceneAIChat);
    const RGBColor color = dmx.globalColor();
    dto.globalColor = AppStateDTO::ColorDTO{color.r, color.g, color.b};
    dto.globalIntensity = dmx.globalIntensity();
    dto.canUndo = s.undo->canUndo();
    return encodableToDict(dto, "AppStateDTO");
}

Json stateConnections(AppState& state, MCPBridgeServices& s) {
    // Connected as the toolbar counts it: any working output, network ones included.
    const bool dmx = workingOutputs(state.dmxStateManager(), state.physicalOutputs()).isConnected();
    const auto auth = signedInAuth(state);
    // Connected only while the show's sync hears the cloud: offline, or a listener that ended
    // and waits to be attached again, is not connected, whoever is signed in.
    const SyncStatus sync = state.syncManager().syncStatus();
    // Only the offline kind clears this. A status of error still leaves sync.connected true when
    // there is an SDK user id, so a client has to read status as well to notice the error.
    const bool hearing = sync.kind != SyncStatus::Kind::offline;
    // Indexed by the numeric value of SyncStatus::Kind, so the order must follow that enum and a
    // new kind needs its name added at the same position.
    const char* kinds[] = {"idle", "syncing", "synced", "offline", "error"};
    return Json{{"dmx", Json{{"connected", dmx}}},
                {"djLink", Json{{"listening", s.inputs->djLinkListening()}}},
                {"mic", Json{{"listening", s.inputs->microphoneListening()}}},
                {"midi", Json{{"listening", s.inputs->midiListening()}, {"deviceCount", s.inputs->midiDeviceCount()}}},
                {"sync", Json{{"connected", auth->firebaseSDKUserId().has_value() && hearing},
                              {"degraded", auth->realtimeSyncDegraded()},
                              {"status", kinds[static_cast<int>(sync.kind)]}}}};
}

// Describes the assistant's key instead of returning it under a field of its own: whether one is
// set, how it ends, and whether it comes from the environment.
Json stateSettings(AppState& state) {
    const bool fromEnv = APIKeyManager::openAIKeyFromEnvironment();
    const auto key = APIKeyManager::openAIKey();
    // Stays null when there is no key or when the key has fewer than four characters; a key ending
    // in "wxyz" gives "wxyz".
    Json last4 = nullptr;
    if (key) {
        // Characters, not bytes: a key is ASCII in practice, but never cut a UTF-8 sequence.
        const QString text = QString::fromStdString(*key);
        if (text.size() >= 4)
            last4 = text.right(4).toStdString();
    }
    return Json{{"openAI", Json{{"set", key.has_value()}, {"last4", last4}, {"fromEnv", fromEnv}}},
                {"universeCount", state.dmxStateManager().dmxEngine().universeCount()}};
}

// Surrounding whitespace is trimmed before the key is checked and saved, so a key pasted with a
// trailing newline is stored without it. Bad input ends in a 400, a failed save in a 500, and
// "saved" is sent only after the save has succeeded.
HTTPResponse settingsSetApiKey(const Json& params) {
    const QString key = QString::fromStdString(MCPBridgeParams::requireString("key", params)).trimmed();
    // Tested after trimming, so a key made only of spaces is refused too.
    if (key.isEmpty())
        throw MCPHandlerError("Empty API key", 400);
    if (!APIKeyManager::saveOpenAIKey(key.toStdString()))
        throw MCPHandlerError("The keyring refused the API key", 500);
    return okResponse(Json{{"saved", true}});
}

// Gives all window capture failures the same status, 400; the message is what tells them apart.
HTTPResponse screenshotFailure(const std::string& message) { return MCPBridgeReplies::failure(400, message); }

// The capture returns either an image or a failure reason. The "source" field lets a client tell
// this picture from the stage picture, which has the same shape otherwise.
HTTPResponse captureWindow(MCPBridgeServices& s) {
    const auto result = s.capture->captureWindow();
    if (const auto* image = std::get_if<CapturedImage>(&result)) {
        return okResponse(Json{{"image", image->png.toBase64().toStdString()},
                               {"mimeType", "image/png"},
                               {"width", image->width},
                               {"height", image->height},
                               {"source", "window"}});
    }
    switch (std::get<BridgeScreenCapture::WindowFailure>(result)) {
    case BridgeScreenCapture::WindowFailure::noWindow:
        // Having no window is expected in headless mode, so the message there points to other
        // routes to a picture. Only the exact value "1" selects it; "true" or an unset variable
        // gives the ordinary message below.
        if (EnvironmentSwitches::value(QStringLiteral("VELUMBRA_HEADLESS")) == QStringLiteral("1"))
            return screenshotFailure(
                "Screenshot unavailable in headless mode — no UI window. Use /state/visual for engine output, or "
                "capture the stage from the companion desktop shell.");
        return screenshotFailure("No capturable view (window minimized or not visible)");
    case BridgeScreenCapture::WindowFailure::allocationFailed:
        return screenshotFailure("Failed to allocate bitmap for window capture");
    case BridgeScreenCapture::WindowFailure::encodingFailed:
        return screenshotFailure("Failed to encode window screenshot");
    }
    // Reached only by a value outside the three cases above, and keeps a return on every path. The
    // switch has no default, so a compiler can warn when a new failure kind is left unhandled.
    return screenshotFailure("Failed to encode window screenshot");
}

// Tries the stage first and falls back to the window. The reply goes through done, not a return
// value, because the stage picture arrives in a callback.
void stateScreenshot(AppState& state, MCPBridgeServices& s, MCPCompletion done) {
    QPointer<AppState> weak(&state);
    auto capture = s.capture;
    // The services are captured by reference and must still exist when the callback runs. Each run
    // of the callback calls done once, with the stage picture or with the result of the window
    // capture.
    capture->captureStage([&s, weak, done](std::optional<CapturedImage> stage) {
        // An image with no PNG bytes is treated like no image, so the client gets the window
        // instead of an empty picture.
        if (stage && !stage->png.isEmpty()) {
            done(okResponse(Json{{"image", stage->png.toBase64().toStdString()},
                                 {"mimeType", "image/png"},
                                 {"width", stage->width},
                                 {"height", stage->height},
                                 {"source", "stage3D"}}));
            return;
        }
        done(captureWindow(s));
    });
}

HTTPResponse stateVisual(AppState& state) {
    // There is no snapshot to summarise until the engine has produced one; that case is answered
    // with a 400 and not with an empty summary.
    const auto& snapshot = state.visualizationEngine().currentSnapshot();
    if (!snapshot)
        return MCPBridgeReplies::failure(400, "Visualization engine not running");
    std::map<std::string, std::string> names;
    for (const auto& fixture : state.fixtures())
        names.emplace(fixture->id(), fixture->name());  // the first name of an id stays
    return okResponse(MCPVisualState::summary(*snapshot, names));
}

}  // namespace

// Keeps the written text of the profile library so that a request need not encode it each time. A
// change to the profiles starts a rebuild on the queue, and text() serves the kept result or
// writes it itself. A generation number, guarded by the same mutex as the text, decides whether a
// finished text is still current.
ProfileLibraryText::ProfileLibraryText(Writer writer)
    : writer_(std::move(writer)), queue_(std::make_unique<SerialQueue>("com.velumbra.MCPBridge.profileLists")) {}

ProfileLibraryText::~ProfileLibraryText() {
    // Must come before the queue goes: it cuts the signal connections, so no profile change can
    // call rebuild() on a queue that is already gone. It also raises the generation, so a job
    // still running cannot store its result.
    forget();
    queue_.reset();  // lets a rebuild in flight finish; it holds its own share of the kept text
}

// Detaches from the manager and drops the text. Raising the generation matters as much as clearing
// the text: a rebuild already under way would otherwise store the old manager's profiles
// afterwards.
void ProfileLibraryText::forget() {
    QObject::disconnect(changed_);
    QObject::disconnect(destroyed_);
    manager_ = nullptr;
    std::lock_guard lock(kept_->mutex);
    ++kept_->generation;
    kept_->text.reset();
}

// Invalidates first, then writes in the background. Suppose two quick changes take generations 5
// and 6: when job 5 finishes it finds 6 and discards its text, and job 6 stores the newer one.
void ProfileLibraryText::rebuild(FixtureManager& manager) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(kept_->mutex);
        generation = ++kept_->generation;
        kept_->text.reset();
    }
    // The profiles are copied on the calling thread, so the job never touches the manager, which
    // may change or be destroyed while the job runs.
    auto copy = std::make_shared<const std::map<std::string, FixtureProfile>>(manager.profiles());
    // Captures the shared state, the writer and the copy, but not this, so the job does not depend
    // on the object itself. The writer runs on the queue here and on the caller's thread in
    // text(), possibly at the same time, so it must not rely on unguarded shared state.
    queue_->async([kept = kept_, writer = writer_, copy, generation] {
        std::string text;
        try {
            text = writer(*copy);
        } catch (...) {
            return;  // a request writes it on the spot and reports the failure
        }
        std::lock_guard lock(kept->mutex);
        if (kept->generation == generation)
            kept->text = std::move(text);
    });
}

void ProfileLibraryText::waitForRebuild() {
    queue_->drain();
}

std::string ProfileLibraryText::text(FixtureManager& manager) {
    // Attaches on first use, or again when a different manager is passed. Managers are compared by
    // address, which is why the destroyed signal must clear manager_: a new manager at the same
    // address would otherwise pass for the old one and never be connected.
    if (manager_ != &manager) {
        forget();
        manager_ = &manager;
        // Neither connection has a receiver object, so Qt will not cut them when this object dies;
        // forget() has to do it, from the destructor or before attaching to another manager.
        changed_ = QObject::connect(&manager, &FixtureManager::profilesChanged, [this, &manager] { rebuild(manager); });
        destroyed_ = QObject::connect(&manager, &QObject::destroyed, [this] { forget(); });
    }
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(kept_->mutex);
        if (kept_->text)
            return *kept_->text;
        // Read under the same lock that found no text, and compared again after writing, so a
        // change in between is noticed.
        generation = kept_->generation;
    }
    // Written without holding the lock, so a background rebuild can finish meanwhile. An exception
    // from the writer reaches the caller, and nothing is kept.
    std::string text = writer_(manager.profiles());
    std::lock_guard lock(kept_->mutex);
    // If the generation has moved on, the text still answers this request but is not kept. If a
    // rebuild of the same generation got there first, storing again replaces it with text from the
    // same profiles.
    if (kept_->generation == generation)
        kept_->text = text;
    return text;
}

// The writer captures nothing and works only on the map it is given, which lets it run both on the
// rebuild queue and on the requesting thread.
ProfileListReply::ProfileListReply()
    : list_([](const std::map<std::string, FixtureProfile>& profiles) {
          std::vector<ProfileDTO> dtos;
          dtos.reserve(profiles.size());
          for (const auto& [id, profile] : profiles)  // std::map: sorted by id
              dtos.emplace_back(profile);
          return MCPBridgeReplies::writeJson(encodableToArray(dtos, "ProfileDTO"));
      }) {}

HTTPResponse ProfileListReply::reply(FixtureManager& manager) {
    HTTPResponse response;
    response.status = 200;
    // The kept text is already a JSON array, so it is spliced into the envelope as it is, without
    // being parsed or encoded again. An array text of [] gives {"profiles":[],"ok":true}. Since
    // okResponse is bypassed, the status and the ok field are set by hand.
    response.jsonData = R"({"profiles":)" + list_.text(manager) + R"(,"ok":true})";
    return response;
}

// Many of the handlers keep a reference to the services, so the services must outlive the table's
// use of them.
void registerStateHandlers(MCPRouteTable& table, MCPBridgeServices& s) {
    // For routes whose body only returns data: the result is wrapped in okResponse. A route that
    // builds its own response or needs the request's parameters is registered directly on the
    // table.
    auto read = [&table](std::string_view key, std::function<Json(AppState&)> body) {
        table.registerHandler(key, MCPRoute::read([body = std::move(body)](AppState& state) {
            return okResponse(body(state));
        }));
    };
    read("GET /state/fixtures", stateFixtures);
    // Created once and shared with the handler, so the kept profile text survives from one request
    // to the next; creating it inside the handler would encode the library each time.
    auto profiles = std::make_shared<ProfileListReply>();
    table.registerHandler("GET /state/profiles", MCPRoute::read([profiles](AppState& state) {
        return profiles->reply(state.fixtureManager());
    }));
    read("GET /state/scenes", [&s](AppState&) { return stateScenes(s); });
    read("GET /state/cues", stateCues);
    read("GET /state/layouts", [&s](AppState&) { return stateLayouts(s); });
    read("GET /state/elementCatalog", [](AppState&) { return stateElementCatalog(); });
    read("GET /state/shows", [](AppState& state) { return stateShows(state); });
    read("GET /state/dmx", stateDmx);
    read("GET /state/app", [&s](AppState& state) { return stateApp(state, s); });
    read("GET /state/connections", [&s](AppState& state) { return stateConnections(state, s); });
    read("GET /state/settings", stateSettings);
    // The route here that changes something, so it is not registered as a read like the others.
    table.registerHandler("POST /settings/setApiKey",
                          MCPRoute::sync([](const Json& params, AppState&) { return settingsSetApiKey(params); }));
    table.registerHandler("GET /state/screenshot", MCPRoute::asyncRead([&s](AppState& state, MCPCompletion done) {
        stateScreenshot(state, s, std::move(done));
    }));
    // Not passed through the read helper, because stateVisual returns a complete response that may
    // be a failure, and the helper would wrap its result as a success.
    table.registerHandler("GET /state/visual", MCPRoute::read(stateVisual));
}

}  // namespace MCPBridgeHandlers

}  // namespace velumbra
