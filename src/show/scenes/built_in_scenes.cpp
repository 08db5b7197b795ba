/*
 * Builds the fixed starter scenes and writes them to a store that holds no scenes yet. Seeding
 * first counts the stored scenes, then inserts the starters one by one and saves once at the end.
 */
#include "show/scenes/built_in_scenes.h"

#include "platform/log.h"
#include "show/scenes/show_record_store.h"

namespace velumbra {

std::vector<LightingScenePtr> LightingScene::builtInScenes() {
    struct Entry {
        const char* id;
        const char* name;
        std::int64_t transitionMs;
    };
    static constexpr Entry entries[] = {
        {"blackout", "Blackout", 0},   {"warm-white", "Warm White", 500}, {"cool-white", "Cool White", 500},
        {"red", "Red", 500},           {"blue", "Blue", 500},             {"party", "Party", 200},
    };
    std::vector<LightingScenePtr> scenes;
    // Every call creates new scene objects with empty fixture states; only id, name and transition
    // time differ.
    for (const auto& entry : entries)
        scenes.push_back(std::make_shared<LightingScene>(entry.id, entry.name, FixtureSceneStates{},
                                                         entry.transitionMs, false, 0));
    return scenes;
}

void seedDefaultScenesIfNeeded(LocalObjectStore& store) {
    // Stays empty when counting throws, which is distinct from a count of zero, though both lead
    // to seeding.
    std::optional<std::int64_t> count;
    try {
        count = store.count(lightingSceneEntityName);
    } catch (const std::exception&) {
        // Treated as an empty store; the insert below never overwrites a stored scene.
    }
    seedDefaultScenes(store, count);
}

void seedDefaultScenes(LocalObjectStore& store, std::optional<std::int64_t> storedSceneCount) {
    // One stored scene of any kind is enough to stop, so deleted starters do not return while
    // another scene remains.
    if (storedSceneCount && *storedSceneCount > 0)
        return;
    for (const auto& scene : LightingScene::builtInScenes()) {
        try {
            // Only a scene whose record was really inserted is bound to the store.
            if (store.insertIfAbsent(lightingSceneEntityName, toStoreRecord(*scene)))
                scene->bindToStore(&store);
        } catch (const std::exception& e) {
            // Left out; the save below still keeps the others.
            static const Logger log("com.velumbra", "LightingScene");
            log.error(QStringLiteral("[LightingScene] Could not insert the built-in scene %1: %2")
                          .arg(QString::fromStdString(scene->id()), QString::fromUtf8(e.what())));
        }
    }
    store.trySave("seedDefaultScenesIfNeeded(context:)");
}

}  // namespace velumbra
