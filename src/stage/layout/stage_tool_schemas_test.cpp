/*
 * Checks the tool definitions in two ways: in full against a stored JSON file, and by spot checks
 * on single parts of the schemas.
 */
#include "stage/layout/stage_tool_schemas.h"

#include "test_environment.h"

#include <QFile>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

Json golden() {
    QFile file(velumbra::testing::sourceTreePath(QStringLiteral("src/stage/layout/testdata/stage_tool_schemas.json")));
    // A null result marks a file that can't be opened, so the is_array() assertion fails the test
    // before anything is indexed.
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    return Json::parse(file.readAll().toStdString());
}

TEST(StageToolSchemasTest, DefinitionsMatchTheGoldenFile) {
    const Json expected = golden();
    ASSERT_TRUE(expected.is_array());
    const auto all = StageToolSchemas::all();
    // Fatal, unlike the EXPECT in the loop, since the loop indexes `expected` with the positions
    // of `all`.
    ASSERT_EQ(all.size(), expected.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i], expected[i]) << expected[i]["name"];
}

TEST(StageToolSchemasTest, ShapeOfTheArguments) {
    // Goes through text and back, so the check sees what is serialized. The exact key list also
    // proves that "required" is absent.
    const Json configure = Json::parse(dumpJson(StageToolSchemas::configureStage()));
    std::vector<std::string> keys;
    for (const auto& [key, value] : configure["parameters"].items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"properties", "type"}));

    const Json& add = StageToolSchemas::addStageElement();
    EXPECT_EQ(add["parameters"]["properties"]["type"]["enum"].size(), 5u);
    EXPECT_EQ(add["parameters"]["required"], Json::array({"type"}));
    EXPECT_EQ(StageToolSchemas::mountFixtureOnElement()["parameters"]["required"],
              Json::array({"fixture_name", "element_name"}));
    EXPECT_TRUE(StageToolSchemas::updateStageElement()["parameters"]["properties"].contains("name"));
    // Built once: the same object on every read.
    EXPECT_EQ(&StageToolSchemas::addStageElement(), &add);
}

}  // namespace
}  // namespace velumbra
