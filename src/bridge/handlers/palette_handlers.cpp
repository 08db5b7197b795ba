// The palette routes: the show's palettes read, created, changed and removed (show edits that
// answer with the palette store's outcome once its write is done), and a palette linked to one
// slot of one step of a scene program (saved through the state, one assignment per program at
// a time).

#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_replies.h"
#include "bridge/mcp_route_table.h"
#include "platform/date_codec.h"
#include "platform/format.h"
#include "show/scenes/palette.h"
#include "show/scenes/palette_store.h"
#include "state/app_state.h"
#include "state/scene_config_sync_service.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <deque>
#include <map>

namespace velumbra::MCPBridgeHandlers {

namespace {

using namespace MCPBridgeParams;
using MCPBridgeReplies::okResponse;

constexpr const char* kInvalidPaletteKind = "Invalid kind. Use: color, position, gobo";

// No show and palettes not read yet are the client's to wait for; a failed write is ours.
HTTPResponse paletteStoreReply(const std::optional<std::string>& error, Json result) {
    // An empty error is the store's way of reporting success; only then is the prepared result
    // sent.
    if (!error)
        return okResponse(std::move(result));
    // The store hands back plain text, so the two client-side cases are recognised by comparing it
    // with the store's own messages. Any other text, including a reworded copy of these, would be
    // answered with 500.
    const bool clientSide = *error == PaletteStore::noShowMessage || *error == PaletteStore::notLoadedMessage;
    return MCPBridgeReplies::failure(clientSide ? 400 : 500, *error);
}

// Clamps before narrowing: 300 becomes 255 and -1 becomes 0, where the cast alone would wrap them
// to 44 and 255.
std::uint8_t paletteByte(std::int64_t value) { return std::uint8_t(std::clamp<std::int64_t>(value, 0, 255)); }

// {"r","g","b"}, each a number (fraction dropped, clamped to a byte); anything less is no colour.
std::optional<RGBColor> paletteColor(const Json& params) {
    const Json* object = optionalObject("color", params);
    if (!object)
        return std::nullopt;
    const auto r = optionalTruncatedInt("r", *object);
    const auto g = optionalTruncatedInt("g", *object);
    const auto b = optionalTruncatedInt("b", *object);
    // A partial colour counts as none: {"r":255,"g":0} gives nullopt. A create then fails for want
    // of a colour, while an update keeps the one it has.
    if (!r || !g || !b)
        return std::nullopt;
    return RGBColor{paletteByte(*r), paletteByte(*g), paletteByte(*b)};
}

// Channel name to byte; entries that are not numbers are dropped.
std::optional<std::map<std::string, std::uint8_t>> paletteChannels(std::string_view key, const Json& params) {
    const Json* object = optionalObject(key, params);
    if (!object)
        return std::nullopt;
    // An object without usable numbers gives an empty map, not nullopt: {"pan":300,"tilt":"x"}
    // gives pan 255 alone, {"tilt":"x"} gives nothing. A create refuses the empty map, whereas an
    // update stores it in place of the old channels.
    std::map<std::string, std::uint8_t> channels;
    for (const auto& [name, value] : object->items())
        if (const auto number = optionalTruncatedInt(name, *object))
            channels[name] = paletteByte(*number);
    return channels;
}

// Keeps two cases apart: no kind at all is nullopt, which an update accepts, while a kind that is
// given but unknown throws for both routes.
std::optional<PaletteKind> paletteKindOf(const Json& params) {
    const auto text = optionalString("kind", params);
    if (!text)
        return std::nullopt;
    const auto kind = paletteKindFromRaw(*text);
    if (!kind)
        throw MCPHandlerError(kInvalidPaletteKind);
    return kind;
}

// The palette a create (no `existing`) or an update builds from the body.
Palette paletteBuild(const Json& params, const Palette* existing, double now) {
    const auto requestedKind = paletteKindOf(params);
    if (!requestedKind && !existing)
        throw MCPHandlerError("Missing 'kind'");
    // The dereference of existing relies on the check above, which has already refused a body
    // without a kind when there is no palette to take it from.
    const PaletteKind kind = requestedKind ? *requestedKind : existing->kind;
    auto name = optionalString("name", params);
    if (!name && !existing)
        throw MCPHandlerError("Missing 'name'");

    Palette palette;
    // An update starts from a full copy, so each field the body leaves out keeps its value, the id
    // included. A create gets a fresh id and the same time for both dates.
    if (existing) {
        palette = *existing;
    } else {
        palette.id = MCPBridgeParams::uuidText(QUuid::createUuid());
        palette.createdAt = now;
        palette.updatedAt = now;
    }
    palette.kind = kind;
    if (name)
        palette.name = std::move(*name);
    // Set for create and update alike, so a copy made from a built-in palette loses the flag too;
    // palettesRemove refuses palettes that carry it.
    palette.isBuiltIn = false;

    // Only the resulting kind's fields are read; the others stay as they were.
    switch (kind) {
    case PaletteKind::color:
        if (auto color = paletteColor(params))
            palette.color = *color;
        break;
    case PaletteKind::position:
        if (auto channels = paletteChannels("positionChannels", params))
            palette.positionChannels = std::move(*channels);
        break;
    case PaletteKind::gobo:
        if (auto channels = paletteChannels("goboChannels", params))
            palette.goboChannels = std::move(*channels);
        if (auto profile = optionalString("goboProfileId", params))
            palette.goboProfileId = std::move(*profile);
        break;
    }
    // The checks below bind a create only. An update may send no more than a new name, and its
    // other fields come from the copy.
    if (existing)
        return palette;
    // Tests the built palette and not the body, so a value that was sent but could not be read,
    // such as a partial colour, is refused like a missing one.
    switch (kind) {
    case PaletteKind::color:
        if (!palette.color)
            throw MCPHandlerError("color palette requires 'color' = {r,g,b}");
        break;
    case PaletteKind::position:
        if (!palette.positionChannels || palette.positionChannels->empty())
            throw MCPHandlerError("position palette requires 'positionChannels' = {channel: 0-255}");
        break;
    case PaletteKind::gobo:
        if (!palette.goboChannels || palette.goboChannels->empty())
            throw MCPHandlerError("gobo palette requires 'goboChannels' = {channel: 0-255}");
        if (!palette.goboProfileId)
            throw MCPHandlerError("gobo palette requires 'goboProfileId'");
        break;
    }
    return palette;
}

// Both encoding and the finite check sit inside the try, because JSON has no form for NaN or
// infinity: a failure of either is logged and rethrown as an EncodeError that names the type.
Json paletteJson(const Palette& palette) {
    try {
        Json json = PaletteJson::encode(palette, DateForm::referenceSeconds);
        requireFinite(json);
        return json;
    } catch (const std::exception& e) {
        MCPBridgeReplies::modelsLog().error(
            QStringLiteral("encodableToDict failed for Palette: %1").arg(QString::fromUtf8(e.what())));
        throw EncodeError(std::string("Palette: ") + e.what());
    }
}

// Returns a reference into the store's own collection, so callers copy what they need before they
// ask the store to write.
const Palette& paletteRequireExisting(const Json& params, AppState& state) {
    const std::string id = requireString("paletteId", params);
    // Not read yet, a palette missing may be one still to come.
    if (state.paletteStore().isLoading())
        throw MCPHandlerError(PaletteStore::notLoadedMessage);
    const Palette* palette = state.paletteStore().collection().palette(id);
    if (!palette)
        throw MCPHandlerError("Palette not found: " + id);
    return *palette;
}

void palettesCreate(const Json& params, AppState& state, MCPCompletion done) {
    Palette palette = paletteBuild(params, nullptr, state.now());
    // Encoded before the upsert for two reasons: the palette is moved away in the next statement,
    // and an encoding failure must throw while the store is still unchanged.
    Json reply{{"palette", paletteJson(palette)}};
    state.paletteStore().upsert(std::move(palette), [done, reply = std::move(reply)](std::optional<std::string> error) {
        done(paletteStoreReply(error, reply));
    });
}

void palettesUpdate(const Json& params, AppState& state, MCPCompletion done) {
    // Taken by value, so the build works on a snapshot and does not depend on the store's
    // collection staying as it is.
    const Palette existing = paletteRequireExisting(params, state);
    Palette palette = paletteBuild(params, &existing, state.now());
    Json reply{{"palette", paletteJson(palette)}};
    state.paletteStore().upsert(std::move(palette), [done, reply = std::move(reply)](std::optional<std::string> error) {
        done(paletteStoreReply(error, reply));
    });
}

void palettesRemove(const Json& params, AppState& state, MCPCompletion done) {
    const Palette& palette = paletteRequireExisting(params, state);
    // Copied because the palette reference points into the collection the delete is about to
    // change, and the completion needs the id afterwards.
    const std::string id = palette.id;
    // The store keeps built-in palettes; saying "removed" would be untrue.
    if (palette.isBuiltIn)
        throw MCPHandlerError("Built-in palette cannot be removed: " + id);
    state.paletteStore().deletePalette(id, [done, id](std::optional<std::string> error) {
        done(paletteStoreReply(error, {{"removed", id}}));
    });
}

// --- Assignments ---------------------------------------------------------------------------

struct PaletteAssignment {
    // One parsed request, kept while it waits its turn. Scene, step and palette are not looked up
    // until it runs, so the request holds ids and an index, never pointers.
    std::string sceneId;
    std::int64_t stepIndex = 0;
    std::string slotName;
    // The client's own text for the kind, echoed in the reply; the parsed kind below is what the
    // code acts on.
    std::string kindText;
    PaletteKind kind = PaletteKind::color;
    // Empty means unlink: the slot's palette id for this kind is cleared.
    std::optional<std::string> paletteId;
};

// Sets or clears the link for one kind and leaves the other kinds' links alone. For colour and
// position the slot's own values go as well, even when the link is being cleared; for gobo only
// the link changes.
void paletteChangeSlot(StepSlotValues& values, const PaletteAssignment& a) {
    switch (a.kind) {
    case PaletteKind::color:
        values.colorPaletteId = a.paletteId;
        values.color.reset();
        break;
    case PaletteKind::position:
        values.positionPaletteId = a.paletteId;
        values.aim.reset();
        // Position can also be held as plain channel values, so these four are dropped along with
        // the aim; other channels in the slot stay.
        for (const char* channel : {"pan", "panFine", "tilt", "tiltFine"})
            values.channels.erase(channel);
        break;
    case PaletteKind::gobo:
        values.goboPaletteId = a.paletteId;
        break;
    }
}

// The program held by the sync manager takes a saved assignment only when the listener
// delivers it. Assignments to one program therefore run one at a time, in arrival order, each
// from the copy the previous one saved until the held program has caught up (or another
// writer changed it): two overlapping ones would otherwise start from one held program and
// undo each other. Lives as long as the state.
class PaletteAssignChains : public QObject {
public:
    explicit PaletteAssignChains(QObject* parent) : QObject(parent) {
        setObjectName(QStringLiteral("paletteAssignChains"));
    }

    static PaletteAssignChains& of(AppState& state) {
        // Found by object name among the state's direct children. The class has no Q_OBJECT macro,
        // so Qt's own casts cannot tell it from a plain QObject, hence the dynamic_cast.
        QObject* child = state.findChild<QObject*>(QStringLiteral("paletteAssignChains"), Qt::FindDirectChildrenOnly);
        if (auto* found = dynamic_cast<PaletteAssignChains*>(child))
            return *found;
        // The state becomes the parent and so deletes it; the constructor sets the name by which
        // the next call finds it.
        return *new PaletteAssignChains(&state);
    }

    void enqueue(AppState& state, PaletteAssignment assignment, MCPCompletion done) {
        // Copied first, because the assignment is moved into the queue below.
        const std::string sceneId = assignment.sceneId;
        Chain& chain = chains_[sceneId];
        chain.waiting.push_back({std::move(assignment), std::move(done)});
        // A busy chain needs no start: the running assignment ends in finish, which calls runNext
        // for whatever is waiting by then.
        if (!chain.busy)
            runNext(state, sceneId);
    }

private:
    struct Waiting {
        PaletteAssignment assignment;
        MCPCompletion done;
    };
    struct Chain {
        bool busy = false;
        std::deque<Waiting> waiting;
        std::optional<SceneConfig> saved;            // the copy the last assignment saved
        std::vector<std::vector<SceneStep>> behind;  // steps the held program shows until it catches up
    };

    // The program an assignment starts from.
    const SceneConfig* base(Chain& chain, const SceneConfig* held) {
        // Example: the held program shows steps A and an assignment saves B, so behind is [A].
        // While A is still held, the next one starts from B, saves C, and behind is [A, B]. If B
        // is delivered now, it is known as an older state and C stays the base. Once C arrives the
        // copy is dropped. Steps found in neither place come from another writer, and the held
        // program wins.
        if (chain.saved) {
            // A program that is no longer held also counts as caught up, so the saved copy is
            // dropped and the caller gets null, which run reports as not found.
            const bool caughtUp = !held || held->steps == chain.saved->steps;
            const bool behind =
                held && std::find(chain.behind.begin(), chain.behind.end(), held->steps) != chain.behind.end();
            if (!caughtUp && behind)
                return &*chain.saved;
            chain.saved.reset();
            chain.behind.clear();
        }
        return held;
    }

    // Starts the next waiting assignment or puts the chain to rest. Busy stays true from here
    // until a queued call finds the queue empty, so a request arriving between two runs is only
    // appended.
    void runNext(AppState& state, std::string sceneId) {
        auto it = chains_.find(sceneId);
        if (it == chains_.end())
            return;
        Chain& chain = it->second;
        if (chain.waiting.empty()) {
            chain.busy = false;
            // An entry with a saved copy is kept while idle: the held program may still be behind,
            // and the next assignment needs the copy to start from.
            if (!chain.saved)
                chains_.erase(it);
            return;
        }
        chain.busy = true;
        Waiting next = std::move(chain.waiting.front());
        chain.waiting.pop_front();
        try {
            run(state, chain, next.assignment, next.done);
        } catch (...) {
            // run takes the completion by reference and copies it, so it can still be called here
            // after a throw. finish is needed too, or the chain would stay busy and later requests
            // would wait forever.
            next.done(MCPBridgeReplies::errorResponse(std::current_exception()));
            finish(state, sceneId);
        }
    }

    // The next one starts on a later turn, so a reply is never written from inside another's.
    void finish(AppState& state, const std::string& sceneId) {
        // Either object may be gone when the queued call is delivered, so both are held weakly and
        // tested.
        QPointer<PaletteAssignChains> self(this);
        QPointer<AppState> weak(&state);
        QMetaObject::invokeMethod(
            this,
            [self, weak, sceneId] {
                if (self && weak)
                    self->runNext(*weak, sceneId);
            },
            Qt::QueuedConnection);
    }

    void run(AppState& state, Chain& chain, const PaletteAssignment& a, const MCPCompletion& done) {
        const SceneConfig* held = state.sceneConfigSyncManager().config(a.sceneId);
        const SceneConfig* from = base(chain, held);
        if (!from)
            throw MCPHandlerError("Scene not found: " + a.sceneId);
        const auto count = std::int64_t(from->steps.size());
        // Checked before the cast to size_t below, which would turn -1 into a huge index. With 3
        // steps, 0 to 2 are accepted.
        if (a.stepIndex < 0 || a.stepIndex >= count)
            throw MCPHandlerError(fmt::format("stepIndex {} out of range (0..<{})", a.stepIndex, count));
        // Looked up when the assignment's turn comes, so a palette removed while it waited is
        // refused. Unlinking has no id to check.
        if (a.paletteId && !state.paletteStore().collection().palette(*a.paletteId))
            throw MCPHandlerError("Palette not found: " + *a.paletteId);

        // Works on a copy: the held program belongs to the sync manager and changes only through
        // the save.
        SceneConfig program = *from;
        SceneStep& step = program.steps[std::size_t(a.stepIndex)];
        auto slot = step.values.find(a.slotName);
        StepSlotValues values = slot != step.values.end() ? slot->second : StepSlotValues();
        paletteChangeSlot(values, a);
        // A slot with nothing left is removed and not stored empty; erasing a slot the step never
        // had does nothing.
        if (values.isEmpty())
            step.values.erase(a.slotName);
        else
            step.values[a.slotName] = std::move(values);

        // Snapshot for undoing a failed save. It can be put back whole, since no other assignment
        // to this program runs before finish.
        std::optional<SceneConfig> before = chain.saved;
        std::vector<std::vector<SceneStep>> behindBefore = chain.behind;
        // Records the steps this save replaces, so base can recognise them as old. Without a saved
        // copy the base was the held program, which is therefore not null here.
        if (!chain.saved)
            chain.behind.push_back(held->steps);
        else
            chain.behind.push_back(chain.saved->steps);
        // Set before the save is started, so that the completion finds the new state in place and
        // can undo it whenever it is called.
        chain.saved = program;

        Json reply{{"sceneId", a.sceneId},
                   {"stepIndex", a.stepIndex},
                   {"slotName", a.slotName},
                   {"kind", a.kindText},
                   {"paletteId", a.paletteId ? Json(*a.paletteId) : Json(nullptr)}};
        QPointer<PaletteAssignChains> self(this);
        QPointer<AppState> weak(&state);
        const std::string sceneId = a.sceneId;
        state.saveSceneConfig(program, [self, weak, sceneId, done, reply = std::move(reply), before = std::move(before),
                                        behindBefore = std::move(behindBefore)](std::optional<std::string> error) {
            if (self && error) {
                // Not saved: the next one starts from what was there before.
                auto it = self->chains_.find(sceneId);
                if (it != self->chains_.end()) {
                    it->second.saved = before;
                    it->second.behind = behindBefore;
                }
            }
            // The reply goes out even if the chains object is gone; only the bookkeeping depends
            // on it. finish comes after it, so this client is answered before the next assignment
            // starts.
            done(error ? MCPBridgeReplies::failure(500, *error) : okResponse(reply));
            if (self && weak)
                self->finish(*weak, sceneId);
        });
    }

    std::map<std::string, Chain> chains_;
};

// Checks only what the body itself and the current show can tell, before anything is queued. A
// missing paletteId is valid and unlinks the slot.
void palettesAssign(const Json& params, AppState& state, MCPCompletion done) {
    PaletteAssignment a;
    a.sceneId = requireString("sceneId", params);
    a.stepIndex = requireInt("stepIndex", params);
    a.slotName = requireString("slotName", params);
    a.kindText = requireString("kind", params);
    const auto kind = paletteKindFromRaw(a.kindText);
    if (!kind)
        throw MCPHandlerError(kInvalidPaletteKind);
    a.kind = *kind;
    a.paletteId = optionalString("paletteId", params);
    // Without a show the save would write nothing; a success would be untrue.
    if (!state.syncManager().currentShowId())
        throw MCPHandlerError(std::string("Failed to save scene: ") + SceneConfigSyncService::noActiveShowMessage);
    PaletteAssignChains::of(state).enqueue(state, std::move(a), std::move(done));
}

Json statePalettes(AppState& state) {
    const PaletteStore& store = state.paletteStore();
    Json result;
    try {
        result = PaletteJson::encode(store.collection(), DateForm::referenceSeconds);
        requireFinite(result);
    } catch (const std::exception& e) {
        MCPBridgeReplies::modelsLog().error(
            QStringLiteral("encodableToDict failed for PaletteCollection: %1").arg(QString::fromUtf8(e.what())));
        throw EncodeError(std::string("PaletteCollection: ") + e.what());
    }
    // Added beside the collection's own fields, and only when the store has an error to report, so
    // clients must treat the key as optional.
    if (store.lastError())
        result["lastError"] = *store.lastError();
    return result;
}

}  // namespace

void registerPaletteHandlers(MCPRouteTable& table) {
    table.registerHandler("GET /state/palettes",
                          MCPRoute::read([](AppState& state) { return okResponse(statePalettes(state)); }));
    // The changing routes take a completion because their answer waits for a write; the read above
    // answers at once from the palettes in memory.
    table.registerHandler("POST /palettes/create", MCPRoute::asyncBody(palettesCreate));
    table.registerHandler("POST /palettes/update", MCPRoute::asyncBody(palettesUpdate));
    table.registerHandler("POST /palettes/remove", MCPRoute::asyncBody(palettesRemove));
    table.registerHandler("POST /palettes/assign", MCPRoute::asyncBody(palettesAssign));
}

}  // namespace velumbra::MCPBridgeHandlers
