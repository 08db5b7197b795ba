#pragma once
// Where the main window gets the views of other subsystems: each registers a factory for the
// drawer section, second-level content, sheet, overlay or region it fills, so the window names
// none of them. A region without a factory stays empty. Views register at load time with
// VELUMBRA_REGISTER_VIEWS; tests build a registry of their own.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace velumbra {

class AppState;
class AuthManager;
class FixtureProfile;
class SceneChatViewModel;
enum class SidebarSection;

// The second-level contents that have a view of their own.
enum class LevelTwoKind { sceneEditor, semanticTestDetail, elementInspector };
// Sheets the application state's flags ask for.
enum class SheetKind { fixturePatch, showList, renameShow, invite, settings };
// The window title of each sheet ("Manage Fixtures", "My Shows", ...): the one place it is named,
// so no sheet's title bar falls back to the program's name.
const char* sheetTitle(SheetKind kind);
// Overlays over the whole drawer.
enum class OverlayKind { keyboardShortcuts, commandPalette };
// The settings window's slots that other subsystems fill (an empty slot shows nothing).
enum class SettingsSectionKind { account, logging, chatDiagnostics, errorReporting };

struct LevelTwoArguments {
    // The scene editor's program id (none: a new program) or the semantic test's profile id.
    std::optional<std::string> payload;
    // The window's assistant conversation (null when there is none).
    std::shared_ptr<SceneChatViewModel> chatViewModel;
};

struct ChatPanelActions {
    std::function<void()> onNewChat;
    std::function<void()> onClose;
};

// Every factory makes a new widget for `parent`; the window deletes it when the region closes.
using SectionViewFactory = std::function<QWidget*(AppState& state, QWidget* parent)>;
using LevelTwoViewFactory = std::function<QWidget*(AppState& state, const LevelTwoArguments& arguments, QWidget* parent)>;
// Sheets and overlays get a `close` that clears their flag.
using PresentedViewFactory = std::function<QWidget*(AppState& state, std::function<void()> close, QWidget* parent)>;
using ChatPanelFactory = std::function<QWidget*(AppState& state, std::shared_ptr<SceneChatViewModel> viewModel,
                                                ChatPanelActions actions, QWidget* parent)>;
// The fixture inspector's content for the selected fixtures; it follows the selection itself.
using InspectorViewFactory = SectionViewFactory;
using StageAreaFactory = SectionViewFactory;
// One section of the fixture inspector for a single selected fixture.
using FixtureSectionFactory = std::function<QWidget*(AppState& state, const std::string& fixtureId, QWidget* parent)>;
// A settings slot's view, or the rail's account button, for the application's auth manager.
using AccountViewFactory = std::function<QWidget*(AppState& state, std::shared_ptr<AuthManager> auth, QWidget* parent)>;
using SettingsSectionFactory = AccountViewFactory;
// Opens the manual sheet of a profile (window-modal over `parent`, closing itself) and returns it.
using ManualViewerFactory = std::function<QWidget*(const FixtureProfile& profile, QWidget* parent)>;

class ViewFactories {
public:
    // The process-wide registry the views fill at load time.
    static ViewFactories& shared();

    void registerSection(SidebarSection section, SectionViewFactory factory);
    void registerLevelTwo(LevelTwoKind kind, LevelTwoViewFactory factory);
    void registerSheet(SheetKind kind, PresentedViewFactory factory);
    void registerOverlay(OverlayKind kind, PresentedViewFactory factory);
    void registerChatPanel(ChatPanelFactory factory) { chatPanel_ = std::move(factory); }
    void registerFixtureInspector(InspectorViewFactory factory) { fixtureInspector_ = std::move(factory); }
    void registerStageArea(StageAreaFactory factory) { stageArea_ = std::move(factory); }
    // Sections the interim fixture inspector shows below its colour wheel, in registration order.
    void registerFixtureSection(FixtureSectionFactory factory) { fixtureSections_.push_back(std::move(factory)); }
    void registerManualViewer(ManualViewerFactory factory) { manualViewer_ = std::move(factory); }
    void registerSettingsSection(SettingsSectionKind kind, SettingsSectionFactory factory);
    void registerAccountButton(AccountViewFactory factory) { accountButton_ = std::move(factory); }

    // Null when nothing registered.
    const SectionViewFactory* section(SidebarSection section) const;
    const LevelTwoViewFactory* levelTwo(LevelTwoKind kind) const;
    const PresentedViewFactory* sheet(SheetKind kind) const;
    const PresentedViewFactory* overlay(OverlayKind kind) const;
    const ChatPanelFactory* chatPanel() const { return chatPanel_ ? &chatPanel_ : nullptr; }
    const InspectorViewFactory* fixtureInspector() const { return fixtureInspector_ ? &fixtureInspector_ : nullptr; }
    const StageAreaFactory* stageArea() const { return stageArea_ ? &stageArea_ : nullptr; }
    const std::vector<FixtureSectionFactory>& fixtureSections() const { return fixtureSections_; }
    const ManualViewerFactory* manualViewer() const { return manualViewer_ ? &manualViewer_ : nullptr; }
    const SettingsSectionFactory* settingsSection(SettingsSectionKind kind) const;
    const AccountViewFactory* accountButton() const { return accountButton_ ? &accountButton_ : nullptr; }

private:
    std::map<int, SectionViewFactory> sections_;
    std::map<LevelTwoKind, LevelTwoViewFactory> levelTwo_;
    std::map<SheetKind, PresentedViewFactory> sheets_;
    std::map<OverlayKind, PresentedViewFactory> overlays_;
    ChatPanelFactory chatPanel_;
    InspectorViewFactory fixtureInspector_;
    StageAreaFactory stageArea_;
    std::vector<FixtureSectionFactory> fixtureSections_;
    ManualViewerFactory manualViewer_;
    std::map<SettingsSectionKind, SettingsSectionFactory> settingsSections_;
    AccountViewFactory accountButton_;
};

// Runs `registration` with the shared registry when the library loads.
struct ViewRegistration {
    explicit ViewRegistration(const std::function<void(ViewFactories&)>& registration) {
        registration(ViewFactories::shared());
    }
};

}  // namespace velumbra

#define VELUMBRA_VIEW_CONCAT_INNER(a, b) a##b
#define VELUMBRA_VIEW_CONCAT(a, b) VELUMBRA_VIEW_CONCAT_INNER(a, b)
// At namespace scope in a view's .cpp: VELUMBRA_REGISTER_VIEWS([](velumbra::ViewFactories& f) { ... });
// The counter keeps the names apart when several views share one unity batch.
#define VELUMBRA_REGISTER_VIEWS(...)                                                                          \
    namespace {                                                                                               \
    const ::velumbra::ViewRegistration VELUMBRA_VIEW_CONCAT(velumbraViewRegistration_, __COUNTER__){__VA_ARGS__}; \
    }
