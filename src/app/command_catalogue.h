#pragma once
// The command palette's catalogue: the fixed commands, the suggestions shown before anything
// is typed, and the commands for every scene program, cue list, fixture, group, layout and show.
// Built afresh from the state on every search; nothing is kept.

#include "app/ui/palette_command.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

class AppState;

// A show as the show list knows it.
struct PaletteShow {
    std::optional<std::string> id;
    std::string name;
};

// What the palette needs of the show manager, the root view and the sign-in that are built
// elsewhere. Each default offers nothing, and the commands over it stay disabled until the
// owner installs its own (CommandPaletteServices::setShared).
class CommandPaletteServices {
public:
    virtual ~CommandPaletteServices() = default;
    virtual bool canCreateNewShow() const { return false; }
    virtual void createNewShow(AppState& state) { (void)state; }
    virtual bool canQuickStart() const { return false; }
    virtual void quickStart(AppState& state) { (void)state; }
    virtual bool canSignOut() const { return false; }
    virtual void signOut() {}
    // Deletion is offered only to the current show's owner; the manager refuses others anyway.
    virtual bool isCurrentShowOwner() const { return false; }
    virtual void deleteShow(const std::string& showId) { (void)showId; }
    virtual std::vector<PaletteShow> shows() const { return {}; }
    virtual void selectShow(const PaletteShow& show) { (void)show; }

    static std::shared_ptr<CommandPaletteServices> shared();
    static void setShared(std::shared_ptr<CommandPaletteServices> services);
};

namespace CommandCatalogue {

std::vector<PaletteCommand> fixedCommands(AppState& state, const std::shared_ptr<CommandPaletteServices>& services);
std::vector<PaletteCommand> contentCommands(AppState& state, const std::shared_ptr<CommandPaletteServices>& services);
// The six suggestions, looked up among all commands by id.
std::vector<PaletteCommand> defaultCommands(AppState& state, const std::shared_ptr<CommandPaletteServices>& services);

}  // namespace CommandCatalogue

}  // namespace velumbra
