/*
 * Pins the built-in values and spellings that saved shows and callers of the model rely on. Each
 * test calls the model directly: command words are parsed from raw text, festival names are drawn
 * against sets of used names, and the default stage and console page are built, checked and sent
 * through JSON and back. The tests share no state. Random names and fresh ids cannot be compared
 * with fixed text, so those checks repeat draws or compare two results.
 */
#include "model/physical_model.h"
#include "model/command_vocabulary.h"
#include "model/festival_names.h"
#include "model/managed_key_provider.h"
#include "model/stage_configuration.h"
#include "model/vc_page.h"

#include <gtest/gtest.h>

#include <set>

namespace velumbra {
namespace {

TEST(CommandVocabularyTest, RawTextParsingIsExact) {
    EXPECT_EQ(positionPresetFromRawValue("front-left"), PositionPreset::frontLeft);
    // Parsing neither trims nor folds case. Even "frontLeft", the enumerator's own spelling,
    // fails, because the raw text is "front-left".
    for (const char* text : {"Front-Left", "front_left", "frontleft", " front-left", "frontLeft"})
        EXPECT_FALSE(positionPresetFromRawValue(text)) << text;
    // Features are written in camel case, not with hyphens like positions, so the two spellings
    // cannot be swapped.
    EXPECT_EQ(fixtureFeatureFromRawValue("strobeRate"), FixtureFeature::strobeRate);
    EXPECT_FALSE(fixtureFeatureFromRawValue("strobe-rate"));
    // "floor" is a word in two vocabularies; the parser called decides which type it becomes.
    EXPECT_EQ(positionPresetFromRawValue("floor"), PositionPreset::floor);
    EXPECT_EQ(mountTypeFromRawValue("floor"), MountType::floor);
    EXPECT_EQ(orientationPresetFromRawValue("horizontal-back"), OrientationPreset::horizontalBack);
    EXPECT_EQ(allCases<PositionPreset>().size(), 12u);
    EXPECT_EQ(allCases<OrientationPreset>().size(), 19u);
    EXPECT_EQ(allCases<FixtureFeature>().size(), 7u);
    EXPECT_EQ(allCases<SemanticValue>().size(), 13u);
    EXPECT_EQ(allCases<FixtureArrangement>().size(), 4u);
    EXPECT_EQ(allCases<ShowPanelActionPanel>().size(), 4u);
    EXPECT_EQ(emitterTypeFromRawValue("led"), EmitterType::led);
    EXPECT_FALSE(emitterTypeFromRawValue("LED"));
    EXPECT_EQ(rawValue(SemanticValue::off), "off");
}

TEST(FestivalNamesTest, PicksUnusedNamesAndFallsBackWhenAllAreUsed) {
    const auto& names = FestivalNames::names();
    ASSERT_EQ(names.size(), 224u);
    // A set drops duplicates, so an equal size proves that the names are distinct.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 224u);

    std::set<std::string> allButOne(names.begin() + 1, names.end());
    // With one name free the pick is forced. Twenty draws make it unlikely that a picker ignoring
    // the used set would pass by luck.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(FestivalNames::randomName(allButOne), names.front());

    // With no name free the picker still returns a built-in name, so a duplicate is possible and
    // the call does not fail.
    const std::set<std::string> all(names.begin(), names.end());
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(all.count(FestivalNames::randomName(all)));

    // A differently written name does not use up the built-in one.
    std::set<std::string> lookalikes(names.begin() + 2, names.end());
    // Names 0 and 1 are left out of the set and only altered forms go in: one with a trailing
    // space, one in upper case. Both originals must still count as free.
    lookalikes.insert(names[0] + " ");
    std::string upper = names[1];
    for (auto& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    lookalikes.insert(upper);
    std::set<std::string> seen;
    // The pick is random, so draws go on until two different names have turned up, with 200 as the
    // limit.
    for (int i = 0; i < 200 && seen.size() < 2; ++i)
        seen.insert(FestivalNames::randomName(lookalikes));
    EXPECT_EQ(seen, (std::set<std::string>{names[0], names[1]}));
}

TEST(ModuleDefaultsTest, DefaultStageAndConsolePage) {
    const auto a = StageConfiguration::makeDefault();
    const auto b = StageConfiguration::makeDefault();
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.id.size(), 36u);
    EXPECT_EQ(a.name, "Default Stage");
    EXPECT_EQ(a.width, 12);
    EXPECT_EQ(a.depth, 8);
    EXPECT_EQ(a.gridSize, 1);
    EXPECT_TRUE(a.showGrid);
    EXPECT_FALSE(a.activeRoomScanId);
    EXPECT_EQ(a.ambientLevel, 0.5);
    // The floor's blue is 26 while the background's is 25, so the two colours are not
    // interchangeable.
    EXPECT_EQ((std::array{a.backgroundR, a.backgroundG, a.backgroundB, a.floorR, a.floorG, a.floorB}),
              (std::array<std::uint8_t, 6>{20, 20, 25, 20, 20, 26}));
    EXPECT_EQ(Json(a).get<StageConfiguration>(), a);
    // Removes keys that a stored stage may lack. Decoding must fill in the default values, and the
    // id stays in the JSON, so the result equals the original.
    auto minimal = Json(a);
    for (const char* key :
         {"floorR", "floorG", "floorB", "roomScanOpacity", "roomScanRotation", "stageOrientationSteps", "ambientLevel"})
        minimal.erase(key);
    EXPECT_EQ(minimal.get<StageConfiguration>(), a);

    const auto page = VCPage::makeNewLayoutPage();
    EXPECT_EQ(page.name, "Page 1");
    EXPECT_EQ(page.columns, 12);
    EXPECT_EQ(page.rows, 8);
    EXPECT_EQ(page.sortOrder, 0);
    // Each new layout page gets its own id, while the default page below has a fixed one.
    EXPECT_NE(page.id, VCPage::makeNewLayoutPage().id);
    EXPECT_EQ(Json(page).get<VCPage>(), page);
    EXPECT_EQ(Json(VCPage::defaultPage())["id"], "00000000-0000-0000-0000-000000000001");
    // None of the numbers passed is 32, so the constructor adjusts the column count and does not
    // store it as given.
    EXPECT_EQ(VCPage(QUuid::createUuid(), "Big", 2, 40, 0).columns, 32);

    EXPECT_FALSE(NoOpManagedKeyProvider().managedOpenAIKey());
}

}  // namespace
}  // namespace velumbra
