/*
 * Builds the command palette's entries as plain records: an id, display text, search keywords and
 * a closure to run. One builder yields commands with fixed ids, a second walks the scenes, cue
 * lists, fixtures, groups, layouts and shows, and a third joins both results and picks a short
 * starting list by id. Titles, subtitles and enabled states are worked out when a list is built,
 * so a change in the application shows only after building again. Closures that act on the
 * application keep a raw AppState pointer, so that object must outlive them. Show and account
 * actions go through a shared services object, which the closures keep alive themselves.
 */
#include "app/command_catalogue.h"

#include "ui/view_factories.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "platform/app_notifications.h"
#include "show/programs/model/scene_config.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/scenes/cue_list_coordinator.h"
#include "stage/layout/layout_coordinator.h"
#include "stage/visualization/ui/stage_visualization_view.h"
#include "state/app_state.h"
#include "state/app_state_stage.h"
#include "state/fixture_clipboard_manager.h"
#include "state/scene_config_sync_service.h"

#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <fmt/format.h>

#include <utility>

#include <map>

namespace velumbra {

namespace {

// Returns a reference to the one static pointer, so setShared can replace what it points to while
// shared hands out copies. It starts with a default instance on first use, so there is something
// to return before setShared has been called.
std::shared_ptr<CommandPaletteServices>& sharedPaletteServices() {
    static std::shared_ptr<CommandPaletteServices> services = std::make_shared<CommandPaletteServices>();
    return services;
}

QString catalogueText(const std::string& text) { return QString::fromStdString(text); }

// Fills in only the fields common to the catalogue's commands. Subtitle, shortcut hint, enabled
// state and confirmation text keep the defaults of PaletteCommand until the builder sets them on
// the result.
PaletteCommand makeCatalogueCommand(const std::string& id, QString title, QString icon, PaletteCategory category,
                           std::vector<QString> keywords, std::function<void()> action) {
    PaletteCommand command;
    command.id = id;
    command.title = std::move(title);
    command.systemImage = std::move(icon);
    command.category = category;
    command.keywords = std::move(keywords);
    command.action = std::move(action);
    return command;
}

// Lets keyword lists be written as plain literals, read as UTF-8. Callers with a keyword known
// only at run time, such as a camera name or a DMX address, build the vector of QString directly
// instead.
std::vector<QString> catalogueWords(std::initializer_list<const char*> list) {
    std::vector<QString> out;
    for (const char* word : list)
        out.push_back(QString::fromUtf8(word));
    return out;
}

// Runs `change`; unless a remote live state was being applied when it started, the lighting
// look is pushed to the cloud on a later turn.
// A look command acts on the stage once a relaunch's look is back, as every hand write does.
void catalogueWithCloudPush(AppState& state, std::function<void()> change) {
    AppState* s = &state;
    state.whenStageIsBack([s, change = std::move(change)] {
        // The flag is read inside the deferred callback and before the change runs, so it
        // describes the moment of acting rather than the moment of picking, and nothing the change
        // does can alter the answer. When it is true, the push is skipped so that a state arriving
        // from the cloud is not sent straight back.
        const bool applyingRemote = s->stateRestorationCoordinator().isApplyingRemoteState();
        change();
        if (applyingRemote)
            return;
        // A zero timer runs once control returns to the event loop, so the change and its callers
        // finish first. AppState is the timer's context object, which drops the callback if it is
        // destroyed in the meantime, and the guarded pointer checks the same thing again before
        // use.
        QPointer<AppState> guard(s);
        QTimer::singleShot(0, s, [guard] {
            if (guard)
                guard->lightingCoordinator().pushCurrentStateToCloud();
        });
    }, AppState::StageAct::laysOver);
}

// Announces the wanted mode through the notification hub instead of calling a view, so the caller
// needs no AppState and no pointer to the stage view. The mode travels inside a QVariant, and a
// receiver has to unpack it as StageViewMode.
void catalogueRequestViewMode(StageViewMode mode) {
    AppNotifications::shared().post(AppNotifications::stageViewModeRequested, QVariant::fromValue(mode));
}

// Shared by the save and reload commands so that both refresh the same set of data. Layouts belong
// to the stage's coordinator, which is why they are loaded by a separate route.
void catalogueRefreshAll(AppState& state) {
    state.refreshFixtures();
    state.refreshScenes();
    state.refreshGroups();
    state.refreshCueLists();
    state.stage().layoutCoordinator().loadLayouts();
}

// The current show when it has an identifier.
std::optional<CurrentShow> catalogueCurrentShow(AppState& state) {
    const auto& show = state.showManager().currentShow();
    // A show without an id counts as no show, because callers use the id to delete a show or to
    // compare it with the listed ones. Callers can therefore read the id of a returned value
    // without checking for empty text.
    if (!show || show->id.empty())
        return std::nullopt;
    return show;
}

// One row per colour command. The row supplies the title ending, a search keyword, the complete
// command id and the colour that is sent, so adding a row is enough to add a command.
struct CatalogueColour {
    const char* name;
    const char* id;
    std::uint8_t r, g, b;
};

constexpr CatalogueColour kCatalogueColours[] = {
    {"Red", "lighting.color.red", 255, 0, 0},
    {"Green", "lighting.color.green", 0, 255, 0},
    {"Blue", "lighting.color.blue", 0, 0, 255},
    {"White", "lighting.color.white", 255, 255, 255},
    {"Warm White", "lighting.color.warm", 255, 197, 143},
    {"Amber", "lighting.color.amber", 255, 191, 0},
    {"Magenta", "lighting.color.mag", 255, 0, 255},
};

// One row per intensity command, with the label shown to the user kept apart from the number that
// is sent. The two must be changed together.
struct CatalogueLevel {
    const char* label;
    const char* id;
    // Fraction of full output from 0.0 to 1.0, not a percentage: the row labelled 75% holds 0.75.
    float level;
};

constexpr CatalogueLevel kCatalogueLevels[] = {
    {"Full (100%)", "lighting.int.100", 1.0f}, {"75%", "lighting.int.75", 0.75f}, {"50%", "lighting.int.50", 0.5f},
    {"25%", "lighting.int.25", 0.25f},         {"Off (0%)", "lighting.int.0", 0.0f},
};

}  // namespace

std::shared_ptr<CommandPaletteServices> CommandPaletteServices::shared() { return sharedPaletteServices(); }

void CommandPaletteServices::setShared(std::shared_ptr<CommandPaletteServices> services) {
    // Null means a reset to a default instance, so shared never returns null. Closures built
    // earlier hold their own pointer and go on using the previous services until the commands are
    // built again.
    sharedPaletteServices() = services ? std::move(services) : std::make_shared<CommandPaletteServices>();
}

namespace CommandCatalogue {

// Builds the commands whose ids do not depend on the user's data, in the order they are listed
// here. The state is read now for enabled flags and some texts, and again inside the closures when
// a command runs. The services pointer must not be null, since it is dereferenced while building.
std::vector<PaletteCommand> fixedCommands(AppState& state, const std::shared_ptr<CommandPaletteServices>& services) {
    std::vector<PaletteCommand> out;
    out.reserve(61);
    AppState* s = &state;
    // Appends a command and returns a reference to it, so the caller can set the optional fields
    // in place. A later append may move the vector's storage, so the reference must be used up
    // before the next call, as each block below does.
    auto add = [&](const std::string& id, const char* title, const char* icon, PaletteCategory category,
                   std::vector<QString> keywords, std::function<void()> action) -> PaletteCommand& {
        out.push_back(makeCatalogueCommand(id, QString::fromUtf8(title), QString::fromUtf8(icon), category, std::move(keywords),
                                  std::move(action)));
        return out.back();
    };

    // Navigation.
    struct CatalogueSection {
        // The section gives both the id suffix, through rawValue, and the target of the action.
        // The word gives the title ending and one of the search keywords.
        SidebarSection section;
        const char* word;
        const char* icon;
    };
    const CatalogueSection sections[] = {
        {SidebarSection::scenes, "Scenes", "theatermasks"},
        {SidebarSection::cues, "Cues", "list.number"},
        {SidebarSection::fixtures, "Fixtures", "lightbulb.2"},
        {SidebarSection::fixtureLibrary, "Library", "plus.rectangle.on.folder"},
        {SidebarSection::virtualConsole, "Controllers", "slider.horizontal.3"},
    };
    for (const CatalogueSection& section : sections) {
        // The closure needs its own copy of the value, because the table is local to this function
        // and is gone when the command runs.
        const SidebarSection which = section.section;
        auto& command = add(std::string("nav.") + rawValue(which), "", section.icon, PaletteCategory::navigation,
                            catalogueWords({"open", "show", "panel", "navigate", section.word}),
                            [s, which] { s->selectionManager().toggleSection(which); });
        // The title is joined from two parts, while the helper takes a plain literal. An empty
        // title is therefore passed first and replaced here, a pattern that the colour, intensity,
        // camera and assistant entries repeat.
        command.title = QStringLiteral("Go to ") + QString::fromUtf8(section.word);
        command.subtitle = QStringLiteral("Open panel");
    }
    {
        auto& command = add("nav.stageSettings", "Stage Settings", "slider.horizontal.3", PaletteCategory::navigation,
                            catalogueWords({"stage", "settings", "truss", "element", "grid", "floor", "sun", "ambient", "scan"}),
                            [s] {
                                // The flag is read when the command runs, so the same entry opens
                                // the panel or closes it depending on its state at that moment.
                                s->setFlag(AppState::Flag::showStageSettingsPanel,
                                           !s->flag(AppState::Flag::showStageSettingsPanel));
                            });
        command.subtitle = QStringLiteral("Dimensions, look, elements, sun");
        // The hint is only text stored with the command. Nothing in this builder binds the key, so
        // the text has to be kept in step with the real shortcut.
        command.shortcutHint = QStringLiteral("Ctrl+Shift+G");
    }

    // Scene-program playback and cue lists: each press acts once a relaunch's look is back, as
    // the console's and MIDI's do, and takes its undo state then.
    add("playback.go", "Scene: Go (next step)", "forward.fill", PaletteCategory::playback,
        catalogueWords({"next", "step", "advance", "go"}), [s] {
            s->whenStageIsBack([s] {
                // The undo state is saved before the step. Saved afterwards, it would hold the new
                // look, and undo would have nothing earlier to return to.
                s->lightingCoordinator().saveUndoState();
                s->sceneConfigPlayback().goNext();
            });
        });
    add("playback.back", "Scene: Back (previous step)", "backward.fill", PaletteCategory::playback,
        catalogueWords({"previous", "step"}), [s] {
            s->whenStageIsBack([s] {
                s->lightingCoordinator().saveUndoState();
                s->sceneConfigPlayback().goBack();
            });
        });
    // Pause and resume pass an explicit true or false instead of flipping a flag, so picking the
    // same one twice asks for the same state again. Both use the pausing kind of stage act, and
    // neither saves an undo state.
    add("playback.pause", "Scene: Pause", "pause.fill", PaletteCategory::playback, {},
        [s] { s->whenStageIsBack([s] { s->setProgramPaused(true); }, AppState::StageAct::pausesIt); });
    add("playback.resume", "Scene: Resume", "play.fill", PaletteCategory::playback, {},
        [s] { s->whenStageIsBack([s] { s->setProgramPaused(false); }, AppState::StageAct::pausesIt); });
    add("playback.stop", "Scene: Stop", "stop.fill", PaletteCategory::playback, catalogueWords({"deactivate", "end"}), [s] {
        s->whenStageIsBack([s] {
            // The program ends first and the live state is pushed on a later turn of the event
            // loop, so the push describes the stage after the stop. The guarded pointer covers
            // AppState going away between the two.
            s->sceneConfigPlayback().deactivate();
            QPointer<AppState> guard(s);
            QTimer::singleShot(0, s, [guard] {
                if (guard)
                    guard->pushLiveStateToCloud();
            });
        });
    });

    // Cue lists.
    add("cue.go", "Cue: Go", "forward.end.fill", PaletteCategory::cues, catalogueWords({"next", "advance"}), [s] {
        s->whenStageIsBack([s] {
            s->lightingCoordinator().saveUndoState();
            s->cueListCoordinator().go();
        });
    });
    add("cue.back", "Cue: Back", "backward.end.fill", PaletteCategory::cues, catalogueWords({"previous"}), [s] {
        s->whenStageIsBack([s] {
            s->lightingCoordinator().saveUndoState();
            s->cueListCoordinator().back();
        });
    });
    add("cue.restart", "Cue: Restart list", "arrow.counterclockwise", PaletteCategory::cues, catalogueWords({"reset"}), [s] {
        s->whenStageIsBack([s] {
            // Tested inside the callback, so what counts is whether a list is active when the
            // restart really happens. With none active it returns before the next step, and a
            // running scene program is left alone.
            if (!s->cueListCoordinator().activeCueListId())
                return;
            // The scene program is ended before the list is reset, so the restarted list does not
            // begin with that program still active.
            s->sceneConfigPlayback().deactivate();
            s->cueListCoordinator().reset();
        });
    });
    add("cue.stop", "Cue: Stop list", "stop.circle", PaletteCategory::cues, catalogueWords({"deactivate", "end"}), [s] {
        s->whenStageIsBack([s] {
            // Stopping the list ends the scene program as well, and this runs even when no list is
            // active, unlike the restart above.
            s->sceneConfigPlayback().deactivate();
            s->cueListCoordinator().deactivate();
        });
    });
    add("cue.new", "New Cue List", "plus.rectangle.on.rectangle", PaletteCategory::cues, catalogueWords({"create", "add", "queue"}),
        [s] {
            // The new id is a random UUID in upper case with hyphens and no braces, 36 characters
            // long. The list starts with no cues and holds its last scene at the end. It is saved
            // before the section is brought up.
            auto list = std::make_shared<CueList>(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(),
                                                  "New Cue List", std::vector<Cue>{}, false,
                                                  CueListEndBehavior::holdLastScene);
            s->saveCueList(list);
            // Opens the cues section (never closes it) so the new list is in view.
            if (s->selectionManager().activeSection() != SidebarSection::cues)
                s->selectionManager().toggleSection(SidebarSection::cues);
        });

    // Lighting.
    {
        auto& command = add("lighting.blackout", "Toggle Blackout", "moon.fill", PaletteCategory::lighting,
                            catalogueWords({"dark", "black", "kill", "lights", "master"}),
                            [s] { catalogueWithCloudPush(*s, [s] { s->dmxStateManager().toggleBlackout(); }); });
        command.shortcutHint = QStringLiteral("Ctrl+Shift+B");
        // Read while building, so the subtitle tells whether blackout was on when the list was
        // made. The action itself toggles whatever state it finds when it runs.
        if (state.dmxStateManager().dmxEngine().isBlackout())
            command.subtitle = QStringLiteral("Currently on");
    }
    for (const CatalogueColour& colour : kCatalogueColours) {
        const RGBColor value{colour.r, colour.g, colour.b};
        auto& command = add(colour.id, "", "paintpalette", PaletteCategory::lighting,
                            catalogueWords({"color", "wash", "global", "all", colour.name}), [s, value] {
                                catalogueWithCloudPush(*s, [s, value] {
                                    // Both calls belong to one change, so a single cloud push
                                    // follows the pair. For Warm White, both receive red 255,
                                    // green 197 and blue 143.
                                    s->dmxStateManager().setGlobalColor(value);
                                    s->lightingCoordinator().applyColorToAllFixtures(value);
                                });
                            });
        command.title = QStringLiteral("All Lights: ") + QString::fromUtf8(colour.name);
    }
    for (const CatalogueLevel& level : kCatalogueLevels) {
        // Copied out of the row for the closure. Picking the 25% entry, for example, ends in
        // setGlobalIntensity with 0.25, and Off sends 0.0 without touching the blackout switch.
        const float value = level.level;
        auto& command = add(level.id, "", "sun.max", PaletteCategory::lighting,
                            catalogueWords({"dimmer", "brightness", "global", "all", "level", "master"}), [s, value] {
                                catalogueWithCloudPush(*s, [s, value] { s->dmxStateManager().setGlobalIntensity(value); });
                            });
        command.title = QStringLiteral("Intensity: ") + QString::fromUtf8(level.label);
    }

    // Stage view and camera.
    add("view.3d", "Switch to 3D View", "cube", PaletteCategory::stageView, catalogueWords({"3d", "scene", "perspective"}),
        [] { catalogueRequestViewMode(StageViewMode::scene3D); })
        .shortcutHint = QStringLiteral("Ctrl+3");
    // The closure captures nothing, because the request goes out as a notification. The hint is
    // assigned straight onto the reference that the helper returns.
    add("view.2d", "Switch to 2D View", "square.grid.2x2", PaletteCategory::stageView,
        catalogueWords({"2d", "top", "plan", "topdown"}), [] { catalogueRequestViewMode(StageViewMode::topDown2D); })
        .shortcutHint = QStringLiteral("Ctrl+2");
    for (CameraPreset preset : CameraPresets::allCases) {
        // The preset's raw name serves as the id suffix, the title ending and a keyword. Renaming
        // a preset therefore changes its command id as well.
        const QString raw = catalogueText(std::string(CameraPresets::rawValue(preset)));
        auto& command = add("view.camera." + raw.toStdString(), "", "camera", PaletteCategory::stageView,
                            {QStringLiteral("view"), QStringLiteral("angle"), QStringLiteral("preset"), raw}, [s, preset] {
                                // The 3D view is requested before the preset is set, so that
                                // picking a camera angle while the flat view is showing also asks
                                // for the view the angle applies to.
                                catalogueRequestViewMode(StageViewMode::scene3D);
                                s->stage().setCameraPreset(preset);
                            });
        command.title = QStringLiteral("Camera: ") + raw;
        command.subtitle = QStringLiteral("3D view angle");
    }

    // Scenes.
    add("scene.new", "New Scene", "plus.app", PaletteCategory::scenes, catalogueWords({"create", "add", "blank"}),
        [s] { s->selectionManager().openLevelTwo(LevelTwoContent::sceneEditor(newSceneProgramId())); });

    // Fixtures.
    const auto selected = state.selectionManager().selectedFixtureIds();
    // A snapshot shared by the copy, clear, delete and group commands. They stay enabled or
    // disabled as decided here until the list is built again.
    const bool hasSelection = !selected.empty();
    // Uses the same section toggle as the Library navigation entry, whereas the patch command
    // below raises a flag and so cannot close what it opened.
    add("fixture.add", "Add Fixture\u2026", "plus.rectangle.on.folder", PaletteCategory::fixtures,
        catalogueWords({"new", "patch", "library"}), [s] { s->selectionManager().toggleSection(SidebarSection::fixtureLibrary); });
    add("fixture.patch", "Patch Fixture\u2026", "rectangle.badge.plus", PaletteCategory::fixtures,
        catalogueWords({"new", "add", "address", "manual"}), [s] { s->setFlag(AppState::Flag::showFixturePatch, true); });
    {
        auto& command = add("fixture.copy", "Copy Selected Fixtures", "doc.on.doc", PaletteCategory::fixtures, {},
                            [s] { s->fixtureClipboard().copy(*s); });
        command.shortcutHint = QStringLiteral("Ctrl+C");
        command.isEnabled = hasSelection;
    }
    {
        auto& command = add("fixture.paste", "Paste Fixtures", "doc.on.clipboard", PaletteCategory::fixtures, {},
                            [s] { s->fixtureClipboard().paste(*s); });
        command.shortcutHint = QStringLiteral("Ctrl+V");
        // Pasting depends on what the clipboard holds and not on the selection, so it can be
        // enabled with nothing selected.
        command.isEnabled = !state.fixtureClipboard().entries().empty();
    }
    // An absent id with the second argument false asks for an empty selection. That argument is
    // the one the group command further down sets to true in order to add to a selection.
    add("fixture.clearSelection", "Clear Fixture Selection", "xmark.circle", PaletteCategory::fixtures, {},
        [s] { s->selectionManager().selectFixture(std::nullopt, false); })
        .isEnabled = hasSelection;
    {
        auto& command = add("fixture.deleteSelected", "Delete Selected Fixtures", "trash", PaletteCategory::fixtures,
                            catalogueWords({"remove"}), [s] {
                                // The selection is read again when the command runs, and the ids
                                // are copied before the loop. Removing a fixture can then change
                                // the live selection without disturbing the iteration.
                                const auto ids = s->selectionManager().selectedFixtureIds();
                                const std::vector<std::string> list(ids.begin(), ids.end());
                                for (const auto& id : list)
                                    s->removeFixture(id);
                            });
        command.isEnabled = hasSelection;
        // The count is put into the text while building: with three fixtures selected, the
        // question begins "Delete 3 selected fixture(s)?".
        command.confirmationMessage =
            catalogueText(fmt::format("Delete {} selected fixture(s)? This cannot be undone.", selected.size()));
    }

    // Groups and layout.
    add("group.fromSelection", "Group Selected Fixtures", "square.grid.2x2", PaletteCategory::groups,
        catalogueWords({"new", "create", "collection"}), [s] {
            // Takes the selection as it is when the command runs. The ids are copied into a vector
            // because addGroup is given a list and not the selection's own container.
            const auto ids = s->selectionManager().selectedFixtureIds();
            s->addGroup("New Group", std::vector<std::string>(ids.begin(), ids.end()));
        })
        .isEnabled = hasSelection;
    add("layout.auto", "Auto-Layout Fixtures", "rectangle.3.group", PaletteCategory::layout,
        catalogueWords({"arrange", "position", "tidy"}), [s] { s->stage().layoutCoordinator().autoArrangeFixtures(); });

    // Shows.
    const auto current = state.showManager().currentShow();
    // This test also rejects a show with an empty id, while the name below comes from the
    // unfiltered show. A named show without an id thus still appears in the subtitles, but its
    // commands are disabled.
    const bool hasShow = catalogueCurrentShow(state).has_value();
    const std::optional<QString> showName = current ? std::optional(catalogueText(current->name)) : std::nullopt;
    // A copy for the closures to capture. The parameter is a reference to the caller's pointer and
    // may no longer exist when a command runs.
    std::shared_ptr<CommandPaletteServices> svc = services;
    add("show.new", "New Show\u2026", "plus.circle", PaletteCategory::shows, catalogueWords({"create", "add"}),
        [s, svc] { svc->createNewShow(*s); })
        .isEnabled = services->canCreateNewShow();
    // Enabled only if a factory for this sheet is registered. Otherwise the command would raise a
    // flag with no sheet to show for it.
    add("show.list", "Open Show List\u2026", "rectangle.stack", PaletteCategory::shows, catalogueWords({"switch", "browse", "manage"}),
        [s] { s->setFlag(AppState::Flag::showShowListSheet, true); })
        .isEnabled = ViewFactories::shared().sheet(SheetKind::showList) != nullptr;
    {
        // Looks up the current show again when it runs and does nothing if there is none by then,
        // so the id passed on for deletion is never empty.
        auto& command = add("show.deleteCurrent", "Delete Current Show\u2026", "trash", PaletteCategory::shows,
                            catalogueWords({"remove"}), [s, svc] {
                                if (const auto show = catalogueCurrentShow(*s))
                                    svc->deleteShow(show->id);
                            });
        command.subtitle = showName;
        // Ownership is asked about only when there is a usable show, since the second test is
        // skipped if the first fails.
        command.isEnabled = hasShow && services->isCurrentShowOwner();
        // The empty fallback name appears only when there is no current show, and in that case the
        // command is already disabled.
        command.confirmationMessage = QStringLiteral("Delete the show \u201C") + showName.value_or(QString()) +
                                      QStringLiteral("\u201D? This permanently removes it for all collaborators.");
    }
    // Describes commands that differ only in their texts and in the flag they raise. They share
    // the rule that a usable show must be current, which the loop below applies.
    struct CatalogueShowSheet {
        const char* id;
        const char* title;
        const char* icon;
        std::vector<QString> keywords;
        AppState::Flag flag;
    };
    const CatalogueShowSheet sheets[] = {
        {"show.rename", "Rename Show\u2026", "pencil", catalogueWords({"edit", "name"}), AppState::Flag::showRenameShowSheet},
        {"show.invite", "Invite Collaborator\u2026", "person.badge.plus",
         catalogueWords({"share", "collaborator", "team", "add user"}), AppState::Flag::showInviteSheet},
        {"show.settings", "Show Settings\u2026", "gearshape", catalogueWords({"manage", "collaborators", "rename", "delete"}),
         AppState::Flag::showSettingsSheet},
    };
    for (const CatalogueShowSheet& sheet : sheets) {
        // Copied because the table is destroyed when this function returns, long before the
        // closure runs.
        const AppState::Flag flag = sheet.flag;
        auto& command = add(sheet.id, sheet.title, sheet.icon, PaletteCategory::shows, sheet.keywords,
                            [s, flag] { s->setFlag(flag, true); });
        command.subtitle = showName;
        command.isEnabled = hasShow;
    }

    // Assistant and system.
    {
        auto& command = add("assistant.toggle", "", "sparkles", PaletteCategory::system, catalogueWords({"chat", "ai", "panel"}), [s] {
            s->setFlag(AppState::Flag::showSceneAIChat, !s->flag(AppState::Flag::showSceneAIChat));
        });
        // The title names what the toggle would do as seen while building: with the chat flag set
        // it offers to hide the assistant, otherwise to show it.
        command.title = state.flag(AppState::Flag::showSceneAIChat) ? QStringLiteral("Hide Assistant")
                                                                    : QStringLiteral("Show Assistant");
    }
    add("assistant.new", "New Assistant Chat", "plus.bubble", PaletteCategory::system,
        catalogueWords({"chat", "ai", "reset", "fresh", "conversation"}), [s] { s->startNewSceneChat(); });
    {
        // Waits for the stage like the playback commands, so an undo does not act before a
        // relaunch's look is back. Whether there is anything to undo is decided while building.
        auto& command = add("system.undo", "Undo", "arrow.uturn.backward", PaletteCategory::system, {},
                            [s] { s->whenStageIsBack([s] { s->lightingCoordinator().undo(); }); });
        command.shortcutHint = QStringLiteral("Ctrl+Z");
        command.isEnabled = state.lightingCoordinator().canUndo();
    }
    add("system.save", "Save & Sync Now", "arrow.triangle.2.circlepath", PaletteCategory::system,
        catalogueWords({"sync", "upload", "persist"}), [s] {
            // The save is called before the refresh. In the reverse order the data would be read
            // again before the pending edits had been handed over.
            s->syncManager().save();
            catalogueRefreshAll(*s);
        });
    add("system.reload", "Reload Data", "arrow.clockwise", PaletteCategory::system, catalogueWords({"refresh", "reload"}),
        [s] { catalogueRefreshAll(*s); });
    add("system.midiStart", "Start MIDI Listening", "pianokeys", PaletteCategory::system,
        catalogueWords({"midi", "controller", "connect"}), [s] { s->midiManager().start(); });
    add("system.midiStop", "Stop MIDI Listening", "pianokeys.inverse", PaletteCategory::system,
        catalogueWords({"midi", "controller", "disconnect"}), [s] { s->midiManager().stop(); });
    {
        auto& command = add("system.quickStart", "Quick Start (demo rig + scene)", "wand.and.stars",
                            PaletteCategory::system, catalogueWords({"template", "concert", "demo", "starter"}),
                            [s, svc] { svc->quickStart(*s); });
        command.isEnabled = services->canQuickStart();
        // Setting this text is all that happens here. The action does not ask for itself, so
        // whoever runs a command has to put the question first.
        command.confirmationMessage =
            QStringLiteral("Patch a demo concert rig and create a starter scene? Best on an empty show.");
    }
    {
        // Captures the services alone, because signing out needs nothing from AppState here.
        auto& command = add("system.signOut", "Sign Out", "rectangle.portrait.and.arrow.right", PaletteCategory::system,
                            catalogueWords({"logout", "log out", "account", "sign out"}), [svc] { svc->signOut(); });
        command.isEnabled = services->canSignOut();
        command.confirmationMessage = QStringLiteral("Sign out of your account?");
    }
    add("system.shortcuts", "Show Keyboard Shortcuts", "keyboard", PaletteCategory::system, catalogueWords({"help", "keys"}),
        [s] { s->setFlag(AppState::Flag::showKeyboardShortcuts, true); })
        .shortcutHint = QStringLiteral("Ctrl+H");
    return out;
}

// Adds commands for the user's own items, grouped by kind. Command ids are a fixed prefix plus the
// item's id, which keeps them distinct as long as ids are unique within a kind. Closures for
// stored items capture ids and other copied values, never references into the collections, so
// those may change while the commands exist.
std::vector<PaletteCommand> contentCommands(AppState& state, const std::shared_ptr<CommandPaletteServices>& services) {
    std::vector<PaletteCommand> out;
    AppState* s = &state;
    std::shared_ptr<CommandPaletteServices> svc = services;

    for (const SceneConfig& config : state.sceneConfigSyncManager().sceneConfigs()) {
        const std::string id = config.id;
        // The converted name is for display and search. The activate closure separately captures
        // the original std::string, which is the form handed on for playback.
        const QString name = catalogueText(config.name);
        const std::size_t steps = config.steps.size();
        // The program's name is a keyword too: an operator who types it and presses Return plays
        // it, where the title alone would rank "Edit scene" (the name sits earlier there) first.
        auto activate =
            makeCatalogueCommand("scene.activate." + id, QStringLiteral("Activate & play: ") + name,
                                 QStringLiteral("play.circle.fill"), PaletteCategory::scenes,
                                 {QStringLiteral("go"), QStringLiteral("run"), QStringLiteral("start"), name,
                                  catalogueText(config.description.value_or(std::string()))},
                                 [s, id, name = config.name] { s->playPickedProgramWhenStageIsBack(id, name); });
        // The plural depends on the count being exactly one: one step gives "1 step", while zero
        // gives "0 steps".
        activate.subtitle = catalogueText(fmt::format("Scene \u00B7 {} step{}", steps, steps == 1 ? "" : "s"));
        out.push_back(std::move(activate));
        // Opens the same editor as the New Scene command, but with the existing program's id where
        // that one passes a newly made id.
        auto edit = makeCatalogueCommand("scene.edit." + id, QStringLiteral("Edit scene: ") + name,
                                QStringLiteral("slider.horizontal.below.rectangle"), PaletteCategory::scenes,
                                catalogueWords({"open", "matrix", "modify"}),
                                [s, id] { s->selectionManager().openLevelTwo(LevelTwoContent::sceneEditor(id)); });
        edit.subtitle = QStringLiteral("Open in editor");
        out.push_back(std::move(edit));
        auto remove = makeCatalogueCommand("scene.delete." + id, QStringLiteral("Delete scene: ") + name, QStringLiteral("trash"),
                                  PaletteCategory::scenes, catalogueWords({"remove"}), [s, id] { s->deleteSceneConfig(id); });
        remove.subtitle = QStringLiteral("Scene");
        // The name is quoted in the question so that the user can tell which scene is meant when
        // several delete entries look alike.
        remove.confirmationMessage =
            QStringLiteral("Delete the scene \u201C") + name + QStringLiteral("\u201D? This cannot be undone.");
        out.push_back(std::move(remove));
    }

    for (const CueListPtr& list : state.cueLists()) {
        // Only the id goes into the closures, so the commands do not keep the list object alive,
        // and activation or removal looks it up when it runs.
        const std::string id = list->id();
        const QString name = catalogueText(list->name());
        auto activate = makeCatalogueCommand("cue.activate." + id, QStringLiteral("Activate cue list: ") + name,
                                    QStringLiteral("list.number"), PaletteCategory::cues,
                                    catalogueWords({"queue", "run", "start"}), [s, id] { s->activateCueList(id); });
        activate.subtitle = QStringLiteral("Cue List");
        out.push_back(std::move(activate));
        auto remove = makeCatalogueCommand("cue.delete." + id, QStringLiteral("Delete cue list: ") + name, QStringLiteral("trash"),
                                  PaletteCategory::cues, catalogueWords({"remove"}), [s, id] { s->removeCueList(id); });
        remove.subtitle = QStringLiteral("Cue List");
        remove.confirmationMessage =
            QStringLiteral("Delete the cue list \u201C") + name + QStringLiteral("\u201D? This cannot be undone.");
        out.push_back(std::move(remove));
    }

    for (const PatchedFixturePtr& fixture : state.fixtures()) {
        const std::string id = fixture->id();
        // The address is both shown and searchable. A fixture at address 17 gets the subtitle
        // ending "DMX 17" and can be found by typing 17.
        const QString address = QString::number(fixture->dmxAddress());
        // The selection opens the fixtures section with the inspector; nothing is toggled after it.
        auto command = makeCatalogueCommand("fixture.select." + id, catalogueText(fixture->name()), QStringLiteral("lightbulb"),
                                   PaletteCategory::fixtures, {QStringLiteral("select"), QStringLiteral("find"), address},
                                   [s, id] { s->selectionManager().selectFixture(id, false); });
        command.subtitle = QStringLiteral("Fixture \u00B7 DMX ") + address;
        out.push_back(std::move(command));
    }

    for (const FixtureGroupPtr& group : state.fixtureGroups()) {
        // The member ids are copied, so the command selects the fixtures that were in the group
        // when the list was built. Later changes to the group need a new list.
        const std::vector<std::string> members = group->fixtureIds();
        auto command = makeCatalogueCommand("group.select." + group->id(), QStringLiteral("Select Group: ") + catalogueText(group->name()),
                                   QStringLiteral("square.grid.2x2"), PaletteCategory::groups,
                                   catalogueWords({"fixtures", "members"}), [s, members] {
                                       // The first call replaces the old selection and the later
                                       // ones add to it. Members a, b and c give calls with false,
                                       // true and true. Passing false throughout would leave only
                                       // c selected.
                                       bool first = true;
                                       for (const auto& id : members) {
                                           s->selectionManager().selectFixture(id, !first);
                                           first = false;
                                       }
                                   });
        command.subtitle = catalogueText(
            fmt::format("Group \u00B7 {} fixture{}", members.size(), members.size() == 1 ? "" : "s"));
        // For a group without members the loop would make no call and leave the old selection in
        // place, so the command is disabled.
        command.isEnabled = !members.empty();
        out.push_back(std::move(command));
    }

    LayoutCoordinator& layouts = state.stage().layoutCoordinator();
    const auto activeLayout = layouts.activeLayoutId();
    for (const StageLayout& layout : layouts.stageLayouts()) {
        const std::string id = layout.id;
        // With no active layout this is false for every row, so all the layouts can be picked.
        const bool isCurrent = activeLayout && *activeLayout == id;
        auto command = makeCatalogueCommand("layout.switch." + id, QStringLiteral("Switch to layout: ") + catalogueText(layout.name),
                                   QStringLiteral("square.stack.3d.up"), PaletteCategory::layout,
                                   catalogueWords({"stage", "rig", "preset"}), [s, id] { s->stage().layoutCoordinator().selectLayout(id); });
        command.subtitle = isCurrent ? QStringLiteral("Current layout") : QStringLiteral("Layout");
        // The current layout stays in the list for orientation but cannot be picked again. Shows
        // are treated the same way below.
        command.isEnabled = !isCurrent;
        out.push_back(std::move(command));
    }

    // Uses the filtered lookup, so a current show with an empty id matches no row and none is
    // marked as current.
    const auto current = catalogueCurrentShow(state);
    for (const PaletteShow& show : services->shows()) {
        // A show without an id is left out, since the id is needed for the command's own id and
        // for the comparison below.
        if (!show.id)
            continue;
        const bool isCurrent = current && current->id == *show.id;
        // The closure captures the whole show record by value, because selectShow takes the record
        // and not just an id.
        auto command = makeCatalogueCommand("show.switch." + *show.id, QStringLiteral("Switch to ") + catalogueText(show.name),
                                   QStringLiteral("theatermasks.fill"), PaletteCategory::shows,
                                   catalogueWords({"open", "change", "load"}), [svc, show] { svc->selectShow(show); });
        command.subtitle = isCurrent ? QStringLiteral("Current show") : QStringLiteral("Show");
        command.isEnabled = !isCurrent;
        out.push_back(std::move(command));
    }
    return out;
}

// Builds the complete catalogue and copies out a few entries, so the starting list carries the
// same titles, enabled states and actions as the full one.
std::vector<PaletteCommand> defaultCommands(AppState& state, const std::shared_ptr<CommandPaletteServices>& services) {
    std::vector<PaletteCommand> all = fixedCommands(state, services);
    auto content = contentCommands(state, services);
    all.insert(all.end(), std::make_move_iterator(content.begin()), std::make_move_iterator(content.end()));
    // Holds pointers into the joined vector, so it is filled only after the insertion above, which
    // may move the elements. The vector must not change from here on. If two commands share an id,
    // emplace keeps the first, which puts the fixed commands ahead of the content ones.
    std::map<std::string, const PaletteCommand*> byId;
    for (const auto& command : all)
        byId.emplace(command.id, &command);
    std::vector<PaletteCommand> out;
    // The order here is the order of the result. An id that finds no match is skipped silently, so
    // renaming a command, or changing the raw value of the scenes section behind "nav.scenes",
    // drops it from this list without an error.
    for (const char* id : {"assistant.toggle", "scene.new", "fixture.add", "lighting.blackout", "nav.scenes", "show.new"}) {
        auto it = byId.find(id);
        if (it != byId.end())
            out.push_back(*it->second);
    }
    return out;
}

}  // namespace CommandCatalogue

}  // namespace velumbra
