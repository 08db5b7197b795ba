#pragma once
// The small route handlers that live beside the route table (health, navigation closers,
// blackout, playback GO/BACK, undo, save, reload, sign-out...), and the services of later
// subsystems they call, each a small interface whose default does nothing.

#include "bridge/http_message.h"
#include "bridge/mcp_state_services.h"
#include "platform/json_coding.h"

#include <QMetaObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velumbra {

class AppState;
class AuthManager;
class ErrorLogger;
class FixtureManager;
class FixtureProfile;
class SerialQueue;
class FixtureProfileAssetDownloader;
class LayoutProvider;
class MCPRouteTable;
class SceneProgramCatalog;
class SelectionManager;
class ShowManager;

// Scene-program playback beyond what the state's own playback seam offers.
class BridgeScenePlayback {
public:
    virtual ~BridgeScenePlayback() = default;
    virtual void goNext() {}
    virtual void goBack() {}
    virtual void pause() {}
    virtual void resume() {}
    virtual void pushPlaybackStateToCloud() {}
};

class BridgeCueLists {
public:
    virtual ~BridgeCueLists() = default;
    virtual std::optional<std::string> activeCueListId() const { return std::nullopt; }
    virtual void go() {}
    virtual void back() {}
    virtual void deactivate() {}
    virtual void reset() {}
};

// The lighting coordinator's undo history. The default keeps none: the undo route answers 501
// {"error": "Not available"} over it.
class BridgeLightingUndo {
public:
    virtual ~BridgeLightingUndo() = default;
    virtual bool available() const { return false; }
    virtual void saveUndoState() {}
    virtual void undo() {}
    virtual bool canUndo() const { return false; }
};

// The defaults of the three services below do nothing, so their routes answer 501
// {"error": "Not available"} (they throw MCPBridgeHandlers::notAvailable) until the service is
// filled: a route never reports as done what nothing did.
class BridgeLayouts {
public:
    virtual ~BridgeLayouts() = default;
    virtual void autoArrangeFixtures();
    virtual void loadLayouts();
};

class BridgeFixtureClipboard {
public:
    virtual ~BridgeFixtureClipboard() = default;
    virtual void copySelected(AppState& state) { (void)state; }
    virtual void paste(AppState& state) { (void)state; }
};

class BridgeSemanticTest {
public:
    virtual ~BridgeSemanticTest() = default;
    virtual void deactivate();
};

class BridgeQuickStart {
public:
    virtual ~BridgeQuickStart() = default;
    virtual void quickStart(AppState& state);
};

// What the route-file handlers are built with; the subsystems that build these services
// replace the defaults before the bridge serves.
struct MCPBridgeServices {
    std::shared_ptr<BridgeScenePlayback> scenePlayback = std::make_shared<BridgeScenePlayback>();
    std::shared_ptr<BridgeCueLists> cueLists = std::make_shared<BridgeCueLists>();
    std::shared_ptr<BridgeLightingUndo> undo = std::make_shared<BridgeLightingUndo>();
    std::shared_ptr<BridgeLayouts> layouts = std::make_shared<BridgeLayouts>();
    std::shared_ptr<BridgeFixtureClipboard> clipboard = std::make_shared<BridgeFixtureClipboard>();
    std::shared_ptr<BridgeSemanticTest> semanticTest = std::make_shared<BridgeSemanticTest>();
    std::shared_ptr<BridgeQuickStart> quickStart = std::make_shared<BridgeQuickStart>();
    // The stage layouts' owner; none: the default layout alone.
    std::shared_ptr<LayoutProvider> layoutSource;
    // The current show's scene programs; none: no programs.
    std::shared_ptr<SceneProgramCatalog> scenePrograms;
    std::shared_ptr<BridgeLiveInputs> inputs = std::make_shared<BridgeLiveInputs>();
    std::shared_ptr<BridgeScreenCapture> capture = std::make_shared<BridgeScreenCapture>();

    // The layout provider, or one that holds only the default layout.
    LayoutProvider& layoutProvider();
};

namespace MCPBridgeHandlers {

// The services the shared route table's handlers use; they are read at each call.
MCPBridgeServices& sharedServices();

// The reply of a route whose service is still a do-nothing default: 501 "Not available".
[[noreturn]] void notAvailable();

// Makes a navigation change as the operator's window would. A change that closes or replaces a
// scene editor with unsaved edits waits for the operator's answer to "Discard Changes?": that
// is a 409 reply, never a success.
void navigate(AppState& state, const std::function<void(SelectionManager&)>& change);
// The same for a request that would take the operator out of the current show (another show
// made current or created, sign-out): over a scene editor with unsaved edits it answers 409.
void requireEditorMayClose(AppState& state);
// The same for a request that would change or remove the scene program a scene editor holds
// (stored over or deleted): 409 while that editor has unsaved edits.
void requireEditorNotHolding(AppState& state, const std::string& sceneId);

// The state's show manager; none when its show seam has no manager behind it.
ShowManager* showManagerOf(AppState& state);
// Who is signed in: the auth manager the state's show manager follows (the shared one for a
// state without a show manager). Held by the caller, never cached: a copy kept in a static
// outlives the application and its destructor hangs the process at exit.
std::shared_ptr<AuthManager> signedInAuth(AppState& state);

// Registers the twenty route-file handlers (25 routes). `services` must outlive the table.
void registerRouteFileHandlers(MCPRouteTable& table, MCPBridgeServices& services);

// A text written from the whole profile library: hundreds of profiles take longer than a frame
// to describe, and the routes run on the main thread. When the library reports a change the
// text is written again on a worker queue from a copy of the library; only a request made
// before that rebuild is done writes it on the spot.
class ProfileLibraryText {
public:
    using Writer = std::function<std::string(const std::map<std::string, FixtureProfile>&)>;
    explicit ProfileLibraryText(Writer writer);
    ProfileLibraryText(const ProfileLibraryText&) = delete;
    ProfileLibraryText& operator=(const ProfileLibraryText&) = delete;
    ~ProfileLibraryText();

    std::string text(FixtureManager& manager);
    // Waits until a rebuild in flight is done.
    void waitForRebuild();

private:
    struct Kept {
        std::mutex mutex;
        std::uint64_t generation = 0;
        std::optional<std::string> text;
    };
    void forget();
    void rebuild(FixtureManager& manager);

    Writer writer_;
    FixtureManager* manager_ = nullptr;
    QMetaObject::Connection changed_;
    QMetaObject::Connection destroyed_;
    std::shared_ptr<Kept> kept_ = std::make_shared<Kept>();
    std::unique_ptr<SerialQueue> queue_;
};

// The reply of "GET /state/profiles": every profile of the library, by id.
class ProfileListReply {
public:
    ProfileListReply();
    HTTPResponse reply(FixtureManager& manager);
    void waitForRebuild() { list_.waitForRebuild(); }

private:
    ProfileLibraryText list_;
};

// "availableProfiles" of "GET /state/semantic-test": a summary per profile, ordered by name.
std::string semanticProfileSummaries(const std::map<std::string, FixtureProfile>& profiles);

// Registers the state routes (show content, live state, settings, screenshot, visual summary).
void registerStateHandlers(MCPRouteTable& table, MCPBridgeServices& services);

// The DMX routes (handlers/dmx_handlers.cpp): fixture and global colour, pan and tilt, lasers,
// single channels and crossfades.
void registerDmxHandlers(MCPRouteTable& table);
// The output routes (handlers/output_handlers.cpp): the backends per universe, Art-Net and sACN
// patches added and removed.
void registerOutputHandlers(MCPRouteTable& table);
// The fixture and group routes and the manual route (handlers/fixture_handlers.cpp); manuals
// come through `downloader` (none: the shared one).
void registerFixtureHandlers(MCPRouteTable& table, FixtureProfileAssetDownloader* downloader = nullptr);
// The stage-layout routes (handlers/layout_handlers.cpp): layouts, the stage, positions,
// elements and mounts.
void registerLayoutHandlers(MCPRouteTable& table);
// The MIDI routes (handlers/midi_handlers.cpp): state, input on and off, injected events,
// learning a binding and removing mappings.
void registerMidiHandlers(MCPRouteTable& table);
// The navigation routes (handlers/navigation_handlers.cpp): sidebar sections, second-level
// panels and the fixture selection.
void registerNavigationHandlers(MCPRouteTable& table);
// "GET /state/inspector" (handlers/inspector_handlers.cpp): what the fixture inspector shows.
void registerInspectorHandlers(MCPRouteTable& table);
// "POST /camera/setPreset" (handlers/camera_handlers.cpp): the 3D stage's camera presets.
// A page that cannot run the call is reported to `reporter` (the shared error logger when null).
void registerCameraHandlers(MCPRouteTable& table, ErrorLogger* reporter = nullptr);
// The semantic-test routes (handlers/semantic_test_handlers.cpp): the test state, the test
// profile, semantic values and position on the virtual fixture, preset sequences.
void registerSemanticTestHandlers(MCPRouteTable& table);
// The scene-program routes (handlers/scene_handlers.cpp): programs saved and deleted, started
// on the stage and one step previewed.
void registerSceneHandlers(MCPRouteTable& table);
// The cue-list routes (handlers/cue_handlers.cpp): lists and their cues edited, a list
// activated, jumps in the active queue.
void registerCueHandlers(MCPRouteTable& table);
// The beat and playback routes (handlers/beat_handlers.cpp): tempo sources and playback read,
// tap tempo, beat sync.
void registerBeatHandlers(MCPRouteTable& table);
// The show-timeline routes (handlers/timeline_handlers.cpp): the timeline and its transport,
// track and clip edits, clear, play, pause, stop and seek.
void registerTimelineHandlers(MCPRouteTable& table);
// The show routes (handlers/show_handlers.cpp): shows created, made current, renamed and
// deleted through the state's show manager; collaborators added, removed and re-roled, invite
// codes and e-mail invitations, by the show's owner.
void registerShowHandlers(MCPRouteTable& table);
// The palette routes (handlers/palette_handlers.cpp): the show's palettes read, created, changed
// and removed, and one linked to a slot of a scene-program step.
void registerPaletteHandlers(MCPRouteTable& table);
// The virtual-console routes (handlers/console_handlers.cpp): the console with its resolved
// widgets, buttons, sliders and XY pads operated, widgets edited, the console cleared, edit mode.
void registerConsoleHandlers(MCPRouteTable& table);
// The assistant chat routes (handlers/chat_handlers.cpp): a conversation started, messages sent
// and read, the conversation's program read and its name and flags changed, feedback filed.
void registerChatHandlers(MCPRouteTable& table);
// Four decimal parts 0...255 joined by dots, nothing else (no leading zeros, signs or blanks).
bool isDottedQuadIPv4(std::string_view text);

// {"version":"1.0","bridgePort":...,"instance":...} without "ok".
Json healthResult();

}  // namespace MCPBridgeHandlers

}  // namespace velumbra
