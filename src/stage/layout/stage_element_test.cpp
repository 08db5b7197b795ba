/*
 * Checks stage elements and the catalogue that creates them: JSON coding, connector geometry,
 * compatibility rules, template data and the drag payload. Most tests start from
 * StageElementCatalog::createElement, change one thing and compare the result with hand-worked
 * values. Identifiers and dates differ on every run, so they are copied from the element or
 * bounded by a clock reading taken beforehand. Each test builds its own elements and needs nothing
 * from the others.
 */
#include "platform/format.h"
#include "stage/layout/stage_element.h"
#include "stage/layout/stage_element_catalog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace velumbra {
namespace {

// The tolerance of 1e-6 absorbs float rounding from scaling and rotating; values that are merely
// copied are compared exactly elsewhere.
void expectNear(Simd3 actual, Simd3 expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-6f);
    EXPECT_NEAR(actual.y, expected.y, 1e-6f);
    EXPECT_NEAR(actual.z, expected.z, 1e-6f);
}

TEST(StageElementTest, NewStraightTrussEncodesAsDocumented) {
    // Read before the element is made, so its creation date can't be earlier than this.
    const auto before = ReferenceDate::now();
    const StageElement truss = StageElementCatalog::createElement(StageElementType::trussStraight, {0, 3, 0});
    EXPECT_GE(truss.createdAt, before);
    // Exact equality holds because a new element must use one clock reading for both dates; two
    // readings could differ.
    EXPECT_EQ(truss.createdAt, truss.updatedAt);
    EXPECT_EQ(truss.id.size(), 36u);
    EXPECT_EQ(QString::fromStdString(truss.id), QString::fromStdString(truss.id).toUpper());

    Json expected = Json::parse(R"({
        "type": "trussStraight", "name": "Straight Truss", "position": [0, 3, 0], "rotation": 0,
        "width": 2, "height": 0.3, "depth": 0.3,
        "connectors": [
            {"localPosition": [-1, 0, 0], "direction": [-1, 0, 0], "label": "left", "type": "trussEnd"},
            {"localPosition": [1, 0, 0], "direction": [1, 0, 0], "label": "right", "type": "trussEnd"}],
        "mountedFixtureIds": []})");
    // The identifier and dates can't be written into the literal, so they are taken from the
    // element. Comparing the whole object afterwards also catches an extra or missing key.
    expected["id"] = truss.id;
    expected["createdAt"] = truss.createdAt;
    expected["updatedAt"] = truss.updatedAt;
    EXPECT_EQ(Json(truss), expected);
    EXPECT_EQ(Json(truss).get<StageElement>(), truss);
}

TEST(StageElementTest, DecodingDefaultsAndFailures) {
    // Leaves out the connectors, mounted fixtures and both dates, and adds a key the decoder
    // doesn't know, so decoding it shows what is optional and that unknown keys are ignored.
    const Json minimal = Json::parse(R"({"id": "E", "type": "riser", "name": "R", "position": [1, 2, 3],
        "rotation": 0, "width": 1, "height": 1, "depth": 1, "unknown": true})");
    const auto before = ReferenceDate::now();
    const auto element = minimal.get<StageElement>();
    EXPECT_TRUE(element.connectors.empty());
    EXPECT_TRUE(element.mountedFixtureIds.empty());
    EXPECT_GE(element.createdAt, before);
    EXPECT_EQ(element.createdAt, element.updatedAt);

    struct Case {
        const char* key;
        Json value;
        bool decodes;
    };
    // Each case replaces one field of the minimal element. A null is accepted for the optional
    // connectors and creation date, while a short vector, an unknown or wrongly capitalised type
    // name and a number given as text are refused.
    const Case cases[] = {
        {"position", Json::parse("[1, 2]"), false},
        {"position", Json::parse("[1, 2, 3, 4]"), true},
        {"type", "truss", false},
        {"type", "Riser", false},
        {"rotation", "0", false},
        {"width", 1e300, false},  // no float holds it
        {"connectors", nullptr, true},
        {"createdAt", nullptr, true},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case keeps one bad value from causing the next case's failure.
        auto j = minimal;
        j[c.key] = c.value;
        if (c.decodes)
            EXPECT_NO_THROW(j.get<StageElement>()) << c.key;
        else
            EXPECT_THROW(j.get<StageElement>(), DecodeError) << c.key << " " << c.value.dump();
    }
    auto longVector = minimal;
    // The case above shows that four components decode; this shows that the first three are used
    // and the fourth is dropped.
    longVector["position"] = Json::parse("[1, 2, 3, 4]");
    EXPECT_EQ(longVector.get<StageElement>().position, (Simd3{1, 2, 3}));
    auto missing = minimal;
    missing.erase("depth");
    EXPECT_THROW(missing.get<StageElement>(), DecodeError);

    EXPECT_EQ(enumFromName<StageElementType>("floorSection"), StageElementType::floorSection);
    // Names are matched with regard to case, and an unknown name gives an empty result, not an
    // exception.
    EXPECT_FALSE(enumFromName<StageElementType>("FloorSection"));
}

TEST(StageElementTest, ConnectedToIsKeptThroughCodingAndLeftOutWhenAbsent) {
    auto element = StageElementCatalog::createElement(StageElementType::riser, {});
    // An unconnected connector leaves the key out altogether, not written as null.
    EXPECT_FALSE(Json(element)["connectors"][0].contains("connectedTo"));
    element.connectors[0].connectedTo = ConnectorRef{"OTHER", "bottom"};
    const Json j = Json(element);
    EXPECT_EQ(j["connectors"][0]["connectedTo"], Json::parse(R"({"elementId": "OTHER", "connectorLabel": "bottom"})"));
    EXPECT_EQ(j.get<StageElement>(), element);

    auto later = element;
    // Equality covers the dates exactly, so one millisecond is enough to make two otherwise
    // identical elements differ.
    later.updatedAt += 0.001;
    EXPECT_NE(later, element);
}

TEST(StageElementTest, RescaleConnectorsFollowsTheTemplate) {
    auto floor = StageElementCatalog::createElement(StageElementType::floorSection, {});
    floor.width = 4.0f;
    floor.depth = 3.0f;
    // No floor template connector has this label, so rescaling has no reference position for it
    // and must leave it where it is.
    floor.connectors.push_back({{9, 9, 9}, {0, 1, 0}, "renamed", ConnectorType::floorEdge, std::nullopt});
    const double before = floor.updatedAt;
    floor.rescaleConnectors();
    EXPECT_GE(floor.updatedAt, before);
    // Template positions scale with the ratio of new to default size: depth gives 0.6 * 3.0 / 1.2
    // = 1.5, and width gives 1.2 * 4.0 / 2.4 = 2.0. Directions stay as they were.
    expectNear(floor.connector("front")->localPosition, {0, 0, -1.5f});
    expectNear(floor.connector("back")->localPosition, {0, 0, 1.5f});
    expectNear(floor.connector("left")->localPosition, {-2.0f, 0, 0});
    expectNear(floor.connector("right")->localPosition, {2.0f, 0, 0});
    EXPECT_EQ(floor.connector("front")->direction, (Simd3{0, 0, -1}));
    EXPECT_EQ(floor.connector("renamed")->localPosition, (Simd3{9, 9, 9}));
    EXPECT_EQ(floor.connector("missing"), nullptr);

    // Again without a change of size: nothing moves.
    const auto connectors = floor.connectors;
    // Scaling must start from the template and not from the current positions. Applying the depth
    // ratio of 2.5 a second time would push "front" from -1.5 to -3.75.
    floor.rescaleConnectors();
    EXPECT_EQ(floor.connectors, connectors);

    auto riser = StageElementCatalog::createElement(StageElementType::riser, {});
    // Doubles the default height of 0.6, which moves the ends from 0.3 to 0.6 above and below the
    // centre.
    riser.height = 1.2f;
    riser.rescaleConnectors();
    expectNear(riser.connector("top")->localPosition, {0, 0.6f, 0});
    expectNear(riser.connector("bottom")->localPosition, {0, -0.6f, 0});

    // An element without connectors has nothing to move, yet rescaling still stamps its date.
    StageElement bare("B", StageElementType::trussTee, "Bare", {}, 0, 1, 1, 1, {}, {});
    bare.updatedAt = 0;
    bare.rescaleConnectors();
    EXPECT_GT(bare.updatedAt, 0);
}

TEST(StageElementTest, WorldPositionAndDirectionTurnAboutTheVerticalAxis) {
    const auto truss = StageElementCatalog::createElement(StageElementType::trussStraight, {0, 3, 0});
    const ConnectorPoint& right = *truss.connector("right");
    // A turn of 90 degrees takes local (1, 0, 0) to (0, 0, 1), so positive angles turn x towards
    // z. Adding the element position (0, 3, 0) gives (0, 3, 1); the height is unaffected.
    expectNear(right.worldPosition({0, 3, 0}, 90), {0, 3, 1});
    expectNear(right.worldPosition({1, 0, -2}, 0), {2, 0, -2});
    expectNear(right.worldDirection(90), {0, 0, 1});
    expectNear(right.worldDirection(180), {-1, 0, 0});
}

TEST(StageElementTest, ConnectorCompatibility) {
    using CT = ConnectorType;
    // The pairs are ordered, so the riser joint is listed both ways round. The loops try every
    // combination of types, which means a pair absent from this set must be incompatible.
    const std::set<std::pair<CT, CT>> joins = {{CT::trussEnd, CT::trussEnd},
                                               {CT::floorEdge, CT::floorEdge},
                                               {CT::riserTop, CT::riserBottom},
                                               {CT::riserBottom, CT::riserTop}};
    for (CT a : allCases<CT>())
        for (CT b : allCases<CT>())
            EXPECT_EQ(isCompatible(a, b), joins.contains({a, b})) << enumName(a) << " " << enumName(b);
}

TEST(StageElementCatalogTest, TemplatesAndCategories) {
    const auto& templates = StageElementCatalog::templates();
    ASSERT_EQ(templates.size(), 5u);
    // templateFor throws for a type without a template, so walking all enumerators proves the
    // table complete.
    for (auto type : allCases<StageElementType>())
        EXPECT_EQ(StageElementCatalog::templateFor(type).type, type);

    std::vector<std::pair<std::string, std::vector<StageElementType>>> categories;
    for (const auto& c : StageElementCatalog::categories()) {
        // Collects the categories as plain pairs, which can be compared in one step, including the
        // order of categories and of types within them.
        categories.emplace_back(c.name, c.types);
        for (auto type : c.types)
            EXPECT_EQ(StageElementCatalog::templateFor(type).category, c.name);
    }
    using T = StageElementType;
    EXPECT_EQ(categories, (decltype(categories){{"Truss", {T::trussStraight, T::trussCorner, T::trussTee}},
                                                {"Platforms", {T::floorSection}},
                                                {"Risers", {T::riser}}}));

    const auto& floor = StageElementCatalog::templateFor(T::floorSection);
    EXPECT_EQ(floor.name, "Floor Section");
    EXPECT_EQ(floor.icon, "square.fill");
    EXPECT_EQ(floor.minDimensions, (Simd3{0.6f, 0.1f, 0.6f}));
    EXPECT_EQ(floor.maxDimensions, (Simd3{4.0f, 0.5f, 4.0f}));
    const auto& riser = StageElementCatalog::templateFor(T::riser);
    EXPECT_EQ(riser.maxDimensions, (Simd3{3.0f, 2.0f, 3.0f}));
    EXPECT_EQ(StageElementCatalog::templateFor(T::trussTee).name, "T-Piece");
    EXPECT_EQ(StageElementCatalog::templateFor(T::trussCorner).icon, "arrow.turn.down.right");

    // A floor section as created: size, rotation and four floor edges with "front" upstage of z 0.
    const auto section = StageElementCatalog::createElement(T::floorSection, {1, 0, 1});
    // Exact comparison is right here because the sizes are copied from the template without
    // arithmetic.
    EXPECT_EQ((std::array{section.width, section.height, section.depth, section.rotation}),
              (std::array{2.4f, 0.2f, 1.2f, 0.0f}));
    std::vector<std::string> labels;
    for (const auto& c : section.connectors) {
        labels.push_back(c.label);
        EXPECT_EQ(c.type, ConnectorType::floorEdge);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"front", "back", "left", "right"}));
    EXPECT_EQ(section.connector("front")->localPosition, (Simd3{0, 0, -0.6f}));
    EXPECT_EQ(section.connector("front")->direction, (Simd3{0, 0, -1}));
    EXPECT_EQ(section.connector("back")->localPosition, (Simd3{0, 0, 0.6f}));

    const auto corner = StageElementCatalog::createElement(T::trussCorner, {});
    // Stops the test if the count is wrong, since the lines below index both connectors.
    ASSERT_EQ(corner.connectors.size(), 2u);
    EXPECT_EQ(corner.connectors[0],
              (ConnectorPoint{{-0.15f, 0, 0}, {-1, 0, 0}, "input", ConnectorType::trussEnd, std::nullopt}));
    EXPECT_EQ(corner.connectors[1],
              (ConnectorPoint{{0, 0, 0.15f}, {0, 0, 1}, "output", ConnectorType::trussEnd, std::nullopt}));
}

TEST(StageElementCatalogTest, DragPayload) {
    const StageElementDragData truss{StageElementType::trussStraight};
    // Compares the bytes themselves, which fixes the compact form without spaces.
    EXPECT_EQ(truss.encoded(), QByteArray(R"({"elementType":"trussStraight"})"));
    EXPECT_EQ(StageElementDragData::decode(R"({"elementType":"riser"})").elementType, StageElementType::riser);
    // Four different ways to fail: an unknown type name, a missing key, an array in place of an
    // object, and text that isn't JSON. Callers see DecodeError for each.
    for (const char* bad : {R"({"elementType":"platform"})", R"({})", R"(["riser"])", "not json"})
        EXPECT_THROW(StageElementDragData::decode(bad), DecodeError) << bad;
    EXPECT_STREQ(StageElementDragData::mimeType, "application/json");
}

}  // namespace
}  // namespace velumbra
