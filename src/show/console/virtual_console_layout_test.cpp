/*
 * Tests the console's stored format, its layout queries and the grid geometry used to place
 * widgets. One sample document serves several tests: it is decoded and encoded back, then copied
 * and altered one value at a time to see which input is refused and which is kept. The layout and
 * geometry tests build their values directly and check edges such as touching widgets, equal sort
 * orders and half-cell drags. The tests share only constants, so they can run in any order.
 */
#include "show/console/virtual_console_layout.h"

#include "show/console/vc_grid_geometry.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// The same id as the built-in default page, which is why the decoded sample page can be compared
// with VCPage::defaultPage().
const QUuid pageId(QStringLiteral("00000000-0000-0000-0000-000000000001"));
const QUuid w0(QStringLiteral("A1B2C3D4-0000-4000-8000-000000000000"));
const QUuid w1(QStringLiteral("A1B2C3D4-0000-4000-8000-000000000001"));
const QUuid w2(QStringLiteral("A1B2C3D4-0000-4000-8000-000000000002"));
const QUuid w3(QStringLiteral("A1B2C3D4-0000-4000-8000-000000000003"));

// The console of the worked example: the default page and four widgets.
const char* workedExample = R"({
  "updatedBy": "user-7",
  "updatedAt": {"__timestamp__": {"seconds": 1700000000, "nanoseconds": 0}},
  "layout": {
    "widgets": [
      {"id": "A1B2C3D4-0000-4000-8000-000000000000", "pageId": "00000000-0000-0000-0000-000000000001",
       "type": "button", "action": {"button": {"_0": {"activateScene": {"id": "scene-a"}}}},
       "x": 0, "y": 0, "w": 2, "h": 1, "label": "Intro"},
      {"id": "A1B2C3D4-0000-4000-8000-000000000001", "pageId": "00000000-0000-0000-0000-000000000001",
       "type": "button", "action": {"button": {"_0": {"cueGo": {}}}}, "x": 0, "y": 1, "w": 2, "h": 1},
      {"id": "A1B2C3D4-0000-4000-8000-000000000002", "pageId": "00000000-0000-0000-0000-000000000001",
       "type": "slider", "action": {"slider": {"_0": "sceneSpeed"}}, "x": 2, "y": 0, "w": 2, "h": 3},
      {"id": "A1B2C3D4-0000-4000-8000-000000000003", "pageId": "00000000-0000-0000-0000-000000000001",
       "type": "xyPad", "action": {"xyPad": {"_0": {"fixtureGroup": {"id": "group-1"}}}},
       "x": 4, "y": 0, "w": 3, "h": 3, "tintHex": "#FF3B30"}
    ],
    "pages": [{"id": "00000000-0000-0000-0000-000000000001", "name": "Page 1", "sortOrder": 0, "columns": 12, "rows": 8}]
  }
})";

TEST(ConsoleDocument, WorkedExampleDecodesAndEncodesBackUnchanged) {
    const Json stored = Json::parse(workedExample);
    const auto document = stored.get<VirtualConsoleDocument>();

    // Built through the clamping constructor, which changes nothing here as all the numbers are in
    // range. Vector equality also compares order, so the widgets must be listed as stored.
    const VirtualConsoleLayout expected{
        {VCPage::defaultPage()},
        {VCWidget(w0, pageId, VCWidgetType::button, VCWidgetAction::button(VCButtonAction::activateScene("scene-a")),
                  0, 0, 2, 1, "Intro"),
         VCWidget(w1, pageId, VCWidgetType::button, VCWidgetAction::button(VCButtonAction::cueGo()), 0, 1, 2, 1),
         VCWidget(w2, pageId, VCWidgetType::slider, VCWidgetAction::slider(VCSliderTarget::sceneSpeed), 2, 0, 2, 3),
         VCWidget(w3, pageId, VCWidgetType::xyPad, VCWidgetAction::xyPad(VCXYTarget{"group-1"}), 4, 0, 3, 3,
                  std::nullopt, "#FF3B30")}};
    EXPECT_EQ(document.layout, expected);
    EXPECT_EQ(document.updatedAt, (Timestamp{1700000000, 0}));
    EXPECT_EQ(document.updatedBy, "user-7");
    // nlohmann's object comparison ignores key order.
    EXPECT_EQ(Json(document), stored);
}

TEST(ConsoleDocument, ListsAndOptionalsFollowTheirReadingRules) {
    const Json timestamp = Json(Timestamp{1, 0});
    // Three ways of having no page: an empty list, no key, and null. Each must yield the default
    // page.
    for (const Json& layout : {Json{{"pages", Json::array()}}, Json::object(), Json{{"pages", nullptr}}}) {
        const auto document = Json{{"layout", layout}, {"updatedAt", timestamp}}.get<VirtualConsoleDocument>();
        EXPECT_EQ(document.layout.pages, std::vector<VCPage>{VCPage::defaultPage()}) << layout;
        EXPECT_TRUE(document.layout.widgets.empty());
        EXPECT_FALSE(document.updatedBy);
    }
    // The default page is added on reading only. A layout without pages encodes as two empty
    // arrays, and decoding that result would give it one page.
    const Json encoded = VirtualConsoleLayout{};
    EXPECT_EQ(encoded, (Json{{"pages", Json::array()}, {"widgets", Json::array()}}));

    // Unset optionals must leave no key behind, and the widget must still decode to an equal
    // value.
    const VCWidget bare(w0, pageId, VCWidgetType::button, VCWidgetAction::button(VCButtonAction::cueBack()), 0, 0, 1, 1);
    const Json widgetJson = bare;
    EXPECT_FALSE(widgetJson.contains("label"));
    EXPECT_FALSE(widgetJson.contains("tintHex"));
    EXPECT_EQ(widgetJson.get<VCWidget>(), bare);
    EXPECT_EQ(widgetJson["id"], "A1B2C3D4-0000-4000-8000-000000000000");
}

TEST(ConsoleDocument, EnumerationObjectsNeedExactlyOneCase) {
    struct Case {
        const char* json;
        const char* error;  // null: decodes
    };
    // Only known case names are counted. An unknown key beside cueGo is ignored, but an unknown
    // key alone counts as none and gives the same error as an empty object.
    const Case cases[] = {
        {R"({"cueGo": {}, "cueBack": {}})", "Invalid number of keys found, expected one."},
        {R"({})", "Invalid number of keys found, expected one."},
        {R"({"other": {}})", "Invalid number of keys found, expected one."},
        {R"({"cueGo": {}, "other": 1})", nullptr},
        {R"({"cueGo": true})", "Expected an object under case cueGo of VCButtonAction"},
        {R"({"activateScene": {}})", "Missing field \"id\""},
    };
    for (const auto& c : cases) {
        const Json j = Json::parse(c.json);
        if (!c.error) {
            // Rows without an error are all compared with cueGo, so a decodable row for another
            // action would need an expected value of its own.
            EXPECT_EQ(j.get<VCButtonAction>(), VCButtonAction::cueGo()) << c.json;
            continue;
        }
        // Caught by hand because the message is checked too. The expected text only has to occur
        // within it, which leaves room for surrounding detail.
        try {
            (void)j.get<VCButtonAction>();
            ADD_FAILURE() << c.json << " decoded";
        } catch (const DecodeError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.json << ": " << e.what();
        }
    }
    // The one-case rule also holds a level up, where two known widget actions stand side by side.
    EXPECT_THROW((void)Json::parse(R"({"button": {"_0": {"cueGo": {}}}, "slider": {"_0": "sceneSpeed"}})")
                     .get<VCWidgetAction>(),
                 DecodeError);
    // An unknown enumerator must throw. The enum macro that comes with nlohmann's library would
    // instead fall back to its first entry.
    EXPECT_THROW((void)Json::parse(R"({"slider": {"_0": "fastForward"}})").get<VCWidgetAction>(), DecodeError);
    EXPECT_THROW((void)Json::parse(R"({"fixtureGroup": {}})").get<VCXYTarget>(), DecodeError);
}

TEST(ConsoleDocument, ABadWidgetFailsTheWholeDocument) {
    const Json good = Json::parse(workedExample);
    // Paired by index with badValues: an unknown type, a malformed id, a fraction for a whole
    // number, and a number given as text.
    const char* paths[] = {"/layout/widgets/0/type", "/layout/widgets/1/id", "/layout/widgets/2/x", "/layout/pages/0/rows"};
    const Json badValues[] = {"knob", "not-a-uuid", 1.5, "8"};
    for (int i = 0; i < 4; ++i) {
        // Each round starts from a fresh copy, so a failure has exactly one cause.
        Json bad = good;
        bad[Json::json_pointer(paths[i])] = badValues[i];
        EXPECT_THROW((void)bad.get<VirtualConsoleDocument>(), DecodeError) << paths[i];
    }
    Json lowerCase = good;
    // Hex digits are read in either case and QUuid compares by value, so this equals w0.
    lowerCase["layout"]["widgets"][0]["id"] = "a1b2c3d4-0000-4000-8000-000000000000";
    EXPECT_EQ(lowerCase.get<VirtualConsoleDocument>().layout.widgets[0].id, w0);
}

TEST(ConsoleDocument, ConstructorsClampAndDecodingKeepsTheNumbers) {
    // The last two arguments are columns and rows, held to 1 to 32 and 1 to 24: 99 becomes 32, 30
    // becomes 24, and 0 or -5 becomes 1. The sort order before them may be negative.
    EXPECT_EQ(VCPage(pageId, "P", -4, 0, -5).columns, 1);
    EXPECT_EQ(VCPage(pageId, "P", -4, 99, 30).columns, 32);
    EXPECT_EQ(VCPage(pageId, "P", -4, 99, 30).rows, 24);
    EXPECT_EQ(VCPage(pageId, "P", -4, 0, -5).rows, 1);
    EXPECT_EQ(VCPage(pageId, "P", -4, 0, -5).sortOrder, -4);
    const VCWidget clamped(w0, pageId, VCWidgetType::slider, defaultAction(VCWidgetType::slider), -1, -3, 0, 0);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((std::array{clamped.x, clamped.y, clamped.w, clamped.h}), (std::array<std::int64_t, 4>{0, 0, 1, 1}));

    Json stored = Json::parse(workedExample);
    // The same kind of out-of-range numbers, this time stored, must come through decoding
    // untouched.
    stored["layout"]["pages"][0]["columns"] = 99;
    stored["layout"]["widgets"][0]["x"] = -1;
    stored["layout"]["widgets"][0]["h"] = 0;
    const auto layout = stored.get<VirtualConsoleDocument>().layout;
    EXPECT_EQ(layout.pages[0].columns, 99);
    EXPECT_EQ(layout.widgets[0].x, -1);
    EXPECT_EQ(layout.widgets[0].h, 0);
}

TEST(ConsoleLayout, FirstPageLookupAndOverlap) {
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid();
    // Sort orders 2, 0, 0: B and C tie for the lowest, and B wins as the earlier one.
    VirtualConsoleLayout layout{{VCPage(a, "A", 2, 12, 8), VCPage(b, "B", 0, 12, 8), VCPage(c, "C", 0, 12, 8)}, {}};
    EXPECT_EQ(layout.firstPage().id, b);
    EXPECT_EQ(VirtualConsoleLayout{}.firstPage(), VCPage::defaultPage());
    EXPECT_EQ(VirtualConsoleLayout{}.firstPage().name, "Page 1");

    auto widget = [&](QUuid id, QUuid page, std::int64_t x) {
        return VCWidget(id, page, VCWidgetType::button, defaultAction(VCWidgetType::button), x, 0, 2, 1);
    };
    // With width 2, columns 0 to 2 and 2 to 4 merely touch, while a start at 1 intersects. The
    // last two checks cover another page and the widget's own id.
    EXPECT_FALSE(widget(w0, a, 0).overlaps(widget(w1, a, 2)));
    EXPECT_TRUE(widget(w0, a, 0).overlaps(widget(w1, a, 1)));
    EXPECT_FALSE(widget(w0, a, 0).overlaps(widget(w1, b, 0)));
    EXPECT_FALSE(widget(w0, a, 0).overlaps(widget(w0, a, 0)));

    // w0 appears twice on purpose: lookup by id must stop at the first, with x 0, while the list
    // for page b still contains the second, with x 5.
    layout.widgets = {widget(w0, a, 0), widget(w1, b, 3), widget(w0, b, 5)};
    ASSERT_TRUE(layout.widget(w0));
    EXPECT_EQ(layout.widget(w0)->x, 0);
    EXPECT_FALSE(layout.widget(w2));
    EXPECT_EQ(layout.widgetsOnPage(b).size(), 2u);
    EXPECT_EQ(layout.widgetsOnPage(b)[1].x, 5);

    const auto fresh = VirtualConsoleLayout::makeDefault();
    ASSERT_EQ(fresh.pages.size(), 1u);
    EXPECT_EQ(fresh.pages[0].name, "Page 1");
    // A new layout gets a fresh page id on each call, unlike the fixed id of the default page.
    EXPECT_NE(fresh.pages[0].id, VCPage::defaultPage().id);
    EXPECT_NE(fresh.pages[0].id, VirtualConsoleLayout::makeDefault().pages[0].id);
}

TEST(ConsoleGridGeometry, CellsFramesAndDrags) {
    // Gaps of 8 lie around and between the cells: (1000 - 13 * 8) / 12 = 74.6667 wide and (600 - 9
    // * 8) / 8 = 66 high. A frame two cells wide includes the gap between them, 2 * 74.6667 + 8 =
    // 157.333.
    const VCGridGeometry grid{12, 8, {1000, 600}, 8};
    EXPECT_NEAR(grid.cellWidth(), 74.6667, 1e-3);
    EXPECT_DOUBLE_EQ(grid.cellHeight(), 66);
    const auto frame = grid.frame(0, 0, 2, 1);
    EXPECT_DOUBLE_EQ(frame.x, 8);
    EXPECT_DOUBLE_EQ(frame.y, 8);
    EXPECT_NEAR(frame.width, 157.333, 1e-3);
    EXPECT_DOUBLE_EQ(frame.height, 66);
    EXPECT_NEAR(grid.frame(1, 2, 1, 1).x, 8 + 82.6667, 1e-3);
    EXPECT_DOUBLE_EQ(grid.frame(1, 2, 1, 1).y, 8 + 2 * 74);

    // The gaps alone take 104 of the 50 points, so the width would be negative and is held at 1.
    EXPECT_DOUBLE_EQ((VCGridGeometry{12, 8, {50, 600}, 8}.cellWidth()), 1);

    struct CellCase {
        double px, py;
        VCGridGeometry::Cell expected;
    };
    // Points outside clamp to the nearest cell, and a gap belongs to the cell before it. With a
    // pitch of 82.6667, x 90 gives 82 / 82.6667, still column 0, and x 91 gives 83 / 82.6667,
    // column 1.
    const CellCase cells[] = {{3, 3, {0, 0}},     {-50, -50, {0, 0}},  {5000, 5000, {11, 7}},
                              {90, 8, {0, 0}},    {91, 8, {1, 0}},     {8 + 82.67 * 3 + 1, 8 + 74 * 2 + 1, {3, 2}}};
    for (const auto& c : cells)
        EXPECT_EQ(grid.cell(c.px, c.py), c.expected) << c.px << "," << c.py;

    // A pitch of 100 points on both axes.
    const VCGridGeometry pitch100{1, 1, {108, 108}, 8};
    struct DeltaCase {
        double d;
        std::int64_t cells;
    };
    // Drags round to the nearest cell, with halves going away from zero: 50 gives 1 and -50 gives
    // -1, while 49 and -49 stay at 0.
    for (const auto& c : {DeltaCase{49, 0}, {50, 1}, {-50, -1}, {149, 1}, {150, 2}, {-49, 0}})
        EXPECT_EQ(pitch100.cellDelta(c.d, c.d), (VCGridGeometry::Cell{c.cells, c.cells})) << c.d;
}

}  // namespace
}  // namespace velumbra
