#pragma once
// The route-file services backed by the application state's own playback, cue lists, undo
// history, clipboard, layouts, semantic test and scene programs, for the running application.
// The quick start has no state service yet: its route answers "Not available".

namespace velumbra {

class AppState;
struct MCPBridgeServices;

namespace MCPBridgeHandlers {

// Points `services` at `state`'s objects; `state` must outlive them or be replaced by a call
// of `useDefaultServices` first.
void useAppState(MCPBridgeServices& services, AppState& state);
// Puts back the do-nothing defaults of what `useAppState` set.
void useDefaultServices(MCPBridgeServices& services);

}  // namespace MCPBridgeHandlers
}  // namespace velumbra
