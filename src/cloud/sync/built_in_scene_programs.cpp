/*
 * Turns scene JSON from a resource root or a plain folder into scene programs. Loading prefers the
 * nested folder and falls back to a fixed list of flat names when the folder offers no JSON file.
 * Both routes decode through one helper that throws, and each loop catches per file, so a bad file
 * costs only its own entry in the result.
 */
#include "cloud/sync/built_in_scene_programs.h"

#include "cloud/sync/scene_config_sync_manager.h"
#include "platform/json_coding.h"
#include "show/programs/model/scene_config_json.h"

#include <QDir>
#include <QFile>

#include <array>

namespace velumbra {

namespace {

// Reads one file into a program; throws with the reason.
SceneConfig builtInProgramFromFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    SceneConfig config = SceneConfigJson::decodeSceneConfig(
        parseJson(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))), DateForm::iso8601);
    // Set after decoding, so a file that says "isBuiltIn": false still comes out as built in.
    config.isBuiltIn = true;
    return config;
}

std::vector<SceneConfig> loadBuiltInScenesFlat(const QString& root) {
    const Logger& log = SceneConfigSyncManager::log();
    std::vector<SceneConfig> result;
    for (const char* name : {"dramatic-reveal", "warm-wash", "color-chase"}) {
        const QString path = root + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".json");
        // A missing flat file is passed over without a log line; one that exists but fails is
        // reported below.
        if (!QFile::exists(path))
            continue;
        try {
            result.push_back(builtInProgramFromFile(path));
            log.info(QStringLiteral("Loaded bundled scene (flat): %1").arg(QString::fromStdString(result.back().name)));
        } catch (const std::exception& e) {
            log.error(QStringLiteral("Failed to load bundled scene %1: %2")
                          .arg(QLatin1String(name), QString::fromUtf8(e.what())));
        }
    }
    return result;
}

}  // namespace

std::vector<SceneConfig> BuiltInScenePrograms::load(const QString& root) {
    const QDir folder(root + QStringLiteral("/Scenes"));
    const QStringList files =
        folder.exists() ? folder.entryList({QStringLiteral("*.json")}, QDir::Files | QDir::CaseSensitive, QDir::Name)
                        : QStringList();
    // Tests the names found, not the programs decoded: a folder whose only JSON file is broken
    // gives an empty list and does not fall back to the flat names.
    if (files.isEmpty())
        return loadBuiltInScenesFlat(root);
    const Logger& log = SceneConfigSyncManager::log();
    std::vector<SceneConfig> result;
    for (const QString& fileName : files) {
        try {
            result.push_back(builtInProgramFromFile(folder.filePath(fileName)));
            log.info(QStringLiteral("Loaded bundled scene: %1").arg(QString::fromStdString(result.back().name)));
        } catch (const std::exception& e) {
            log.error(
                QStringLiteral("Failed to load bundled scene at %1: %2").arg(fileName, QString::fromUtf8(e.what())));
        }
    }
    return result;
}

}  // namespace velumbra
