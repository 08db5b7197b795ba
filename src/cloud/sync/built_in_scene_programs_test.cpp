// The built-in scene programs: the authored resources, and the loader on folders laid out in
// the nested and the flat form.

#include "cloud/sync/built_in_scene_programs.h"
#include "cloud/sync/scene_config_sync_manager.h"
#include "log_capture.h"
#include "platform/json_coding.h"
#include "show/programs/model/scene_config_json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// Failure lines are counted under this category, so it must match the one the loader's logger
// writes to.
const std::string kBuiltInCategory = "com.velumbra.app.SceneConfigSync";

// `extra` is spliced in raw between the name and the fixtures, so it must be empty or end in a
// comma, as "schemaVersion":2, does; otherwise the text is not valid JSON.
std::string builtInJson(const std::string& id, const std::string& name, const std::string& extra = {}) {
    return R"({"id":")" + id + R"(","name":")" + name + R"(",)" + extra
           + R"("fixtures":{},"steps":[],"createdAt":"2026-01-12T18:00:00Z","updatedAt":"2026-01-12T18:00:00Z"})";
}

class BuiltInSceneProgramsTest : public ::testing::Test {
protected:
    // Makes the parent folders first, since QFile does not create them. The file closes when the
    // helper returns, so the bytes are on disk before a test calls the loader.
    void write(const QString& relative, const QByteArray& bytes) {
        const QString path = root.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    void write(const QString& relative, const std::string& text) { write(relative, QByteArray::fromStdString(text)); }
    std::vector<std::string> loadedIds() {
        std::vector<std::string> ids;
        for (const auto& config : BuiltInScenePrograms::load(root.path()))
            ids.push_back(config.id);
        return ids;
    }

    testing::LogCapture logs;
    QTemporaryDir root;
};

TEST_F(BuiltInSceneProgramsTest, EveryAuthoredProgramDecodesWithSchemaVersionTwo) {
    const QDir folder(QStringLiteral(":/Scenes"));
    // Lists every name rather than just *.json, so that a stray resource with another ending fails
    // the suffix check below.
    const QStringList files = folder.entryList({QStringLiteral("*")}, QDir::Files);
    ASSERT_GE(files.size(), 3);
    for (const char* name : {"dramatic-reveal.json", "warm-wash.json", "color-chase.json"})
        EXPECT_TRUE(files.contains(QLatin1String(name))) << name;
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(name.endsWith(QStringLiteral(".json")));
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const Json json = parseJson(file.readAll().toStdString());
        // Without it a program saved to a show would be skipped there as legacy.
        EXPECT_EQ(json.value("schemaVersion", Json()), 2);
        const SceneConfig config = SceneConfigJson::decodeSceneConfig(json, DateForm::iso8601);
        // The id must equal the file's base name: warm-wash.json has to carry the id "warm-wash".
        EXPECT_EQ(config.id + ".json", name.toStdString());
        EXPECT_FALSE(config.steps.empty());
    }
    // The loader skips a bad file instead of throwing, so the count and the absence of "Failed"
    // lines are what would reveal a lost program.
    EXPECT_EQ(BuiltInScenePrograms::load().size(), std::size_t(files.size()));
    EXPECT_EQ(logs.count(kBuiltInCategory, "Failed"), 0);
}

TEST_F(BuiltInSceneProgramsTest, TheNestedFolderWinsAndEveryFileIsMarkedBuiltIn) {
    write("Scenes/a.json", builtInJson("a", "A", R"("isBuiltIn":false,)"));
    write("Scenes/b.json", builtInJson("b", "B", R"("schemaVersion":2,)"));
    write("Scenes/c.json", builtInJson("c", "C"));
    write("Scenes/notes.txt", std::string("not a program"));
    // A valid flat program beside the folder: as the folder has JSON files, this must not turn up
    // as a fourth result.
    write("warm-wash.json", builtInJson("warm-wash", "Flat"));
    const auto loaded = BuiltInScenePrograms::load(root.path());
    ASSERT_EQ(loaded.size(), 3u);
    for (const auto& config : loaded)
        EXPECT_TRUE(config.isBuiltIn) << config.id;
    // The index relies on the order by file name: a.json, b.json, c.json.
    EXPECT_EQ(loaded[1].schemaVersion, 2);
    EXPECT_EQ(loaded[2].schemaVersion, 1);  // no "schemaVersion": version 1, still loaded
    EXPECT_EQ(logs.count(QStringLiteral("Loaded bundled scene: A")), 1);
}

TEST_F(BuiltInSceneProgramsTest, BadFilesAreLoggedAndSkipped) {
    write("Scenes/1-good.json", builtInJson("good", "Good"));
    // Well-formed JSON with numeric dates: it parses, but decoding with DateForm::iso8601 refuses
    // it.
    write("Scenes/2-numeric.json",
          std::string(R"({"id":"n","name":"N","fixtures":{},"steps":[],"createdAt":700000000,"updatedAt":700000000})"));
    write("Scenes/3-empty.json", QByteArray());
    // The length has to be given: the first byte is zero, so without it the array would come out
    // empty and repeat the case above.
    write("Scenes/4-binary.json", QByteArray("\x00\xff\xfe\x01", 4));
    EXPECT_EQ(loadedIds(), std::vector<std::string>{"good"});
    for (const char* file : {"2-numeric.json", "3-empty.json", "4-binary.json"})
        EXPECT_EQ(logs.count(kBuiltInCategory, std::string("Failed to load bundled scene at ") + file + ": "), 1)
            << file;
}

TEST_F(BuiltInSceneProgramsTest, WithoutJsonInAFolderOnlyTheThreeFlatNamesAreTriedInOrder) {
    // The folder exists, but its only file does not match *.json, which sends the loader to the
    // flat names.
    write("Scenes/readme.txt", std::string("no programs here"));
    // Written in another order than the loader's list, so the result order checked below comes
    // from that list.
    write("color-chase.json", builtInJson("cc", "Chase"));
    write("dramatic-reveal.json", builtInJson("dr", "Reveal", R"("isBuiltIn":false,)"));
    write("warm-wash.json", std::string("{broken"));
    write("other.json", builtInJson("other", "Other"));
    const auto loaded = BuiltInScenePrograms::load(root.path());
    // Two of the four flat files remain: warm-wash.json is broken and other.json is not on the
    // fixed list.
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].id, "dr");
    EXPECT_EQ(loaded[1].id, "cc");
    EXPECT_TRUE(loaded[0].isBuiltIn);
    EXPECT_EQ(logs.count(QStringLiteral("Loaded bundled scene (flat): Reveal")), 1);
    EXPECT_EQ(logs.count(kBuiltInCategory, "Failed to load bundled scene warm-wash: "), 1);
}

TEST_F(BuiltInSceneProgramsTest, OfTwoFilesWithOneIdTheLaterReadIsListed) {
    write("Scenes/a.json", builtInJson("same", "First"));
    write("Scenes/b.json", builtInJson("same", "Second"));
    SceneConfigSyncManager manager(nullptr, root.path());
    // The loader itself does not drop duplicates, so both files are in the bundled list; merging
    // by id happens in the manager's combined list.
    ASSERT_EQ(manager.bundledScenes().size(), 2u);
    ASSERT_EQ(manager.sceneConfigs().size(), 1u);
    EXPECT_EQ(manager.sceneConfigs()[0].name, "Second");
}

}  // namespace
}  // namespace velumbra
