#pragma once
// One assistant conversation, shared by the chat panel, the scene-program editor, the bridge and
// the headless run: the visible messages, the running turn, the program the conversation works
// on, the chat client and the applier of the assistant's edit actions. Main thread only.
//
// A turn sends the operator's text through the chat client's tool loop; every edit action comes
// back and is applied to a working copy of the program (and to the show); the reply then stores,
// plays or previews the program, and the turn is logged. A bound conversation (opened on a
// program the editor edits) stores every change at once; a standalone one plays changes live and
// stores the program only when asked to and named.

#include "assistant/chat/scene_chat_types.h"
#include "platform/json_coding.h"
#include "show/programs/model/scene_config.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

class AppState;
class SceneChatActionApplier;
class SceneChatClient;
class TurnBindingContext;
struct SceneEditAction;
struct ActionResult;

class SceneChatViewModel : public QObject, public std::enable_shared_from_this<SceneChatViewModel> {
    Q_OBJECT
public:
    static constexpr const char* kModel = "gpt-4.1";

    // A conversation over the state: on `config` (bound), or standalone on the default program.
    SceneChatViewModel(AppState& state, std::optional<SceneConfig> config, QObject* parent = nullptr);
    // A conversation without a state (it cannot reach the endpoint): `configId` names the
    // program it is bound to, none for standalone.
    explicit SceneChatViewModel(std::optional<std::string> configId = std::nullopt, QObject* parent = nullptr);
    ~SceneChatViewModel() override;

    // The program the conversation was opened on; none for standalone.
    const std::optional<std::string>& configId() const { return configId_; }

    // --- Published state (changed() follows every change) ---
    const std::vector<SceneChatMessage>& messages() const { return messages_; }
    bool isProcessing() const { return isProcessing_; }
    const std::string& inputText() const { return inputText_; }
    void setInputText(std::string text);
    const std::optional<std::string>& statusText() const { return statusText_; }
    const SceneConfig& config() const { return config_; }
    // Writes the program in place (the bridge's name, loop and hold edits): nothing is stored
    // and onConfigChanged is not told; the program travels on when the conversation passes it.
    void setConfig(SceneConfig config);
    bool isStandalone() const { return isStandalone_; }
    // Whether a turn stores every change of the program at once: while the editor is linked
    // (onConfigChanged set), whatever opened first. Once the editor has gone, the program is
    // stored only when asked, as in a conversation started on its own.
    bool editsOwnedProgram() const { return static_cast<bool>(onConfigChanged); }
    const std::vector<std::string>& pendingPlaybackWarnings() const { return pendingPlaybackWarnings_; }
    const std::string& sessionId() const { return sessionId_; }
    const std::optional<std::string>& lastAutoLoggedTurnId() const { return lastAutoLoggedTurnId_; }
    SceneChatClient* chatClient() const { return chatClient_.get(); }
    AppState* appState() const;
    // Some step has slot values.
    bool hasSceneContent() const;

    // The program the editor may adopt: the bound or loaded one, or one a turn changed; none
    // while a standalone conversation still holds its untouched default program.
    std::optional<SceneConfig> workingConfig() const;

    // Set by the program's owner (the editor): told the program whenever the conversation
    // stores it.
    std::function<void(const SceneConfig&)> onConfigChanged;

    // --- The running turn (the holder and the state cancel it) ---
    bool hasActiveTask() const { return static_cast<bool>(cancelActiveTask_); }
    // Installs the running request's cancellation (an empty one clears it).
    void setActiveTask(std::function<void()> cancel) { cancelActiveTask_ = std::move(cancel); }
    // Cancels the running request, if any, and forgets it.
    void cancelActiveTask();

    // --- Operations ---
    void send();
    void retry(const QUuid& messageId);
    void selectFixtureOption(const FixtureOption& option, const QUuid& messageId);
    void saveAsScene();
    // Puts back what the turn of the closing line `messageId` stored over: each scene's exact
    // previous version and binding. The versions are kept with the conversation, so Undo works
    // after the editor closed or the window moved on; each is offered once. Unsaved edits of a
    // scene it puts back are asked about first ("Discard Changes?"); a version of another show
    // than the open one is refused and stays offered.
    void undo(const QUuid& messageId);
    // The editor's program enters the conversation; a different program stops the running
    // turn (its edits were of the other program), clears the client's history and is greeted.
    void loadConfig(const SceneConfig& config);
    void finishTurn();

    // --- JSON views ---
    Json messagesJSON() const;
    Json showFixturesJSON() const;
    Json liveChannelValuesJSON() const;
    Json fixturePositionsJSON() const;
    Json configJSONObject() const;

    // --- Turn log ---
    struct TurnLogInput {
        const SceneChatResponse* response = nullptr;
        std::string userMessage;
        std::optional<std::string> outcome;
        std::optional<std::string> exitReason;
        std::optional<std::string> failureKind;
        bool sceneMutated = false;
        std::int64_t actionsApplied = 0;
        std::vector<std::string> applierWarnings;
        std::vector<std::string> playbackWarnings;
        Json sceneConfigBefore = Json::object();
        std::int64_t latencyMs = 0;
    };
    void autoLogTurn(const TurnLogInput& input);
    struct TurnPayload {
        std::string json;
        std::int64_t bytes = 0;
        bool truncated = false;
    };
    TurnPayload buildTurnPayload(const SceneChatResponse* response, const std::string& userMessage,
                                 const Json& sceneConfigBefore) const;

    // --- Feedback ---
    // A report reached storage with its URL; only its metadata document was written; or nothing
    // (no show, no user, the metadata write or the report's encoding failed).
    enum class FeedbackResult { submitted, metadataOnly, notSubmitted };
    // Files the conversation as feedback: the metadata document under "chatFeedback", then the
    // report in blob storage. `done` runs once on the main thread.
    void submitFeedback(const std::string& comment, std::function<void(FeedbackResult)> done);
    // The conversation's log with `feedback`, pretty and key-sorted, for the clipboard.
    std::string exportFeedbackJSON(const std::string& feedback) const;

Q_SIGNALS:
    void changed();

private:
    struct Turn;
    // What a turn that changed the program does to the scene stored under its id: changes it,
    // renames it (keeping its own steps where the editor was not linked), or leaves it and
    // becomes a new scene.
    enum class TurnStore { edit, rename, newScene };
    static TurnStore turnStore(const Turn& turn);

    void startTurn(const std::string& userText);
    void undoNow(const QUuid& messageId);
    ActionResult handleAppliedAction(Turn& turn, const SceneEditAction& action);
    void handleOutcome(const std::shared_ptr<Turn>& turn, SceneChatOutcome outcome);
    void applyReply(Turn& turn, const SceneChatResponse& response);
    void endTurnWithError(Turn& turn, const std::string& text, SceneChatFailureKind kind,
                          const std::string& description);
    void placeReply(const Turn& turn, SceneChatMessage reply);
    // Stores the program with the bindings of `turn` (none: the bindings stay); an editor linked
    // now is told unless `tellEditor` is false. What it stores over is kept for Undo. A new
    // scene never takes another scene's name (it gets a free one). Returns the store's refusal
    // (no show is open), when nothing was stored; a failure that comes later is said in the chat.
    std::optional<std::string> storeConfig(const Turn* turn = nullptr, bool tellEditor = true);
    std::optional<std::string> storeProgram(const SceneConfig& program, bool tellEditor, const Turn* turn = nullptr);
    // Writes a scene (and a binding) to the show's store; see storeConfig for the result.
    std::optional<std::string> writeScene(const SceneConfig& program, const std::optional<SceneBinding>& binding);
    // `name`, or a free one when another scene in the catalogue has it ("Sunset" gives "Sunset Copy",
    // then "Sunset Copy 2"), for the program that will be stored as a new scene.
    std::string freeSceneName(const std::string& name, const std::string& id) const;
    // The turn's bindings of the program it worked on, laid over the binding `baseId` has,
    // aimed at `targetId`; none when the turn bound nothing and `baseId` has none.
    std::optional<SceneBinding> bindingFor(const Turn* turn, const std::string& baseId, const std::string& targetId) const;
    // The closing line of a turn or a save, with Undo when something was stored over.
    void appendClosing(std::string text);
    // This conversation stored over the scene before, and `look` is one of its earlier versions.
    bool restoresEarlier(const SceneConfig& look) const;
    // The name the program's id is stored under (in the catalogue, or by this conversation).
    std::optional<std::string> storedName() const;
    // The program takes a new id: stored, it is a new scene and the one stored before stays.
    // Its binding is the kept scene's with the turn's slots over it, written when it is stored.
    void becomeNewScene();
    // Before a store of the conversation's own program: one stored earlier under another
    // name keeps its id, and this program becomes a new scene.
    void newSceneIfRenamed();
    void previewInEditor();
    // Plays or previews the program; a `tryOut` of a stored scene plays under its own id, on
    // the fixtures the turn bound.
    void playOrPreview(bool tryOut = false, const Turn* turn = nullptr);
    void appendAssistant(std::string text);
    std::int64_t latencyOf(const Turn& turn) const;
    // The id of the show open now; empty when none is.
    std::string showNow() const;
    // The show changed: what the conversation holds of the old one stays there (a standalone
    // conversation starts afresh; a linked one waits for the editor's next program).
    void followShow();

    std::vector<SceneChatMessage> messages_;
    bool isProcessing_ = false;
    std::string inputText_;
    std::optional<std::string> statusText_;
    SceneConfig config_;
    bool isStandalone_ = true;
    bool configTouched_ = false;
    std::vector<std::string> pendingPlaybackWarnings_;
    std::function<void()> cancelActiveTask_;
    std::unique_ptr<SceneChatClient> chatClient_;
    QPointer<AppState> appState_;
    std::unique_ptr<SceneChatActionApplier> actionApplier_;
    std::string sessionId_;
    std::optional<std::string> lastAutoLoggedTurnId_;
    std::optional<std::string> configId_;
    // The show the conversation's program belongs to: the one open when it was opened or loaded.
    std::string programShow_;
    // The names this conversation stored programs under, by id (the catalogue may not hold
    // them yet).
    std::map<std::string, std::string> storedNames_;
    // The id try-outs of a stored scene play under.
    std::string tryOutId_;
    // The last look played and not stored, with the bindings its turns made: the base of a
    // "save it", and the start of the next turn while the conversation still holds it.
    struct TryOut {
        SceneConfig program;
        std::map<std::string, SceneBinding> bindings;  // by program id
        std::string showId;
    };
    std::optional<TryOut> tryOut_;
    // A stored scene's version from before a store of this conversation.
    struct KeptVersion {
        std::string id;
        SceneConfig program;
        std::optional<SceneBinding> binding;
        std::string showId;
    };
    // Stored over since the last closing line, and each closing line's, by its message.
    std::vector<KeptVersion> storedOver_;
    std::map<QUuid, std::vector<KeptVersion>> undo_;
    // Every version this conversation stored over, by scene id.
    std::map<std::string, std::vector<SceneConfig>> earlier_;
    // Orders turns: only the newest one ends the processing state.
    std::uint64_t turnGeneration_ = 0;
};

using SceneChatViewModelPtr = std::shared_ptr<SceneChatViewModel>;
// Makes a conversation for the state, on the program with that id (none: a fresh program).
using SceneChatViewModelFactory =
    std::function<SceneChatViewModelPtr(AppState& state, const std::optional<std::string>& configId)>;

}  // namespace velumbra
