#pragma once
// The bridge's routes: the fixed list of route keys ("METHOD /path") with the kind of handler
// each takes, the handlers registered against them, and the dispatch of one request. A listed
// key whose handler is not registered yet answers like an unknown route.

#include "bridge/http_message.h"
#include "platform/json_coding.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace velumbra {

class AppState;

enum class MCPRouteKind { sync, asyncBody, read, asyncRead };

// Called once, on the main thread, with the reply.
using MCPCompletion = std::function<void(HTTPResponse)>;

// A handler of one of the four kinds. Handlers run on the main thread; whatever they throw
// becomes the error reply.
class MCPRoute {
public:
    using Sync = std::function<HTTPResponse(const Json& params, AppState& state)>;
    using AsyncBody = std::function<void(const Json& params, AppState& state, MCPCompletion done)>;
    using Read = std::function<HTTPResponse(AppState& state)>;
    using AsyncRead = std::function<void(AppState& state, MCPCompletion done)>;

    static MCPRoute sync(Sync handler) { return MCPRoute(std::in_place_index<0>, std::move(handler)); }
    static MCPRoute asyncBody(AsyncBody handler) { return MCPRoute(std::in_place_index<1>, std::move(handler)); }
    static MCPRoute read(Read handler) { return MCPRoute(std::in_place_index<2>, std::move(handler)); }
    static MCPRoute asyncRead(AsyncRead handler) { return MCPRoute(std::in_place_index<3>, std::move(handler)); }

    MCPRouteKind kind() const { return MCPRouteKind(handler_.index()); }
    // Runs the handler with what its kind takes.
    void call(const Json& params, AppState& state, MCPCompletion done) const;

private:
    template <std::size_t I, typename F>
    MCPRoute(std::in_place_index_t<I> index, F&& handler) : handler_(index, std::forward<F>(handler)) {}
    std::variant<Sync, AsyncBody, Read, AsyncRead> handler_;
};

// What a route may do, checked before its handler runs: `read` and `live` routes run for
// anyone the bridge admits; a `showEdit` changes the current show's content and runs only when
// the show service says the signed-in user may edit that show (else 403, nothing changes).
enum class MCPRouteAccess { read, live, showEdit };

struct MCPRouteKey {
    std::string_view key;
    MCPRouteKind kind;
    MCPRouteAccess access;
};

class MCPRouteTable {
public:
    // The 151 route keys with their kinds and access, in their fixed order.
    static const std::array<MCPRouteKey, 151>& keys();

    // Registers the handler of a listed key. Throws std::logic_error for a key that is not
    // listed, a kind other than the listed one, or a key registered twice.
    void registerHandler(std::string_view key, MCPRoute route);
    bool hasHandler(const std::string& key) const { return handlers_.count(key) != 0; }

    // Reads the body parameters of a POST, drops an "/api/v1" prefix, looks the key up, refuses
    // a show edit the signed-in user may not make, and runs its handler; `done` gets the reply
    // once, on the main thread.
    void route(const HTTPRequest& request, AppState& state, MCPCompletion done) const;

    // The process's table, with the route-file handlers registered. Main thread only.
    static MCPRouteTable& shared();

    static constexpr const char* kNoPermissionMessage = "You don't have permission to perform this action.";

private:
    struct Registered {
        MCPRoute route;
        MCPRouteAccess access;
    };
    std::unordered_map<std::string, Registered> handlers_;
};

}  // namespace velumbra
