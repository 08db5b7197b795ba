/*
 * Serves fixtures and groups from plain lists that a test fills, and joins them with the managers
 * in one VirtualConsoleContext. The constructor builds the fixture manager first, then points the
 * context at the rig's own members, so code driven through the context works on the rig's state
 * and its actions land in calls in the order they happen. The callbacks capture the rig's address,
 * so the rig has to stay where it was built for as long as they may run.
 */
#pragma once
// A small rig for console tests: a real DMX state manager and a fixture manager with the seed
// profiles, patched fixtures and groups, a scene-program catalogue, and a context whose
// callbacks record what they are asked to do.

#include "dmx/engine/dmx_state_manager.h"
#include "fixtures/library/fixture_manager.h"
#include "platform/auth_client_local.h"
#include "platform/document_database_in_memory.h"
#include "platform/user_defaults.h"
#include "show/console/virtual_console_context.h"
#include "show/programs/model/scene_program_catalog.h"
#include "show/scenes/fixture_group.h"
#include "show/scenes/fixture_provider.h"

#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

namespace velumbra::testing {

class ConsoleRig : public FixtureProvider {
public:
    std::vector<PatchedFixturePtr> list;
    std::vector<FixtureGroupPtr> groups;
    const std::vector<PatchedFixturePtr>& fixtures() const override { return list; }
    const std::map<std::string, FixtureProfile>& profiles() const override { return fixtureManager->profiles(); }
    const std::vector<FixtureGroupPtr>& fixtureGroups() const override { return groups; }

    QTemporaryDir cacheDir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    DMXStateManager dmx{nullptr, nullptr, nullptr, clock};
    std::shared_ptr<InMemoryDocumentDatabase> db = std::make_shared<InMemoryDocumentDatabase>();
    // Declared before auth and fixtureManager, which both depend on it: auth is built from it and
    // the fixture manager gets a bare pointer to it. Members are destroyed in reverse order, so it
    // outlives both.
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<LocalAuthClient> auth = std::make_shared<LocalAuthClient>(*defaults);
    std::unique_ptr<FixtureManager> fixtureManager;
    SettableSceneProgramCatalog scenePrograms;

    // What the callbacks were asked.
    std::vector<std::string> calls;
    float speed = 1.0f;
    bool applyingRemote = false;
    VirtualConsoleContext context;
    // The push callback holds only a weak pointer to this. As the last member it is destroyed
    // first, so a copy of the callback run after that finds it expired and leaves calls alone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    ConsoleRig() {
        FixtureManager::Options options;
        options.store = {db, cacheDir.path()};
        options.auth = auth;
        options.defaults = defaults.get();
        fixtureManager = std::make_unique<FixtureManager>(std::move(options));
        context.dmxStateManager = &dmx;
        context.fixtureManager = fixtureManager.get();
        context.fixtures = this;
        context.scenePrograms = &scenePrograms;
        context.activateSceneConfig = [this](const std::string& id) { calls.push_back("activate " + id); };
        context.speedMultiplier = [this] { return speed; };
        context.setSpeedMultiplier = [this](float m) {
            // The record holds just the word, not the factor; a test reads the new value from
            // speed.
            speed = m;
            calls.push_back("speed");
        };
        context.saveUndoState = [this] { calls.push_back("undo"); };
        context.cueGo = [this] { calls.push_back("go"); };
        context.cueBack = [this] { calls.push_back("back"); };
        context.pauseScenePlaybackIfControlling = [this](const PatchedFixture& f) { calls.push_back("pause " + f.id()); };
        // The dispatcher posts the push for later: one that lands after the rig is gone is dropped.
        context.pushCurrentStateToCloud = [this, alive = std::weak_ptr<int>(alive_)] {
            if (alive.lock())
                calls.push_back("push");
        };
        context.isApplyingRemoteState = [this] { return applyingRemote; };
    }
    // Runs before any member is destroyed, so the state manager shuts down while the clock and the
    // other members still exist.
    ~ConsoleRig() override { dmx.shutdown(); }

    void addGroup(std::string id, std::string name, const std::vector<std::string>& members) {
        groups.push_back(std::make_shared<FixtureGroup>(std::move(id), std::move(name), members, 0));
    }
};

}  // namespace velumbra::testing
