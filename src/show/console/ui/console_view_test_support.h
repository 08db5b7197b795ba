/*
 * Gives the console views a context whose delayed work runs only when a test asks for it. A test
 * builds it, calls load() to publish the show and wait for both stores, then drives views or
 * addWidget() and calls settle() to let events and delayed writes through. The console store, MIDI
 * manager and mapping store share one manual scheduler or one database, and scenes, groups and the
 * stage view are whatever the test sets in the public members.
 */
#pragma once
// A console view context for the view tests: a real console store on an in-memory database,
// attached to "show-1" and loaded; the console test rig's DMX state manager and fixtures; a
// real MIDI manager and mapping store. A captured learn is stored as the application does.

#include "inputs/midi_manager.h"
#include "inputs/midi_mapping_store.h"
#include "platform/delayed_task_scheduler.h"
#include "show/console/testing/console_rig.h"
#include "show/console/ui/console_view_context.h"
#include "show/console/virtual_console_store.h"
#include "show/scenes/current_show_source.h"
#include "test_environment.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace velumbra::testing {

class TestConsoleViewContext : public ConsoleViewContext {
public:
    // Declared first and so destroyed last: the stores below use its database and sign-in.
    ConsoleRig rig;
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    std::unique_ptr<VirtualConsoleStore> store;
    std::unique_ptr<MIDIManager> midi;
    std::unique_ptr<MIDIMappingStore> mappings;
    CurrentShowSource show;
    std::vector<NamedItem> scenes;
    std::vector<NamedItem> groups;
    // The presets asked for, in order; the view they were meant for is not kept.
    std::vector<CameraPreset> cameraCalls;
    bool provideStageView = false;

    // On the rig's in-memory database unless another is given.
    explicit TestConsoleViewContext(std::shared_ptr<DocumentDatabase> database = nullptr) {
        if (!database)
            database = rig.db;
        store = std::make_unique<VirtualConsoleStore>(
            VirtualConsoleStore::Dependencies{database, rig.auth, scheduler, [] { return 1000.0; }});
        MIDIManager::Dependencies midiDeps;
        // Creating the client always fails with status -1, so the tests open no MIDI device of the
        // machine they run on.
        midiDeps.createClient = [](int& status) -> std::unique_ptr<MIDIInputClient> {
            status = -1;
            return nullptr;
        };
        midiDeps.scheduler = scheduler;
        midi = std::make_unique<MIDIManager>(midiDeps);
        MIDIMappingStore::Dependencies mappingDeps;
        mappingDeps.database = database;
        mappingDeps.auth = rig.auth;
        mappings = std::make_unique<MIDIMappingStore>(mappingDeps);
        midi->onActionBindCaptured = [this](const PendingActionBind& bind, const MIDIEvent& event,
                                            const MIDIDeviceInfo&) {
            MIDIMapping mapping;
            mapping.id = QUuid::createUuid();
            mapping.trigger.deviceModel = "generic";
            // Only the kind of event counts: a description that begins with "CC" gives
            // controlChange(0, 7) and anything else note(0, 36), whatever number the event
            // carried. A test should expect these fixed keys.
            mapping.trigger.key = event.description().rfind("CC", 0) == 0
                                      ? MIDITrigger::TriggerKey::controlChange(0, 7)
                                      : MIDITrigger::TriggerKey::note(0, 36);
            mapping.action = bind.action;
            mapping.label = bind.label;
            // The action and label are already copied into the mapping, so bind is not read again
            // once the pending bind is cleared.
            midi->setPendingActionBind(std::nullopt);
            mappings->upsert(mapping);
        };
    }

    void load() {
        show.publish("show-1");
        store->attach("show-1");
        mappings->observeCurrentShow(&show);
        // ASSERT_TRUE needs a function that returns void, and on failure it leaves only load(),
        // not the test that called it.
        ASSERT_TRUE(waitUntil([&] { return store->isLoaded() && mappings->hasLoaded(); }));
    }

    // Lets queued main-thread tasks and the store's coalesced write run.
    void settle() {
        // Events may schedule delayed work and that work may queue new events, so the two take
        // turns. The clock moves three write intervals in all, and the last processEvents()
        // delivers what the final advance queued.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            scheduler->advance(VirtualConsoleStore::minWriteInterval);
        }
        QCoreApplication::processEvents();
    }

    VirtualConsoleStore& consoleStore() override { return *store; }
    // Returns a copy, but its callbacks still point at the rig, so what they do shows up in
    // rig.calls.
    VirtualConsoleContext dispatchContext() override { return rig.context; }
    std::vector<NamedItem> sceneConfigs() const override { return scenes; }
    std::vector<NamedItem> fixtureGroups() const override { return groups; }
    MIDIManager* midiManager() override { return midi.get(); }
    MIDIMappingStore* midiMappingStore() override { return mappings.get(); }
    QWidget* makeStagePreviewView(QWidget* parent) override {
        if (!provideStageView)
            return nullptr;
        auto* view = new QWidget(parent);
        view->setObjectName(QStringLiteral("testStageView"));
        return view;
    }
    void setStagePreviewCamera(QWidget*, CameraPreset preset) override { cameraCalls.push_back(preset); }

    // Puts the widget on the first page, with the type's default action when none is given, and
    // settles before returning. The result is the widget as built here, not read back from the
    // store.
    VCWidget addWidget(VCWidgetType type, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                       std::optional<VCWidgetAction> action = std::nullopt) {
        VCWidget widget(QUuid::createUuid(), store->layout().firstPage().id, type, action.value_or(defaultAction(type)),
                        x, y, w, h);
        store->upsertWidget(widget);
        settle();
        return widget;
    }
};

}  // namespace velumbra::testing
