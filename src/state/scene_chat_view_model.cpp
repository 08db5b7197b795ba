#include "state/scene_chat_view_model.h"

#include "assistant/actions/scene_chat_action_applier.h"
#include "assistant/actions/turn_binding_context.h"
#include "assistant/chat/chat_texts.h"
#include "assistant/chat/chat_turn_log.h"
#include "assistant/chat/prompt_template.h"
#include "assistant/chat/scene_chat_client.h"
#include "assistant/tools/scene_editing_functions.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "fixtures/library/fixture_manager.h"
#include "platform/auth_client.h"
#include "platform/log.h"
#include "platform/text_characters.h"
#include "model/fixture_naming.h"
#include "model/text_utils.h"
#include "model/stage_configuration.h"
#include "show/programs/model/scene_config_json.h"
#include "show/programs/model/scene_config_merge.h"
#include "show/programs/model/scene_config_sync_service.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/programs/playback/scene_editor_preview_coordinator.h"
#include "stage/layout/layout_coordinator.h"
#include "state/app_state.h"
#include "state/app_state_stage.h"
#include "state/navigation.h"
#include "state/scene_edit_discard_question.h"
#include "state/selection_manager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUuid>

#include <map>
#include <set>
#include <unordered_set>

namespace velumbra {
namespace {

const Logger& chatVMLog() {
    static const Logger log("com.velumbra", "SceneChatVM");
    return log;
}

QString q(const std::string& text) { return QString::fromStdString(text); }

SceneChatMessage plain(SceneChatMessage::Role role, std::string content) { return {role, std::move(content)}; }

bool isContextLookup(SceneEditAction::Case kind) {
    return kind == SceneEditAction::Case::getAvailableProfiles || kind == SceneEditAction::Case::getFixtureDetails;
}

const char* roleName(SceneChatMessage::Role role) {
    switch (role) {
    case SceneChatMessage::Role::user: return "user";
    case SceneChatMessage::Role::assistant: return "assistant";
    case SceneChatMessage::Role::system: return "system";
    }
    return "assistant";
}

// The highest step with slot values; 0 when none has any.
int lastStepWithValues(const SceneConfig& config) {
    for (int i = int(config.steps.size()) - 1; i >= 0; --i)
        if (!config.steps[std::size_t(i)].values.empty())
            return i;
    return 0;
}

std::vector<std::string> withoutRepeats(const std::vector<std::string>& texts) {
    std::vector<std::string> result;
    std::unordered_set<std::string> seen;
    for (const auto& text : texts)
        if (seen.insert(text).second)
            result.push_back(text);
    return result;
}

}  // namespace

// One turn's values, shared by the turn and its applied-action callback.
struct SceneChatViewModel::Turn {
    std::uint64_t generation = 0;
    // The show the turn's program belongs to: the reply stores and plays nothing in another.
    std::string showId;
    // Set when the turn is cancelled: a reply that was already on its way is dropped too.
    bool cancelled = false;
    std::string userText;
    QUuid placeholderId;
    std::size_t placeholderIndex = 0;
    QElapsedTimer started;
    Json sceneConfigBefore = Json::object();
    std::string nameBefore;
    // The program as the turn found it; the program may change under the turn (the editor).
    SceneConfig base;
    SceneConfig working;
    std::int64_t applied = 0;
    bool sceneModified = false;
    // An action named the program (set_scene_metadata with a name).
    bool save = false;
    // Bound when sent: whether the editor was linked then, and the name the program's id was
    // stored under then. The reply is applied by these, not by what is open when it arrives.
    bool linked = false;
    std::optional<std::string> storedAs;
    // The operator's own words: asked to save, for a scene of its own, or to rename.
    bool saveAsked = false;
    bool newScene = false;
    bool rename = false;
    // The words ask to store what was tried out ("save it"), or that nothing be stored.
    bool saveWords = false;
    bool dontSave = false;
    // The model declared the program another scene (set_scene_metadata's new_scene).
    bool declaredNew = false;
    // The look tried out before the turn, and whether the turn starts from it (asked to save
    // while the conversation stands on the stored scene).
    std::optional<TryOut> tryOut;
    bool fromTryOut = false;
    // The slot bindings the turn's actions make stay here until the turn stores.
    std::shared_ptr<TurnBindingContext> bindings;
    std::unique_ptr<SceneChatActionApplier> applier;
    std::vector<std::string> warnings;
};

namespace {

bool hasValues(const SceneConfig& config) {
    return std::any_of(config.steps.begin(), config.steps.end(), [](const SceneStep& step) { return !step.values.empty(); });
}

// The program as it plays: without its name and its steps' ids.
SceneConfig played(SceneConfig config) {
    config.name.clear();
    for (auto& step : config.steps)
        step.id.clear();
    return config;
}

// What a version of a program looks like, without when and how it was written or named.
SceneConfig plainLook(const SceneConfig& config) {
    SceneConfig out = played(config);
    out.createdAt = out.updatedAt = 0;
    out.description.reset();
    out.isBuiltIn = false;
    return out;
}

// None of the steps of `before` is left in `after`.
bool keepsNoStep(const SceneConfig& before, const SceneConfig& after) {
    std::unordered_set<std::string> ids;
    for (const auto& step : after.steps)
        ids.insert(step.id);
    return std::none_of(before.steps.begin(), before.steps.end(), [&](const SceneStep& step) { return ids.contains(step.id); });
}

}  // namespace

// What a turn that changed the program does to the scene stored under the program's id, from
// what its actions did and what the operator asked. Anything else keeps the stored scene.
SceneChatViewModel::TurnStore SceneChatViewModel::turnStore(const Turn& turn) {
    if (!turn.storedAs)
        return TurnStore::edit;  // nothing stored to keep
    const SceneConfig& before = turn.base;
    const SceneConfig& after = turn.working;
    const bool renamed = after.name != before.name;
    const bool sameLook = played(before) == played(after);
    // A whole new program: every step of a program that had a look was replaced by others.
    const bool replaced = hasValues(before) && !sameLook && keepsNoStep(before, after);
    if (turn.newScene || turn.declaredNew)
        return TurnStore::newScene;
    if (renamed && turn.rename && !replaced)
        return TurnStore::rename;
    if (renamed || replaced)
        return TurnStore::newScene;
    return TurnStore::edit;
}

SceneChatViewModel::SceneChatViewModel(AppState& state, std::optional<SceneConfig> config, QObject* parent)
    : QObject(parent), appState_(&state), sessionId_(newUUIDString()) {
    isStandalone_ = !config.has_value();
    config_ = config ? std::move(*config) : ChatTexts::defaultProgram(state.now());
    if (!isStandalone_)
        configId_ = config_.id;
    actionApplier_ = std::make_unique<SceneChatActionApplier>(state.assistantContext());
    programShow_ = showNow();
    connect(&state.showManager(), &ShowService::currentShowChanged, this, &SceneChatViewModel::followShow);
    // The client asks the state for the key before each request, so a key saved or cleared
    // while the conversation is open counts from the next request on.
    chatClient_ = state.makeSceneChatClient(kModel);
    messages_.push_back(plain(SceneChatMessage::Role::assistant,
                              isStandalone_ ? ChatTexts::kStandaloneGreeting : ChatTexts::kBoundGreeting));
}

SceneChatViewModel::SceneChatViewModel(std::optional<std::string> configId, QObject* parent)
    : QObject(parent), sessionId_(newUUIDString()), configId_(std::move(configId)) {
    isStandalone_ = !configId_.has_value();
    config_ = ChatTexts::defaultProgram(0);
    if (configId_)
        config_.id = *configId_;
    actionApplier_ = std::make_unique<SceneChatActionApplier>();
    messages_.push_back(plain(SceneChatMessage::Role::assistant,
                              isStandalone_ ? ChatTexts::kStandaloneGreeting : ChatTexts::kBoundGreeting));
}

SceneChatViewModel::~SceneChatViewModel() = default;

AppState* SceneChatViewModel::appState() const { return appState_.data(); }

std::string SceneChatViewModel::showNow() const {
    if (AppState* state = appState_.data())
        if (const auto& show = state->showManager().currentShow())
            return show->id;
    return {};
}

void SceneChatViewModel::followShow() {
    const std::string now = showNow();
    if (now == programShow_)
        return;
    if (programShow_.empty()) {
        // Made while no show was open: it belongs to the first show that opens.
        programShow_ = now;
        if (tryOut_ && tryOut_->showId.empty())
            tryOut_->showId = now;
        return;
    }
    // A look tried out, like the program, is of the old show: "save it" never stores it here.
    tryOut_.reset();
    if (editsOwnedProgram())
        return;  // the editor's next program brings its show
    programShow_ = now;
    config_ = ChatTexts::defaultProgram(appState_ ? appState_->now() : 0);
    isStandalone_ = true;
    configTouched_ = false;
    configId_.reset();
    if (chatClient_)
        chatClient_->clearMessages();
    Q_EMIT changed();
}

void SceneChatViewModel::setInputText(std::string text) {
    if (inputText_ == text)
        return;
    inputText_ = std::move(text);
    Q_EMIT changed();
}

void SceneChatViewModel::setConfig(SceneConfig config) {
    config_ = std::move(config);
    Q_EMIT changed();
}

bool SceneChatViewModel::hasSceneContent() const {
    return std::any_of(config_.steps.begin(), config_.steps.end(), [](const SceneStep& step) {
        return !step.values.empty();
    });
}

std::optional<SceneConfig> SceneChatViewModel::workingConfig() const {
    if (isStandalone_ && !configTouched_)
        return std::nullopt;
    return config_;
}

void SceneChatViewModel::cancelActiveTask() {
    if (auto cancel = std::exchange(cancelActiveTask_, {}))
        cancel();
}

void SceneChatViewModel::appendAssistant(std::string text) {
    messages_.push_back(plain(SceneChatMessage::Role::assistant, std::move(text)));
}

void SceneChatViewModel::finishTurn() {
    isProcessing_ = false;
    statusText_.reset();
    cancelActiveTask_ = {};
    Q_EMIT changed();
}

// ---------------------------------------------------------------------------------------
// Sending

void SceneChatViewModel::send() {
    const std::string text = QString::fromStdString(inputText_).trimmed().toStdString();
    if (text.empty())
        return;
    if (!chatClient_ || !chatClient_->apiKey()) {
        messages_.push_back(plain(SceneChatMessage::Role::user, text));
        appendAssistant(ChatTexts::kKeyHint);
        inputText_.clear();
        Q_EMIT changed();
        return;
    }
    cancelActiveTask();
    messages_.push_back(plain(SceneChatMessage::Role::user, text));
    inputText_.clear();
    SceneChatMessage placeholder(SceneChatMessage::Role::assistant, "");
    placeholder.isLoading = true;
    messages_.push_back(placeholder);
    isProcessing_ = true;
    statusText_ = ChatTexts::kThinking;
    Q_EMIT changed();
    startTurn(text);
}

void SceneChatViewModel::startTurn(const std::string& userText) {
    // Once the editor of the old show's program has gone, the conversation is of the show open.
    if (!editsOwnedProgram())
        followShow();
    auto turn = std::make_shared<Turn>();
    turn->generation = ++turnGeneration_;
    turn->userText = userText;
    turn->placeholderIndex = messages_.size() - 1;
    turn->placeholderId = messages_.back().id;
    turn->started.start();
    if (ChatTurnLogger::shared().isEnabled())
        turn->sceneConfigBefore = configJSONObject();
    turn->saveAsked = ChatTexts::hasSaveIntent(userText);
    turn->save = turn->saveAsked;
    turn->newScene = ChatTexts::asksForNewScene(userText);
    turn->rename = ChatTexts::asksToRename(userText) && !turn->newScene;
    turn->saveWords = ChatTexts::asksToSave(userText);
    turn->dontSave = ChatTexts::asksNotToSave(userText);
    turn->linked = editsOwnedProgram();
    turn->storedAs = storedName();
    turn->showId = programShow_;
    if (tryOut_ && tryOut_->showId == programShow_)
        turn->tryOut = tryOut_;

    SceneChatClient::PromptInputs inputs;
    AppState* state = appState_.data();
    if (state) {
        inputs.fixtures = state->fixtures();
    }
    turn->nameBefore = config_.name;
    if (state) {
        const StageLayout layout = state->stage().layoutCoordinator().activeLayout();
        inputs.stageElements = layout.stageElements;
        inputs.stageConfig = layout.stageConfig;
        inputs.fixturePositions = layout.fixturePositions;
        if (const auto& show = state->showManager().currentShow()) {
            if (show->rigTemplate)
                inputs.universes = show->rigTemplate->universes;
            inputs.showName = show->name;
            inputs.showNameIsAuto = show->nameIsAuto;
        }
        for (const auto& program : state->sceneConfigSyncManager().sceneConfigs())
            inputs.consoleScenes.push_back(SceneChatPrompt::ChatSceneRef{program.id, program.name});
        for (const auto& group : state->fixtureGroups())
            inputs.consoleGroups.push_back(
                SceneChatPrompt::ChatGroupRef{group->id(), group->name(), std::int64_t(group->fixtureCount())});
    }
    chatClient_->setTools(SceneEditingFunctions::toolDefinitions(state && state->flag(AppState::Flag::showOnboarding)));
    turn->base = config_;
    const bool held = turn->tryOut && turn->tryOut->program.id == config_.id;
    if (held && turn->saveWords && turn->tryOut->program != config_) {
        // Asked to save what was tried out while the conversation stands on the stored scene.
        turn->base = turn->tryOut->program;
        turn->fromTryOut = true;
    }
    if (state)
        if (auto app = state->assistantContext().lock()) {
            turn->bindings = std::make_shared<TurnBindingContext>(std::move(app), !turn->storedAs);
            // A turn that goes on from a look tried out goes on with its bindings.
            if (held && turn->tryOut->program == turn->base)
                for (const auto& [id, binding] : turn->tryOut->bindings)
                    turn->bindings->saveSceneBinding(binding);
            turn->applier = std::make_unique<SceneChatActionApplier>(turn->bindings);
        }
    turn->working = turn->base;
    inputs.scene = turn->working;
    if (state) {
        // The prompt reads only the profiles of the patched fixtures and the program's slots;
        // the library can hold thousands.
        const auto& library = state->fixtureManager().profiles();
        const auto take = [&](const std::string& profileId) {
            if (inputs.profiles.count(profileId))
                return;
            if (const auto it = library.find(profileId); it != library.end())
                inputs.profiles.insert(*it);
        };
        for (const auto& fixture : inputs.fixtures)
            if (fixture)
                take(fixture->profileId());
        for (const auto& [key, slot] : inputs.scene.fixtures)
            take(slot.profileId);
    }
    inputs.playbackWarnings = std::exchange(pendingPlaybackWarnings_, {});

    // The turn keeps its conversation alive until it ends.
    std::shared_ptr<SceneChatViewModel> keep = weak_from_this().lock();
    QPointer<SceneChatViewModel> self(this);
    auto task = chatClient_->sendMessage(
        userText, inputs, [this, turn](const SceneEditAction& action) { return handleAppliedAction(*turn, action); },
        [self, keep, turn](SceneChatOutcome outcome) {
            if (self)
                self->handleOutcome(turn, std::move(outcome));
        });
    setActiveTask([task, turn] {
        turn->cancelled = true;
        task->cancel();
    });
}

ActionResult SceneChatViewModel::handleAppliedAction(Turn& turn, const SceneEditAction& action) {
    ActionResult result = (turn.applier ? *turn.applier : *actionApplier_).apply(action, turn.working);
    if (!isContextLookup(action.kind())) {
        if (result.success) {
            ++turn.applied;
            if (SceneEditAction::changesSceneProgram(action.kind()))
                turn.sceneModified = true;
            if (const auto* metadata = action.as<SceneEditAction::SetMetadata>()) {
                if (metadata->name)
                    turn.save = true;
                if (metadata->newScene)
                    turn.declaredNew = true;
            }
            if (turn.generation == turnGeneration_) {
                statusText_ = std::string(action.progressText());
                Q_EMIT changed();
            }
        }
        turn.warnings.insert(turn.warnings.end(), result.warnings.begin(), result.warnings.end());
    }
    chatVMLog().info(QStringLiteral("[SceneChatVM] Action applied: success=%1, desc=%2")
                         .arg(result.success ? QStringLiteral("true") : QStringLiteral("false"), q(result.description)));
    return result;
}

std::int64_t SceneChatViewModel::latencyOf(const Turn& turn) const { return std::int64_t(turn.started.elapsed()); }

void SceneChatViewModel::placeReply(const Turn& turn, SceneChatMessage reply) {
    if (turn.placeholderIndex < messages_.size() && messages_[turn.placeholderIndex].id == turn.placeholderId)
        messages_[turn.placeholderIndex] = std::move(reply);
    else
        messages_.push_back(std::move(reply));
}

void SceneChatViewModel::handleOutcome(const std::shared_ptr<Turn>& turn, SceneChatOutcome outcome) {
    // A turn that a newer send replaced places its own reply but leaves the newer turn's state.
    const bool current = turn->generation == turnGeneration_;
    // A cancelled turn stores, plays and previews nothing, even when its reply had already
    // arrived.
    if (turn->cancelled)
        outcome = SceneChatCancelled{};
    if (auto* response = std::get_if<SceneChatResponse>(&outcome)) {
        applyReply(*turn, *response);
    } else if (std::holds_alternative<SceneChatCancelled>(outcome)) {
        chatVMLog().info("[SceneChatVM] Request cancelled");
        placeReply(*turn, plain(SceneChatMessage::Role::assistant, ChatTexts::kStopped));
        TurnLogInput log;
        log.userMessage = turn->userText;
        log.outcome = "cancelled";
        log.exitReason = "cancelled";
        log.sceneMutated = turn->sceneModified;
        log.actionsApplied = turn->applied;
        log.sceneConfigBefore = turn->sceneConfigBefore;
        log.latencyMs = latencyOf(*turn);
        autoLogTurn(log);
    } else if (auto* error = std::get_if<SceneChatError>(&outcome)) {
        const auto [text, kind] = ChatTexts::failureMessage(*error);
        endTurnWithError(*turn, text, kind, error->errorDescription());
    } else if (auto* transport = std::get_if<SceneChatTransportError>(&outcome)) {
        const auto [text, kind] = ChatTexts::failureMessage(*transport);
        endTurnWithError(*turn, text, kind, transport->description);
    }
    if (current)
        finishTurn();
    else
        Q_EMIT changed();
}

void SceneChatViewModel::endTurnWithError(Turn& turn, const std::string& text, SceneChatFailureKind kind,
                                          const std::string& description) {
    chatVMLog().error(QStringLiteral("[SceneChatVM] Send failed (%1): %2")
                          .arg(q(std::string(failureKindName(kind))), q(description)));
    SceneChatMessage reply = plain(SceneChatMessage::Role::assistant, text);
    if (kind != SceneChatFailureKind::promptMissing)
        reply.failedUserMessage = turn.userText;
    reply.failureKind = kind;
    placeReply(turn, std::move(reply));
    TurnLogInput log;
    log.userMessage = turn.userText;
    log.outcome = "error";
    log.exitReason = "error";
    log.failureKind = std::string(failureKindName(kind));
    log.sceneMutated = turn.sceneModified;
    log.actionsApplied = turn.applied;
    log.sceneConfigBefore = turn.sceneConfigBefore;
    log.latencyMs = latencyOf(turn);
    autoLogTurn(log);
}

// ---------------------------------------------------------------------------------------
// The reply

std::optional<std::string> SceneChatViewModel::storedName() const {
    std::optional<std::string> name;
    if (const auto it = storedNames_.find(config_.id); it != storedNames_.end())
        name = it->second;
    if (AppState* state = appState_.data())
        if (const SceneConfig* stored = state->sceneConfigSyncManager().config(config_.id))
            name = stored->name;
    return name;
}

void SceneChatViewModel::newSceneIfRenamed() {
    const auto name = storedName();
    if (name && *name != config_.name)
        becomeNewScene();
}

void SceneChatViewModel::becomeNewScene() {
    std::exchange(config_.id, newSceneProgramId());
    config_.createdAt = config_.updatedAt;
}

std::optional<SceneBinding> SceneChatViewModel::bindingFor(const Turn* turn, const std::string& baseId,
                                                           const std::string& targetId) const {
    std::optional<SceneBinding> binding;
    if (turn && turn->bindings && turn->bindings->bound(turn->base.id))
        binding = turn->bindings->sceneBinding(turn->base.id);
    else if (AppState* state = appState_.data())
        if (const SceneBinding* published = state->sceneConfigSyncManager().binding(baseId))
            binding = *published;
    if (binding) {
        binding->sceneConfigId = targetId;
        if (AppState* state = appState_.data())
            binding->updatedAt = state->now();
    }
    return binding;
}

std::string SceneChatViewModel::freeSceneName(const std::string& name, const std::string& id) const {
    AppState* state = appState_.data();
    if (!state || !ChatTexts::isNamed(name))
        return name;  // nothing to name
    // The scene keeps a name it is stored under already; a new name, or a new scene, never
    // takes another scene's, whatever its case.
    const SceneConfig* stored = state->sceneConfigSyncManager().config(id);
    if (stored ? stored->name == name : storedNames_.contains(id) && storedNames_.at(id) == name)
        return name;
    std::set<std::string> taken;
    for (const SceneConfig& program : state->sceneConfigSyncManager().sceneConfigs())
        if (program.id != id)
            taken.insert(text::lowercased(program.name));
    const auto free = [&](const std::string& candidate) { return !taken.contains(text::lowercased(candidate)); };
    if (free(name))
        return name;
    // As the scene list names a duplicate, numbered on where that is taken too.
    std::string candidate = name + " Copy";
    for (int n = 2; !free(candidate); ++n)
        candidate = name + " Copy " + std::to_string(n);
    return candidate;
}

std::optional<std::string> SceneChatViewModel::storeConfig(const Turn* turn, bool tellEditor) {
    config_.name = freeSceneName(config_.name, config_.id);
    return storeProgram(config_, tellEditor, turn);
}

std::optional<std::string> SceneChatViewModel::writeScene(const SceneConfig& program,
                                                          const std::optional<SceneBinding>& binding) {
    AppState* state = appState_.data();
    if (!state)
        return std::nullopt;
    // A store refuses at once (no show is open) or fails later (the database): the first is
    // answered to the caller, the second said in the chat.
    struct Outcome {
        bool returned = false;
        std::optional<std::string> refused;
    };
    auto outcome = std::make_shared<Outcome>();
    QPointer<SceneChatViewModel> self(this);
    const auto done = [self, outcome, name = program.name](std::optional<std::string> error) {
        if (!error)
            return;
        if (!outcome->returned) {
            if (!outcome->refused)
                outcome->refused = std::move(error);
            return;
        }
        if (!self)
            return;
        self->appendAssistant(ChatTexts::notStoredText(name, *error));
        Q_EMIT self->changed();
    };
    state->saveSceneConfig(program, done);
    if (binding && !outcome->refused)
        state->saveSceneBinding(*binding, done);
    outcome->returned = true;
    return outcome->refused;
}

std::optional<std::string> SceneChatViewModel::storeProgram(const SceneConfig& program, bool tellEditor, const Turn* turn) {
    if (AppState* state = appState_.data()) {
        const auto& catalog = state->sceneConfigSyncManager();
        // The binding this store writes: the turn's slots over the scene the turn worked on
        // (a new scene starts from the binding of the one it was made from).
        std::optional<SceneBinding> binding;
        if (turn && ((turn->bindings && turn->bindings->bound(turn->base.id)) || program.id != turn->base.id))
            binding = bindingFor(turn, turn->base.id, program.id);
        const SceneBinding* published = catalog.binding(program.id);
        const bool bindingChanges =
            binding && (!published || published->slotBindings != binding->slotBindings);
        // Kept for Undo: the scene as it was before this conversation's first store over it
        // since the last closing line. Copied now: the store may replace the catalogue's.
        std::optional<KeptVersion> kept;
        if (const SceneConfig* before = catalog.config(program.id); before && (*before != program || bindingChanges))
            kept = KeptVersion{program.id, *before, published ? std::optional<SceneBinding>(*published) : std::nullopt, showNow()};
        if (auto refused = writeScene(program, bindingChanges ? binding : std::nullopt))
            return refused;
        if (kept) {
            const bool recorded = std::any_of(storedOver_.begin(), storedOver_.end(),
                                              [&](const KeptVersion& version) { return version.id == program.id; });
            earlier_[program.id].push_back(kept->program);
            if (!recorded)
                storedOver_.push_back(std::move(*kept));
        }
    }
    storedNames_[program.id] = program.name;
    tryOut_.reset();
    if (tellEditor && onConfigChanged)
        onConfigChanged(program);
    return std::nullopt;
}

bool SceneChatViewModel::restoresEarlier(const SceneConfig& look) const {
    const auto it = earlier_.find(look.id);
    if (it == earlier_.end())
        return false;
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const SceneConfig& earlier) { return plainLook(earlier) == plainLook(look); });
}

void SceneChatViewModel::appendClosing(std::string text) {
    SceneChatMessage closing(SceneChatMessage::Role::assistant, std::move(text));
    if (!storedOver_.empty()) {
        closing.offersUndo = true;
        undo_[closing.id] = std::exchange(storedOver_, {});
    }
    messages_.push_back(std::move(closing));
}

void SceneChatViewModel::undo(const QUuid& messageId) {
    const auto found = undo_.find(messageId);
    if (found == undo_.end() || isProcessing_)
        return;
    // Putting back a scene open in the editor with unsaved edits replaces them: asked first, as
    // every other way that replaces the editor's program asks. Cancel keeps them and undoes nothing.
    if (AppState* state = appState_.data()) {
        const auto& open = state->selectionManager().activeLevelTwo();
        const auto* editor = open ? std::get_if<LevelTwoContent::SceneEditor>(&open->value) : nullptr;
        const std::string now = showNow();
        const bool atStake = editor && editor->configId && state->selectionManager().isSceneEditorDirty()
                             && std::any_of(found->second.begin(), found->second.end(), [&](const KeptVersion& kept) {
                                    return kept.id == *editor->configId && kept.showId == now;
                                });
        if (atStake) {
            QPointer<SceneChatViewModel> self(this);
            QPointer<AppState> app(state);
            SceneEditDiscardQuestion::of(*state).ask([self, app, messageId](bool discard) {
                if (!discard || !self || !app)
                    return;
                app->selectionManager().setSceneEditorDirty(false);
                self->undoNow(messageId);
            });
            return;
        }
    }
    undoNow(messageId);
}

void SceneChatViewModel::undoNow(const QUuid& messageId) {
    const auto found = undo_.find(messageId);
    if (found == undo_.end() || isProcessing_)
        return;
    const std::vector<KeptVersion> versions = std::move(found->second);
    undo_.erase(found);
    AppState* state = appState_.data();
    std::vector<std::string> names;
    // Versions the store refused stay with the line, to be undone once it takes them.
    std::vector<KeptVersion> refused;
    std::optional<std::string> refusal;
    // Versions of another show than the one open now: refused, kept for when it is open again.
    std::vector<KeptVersion> elsewhere;
    for (const KeptVersion& kept : versions) {
        if (kept.showId != showNow()) {
            elsewhere.push_back(kept);
            continue;
        }
        if (state) {
            const auto& catalog = state->sceneConfigSyncManager();
            std::optional<KeptVersion> now;
            const SceneBinding* published = catalog.binding(kept.id);
            if (const SceneConfig* current = catalog.config(kept.id); current && *current != kept.program)
                now = KeptVersion{kept.id, *current, published ? std::optional<SceneBinding>(*published) : std::nullopt, showNow()};
            SceneBinding binding = kept.binding.value_or(SceneBinding{kept.id, {}, state->now()});
            const bool bindingChanges = !published || published->slotBindings != binding.slotBindings;
            binding.updatedAt = std::max(binding.updatedAt, state->now());
            if (auto error = writeScene(kept.program, bindingChanges ? std::optional<SceneBinding>(binding) : std::nullopt)) {
                refused.push_back(kept);
                refusal = std::move(error);
                continue;
            }
            // The undo stores over the scene too, so it can be undone in turn.
            if (now)
                storedOver_.push_back(std::move(*now));
        }
        names.push_back(kept.program.name);
        storedNames_[kept.id] = kept.program.name;
        if (kept.id == config_.id && programShow_ == kept.showId) {
            config_ = kept.program;
            tryOut_.reset();
            if (onConfigChanged)
                onConfigChanged(config_);
        }
    }
    refused.insert(refused.end(), elsewhere.begin(), elsewhere.end());
    for (auto& message : messages_)
        if (message.id == messageId)
            message.offersUndo = !refused.empty();
    if (!elsewhere.empty()) {
        std::vector<std::string> others;
        for (const auto& kept : elsewhere)
            others.push_back(kept.program.name);
        appendAssistant(ChatTexts::otherShowUndoText(others));
    }
    if (refusal)
        appendAssistant(ChatTexts::notStoredText(refused.front().program.name, *refusal));
    if (!refused.empty())
        undo_[messageId] = std::move(refused);
    if (!names.empty())
        appendClosing(ChatTexts::undoneText(names));
    Q_EMIT changed();
}

void SceneChatViewModel::previewInEditor() {
    AppState* state = appState_.data();
    if (!state)
        return;
    // An edit leaves the show alone: while a program plays the preview waits (the editor says so).
    state->setPreviewingSceneStep(true);
    state->editorPreview().previewStep(config_, lastStepWithValues(config_), 0);
}

void SceneChatViewModel::playOrPreview(bool tryOut, const Turn* turn) {
    AppState* state = appState_.data();
    if (!state)
        return;
    // A try-out of a stored scene plays under an id of its own, on the fixtures the turn bound:
    // the list does not show the scene as playing what was not stored, and nothing the turn
    // bound reaches the stored scene.
    if (tryOut && storedName()) {
        SceneConfig copy = config_;
        if (!copy.loop)
            copy.holdLastStep = true;
        if (tryOutId_.empty())
            tryOutId_ = newSceneProgramId();
        copy.id = tryOutId_;
        std::optional<SceneBinding> binding;
        if (turn)
            binding = bindingFor(turn, config_.id, copy.id);
        else if (const SceneBinding* published = state->sceneConfigSyncManager().binding(config_.id))
            binding = *published;
        state->playSceneConfigBound(copy, binding);
        return;
    }
    if (config_.steps.size() >= 2 || config_.loop) {
        SceneConfig copy = config_;
        if (!copy.loop)
            copy.holdLastStep = true;
        state->playSceneConfig(copy);
    } else {
        state->previewSceneStep(config_, lastStepWithValues(config_));
    }
}

void SceneChatViewModel::applyReply(Turn& turn, const SceneChatResponse& response) {
    const std::int64_t latency = latencyOf(turn);
    std::vector<std::string> playbackWarnings;
    std::optional<std::string> closing;
    AppState* state = appState_.data();
    // The program the conversation stands on now: the editor's, when one was opened meanwhile.
    const SceneConfig standing = config_;
    // A name is stored trimmed; a blank one is refused and the program keeps its name.
    if (turn.working.name != turn.base.name) {
        turn.working.name = QString::fromStdString(turn.working.name).trimmed().toStdString();
        if (turn.working.name.empty() && !turn.base.name.empty()) {
            turn.working.name = turn.base.name;
            turn.warnings.push_back(ChatTexts::blankNameText(turn.base.name));
        }
    }
    // The show changed while the turn worked: the turn's program is of the other show, and
    // nothing of it is stored into or played in this one.
    if (!turn.showId.empty() && turn.showId != showNow()) {
        SceneChatMessage reply(SceneChatMessage::Role::assistant, response.text);
        reply.appliedActions = ChatTexts::condenseActionDescriptions(response.actionDescriptions);
        reply.warnings = withoutRepeats(turn.warnings);
        placeReply(turn, std::move(reply));
        if (turn.sceneModified || turn.saveWords || ChatTexts::claimsStored(response.text))
            appendAssistant(ChatTexts::otherShowText(turn.storedAs.value_or(turn.base.name)));
        TurnLogInput log;
        log.response = &response;
        log.userMessage = turn.userText;
        log.sceneMutated = turn.sceneModified;
        log.actionsApplied = turn.applied;
        log.sceneConfigBefore = turn.sceneConfigBefore;
        log.latencyMs = latency;
        autoLogTurn(log);
        return;
    }
    // Another program was opened while the turn worked: the turn is applied to its own scene as
    // it was sent, and the conversation stays on the one opened.
    const bool elsewhere = config_.id != turn.base.id;
    // A turn stores at once when the editor was linked when it was sent, unless the operator
    // asked that nothing be stored.
    const bool storesAtOnce = turn.linked && !turn.dontSave;
    // An editor open on the scene now, for a turn that does not store at once (opened after the
    // turn was sent, or asked not to store): whatever the turn made, the conversation stays on
    // what the editor shows.
    const bool editorCame = !elsewhere && !storesAtOnce && editsOwnedProgram();
    // The program changed under the turn (the editor, the bridge): the turn's edits are laid
    // over it as it stands now; where both changed the same part the operator's stays, and
    // the reply says so.
    std::vector<std::string> keptOurs;
    if (!elsewhere && !turn.fromTryOut && config_ != turn.base) {
        auto merge = mergeSceneConfigEdits(turn.base, config_, turn.working);
        config_ = std::move(merge.merged);
        keptOurs = std::move(merge.keptOurs);
    } else {
        config_ = turn.working;
    }
    bool stored = false;
    bool triedOut = false;
    // Whether this conversation changed the kept scene before: then it is not "as it was".
    const bool changedHere = earlier_.contains(turn.base.id);
    // What an editor opened meanwhile was told to show, where not the conversation's program.
    std::optional<SceneConfig> editorShows;
    // Stores the program and closes with what `said` makes of it then (it may have taken a
    // free name); a store the show's store refuses is said instead.
    const auto store = [&](bool tellEditor, const std::function<std::optional<std::string>()>& said) {
        if (auto refused = storeConfig(&turn, tellEditor)) {
            closing = ChatTexts::notStoredText(config_.name, *refused);
            return false;
        }
        closing = said();
        return stored = true;
    };
    // Actions that succeeded yet left the program as it was (a colour name not known, a
    // value it had already): nothing to store, nothing to undo.
    const bool sameProgram = plainLook(turn.working) == plainLook(turn.base) && turn.working.name == turn.base.name
                             && turn.working.description == turn.base.description
                             && !(turn.bindings && turn.bindings->bound(turn.base.id));
    // A copy asked for or declared is made even of the same look.
    if (turn.sceneModified && sameProgram && !turn.fromTryOut && !turn.saveWords && !turn.newScene && !turn.declaredNew) {
        config_ = standing;
        closing = std::string(ChatTexts::kNothingChanged);
        if (turn.linked && !elsewhere && editsOwnedProgram())
            previewInEditor();  // the look asked for, as it stands
    } else if (turn.sceneModified) {
        configTouched_ = true;
        chatVMLog().info(QStringLiteral("[SceneChatVM] Scene modified: %1 steps, %2 slots")
                             .arg(config_.steps.size())
                             .arg(config_.fixtures.size()));
        config_.updatedAt = state ? state->now() : ReferenceDate::now();
        config_.isBuiltIn = false;
        auto readWarnings = [&] {
            if (!state)
                return;
            playbackWarnings = state->sceneConfigPlayback().playbackWarnings();
            if (!playbackWarnings.empty())
                pendingPlaybackWarnings_ = playbackWarnings;
        };
        // A turn that changes the look back to a version this conversation stored over is an
        // undo, whatever its words ("no, keep the old one" is no new scene): an edit of the
        // scene, stored as edits are. Not when the model declared another scene, named it
        // anew, or left the look as it was (a rename).
        const bool restores = turn.storedAs && !turn.declaredNew && turn.working.name == turn.base.name
                              && plainLook(turn.working) != plainLook(turn.base) && restoresEarlier(config_);
        const TurnStore kind = restores ? TurnStore::edit : turnStore(turn);
        if (kind == TurnStore::newScene) {
            // The scene stored under this id stays as it is; this is a scene of its own, and
            // never one named as another scene.
            becomeNewScene();
            config_.name = freeSceneName(config_.name, config_.id);
        }
        const bool playable = config_.steps.size() >= 2 || config_.loop;
        const bool named = ChatTexts::isNamed(config_.name);
        const bool namedByTurn = turn.save || turn.working.name != turn.base.name;
        // Only the editor open on the scene now is told (and follows a new scene).
        const bool tell = !elsewhere && !editorCame;
        // What a store says: a new scene and the one kept, the scene brought back, an edit of
        // the stored scene, or a first save.
        const auto newSaid = [&]() -> std::optional<std::string> {
            return ChatTexts::newSceneText(config_.name, *turn.storedAs, changedHere);
        };
        const auto editSaid = [&]() -> std::optional<std::string> {
            return restores ? ChatTexts::restoredText(config_.name) : ChatTexts::changedText(config_.name);
        };
        const auto savedSaid = [&]() -> std::optional<std::string> {
            return restores ? ChatTexts::restoredText(config_.name) : ChatTexts::savedText(config_.name);
        };
        if (storesAtOnce) {
            // Asked while the editor was linked: an edit of the scene being edited, also when
            // the editor closed before the reply.
            const bool ok = store(tell, [&]() -> std::optional<std::string> {
                if (kind == TurnStore::newScene)
                    return newSaid();
                return turn.storedAs ? editSaid() : std::nullopt;
            });
            if (!ok) {
                // Held as tried out, for a "save it" once the store takes it.
                TryOut held{config_, {}, showNow()};
                if (turn.bindings && turn.bindings->bound(turn.base.id))
                    if (auto binding = turn.bindings->sceneBinding(turn.base.id))
                        held.bindings[config_.id] = *binding;
                tryOut_ = std::move(held);
                triedOut = true;
            }
            if (ok && !elsewhere && editsOwnedProgram()) {
                previewInEditor();
                readWarnings();
            }
        } else if (elsewhere) {
            closing = ChatTexts::notAppliedText(turn.storedAs.value_or(turn.base.name));
        } else {
            bool tryOut = true;
            // "don't save": nothing is stored, whatever else the turn did.
            const bool mayStore = !turn.dontSave;
            switch (kind) {
            case TurnStore::newScene:
                if (mayStore && (turn.saveAsked || namedByTurn) && named) {
                    // Not handed to an editor opened meanwhile: that one shows the kept scene.
                    store(false, newSaid);
                } else {
                    closing = mayStore && turn.saveAsked ? std::string(ChatTexts::kNamingHint)
                                                         : ChatTexts::newSceneTriedText(*turn.storedAs, changedHere);
                }
                break;
            case TurnStore::rename: {
                if (!mayStore) {
                    closing = ChatTexts::triedOutText(*turn.storedAs, changedHere);
                    break;
                }
                // The stored scene takes the name and keeps its own steps (and bindings): what
                // was only tried out stays a try-out.
                SceneConfig renamed = config_;
                if (state)
                    if (const SceneConfig* kept = state->sceneConfigSyncManager().config(config_.id))
                        renamed = *kept;
                renamed.name = freeSceneName(config_.name, config_.id);
                config_.name = renamed.name;
                renamed.updatedAt = config_.updatedAt;
                renamed.isBuiltIn = false;
                if (auto refused = storeProgram(renamed, true)) {
                    closing = ChatTexts::notStoredText(renamed.name, *refused);
                    break;
                }
                editorShows = renamed;
                stored = true;
                tryOut = played(turn.base) != played(turn.working);
                closing = tryOut ? ChatTexts::renamedTriedText(*turn.storedAs, renamed.name)
                                 : ChatTexts::renamedText(*turn.storedAs, renamed.name);
                break;
            }
            case TurnStore::edit:
                if (turn.storedAs) {
                    // A stored scene is written over only when the operator asked in words to
                    // save it ("save", "store"), not because the assistant named the program or
                    // the words mention a scene.
                    if (mayStore && turn.saveWords && named) {
                        store(true, savedSaid);
                    } else {
                        closing = mayStore && turn.saveWords ? std::string(ChatTexts::kNamingHint)
                                                             : ChatTexts::triedOutText(*turn.storedAs, changedHere);
                    }
                } else if (mayStore && turn.save && named) {
                    store(true, savedSaid);
                } else if (mayStore && turn.save) {
                    closing = ChatTexts::kNamingHint;
                }
                break;
            }
            if (tryOut) {
                const bool ofStored = !stored || kind == TurnStore::rename;
                playOrPreview(ofStored, &turn);
                if (playable)
                    readWarnings();
                if (ofStored) {
                    triedOut = true;
                    TryOut held{config_, {}, showNow()};
                    if (turn.bindings && turn.bindings->bound(turn.base.id))
                        if (auto binding = turn.bindings->sceneBinding(turn.base.id))
                            held.bindings[config_.id] = *binding;
                    tryOut_ = std::move(held);
                }
            }
        }
    } else if (turn.saveWords && !turn.newScene && !turn.rename && !elsewhere) {
        // "save it" answered in words only: the look tried out is stored as "Save as Scene"
        // stores it, or the reply says why not.
        const SceneConfig program = turn.tryOut && turn.tryOut->program.id == config_.id ? turn.tryOut->program : config_;
        if (!hasValues(program)) {
            closing = ChatTexts::kNothingToSave;
        } else if (!ChatTexts::isNamed(program.name)) {
            closing = ChatTexts::kNameFirst;
        } else {
            config_ = program;
            config_.updatedAt = state ? state->now() : ReferenceDate::now();
            config_.isBuiltIn = false;
            configTouched_ = true;
            if (turn.tryOut && turn.bindings)
                for (const auto& [id, binding] : turn.tryOut->bindings)
                    turn.bindings->saveSceneBinding(binding);
            if (!turn.linked && !editsOwnedProgram())
                newSceneIfRenamed();
            if (!store(true, [&]() -> std::optional<std::string> { return ChatTexts::savedText(config_.name); }))
                tryOut_ = TryOut{config_, turn.tryOut ? turn.tryOut->bindings : std::map<std::string, SceneBinding>{}, showNow()};
        }
    } else if (turn.applied == 0) {
        chatVMLog().info("[SceneChatVM] No actions applied (text-only response)");
    } else {
        chatVMLog().info(QStringLiteral("[SceneChatVM] %1 non-scene actions applied (no scene save needed)").arg(turn.applied));
    }
    // Asked to save, or told it was saved, and nothing was: the reply says so.
    if (!stored && !closing
        && (turn.saveWords || ChatTexts::asksToKeep(turn.userText) || ChatTexts::claimsStored(response.text)))
        closing = ChatTexts::notSavedText(turn.storedAs, changedHere);
    // What the reply's badge names: the scene it stored into.
    const std::optional<std::string> storedInto =
        stored && ChatTexts::isNamed(config_.name) ? std::optional<std::string>(config_.name) : std::nullopt;
    if (editorCame && stored && config_.id == standing.id && editorShows) {
        config_ = *editorShows;  // the look stays tried out, held aside
    } else if (elsewhere || (editorCame && !(stored && config_.id == standing.id))) {
        // The conversation stays on what is open; a look only tried out is kept aside for a
        // "save it", never as the base of the next store.
        config_ = standing;
        if (!triedOut)
            tryOut_.reset();
    }

    SceneChatMessage reply(SceneChatMessage::Role::assistant, response.text);
    reply.appliedActions = ChatTexts::condenseActionDescriptions(response.actionDescriptions);
    reply.warnings = withoutRepeats(turn.warnings);
    reply.playbackWarnings = playbackWarnings;
    if (response.fixtureOptions) {
        reply.fixtureOptions = response.fixtureOptions->options;
        reply.fixtureOptionsQuestion = response.fixtureOptions->question;
        chatVMLog().info(QStringLiteral("[SceneChatVM] Showing %1 fixture options").arg(response.fixtureOptions->options.size()));
    }
    reply.sceneName = storedInto;
    const auto applierWarnings = reply.warnings;
    placeReply(turn, std::move(reply));
    // Whatever was stored over gets its Undo, also without a closing text of its own.
    if (!closing && !storedOver_.empty())
        closing = ChatTexts::changedText(storedInto.value_or(config_.name));
    if (closing)
        appendClosing(*closing);
    if (!keptOurs.empty())
        appendAssistant(ChatTexts::keptEditsText(keptOurs));

    TurnLogInput log;
    log.response = &response;
    log.userMessage = turn.userText;
    log.sceneMutated = turn.sceneModified;
    log.actionsApplied = turn.applied;
    log.applierWarnings = applierWarnings;
    log.playbackWarnings = playbackWarnings;
    log.sceneConfigBefore = turn.sceneConfigBefore;
    log.latencyMs = latency;
    autoLogTurn(log);
}

// ---------------------------------------------------------------------------------------
// Follow-ups

void SceneChatViewModel::retry(const QUuid& messageId) {
    const auto found = std::find_if(messages_.begin(), messages_.end(),
                                    [&](const SceneChatMessage& m) { return m.id == messageId; });
    if (found == messages_.end() || !found->failedUserMessage)
        return;
    const std::string text = *found->failedUserMessage;
    auto start = found;
    if (found != messages_.begin() && std::prev(found)->role == SceneChatMessage::Role::user)
        start = std::prev(found);
    messages_.erase(start, std::next(found));
    inputText_ = text;
    Q_EMIT changed();
    send();
}

void SceneChatViewModel::selectFixtureOption(const FixtureOption& option, const QUuid& messageId) {
    const auto found = std::find_if(messages_.begin(), messages_.end(),
                                    [&](const SceneChatMessage& m) { return m.id == messageId; });
    if (found != messages_.end())
        found->fixtureOptionsResolved = true;
    inputText_ = ChatTexts::fixtureChoiceAnswer(option);
    Q_EMIT changed();
    send();
}

void SceneChatViewModel::saveAsScene() {
    if (programShow_ != showNow()) {
        appendAssistant(ChatTexts::otherShowText(config_.name));
    } else if (!hasSceneContent()) {
        appendAssistant(ChatTexts::kNothingToSave);
    } else if (!ChatTexts::isNamed(config_.name)) {
        appendAssistant(ChatTexts::kNameFirst);
    } else {
        config_.updatedAt = appState_ ? appState_->now() : ReferenceDate::now();
        config_.isBuiltIn = false;
        configTouched_ = true;
        // Stored with the bindings of the look tried out; a new scene starts from the kept one's.
        Turn save;
        save.base = config_;
        if (appState_)
            if (auto app = appState_->assistantContext().lock()) {
                save.bindings = std::make_shared<TurnBindingContext>(std::move(app), false);
                if (tryOut_ && tryOut_->program.id == config_.id)
                    for (const auto& [id, binding] : tryOut_->bindings)
                        save.bindings->saveSceneBinding(binding);
            }
        if (!editsOwnedProgram())
            newSceneIfRenamed();
        if (auto refused = storeConfig(&save))
            appendAssistant(ChatTexts::notStoredText(config_.name, *refused));
        else
            appendClosing(ChatTexts::savedText(config_.name));
    }
    Q_EMIT changed();
}

void SceneChatViewModel::loadConfig(const SceneConfig& config) {
    // A running turn goes on: it is applied to the scene it was sent on, and the conversation
    // stays on this one.
    const bool same = config.id == config_.id && programShow_ == showNow();
    config_ = config;
    configTouched_ = true;
    programShow_ = showNow();
    if (!same) {
        tryOut_.reset();
        if (chatClient_)
            chatClient_->clearMessages();
        appendAssistant(ChatTexts::loadedGreeting(config));
    }
    Q_EMIT changed();
}

// ---------------------------------------------------------------------------------------
// JSON views

Json SceneChatViewModel::messagesJSON() const {
    Json result = Json::array();
    for (const auto& message : messages_) {
        Json object = Json::object();
        object["role"] = roleName(message.role);
        object["content"] = message.content;
        if (!message.appliedActions.empty())
            object["appliedActions"] = message.appliedActions;
        if (message.sceneName)
            object["sceneName"] = *message.sceneName;
        if (message.fixtureOptions) {
            Json options = Json::array();
            for (const auto& option : *message.fixtureOptions)
                options.push_back(Json{{"id", option.id}, {"label", option.label}, {"profileId", option.profileId}});
            object["fixtureOptions"] = std::move(options);
        }
        if (message.fixtureOptionsResolved)
            object["fixtureOptionsResolved"] = true;
        result.push_back(std::move(object));
    }
    return result;
}

Json SceneChatViewModel::showFixturesJSON() const {
    Json result = Json::array();
    const AppState* state = appState_.data();
    if (!state)
        return result;
    for (const auto& fixture : state->fixtures())
        result.push_back(Json{{"id", fixture->id()},
                              {"name", fixture->name()},
                              {"profileId", fixture->profileId()},
                              {"dmxAddress", fixture->dmxAddress()},
                              {"modeId", fixture->selectedModeId().value_or("")}});
    return result;
}

Json SceneChatViewModel::liveChannelValuesJSON() const {
    Json result = Json::object();
    AppState* state = appState_.data();
    if (!state)
        return result;
    const auto& engine = state->dmxStateManager().dmxEngine();
    // Each fixture reads its own universe, over the channels of its selected mode.
    std::map<std::int64_t, DMXFrame> frames;
    for (const auto& fixture : state->fixtures()) {
        const auto profile = state->fixtureManager().effectiveProfile(*fixture);
        if (!profile)
            continue;
        const std::int64_t count = profile->channelCount;
        const std::int64_t address = fixture->dmxAddress();
        if (count < 1 || address + count - 1 > 512)
            continue;
        const std::int64_t universe = fixture->universeIndex();
        auto frame = frames.find(universe);
        if (frame == frames.end())
            frame = frames.emplace(universe, engine.currentFrame(int(universe))).first;
        Json values = Json::array();
        for (std::int64_t channel = address; channel < address + count; ++channel)
            values.push_back(int(frame->second.channel(int(channel))));
        result[fixture->id()] = std::move(values);
    }
    return result;
}

Json SceneChatViewModel::fixturePositionsJSON() const {
    Json result = Json::object();
    AppState* state = appState_.data();
    if (!state)
        return result;
    for (const auto& [id, position] : state->stage().layoutCoordinator().activeLayout().fixturePositions) {
        Json object{{"x", position.x}, {"y", position.y}, {"height", position.height}, {"isOverhead", position.isOverhead}};
        if (position.rotation != 0)
            object["rotation"] = position.rotation;
        if (position.tilt != 0)
            object["tilt"] = position.tilt;
        result[id] = std::move(object);
    }
    return result;
}

Json SceneChatViewModel::configJSONObject() const {
    try {
        return Json::parse(SceneConfigJson::encode(config_, DateForm::referenceSeconds).dump());
    } catch (const std::exception&) {
        return Json::object();
    }
}

// ---------------------------------------------------------------------------------------
// Turn log

SceneChatViewModel::TurnPayload SceneChatViewModel::buildTurnPayload(const SceneChatResponse* response,
                                                                      const std::string& userMessage,
                                                                      const Json& sceneConfigBefore) const {
    Json records = Json::array();
    Json usage = Json::object();
    if (response) {
        try {
            records = Json::parse(Json(response->toolCallRecords).dump());
        } catch (const std::exception&) {
            records = Json::array();
        }
        usage = Json{{"promptTokens", response->promptTokens},
                     {"completionTokens", response->completionTokens},
                     {"totalTokens", response->totalTokens}};
    }
    Json object = Json::object();
    object["userMessage"] = userMessage;
    object["visibleMessages"] = messagesJSON();
    object["toolCallRecords"] = std::move(records);
    object["sceneConfigBefore"] = sceneConfigBefore;
    object["sceneConfigAfter"] = configJSONObject();
    object["showFixtures"] = showFixturesJSON();
    object["usage"] = std::move(usage);
    object["rawOpenAIMessages"] = chatClient_ ? Json(chatClient_->messages()) : Json::array();
    auto payload = ChatTurnRules::payload(object);
    return {std::move(payload.json), payload.bytes, payload.truncated};
}

void SceneChatViewModel::autoLogTurn(const TurnLogInput& input) {
    auto& logger = ChatTurnLogger::shared();
    if (!logger.isEnabled())
        return;
    const auto user = AuthClient::shared()->currentUser();
    if (!user)
        return;
    AppState* state = appState_.data();
    const auto* show = state ? &state->showManager().currentShow() : nullptr;
    if (!show || !*show || (*show)->id.empty())
        return;

    const SceneChatResponse* response = input.response;
    const std::vector<ChatToolCallRecord> noRecords;
    const auto& records = response ? response->toolCallRecords : noRecords;
    const std::string exitReason = input.exitReason ? *input.exitReason : response ? response->exitReason : "error";
    const std::string outcome = ChatTurnRules::outcome(input.outcome, response, exitReason, input.actionsApplied);

    ChatTurnRecord record;
    record.timestamp = Timestamp::now();
    auto payload = buildTurnPayload(response, input.userMessage, input.sceneConfigBefore);
    record.turnId = newUUIDString();
    record.sessionId = sessionId_;
    record.ttlAt = record.timestamp;
    record.ttlAt.seconds += ChatTurnRules::kTimeToLiveSeconds;
    record.source = "auto";
    record.userId = user->uid;
    record.showId = (*show)->id;
    record.showName = *show ? (*show)->name : "Unknown Show";
    const QString version = QCoreApplication::applicationVersion();
    record.appVersion = version.isEmpty() ? "?" : version.toStdString();
    record.promptVersion = PromptTemplateLoader::currentTemplate().version;
    record.model = chatClient_ ? chatClient_->model() : "unknown";
    record.userMessagePreview = leadingCharacters(input.userMessage, ChatTurnRules::kPreviewCharacters);
    record.userMessageLength = graphemeCount(QString::fromStdString(input.userMessage));
    record.assistantTextPreview = response ? leadingCharacters(response->text, ChatTurnRules::kPreviewCharacters) : "";
    record.outcome = outcome;
    record.failureKind = input.failureKind;
    record.iterationCount = response ? response->iterationCount : 0;
    record.exitReason = exitReason;
    record.latencyMs = input.latencyMs;
    record.toolCallCount = std::int64_t(records.size());
    record.actionsApplied = input.actionsApplied;
    record.actionFailures = ChatTurnRules::actionFailures(records);
    record.parseFailureCount = ChatTurnRules::parseFailureCount(records);
    record.applierWarningCount = std::int64_t(input.applierWarnings.size());
    record.playbackWarningCount = std::int64_t(input.playbackWarnings.size());
    record.unresolvedChannelCount = ChatTurnRules::unresolvedChannelCount(records);
    record.suspectedHallucinatedConfirmation =
        ChatTurnRules::suspectedHallucinatedConfirmation(outcome, response, input.actionsApplied);
    record.sceneMutated = input.sceneMutated;
    record.actionTypes = ChatTurnRules::actionTypes(records);
    record.promptTokens = response ? response->promptTokens : 0;
    record.completionTokens = response ? response->completionTokens : 0;
    record.totalTokens = response ? response->totalTokens : 0;
    record.fixtureCount = std::int64_t(state->fixtures().size());
    record.stepCount = std::int64_t(config_.steps.size());
    record.fixtureSlotCount = std::int64_t(config_.fixtures.size());
    record.status = "new";
    record.payloadJSON = std::move(payload.json);
    record.payloadBytes = payload.bytes;
    record.payloadTruncated = payload.truncated;

    QPointer<SceneChatViewModel> self(this);
    logger.logTurn(std::move(record), [self](const std::string& turnId) {
        if (!self)
            return;
        self->lastAutoLoggedTurnId_ = turnId;
        Q_EMIT self->changed();
    });
}

}  // namespace velumbra
