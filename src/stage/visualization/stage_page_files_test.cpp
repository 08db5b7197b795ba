/*
 * Checks the content types, the rules for names taken from URLs and the folder search. The name
 * and type tests are tables of input and expected result. The search test builds its own folder
 * tree and passes it to read(), while the last test uses the application's real resources,
 * including the packed file that has to lie beside the library.
 */
#include "stage/visualization/stage_page_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

TEST(StagePageFilesTest, ContentTypesFollowTheExtensionInLowerCase) {
    const std::vector<std::pair<QString, QByteArray>> table = {
        {"html", "text/html; charset=utf-8"}, {"HTML", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"}, {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"}, {"json", "application/json"}, {"glb", "model/gltf-binary"},
        {"wasm", "application/wasm"}, {"png", "image/png"}, {"txt", "application/octet-stream"},
        {"", "application/octet-stream"}};
    // The extension is printed on failure, since all rows share one expectation.
    for (const auto& [ext, type] : table)
        EXPECT_EQ(StagePageFiles::mimeType(ext), type) << ext.toStdString();
}

// The refused rows cover dot names both plain and encoded, encoded separators of either kind, an
// encoded NUL, a leftover percent sign and a hidden file.
TEST(StagePageFilesTest, RequestedNamesAreOnePlainFileNameDecodedOnce) {
    const std::vector<std::pair<QString, std::optional<QString>>> table = {
        {"/index.html", "index.html"},
        {"", "index.html"},
        {"/", "index.html"},
        {"/any/folder/velumbra.js", "velumbra.js"},
        {"/a%20b.js", "a b.js"},
        {"/..", std::nullopt},
        {"/.", std::nullopt},
        {"/%2E%2E", std::nullopt},
        {"/..%2Fcloud-config.json", std::nullopt},
        {"/x%5C..%5Cy", std::nullopt},
        {"/a%00.js", std::nullopt},
        {"/%252E%252E", std::nullopt},  // decoded once: "%2E%2E" is no plain name
        {"/.hidden", std::nullopt},
    };
    for (const auto& [path, name] : table)
        EXPECT_EQ(StagePageFiles::requestedName(path), name) << path.toStdString();
}

TEST(StagePageFilesTest, FilesAreFoundInFolderOrderAndTheTopLevelServesModelsOnly) {
    QTemporaryDir root;
    // The top level is the root itself, with the page folder inside it and the fixtures folder
    // inside that.
    const QString page = root.filePath("page"), fixtures = root.filePath("page/fixtures"), top = root.path();
    QDir().mkpath(fixtures);
    const auto write = [](const QString& path, const QByteArray& data) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    };
    write(page + "/both.glb", "page");
    write(fixtures + "/both.glb", "fixtures");
    write(fixtures + "/head.glb", "head");
    write(top + "/truss.glb", "truss");
    write(top + "/cloud-config.json", "secret");
    const auto read = [&](const QString& name) {
        const auto found = StagePageFiles::read(name, page, fixtures, top);
        return found ? found->contents : QByteArray("<none>");
    };
    // The page and fixtures folders both hold this name; the first in search order wins.
    EXPECT_EQ(read("both.glb"), "page");
    EXPECT_EQ(read("head.glb"), "head");
    // Found only after the page and fixtures folders have missed.
    EXPECT_EQ(read("truss.glb"), "truss");
    // The file does exist at the top level, but its extension is not "glb", so that folder is
    // skipped for it.
    EXPECT_EQ(read("cloud-config.json"), "<none>");
    EXPECT_EQ(read("missing.js"), "<none>");
    // Refused before any folder is tried, because the name check gives back "cloud-config.json",
    // which is not the name passed in.
    EXPECT_EQ(read("../cloud-config.json"), "<none>");
    EXPECT_EQ(read("HEAD.glb"), "<none>");  // the extension's case picks the type, not the file
}

TEST(StagePageFilesTest, ThePageAndItsLibraryAreAmongTheResources) {
    // This overload registers the packed file on its first call, so the test needs no setup.
    const auto page = StagePageFiles::read("index.html");
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->contents.contains("velumbra.js"));
    ASSERT_TRUE(StagePageFiles::read("velumbra.js"));
    const auto library = StagePageFiles::read("babylon.js");
    ASSERT_TRUE(library) << "velumbra_stage_web.rcc is not beside the library";
    // The size bound makes sure the full library was packed, not an empty or stub file of the same
    // name.
    EXPECT_GT(library->contents.size(), 1000000);
}

}  // namespace
}  // namespace velumbra
