#pragma once
// Carries out the assistant's edit actions: one `SceneEditAction` in, one `ActionResult` out,
// never a throw. The scene program being edited belongs to the caller (the chat view model)
// and is changed in place; the show is reached through the application state, held weakly.

#include "assistant/actions/action_result.h"
#include "assistant/actions/assistant_app_context.h"
#include "assistant/tools/scene_edit_action.h"
#include "show/programs/model/scene_config.h"

#include <memory>
#include <string>

namespace velumbra {

class SceneChatActionApplier {
public:
    SceneChatActionApplier() = default;
    explicit SceneChatActionApplier(std::weak_ptr<AssistantAppContext> appState) : appState_(std::move(appState)) {}

    // Main thread. A failed action leaves `config` as it was unless its texts say otherwise
    // (a batch keeps the entries that applied; program_scene keeps the steps it wrote).
    ActionResult apply(const SceneEditAction& action, SceneConfig& config) const;

    // "2 fixture slots, 3 steps"; without slots the EMPTY sentence follows.
    static std::string sceneSummary(const SceneConfig& config);

private:
    std::weak_ptr<AssistantAppContext> appState_;
};

}  // namespace velumbra
