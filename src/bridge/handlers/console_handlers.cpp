// The virtual-console routes: the console read with what each widget targets and shows now;
// buttons pressed, sliders and XY pads moved through the console's dispatcher (exactly what a
// press on the screen does; live); widgets added, changed, duplicated, moved and removed and the
// console cleared (show edits that answer with the console store's outcome once its write is
// done); edit mode switched.

#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_replies.h"
#include "bridge/mcp_route_table.h"
#include "platform/format.h"
#include "show/console/virtual_console_dispatcher.h"
#include "show/console/virtual_console_resolver.h"
#include "show/console/virtual_console_store.h"
#include "show/scenes/fixture_group.h"
#include "state/app_state.h"
#include "state/scene_config_sync_service.h"

#include <algorithm>
#include <climits>

namespace velumbra::MCPBridgeHandlers {

namespace {

using namespace MCPBridgeParams;
using MCPBridgeReplies::okResponse;

// No show and a console not read yet are the client's to wait for; anything else is ours.
HTTPResponse consoleStoreReply(const std::optional<std::string>& error, Json result) {
    // The prepared result goes out only when the store reports no error; on failure it is dropped
    // and the client gets the store's message instead.
    if (!error)
        return okResponse(std::move(result));
    // The error is compared whole with the store's two constants. A message carrying extra detail
    // would no longer match and would be answered with 500 instead of 400.
    const bool clientSide =
        *error == VirtualConsoleStore::noShowMessage || *error == VirtualConsoleStore::loadingMessage;
    return MCPBridgeReplies::failure(clientSide ? 400 : 500, *error);
}

Json consoleWidgetJson(const VCWidget& widget) { return encodableToDict(widget, "VCWidget"); }

// The widget named by "widgetId" (the 36-character form, either case), copied: a dispatch or a
// store call may change the layout it came from.
VCWidget consoleFindWidget(const Json& params, const VirtualConsoleStore& store) {
    const std::string text = requireString("widgetId", params);
    // A text that is not a UUID leaves id empty and the pointer null, so a malformed id and an
    // unknown one end in the same error, which quotes the client's own text.
    const auto id = parseUUID(text);
    const VCWidget* widget = id ? store.layout().widget(*id) : nullptr;
    if (!widget)
        throw MCPHandlerError("VC widget not found: " + text);
    return *widget;
}

// Turns the body into the action for one widget type, throwing before any caller has touched the
// store. An absent key falls back to a default: blackout for a button, master intensity for a
// slider, no group for an XY pad.
VCWidgetAction consoleParseAction(VCWidgetType type, const Json& params, AppState& state) {
    switch (type) {
    case VCWidgetType::button: {
        const std::string action = optionalString("buttonAction", params).value_or("toggleBlackout");
        if (action == "activateScene") {
            const std::string sceneId = requireString("sceneId", params);
            // The action carries only the scene's id, so the scene is looked up now, while the
            // client can still be told that it does not exist.
            if (!state.sceneConfigSyncManager().config(sceneId))
                throw MCPHandlerError("Scene not found: " + sceneId);
            return VCWidgetAction::button(VCButtonAction::activateScene(sceneId));
        }
        if (action == "cueGo")
            return VCWidgetAction::button(VCButtonAction::cueGo());
        if (action == "cueBack")
            return VCWidgetAction::button(VCButtonAction::cueBack());
        if (action == "toggleBlackout")
            return VCWidgetAction::button(VCButtonAction::toggleBlackout());
        throw MCPHandlerError("Invalid buttonAction. Use: activateScene, cueGo, cueBack, toggleBlackout");
    }
    case VCWidgetType::slider: {
        const std::string target = optionalString("sliderTarget", params).value_or("masterIntensity");
        if (target == "masterIntensity")
            return VCWidgetAction::slider(VCSliderTarget::masterIntensity);
        if (target == "sceneSpeed")
            return VCWidgetAction::slider(VCSliderTarget::sceneSpeed);
        throw MCPHandlerError("Invalid sliderTarget. Use: masterIntensity, sceneSpeed");
    }
    case VCWidgetType::xyPad: {
        const std::string groupId = optionalString("groupId", params).value_or("");
        // An empty group id skips the lookup and is stored as it stands, so a pad may exist before
        // a group is chosen for it.
        if (!groupId.empty()) {
            const auto& groups = state.fixtureGroups();
            // The lambda tests g first because a null entry in the list must be passed over, not
            // dereferenced.
            const bool known = std::any_of(groups.begin(), groups.end(),
                                           [&](const FixtureGroupPtr& g) { return g && g->id() == groupId; });
            if (!known)
                throw MCPHandlerError("Fixture group not found: " + groupId);
        }
        return VCWidgetAction::xyPad(VCXYTarget{groupId});
    }
    }
    // Each case above returns or throws, so control gets here only for a type that none of them
    // names.
    throw MCPHandlerError("Invalid type. Use: button, slider, xyPad");
}

// Names the body key whose presence makes vcUpdateWidget replace the action. It has to stay the
// same key that consoleParseAction reads for that type, or an update would be ignored or would
// fall back to the default action.
const char* consoleActionKey(VCWidgetType type) {
    switch (type) {
    case VCWidgetType::button:
        return "buttonAction";
    case VCWidgetType::slider:
        return "sliderTarget";
    case VCWidgetType::xyPad:
        return "groupId";
    }
    return "";
}

// A size read from the body: the fraction dropped, at least 1 and at most the largest page, so
// placement sums stay far from the integer limits.
std::optional<std::int64_t> consoleSize(std::string_view key, std::int64_t largest, const Json& params) {
    // An absent size stays absent rather than becoming 1, so that each caller can put its own
    // value in: the type's default when adding, the stored size when updating.
    const auto value = optionalTruncatedInt(key, params);
    if (!value)
        return std::nullopt;
    return std::clamp<std::int64_t>(*value, 1, largest);
}

// The cell `at` for an extent `size` on an axis of `cells`: raised to 0, lowered so the extent
// ends on the page; an extent wider than the page starts at 0 and overhangs.
std::int64_t consoleFit(std::int64_t at, std::int64_t size, std::int64_t cells) {
    // A stored widget's size is whatever its writer chose: no difference may overflow.
    const __int128 room = std::max<__int128>(__int128(cells) - size, 0);
    // On an axis of 12 cells, an extent of 4 leaves room 8: at 10 becomes 8, at -3 becomes 0, and
    // at 5 stays. An extent of 15 leaves room 0, so it starts at 0. The result is never larger
    // than the raised `at`, so the cast back to 64 bits loses nothing.
    return std::int64_t(std::min<__int128>(std::max<std::int64_t>(at, 0), room));
}

// Half-open cell ranges [a, a + aw) and [b, b + bw) intersect; stored widgets may carry any
// 64-bit geometry (another device wrote them), so the ends are summed without overflow.
bool consoleSpansMeet(std::int64_t a, std::int64_t aw, std::int64_t b, std::int64_t bw) {
    const __int128 aEnd = __int128(a) + aw;
    const __int128 bEnd = __int128(b) + bw;
    // Both comparisons are strict, so neighbours that only touch do not meet: [0, 2) and [2, 4)
    // fail on 2 < 2, while [0, 3) and [2, 4) pass both tests.
    return a < bEnd && b < aEnd;
}

// The first free top-left cell for w x h on the page, row by row; none when nothing fits.
std::optional<std::pair<std::int64_t, std::int64_t>> consoleFreeSpot(const VirtualConsoleLayout& layout,
                                                                     const VCPage& page, std::int64_t w,
                                                                     std::int64_t h) {
    // vcDuplicateWidget passes a stored size, which may be zero or negative; the search treats
    // such a widget as one cell.
    w = std::max<std::int64_t>(w, 1);
    h = std::max<std::int64_t>(h, 1);
    // Leaving here keeps both loop bounds below at zero or more, and a huge extent never reaches
    // the search.
    if (w > page.columns || h > page.rows)
        return std::nullopt;
    const std::vector<VCWidget> others = layout.widgetsOnPage(page.id);
    // The bounds are inclusive, as the last start still fits: 12 columns and w = 4 try x from 0 to
    // 8. Each cell is tested against the page's widgets, so the cost grows with the page area
    // times their number.
    for (std::int64_t y = 0; y <= page.rows - h; ++y)
        for (std::int64_t x = 0; x <= page.columns - w; ++x) {
            // A cell is taken only when the spans meet on both axes; widgets that share rows but
            // not columns stand side by side.
            const bool taken = std::any_of(others.begin(), others.end(), [&](const VCWidget& o) {
                return consoleSpansMeet(x, w, o.x, o.w) && consoleSpansMeet(y, h, o.y, o.h);
            });
            if (!taken)
                return std::make_pair(x, y);
        }
    return std::nullopt;
}

// Adding 1 to the largest 64-bit value would be signed overflow, which is undefined, so that value
// stays. The caller passes the result through consoleFit, which brings it back to the page.
std::int64_t consoleNextCell(std::int64_t at) { return at == INT64_MAX ? at : at + 1; }

// Encodes the stored layout and adds further keys beside its own. "resolved" is built in the order
// of the layout's widgets, one entry for each, so entry i belongs to widget i.
Json consoleState(AppState& state) {
    const VirtualConsoleStore& store = state.virtualConsoleStore();
    const VirtualConsoleContext& context = state.virtualConsoleContext();
    Json result = encodableToDict(store.layout(), "VirtualConsoleLayout");
    std::vector<ResolvedWidget> resolved;
    resolved.reserve(store.layout().widgets.size());
    for (const VCWidget& widget : store.layout().widgets)
        resolved.push_back(VirtualConsoleResolver::resolve(widget, context));
    result["resolved"] = encodableToArray(resolved, "ResolvedWidget");
    result["isEditMode"] = store.isEditMode();
    // The key is present only while the store holds an error; a client must not expect a null in
    // its place.
    if (store.lastError())
        result["lastError"] = *store.lastError();
    return result;
}

// A number of the body echoed as the client sent it (an integer stays one).
Json consoleEcho(std::string_view key, const Json& params, double read) {
    // An integer 1 comes back as 1 rather than 1.0. The parsed double is used only when the body's
    // value is not a JSON number. Either way this is what the client asked for, not a value read
    // back after the dispatch.
    const auto it = params.find(std::string(key));
    return it != params.end() && it->is_number() ? *it : Json(read);
}

HTTPResponse vcTrigger(const Json& params, AppState& state) {
    const VCWidget widget = consoleFindWidget(params, state.virtualConsoleStore());
    const VCDispatchResult result = VirtualConsoleDispatcher::trigger(widget, state.virtualConsoleContext());
    // The dispatcher reports failure in its result; the handler turns that into an exception, so a
    // reply is built only for a press that was carried out. The slider and XY handlers work the
    // same way.
    if (!result.ok())
        throw MCPHandlerError("Trigger failed: " + result.error->message());
    return okResponse({{"widgetId", MCPBridgeParams::uuidText(widget.id)}});
}

HTTPResponse vcSetSlider(const Json& params, AppState& state) {
    const VCWidget widget = consoleFindWidget(params, state.virtualConsoleStore());
    const double value = requireDouble("value", params);
    const VCDispatchResult result = VirtualConsoleDispatcher::setSlider(widget, value, state.virtualConsoleContext());
    if (!result.ok())
        throw MCPHandlerError("setSlider failed: " + result.error->message());
    return okResponse({{"widgetId", MCPBridgeParams::uuidText(widget.id)}, {"value", consoleEcho("value", params, value)}});
}

HTTPResponse vcSetXY(const Json& params, AppState& state) {
    const VCWidget widget = consoleFindWidget(params, state.virtualConsoleStore());
    // Both coordinates are read before the dispatch, so a body that fails on y does not move the
    // pad along x alone.
    const double x = requireDouble("x", params);
    const double y = requireDouble("y", params);
    const VCDispatchResult result = VirtualConsoleDispatcher::setXY(widget, x, y, state.virtualConsoleContext());
    if (!result.ok())
        throw MCPHandlerError("setXY failed: " + result.error->message());
    return okResponse(
        {{"widgetId", MCPBridgeParams::uuidText(widget.id)}, {"x", consoleEcho("x", params, x)}, {"y", consoleEcho("y", params, y)}});
}

// Everything that can be refused is checked before the store is called, and refused by throwing.
// From upsertWidget on, the outcome reaches the client only through done.
void vcAddWidget(const Json& params, AppState& state, MCPCompletion done) {
    const std::string typeText = requireString("type", params);
    VCWidgetType type;
    if (typeText == "button")
        type = VCWidgetType::button;
    else if (typeText == "slider")
        type = VCWidgetType::slider;
    else if (typeText == "xyPad")
        type = VCWidgetType::xyPad;
    else
        throw MCPHandlerError("Invalid type. Use: button, slider, xyPad");
    VCWidgetAction action = consoleParseAction(type, params, state);

    // Width and height are overridden separately, so a body with only "w" keeps the type's default
    // height.
    auto [w, h] = defaultSize(type);
    w = consoleSize("w", VCGrid::maxColumns, params).value_or(w);
    h = consoleSize("h", VCGrid::maxRows, params).value_or(h);

    VirtualConsoleStore& store = state.virtualConsoleStore();
    const VCPage page = store.layout().firstPage();
    const auto x = optionalTruncatedInt("x", params);
    const auto y = optionalTruncatedInt("y", params);
    std::int64_t atX = 0;
    std::int64_t atY = 0;
    // A position counts only when both coordinates are given; a lone x or y is ignored and the
    // free-cell search runs. A given position is fitted to the page but not compared with other
    // widgets, so it may overlap them.
    if (x && y) {
        atX = consoleFit(*x, w, page.columns);
        atY = consoleFit(*y, h, page.rows);
    } else {
        const auto spot = consoleFreeSpot(store.layout(), page, w, h);
        if (!spot)
            throw MCPHandlerError(fmt::format("No free space on the console grid for a {}\u00D7{} widget", w, h));
        std::tie(atX, atY) = *spot;
    }
    VCWidget widget(QUuid::createUuid(), page.id, type, std::move(action), atX, atY, w, h,
                    optionalString("label", params), optionalString("tintHex", params));
    // Encoded before the widget is moved into the store call, since it must not be read
    // afterwards. The callback owns the JSON and done, because it may run after this function has
    // returned.
    Json reply{{"widget", consoleWidgetJson(widget)}};
    store.upsertWidget(std::move(widget), [done, reply = std::move(reply)](std::optional<std::string> error) {
        done(consoleStoreReply(error, reply));
    });
}

void vcRemoveWidget(const Json& params, AppState& state, MCPCompletion done) {
    // The client's own spelling of the id is kept for the reply, while the removal uses the id of
    // the widget that was found.
    const std::string text = requireString("widgetId", params);
    VirtualConsoleStore& store = state.virtualConsoleStore();
    const VCWidget widget = consoleFindWidget(params, store);
    store.removeWidget(widget.id, [done, text](std::optional<std::string> error) {
        done(consoleStoreReply(error, {{"removed", text}}));
    });
}

// Changes a copy and stores it whole under the same id, so whatever the body leaves out keeps its
// stored value. Position is not read from the body here; vcMoveWidget does that.
void vcUpdateWidget(const Json& params, AppState& state, MCPCompletion done) {
    VirtualConsoleStore& store = state.virtualConsoleStore();
    VCWidget widget = consoleFindWidget(params, store);
    // An absent key leaves the label alone and an empty string removes it. The tint follows the
    // same rule.
    if (auto label = optionalString("label", params))
        widget.label = label->empty() ? std::nullopt : std::move(label);
    if (auto tint = optionalString("tintHex", params))
        widget.tintHex = tint->empty() ? std::nullopt : std::move(tint);
    // Only a size from the body is clamped; a stored one is carried over even when it lies outside
    // those limits.
    widget.w = consoleSize("w", VCGrid::maxColumns, params).value_or(widget.w);
    widget.h = consoleSize("h", VCGrid::maxRows, params).value_or(widget.h);
    // The action is rebuilt only when the type's own key is present. For a button, "sceneId"
    // without "buttonAction" therefore changes nothing.
    if (params.contains(consoleActionKey(widget.type)))
        widget.action = consoleParseAction(widget.type, params, state);
    const VCPage page = store.layout().firstPage();
    // Fitted after the new size is known, as a widget that grows may run off the page: with 12
    // columns, a widget at x = 10 widened from 2 to 4 moves to x = 8. Other widgets are not
    // considered.
    widget.x = consoleFit(widget.x, widget.w, page.columns);
    widget.y = consoleFit(widget.y, widget.h, page.rows);
    Json reply{{"widget", consoleWidgetJson(widget)}};
    store.upsertWidget(std::move(widget), [done, reply = std::move(reply)](std::optional<std::string> error) {
        done(consoleStoreReply(error, reply));
    });
}

void vcDuplicateWidget(const Json& params, AppState& state, MCPCompletion done) {
    VirtualConsoleStore& store = state.virtualConsoleStore();
    const VCWidget source = consoleFindWidget(params, store);
    const VCPage page = store.layout().firstPage();
    std::int64_t x = 0;
    std::int64_t y = 0;
    // The first free place is preferred, so a copy covers another widget only when the page has no
    // room left for its size.
    if (const auto spot = consoleFreeSpot(store.layout(), page, source.w, source.h)) {
        std::tie(x, y) = *spot;
    } else {
        // A full page: one cell right and down of the source, kept on the page.
        x = consoleFit(consoleNextCell(source.x), source.w, page.columns);
        y = consoleFit(consoleNextCell(source.y), source.h, page.rows);
    }
    // A fresh id makes the upsert add a widget instead of overwriting the source; the action,
    // label and tint are carried over unchanged.
    VCWidget copy(QUuid::createUuid(), source.pageId, source.type, source.action, x, y, source.w, source.h,
                  source.label, source.tintHex);
    Json reply{{"widget", consoleWidgetJson(copy)}};
    store.upsertWidget(std::move(copy), [done, reply = std::move(reply)](std::optional<std::string> error) {
        done(consoleStoreReply(error, reply));
    });
}

void vcMoveWidget(const Json& params, AppState& state, MCPCompletion done) {
    VirtualConsoleStore& store = state.virtualConsoleStore();
    const VCWidget widget = consoleFindWidget(params, store);
    const std::int64_t x = requireInt("x", params);
    const std::int64_t y = requireInt("y", params);
    const VCPage page = store.layout().firstPage();
    // Fitted with the widget's stored size, so the target may differ from the one asked for. The
    // reply carries the fitted cell, and the client should take its position from there.
    const std::int64_t atX = consoleFit(x, widget.w, page.columns);
    const std::int64_t atY = consoleFit(y, widget.h, page.rows);
    store.moveWidget(widget.id, atX, atY, [done, id = MCPBridgeParams::uuidText(widget.id), atX, atY](std::optional<std::string> error) {
        done(consoleStoreReply(error, {{"widgetId", id}, {"x", atX}, {"y", atY}}));
    });
}

void vcClear(const Json&, AppState& state, MCPCompletion done) {
    // Clearing is a single write of one new page with nothing on it, not a removal for each
    // widget, so there is one outcome to answer with.
    state.virtualConsoleStore().persist({VCPage::makeNewLayoutPage()}, {}, [done](std::optional<std::string> error) {
        done(consoleStoreReply(error, Json::object()));
    });
}

HTTPResponse vcSetEditMode(const Json& params, AppState& state) {
    // A body without "editMode" switches edit mode on; switching it off needs an explicit false.
    const bool editMode = optionalBool("editMode", params).value_or(true);
    VirtualConsoleStore& store = state.virtualConsoleStore();
    store.setEditMode(editMode);
    // Read back from the store, so the reply shows the mode now in force rather than the one
    // requested.
    return okResponse({{"isEditMode", store.isEditMode()}});
}

}  // namespace

// The kind of route follows the handler's signature. Handlers that return a response are
// registered as sync, while those that write the layout take a completion and are registered as
// asyncBody, because their answer exists only once the store has reported its outcome.
void registerConsoleHandlers(MCPRouteTable& table) {
    table.registerHandler("GET /state/vc", MCPRoute::read([](AppState& state) { return okResponse(consoleState(state)); }));
    table.registerHandler("POST /vc/trigger", MCPRoute::sync(vcTrigger));
    table.registerHandler("POST /vc/setSlider", MCPRoute::sync(vcSetSlider));
    table.registerHandler("POST /vc/setXY", MCPRoute::sync(vcSetXY));
    table.registerHandler("POST /vc/addWidget", MCPRoute::asyncBody(vcAddWidget));
    table.registerHandler("POST /vc/removeWidget", MCPRoute::asyncBody(vcRemoveWidget));
    table.registerHandler("POST /vc/updateWidget", MCPRoute::asyncBody(vcUpdateWidget));
    table.registerHandler("POST /vc/duplicateWidget", MCPRoute::asyncBody(vcDuplicateWidget));
    table.registerHandler("POST /vc/moveWidget", MCPRoute::asyncBody(vcMoveWidget));
    table.registerHandler("POST /vc/clear", MCPRoute::asyncBody(vcClear));
    table.registerHandler("POST /vc/setEditMode", MCPRoute::sync(vcSetEditMode));
}

}  // namespace velumbra::MCPBridgeHandlers
