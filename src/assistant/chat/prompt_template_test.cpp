/*
 * Exercises the prompt templates on three levels: decoding, encoding and rendering of small inline
 * texts, the process-wide cache with its fallback, and the shipped JSON resource checked against
 * the code that depends on it. The loader tests share one static cache, so they go through a
 * fixture that resets it around each of them. Two of the shipped-template tests decode the
 * resource directly and never touch that cache, while the last one builds a whole prompt and
 * resets the cache itself. Those tests tie the authored texts to the stage variables, the element
 * catalog and the tool definitions, so a change on either side fails here.
 */
#include "assistant/chat/prompt_template.h"

#include "assistant/chat/scene_chat_prompt.h"
#include "assistant/tools/scene_editing_functions.h"
#include "platform/json_coding.h"
#include "stage/layout/stage_element_catalog.h"
#include "log_capture.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>
#include <set>
#include <sstream>

namespace velumbra {
namespace {

// Every test starts and ends with an empty cache, so the order of tests never matters.
class PromptTemplateLoaderTest : public ::testing::Test {
protected:
    void SetUp() override { PromptTemplateLoader::resetForTesting(); }
    // The default argument restores the template name too, so a test that asked for
    // "no-such-template" or planted its own template does not pass it on to tests outside this
    // fixture.
    void TearDown() override { PromptTemplateLoader::resetForTesting(); }
};

// Reads the resource without the loader, so a text that does not decode throws in the test instead
// of turning quietly into the fallback. The EXPECT does not stop on a failed open; the decoder
// then gets whatever readAll() returns.
std::string templateResourceText() {
    QFile file(QStringLiteral(":/prompts/scene-chat-v2.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll().toStdString();
}

TEST(PromptTemplateDecoding, RequiresVersionSectionsOfTextAndADescribedMetadata) {
    // The empty "b" must survive as an entry, and the unknown "extra" must not make the decoder
    // throw.
    const auto decoded = decodePromptTemplate(
        R"({"version":"1.2","sections":{"a":"x","b":""},"metadata":{"description":"d"},"extra":1})");
    EXPECT_EQ(decoded.version, "1.2");
    EXPECT_EQ(decoded.sections, (std::map<std::string, std::string>{{"a", "x"}, {"b", ""}}));
    EXPECT_EQ(decoded.metadata, (PromptTemplateMetadata{"d", std::nullopt}));
    // Equality covers the metadata, so the round trip also shows that an absent changelog comes
    // back as nullopt and not as an empty text.
    EXPECT_EQ(decodePromptTemplate(encodePromptTemplate(decoded)), decoded);
    const auto withLog = decodePromptTemplate(
        R"({"version":"1","sections":{},"metadata":{"description":"d","changelog":"c"}})");
    EXPECT_EQ(withLog.metadata.changelog, "c");
    EXPECT_EQ(decodePromptTemplate(encodePromptTemplate(withLog)), withLog);

    // Each text breaks one rule only, so the one printed on failure names the rule that was let
    // through. Any std::exception passes; the exact type is not pinned.
    for (const char* bad : {
             R"({"version":"1","sections":{}})",                                          // no metadata
             R"({"version":"1","sections":{},"metadata":{}})",                            // no description
             R"({"version":"1","sections":{"a":2},"metadata":{"description":"d"}})",      // a section not text
             R"({"version":1,"sections":{},"metadata":{"description":"d"}})",             // version not text
             R"({"sections":{},"metadata":{"description":"d"}})",                         // no version
             R"({"version":"1","sections":[],"metadata":{"description":"d"}})",           // sections not an object
             R"({"version":"1","sections":{},"metadata":{"description":"d"})",            // cut
         })
        EXPECT_THROW(decodePromptTemplate(bad), std::exception) << bad;
}

TEST(PromptTemplateRendering, SectionsAndPlaceholders) {
    const PromptTemplate prompt{"1",
                                {{"stage", "W={{stageWidth}} {{ stageWidth }} {{stageWidth}}{{other}}"}, {"empty", ""}},
                                {"d", std::nullopt}};
    EXPECT_EQ(prompt.section("missing", "fallback"), "fallback");
    EXPECT_EQ(prompt.section("empty", "fallback"), "");
    // Both exact placeholders become 12. The one with spaces inside the braces is no match,
    // "{{other}}" has no variable, and the unused variable changes nothing.
    EXPECT_EQ(prompt.render("stage", {{"stageWidth", "12"}, {"unused", "x"}}), "W=12 {{ stageWidth }} 12{{other}}");
    // The fallback text is rendered like a stored section, so "{{stageWidth}}m" gives "12m".
    EXPECT_EQ(prompt.render("missing", {{"stageWidth", "12"}}, "{{stageWidth}}m"), "12m");
}

TEST_F(PromptTemplateLoaderTest, AMissingResourceGivesTheFallbackAndLogsOnce) {
    testing::LogCapture log;
    PromptTemplateLoader::resetForTesting("no-such-template");
    // This first use triggers the load. The calls after it must be served from the cache, which
    // the exact one-entry log list further down confirms.
    EXPECT_TRUE(PromptTemplateLoader::isFallback());
    EXPECT_EQ(PromptTemplateLoader::currentTemplate(), PromptTemplateLoader::fallback());
    EXPECT_TRUE(PromptTemplateLoader::currentTemplate().sections.empty());
    EXPECT_EQ(PromptTemplateLoader::currentTemplate().metadata.description, "Built-in fallback (JSON template not loaded)");
    EXPECT_EQ(log.messages("com.velumbra.PromptTemplate"),
              QStringList{"[PromptTemplate] no-such-template.json not found in bundle, using fallback"});
    EXPECT_EQ(log.entries().back().type, QtCriticalMsg);
}

// What counts is the version text alone, not whether there are sections or where the template came
// from. The comparison is exact: one trailing space already makes it another version.
TEST_F(PromptTemplateLoaderTest, ALoadedTemplateWithTheFallbackVersionCountsAsTheFallback) {
    PromptTemplateLoader::setCurrentForTesting({PromptTemplateLoader::kFallbackVersion, {{"intro", "Hi"}}, {"d", std::nullopt}});
    EXPECT_TRUE(PromptTemplateLoader::isFallback());
    PromptTemplateLoader::setCurrentForTesting({"0.0.0-fallback ", {}, {"d", std::nullopt}});
    EXPECT_FALSE(PromptTemplateLoader::isFallback());
}

TEST_F(PromptTemplateLoaderTest, TheShippedTemplateLoadsOnceAndIsNoFallback) {
    testing::LogCapture log;
    const auto& loaded = PromptTemplateLoader::currentTemplate();
    EXPECT_FALSE(PromptTemplateLoader::isFallback());
    EXPECT_NE(loaded.version, PromptTemplateLoader::kFallbackVersion);
    EXPECT_FALSE(loaded.metadata.description.empty());
    // A second load would log a second line and break the exact list compared next.
    PromptTemplateLoader::currentTemplate();
    EXPECT_EQ(log.messages("com.velumbra.PromptTemplate"),
              QStringList{QString::fromStdString("[PromptTemplate] Loaded scene-chat-v2 template v" + loaded.version)});
    // Has to follow the log check, because load() logs on each call.
    EXPECT_EQ(PromptTemplateLoader::load("scene-chat-v2"), loaded);
}

// The section keys the prompt builder reads.
const std::vector<std::string>& promptSectionKeys() {
    // A section the builder starts to read has to be added here as well, or the test below will
    // not notice that the resource lacks it.
    static const std::vector<std::string> keys{
        "intro", "hardBoundaries", "fixtureLibrary", "stagePositioning", "stageDirections", "stageElementTypes",
        "stageElementCoordinates", "stageElementPlacementGuide", "responseFormat", "thinkOutLoud", "inst_semantic",
        "inst_sceneDesign", "inst_fixtureManagement", "inst_stageSetup", "inst_resultsContract", "sceneNaming"};
    return keys;
}

TEST(ShippedPromptTemplate, HasEverySectionAndStagePlaceholdersOnlyWhereTheyAreFilled) {
    const auto shipped = decodePromptTemplate(templateResourceText());
    const std::set<std::string> filled{"stagePositioning", "stageElementCoordinates", "stageElementPlacementGuide"};
    const auto variables = SceneChatPrompt::stageVariables(StageConfiguration{});
    // Pins the number of variables, so adding or dropping one calls for a look at the texts that
    // use them.
    ASSERT_EQ(variables.size(), 8u);
    for (const auto& key : promptSectionKeys()) {
        ASSERT_TRUE(shipped.sections.contains(key)) << key;
        EXPECT_FALSE(shipped.sections.at(key).empty()) << key;
    }
    // Captures whatever stands between the braces, spaces included: "{{ stageWidth }}" yields "
    // stageWidth ", which is no variable name and so fails, just as render() would leave it
    // unfilled.
    const std::regex placeholder(R"(\{\{([^}]*)\}\})");
    // Goes over the resource's own sections, not the key list, so a stray placeholder in an
    // unlisted section is found too.
    for (const auto& [key, text] : shipped.sections) {
        for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder); it != std::sregex_iterator(); ++it) {
            const std::string name = (*it)[1];
            EXPECT_TRUE(variables.contains(name)) << key << ": " << name;
            EXPECT_TRUE(filled.contains(key)) << key << " holds {{" << name << "}}";
        }
        // Also catches an opening "{{" that is never closed, which the pattern above cannot see.
        if (filled.contains(key)) {
            EXPECT_EQ(shipped.render(key, variables).find("{{"), std::string::npos) << key;
        }
    }
}

TEST(ShippedPromptTemplate, StageElementTypesGiveTheCatalogDefaultSizes) {
    const auto text = decodePromptTemplate(templateResourceText()).section("stageElementTypes");
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("## STAGE ELEMENT TYPES\n", 0), 0u);
    for (const auto& entry : StageElementCatalog::templates()) {
        // Sizes are written with one decimal, so a catalog entry of 1 by 2 by 0.5 must read
        // "1.0x2.0x0.5" in the prompt.
        const auto line = fmt::format("- {} ({}): {:.1f}x{:.1f}x{:.1f}", enumName(entry.type), entry.name,
                                      entry.defaultWidth, entry.defaultHeight, entry.defaultDepth);
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

// Upper-case names of two or more words that the tool texts and applier warnings point the
// model to must be a heading or text of the prompt. Emphasis that names no section is listed.
TEST(ShippedPromptTemplate, EverySectionNameTheToolsCiteIsInThePrompt) {
    PromptTemplateLoader::resetForTesting();
    std::string cited;
    for (const auto& definition : SceneEditingFunctions::toolDefinitions(true))
        cited += definition.dump() + "\n";
    cited += "(check FIXTURE SLOT DETAILS for value ranges)";  // the applier's warning
    const std::set<std::string> emphasis{"OR MANY", "BY PHYSICAL POSITION"};

    // A warning, a scene and a group are filled in because the dynamic part is built from these
    // inputs and its headings are searched below.
    const auto prompt = SceneChatPrompt::buildSplitPrompt(
        SceneConfig{}, {}, {}, {}, StageConfiguration{}, {}, {}, {"w"}, std::string("Show"), false,
        {{"s", "Scene"}}, {{"g", "Group", 2}});
    // In the dynamic part only "## " headings count, so a name that merely occurs in its body text
    // does not pass. In the static instructions any occurrence does.
    std::string headings;
    std::istringstream lines(prompt.dynamicState);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("## ", 0) == 0)
            headings += line + "\n";

    // Each word needs a capital followed by at least one more capital or digit. "FIXTURE SLOT
    // DETAILS" matches as a whole, while a single capitalised word or a one-letter word does not
    // take part.
    const std::regex phrase(R"(\b[A-Z][A-Z0-9]+(?: [A-Z][A-Z0-9]+)+\b)");
    std::set<std::string> seen;
    for (auto it = std::sregex_iterator(cited.begin(), cited.end(), phrase); it != std::sregex_iterator(); ++it) {
        const std::string name = it->str();
        // Emphasis is tested first and so never enters `seen`; a repeated name is checked once.
        if (emphasis.contains(name) || !seen.insert(name).second)
            continue;
        EXPECT_TRUE(prompt.staticInstructions.find(name) != std::string::npos || headings.find(name) != std::string::npos)
            << name;
    }
    // Guards against an empty pass: if the pattern or the tool texts gave no names, the loop would
    // have checked nothing and still succeeded.
    EXPECT_TRUE(seen.contains("TIMING KEYWORDS"));
    EXPECT_TRUE(seen.contains("SAVED SCENES"));
    PromptTemplateLoader::resetForTesting();
}

}  // namespace
}  // namespace velumbra
